/*
 * This file contains the recovery layer: one ACCID, the points remembered by
 * name and mode, the signs that the access is lost, and the reopen with
 * capped exponential backoff and jitter.
 */
#include <stdlib.h>
#include <string.h>

#include "vesk_recovery.h"

enum { kDefaultFirstDelayMs = 100, kDefaultMaxDelayMs = 5000, kDefaultProbeIntervalMs = 1000 };

typedef struct Point {
    char* name; /* null: a free slot */
    int mode;
    HPT hpt; /* null while down or when the name did not resolve */
} Point;

struct VeskRecovery {
    VeskRecoveryOptions options;
    ACCID accid;
    Point* points;
    int count; /* slots in use or freed, one past the highest id */
    int capacity;
    unsigned failures; /* failed opens since the access was lost */
    DWORD nextOpen;    /* while down: when to try again */
    DWORD nextProbe;   /* while up: when to probe an activation */
    int probeCursor;
    int pointError; /* VeskPointCreate's code at the last VeskRecoveryAddPoint */
    DWORD lastNow;  /* the time of the last call that told one */
    DWORD random;
    VeskRecoveryStats stats;
};

/* `a` is at or after `b` on a clock that wraps. */
static int Reached(DWORD a, DWORD b) {
    return (LONG)(a - b) >= 0;
}

static DWORD NextRandom(VeskRecovery* r) {
    /* xorshift32: enough to spread many clients' retries apart. */
    DWORD x = r->random;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    r->random = x;
    return x;
}

/* The delay before retry number `failures` (0 for the first): the first
 * delay doubled per failure up to the cap, then a uniform pick from its
 * upper half, so clients that lost the runtime together do not come back
 * in step, and no retry comes sooner than half its step. */
static DWORD RetryDelay(VeskRecovery* r, unsigned failures) {
    DWORD delay = r->options.firstDelayMs;
    unsigned i;
    for (i = 0; i < failures && delay < r->options.maxDelayMs; ++i) {
        delay = delay > r->options.maxDelayMs / 2 ? r->options.maxDelayMs : delay * 2;
    }
    if (delay > r->options.maxDelayMs) delay = r->options.maxDelayMs;
    return delay - (delay / 2 == 0 ? 0 : NextRandom(r) % (delay / 2 + 1));
}

static void Tell(VeskRecovery* r, int event, int cause) {
    if (event == VESK_RECOVERY_DOWN) {
        ++r->stats.downs;
    } else {
        ++r->stats.recoveries;
    }
    if (r->options.callback != NULL) r->options.callback(r->options.context, event, cause);
#ifdef _WIN32
    if (r->options.notifyWindow != NULL) {
        PostMessageA(r->options.notifyWindow, r->options.notifyMessage, (WPARAM)event,
                     (LPARAM)cause);
    }
#endif
}

static int Activate(ACCID accid, HPT hpt, int mode) {
    switch (mode) {
        case VESK_RECOVERY_ACTIVATE:
            return VeskHandleActivate(accid, hpt);
        case VESK_RECOVERY_ACTIVATE_AND_NOTIFY:
            return VeskHandleActivateAndNotify(accid, hpt);
        case VESK_RECOVERY_ACTIVATE_AND_SEND:
            return VeskHandleActivateAndSndNotify(accid, hpt);
        default:
            return 1;
    }
}

static int KnownMode(int mode) {
    return mode == VESK_RECOVERY_ACTIVATE || mode == VESK_RECOVERY_ACTIVATE_AND_NOTIFY ||
           mode == VESK_RECOVERY_ACTIVATE_AND_SEND || mode == VESK_RECOVERY_HANDLE_ONLY;
}

/* The outcome of making one point on the open access. */
enum Bound { kBound, kUnresolved, kRefused, kGone };

/* VeskPointCreate, not VeskHandleCreate: a field of a tag whose type has no
 * fields would stop the process at the library's assertion box. */
