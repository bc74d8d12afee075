/*
 * The library's state: what every process on the machine shares, and what
 * each process keeps for itself.
 *
 * SharedSection (catalogue/shared_section.h) lies in the .qfdata section,
 * which Windows maps once for all processes that load VESK.dll
 * (platform/win32/shared_section.cpp); the host build keeps it in ordinary
 * memory so that a test can run several "processes" over one SharedSection.
 * The per-process state is the library's own (process_state.cpp); the host
 * binding keeps one copy per simulated process as opaque bytes
 * (platform/process.h).
 */
#ifndef VESK_DATABASE_STATE_H
#define VESK_DATABASE_STATE_H

#include "catalogue/shared_section.h"
#include "diagnostics/debug.h"
#include "platform/system.h"
#include "platform/types.h"

namespace vesk {

constexpr int kVersionBufferSize = 40;
constexpr int kScratchTextSize = 500;

/* Per-process members. */
struct ProcessState {
    HINSTANCE instance;                 /* the library's module instance */
    int ready;                          /* window class and both messages registered */
    char version[kVersionBufferSize];   /* filled by VeskVersion */
    char scratchText[kScratchTextSize]; /* point names cut by handle creation, numbers as text */
};

/* What the library keeps per process, as one block: what the host binding
 * keeps for each simulated process. */
struct ProcessStorage {
    ProcessState state;
    DiagnosticsState diagnostics;
};

/* The state in force: the process's own copy, which the host binding swaps
 * for each simulated process (loader::UseProcessState). g_shared, the
 * machine-wide section, is the binding's (platform/system.h). */
extern ProcessState* g_process;

/* Source name that every heap call and the library's assertion reports carry. */
constexpr const char* kSourceName = "database/vesk/vesk";

}  // namespace vesk

#endif
