/*
 * This file contains testbed-bench.exe, which prints how fast the testbed
 * answers under the running system, each figure beside the peer it is
 * measured against in the same run:
 *
 * - QFHEAP allocate + free against an uncontended critical section and
 *   against the two named-mutex waits that each call once cost;
 * - loading a tag file, per tag, at 65,535 tags against 1,000;
 * - the name index's lookup in a table of 65,535 tags against one of 1,000,
 *   both in this process, in turns (alone: testbed-bench --index);
 * - HALSPT's tag lookup and VESK.dll's handle create + delete at a plant of
 *   65,535 tags against one of 1,000;
 * - HALSPT analog reads and command round trips;
 * - change reports delivered per second to 100 clients that activated
 *   1,000 points each, from four processes, while a tenth of the plant
 *   changes by itself;
 * - the memory every client process maps;
 * - handle create + delete from 10 processes at once against one, and
 *   VeskInit from 64 processes at once against one, with the sleeps the
 *   heap lock took, and an open + shutdown with 63 other processes' ACCIDs
 *   listed against one with none (alone: testbed-bench --concurrent).
 *
 * It checks nothing; run it by hand, under an instance of its own:
 *
 *   VESK_TESTBED_INSTANCE=bench cmake/wine-run.sh build/win32/wineprefix \
 *       build/win32/bin/testbed-bench.exe
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "catalogue/command_block.h"
#include "platform/halspt.h"
#include "platform/qfheap.h"
#include "testbed/halspt/sim_shared.h"
#include "testbed/qfheap/qfheap_report.h"
#include "testbed/tagdb/tagdb.h"
#include "testbed/tests/support/process.h"
#include "testbed/tests/support/simulator.h"
#include "testbed/tests/support/window.h"
#include "vesk.h"

namespace {

constexpr const char* kSource = "testbed/bench/testbed_bench";

// The counter's frequency is fixed while the system runs, so it is asked for once. The result has
// no meaningful zero; callers use differences only.
double Seconds() {
    static LARGE_INTEGER frequency;
    if (!frequency.QuadPart) QueryPerformanceFrequency(&frequency);
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return static_cast<double>(now.QuadPart) / static_cast<double>(frequency.QuadPart);
}

/* Prints one figure; the time each, in microseconds. */
double Report(const char* what, long count, double seconds) {
    // `count` must not be 0. Half a second over 200,000 rounds gives 0.5 * 1e6 / 200000 = 2.5 us.
    double each = seconds * 1e6 / count;
    printf("%-58s %10.3f us each\n", what, each);
    return each;
}

// `goal` is only printed beside the ratio, not compared with it; an empty text leaves it out.
void Ratio(const char* what, double a, double b, const char* goal) {
    printf("  ratio %-50s %8.4fx%s%s\n", what, a / b, goal[0] ? "   goal " : "", goal);
}

/* Starts the simulator with a synthetic plant of `tags`, its console
 * discarded; false when it did not come up. */
bool StartSimulator(testbed::Simulator& sim, long tags) {
    testbed::StartOptions options;
    options.output = testbed::Output::kDiscard;
    return sim.StartWith("--plant " + std::to_string(tags), options);
}

std::string PlantName(long i) {
    // "Plant", at least five digits and the end make 11 characters for every index up to 65,535;
    // index 7 gives "Plant00007".
    char name[16];
    snprintf(name, sizeof name, "Plant%05ld", i);
    return name;
}

// Dispatches what is queued for the windows of this thread and returns without waiting. Posted
// messages reach a window procedure here only through this call.
void Pump() {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
}

/* ---- the heap ---- */