static enum Bound Bind(VeskRecovery* r, Point* p, int* code) {
    *code = VeskPointCreate(r->accid, p->name, &p->hpt);
    if (*code != VESK_POINT_MADE) return *code == VESK_POINT_NOT_OK ? kGone : kUnresolved;
    if (!Activate(r->accid, p->hpt, p->mode)) {
        VeskHandleDelete(r->accid, p->hpt);
        p->hpt = NULL;
        return kRefused;
    }
    return kBound;
}

/* Shutting down frees every handle, so the HPTs only need forgetting. A
 * lost runtime is not asked to deactivate anything. */
static void Close(VeskRecovery* r) {
    int i;
    if (r->accid != NULL) VeskShutdown(r->accid);
    r->accid = NULL;
    for (i = 0; i < r->count; ++i) r->points[i].hpt = NULL;
}

static void Lose(VeskRecovery* r, int cause, DWORD now) {
    if (r->accid == NULL) return;
    Close(r);
    r->failures = 0;
    r->nextOpen = now + RetryDelay(r, 0);
    Tell(r, VESK_RECOVERY_DOWN, cause);
}

/* What the probe of the connection found. */
enum Probe { kProbeNone, kProbeWorks, kProbeStale };

/* Re-activates the next activated point in its own mode: the runtime takes
 * that for a point already active, and refuses it on a connection it no
 * longer knows. Handle-only points are passed over: they have no
 * activation to ask about. kProbeNone when no point is activated. */
static enum Probe ProbeConnection(VeskRecovery* r) {
    int tried;
    for (tried = 0; tried < r->count; ++tried) {
        Point* p = &r->points[r->probeCursor];
        r->probeCursor = (r->probeCursor + 1) % r->count;
        if (p->hpt == NULL || p->mode == VESK_RECOVERY_HANDLE_ONLY) continue;
        return Activate(r->accid, p->hpt, p->mode) ? kProbeWorks : kProbeStale;
    }
    return kProbeNone;
}

/* Asks whether the open access still reaches the runtime: VeskOK, then the
 * probe of one activated point. When it does not, the access is lost with
 * `staleCause`, or with VESK_RECOVERY_CAUSE_NOT_OK when VeskOK answers 0.
 * The probe counts as the interval's, so the next comes an interval later.
 * 1 when the access was lost. */
static int CheckConnection(VeskRecovery* r, int staleCause, DWORD now) {
    if (!VeskOK(r->accid)) {
        Lose(r, VESK_RECOVERY_CAUSE_NOT_OK, now);
        return 1;
    }
    r->nextProbe = now + r->options.probeIntervalMs;
    if (ProbeConnection(r) != kProbeStale) return 0;
    Lose(r, VeskOK(r->accid) ? staleCause : VESK_RECOVERY_CAUSE_NOT_OK, now);
    return 1;
}

/* One open: the ACCID, then every remembered point in its mode. A point
 * that no longer resolves stays without a handle. So does a point whose
 * activation the runtime refuses while the connection works (VeskOK, and a
 * point it did activate activates again); when no point was activated to
 * tell, or the probe is refused too, the runtime went away under the open
 * (or came back on another connection) and the attempt counts as failed.
 * So does an access that went not OK, and one that VeskOK finds not OK
 * once every point is made. */
static int Open(VeskRecovery* r, DWORD now) {
    int i;
    int refused = 0;
    ++r->stats.openAttempts;
    r->accid = VeskInit(r->options.clientWindow, r->options.extraBytes);
    if (r->accid != NULL) {
        for (i = 0; i < r->count; ++i) {
            enum Bound bound;
            int code;
            if (r->points[i].name == NULL) continue;
            bound = Bind(r, &r->points[i], &code);
            if (bound == kGone) break;
            if (bound == kRefused) ++refused;
        }
        if (i == r->count && VeskOK(r->accid) &&
            (refused == 0 || ProbeConnection(r) == kProbeWorks)) {
            r->nextProbe = now + r->options.probeIntervalMs;
            return 1;
        }
        Close(r);
    }
    ++r->stats.failedOpens;
    r->nextOpen = now + RetryDelay(r, ++r->failures);
    return 0;
}

