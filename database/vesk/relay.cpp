/*
 * This file contains the procedure of every window of the class "Vesk". The
 * one such window registered with the runtime receives "rdbNotOkMsg" when the
 * runtime's database goes down; it marks every ACCID on the machine not OK
 * and passes the message on to every client window, in every process. Every
 * such window also watches, from a timer of its own, that the registered
 * window still belongs to a live process, and takes the registration over
 * when it does not.
 */
#include "database/vesk/access.h"
#include "database/vesk/frame.h"
#include "database/vesk/list_lock.h"
#include "database/vesk/state.h"
#include "platform/halspt.h"
#include "platform/system.h"
#include "vesk.h"

namespace vesk {

/* Marks every listed ACCID not OK and posts the not-OK message to the
 * client of each that is not shut down. The message carries no sender
 * identity on this platform; it is taken as it comes, as the runtime
 * expects (vesk.h says who can send it). A failed post (a client window
 * that is gone) is passed over. Under the lock. */
void RelayNotOk() {
    const UINT notOk = g_shared->rdbNotOkMsgId;
    for (AccessRecord* a = g_shared->accidList; a != nullptr; a = a->next) {
        a->ok = 0;
        if (a->hWndClient != nullptr && !a->orphaned) {
            sys::PostToWindow(a->hWndClient, notOk, 0, 0);
        }
    }
}

}  // namespace vesk

using namespace vesk;

namespace {

/* How long one try of the relay waits for the lock: enough for any open or
 * shutdown to finish, short enough that the window answers meanwhile. A
 * try that does not wait at all would starve: a released lock goes to the
 * threads already waiting for it, and with busy clients there always are
 * some, so the relay would run only after they had found the runtime gone
 * by themselves. */
constexpr DWORD kRelayWaitMs = 20;

/* The walk holds the machine-wide lock, but never waits long for it: the
 * thread that runs it answers the runtime and its own clients, so a
 * process that holds the lock must not stop it. While the lock is held
 * elsewhere the relay tries again from this window's retry timer,
 * answering meanwhile; the window's mark says that a retry is due, so a
 * timer message that anyone else posts finds none. Nothing is marked
 * without the lock, since a holder may be freeing the very record the
 * walk would reach next. */
void Relay(HWND hWnd) {
    AccidListGuard guard(kRelayWaitMs);
    if (!guard.held()) {
        sys::SetWindowMark(hWnd, true);
        sys::StartTimer(hWnd, kRelayRetryTimer, kRelayRetryMs);
        return;
    }
    if (sys::WindowMarked(hWnd)) {
        sys::StopTimer(hWnd, kRelayRetryTimer);
        sys::SetWindowMark(hWnd, false);
    }
    RelayNotOk();
}

/* The watch never waits for the lock: a holder elsewhere means a busy
 * machine, and the next tick looks again. What it does under the lock
 * returns on its own (list_lock.h). */
void Watch(HWND hWnd) {
    AccidListGuard guard(0);
    if (guard.held() && TakeOverRegistration(hWnd) && !HalRdbAvailable()) {
        /* The runtime told a window that is gone, or no window at all. */
        RelayNotOk();
    }
}

}  // namespace

extern "C" LRESULT CALLBACK VeskWndProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == g_shared->rdbNotOkMsgId) {
        Relay(hWnd);
        return 1;
    }
    if (message == WM_TIMER && wParam == kRelayRetryTimer && sys::WindowMarked(hWnd)) {
        Relay(hWnd);
        return 0;
    }
    if (message == WM_TIMER && wParam == kWatchTimer) {
        Watch(hWnd);
        return 0;
    }
    return sys::DefaultWindowProc(hWnd, message, wParam, lParam);
}
