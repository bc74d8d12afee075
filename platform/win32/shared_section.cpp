/*
 * This file contains the storage of the library's state on Windows: the
 * machine-wide SharedSection in the data section ".qfdata", which the
 * linker marks shared so that Windows maps the same bytes into every process
 * that loads VESK.dll, and the per-process ProcessState and DiagnosticsState
 * in ordinary data, one copy per process.
 */
#include "database/vesk/state.h"
#include "diagnostics/debug.h"

namespace vesk {
namespace {

/* The "shared" attribute makes the linker set IMAGE_SCN_MEM_SHARED on the
 * section. The object is explicitly initialised so that it lands in
 * .qfdata's initialised data (all zeros when the first process loads). */
__attribute__((section(".qfdata"), shared)) SharedSection g_sharedStorage = {};

ProcessState g_processStorage = {};
DiagnosticsState g_diagnosticsStorage = {};

}  // namespace

/* These pointers are per process (ordinary .data): each process's loader
 * relocates them to where the DLL lies in that process. */
SharedSection* g_shared = &g_sharedStorage;
ProcessState* g_process = &g_processStorage;
DiagnosticsState* g_diagnostics = &g_diagnosticsStorage;

}  // namespace vesk