void HeapFigures() {
    HANDLE heap = QfHeapCreate(0, kSource, __LINE__);
    const long rounds = 200000;
    double start = Seconds();
    for (long r = 0; r < rounds; ++r) {
        // The block is freed in the same round, so the loop measures a heap that holds at most one
        // of its blocks, not one that grows.
        void* b = QfHeapAlloc(heap, 0x2042, 48, kSource, __LINE__);
        QfHeapFree(heap, b, kSource, __LINE__);
    }
    double heapEach = Report("QFHEAP allocate + free of 48 bytes", rounds, Seconds() - start);
    QfHeapDestroy(heap, kSource, __LINE__);

    CRITICAL_SECTION section;
    InitializeCriticalSection(&section);
    // Volatile, so that the compiler must do each addition inside the section and cannot fold the
    // loop into one.
    volatile long counter = 0;
    start = Seconds();
    for (long r = 0; r < rounds; ++r) {
        EnterCriticalSection(&section);
        ++counter;
        LeaveCriticalSection(&section);
    }
    double sectionEach =
        Report("uncontended critical section enter + leave", rounds, Seconds() - start);
    DeleteCriticalSection(&section);

    /* What an allocate + free cost before: a named-mutex wait and release
     * in each of the two calls. */
    HANDLE mutex = CreateMutexA(nullptr, FALSE, "vesk.bench.mutex");
    // A tenth of the other rounds, as these calls are far slower; Report divides by the count, so
    // the figures still compare.
    const long mutexRounds = 20000;
    start = Seconds();
    for (long r = 0; r < mutexRounds; ++r) {
        // Both passes belong to one round, so `mutexEach` is the price of a pair of calls and can
        // be set against `heapEach` directly.
        for (int call = 0; call < 2; ++call) {
            WaitForSingleObject(mutex, INFINITE);
            ReleaseMutex(mutex);
        }
    }
    double mutexEach =
        Report("two named-mutex waits + releases (the old lock)", mutexRounds, Seconds() - start);
    CloseHandle(mutex);
    Ratio("heap allocate + free / critical section", heapEach, sectionEach, "<= 20x");
    Ratio("heap allocate + free / the old named-mutex lock", heapEach, mutexEach, "");
}

/* ---- loading ---- */

void LoadFigures() {
    double each[2];
    const uint32_t sizes[2] = {1000, vesk::tagdb::kMaxTags};
    for (int s = 0; s < 2; ++s) {
        // The plant's text is made before the clock starts, so only the loading is timed.
        std::vector<vesk::tagdb::TagSource> sources = {{vesk::tagdb::PlantText(sizes[s]), "plant"}};
        // The small file is loaded 40 times (40,000 tags) and the large one twice (131,070 tags),
        // so that both runs last long enough to time.
        int repeats = s == 0 ? 40 : 2;
        double start = Seconds();
        for (int r = 0; r < repeats; ++r) {
            // Declared inside the loop, so each load fills empty outputs; freeing them is part of
            // the measured time.
            vesk::tagdb::TablePtr table;
            std::string error;
            std::vector<vesk::tagdb::Generator> generators;
            if (!vesk::tagdb::LoadTagSources(&table, sources, &error, &generators))
                printf("load refused: %s\n", error.c_str());
        }
        char what[96];
        snprintf(what, sizeof what, "tag file load, per tag, at %u tags", sizes[s]);
        // The count is tags times repeats, 1000 * 40 for the small file, which makes the figure a
        // cost per tag and the two sizes comparable.
        each[s] = Report(what, static_cast<long>(sizes[s]) * repeats, Seconds() - start);
    }
    Ratio("load per tag, 65,535 / 1,000", each[1], each[0], "<= 2x");
}

/* ---- lookups and handles at two sizes ---- */

/* The names a lookup figure asks for: 1,000 spread over a plant of `tags`,
 * in another letter case. */
