/*
 * This file contains the client's own stand-in for <windows.h>: the types,
 * constants and functions of the Windows API that vesk.h and the MSVC-
 * toolchain client (main.c) use, declared from the API's documentation.
 * The client is built with clang's i686-pc-windows-msvc target, for which no
 * Windows SDK headers are at hand here; the names and layouts are the
 * documented ones, and every function is __stdcall.
 */
#ifndef VESK_MSVC_CLIENT_WINDOWS_H
#define VESK_MSVC_CLIENT_WINDOWS_H

#define WINAPI __stdcall
#define CALLBACK __stdcall

typedef unsigned long DWORD;
typedef unsigned short WORD;
typedef int BOOL;
typedef long LONG;
typedef unsigned int UINT;
typedef long LRESULT;
typedef unsigned int WPARAM;
typedef long LPARAM;
typedef void* HANDLE;
typedef struct HWND__* HWND;
typedef struct HINSTANCE__* HINSTANCE;
typedef struct HMENU__* HMENU;

typedef struct _FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
} FILETIME;

typedef struct tagPOINT {
    LONG x;
    LONG y;
} POINT;

typedef struct tagMSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
} MSG;

#define STD_OUTPUT_HANDLE ((DWORD)-11)
#define WS_POPUP 0x80000000UL
#define PM_REMOVE 0x0001

#ifdef __cplusplus
extern "C" {
#endif

__declspec(dllimport) HANDLE WINAPI GetStdHandle(DWORD which);
__declspec(dllimport) BOOL WINAPI
    WriteFile(HANDLE file, const void* data, DWORD size, DWORD* written, void* overlapped);
__declspec(dllimport) void WINAPI ExitProcess(UINT code);
__declspec(dllimport) HWND WINAPI
    CreateWindowExA(DWORD exStyle, const char* className, const char* title, DWORD style, int x,
                    int y, int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                    void* param);
__declspec(dllimport) BOOL WINAPI DestroyWindow(HWND window);
__declspec(dllimport) BOOL WINAPI
    PeekMessageA(MSG* msg, HWND window, UINT first, UINT last, UINT remove);
__declspec(dllimport) LRESULT WINAPI DispatchMessageA(const MSG* msg);

#ifdef __cplusplus
}
#endif

#endif
