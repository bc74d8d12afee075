/*
 * This file contains load-client.exe, the client process of the load and
 * fault tests under Wine (load_wine_test.cpp, faults_wine_test.cpp).
 *
 *   load-client.exe cycles <id> <cycles> <progress-mapping>
 *       Runs <cycles> cycles of: open an ACCID, create ten handles of its
 *       own tags L<id>_0 .. L<id>_9, activate them, write each a value no
 *       other write has, read it back, shut down. When the runtime goes
 *       down (the not-OK message, or an operation refused) the cycle is cut
 *       short: the client shuts its ACCID down and opens a new one once the
 *       runtime is back, and the cycle is run again. Every completed cycle
 *       counts in the progress mapping (slot <id>), and a not-OK message
 *       seen sets slot 16 + <id>. At the end it prints, one "key=value" line
 *       each: cycles, reopens, notOk, mismatches, and for every tag the
 *       writes the runtime marked processed ("L<id>_<j>=N").
 *   load-client.exe hold <opened-event>
 *       Opens two ACCIDs for a window of its own, with handles, prints
 *       "window=<handle>", sets the event and dispatches messages until it
 *       is killed.
 *   load-client.exe lock <held-event>
 *       Takes the library's machine-wide lock itself, sets the event and
 *       waits until it is killed, so the lock is left abandoned.
 *   load-client.exe accids <id> <count> <event-base>
 *       Opens <count> ACCIDs for a window of its own, each with a handle of
 *       the plant's real tag Plant<5 * (<id> * <count> + k) + 1>, prints
 *       "opened=N", sets the event <event-base>.opened.<id> and waits for
 *       <event-base>.go, dispatching messages meanwhile. Then each ACCID
 *       writes its tag a value no other write has and reads it back, and
 *       every ACCID is shut down. Prints "processed=N" and "mismatches=N".
 *   load-client.exe scale <handles>
 *       Figures, not a test (run it by hand, with the simulator up): the
 *       cost per operation of creating 1,000 and <handles> handles on one
 *       ACCID and deleting them in a random order, and the time of one
 *       relay over 60 ACCIDs of this process.
 *
 * Exits 0 when it did its part, 1 on a wrong result, 2 on bad arguments.
 * Every wait is bounded so that a broken run never leaves it behind.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "catalogue/command_block.h"
#include "database/vesk/access.h"
#include "not_ok_window.h"
#include "vesk.h"

namespace {

constexpr int kHandles = 10;
constexpr DWORD kGiveUpAfterMs = 600000;
constexpr LONG kNotOkSlot = 16;

HWND MakeWindow() {
    return MakeNotOkCountingWindow("VeskLoadClient", "load client");
}

/* The kinds of the ten tags, by j % 4, as LoadTagRows (load_util.h) makes them. */
enum Kind { kReal, kInteger, kDiscrete, kMessage };

bool Processed(ACCID a) {
    return static_cast<const vesk::RdbCommand*>(a->rdbCmd)->processed != 0;
}

struct Totals {
    long cycles = 0, reopens = 0, mismatches = 0;
    long processed[kHandles] = {};
};

/* Writes a value to handle j that no other write of the run has, and reads
 * it back. False when the runtime refused: the cycle is to be cut short. */
