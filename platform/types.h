/*
 * The handful of Windows types that the library's logic and the platform
 * entry points are written in. On Windows they are the system's own; on the
 * host build they are plain equivalents of the same width and meaning, so
 * the same sources compile against the in-process replacements.
 */
#ifndef VESK_PLATFORM_TYPES_H
#define VESK_PLATFORM_TYPES_H

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#define VESK_STDCALL __stdcall
#define VESK_CDECL __cdecl
#else
/* The types the public header is written in, and the rest here. */
#include <stddef.h>
#include <stdint.h>

#include "vesk_host_types.h"

typedef uint8_t BYTE;
typedef void* HANDLE;
typedef struct HINSTANCE__* HINSTANCE;
typedef HINSTANCE HMODULE;
typedef struct HWINSTA__* HWINSTA;
typedef struct HDESK__* HDESK;
typedef void* LPVOID;
typedef LRESULT (*WNDPROC)(HWND, UINT, WPARAM, LPARAM);

typedef struct _SYSTEMTIME {
    WORD wYear;
    WORD wMonth;
    WORD wDayOfWeek;
    WORD wDay;
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
} SYSTEMTIME;

#define VESK_STDCALL
#define VESK_CDECL

#define ERROR_CLASS_ALREADY_EXISTS 1410
#define ERROR_CLASS_DOES_NOT_EXIST 1411
#define ERROR_NOT_ENOUGH_MEMORY 8

#define MB_YESNO 0x00000004u
#define MB_ICONERROR 0x00000010u
#define MB_DEFBUTTON2 0x00000100u
#define MB_SYSTEMMODAL 0x00001000u
#define IDYES 6
#define IDNO 7

#define DLL_PROCESS_DETACH 0
#define DLL_PROCESS_ATTACH 1
#define DLL_THREAD_ATTACH 2
#define DLL_THREAD_DETACH 3

#define WM_CREATE 0x0001
#define WM_DESTROY 0x0002
#define WM_TIMER 0x0113
#define WM_USER 0x0400
#endif

#endif
