/*
 * This file contains testbed-bench.exe, which prints how fast the testbed
 * answers under the running system: QFHEAP allocation and free, HALSPT's
 * lookups and reads from the published table, and command round trips to a
 * simulator it starts itself. It checks nothing; run it by hand:
 *
 *   cmake/wine-run.sh build/win32/wineprefix build/win32/bin/testbed-bench.exe
 */
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include <string>
#include <vector>

#include "database/vesk/rdb_command.h"
#include "platform/halspt.h"
#include "platform/qfheap.h"

namespace {

constexpr const char* kSource = "testbed/bench/testbed_bench";

double Seconds() {
    static LARGE_INTEGER frequency;
    if (!frequency.QuadPart) QueryPerformanceFrequency(&frequency);
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return static_cast<double>(now.QuadPart) / static_cast<double>(frequency.QuadPart);
}

void Report(const char* what, int count, double seconds) {
    printf("%-44s %10.0f per second  %8.2f us each\n", what, count / seconds,
           seconds * 1e6 / count);
}

std::string ProgramDir() {
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    std::string dir(path, n);
    return dir.substr(0, dir.find_last_of("\\/") + 1);
}

/* Starts the simulator with a generated tag file; its process handle. */
HANDLE StartSimulator(int tags) {
    char temp[MAX_PATH];
    GetTempPathA(sizeof temp, temp);
    std::string path = std::string(temp) + "vesk-bench-tags.csv";
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return nullptr;
    fputs("name,type,value,HiLimit\n", f);
    for (int i = 0; i < tags; ++i) fprintf(f, "Tag%04d,real,%d,90\n", i, i);
    fclose(f);
    std::string line = "\"" + ProgramDir() + "ostrel-sim.exe\" --tags \"" + path + "\"";
    std::vector<char> mutableLine(line.begin(), line.end());
    mutableLine.push_back('\0');
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info;
    if (!CreateProcessA(nullptr, mutableLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &info)) {
        return nullptr;
    }
    CloseHandle(info.hThread);
    char name[128];
    char instance[64] = "";
    DWORD n = GetEnvironmentVariableA("VESK_TESTBED_INSTANCE", instance, sizeof instance);
    snprintf(name, sizeof name, "vesk.sim.ready%s%s", n ? "." : "", n ? instance : "");
    HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, name);
    HANDLE both[2] = {ready, info.hProcess};
    DWORD r = WaitForMultipleObjects(2, both, FALSE, 60000);
    CloseHandle(ready);
    if (r != WAIT_OBJECT_0) {
        TerminateProcess(info.hProcess, 1);
        CloseHandle(info.hProcess);
        return nullptr;
    }
    return info.hProcess;
}

}  // namespace

int main() {
    const int kTags = 2000;

    HANDLE heap = QfHeapCreate(0, kSource, __LINE__);
    std::vector<void*> blocks(1000);
    int rounds = 100;
    double start = Seconds();
    for (int r = 0; r < rounds; ++r) {
        for (void*& b : blocks) b = QfHeapAlloc(heap, 0x2042, 48, kSource, __LINE__);
        for (void* b : blocks) QfHeapFree(heap, b, kSource, __LINE__);
    }
    Report("QFHEAP alloc + free of 48 bytes", rounds * static_cast<int>(blocks.size()),
           Seconds() - start);

    HANDLE sim = StartSimulator(kTags);
    if (!sim) {
        fprintf(stderr, "testbed-bench: the simulator did not start\n");
        return 1;
    }

    int lookups = 20000;
    start = Seconds();
    DWORD found = 0;
    for (int i = 0; i < lookups; ++i) {
        char name[16];
        snprintf(name, sizeof name, "tag%04d", (i * 7919) % kTags);
        found += HalTagLookup(name) != 0;
    }
    Report("HALSPT lookup among 2000 tags (144)", lookups, Seconds() - start);

    int reads = 200000;
    double sum = 0;
    start = Seconds();
    for (int i = 0; i < reads; ++i) sum += HalReadAnalog(static_cast<WORD>(1 + i % kTags));
    Report("HALSPT analog read (139)", reads, Seconds() - start);
    start = Seconds();
    for (int i = 0; i < reads; ++i) {
        double v;
        HalReadFieldAnalog(static_cast<WORD>(1 + i % kTags), 17, &v);
        sum += v;
    }
    Report("HALSPT analog field read (283)", reads, Seconds() - start);
    start = Seconds();
    for (int i = 0; i < reads / 10; ++i) sum += HalRdbAvailable();
    Report("HALSPT runtime-available query (143)", reads / 10, Seconds() - start);

    auto* block = static_cast<vesk::RdbCommand*>(
        QfHeapAlloc(heap, 0x2002, sizeof(vesk::RdbCommand), kSource, __LINE__));
    UINT message = RegisterWindowMessageA("rdbCmdMsg");
    int commands = 5000, processed = 0;
    start = Seconds();
    for (int i = 0; i < commands; ++i) {
        memset(block, 0, sizeof *block);
        block->opcode = vesk::kRdbSetReal;
        block->tagIndex = static_cast<uint16_t>(1 + i % kTags);
        block->viewId = vesk::kDefaultViewId;
        double v = i;
        memcpy(block->value, &v, sizeof v);
        HalSendCommand(message, block, 0);
        processed += block->processed != 0;
    }
    Report("HALSPT command round trip (437, set real)", commands, Seconds() - start);
    printf("(%lu of %d lookups found, %d of %d commands processed, checksum %.0f)\n", found,
           lookups, processed, commands, sum);

    HWND window = FindWindowA("VeskOstrelSimulator", nullptr);
    if (window) PostMessageA(window, WM_CLOSE, 0, 0);
    WaitForSingleObject(sim, 60000);
    CloseHandle(sim);
    QfHeapDestroy(heap, kSource, __LINE__);
    return 0;
}