bool WriteAndReadBack(ACCID a, HPT h, int id, long cycle, int j, Totals& t) {
    const double real = id * 1e6 + cycle * 10.0 + j + 0.5;
    const LONG integer = id * 1000000 + cycle * 10 + j;
    const int discrete = static_cast<int>((cycle + j) & 1);
    char text[32];
    snprintf(text, sizeof text, "c%d-%ld-%d", id, cycle, j);

    switch (static_cast<Kind>(j % 4)) {
        case kReal:
            VeskWriteA(a, h, real);
            break;
        case kInteger:
            VeskWriteI(a, h, integer);
            break;
        case kDiscrete:
            VeskWriteD(a, h, discrete);
            break;
        case kMessage:
            VeskWriteM(a, h, text);
            break;
    }
    if (!Processed(a)) return false;
    ++t.processed[j];

    bool same = false;
    char back[64];
    switch (static_cast<Kind>(j % 4)) {
        case kReal:
            same = VeskReadA(a, h) == real;
            break;
        case kInteger:
            same = VeskReadI(a, h) == integer;
            break;
        case kDiscrete:
            same = VeskReadD(a, h) == discrete;
            break;
        case kMessage:
            same = strcmp(VeskReadM(a, h, back, sizeof back), text) == 0;
            break;
    }
    if (same) return true;
    /* A read refused because the relay marked the ACCID meanwhile is not a
     * wrong value. */
    if (a->ok == 0) return false;
    ++t.mismatches;
    fprintf(stderr, "client %d cycle %ld: L%d_%d read back wrong\n", id, cycle, id, j);
    return true;
}

int RunCycles(int id, long cycles, const char* mappingName) {
    HANDLE mapping = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, mappingName);
    auto* progress =
        mapping ? static_cast<LONG volatile*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0))
                : nullptr;
    HWND window = MakeWindow();
    if (progress == nullptr || window == nullptr) {
        fputs("load-client: no progress mapping or no window\n", stderr);
        return 2;
    }
    char names[kHandles][16];
    for (int j = 0; j < kHandles; ++j) snprintf(names[j], sizeof names[j], "L%d_%d", id, j);

    Totals t;
    const DWORD start = GetTickCount();
    long cycle = 0;
    while (t.cycles < cycles) {
        if (GetTickCount() - start > kGiveUpAfterMs) {
            printf("gaveUp=1\n");
            break;
        }
        Drain();
        const int notOkBefore = g_notOkCount;
        ACCID a = VeskInit(window, 4);
        if (a == nullptr) {
            /* The runtime is down: wait for it, dispatching meanwhile. */
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
            continue;
        }
        bool whole = true;
        HPT h[kHandles] = {};
        for (int j = 0; j < kHandles && whole; ++j) {
            h[j] = VeskHandleCreate(a, names[j]);
            whole = h[j] != nullptr && VeskHandleActivate(a, h[j]) == 1;
        }
        for (int j = 0; j < kHandles && whole; ++j) {
            whole = WriteAndReadBack(a, h[j], id, cycle, j, t);
        }
        Drain();
        whole = whole && g_notOkCount == notOkBefore && VeskOK(a);
        VeskShutdown(a);
        ++cycle;
        if (g_notOkCount > 0) progress[kNotOkSlot + id] = 1;
        if (!whole) {
            ++t.reopens;
            continue;
        }
        ++t.cycles;
        InterlockedIncrement(&progress[id]);
    }
    Drain();
    if (g_notOkCount > 0) progress[kNotOkSlot + id] = 1;

    printf("cycles=%ld\nreopens=%ld\nnotOk=%d\nmismatches=%ld\n", t.cycles, t.reopens, g_notOkCount,
           t.mismatches);
    for (int j = 0; j < kHandles; ++j) printf("%s=%ld\n", names[j], t.processed[j]);
    fflush(stdout);
    DestroyWindow(window);
    UnmapViewOfFile(const_cast<LONG*>(progress));
    CloseHandle(mapping);
    return t.cycles == cycles && t.mismatches == 0 ? 0 : 1;
}

int Hold(const char* eventName) {
    HANDLE opened = CreateEventA(nullptr, TRUE, FALSE, eventName);
    HWND window = MakeWindow();
    ACCID a = window ? VeskInit_AS(window, 8) : nullptr;
    ACCID b = window ? VeskInit(window, 0) : nullptr;
    if (opened == nullptr || a == nullptr || b == nullptr || !VeskHandleCreate(a, "L0_0") ||
        !VeskHandleCreate(b, "L0_1")) {
        fputs("load-client: hold could not open\n", stderr);
        return 1;
    }
    printf("window=%lu\n", static_cast<unsigned long>(HandleToULong(window)));
    fflush(stdout);
    SetEvent(opened);
    const DWORD start = GetTickCount();
    while (GetTickCount() - start < kGiveUpAfterMs) {
        Drain();
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
    }
    return 0;
}

