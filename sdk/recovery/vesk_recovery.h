/*
 * vesk_recovery.h - a client's access to the runtime that recovers by itself.
 *
 * A VeskRecovery owns one ACCID and remembers each point the client asked
 * for by name, with its activation mode. When the access is lost it shuts
 * the ACCID down, tries to open a new one with capped exponential backoff
 * and jitter, recreates every point and activates it again in its own mode,
 * and tells the client "down" and "recovered" through a callback, a posted
 * window message, or both.
 *
 * The access counts as lost on any of these signs:
 *   - the client window received "rdbNotOkMsg" (VeskRecoveryNotOk, or on
 *     Windows VeskRecoveryOnMessage from the window procedure);
 *   - VeskOK answers 0 (checked at every poll);
 *   - a known point's activation is refused although VeskOK still answers 1
 *     (a probe of one activated point, at the first poll after each
 *     probeIntervalMs): the runtime restarted without a word and the
 *     connection is stale.
 * A command that came back unprocessed is not by itself a sign: the runtime
 * refuses some commands (a write to a point's name, for one) without a
 * reason. After one, VeskRecoveryCommandSent asks VeskOK and makes the probe
 * at once, since a runtime that restarted does not know the block either.
 * The probe needs a point activated in one of the three modes; a layer with
 * only handle-only points learns of a silent restart from VeskOK alone.
 *
 * Everything runs on the caller's thread, inside the calls below; nothing
 * here creates a thread or a timer. The client calls VeskRecoveryPoll from
 * its message loop, at the latest after as many milliseconds as the last
 * poll returned. Times are milliseconds of any monotonic clock that wraps
 * at 2^32 (GetTickCount is fine); the layer only compares differences.
 *
 * Beside it, VeskPointCreate makes a point's handle without ever letting
 * the library show its assertion box; the layer makes its points with it.
 *
 * It uses VESK.dll through include/vesk.h only and is linked statically.
 */
#ifndef VESK_RECOVERY_H
#define VESK_RECOVERY_H

#include "vesk.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VeskRecovery VeskRecovery;

/* Activation modes of a point: the three of the library, and a handle that
 * is only made, for points that are read but not watched. */
#define VESK_RECOVERY_ACTIVATE 0             /* VeskHandleActivate */
#define VESK_RECOVERY_ACTIVATE_AND_NOTIFY 40 /* VeskHandleActivateAndNotify */
#define VESK_RECOVERY_ACTIVATE_AND_SEND 41   /* VeskHandleActivateAndSndNotify */
#define VESK_RECOVERY_HANDLE_ONLY (-1)       /* no activation */

/* Events. */
#define VESK_RECOVERY_DOWN 1      /* the access was lost; every point's HPT is gone */
#define VESK_RECOVERY_RECOVERED 2 /* a new access is open and every point made again */

/* Why the access was lost (the cause of a DOWN event). */
#define VESK_RECOVERY_CAUSE_NOT_OK_MESSAGE 1 /* "rdbNotOkMsg" arrived */
#define VESK_RECOVERY_CAUSE_NOT_OK 2         /* VeskOK answered 0 */
/* A command came back unprocessed and the probe that followed found the
 * connection stale. */
#define VESK_RECOVERY_CAUSE_UNPROCESSED 3
#define VESK_RECOVERY_CAUSE_STALE 4 /* a known point's activation was refused */

/* Called on the caller's thread, from inside a VeskRecovery call. The
 * callback may read the layer's state but must not destroy it. */
typedef void (*VeskRecoveryCallback)(void* context, int event, int cause);

typedef struct VeskRecoveryOptions {
    HWND clientWindow;     /* the window the ACCID is opened for; it receives "rdbNotOkMsg" */
    LONG extraBytes;       /* extra bytes of every handle, as VeskInit takes them */
    DWORD firstDelayMs;    /* the first retry's delay; 0: 100 */
    DWORD maxDelayMs;      /* the cap of the backoff; 0: 5000 */
    DWORD probeIntervalMs; /* how often a point's activation is probed; 0: 1000 */
    DWORD seed;            /* of the jitter; 0: any */
    VeskRecoveryCallback callback; /* null: none */
    void* context;                 /* passed to the callback */
    HWND notifyWindow; /* posted notifyMessage with wParam = event, lParam = cause (Windows) */
    UINT notifyMessage;
} VeskRecoveryOptions;

/* Counters since the layer was made. */
typedef struct VeskRecoveryStats {
    DWORD downs;        /* DOWN events */
    DWORD recoveries;   /* RECOVERED events */
    DWORD openAttempts; /* VeskInit calls, successful or not */
    DWORD failedOpens;  /* of those, the ones that gave no usable access */
} VeskRecoveryStats;

/* Makes the layer and tries the first open at once (`nowMs`). Null when
 * `options` is null, has no client window, or memory is short. The layer
 * exists also when the first open fails: it keeps trying, and sends
 * RECOVERED when it succeeds. */
VeskRecovery* VeskRecoveryCreate(const VeskRecoveryOptions* options, DWORD nowMs);

/* Deactivates and deletes every point, shuts the ACCID down, frees the
 * layer. Null is passed over. */
void VeskRecoveryDestroy(VeskRecovery* recovery);

