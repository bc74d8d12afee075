/*
 * This file contains the ACCID registry: opening and shutting down accesses,
 * the machine-wide list they form, the start and stop of the heap library
 * and of the command heap, which follow the number of ACCIDs on the
 * machine, the not-OK registration, and the OK flag.
 */
#include "catalogue/command_block.h"
#include "database/vesk/access.h"
#include "database/vesk/frame.h"
#include "database/vesk/list_lock.h"
#include "database/vesk/point.h"
#include "database/vesk/state.h"
#include "diagnostics/debug.h"
#include "platform/halspt.h"
#include "platform/qfheap.h"
#include "platform/system.h"
#include "vesk.h"

static_assert(vesk::kAccidListWaitMs == VESK_LOCK_WAIT_MS, "the bound the header states");

namespace vesk {
namespace {

/* Why a record is orphaned: shut down or given up by its own process, or
 * left by a process that ended. */
constexpr DWORD kOrphanGivenUp = 1;
constexpr DWORD kOrphanEnded = 2;

bool SameProcess(const sys::ProcessIdentity& a, const sys::ProcessIdentity& b) {
    return a.id == b.id && a.startLow == b.startLow && a.startHigh == b.startHigh;
}

/* A hidden window of this thread goes with its mark, which Windows wants
 * taken off first; its timers go with it. */
void DestroyOwnWindow(HWND window) {
    sys::SetWindowMark(window, false);
    sys::DestroyWindow(window);
}

/* Does its work only for the first ACCID on the machine. When the command
 * heap cannot be created the heap library is stopped again, so a failed
 * start leaves nothing half started. */
bool StartStep(HWND client, DWORD* cause) {
    if (g_shared->accidCount != 0) {
        return true;
    }
    HWND clientWord = client;
    if (!QfHeapStartup(client, &clientWord, kSourceName, __LINE__)) {
        DebugError("Cannot start the heap library");
        *cause = VESK_ERROR_HEAP_LIBRARY;
        return false;
    }
    g_shared->heapStarted = 1;
    g_shared->cmdHeap = QfHeapCreate(0, kSourceName, __LINE__);
    if (g_shared->cmdHeap == nullptr) {
        DebugError("Not enough memory for the command heap");
        QfHeapShutdown(kSourceName, __LINE__);
        g_shared->heapStarted = 0;
        *cause = VESK_ERROR_NO_MEMORY;
        return false;
    }
    return true;
}

/* Does its work only when no ACCID is left on the machine. What it undoes
 * is known from the shared section, so it also puts right a start that a
 * process dying in the middle of it left behind. */
void StopStep() {
    if (g_shared->accidCount != 0) {
        return;
    }
    if (g_shared->cmdHeap != nullptr) {
        QfHeapDestroy(g_shared->cmdHeap, kSourceName, __LINE__);
        g_shared->cmdHeap = nullptr;
    }
    if (g_shared->heapStarted) {
        QfHeapShutdown(kSourceName, __LINE__);
        g_shared->heapStarted = 0;
    }
}

/* Links a filled record in at the head. The store of accidList is the one
 * that puts it in the list; the next reaper mends the count should the
 * process die before it changes. */
void Link(AccessRecord* a) {
    a->prev = nullptr;
    a->next = g_shared->accidList;
    if (g_shared->accidList != nullptr) {
        g_shared->accidList->prev = a;
    }
    g_shared->accidList = a;
    ++g_shared->accidCount;
}

/* The forward link first: that one store takes the record out of every
 * walk, so a process that dies at any point leaves a list that walks whole
 * from its head; the back link and the count it may leave wrong are
 * mended by the next reaper. */
void Unlink(AccessRecord* a) {
    if (a->prev != nullptr) {
        a->prev->next = a->next;
    } else {
        g_shared->accidList = a->next;
    }
    if (a->next != nullptr) {
        a->next->prev = a->prev;
    }
    --g_shared->accidCount;
}

/* Keeps one hidden window registered for the runtime's not-OK message
 * while any listed ACCID has one: the registered one while it is listed,
 * else the newest other. With none left the registration is cancelled. */
void KeepRegistration() {
    HWND registered = g_shared->notOkWindow;
    HWND candidate = nullptr;
    for (AccessRecord* a = g_shared->accidList; a != nullptr; a = a->next) {
        if (a->orphaned || a->hWndOwn == nullptr) {
            continue;
        }
        if (a->hWndOwn == registered) {
            return;
        }
        if (candidate == nullptr) {
            candidate = a->hWndOwn;
        }
    }
    if (candidate == nullptr) {
        if (registered != nullptr) {
            g_shared->notOkWindow = nullptr;
            if (!RDBRegisterNotOK(nullptr)) {
                DebugError("RDBRegisterNotOK() failed");
            }
        }
        return;
    }
    if (RDBRegisterNotOK(candidate)) {
        g_shared->notOkWindow = candidate;
    } else {
        g_shared->notOkWindow = nullptr;
        DebugError("Cannot register with RDB");
    }
}

/* Whether a record's process ended. Note, under the lock, takes down the
 * owners listed then; Ask puts the question of all of them to the system
 * at once, which an operation does before it takes the lock for its work,
 * so that the lock is not held while the system answers. An ended process
 * stays ended, so the answer holds when the lock is taken again; and an
 * owner that was not listed at the note has linked a record since, so it
 * ran after the operation began, and its record is left to a later reaper.
 * Owners beyond what is remembered are asked one by one as they come. */
class EndedProcesses {
public:
    EndedProcesses() : self_(sys::CurrentProcessIdentity()) {}

