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

    HANDLE heap = QfHeapCreate(0, kSourceName, __LINE__);
    if (heap == nullptr) {
        DebugError("Not enough memory for heap");
        HalDetach(connId);
        StopStep();
        return nullptr;
    }
    auto* record = static_cast<AccessRecord*>(
        QfHeapAlloc(heap, kRecordAllocFlags, sizeof(AccessRecord), kSourceName, __LINE__));
    if (record == nullptr) {
        DebugError("Not enough memory for ACCID");
        QfHeapDestroy(heap, kSourceName, __LINE__);
        HalDetach(connId);
        StopStep();
        return nullptr;
    }
    void* block = QfHeapAlloc(g_shared->cmdHeap, kCommandAllocFlags, sizeof(RdbCommand),
                              kSourceName, __LINE__);
    if (block == nullptr) {
        DebugError("Not enough memory for RDB CMD");
        QfHeapFree(heap, record, kSourceName, __LINE__);
        QfHeapDestroy(heap, kSourceName, __LINE__);
        HalDetach(connId);
        StopStep();
        return nullptr;
    }
    HWND own = nullptr;
    if (withWindow) {
        own = sys::CreateHiddenWindow(kWindowClassName, "Vesk DLL", g_process->instance);
        if (own == nullptr) {
            DebugError("Cannot create window");
            QfHeapFree(g_shared->cmdHeap, block, kSourceName, __LINE__);
            QfHeapFree(heap, record, kSourceName, __LINE__);
            QfHeapDestroy(heap, kSourceName, __LINE__);
            HalDetach(connId);
            StopStep();
            return nullptr;
        }
    }

    record->extraBytes = extraBytes;
    record->hptList = nullptr;
    record->connId = connId;
    record->ok = 1;
    record->hWndClient = client;
    record->hHeap = heap;
    record->rdbCmd = block;
    record->hWndOwn = own;
    record->prev = nullptr;

    if (g_shared->accidList != nullptr) {
        g_shared->accidList->prev = record;
    } else if (!RDBRegisterNotOK(own)) {
        /* The first ACCID registers its window; VeskInit_AS registers null. */
        DebugError("Cannot register with RDB");
        if (own != nullptr) {
            sys::DestroyWindow(own);
        }
        QfHeapFree(g_shared->cmdHeap, block, kSourceName, __LINE__);
        QfHeapFree(heap, record, kSourceName, __LINE__);
        QfHeapDestroy(heap, kSourceName, __LINE__);
        HalDetach(connId);
        StopStep();
        return nullptr;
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
