/*
 * This file contains VeskShutdownAllAssociated. It is declared without a
 * result for clients, but callers written against the original interface
 * read one, so it is defined here, apart from the public header, as
 * returning 0 in the result register.
 */
#include "database/vesk/access.h"
#include "database/vesk/list_lock.h"
#include "database/vesk/state.h"
#include "platform/types.h"

extern "C" BOOL WINAPI VeskShutdown(VeskAccess* accid);

/* Shuts down every ACCID of the client window, newest first, whichever
 * process opened it; the next link is taken before each shutdown. The
 * walk holds the machine-wide lock, so no other process unlinks the next
 * record meanwhile; each VeskShutdown takes it again on this thread. */
extern "C" LONG WINAPI VeskShutdownAllAssociated(HWND hWndClient) {
    vesk::AccidListGuard guard;
    for (VeskAccess* a = vesk::g_shared->accidList; a != nullptr;) {
        VeskAccess* next = a->next;
        if (a->hWndClient == hWndClient) {
            VeskShutdown(a);
        }
        a = next;
    }
    return 0;
}
