/*
 * Entry points of QFHEAP.dll, the maker's heap library, whose memory every
 * process sees at the same address. Imported by ordinal only (names are
 * ours); every entry point is __stdcall and takes the calling source's name
 * and line last.
 */
#ifndef VESK_PLATFORM_QFHEAP_H
#define VESK_PLATFORM_QFHEAP_H

#include "platform/types.h"

#ifdef __cplusplus
extern "C" {
#endif

BOOL VESK_STDCALL QfHeapStartup(HWND client, HWND* clientWord, const char* file, int line); /* 35 */
void VESK_STDCALL QfHeapShutdown(const char* file, int line);                               /* 36 */
HANDLE VESK_STDCALL QfHeapCreate(DWORD options, const char* file, int line);                /* 33 */
void VESK_STDCALL QfHeapDestroy(HANDLE heap, const char* file, int line);                   /* 34 */
void* VESK_STDCALL QfHeapAlloc(HANDLE heap, DWORD flags, DWORD size, const char* file,
                               int line);                                           /* 28 */
void VESK_STDCALL QfHeapFree(HANDLE heap, void* block, const char* file, int line); /* 32 */

#ifdef __cplusplus
}
#endif

#endif