VeskRecovery* VeskRecoveryCreate(const VeskRecoveryOptions* options, DWORD nowMs) {
    VeskRecovery* r;
    if (options == NULL || options->clientWindow == NULL) return NULL;
    r = (VeskRecovery*)calloc(1, sizeof *r);
    if (r == NULL) return NULL;
    r->options = *options;
    if (r->options.firstDelayMs == 0) r->options.firstDelayMs = kDefaultFirstDelayMs;
    if (r->options.maxDelayMs == 0) r->options.maxDelayMs = kDefaultMaxDelayMs;
    if (r->options.maxDelayMs < r->options.firstDelayMs) {
        r->options.maxDelayMs = r->options.firstDelayMs;
    }
    if (r->options.probeIntervalMs == 0) r->options.probeIntervalMs = kDefaultProbeIntervalMs;
    r->random = options->seed != 0
                    ? options->seed
                    : (DWORD)(size_t)r ^ nowMs ^ (DWORD)(size_t)options->clientWindow;
    if (r->random == 0) r->random = 0x9E3779B9u;
    r->lastNow = nowMs;
    Open(r, nowMs);
    return r;
}

void VeskRecoveryDestroy(VeskRecovery* r) {
    int i;
    if (r == NULL) return;
    if (r->accid != NULL) {
        for (i = 0; i < r->count; ++i) {
            Point* p = &r->points[i];
            if (p->hpt == NULL) continue;
            if (p->mode != VESK_RECOVERY_HANDLE_ONLY) VeskHandleDeactivate(r->accid, p->hpt);
            VeskHandleDelete(r->accid, p->hpt);
            p->hpt = NULL;
        }
    }
    Close(r);
    for (i = 0; i < r->count; ++i) free(r->points[i].name);
    free(r->points);
    free(r);
}

static Point* Slot(VeskRecovery* r, int* id) {
    int i;
    for (i = 0; i < r->count; ++i) {
        if (r->points[i].name == NULL) {
            *id = i;
            return &r->points[i];
        }
    }
    if (r->count == r->capacity) {
        int capacity = r->capacity == 0 ? 16 : r->capacity * 2;
        Point* grown = (Point*)realloc(r->points, (size_t)capacity * sizeof *grown);
        if (grown == NULL) return NULL;
        r->points = grown;
        r->capacity = capacity;
    }
    *id = r->count++;
    return &r->points[*id];
}

int VeskRecoveryAddPoint(VeskRecovery* r, const char* name, int mode) {
    size_t length;
    Point* p;
    int id = -1;
    if (r == NULL) return -1;
    r->pointError = VESK_POINT_MADE;
    if (name == NULL || name[0] == '\0') {
        r->pointError = VESK_POINT_BAD_NAME;
        return -1;
    }
    if (!KnownMode(mode)) return -1;
    length = strlen(name);
    p = Slot(r, &id);
    if (p == NULL) return -1;
    p->name = (char*)malloc(length + 1);
    if (p->name == NULL) return -1;
    memcpy(p->name, name, length + 1);
    p->mode = mode;
    p->hpt = NULL;
    if (r->accid == NULL) return id;
    switch (Bind(r, p, &r->pointError)) {
        case kBound:
            return id;
        case kGone:
            /* The access went not OK under the call: remembered, and made at
             * the recovery. */
            Lose(r, VESK_RECOVERY_CAUSE_NOT_OK, r->lastNow);
            return id;
        case kRefused:
            /* The runtime refused this point, unless the connection is gone:
             * then it is remembered and made at the recovery. */
            if (CheckConnection(r, VESK_RECOVERY_CAUSE_STALE, r->lastNow)) return id;
            break;
        case kUnresolved:
            break;
    }
    free(p->name);
    p->name = NULL;
    return -1;
}