/* Holds one ACCID until the event `<base>.stop` is set, dispatching
 * meanwhile, then shuts it down and prints how many not-OK messages its
 * window was given. `<base>.opened` is set once the ACCID is open. */
int Watch(const std::string& base) {
    HANDLE opened = CreateEventA(nullptr, TRUE, FALSE, (base + ".opened").c_str());
    HANDLE stop = CreateEventA(nullptr, TRUE, FALSE, (base + ".stop").c_str());
    HWND window = MakeWindow();
    ACCID a = window ? VeskInit(window, 0) : nullptr;
    if (opened == nullptr || stop == nullptr || a == nullptr) {
        fputs("load-client: watch could not open\n", stderr);
        return 1;
    }
    SetEvent(opened);
    const DWORD start = GetTickCount();
    while (WaitForSingleObject(stop, 0) == WAIT_TIMEOUT &&
           GetTickCount() - start < kGiveUpAfterMs) {
        Drain();
        MsgWaitForMultipleObjects(1, &stop, FALSE, 100, QS_ALLINPUT);
    }
    Drain();
    VeskShutdown(a);
    printf("notOk=%d\n", g_notOkCount);
    fflush(stdout);
    DestroyWindow(window);
    return 0;
}

/* The lock's name is VESK.dll's own (platform/win32/system.cpp). */
int TakeTheLock(const char* eventName) {
    HANDLE held = CreateEventA(nullptr, TRUE, FALSE, eventName);
    HANDLE lock = OpenMutexA(SYNCHRONIZE, FALSE, "Global\\Vesk.AccidList");
    if (lock == nullptr) lock = CreateMutexA(nullptr, FALSE, "Global\\Vesk.AccidList");
    if (held == nullptr || lock == nullptr || WaitForSingleObject(lock, 60000) != WAIT_OBJECT_0) {
        fputs("load-client: cannot take the lock\n", stderr);
        return 1;
    }
    SetEvent(held);
    Sleep(kGiveUpAfterMs);
    return 0;
}

/* The value ACCID k of client `id` writes: one no other write has. */
double AccidValue(int id, int k) {
    return id * 1000.0 + k + 0.25;
}

int RunAccids(int id, int count, const std::string& eventBase) {
    HANDLE opened =
        CreateEventA(nullptr, TRUE, FALSE, (eventBase + ".opened." + std::to_string(id)).c_str());
    HANDLE go = CreateEventA(nullptr, TRUE, FALSE, (eventBase + ".go").c_str());
    HWND window = MakeWindow();
    if (opened == nullptr || go == nullptr || window == nullptr) return 2;
    std::vector<ACCID> accids;
    std::vector<HPT> handles;
    for (int k = 0; k < count; ++k) {
        ACCID a = VeskInit(window, 0);
        if (a == nullptr) break;
        char name[16];
        snprintf(name, sizeof name, "Plant%05d", 5 * (id * count + k) + 1);
        HPT h = VeskHandleCreate(a, name);
        if (h == nullptr) {
            VeskShutdown(a);
            break;
        }
        accids.push_back(a);
        handles.push_back(h);
    }
    printf("opened=%lu\n", static_cast<unsigned long>(accids.size()));
    fflush(stdout);
    SetEvent(opened);
    const DWORD start = GetTickCount();
    while (WaitForSingleObject(go, 0) == WAIT_TIMEOUT && GetTickCount() - start < kGiveUpAfterMs) {
        Drain();
        MsgWaitForMultipleObjects(1, &go, FALSE, 100, QS_ALLINPUT);
    }
    long processed = 0, mismatches = 0;
    for (size_t k = 0; k < accids.size(); ++k) {
        double value = AccidValue(id, static_cast<int>(k));
        VeskWriteA(accids[k], handles[k], value);
        processed += Processed(accids[k]) ? 1 : 0;
        mismatches += VeskReadA(accids[k], handles[k]) != value ? 1 : 0;
    }
    for (size_t k = accids.size(); k-- > 0;) VeskShutdown(accids[k]);
    Drain();
    printf("processed=%ld\nmismatches=%ld\n", processed, mismatches);
    fflush(stdout);
    return static_cast<int>(accids.size()) == count && processed == count && mismatches == 0 ? 0
                                                                                             : 1;
}

