/*
 * This file contains the hidden window of the Wine tests, declared in
 * window.h. It stands on Win32 alone (no GoogleTest), so that a client
 * program links it without the rest of the support library.
 */
#include "testbed/tests/support/window.h"

namespace testbed {

HWND MakeHiddenWindow(const char* className, WNDPROC proc, const char* title, HINSTANCE instance) {
    if (instance == nullptr) instance = GetModuleHandleA(nullptr);
    WNDCLASSA known;
    if (!GetClassInfoA(instance, className, &known)) {
        WNDCLASSA windowClass = {};
        windowClass.lpfnWndProc = proc != nullptr ? proc : DefWindowProcA;
        windowClass.hInstance = instance;
        windowClass.lpszClassName = className;
        if (!RegisterClassA(&windowClass) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
            return nullptr;
        }
    }
    return CreateWindowExA(0, className, title, WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, instance,
                           nullptr);
}

}  // namespace testbed