BOOL VeskRecoveryRemovePoint(VeskRecovery* r, int id) {
    Point* p;
    if (r == NULL || id < 0 || id >= r->count || r->points[id].name == NULL) return FALSE;
    p = &r->points[id];
    if (p->hpt != NULL && r->accid != NULL) {
        if (p->mode != VESK_RECOVERY_HANDLE_ONLY) VeskHandleDeactivate(r->accid, p->hpt);
        VeskHandleDelete(r->accid, p->hpt);
    }
    free(p->name);
    p->name = NULL;
    p->hpt = NULL;
    return TRUE;
}

HPT VeskRecoveryPoint(const VeskRecovery* r, int id) {
    if (r == NULL || id < 0 || id >= r->count) return NULL;
    return r->points[id].hpt;
}

int VeskRecoveryFindPoint(const VeskRecovery* r, HPT hpt) {
    int i;
    if (r == NULL || hpt == NULL) return -1;
    for (i = 0; i < r->count; ++i) {
        if (r->points[i].hpt == hpt) return i;
    }
    return -1;
}

int VeskRecoveryPointCount(const VeskRecovery* r) {
    return r != NULL ? r->count : 0;
}

ACCID VeskRecoveryAccess(const VeskRecovery* r) {
    return r != NULL ? r->accid : NULL;
}

BOOL VeskRecoveryIsUp(const VeskRecovery* r) {
    return r != NULL && r->accid != NULL;
}

void VeskRecoveryNotOk(VeskRecovery* r, DWORD nowMs) {
    if (r == NULL) return;
    r->lastNow = nowMs;
    Lose(r, VESK_RECOVERY_CAUSE_NOT_OK_MESSAGE, nowMs);
}

int VeskRecoveryLastPointError(const VeskRecovery* r) {
    return r != NULL ? r->pointError : VESK_POINT_MADE;
}

/* An unprocessed command is that request's refusal. The runtime gives no
 * reason, and a runtime that restarted does not know the block either, so
 * the connection is checked once before the answer. */
BOOL VeskRecoveryCommandSent(VeskRecovery* r, int writeResult, DWORD nowMs) {
    if (r == NULL || r->accid == NULL || writeResult == 0) return FALSE;
    r->lastNow = nowMs;
    if (VeskLastCommandProcessed(r->accid)) return TRUE;
    CheckConnection(r, VESK_RECOVERY_CAUSE_UNPROCESSED, nowMs);
    return FALSE;
}

static DWORD Until(DWORD when, DWORD now) {
    return Reached(now, when) ? 0 : when - now;
}

DWORD VeskRecoveryPoll(VeskRecovery* r, DWORD nowMs) {
    if (r == NULL) return 0;
    r->lastNow = nowMs;
    if (r->accid != NULL) {
        if (Reached(nowMs, r->nextProbe)) {
            CheckConnection(r, VESK_RECOVERY_CAUSE_STALE, nowMs);
        } else if (!VeskOK(r->accid)) {
            Lose(r, VESK_RECOVERY_CAUSE_NOT_OK, nowMs);
        }
    }
    if (r->accid == NULL && Reached(nowMs, r->nextOpen) && Open(r, nowMs)) {
        Tell(r, VESK_RECOVERY_RECOVERED, 0);
    }
    return r->accid != NULL ? Until(r->nextProbe, nowMs) : Until(r->nextOpen, nowMs);
}

void VeskRecoveryGetStats(const VeskRecovery* r, VeskRecoveryStats* stats) {
    if (stats == NULL) return;
    if (r == NULL) {
        memset(stats, 0, sizeof *stats);
        return;
    }
    *stats = r->stats;
}

#ifdef _WIN32
BOOL VeskRecoveryOnMessage(VeskRecovery* r, UINT message, DWORD nowMs) {
    static UINT notOk;
    if (notOk == 0) notOk = RegisterWindowMessageA("rdbNotOkMsg");
    if (message == 0 || message != notOk) return FALSE;
    VeskRecoveryNotOk(r, nowMs);
    return TRUE;
}
#endif