    void Note(const AccessRecord* list) {
        for (const AccessRecord* a = list; a != nullptr; a = a->next) {
            if (a->orphaned || SameProcess(a->owner, self_) || Find(a->owner) >= 0) {
                continue;
            }
            if (known_ == kRemembered) {
                overflowed_ = true;
                break;
            }
            seen_[known_++] = a->owner;
        }
        noted_ = true;
    }

    void Ask() { sys::ProcessesEnded(seen_, known_, ended_); }

    bool Ended(const sys::ProcessIdentity& p) {
        if (SameProcess(p, self_)) {
            return false;
        }
        const int i = Find(p);
        if (i >= 0) {
            return ended_[i];
        }
        if (noted_ && !overflowed_) {
            return false;
        }
        bool ended = sys::ProcessEnded(p);
        if (known_ < kRemembered) {
            seen_[known_] = p;
            ended_[known_] = ended;
            ++known_;
        }
        return ended;
    }

    /* Takes the lock to note the listed owners and asks about them once
     * it is given back. */
    sys::LockResult NoteAndAsk() {
        {
            AccidListGuard guard;
            if (!guard.held()) {
                return guard.result();
            }
            Note(g_shared->accidList);
        }
        Ask();
        return sys::LockResult::kTaken;
    }

private:
    int Find(const sys::ProcessIdentity& p) const {
        for (int i = 0; i < known_; ++i) {
            if (SameProcess(p, seen_[i])) {
                return i;
            }
        }
        return -1;
    }

