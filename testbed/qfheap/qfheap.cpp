/*
 * This file contains the testbed QFHEAP.dll (first cut): heaps over the
 * process heap so that VESK.dll loads and runs in one process.
 */
#include "platform/qfheap.h"

extern "C" {

BOOL VESK_STDCALL QfHeapStartup(HWND, HWND*, const char*, int) { return TRUE; }

void VESK_STDCALL QfHeapShutdown(const char*, int) {}

HANDLE VESK_STDCALL QfHeapCreate(DWORD, const char*, int) { return HeapCreate(0, 0, 0); }

void VESK_STDCALL QfHeapDestroy(HANDLE heap, const char*, int) {
    if (heap) HeapDestroy(heap);
}

void* VESK_STDCALL QfHeapAlloc(HANDLE heap, DWORD, DWORD size, const char*, int) {
    return heap ? HeapAlloc(heap, HEAP_ZERO_MEMORY, size) : nullptr;
}

void VESK_STDCALL QfHeapFree(HANDLE heap, void* block, const char*, int) {
    if (heap && block) HeapFree(heap, 0, block);
}

}  // extern "C"
