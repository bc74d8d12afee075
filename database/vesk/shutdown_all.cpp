/*
 * This file contains VeskShutdownAllAssociated. The public header declares
 * it without a result, but callers built from older declarations of it
 * read one, so it is defined here, apart from the public header, as
 * returning 0 in the result register.
 */
#include "database/vesk/access.h"
#include "database/vesk/list_lock.h"
#include "database/vesk/state.h"
#include "platform/system.h"
#include "platform/types.h"

using namespace vesk;

/* Shuts down every listed ACCID of the client window, newest first,
 * whichever process opened it; the next link is taken before each
 * shutdown. The walk holds the machine-wide lock, so no other process
 * unlinks the next record meanwhile. Only the calling process's hidden
 * windows can be destroyed here; another process's go with their thread.
 * Without the lock nothing can be found, so nothing is shut down. */
extern "C" LONG WINAPI VeskShutdownAllAssociated(HWND hWndClient) {
    AccidListGuard guard;
    if (!guard.held()) {
        ReportLockRefused(guard.result(), "VeskShutdownAllAssociated");
        return 0;
    }
    ReapEnded();
    const sys::ProcessIdentity self = sys::CurrentProcessIdentity();
    for (AccessRecord* a = g_shared->accidList; a != nullptr;) {
        AccessRecord* next = a->next;
        if (a->hWndClient == hWndClient) {
            const bool own = a->owner.id == self.id && a->owner.startLow == self.startLow &&
                             a->owner.startHigh == self.startHigh;
            TearDown(a, own);
        }
        a = next;
    }
    return 0;
}
