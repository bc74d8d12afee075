/*
 * This file contains the ACCID registry: opening and shutting down accesses,
 * the machine-wide list they form, the start and stop of the heap library
 * and of the command heap, which follow the number of ACCIDs on the
 * machine, the not-OK registration, and the OK flag.
 */
#include "database/vesk/access.h"
#include "database/vesk/frame.h"
#include "database/vesk/list_lock.h"
#include "database/vesk/point.h"
#include "database/vesk/rdb_command.h"
#include "database/vesk/state.h"
#include "diagnostics/debug.h"
#include "platform/halspt.h"
#include "platform/qfheap.h"
#include "platform/system.h"
#include "vesk.h"

namespace vesk {
namespace {

/* Does its work only for the first ACCID on the machine. When the command
 * heap cannot be created the heap library is stopped again, so a failed
 * start leaves nothing half started. */
bool StartStep(HWND client) {
    if (g_shared->accidCount != 0) {
        return true;
    }
    HWND clientWord = client;
    if (!QfHeapStartup(client, &clientWord, kSourceName, __LINE__)) {
        return false;
    }
    g_shared->cmdHeap = QfHeapCreate(0, kSourceName, __LINE__);
    if (g_shared->cmdHeap == nullptr) {
        QfHeapShutdown(kSourceName, __LINE__);
        return false;
    }
    return true;
}

/* Does its work only when no ACCID is left on the machine. */
void StopStep() {
    if (g_shared->accidCount != 0) {
        return;
    }
    if (g_shared->cmdHeap != nullptr) {
        QfHeapDestroy(g_shared->cmdHeap, kSourceName, __LINE__);
        g_shared->cmdHeap = nullptr;
    }
    QfHeapShutdown(kSourceName, __LINE__);
}

/* What an open has made so far, and how far it got. */
struct OpenInProgress {
    DWORD connId;
    HANDLE heap = nullptr;
    AccessRecord* record = nullptr;
    void* block = nullptr;
    HWND window = nullptr;
};

enum OpenStage { kAttached, kHeapCreated, kRecordTaken, kBlockTaken, kWindowCreated };

/* Undoes a failed open from the stage it reached back to the attach, each
 * step in the reverse order of the open, then runs the stop step. */
ACCID Undo(const OpenInProgress& open, OpenStage reached) {
    switch (reached) {
        case kWindowCreated:
            if (open.window != nullptr) {
                sys::DestroyWindow(open.window);
            }
            [[fallthrough]];
        case kBlockTaken:
            QfHeapFree(g_shared->cmdHeap, open.block, kSourceName, __LINE__);
            [[fallthrough]];
        case kRecordTaken:
            QfHeapFree(open.heap, open.record, kSourceName, __LINE__);
            [[fallthrough]];
        case kHeapCreated:
            QfHeapDestroy(open.heap, kSourceName, __LINE__);
            [[fallthrough]];
        case kAttached:
            HalDetach(open.connId);
            StopStep();
            break;
    }
    return nullptr;
}

ACCID Open(HWND client, LONG extraBytes, bool withWindow) {
    if (!g_process->ready) {
        return nullptr;
    }
    if (!StartStep(client)) {
        return nullptr;
    }
    if (!HalRdbAvailable()) {
        StopStep();
        return nullptr;
    }
    DWORD connId = HalAttach(client);
    if (connId == 0) {
        StopStep();
        return nullptr;
    }

    /* From here on a failure undoes, in reverse order, what was done. */
    OpenInProgress open{connId};
    open.heap = QfHeapCreate(0, kSourceName, __LINE__);
    if (open.heap == nullptr) {
        DebugError("Not enough memory for heap");
        return Undo(open, kAttached);
    }
    open.record = static_cast<AccessRecord*>(
        QfHeapAlloc(open.heap, kRecordAllocFlags, sizeof(AccessRecord), kSourceName, __LINE__));
    if (open.record == nullptr) {
        DebugError("Not enough memory for ACCID");
        return Undo(open, kHeapCreated);
    }
    open.block = QfHeapAlloc(g_shared->cmdHeap, kCommandAllocFlags, sizeof(RdbCommand), kSourceName,
                             __LINE__);
    if (open.block == nullptr) {
        DebugError("Not enough memory for RDB CMD");
        return Undo(open, kRecordTaken);
    }
    if (withWindow) {
        open.window = sys::CreateHiddenWindow(kWindowClassName, "Vesk DLL", g_process->instance);
        if (open.window == nullptr) {
            DebugError("Cannot create window");
            return Undo(open, kBlockTaken);
        }
    }

    AccessRecord* record = open.record;
    record->extraBytes = extraBytes;
    record->hptList = nullptr;
    record->connId = connId;
    record->ok = 1;
    record->hWndClient = client;
    record->hHeap = open.heap;
    record->rdbCmd = open.block;
    static_cast<RdbCommand*>(open.block)->processed = 0; /* no command processed yet */
    record->hWndOwn = open.window;
    record->prev = nullptr;

    if (g_shared->accidList != nullptr) {
        g_shared->accidList->prev = record;
    } else if (!RDBRegisterNotOK(open.window)) {
        /* The first ACCID registers its window; VeskInit_AS registers null. */
        DebugError("Cannot register with RDB");
        return Undo(open, kWindowCreated);
    }

    record->next = g_shared->accidList;
    ++g_shared->accidCount;
    g_shared->accidList = record;
    return record;
}

BOOL Shutdown(AccessRecord* a) {
    BOOL result = TRUE;
    --g_shared->accidCount;

    if (a->ok && HalRdbAvailable()) {
        HalDetach(a->connId);
    }

    /* Handles go without deactivation; the next link is read first. */
    for (VeskPoint* p = a->hptList; p != nullptr;) {
        VeskPoint* next = p->next;
        QfHeapFree(a->hHeap, p, kSourceName, __LINE__);
        p = next;
    }

    if (a->prev != nullptr) {
        a->prev->next = a->next;
    }
    if (a->next != nullptr) {
        a->next->prev = a->prev;
    }
    if (a->prev == nullptr) {
        g_shared->accidList = a->next;
        if (g_shared->accidList == nullptr && !RDBRegisterNotOK(nullptr)) {
            DebugError("RDBRegisterNotOK() failed");
            result = FALSE;
        }
    }

    if (a->hWndOwn != nullptr) {
        sys::DestroyWindow(a->hWndOwn);
    }
    QfHeapFree(g_shared->cmdHeap, a->rdbCmd, kSourceName, __LINE__);
    HANDLE heap = a->hHeap;
    QfHeapFree(heap, a, kSourceName, __LINE__);
    QfHeapDestroy(heap, kSourceName, __LINE__);
    StopStep();
    return result;
}

}  // namespace
}  // namespace vesk

using namespace vesk;

/* Opens and shutdowns hold the machine-wide lock throughout: the count,
 * the command heap, the registration and the links change together
 * (list_lock.h says why this cannot deadlock). */
extern "C" ACCID WINAPI VeskInit(HWND hWndClient, LONG extraBytes) {
    AccidListGuard guard;
    return Open(hWndClient, extraBytes, true);
}

extern "C" ACCID WINAPI VeskInit_AS(HWND hWndClient, LONG extraBytes) {
    AccidListGuard guard;
    return Open(hWndClient, extraBytes, false);
}

extern "C" BOOL WINAPI VeskShutdown(ACCID accid) {
    if (accid == nullptr) {
        return FALSE;
    }
    AccidListGuard guard;
    return Shutdown(accid);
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
