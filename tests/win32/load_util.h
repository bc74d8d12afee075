/*
 * This file contains what the load and fault tests under Wine share, besides
 * the window that counts not-OK messages (not_ok_window.h): the library's
 * shared section read from VESK.dll's
 * .qfdata section, the tag files and the start of the simulator of these
 * tests, and reading the "key=value" output of the clients and the
 * simulator's event log. Processes and the simulator themselves come from
 * the Wine test support library.
 */
#ifndef VESK_TESTS_WIN32_LOAD_UTIL_H
#define VESK_TESTS_WIN32_LOAD_UTIL_H

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include <map>
#include <string>
#include <vector>

#include "database/vesk/state.h"
#include "testbed/halspt/sim_shared.h"
#include "testbed/qfheap/qfheap_report.h"
#include "tests/win32/not_ok_window.h"
#include "tests/win32/win32_test_util.h"

namespace vesk_load {

using testbed::HeapStats;
using testbed::LiveListing;
using testbed::Named;
using testbed::OutputTo;
using testbed::Process;
using testbed::Simulator;

inline vesk::SharedSection* Shared() {
    HMODULE module = GetModuleHandleA("VESK.dll");
    const IMAGE_SECTION_HEADER* section = vesk_test::FindSection(module, ".qfdata");
    return section ? static_cast<vesk::SharedSection*>(vesk_test::SectionAddress(module, section))
                   : nullptr;
}

inline std::map<std::string, long> KeyValues(const std::string& text) {
    std::map<std::string, long> out;
    for (const std::string& line : vesk_test::Lines(text)) {
        size_t eq = line.find('=');
        if (eq != std::string::npos)
            out[line.substr(0, eq)] = strtol(line.c_str() + eq + 1, nullptr, 10);
    }
    return out;
}

/* The text of a JSON string or number member of a log line, or "". */
inline std::string Member(const std::string& line, const char* key) {
    std::string k = std::string("\"") + key + "\":";
    size_t at = line.find(k);
    if (at == std::string::npos) return "";
    at += k.size();
    if (line[at] == '"') {
        size_t end = line.find('"', at + 1);
        return line.substr(at + 1, end - at - 1);
    }
    size_t end = line.find_first_of(",}", at);
    return line.substr(at, end - at);
}

/* A tag file of the given "name,type" rows, written into `path`. */
inline bool WriteTagFile(const std::string& path, const std::vector<std::string>& rows) {
    std::string text = "name,type,value\n";
    for (const std::string& row : rows) text += row + ",\n";
    HANDLE f = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    BOOL ok = WriteFile(f, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(f);
    return ok && written == text.size();
}

/* The "name,type" rows of the tags the load clients use: L<client>_<j>
 * for each client and each of its handles, of the kind that j % 4 picks
 * (real, integer, discrete, message), as load-client.exe expects them. */
inline std::vector<std::string> LoadTagRows(int clients, int handles) {
    static const char* const kinds[] = {"real", "integer", "discrete", "message"};
    std::vector<std::string> rows;
    for (int i = 0; i < clients; ++i) {
        for (int j = 0; j < handles; ++j) {
            rows.push_back("L" + std::to_string(i) + "_" + std::to_string(j) + "," + kinds[j % 4]);
        }
    }
    return rows;
}

/* Starts the simulator on the tag file with its event log, and with a
 * synthetic plant of `plantTags` beside them when that is not 0, its
 * console output in sim.txt, and waits until it has published its state. */
inline bool StartSimulator(const std::string& dir, Simulator* sim, long plantTags = 0) {
    std::string plant = plantTags > 0 ? " --plant " + std::to_string(plantTags) : std::string();
    return sim->StartWith(
        "--tags \"" + dir + "tags.csv\" --log \"" + dir + "events.jsonl\"" + plant,
        OutputTo(dir + "sim.txt"));
}

/* The window the simulator has registered for the not-OK message, or null. */
inline HWND RegisteredWindow() {
    return testbed::ReadPublished().notOkWindow;
}

/* A window of this process whose not-OK messages are counted. */
inline HWND MakeCountingWindow() {
    return MakeNotOkCountingWindow("VeskLoadParent", "load parent");
}

}  // namespace vesk_load

#endif