std::vector<std::string> SpreadNames(long tags) {
    std::vector<std::string> names;
    for (long i = 0; i < 1000; ++i) {
        std::string name = PlantName(1 + (i * 7919) % tags);
        name[0] = 'p';
        names.push_back(name);
    }
    return names;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

/* The name index alone: the same lookups in a table of 65,535 tags and one
 * of 1,000, both in this process, taking turns round by round so that a
 * drift of the machine's speed touches both; the ratio is the median of the
 * rounds' ratios. */
void IndexFigures() {
    const uint32_t sizes[2] = {1000, vesk::tagdb::kMaxTags};
    vesk::tagdb::TablePtr tables[2];
    std::vector<std::string> names[2];
    for (int s = 0; s < 2; ++s) {
        std::vector<vesk::tagdb::TagSource> sources = {{vesk::tagdb::PlantText(sizes[s]), "plant"}};
        std::string error;
        std::vector<vesk::tagdb::Generator> generators;
        if (!vesk::tagdb::LoadTagSources(&tables[s], sources, &error, &generators)) {
            printf("load refused: %s\n", error.c_str());
            return;
        }
        names[s] = SpreadNames(sizes[s]);
    }
    const int rounds = 9;
    const long lookups = 200000;
    std::vector<double> each[2], ratios;
    long found = 0;
    for (int r = 0; r < rounds; ++r) {
        for (int k = 0; k < 2; ++k) {
            int s = r % 2 ? 1 - k : k;
            double start = Seconds();
            for (long i = 0; i < lookups; ++i)
                found += vesk::tagdb::FindTag(*tables[s], names[s][i % 1000].c_str()) != 0;
            each[s].push_back((Seconds() - start) * 1e6 / lookups);
        }
        ratios.push_back(each[1].back() / each[0].back());
    }
    printf("%-58s %10.3f us each\n", "name index lookup at 1000 tags, median", Median(each[0]));
    printf("%-58s %10.3f us each\n", "name index lookup at 65535 tags, median", Median(each[1]));
    printf("  (%ld of %ld names found)\n", found, 2L * rounds * lookups);
    printf("  ratio %-50s %8.4fx   goal <= 1.2x\n", "name index lookup, 65,535 / 1,000 tags",
           Median(ratios));
}

struct SizeFigures {
    // Both members are microseconds for one operation, and stay 0 when the simulator did not
    // start.
    double lookup;
    double handle;
};

HWND MakeWindow() {
    return testbed::MakeHiddenWindow("VeskTestbedBench", nullptr, "");
}

SizeFigures MeasureAt(long tags, HWND window) {
    SizeFigures figures = {0, 0};
    testbed::Simulator sim;
    if (!StartSimulator(sim, tags)) {
        printf("the simulator did not start with %ld tags\n", tags);
        return figures;
    }
    const std::vector<std::string> names = SpreadNames(tags);
    /* The fastest of several rounds: the two sizes run one after the
     * other, so a busy moment of the machine would otherwise weigh on one
     * side of the ratio alone. */
    const long lookups = 200000;
    const int rounds = 5;
    DWORD found = 0;
    double fastest = 0;
    for (int r = 0; r < rounds; ++r) {
        double start = Seconds();
        for (long i = 0; i < lookups; ++i)
            found += HalTagLookup(names[i % names.size()].c_str()) != 0;
        double took = Seconds() - start;
        if (r == 0 || took < fastest) fastest = took;
    }
    char what[96];
    snprintf(what, sizeof what, "HALSPT tag lookup (144) at %ld tags, fastest round", tags);
    figures.lookup = Report(what, lookups, fastest);

    ACCID accid = VeskInit(window, 0);
    const long handles = 20000;
    long made = 0;
    double start = Seconds();
    for (long i = 0; accid && i < handles; ++i) {
        HPT hpt = VeskHandleCreate(accid, names[i % names.size()].c_str());
        made += hpt != nullptr;
        VeskHandleDelete(accid, hpt);
    }
    snprintf(what, sizeof what, "VESK handle create + delete at %ld tags", tags);
    figures.handle = Report(what, handles, Seconds() - start);
    if (accid) VeskShutdown(accid);
    printf("  (%lu of %ld names found, %ld of %ld handles made)\n", found, rounds * lookups, made,
           handles);
    Pump();
    sim.Stop();
    return figures;
}

/* ---- reads and commands ---- */

void ReadAndCommandFigures(long tags) {
    int reads = 200000;
    double sum = 0;
    double start = Seconds();
    // The index runs from 1 to `tags` and starts again: at 65,535 tags, i = 65534 reads tag 65,535
    // and i = 65535 reads tag 1. It fits a WORD only while `tags` is at most 65,535.
    for (int i = 0; i < reads; ++i) sum += HalReadAnalog(static_cast<WORD>(1 + i % tags));
    Report("HALSPT analog read (139)", reads, Seconds() - start);
    start = Seconds();
    for (int i = 0; i < reads; ++i) {
        double v;
        // HALSPT.dll stores a value in `v` even when the point is not found (it clears its own
        // value first), so the sum never takes in an unset variable.
        HalReadFieldAnalog(static_cast<WORD>(1 + i % tags), 17, &v);
        sum += v;
    }
    Report("HALSPT analog field read (283)", reads, Seconds() - start);

    // The command passes only the block's address to the simulator, so the block must lie in the
    // QFHEAP arena, where the address means the same in both processes; a local variable would not
    // do.
    HANDLE heap = QfHeapCreate(0, kSource, __LINE__);
    auto* block = static_cast<vesk::RdbCommand*>(
        QfHeapAlloc(heap, 0x2002, sizeof(vesk::RdbCommand), kSource, __LINE__));
    UINT message = RegisterWindowMessageA("rdbCmdMsg");
    int commands = 5000, processed = 0;
    start = Seconds();
    for (int i = 0; i < commands; ++i) {
        // Clears the answer of the round before as well; a `processed` left set would count a
        // command that nobody handled.
        memset(block, 0, sizeof *block);
        block->opcode = vesk::kRdbSetReal;
        // Indexes 1, 6, 11 and so on up to 24,996 at 65,535 tags, so no tag is written twice in
        // the run.
        block->tagIndex = static_cast<uint16_t>(1 + (i * 5) % tags); /* reals */
        block->viewId = vesk::kDefaultViewId;
        double v = i;
        memcpy(block->value, &v, sizeof v);
        // Returns when the simulator has answered, or after HALSPT.dll's two-second bound, so
        // `processed` can be read on the next line.
        HalSendCommand(message, block, 0);
        processed += block->processed != 0;
    }
    Report("HALSPT command round trip (437, set real)", commands, Seconds() - start);
    printf("  (%d of %d commands processed, checksum %.0f)\n", processed, commands, sum);
    QfHeapDestroy(heap, kSource, __LINE__);
}

/* ---- handles and opens from many processes at once ---- */

constexpr long kConcurrentHandles = 100000;

/* Runs in a client process: opens an ACCID once the start event is set, then
 * creates and deletes handles of the first 1,000 plant tags `handles`
 * times (none when `handles` is 0), and prints the open's time and the
 * mean time of a create + delete, in microseconds. */
int HandlesMain(long handles, const char* eventName) {
    HWND window = MakeWindow();
    std::vector<std::string> names;
    for (long i = 0; i < 1000; ++i) names.push_back(PlantName(1 + i));
    HANDLE go = OpenEventA(SYNCHRONIZE, FALSE, eventName);
    if (!window || !go) return 5;
    printf("ready\n");
    fflush(stdout);
    if (WaitForSingleObject(go, 120000) != WAIT_OBJECT_0) return 5;
    double start = Seconds();
    ACCID accid = VeskInit(window, 0);
    double opened = Seconds() - start;
    if (!accid) return 6;
    start = Seconds();
    long made = 0;
    for (long i = 0; i < handles; ++i) {
        HPT hpt = VeskHandleCreate(accid, names[static_cast<size_t>(i) % names.size()].c_str());
        made += hpt != nullptr;
        VeskHandleDelete(accid, hpt);
    }
    double each = handles ? (Seconds() - start) * 1e6 / static_cast<double>(handles) : 0;
    printf("%.3f %.3f %ld\n", opened * 1e6, each, made);
    fflush(stdout);
    VeskShutdown(accid);
    Pump();
    DestroyWindow(window);
    return made == handles ? 0 : 7;
}

struct Concurrent {
    double open;   /* mean open, microseconds */
    double handle; /* mean create + delete, microseconds */
    DWORD sleeps;  /* heap lock acquisitions that slept */
    int processes; /* that reported */
};

/* Starts `processes` clients that each run HandlesMain with `handles`,
 * sets them off together, and averages what they report. */
Concurrent RunClients(int processes, long handles) {
    Concurrent result = {0, 0, 0, 0};
    static int round;
    char eventName[96];
    snprintf(eventName, sizeof eventName, "vesk.bench.handles%d%s", ++round,
             vesk::sim::InstanceSuffix());
    HANDLE go = CreateEventA(nullptr, TRUE, FALSE, eventName);
    std::vector<testbed::Process> clients;
    for (int p = 0; p < processes; ++p) {
        testbed::StartOptions options;
        options.output = testbed::Output::kOutputPipe;
        options.pipeInput = false;
        testbed::Process client;
        if (client.Start("testbed-bench.exe",
                         "--handles " + std::to_string(handles) + " " + eventName, options)) {
            clients.push_back(std::move(client));
        }
    }
    /* Every process is up and waiting before they start together. */
    for (testbed::Process& client : clients) client.ReadUntil("ready");
    QfHeapStats before = {};
    QfHeapGetStats(&before);
    SetEvent(go);
    for (testbed::Process& client : clients) {
        double open = 0, each = 0;
        long made = 0;
        std::string figures = client.ReadAll();
        if (sscanf(figures.c_str(), "%lf %lf %ld", &open, &each, &made) == 3) {
            result.open += open;
            result.handle += each;
            ++result.processes;
        }
        client.Wait();
    }
    QfHeapStats after = {};
    QfHeapGetStats(&after);
    result.sleeps = after.lockWaits - before.lockWaits;
    if (result.processes) {
        result.open /= result.processes;
        result.handle /= result.processes;
    }
    CloseHandle(go);
    return result;
}

/* Runs in a client process: opens an ACCID, says so, and keeps it open
 * until the event `stopName` is set. */
int IdleMain(const char* stopName) {
    HWND window = MakeWindow();
    HANDLE stop = OpenEventA(SYNCHRONIZE, FALSE, stopName);
    ACCID accid = window && stop ? VeskInit(window, 0) : nullptr;
    printf(accid ? "open\n" : "failed\n");
    fflush(stdout);
    if (!accid) return 6;
    while (MsgWaitForMultipleObjects(1, &stop, FALSE, 120000, QS_ALLINPUT) == WAIT_OBJECT_0 + 1)
        Pump();
    VeskShutdown(accid);
    Pump();
    DestroyWindow(window);
    return 0;
}

/* The mean time of an open + shutdown here, with `others` ACCIDs held open
 * by idle processes meanwhile: what one open holds the ACCID list's lock
 * for, as the list grows. */
double OpenWithOthers(int others, HWND window) {
    char stopName[96];
    static int round;
    snprintf(stopName, sizeof stopName, "vesk.bench.idle%d%s", ++round,
             vesk::sim::InstanceSuffix());
    HANDLE stop = CreateEventA(nullptr, TRUE, FALSE, stopName);
    std::vector<testbed::Process> idle;
    for (int p = 0; p < others; ++p) {
        testbed::StartOptions options;
        options.output = testbed::Output::kOutputPipe;
        options.pipeInput = false;
        testbed::Process client;
        if (client.Start("testbed-bench.exe", std::string("--idle ") + stopName, options)) {
            client.ReadUntil("open");
            idle.push_back(std::move(client));
        }
    }
    const int opens = 20;
    double start = Seconds();
    for (int i = 0; i < opens; ++i) {
        ACCID accid = VeskInit(window, 0);
        if (accid) VeskShutdown(accid);
        Pump();
    }
    double each = (Seconds() - start) * 1e6 / opens;
    SetEvent(stop);
    for (testbed::Process& client : idle) client.Wait();
    CloseHandle(stop);
    return each;
}

void ConcurrentFigures() {
    testbed::Simulator sim;
    if (!StartSimulator(sim, 1000)) {
        printf("the simulator did not start\n");
        return;
    }
    Concurrent one = RunClients(1, kConcurrentHandles);
    Concurrent ten = RunClients(10, kConcurrentHandles);
    printf("%-58s %10.3f us each\n", "VESK handle create + delete, 1 process", one.handle);
    printf("%-58s %10.3f us each\n", "VESK handle create + delete, 10 processes at once",
           ten.handle);
    printf("  (%d and %d processes reported; heap lock sleeps %lu and %lu)\n", one.processes,
           ten.processes, static_cast<unsigned long>(one.sleeps),
           static_cast<unsigned long>(ten.sleeps));
    Ratio("handle create + delete, 10 processes / 1", ten.handle, one.handle, "<= 3x");
    Concurrent single = RunClients(1, 0);
    Concurrent many = RunClients(64, 0);
    printf("%-58s %10.3f us\n", "VeskInit, 1 process", single.open);
    printf("%-58s %10.3f us mean\n", "VeskInit, 64 processes at once", many.open);
    printf("  (%d processes reported; heap lock sleeps %lu)\n", many.processes,
           static_cast<unsigned long>(many.sleeps));
    Ratio("VeskInit, 64 processes at once / 1", many.open, single.open, "");
    HWND window = MakeWindow();
    double alone = OpenWithOthers(0, window);
    double crowded = OpenWithOthers(63, window);
    printf("%-58s %10.3f us each\n", "VeskInit + VeskShutdown, no other ACCID", alone);
    printf("%-58s %10.3f us each\n", "VeskInit + VeskShutdown, 63 idle processes' ACCIDs listed",
           crowded);
    Ratio("open + shutdown, 63 others listed / none", crowded, alone, "");
    DestroyWindow(window);
    sim.Stop();
}

/* ---- change reports ---- */

constexpr int kClientProcesses = 4;
// With four processes this makes 100 connections and, at 1,000 points each, 100,000 activations.
// The "100 clients x 1,000 points" printed in ReportFigures is fixed text and must be changed
// along with these constants.
constexpr int kClientsEach = 25;
// Must not exceed the simulator's kMaxActivations: HalActivate refuses the point beyond it and the
// client process ends with code 4.
constexpr long kPointsEach = 1000;
// Used twice: as the time each client counts, and as the divisor that turns the total into a rate.
constexpr DWORD kReportSeconds = 3;

// Both variables are used in client processes only, by one thread: Counting runs inside that
// thread's message calls, so no lock is needed.
UINT g_changed;
long g_reports;

LRESULT CALLBACK Counting(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == g_changed) {
        ++g_reports;
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

/* Runs in a client process: `clients` connections, each with its own
 * window, activate points 1 to kPointsEach; once the start event is set,
 * counts the reports for kReportSeconds and prints the count. */
int ClientsMain(int clients, const char* eventName) {
    g_changed = RegisterWindowMessageA(vesk::sim::kPointChangedMessage);
    std::vector<DWORD> ids;
    for (int c = 0; c < clients; ++c) {
        HWND window = testbed::MakeHiddenWindow("VeskTestbedBenchClient", Counting, "");
        DWORD id = HalAttach(window);
        if (!id) return 3;
        for (long p = 1; p <= kPointsEach; ++p) {
            if (!HalActivate(id, static_cast<WORD>(p), 0,
                             reinterpret_cast<void*>(0x30000000 + 16 * p), 40)) {
                return 4;
            }
        }
        ids.push_back(id);
    }
    HANDLE go = OpenEventA(SYNCHRONIZE, FALSE, eventName);
    if (!go || WaitForSingleObject(go, 120000) != WAIT_OBJECT_0) return 5;
    Pump();
    g_reports = 0;
    double end = Seconds() + kReportSeconds;
    while (Seconds() < end) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
        Pump();
    }
    printf("%ld\n", g_reports);
    fflush(stdout);
    for (DWORD id : ids) HalDetach(id);
    return 0;
}

// The order matters: the event exists before the clients start, and it is set only after their
// activations are live or the wait has run out, so all processes count over about the same
// seconds.
void ReportFigures() {
    testbed::Simulator sim;
    if (!StartSimulator(sim, vesk::tagdb::kMaxTags)) {
        printf("the simulator did not start\n");
        return;
    }
    char eventName[96];
    // The instance's suffix keeps a bench in another instance from starting these clients.
    snprintf(eventName, sizeof eventName, "vesk.bench.go%s", vesk::sim::InstanceSuffix());
    // A manual-reset event that starts unset: one SetEvent releases all the client processes, and
    // one that comes to wait later passes too.
    HANDLE go = CreateEventA(nullptr, TRUE, FALSE, eventName);
    std::vector<testbed::Process> processes;
    for (int p = 0; p < kClientProcesses; ++p) {
        testbed::StartOptions options;
        options.output = testbed::Output::kOutputPipe;
        options.pipeInput = false;
        testbed::Process client;
        if (client.Start("testbed-bench.exe",
                         "--clients " + std::to_string(kClientsEach) + " " + eventName, options)) {
            processes.push_back(std::move(client));
        }
    }
    /* Every client has activated its points once the simulator lists
     * them all; give the processes their time to get there. */
    const vesk::sim::Shared* shared = nullptr;
    char name[128];
    vesk::sim::ObjectName(name, sizeof name, vesk::sim::kMappingName);
    HANDLE mapping = OpenFileMappingA(FILE_MAP_READ, FALSE, name);
    if (mapping) {
        shared = static_cast<const vesk::sim::Shared*>(
            MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, sizeof(vesk::sim::Shared)));
    }
    // Counts only the processes that started: 4 * 25 * 1000 = 100,000 when all did, 75,000 when
    // one did not.
    long wanted = static_cast<long>(processes.size()) * kClientsEach * kPointsEach;
    // At most 1200 * 100 ms, two minutes. After that the measurement goes ahead with the
    // activations there are, and the printed line shows how many.
    for (int wait = 0; shared && wait < 1200 && static_cast<long>(shared->activationsLive) < wanted;
         ++wait) {
        Sleep(100);
    }
    // Read before the event is set, since the clients detach after counting and the number then
    // falls; -1 means the state could not be mapped.
    long live = shared ? static_cast<long>(shared->activationsLive) : -1;
    SetEvent(go);
    long total = 0;
    for (testbed::Process& client : processes) {
        // Each client counts by its own clock, so reading them one after another does not alter
        // the total. One that failed prints no number and adds 0.
        total += atol(client.ReadAll().c_str());
        client.Wait();
    }
    printf("%-58s %10.0f per second\n", "change reports delivered, 100 clients x 1,000 points each",
           static_cast<double>(total) / kReportSeconds);
    printf("  (%ld of %ld activations were live; %ld reports in %lu s)\n", live, wanted, total,
           kReportSeconds);

    /* What each client process maps. */
    DWORD tableBytes = shared ? shared->tableBytes : 0;
    // These are sizes worked out from the layout and the table, not memory measured in a client.
    printf("memory each client process maps at %u tags:\n", vesk::tagdb::kMaxTags);
    printf("  published state (connections, activations) %10.1f MiB\n",
           sizeof(vesk::sim::Shared) / 1048576.0);
    printf("  tag table                                    %10.1f MiB\n", tableBytes / 1048576.0);
    printf("  QFHEAP arena                                 %10.1f MiB\n",
           QFHEAP_ARENA_SIZE / 1048576.0);
    printf("  in all                                       %10.1f MiB\n",
           (sizeof(vesk::sim::Shared) + tableBytes + QFHEAP_ARENA_SIZE) / 1048576.0);
    if (shared) UnmapViewOfFile(shared);
    if (mapping) CloseHandle(mapping);
    CloseHandle(go);
    sim.Stop();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && strcmp(argv[1], "--clients") == 0) return ClientsMain(atoi(argv[2]), argv[3]);
    if (argc == 4 && strcmp(argv[1], "--handles") == 0) return HandlesMain(atol(argv[2]), argv[3]);
    if (argc == 3 && strcmp(argv[1], "--idle") == 0) return IdleMain(argv[2]);
    setvbuf(stdout, nullptr, _IONBF, 0);
    if (argc == 2 && strcmp(argv[1], "--concurrent") == 0) {
        ConcurrentFigures();
        return 0;
    }
    if (argc == 2 && strcmp(argv[1], "--index") == 0) {
        IndexFigures();
        return 0;
    }

    HeapFigures();
    LoadFigures();

    IndexFigures();
    HWND window = MakeWindow();
    SizeFigures small = MeasureAt(1000, window);
    SizeFigures large = MeasureAt(vesk::tagdb::kMaxTags, window);
    Ratio("tag lookup, 65,535 / 1,000 tags", large.lookup, small.lookup, "<= 1.5x");
    Ratio("handle create + delete, 65,535 / 1,000 tags", large.handle, small.handle, "<= 1.5x");

    testbed::Simulator sim;
    if (StartSimulator(sim, vesk::tagdb::kMaxTags)) {
        ReadAndCommandFigures(vesk::tagdb::kMaxTags);
        sim.Stop();
    }
    ReportFigures();
    ConcurrentFigures();
    DestroyWindow(window);
    return 0;
}
