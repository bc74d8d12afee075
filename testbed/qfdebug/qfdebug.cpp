/*
 * This file contains the testbed QFDEBUG.DLL, our stand-in for the maker's
 * logger library: each report is formatted and appended as one line,
 * identity then message, to a log file.
 *
 * The log file is the path in the environment variable QFDEBUG_LOG, or
 * qfdebug.log beside this DLL. Every line is written with one append-mode
 * WriteFile of the whole line, so the lines of several processes that log
 * into one file at once do not cut into each other.
 *
 * Exported by name, __cdecl, without decoration (qfdebug.def).
 */
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <windows.h>

namespace {

constexpr size_t kLineSize = 4096;
constexpr char kLogVariable[] = "QFDEBUG_LOG";
constexpr char kDefaultLogName[] = "qfdebug.log";

HMODULE g_module = nullptr;

/* The log file's path: QFDEBUG_LOG, else qfdebug.log in this DLL's folder.
 * False when neither fits the buffer. */
bool LogPath(char* path, DWORD size) {
    DWORD n = GetEnvironmentVariableA(kLogVariable, path, size);
    if (n > 0 && n < size) {
        return true;
    }
    n = GetModuleFileNameA(g_module, path, size);
    if (n == 0 || n >= size) {
        return false;
    }
    char* slash = strrchr(path, '\\');
    char* dir_end = slash != nullptr ? slash + 1 : path;
    size_t room = size - static_cast<size_t>(dir_end - path);
    if (sizeof kDefaultLogName > room) {
        return false;
    }
    memcpy(dir_end, kDefaultLogName, sizeof kDefaultLogName);
    return true;
}

bool AppendToLog(const char* text, size_t length) {
    char path[MAX_PATH];
    if (!LogPath(path, sizeof path)) {
        return false;
    }
    HANDLE file = CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    DWORD written = 0;
    BOOL ok = WriteFile(file, text, static_cast<DWORD>(length), &written, nullptr);
    CloseHandle(file);
    return ok && written == length;
}

}  // namespace

extern "C" {

/* Formats the report and appends "identity message\n"; line breaks inside
 * the message become blanks so that a report stays one line. A message
 * longer than the line buffer is cut. Returns 1 when the line was written,
 * else 0. */
int __cdecl qfAppDebug(const char* identity, const char* format, va_list args) {
    char line[kLineSize];
    int used = snprintf(line, sizeof line - 1, "%s", identity != nullptr ? identity : "");
    size_t start = used < 0 ? 0 : static_cast<size_t>(used);
    if (start > sizeof line - 2) {
        start = sizeof line - 2;
    }
    /* One byte stays free for the line feed. */
    if (format != nullptr) {
        vsnprintf(line + start, sizeof line - 1 - start, format, args);
    } else {
        line[start] = '\0';
    }
    size_t length = strlen(line);
    for (size_t i = start; i < length; ++i) {
        if (line[i] == '\r' || line[i] == '\n') {
            line[i] = ' ';
        }
    }
    line[length++] = '\n';
    return AppendToLog(line, length) ? 1 : 0;
}

/* The real library starts its logger process and its client side here; the
 * testbed needs neither, and VESK.dll only requires that they exist. */
void __cdecl qfDebugStartLogger(void) {}
void __cdecl qfDebugStartLoggerClient(void) {}

}  // extern "C"

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        g_module = instance;
        DisableThreadLibraryCalls(instance);
    }
    return TRUE;
}
