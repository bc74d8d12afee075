/*
 * Entry points of HALSPT.dll, the runtime's tag database support library.
 *
 * The real library exports these by ordinal only and without names; the
 * names here are ours. On Windows they are imported through an import
 * library made from platform/win32/halspt.def (NONAME entries); on the host
 * build platform/host/halspt.cpp supplies in-process replacements.
 * Every entry point is __stdcall.
 */
#ifndef VESK_PLATFORM_HALSPT_H
#define VESK_PLATFORM_HALSPT_H

#include "platform/types.h"

#ifdef __cplusplus
extern "C" {
#endif

BOOL VESK_STDCALL HalRdbAvailable(void);                                             /* 143 */
DWORD VESK_STDCALL HalAttach(HWND client);                                           /* 124 */
void VESK_STDCALL HalDetach(DWORD connId);                                           /* 125 */
BOOL VESK_STDCALL RDBRegisterNotOK(HWND wnd);                                        /* 429 */
DWORD VESK_STDCALL HalTagLookup(const char* name);                                   /* 144 */
DWORD VESK_STDCALL HalTagType(WORD tagIndex);                                        /* 145 */
void VESK_STDCALL HalDeactivate(DWORD connId, WORD tagIndex, DWORD zero, void* hpt); /* 123 */
void VESK_STDCALL HalDeactivateKeepRemote(DWORD connId, WORD tagIndex, DWORD zero,
                                          void* hpt); /* 126 */
void VESK_STDCALL HalRemoteTagDelete(WORD tagIndex);  /* 127 */
BOOL VESK_STDCALL HalActivate(DWORD connId, WORD tagIndex, DWORD zero, void* hpt,
                              DWORD code);                                          /* 128 */
DWORD VESK_STDCALL HalExchangeNotifyState(DWORD connId, DWORD newState);            /* 223 */
DWORD VESK_STDCALL HalReadDiscrete(WORD tagIndex);                                  /* 137 */
DWORD VESK_STDCALL HalReadFieldDiscrete(WORD tagIndex, WORD fieldType);             /* 282 */
double VESK_STDCALL HalReadAnalog(WORD tagIndex);                                   /* 139 */
BOOL VESK_STDCALL HalReadFieldAnalog(WORD tagIndex, WORD fieldType, double* value); /* 283 */
const char* VESK_STDCALL HalReadMessage(WORD tagIndex);                             /* 140 */
const char* VESK_STDCALL HalReadFieldMessage(WORD tagIndex, WORD fieldType);        /* 285 */
LONG VESK_STDCALL HalRealToInt(double value);                                       /* 426 */
void VESK_STDCALL HalReadTime(WORD tagIndex, SYSTEMTIME* time);                     /* 575 */
DWORD VESK_STDCALL HalReadQuality(WORD tagIndex);                                   /* 576 */
DWORD VESK_STDCALL HalSendCommand(DWORD msgId, void* block, DWORD zero);            /* 437 */

#ifdef __cplusplus
}
#endif

#endif