    static constexpr int kRemembered = 128;
    sys::ProcessIdentity self_;
    sys::ProcessIdentity seen_[kRemembered];
    bool ended_[kRemembered] = {};
    int known_ = 0;
    bool noted_ = false;
    bool overflowed_ = false;
};

void Reap(EndedProcesses& processes);

/* What is left of the bound on an operation's waits for the lock, for its
 * second take, counted from `began`. */
DWORD WaitLeft(DWORD began) {
    const DWORD waited = sys::TickMilliseconds() - began;
    return waited < kAccidListWaitMs ? kAccidListWaitMs - waited : 0;
}

/* Whether the registration is as it should be: the registered window is a
 * live window of a listed ACCID whose process runs, or none is registered
 * and no listed ACCID has a window to register. */
bool RegistrationSound() {
    const HWND registered = g_shared->notOkWindow;
    bool anyWindow = false;
    for (const AccessRecord* a = g_shared->accidList; a != nullptr; a = a->next) {
        if (a->orphaned || a->hWndOwn == nullptr) {
            continue;
        }
        if (a->hWndOwn == registered) {
            EndedProcesses processes;
            return sys::WindowExists(registered) && !processes.Ended(a->owner);
        }
        anyWindow = true;
    }
    return !anyWindow && registered == nullptr;
}

/* What an open has made so far, and how far it got. */
struct OpenInProgress {
    DWORD connId;
    HANDLE heap = nullptr;
    AccessRecord* record = nullptr;
};

enum OpenStage { kAttached, kHeapCreated, kLinked, kBlockTaken, kWindowCreated };

/* Undoes a failed open from the stage it reached back to the attach, each
 * step in the reverse order of the open, then runs the stop step. While
 * the record is out of the list its heap is kept in pendingHeap, so a
 * process that dies here leaves nothing the next reaper cannot find. */
ACCID Undo(const OpenInProgress& open, OpenStage reached) {
    AccessRecord* record = open.record;
    switch (reached) {
        case kWindowCreated:
            if (record->hWndOwn != nullptr) {
                DestroyOwnWindow(record->hWndOwn);
                record->hWndOwn = nullptr;
            }
            [[fallthrough]];
        case kBlockTaken:
            QfHeapFree(g_shared->cmdHeap, record->rdbCmd, kSourceName, __LINE__);
            record->rdbCmd = nullptr;
            [[fallthrough]];
        case kLinked:
            g_shared->pendingHeap = open.heap;
            Unlink(record);
            QfHeapFree(open.heap, record, kSourceName, __LINE__);
            [[fallthrough]];
        case kHeapCreated:
            QfHeapDestroy(open.heap, kSourceName, __LINE__);
            g_shared->pendingHeap = nullptr;
            [[fallthrough]];
        case kAttached:
            HalDetach(open.connId);
            StopStep();
            break;
    }
    return nullptr;
}

/* The record is linked as soon as it exists, before its command block and
 * window, so that whatever the open takes afterwards hangs from a listed
 * record of this process, which the next reaper frees should the process
 * die. Runs under the lock, after the reaper. */
ACCID Open(HWND client, LONG extraBytes, bool withWindow, DWORD* cause) {
    if (!StartStep(client, cause)) {
        return nullptr;
    }
    if (!HalRdbAvailable()) {
        StopStep();
        *cause = VESK_ERROR_NOT_AVAILABLE;
        return nullptr;
    }
    DWORD connId = HalAttach(client);
    if (connId == 0) {
        DebugError("Cannot attach to the runtime");
        StopStep();
        *cause = VESK_ERROR_ATTACH;
        return nullptr;
    }
    const bool first = g_shared->accidList == nullptr;

    /* From here on a failure undoes, in reverse order, what was done. */
    OpenInProgress open{connId};
    *cause = VESK_ERROR_NO_MEMORY;
    open.heap = QfHeapCreate(0, kSourceName, __LINE__);
    if (open.heap == nullptr) {
        DebugError("Not enough memory for heap");
        return Undo(open, kAttached);
    }
    g_shared->pendingHeap = open.heap;
    open.record = static_cast<AccessRecord*>(
        QfHeapAlloc(open.heap, kRecordAllocFlags, sizeof(AccessRecord), kSourceName, __LINE__));
    if (open.record == nullptr) {
        DebugError("Not enough memory for ACCID");
        return Undo(open, kHeapCreated);
    }

    AccessRecord* record = open.record;
    record->extraBytes = extraBytes;
    record->hptList = nullptr;
    record->connId = connId;
    record->ok = 1;
    record->hWndClient = client;
    record->hHeap = open.heap;
    record->rdbCmd = nullptr;
    record->hWndOwn = nullptr;
    record->owner = sys::CurrentProcessIdentity();
    record->orphaned = 0;
    Link(record);
    g_shared->pendingHeap = nullptr;

    record->rdbCmd = QfHeapAlloc(g_shared->cmdHeap, kCommandAllocFlags, sizeof(RdbCommand),
                                 kSourceName, __LINE__);
    if (record->rdbCmd == nullptr) {
        DebugError("Not enough memory for RDB CMD");
        return Undo(open, kLinked);
    }
    static_cast<RdbCommand*>(record->rdbCmd)->processed = 0; /* no command processed yet */
    if (withWindow) {
        record->hWndOwn =
            sys::CreateHiddenWindow(kWindowClassName, "Vesk DLL", g_process->instance);
        if (record->hWndOwn == nullptr) {
            DebugError("Cannot create window");
            *cause = VESK_ERROR_WINDOW;
            return Undo(open, kBlockTaken);
        }
        sys::StartTimer(record->hWndOwn, kWatchTimer, kWatchMs);
    }

    if (first) {
        /* The first ACCID registers its window; VeskInit_AS registers null. */
        if (!RDBRegisterNotOK(record->hWndOwn)) {
            DebugError("Cannot register with RDB");
            *cause = VESK_ERROR_REGISTRATION;
            return Undo(open, kWindowCreated);
        }
        g_shared->notOkWindow = record->hWndOwn;
    } else if (record->hWndOwn != nullptr && g_shared->notOkWindow == nullptr) {
        /* No listed ACCID had a window to register (the reaper saw to the
         * rest): this one takes the registration. A refusal leaves the
         * ACCID open, as the others are; the next open or shutdown asks
         * again. */
        KeepRegistration();
    }
    *cause = 0;
    return record;
}

/* Opens under the lock; a failure leaves its cause as the thread's last
 * error, set after everything else so that no later call overwrites it. */
ACCID GuardedOpen(HWND client, LONG extraBytes, bool withWindow) {
    if (!g_process->ready) {
        sys::SetLastErrorCode(VESK_ERROR_NOT_READY);
        return nullptr;
    }
    DWORD cause = 0;
    ACCID accid = nullptr;
    EndedProcesses processes;
    const DWORD began = sys::TickMilliseconds();
    sys::LockResult taken = processes.NoteAndAsk();
    if (taken == sys::LockResult::kTaken) {
        AccidListGuard guard(WaitLeft(began));
        taken = guard.result();
        if (guard.held()) {
            Reap(processes);
            accid = Open(client, extraBytes, withWindow, &cause);
        }
    }
    if (taken != sys::LockResult::kTaken) {
        ReportLockRefused(taken, withWindow ? "VeskInit" : "VeskInit_AS");
        cause = taken == sys::LockResult::kTimedOut ? VESK_ERROR_LOCK_TIMEOUT
                                                    : VESK_ERROR_LOCK_UNUSABLE;
    }
    if (accid == nullptr) {
        sys::SetLastErrorCode(cause);
    }
    return accid;
}

void ReportForeign(const AccessRecord* a) {
    DebugError("VeskShutdown: ACCID %p belongs to process %lu, which runs; it is left open",
               static_cast<const void*>(a), static_cast<unsigned long>(a->owner.id));
}

void ReportStale(const AccessRecord* a) {
    DebugError("VeskShutdown: ACCID %p is not open; nothing was shut down",
               static_cast<const void*>(a));
}

/* A shutdown that cannot get the lock does what only the ACCID's own
 * thread can do and what needs no list: detach, destroy the hidden window,
 * mark the record not OK. The mark that gives the record to the next
 * reaper is the last store; after it the record is not touched again, as
 * a reaper may free it at once. Without the list an ACCID that is not open
 * is known only by what its record says (one of this process, not yet
 * given up), so it is checked by that. */
BOOL GiveUp(AccessRecord* a, sys::LockResult refused) {
    ReportLockRefused(refused, "VeskShutdown");
    if (a->orphaned || !SameProcess(a->owner, sys::CurrentProcessIdentity())) {
        ReportStale(a);
        return FALSE;
    }
    const bool detach = a->ok && HalRdbAvailable();
    a->ok = 0;
    if (detach) {
        HalDetach(a->connId);
    }
    if (a->hWndOwn != nullptr) {
        DestroyOwnWindow(a->hWndOwn);
    }
    a->orphaned = kOrphanGivenUp;
    return TRUE;
}

}  // namespace

void ReportLockRefused(sys::LockResult result, const char* operation) {
    if (result == sys::LockResult::kTimedOut) {
        DebugError("%s: the ACCID list lock was held elsewhere for %lu ms", operation,
                   static_cast<unsigned long>(kAccidListWaitMs));
    } else {
        DebugError("%s: the ACCID list lock cannot be had: its name is taken by another object",
                   operation);
    }
}

bool TakeOverRegistration(HWND self) {
    if (RegistrationSound()) {
        return false;
    }
    const HWND before = g_shared->notOkWindow;
    /* Whatever ended processes left goes first; the reaper then hands the
     * registration to the newest live window. */
    ReapEnded();
    if (!RegistrationSound()) {
        /* Refused, or the one it chose is no window any more: this one,
         * while it belongs to a listed ACCID. */
        const AccessRecord* mine = nullptr;
        for (const AccessRecord* a = g_shared->accidList; a != nullptr; a = a->next) {
            if (!a->orphaned && a->hWndOwn == self) {
                mine = a;
            }
        }
        if (mine == nullptr) {
            return false;
        }
        if (RDBRegisterNotOK(self)) {
            g_shared->notOkWindow = self;
        } else {
            g_shared->notOkWindow = nullptr;
            DebugError("Cannot register with RDB");
        }
    }
    return g_shared->notOkWindow != nullptr && g_shared->notOkWindow != before;
}

bool Listed(const AccessRecord* a) {
    for (const AccessRecord* r = g_shared->accidList; r != nullptr; r = r->next) {
        if (r == a) {
            return true;
        }
    }
    return false;
}

/* The order of the steps is that of a shutdown; besides, each leaves what
 * the next reaper needs should the process die before the next: the record
 * is marked first; each handle leaves the list before it is freed; the
 * command block and the heap are kept in the shared section from just
 * before the unlink until they are gone. A block is forgotten only after
 * it is freed: should the process die in between, the next reaper frees it
 * again, which can do no harm, since command blocks are taken only under
 * the lock, after the reaper, and the heap library refuses a block of
 * another heap. */
BOOL TearDown(AccessRecord* a, bool ownWindow) {
    BOOL result = TRUE;
    if (!a->orphaned) {
        a->orphaned = kOrphanGivenUp;
    }
    const bool detach = a->ok && HalRdbAvailable();
    a->ok = 0;
    if (detach) {
        HalDetach(a->connId);
    }

    /* Handles go without deactivation. */
    for (VeskPoint* p = a->hptList; p != nullptr; p = a->hptList) {
        a->hptList = p->next;
        if (p->next != nullptr) {
            p->next->prev = nullptr;
        }
        QfHeapFree(a->hHeap, p, kSourceName, __LINE__);
    }

    g_shared->pendingBlock = a->rdbCmd;
    g_shared->pendingHeap = a->hHeap;
    Unlink(a);
    if (g_shared->accidList == nullptr) {
        g_shared->notOkWindow = nullptr;
        if (!RDBRegisterNotOK(nullptr)) {
            DebugError("RDBRegisterNotOK() failed");
            result = FALSE;
        }
    } else if (a->hWndOwn != nullptr && a->hWndOwn == g_shared->notOkWindow) {
        KeepRegistration();
    }

    if (ownWindow && a->hWndOwn != nullptr) {
        DestroyOwnWindow(a->hWndOwn);
    }
    if (a->rdbCmd != nullptr) {
        QfHeapFree(g_shared->cmdHeap, a->rdbCmd, kSourceName, __LINE__);
    }
    g_shared->pendingBlock = nullptr;
    HANDLE heap = a->hHeap;
    QfHeapFree(heap, a, kSourceName, __LINE__);
    QfHeapDestroy(heap, kSourceName, __LINE__);
    g_shared->pendingHeap = nullptr;
    StopStep();
    return result;
}

void ReapEnded() {
    EndedProcesses processes;
    processes.Note(g_shared->accidList);
    processes.Ask();
    Reap(processes);
}

namespace {

void Reap(EndedProcesses& processes) {
    /* Mend the back links and the count from the forward links, which are
     * whole at every instant; settle what a dead holder left pending; mark
     * what is to go. */
    DWORD listed = 0;
    AccessRecord* prev = nullptr;
    for (AccessRecord* a = g_shared->accidList; a != nullptr; a = a->next) {
        a->prev = prev;
        prev = a;
        ++listed;
        if (a->hHeap == g_shared->pendingHeap) {
            g_shared->pendingHeap = nullptr;
        }
        if (a->rdbCmd != nullptr && a->rdbCmd == g_shared->pendingBlock) {
            g_shared->pendingBlock = nullptr;
        }
        if (!a->orphaned && processes.Ended(a->owner)) {
            a->orphaned = kOrphanEnded;
        }
    }
    g_shared->accidCount = listed;
    if (g_shared->pendingBlock != nullptr) {
        if (g_shared->cmdHeap != nullptr) {
            QfHeapFree(g_shared->cmdHeap, g_shared->pendingBlock, kSourceName, __LINE__);
        }
        g_shared->pendingBlock = nullptr;
    }
    if (g_shared->pendingHeap != nullptr) {
        QfHeapDestroy(g_shared->pendingHeap, kSourceName, __LINE__);
        g_shared->pendingHeap = nullptr;
    }

    /* The windows of a record whose process ended went with it, and a
     * given-up record's window is gone already. */
    for (AccessRecord* a = g_shared->accidList; a != nullptr;) {
        AccessRecord* next = a->next;
        if (a->orphaned == kOrphanEnded) {
            DebugError("Reaped ACCID %p: its process %lu ended without shutting it down",
                       static_cast<void*>(a), static_cast<unsigned long>(a->owner.id));
            TearDown(a, false);
        } else if (a->orphaned) {
            DebugError("Reaped ACCID %p: its shutdown was left unfinished", static_cast<void*>(a));
            TearDown(a, false);
        }
        a = next;
    }

    if (g_shared->accidList == nullptr) {
        StopStep();
    } else {
        KeepRegistration();
    }
}

}  // namespace
}  // namespace vesk

