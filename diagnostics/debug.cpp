/*
 * This file contains the diagnostic reports: the start of the facility
 * (finding and loading the logger library), error, fatal and assertion
 * reports, and the message box shown on the interactive desktop.
 */
#include "diagnostics/debug.h"

#include <stdio.h>
#include <string.h>

#include "platform/system.h"

namespace vesk {

namespace {

constexpr const char kRegistryKey[] = "Software\\Quenfeld\\qfdebug";
constexpr const char kLoggerFile[] = "QFDEBUG.DLL";
constexpr const char kQuestion[] = "\n\nContinue?";
constexpr int kIdentityWidth = 16;

/* Builds "NAME" cut to 16 characters (or "UNKNOWN"), padded with blanks to
 * 16, then "/". */
void BuildIdentity(char* identity, const char* name) {
    char cut[kIdentityWidth + 1] = {0};
    if (name != nullptr) {
        size_t n = strnlen(name, kIdentityWidth);
        memcpy(cut, name, n);
    }
    if (cut[0] == '\0') {
        strcpy(cut, "UNKNOWN");
    }
    size_t n = strlen(cut);
    memcpy(identity, cut, n);
    memset(identity + n, ' ', kIdentityWidth - n);
    identity[kIdentityWidth] = '/';
    identity[kIdentityWidth + 1] = '\0';
}

/* Fills `path` with the logger library's path. Returns false when the
 * configured directory is too long to make a path of; the logger is then
 * left absent rather than some other library of that name being loaded. */
bool LoggerPath(char (&path)[kLoggerPathSize]) {
    memset(path, 0, sizeof path);
    DWORD got = 0;
    /* One byte stays free, so the text read is always terminated. */
    sys::RegistryRead read =
        sys::ReadMachineRegistryValue(kRegistryKey, "Dir", path, sizeof path - 1, &got);
    if (read == sys::RegistryRead::kTooLong) {
        return false;
    }
    if (read != sys::RegistryRead::kRead) {
        memset(path, 0, sizeof path);
    }
    size_t len = strnlen(path, sizeof path - 1);
    path[len] = '\0';
    bool needSlash = len > 0 && path[len - 1] != '\\';
    if (len + (needSlash ? 1 : 0) + sizeof kLoggerFile > sizeof path) {
        return false;
    }
    if (needSlash) {
        path[len++] = '\\';
    }
    memcpy(path + len, kLoggerFile, sizeof kLoggerFile);
    return true;
}

/* Writes `text` + "\n\nContinue?" into a box buffer; the question always
 * survives, the text is cut to make room for it. */
void AppendQuestion(char* buffer, size_t size) {
    size_t room = size - sizeof kQuestion;
    size_t len = strnlen(buffer, room);
    memcpy(buffer + len, kQuestion, sizeof kQuestion);
}

[[noreturn]] void StopInDebugger() {
    sys::BreakIntoDebugger();
    sys::EndProcessNow();
}

}  // namespace

void DebugStart(const char* moduleName) {
    DiagnosticsState* d = g_diagnostics;
    if (d->started) {
        return;
    }
    d->started = 1;

    char path[kLoggerPathSize];
    if (!LoggerPath(path)) {
        return;
    }
    void* logger = sys::LoadLibraryAt(path);
    if (logger == nullptr) {
        return;
    }
    d->logger = logger;
    auto appDebug = reinterpret_cast<QfAppDebugFn>(sys::FindEntryPoint(logger, "qfAppDebug"));
    auto startLogger =
        reinterpret_cast<QfDebugStartFn>(sys::FindEntryPoint(logger, "qfDebugStartLogger"));
    auto startClient =
        reinterpret_cast<QfDebugStartFn>(sys::FindEntryPoint(logger, "qfDebugStartLoggerClient"));
    if (appDebug == nullptr || startLogger == nullptr || startClient == nullptr) {
        return;
    }
    d->appDebug = appDebug;
    d->startLogger = startLogger;
    d->startLoggerClient = startClient;

    /* The name may be the identity buffer itself (a report before any start). */
    char name[kIdentityWidth + 1] = {0};
    if (moduleName != nullptr) {
        memcpy(name, moduleName, strnlen(moduleName, kIdentityWidth));
    }
    BuildIdentity(d->identity, name);
    d->loggerReady = 1;
}

int DebugReport(int fatal, const char* identity, const char* format, va_list args) {
    DiagnosticsState* d = g_diagnostics;
    if (!d->started) {
        DebugStart(d->identity);
    }
    if (!d->loggerReady) {
        return 0;
    }

    /* The logger gets a copy, so the box text below is formatted from an
     * untouched list. */
    va_list forLogger;
    va_copy(forLogger, args);
    d->appDebug(identity, format, forLogger);
    va_end(forLogger);

    int answer = IDYES;
    if (fatal) {
        char* text = d->reportText;
        size_t room = sizeof d->reportText - sizeof kQuestion;
        int n = snprintf(text, room + 1, "%s", identity);
        size_t used = n < 0 ? 0 : (static_cast<size_t>(n) > room ? room : static_cast<size_t>(n));
        va_list forBox;
        va_copy(forBox, args);
        vsnprintf(text + used, room + 1 - used, format, forBox);
        va_end(forBox);
        AppendQuestion(text, sizeof d->reportText);
        answer = DebugMessageBox(sys::FocusWindow(), text, "Internal Error", kBoxType);
    }
    if (answer == IDNO) {
        StopInDebugger();
    }
    return 1;
}

int DebugError(const char* format, ...) {
    va_list args;
    va_start(args, format);
    int result = DebugReport(0, g_diagnostics->identity, format, args);
    va_end(args);
    return result;
}

int DebugFatal(const char* format, ...) {
    va_list args;
    va_start(args, format);
    int result = DebugReport(1, g_diagnostics->identity, format, args);
    va_end(args);
    return result;
}

void DebugAssert(const char* path, int line) {
    DiagnosticsState* d = g_diagnostics;
    size_t room = sizeof d->assertText - sizeof kQuestion;
    snprintf(d->assertText, room + 1, "File %s Line %d", path != nullptr ? path : "", line);
    AppendQuestion(d->assertText, sizeof d->assertText);
    int answer = sys::ShowMessageBox(sys::FocusWindow(), d->assertText,
                                     "Assertion Error - Make note of error", kBoxType);
    if (answer == IDNO) {
        StopInDebugger();
    }
}

int DebugMessageBox(HWND owner, const char* text, const char* caption, UINT type) {
    HWINSTA oldStation = sys::ProcessWindowStation();
    HDESK oldDesktop = sys::ThreadDesktop();

    HWINSTA station = sys::OpenWindowStationForBox("WinSta0");
    if (station == nullptr) {
        return 0;
    }
    sys::SetProcessWindowStation(station);

    HDESK desktop = sys::OpenDesktopForBox("Default");
    if (desktop == nullptr) {
        sys::SetProcessWindowStation(oldStation);
        sys::CloseWindowStation(station);
        return 0;
    }
    sys::SetThreadDesktop(desktop);

    int answer = sys::ShowMessageBox(owner, text, caption, type);

    sys::SetThreadDesktop(oldDesktop);
    sys::SetProcessWindowStation(oldStation);
    sys::CloseDesktop(desktop);
    sys::CloseWindowStation(station);
    return answer;
}

}  // namespace vesk
