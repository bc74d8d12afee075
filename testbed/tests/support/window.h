/*
 * This file contains the hidden window of the Wine tests and timing
 * programs: a pop-up window that is never shown, the kind a client hands
 * to VeskInit or to HALSPT. It needs nothing but Win32, so a client program
 * that sees only the public header can take it too.
 */
#ifndef VESK_TESTBED_TESTS_SUPPORT_WINDOW_H
#define VESK_TESTBED_TESTS_SUPPORT_WINDOW_H

#include <windows.h>

namespace testbed {

/* A new hidden pop-up window (WS_POPUP, never shown) of this thread, of the
 * class `className` of the module `instance` (null: this program), titled
 * `title`. A class that is not registered yet is registered on the first
 * call, with `proc` as its procedure (null: DefWindowProcA); a class that
 * exists already (a system class such as "STATIC", one an earlier call
 * registered, one a DLL registered under its own instance) is used as it
 * is, and `proc` is then not looked at. Null when the window cannot be
 * made; GetLastError says why. */
HWND MakeHiddenWindow(const char* className, WNDPROC proc, const char* title,
                      HINSTANCE instance = nullptr);

}  // namespace testbed

#endif
