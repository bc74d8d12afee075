/*
 * This file contains the procedure of every window of the class "Vesk". The
 * one such window registered with the runtime receives "rdbNotOkMsg" when the
 * runtime's database goes down; it marks every ACCID on the machine not OK
 * and passes the message on to every client window, in every process.
 */
#include "database/vesk/access.h"
#include "database/vesk/list_lock.h"
#include "database/vesk/state.h"
#include "platform/system.h"
#include "vesk.h"

using namespace vesk;

extern "C" LRESULT CALLBACK VeskWndProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam) {
    const UINT notOk = g_shared->rdbNotOkMsgId;
    if (message != notOk) {
        return sys::DefaultWindowProc(hWnd, message, wParam, lParam);
    }
    /* The message carries no sender identity on this platform; it is taken
     * as it comes, as the runtime expects. A failed post (a client window
     * that is gone) is passed over. The walk holds the machine-wide lock,
     * and waits on nothing else (list_lock.h). */
    AccidListGuard guard;
    for (AccessRecord* a = g_shared->accidList; a != nullptr; a = a->next) {
        a->ok = 0;
        if (a->hWndClient != nullptr) {
            sys::PostToWindow(a->hWndClient, notOk, 0, 0);
        }
    }
    return 1;
}