/* Remembers the point `name` with its activation `mode` and, while the
 * access is open, makes (VeskPointCreate) and activates it now. Gives the
 * point's id (0 or more), or -1: a null or empty name, an unknown mode, no
 * memory, or, while the access is open, a name that VeskPointCreate does
 * not make or an activation the runtime refuses. A refused activation is
 * followed by the probe (VeskOK, another point's activation): when that
 * shows the access lost, the point is remembered and its id given. While
 * the access is down the point is only remembered; it is made at the
 * recovery. */
int VeskRecoveryAddPoint(VeskRecovery* recovery, const char* name, int mode);

/* Why the last VeskRecoveryAddPoint made no handle: VeskPointCreate's
 * VESK_POINT_* code (VESK_POINT_BAD_NAME for a null or empty name), or
 * VESK_POINT_MADE when the name was made or only remembered. */
int VeskRecoveryLastPointError(const VeskRecovery* recovery);

/* Deactivates and deletes the point and forgets it; its id may be given to
 * a later point. FALSE for an id that names no point. */
BOOL VeskRecoveryRemovePoint(VeskRecovery* recovery, int id);

/* The point's handle on the open access; null while the access is down, and
 * for an id that names no point, or a point that did not resolve, or whose
 * activation the runtime refused, at the last recovery. A recovery counts
 * only when every activation the runtime refused is its own: VeskOK still
 * answers 1 and a point it did activate activates again. */
HPT VeskRecoveryPoint(const VeskRecovery* recovery, int id);

/* The id of the point whose handle is `hpt`, or -1. */
int VeskRecoveryFindPoint(const VeskRecovery* recovery, HPT hpt);

/* One past the highest id given so far; an id below it may be free. */
int VeskRecoveryPointCount(const VeskRecovery* recovery);

/* The open ACCID, or null while the access is down. */
ACCID VeskRecoveryAccess(const VeskRecovery* recovery);
BOOL VeskRecoveryIsUp(const VeskRecovery* recovery);

/* The client window received "rdbNotOkMsg": the access is lost. */
void VeskRecoveryNotOk(VeskRecovery* recovery, DWORD nowMs);

/* Tells the layer the result of a write, alarm-buffer entry or
 * acknowledgement made on its ACCID, right after the call. A result of 0 is
 * a refusal (FALSE, nothing else happens). For a sent command it asks
 * VeskLastCommandProcessed: TRUE when the runtime processed it; FALSE when
 * not. An unprocessed command is checked once (VeskOK, the probe): when the
 * connection still works the runtime refused this command and the access
 * stays up; otherwise the access counts as lost (cause
 * VESK_RECOVERY_CAUSE_UNPROCESSED, or VESK_RECOVERY_CAUSE_NOT_OK when VeskOK
 * answers 0). VeskRecoveryIsUp tells the two apart. */
BOOL VeskRecoveryCommandSent(VeskRecovery* recovery, int writeResult, DWORD nowMs);

/* Checks the access (VeskOK, and the probe of a point's activation when it
 * is due) or, while down, tries to open again when the backoff's delay has
 * passed. Returns the milliseconds until the layer next wants to be polled. */
DWORD VeskRecoveryPoll(VeskRecovery* recovery, DWORD nowMs);

void VeskRecoveryGetStats(const VeskRecovery* recovery, VeskRecoveryStats* stats);

#ifdef _WIN32
/* For the client window's procedure: TRUE when `message` is "rdbNotOkMsg",
 * which then counts as VeskRecoveryNotOk. */
BOOL VeskRecoveryOnMessage(VeskRecovery* recovery, UINT message, DWORD nowMs);
#endif

/* ---- making a point's handle ---- */

/* Results of VeskPointCreate. */
#define VESK_POINT_MADE 0      /* the handle was made */
#define VESK_POINT_BAD_NAME 1  /* a null or empty name, or one over 499 characters */
#define VESK_POINT_NOT_OK 2    /* a null accid, or the access is not OK */
#define VESK_POINT_NOT_FOUND 3 /* no such tag, or no such field of the tag */
#define VESK_POINT_NO_FIELDS 4 /* a field of a tag whose type has no fields */
#define VESK_POINT_NO_OUTPUT 5 /* hpt is null */

/* Makes the handle of the point `name` on `accid` as VeskHandleCreate does,
 * but never lets the library meet a field of a tag whose type has no class
 * bit (types other than 1, 2, 3, 4, 7, 12 and 13), for which it would show
 * its modal assertion box. For "Tag.Field" it makes the tag's handle first,
 * asks its type (VeskType), deletes it, and only then makes the whole name.
 * A tag alone and a remote reference (a name with a ":" whose first
 * character is a letter, a digit or one of ! # $ % & - @ \ _, such as
 * "PLC1:N7.5") go to VeskHandleCreate whole. The point is not activated.
 * Sets *hpt to the handle, or to null on any result but VESK_POINT_MADE.
 * Uses VESK.dll through include/vesk.h only. */
int VeskPointCreate(ACCID accid, const char* name, HPT* hpt);

/* A fixed English text for a VESK_POINT_* code; never null. */
const char* VeskPointErrorText(int code);

#ifdef __cplusplus
}
#endif

#endif