using namespace vesk;

/* Opens and shutdowns hold the machine-wide lock throughout: the count,
 * the command heap, the registration and the links change together
 * (list_lock.h says why this cannot deadlock, nor stall). */
extern "C" ACCID WINAPI VeskInit(HWND hWndClient, LONG extraBytes) {
    return GuardedOpen(hWndClient, extraBytes, true);
}

extern "C" ACCID WINAPI VeskInit_AS(HWND hWndClient, LONG extraBytes) {
    return GuardedOpen(hWndClient, extraBytes, false);
}

extern "C" BOOL WINAPI VeskShutdown(ACCID accid) {
    if (accid == nullptr) {
        return FALSE;
    }
    EndedProcesses processes;
    const DWORD began = sys::TickMilliseconds();
    const sys::LockResult taken = processes.NoteAndAsk();
    if (taken != sys::LockResult::kTaken) {
        return GiveUp(accid, taken);
    }
    AccidListGuard guard(WaitLeft(began));
    if (!guard.held()) {
        return GiveUp(accid, guard.result());
    }
    Reap(processes);
    if (!Listed(accid)) {
        ReportStale(accid);
        return FALSE;
    }
    /* One whose process ended the reaper has taken; another live
     * process's ACCID is its own to shut down, with its window. */
    if (!SameProcess(accid->owner, sys::CurrentProcessIdentity())) {
        ReportForeign(accid);
        return FALSE;
    }
    return TearDown(accid, true);
}

extern "C" BOOL WINAPI VeskOK(ACCID accid) {
    if (accid == nullptr) {
        return FALSE;
    }
    if (accid->ok) {
        accid->ok = HalRdbAvailable();
    }
    return static_cast<BOOL>(accid->ok);
}
