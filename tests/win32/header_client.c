/*
 * This file contains a client translation unit for the compile matrix of
 * the SDK package test (sdk_package_test.sh): it includes vesk.h before or
 * after <windows.h> (VESK_FIRST), with whatever of WIN32_LEAN_AND_MEAN,
 * STRICT and UNICODE the compiler's command line defines, and uses what
 * <windows.h> brings a client that did not ask for the lean headers
 * (OPENFILENAMEA from commdlg.h, ShellExecuteA from shellapi.h). It is
 * compiled as C89, C99, C++98 and C++17 with warnings as errors.
 */
#ifdef VESK_FIRST
#include <vesk.h>
#include <windows.h>
#else
#include <vesk.h>
#include <windows.h>
#endif

#if !defined(CLIENT_LEAN) && defined(WIN32_LEAN_AND_MEAN)
#error "vesk.h defined WIN32_LEAN_AND_MEAN for the client"
#endif

#if !defined(VESK_VERSION_MAJOR) || !defined(VESK_VERSION_MINOR) || !defined(VESK_VERSION_PATCH)
#error "vesk.h lacks the version macros"
#endif

#if VESK_VERSION_MAJOR < 1
#error "the version macros are not numbers"
#endif

#ifndef CLIENT_LEAN
/* What a client of the full <windows.h> relies on. */
int ChooseAndOpen(HWND owner, char* path, DWORD size) {
    OPENFILENAMEA dialog;
    ZeroMemory(&dialog, sizeof dialog);
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = owner;
    dialog.lpstrFile = path;
    dialog.nMaxFile = size;
    return ShellExecuteA(owner, "open", path, NULL, NULL, SW_SHOWNORMAL) != NULL;
}
#endif

/* The interface itself, called as a client calls it. */
double ReadLimit(HWND window, const char* point) {
    ACCID accid = VeskInit(window, 0);
    HPT hpt = VeskHandleCreate(accid, point);
    FILETIME stamp;
    double value = VeskReadA(accid, hpt);
    WORD quality = VeskGetQuality(accid, hpt);
    WORD field = VeskGetFieldType(hpt);
    VeskGetTime(accid, hpt, &stamp);
    VeskWriteA(accid, hpt, value + quality + field);
    VeskShutdown(accid);
    return value;
}

const char* Version(void) {
    return VeskVersion();
}
