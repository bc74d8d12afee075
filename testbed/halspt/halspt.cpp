/*
 * This file contains the testbed HALSPT.dll (first cut): every entry point
 * answers as if no runtime were running.
 */
#include "platform/halspt.h"

extern "C" {

BOOL VESK_STDCALL HalRdbAvailable(void) { return FALSE; }
DWORD VESK_STDCALL HalAttach(HWND) { return 0; }
void VESK_STDCALL HalDetach(DWORD) {}
BOOL VESK_STDCALL RDBRegisterNotOK(HWND) { return FALSE; }
DWORD VESK_STDCALL HalTagLookup(const char*) { return 0; }
DWORD VESK_STDCALL HalTagType(WORD) { return 0; }
void VESK_STDCALL HalDeactivate(DWORD, WORD, DWORD, void*) {}
void VESK_STDCALL HalDeactivateKeepRemote(DWORD, WORD, DWORD, void*) {}
void VESK_STDCALL HalRemoteTagDelete(WORD) {}
BOOL VESK_STDCALL HalActivate(DWORD, WORD, DWORD, void*, DWORD) { return FALSE; }
DWORD VESK_STDCALL HalExchangeNotifyState(DWORD, DWORD) { return 0; }
DWORD VESK_STDCALL HalReadDiscrete(WORD) { return 0; }
DWORD VESK_STDCALL HalReadFieldDiscrete(WORD, WORD) { return 0; }
double VESK_STDCALL HalReadAnalog(WORD) { return 0.0; }
BOOL VESK_STDCALL HalReadFieldAnalog(WORD, WORD, double* value) {
    if (value) *value = 0.0;
    return FALSE;
}
const char* VESK_STDCALL HalReadMessage(WORD) { return ""; }
const char* VESK_STDCALL HalReadFieldMessage(WORD, WORD) { return ""; }
LONG VESK_STDCALL HalRealToInt(double) { return 0; }
void VESK_STDCALL HalReadTime(WORD, SYSTEMTIME* time) {
    if (time) ZeroMemory(time, sizeof *time);
}
DWORD VESK_STDCALL HalReadQuality(WORD) { return 0; }
DWORD VESK_STDCALL HalSendCommand(DWORD, void*, DWORD) { return 0; }

}  // extern "C"
