/*
 * This file contains the library's per-process state: one ProcessStorage in
 * ordinary data, of which Windows gives every process that loads VESK.dll
 * its own copy, and the calls through which the host binding, which plays
 * several processes in one, puts a copy of its own in force for each.
 */
#include "database/vesk/state.h"
#include "diagnostics/debug.h"
#include "platform/process.h"

namespace vesk {
namespace {

ProcessStorage g_storage = {};

}  // namespace

ProcessState* g_process = &g_storage.state;
DiagnosticsState* g_diagnostics = &g_storage.diagnostics;

namespace loader {

size_t ProcessStateBytes() {
    return sizeof(ProcessStorage);
}

void UseProcessState(void* block) {
    ProcessStorage* storage = static_cast<ProcessStorage*>(block);
    g_process = &storage->state;
    g_diagnostics = &storage->diagnostics;
}

}  // namespace loader
}  // namespace vesk
