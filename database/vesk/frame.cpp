/*
 * This file contains what happens when a process loads and unloads the
 * library: the start of diagnostics, the registration of the window class
 * and of the two window messages the library relies on, the ready flag, and
 * the version text.
 */
#include "database/vesk/frame.h"

#include "database/vesk/state.h"
#include "diagnostics/debug.h"
#include "platform/system.h"
#include "vesk.h"

namespace vesk {
namespace {

/* Registers `name` and stores its number into `*stored`. The numbers are the
 * same in every process of the machine, so a number is stored only when the
 * registration gave one: a process whose registration fails (an exhausted
 * atom table) must not overwrite with 0 the number every other process's
 * relay and commands use. */
bool RegisterMessageInto(const char* name, WORD* stored) {
    const WORD number = static_cast<WORD>(sys::RegisterMessage(name));
    if (number == 0) {
        DebugError("Cannot register window message");
        return false;
    }
    *stored = number;
    return true;
}

/* Registers the class and both messages; sets the ready flag only when all
 * three are in place. */
void RegisterLibrary() {
    DWORD error = sys::RegisterWindowClass(g_process->instance, kWindowClassName, VeskWndProc);
    if (error != 0 && error != ERROR_CLASS_ALREADY_EXISTS) {
        DebugError("Cannot register window class, ERROR:%d", static_cast<int>(error));
        return;
    }
    if (!RegisterMessageInto(kNotOkMessageName, &g_shared->rdbNotOkMsgId) ||
        !RegisterMessageInto(kCommandMessageName, &g_shared->rdbCmdMsgId)) {
        return;
    }
    g_process->ready = 1;
}

/* Only the class goes; open ACCIDs and the shared section are left alone. */
void UnregisterLibrary() {
    DWORD error = sys::UnregisterWindowClass(kWindowClassName, g_process->instance);
    if (error != 0 && error != ERROR_CLASS_DOES_NOT_EXIST) {
        DebugError("WindowClass could not be unregistered, ERROR:%d", static_cast<int>(error));
    }
}

}  // namespace
}  // namespace vesk

using namespace vesk;

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID /*reserved*/) {
    g_process->instance = instance;
    switch (reason) {
        case DLL_PROCESS_ATTACH:
            DebugStart("VESK");
            RegisterLibrary();
            break;
        case DLL_PROCESS_DETACH:
            UnregisterLibrary();
            break;
        case DLL_THREAD_ATTACH:
        case DLL_THREAD_DETACH:
            break;
        default:
            DebugStart("VESK");
            DebugError("Unknown reason( %d, %x ).", static_cast<int>(reason),
                       static_cast<unsigned>(sys::CurrentProcessId()));
            break;
    }
    return TRUE;
}

extern "C" const char* WINAPI VeskVersion(void) {
    sys::LoadStringResource(g_process->instance, kVersionStringId, g_process->version,
                            kVersionBufferSize);
    return g_process->version;
}
