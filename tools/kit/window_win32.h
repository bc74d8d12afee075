/*
 * This file contains the interface of the hidden window that each Windows
 * tool (vesk, vesk serve, vesk-mqtt) opens its access for.
 */
#ifndef VESK_TOOLS_KIT_WINDOW_WIN32_H
#define VESK_TOOLS_KIT_WINDOW_WIN32_H

#include <windows.h>

namespace vesk {
namespace cli {

/* Registers the window class `className` with `procedure` and makes a
 * top-level window of it that is never shown: the runtime and the library
 * post to it as to any client window. Null when either fails. */
HWND CreateHiddenWindow(const char* className, WNDPROC procedure, const char* title);

}  // namespace cli
}  // namespace vesk

#endif