double Seconds(const LARGE_INTEGER& from, const LARGE_INTEGER& to) {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(to.QuadPart - from.QuadPart) / frequency.QuadPart;
}

/* Nanoseconds per operation of n creations and n deletions in a random order. */
double HandlesPerOperation(HWND window, size_t n) {
    ACCID a = VeskInit(window, 8);
    if (a == nullptr) return -1;
    std::vector<HPT> handles(n);
    std::vector<size_t> order(n);
    for (size_t i = 0; i < n; ++i) order[i] = i;
    std::mt19937 random(20261222);
    std::shuffle(order.begin(), order.end(), random);
    LARGE_INTEGER start, end;
    QueryPerformanceCounter(&start);
    for (size_t i = 0; i < n; ++i) handles[i] = VeskHandleCreate(a, "L0_0");
    for (size_t i : order) VeskHandleDelete(a, handles[i]);
    QueryPerformanceCounter(&end);
    const bool whole = a->hptList == nullptr && handles[n - 1] != nullptr;
    VeskShutdown(a);
    return whole ? Seconds(start, end) * 1e9 / (2.0 * n) : -1;
}

int Scale(size_t n) {
    HWND window = MakeWindow();
    if (window == nullptr || n < 1000) return 2;
    const double small = HandlesPerOperation(window, 1000);
    const double large = HandlesPerOperation(window, n);
    printf("handles: %.0f ns per operation at 1000, %.0f ns at %lu, ratio %.2f\n", small, large,
           static_cast<unsigned long>(n), large / small);

    /* 60 ACCIDs over ten client windows; the first registers its window. */
    std::vector<HWND> clients;
    for (int i = 0; i < 10; ++i) clients.push_back(MakeWindow());
    std::vector<ACCID> accids;
    accids.push_back(VeskInit(clients[0], 0));
    for (int i = 1; i < 60; ++i) accids.push_back(VeskInit_AS(clients[i % 10], 0));
    if (std::find(accids.begin(), accids.end(), nullptr) != accids.end()) return 1;
    LARGE_INTEGER start, end;
    QueryPerformanceCounter(&start);
    SendMessageA(accids[0]->hWndOwn, RegisterWindowMessageA("rdbNotOkMsg"), 0, 0);
    QueryPerformanceCounter(&end);
    Drain();
    printf("relay over %lu ACCIDs: %.2f ms, %d posts received\n",
           static_cast<unsigned long>(accids.size()), Seconds(start, end) * 1e3, g_notOkCount);
    for (ACCID a : accids) VeskShutdown(a);
    return small > 0 && large > 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && strcmp(argv[1], "cycles") == 0) {
        return RunCycles(atoi(argv[2]), atol(argv[3]), argv[4]);
    }
    if (argc == 3 && strcmp(argv[1], "hold") == 0) return Hold(argv[2]);
    if (argc == 3 && strcmp(argv[1], "watch") == 0) return Watch(argv[2]);
    if (argc == 5 && strcmp(argv[1], "accids") == 0)
        return RunAccids(atoi(argv[2]), atoi(argv[3]), argv[4]);
    if (argc == 3 && strcmp(argv[1], "lock") == 0) return TakeTheLock(argv[2]);
    if (argc == 3 && strcmp(argv[1], "scale") == 0) return Scale(strtoul(argv[2], nullptr, 10));
    fputs(
        "usage: load-client cycles <id> <cycles> <mapping> | hold <event> | watch <events> | "
        "lock <event> | scale <handles>\n",
        stderr);
    return 2;
}
