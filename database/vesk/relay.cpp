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

namespace {

/* How long one try of the relay waits for the lock: enough for any open or
 * shutdown to finish, short enough that the window answers meanwhile. A
 * try that does not wait at all would starve: a released lock goes to the
 * threads already waiting for it, and with busy clients there always are
 * some, so the relay would run only after they had found the runtime gone
 * by themselves. The timer of a relay that could not get it, and how often
 * it tries again. */
constexpr DWORD kRelayWaitMs = 20;
constexpr WPARAM kRelayRetryTimer = 0x5645;
constexpr UINT kRelayRetryMs = 100;

}  // namespace

extern "C" LRESULT CALLBACK VeskWndProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam) {
    const UINT notOk = g_shared->rdbNotOkMsgId;
    const bool retry = message == WM_TIMER && wParam == kRelayRetryTimer;
    if (message != notOk && !retry) {
        return sys::DefaultWindowProc(hWnd, message, wParam, lParam);
    }
    /* The walk holds the machine-wide lock, but never waits long for it:
     * the thread that runs it answers the runtime and its own clients, so a
     * process that holds the lock must not stop it. While the lock is held
     * elsewhere the relay tries again from this window's timer, answering
     * meanwhile; nothing is marked without the lock, since a holder may be
     * freeing the very record the walk would reach next. */
    AccidListGuard guard(kRelayWaitMs);
    if (!guard.held()) {
        sys::StartTimer(hWnd, kRelayRetryTimer, kRelayRetryMs);
        return retry ? 0 : 1;
    }
    if (retry) {
        sys::StopTimer(hWnd, kRelayRetryTimer);
    }
    /* The message carries no sender identity on this platform; it is taken
     * as it comes, as the runtime expects. A failed post (a client window
     * that is gone) is passed over, and an ACCID already shut down gets
     * none. */
    for (AccessRecord* a = g_shared->accidList; a != nullptr; a = a->next) {
        a->ok = 0;
        if (a->hWndClient != nullptr && !a->orphaned) {
            sys::PostToWindow(a->hWndClient, notOk, 0, 0);
        }
    }
    return retry ? 0 : 1;
}
