/*
 * vesk_host_types.h - the Windows types vesk.h is written in, for builds off
 * Windows: the library's host build, its tests and tools. They have the
 * width and meaning of the system's own; on Windows, <windows.h> gives them
 * and this file is not used.
 */
#ifndef VESK_HOST_TYPES_H
#define VESK_HOST_TYPES_H

#include <stdint.h>

typedef uint32_t DWORD;
typedef uint16_t WORD;
typedef int32_t BOOL;
typedef int32_t LONG;
typedef uint32_t UINT;
typedef intptr_t LRESULT;
typedef uintptr_t WPARAM;
typedef intptr_t LPARAM;
typedef struct HWND__* HWND;

#define TRUE 1
#define FALSE 0

typedef struct _FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
} FILETIME;

#define WINAPI
#define CALLBACK

#endif
