/*
 * This file contains the client window of the test programs that watch the
 * relay: a hidden window that counts the "rdbNotOkMsg" posts it receives,
 * the dispatch of what is waiting on the thread, and PumpUntil, which
 * dispatches until a condition holds.
 */
#ifndef VESK_TESTS_WIN32_NOT_OK_WINDOW_H
#define VESK_TESTS_WIN32_NOT_OK_WINDOW_H

#include <windows.h>

#include "testbed/tests/support/window.h"

inline UINT g_notOkMessage = 0;
inline int g_notOkCount = 0;

inline LRESULT CALLBACK NotOkCountingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == g_notOkMessage) {
        ++g_notOkCount;
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

/* Dispatches every message waiting for this thread's windows, the
 * library's hidden ones included. */
inline void Drain() {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

/* Dispatches this thread's messages until `done` holds (true) or `ms`
 * ran out (false). */
template <typename Done>
bool PumpUntil(Done done, DWORD ms) {
    const DWORD start = GetTickCount();
    for (;;) {
        Drain();
        if (done()) return true;
        if (GetTickCount() - start > ms) return false;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
}

/* A hidden pop-up window of a class of its own that counts not-OK posts. */
inline HWND MakeNotOkCountingWindow(const char* className, const char* title) {
    g_notOkMessage = RegisterWindowMessageA("rdbNotOkMsg");
    return testbed::MakeHiddenWindow(className, NotOkCountingProc, title);
}

#endif
