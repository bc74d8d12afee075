/*
 * Diagnostic reports: errors and fatal errors go to the maker's logger
 * library QFDEBUG.DLL when it is present (found through the registry value
 * HKLM\Software\Quenfeld\qfdebug "Dir"); fatal errors and assertions also ask
 * "Continue?" in a system-modal box, and No stops the process in the
 * debugger. Without the logger, errors and fatal errors do nothing at all.
 *
 * Formats are always the library's own literal texts; values from outside
 * (point names, messages) only ever travel as arguments.
 */
#ifndef VESK_DIAGNOSTICS_DEBUG_H
#define VESK_DIAGNOSTICS_DEBUG_H

#include <stdarg.h>

#include "platform/types.h"

namespace vesk {

/* Logger entry points, __cdecl, looked up by name. */
typedef int(VESK_CDECL* QfAppDebugFn)(const char* identity, const char* format, va_list args);
typedef void(VESK_CDECL* QfDebugStartFn)(void);

constexpr int kIdentitySize = 18; /* 16 characters, "/", NUL */
constexpr int kReportTextSize = 2048;
constexpr int kAssertTextSize = 1024;
constexpr int kLoggerPathSize = 256;
constexpr UINT kBoxType = MB_YESNO | MB_ICONERROR | MB_DEFBUTTON2 | MB_SYSTEMMODAL; /* 0x1114 */

/* Per-process state of the facility. */
struct DiagnosticsState {
    int started;
    int loggerReady;
    void* logger;
    QfAppDebugFn appDebug;
    QfDebugStartFn startLogger;
    QfDebugStartFn startLoggerClient;
    char identity[kIdentitySize];
    char reportText[kReportTextSize];
    char assertText[kAssertTextSize];
};

extern DiagnosticsState* g_diagnostics;

void DebugStart(const char* moduleName);
int DebugError(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
int DebugFatal(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
void DebugAssert(const char* path, int line);
int DebugReport(int fatal, const char* identity, const char* format, va_list args);
int DebugMessageBox(HWND owner, const char* text, const char* caption, UINT type);

}  // namespace vesk

#endif
