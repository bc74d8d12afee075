/*
 * This file contains the hidden window of the Windows tools.
 */
#include "tools/kit/window_win32.h"

namespace vesk {
namespace cli {

HWND CreateHiddenWindow(const char* className, WNDPROC procedure, const char* title) {
    HINSTANCE instance = GetModuleHandleA(nullptr);
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = procedure;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = className;
    if (!RegisterClassA(&windowClass)) return nullptr;
    return CreateWindowExA(0, className, title, WS_POPUP, CW_USEDEFAULT, CW_USEDEFAULT,
                           CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, instance, nullptr);
}

}  // namespace cli
}  // namespace vesk
