/*
 * This file contains helpers of the Win32 tests: the PE section of a loaded
 * module, temporary folders, the lines of a text, the logger's registry
 * value. Processes, files and the simulator come from the Wine test support
 * library (testbed/tests/support).
 */
#ifndef VESK_TESTS_WIN32_TEST_UTIL_H
#define VESK_TESTS_WIN32_TEST_UTIL_H

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include <string>
#include <vector>

#include "testbed/tests/support/wine_test_support.h"

namespace vesk_test {

/* The header of the section `name` of a module loaded in this process,
 * found by walking its PE headers from the module's base; null if absent. */
inline const IMAGE_SECTION_HEADER* FindSection(HMODULE module, const char* name) {
    const BYTE* base = reinterpret_cast<const BYTE*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    if (dos->e_magic != IMAGE_DOS_SIGNATURE) return nullptr;
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    if (nt->Signature != IMAGE_NT_SIGNATURE) return nullptr;
    const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(nt);
    for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i) {
        if (strncmp(reinterpret_cast<const char*>(section[i].Name), name,
                    IMAGE_SIZEOF_SHORT_NAME) == 0) {
            return &section[i];
        }
    }
    return nullptr;
}

/* Where the section's bytes lie in this process. */
inline void* SectionAddress(HMODULE module, const IMAGE_SECTION_HEADER* section) {
    return reinterpret_cast<BYTE*>(module) + section->VirtualAddress;
}

/* The lines of a text, without their line ends. */
inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

/* A fresh, empty folder under the temporary folder, with a trailing
 * backslash. */
inline std::string MakeTempDir(const char* stem) {
    char temp[MAX_PATH] = {0};
    GetTempPathA(sizeof temp, temp);
    for (unsigned n = 0;; ++n) {
        std::string dir = std::string(temp) + stem + "-" + std::to_string(GetCurrentProcessId()) +
                          "-" + std::to_string(n);
        if (CreateDirectoryA(dir.c_str(), nullptr)) return dir + "\\";
    }
}

/* Removes the files of a folder made by MakeTempDir, then the folder. */
inline void RemoveTempDir(const std::string& dir) {
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((dir + "*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
                DeleteFileA((dir + found.cFileName).c_str());
            }
        } while (FindNextFileA(search, &found));
        FindClose(search);
    }
    RemoveDirectoryA(dir.c_str());
}

/* An entry point as a function of the type it has (through void*, since
 * FARPROC is a function type of its own). */
template <typename To, typename From>
To EntryAs(From entry) {
    return reinterpret_cast<To>(reinterpret_cast<void*>(entry));
}

inline std::string Hex(DWORD value) {
    char text[16];
    snprintf(text, sizeof text, "%x", static_cast<unsigned>(value));
    return text;
}

/* The registry key under HKEY_LOCAL_MACHINE where the library finds the
 * logger's folder, value "Dir". */
constexpr char kLoggerKey[] = "Software\\Quenfeld\\qfdebug";

/* Sets or removes HKLM\Software\Quenfeld\qfdebug "Dir" for one test and
 * puts back whatever was there before. The value is machine-wide, so tests
 * that use it run alone. */
class LoggerDirValue {
public:
    LoggerDirValue() {
        HKEY key = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kLoggerKey, 0, KEY_READ, &key) == ERROR_SUCCESS) {
            char value[1024];
            DWORD size = sizeof value;
            DWORD type = 0;
            if (RegQueryValueExA(key, "Dir", nullptr, &type, reinterpret_cast<BYTE*>(value),
                                 &size) == ERROR_SUCCESS) {
                had_ = true;
                type_ = type;
                old_.assign(value, size);
            }
            RegCloseKey(key);
        }
    }
    ~LoggerDirValue() {
        if (had_) {
            Write(type_, old_);
        } else {
            Remove();
        }
    }
    LoggerDirValue(const LoggerDirValue&) = delete;
    LoggerDirValue& operator=(const LoggerDirValue&) = delete;

    static bool Set(const std::string& dir) { return Write(REG_SZ, dir + '\0'); }
    static void Remove() {
        HKEY key = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kLoggerKey, 0, KEY_SET_VALUE, &key) ==
            ERROR_SUCCESS) {
            RegDeleteValueA(key, "Dir");
            RegCloseKey(key);
        }
    }

private:
    static bool Write(DWORD type, const std::string& bytes) {
        HKEY key = nullptr;
        if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kLoggerKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                            &key, nullptr) != ERROR_SUCCESS) {
            return false;
        }
        LONG status =
            RegSetValueExA(key, "Dir", 0, type, reinterpret_cast<const BYTE*>(bytes.data()),
                           static_cast<DWORD>(bytes.size()));
        RegCloseKey(key);
        return status == ERROR_SUCCESS;
    }

    bool had_ = false;
    DWORD type_ = REG_SZ;
    std::string old_;
};

}  // namespace vesk_test

#endif
