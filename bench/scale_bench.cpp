/*
 * This file contains the scale benchmarks of the host build:
 *
 * - handles on one ACCID: N handles created, then deleted in a random
 *   order or oldest first, or created and freed all at once by the ACCID's
 *   shutdown, at N = 1,000 and N = 100,000. Creation links at the head and
 *   deletion unlinks through the handle's own links, so the work of one
 *   operation does not grow with N; the program prints the ratio of the
 *   cost per operation at 100,000 to that at 1,000. In a random order each
 *   deletion touches three blocks (the handle and its two neighbours) that
 *   at 100,000 lie outside the processor's caches; HeapOnlyRandomly shows
 *   that floor for the heap alone.
 * - the relay: "rdbNotOkMsg" delivered to the registered window while
 *   1,000 ACCIDs of 10 processes are open; the walk marks each not OK and
 *   posts to its client window.
 *
 * The host replacements run in threaded mode so the test call log, which
 * the real platform does not have, takes no time and no memory.
 */
#include <benchmark/benchmark.h>
#include <stdio.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "database/vesk/access.h"
#include "database/vesk/point.h"
#include "database/vesk/state.h"
#include "platform/host/host.h"
#include "platform/qfheap.h"
#include "vesk.h"

namespace {

using vesk::g_shared;
namespace host = vesk::host;

void FreshMachine() {
    host::Reset();
    host::SetLogger(host::LoggerLibrary::kPresent);
    host::LoadLibraryIntoProcess();
    host::SetThreaded(true);
    host::AddTag("Pump1", 3);
}

/* The same random order of deletion for every run of a size. */
std::vector<size_t> Shuffled(size_t n) {
    std::vector<size_t> order(n);
    for (size_t i = 0; i < n; ++i) order[i] = i;
    std::mt19937 random(20261222);
    std::shuffle(order.begin(), order.end(), random);
    return order;
}

/* Creates N handles of "Pump1.HiLimit" and deletes them in the given
 * order; a create and a delete count as one operation each. */
void CreateAndDelete(benchmark::State& state, const std::vector<size_t>& order) {
    const size_t n = order.size();
    FreshMachine();
    HWND client = host::NewClientWindow();
    ACCID a = VeskInit(client, 8);
    std::vector<HPT> handles(n);
    for (auto _ : state) {
        for (size_t i = 0; i < n; ++i) handles[i] = VeskHandleCreate(a, "Pump1.HiLimit");
        for (size_t i : order) VeskHandleDelete(a, handles[i]);
    }
    if (a->hptList != nullptr) state.SkipWithError("handles left in the list");
    VeskShutdown(a);
    state.counters["per_op"] =
        benchmark::Counter(static_cast<double>(2 * n * state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void CreateAndDeleteRandomly(benchmark::State& state) {
    CreateAndDelete(state, Shuffled(static_cast<size_t>(state.range(0))));
}

/* Oldest first: each deletion unlinks the tail, a neighbour of the last. */
void CreateAndDeleteInOrder(benchmark::State& state) {
    std::vector<size_t> order(static_cast<size_t>(state.range(0)));
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    CreateAndDelete(state, order);
}

/* The floor under the above: the same N blocks, of a handle's size, taken
 * from and given back to the ACCID's heap in the same order, without the
 * library. At 100,000 the blocks no longer fit the processor's caches, and
 * touching one in a random order costs a memory access whoever does it. */
void HeapOnlyRandomly(benchmark::State& state) {
    const size_t n = static_cast<size_t>(state.range(0));
    FreshMachine();
    HWND client = host::NewClientWindow();
    ACCID a = VeskInit(client, 8);
    const std::vector<size_t> order = Shuffled(n);
    std::vector<void*> blocks(n);
    const DWORD size = static_cast<DWORD>(vesk::kPointHeaderSize + 8);
    for (auto _ : state) {
        for (size_t i = 0; i < n; ++i) {
            blocks[i] =
                QfHeapAlloc(a->hHeap, vesk::kRecordAllocFlags, size, vesk::kSourceName, __LINE__);
        }
        for (size_t i : order) {
            /* The library reads a handle's links before it frees it. */
            benchmark::DoNotOptimize(*static_cast<void**>(blocks[i]));
            QfHeapFree(a->hHeap, blocks[i], vesk::kSourceName, __LINE__);
        }
    }
    VeskShutdown(a);
    state.counters["per_op"] =
        benchmark::Counter(static_cast<double>(2 * n * state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

/* Opens an ACCID, creates N handles and shuts it down with all of them; a
 * create counts as one operation, and the shutdown's freeing of a handle
 * as one more. */
void CreateAndShutDown(benchmark::State& state) {
    const size_t n = static_cast<size_t>(state.range(0));
    FreshMachine();
    HWND client = host::NewClientWindow();
    for (auto _ : state) {
        ACCID a = VeskInit(client, 8);
        for (size_t i = 0; i < n; ++i) VeskHandleCreate(a, "Pump1.HiLimit");
        VeskShutdown(a);
    }
    if (host::LiveBlocks() != 0) state.SkipWithError("blocks left after the shutdown");
    state.counters["per_op"] =
        benchmark::Counter(static_cast<double>(2 * n * state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

/* 1,000 ACCIDs, 100 in each of 10 processes, each with a client window of
 * its process; the first is opened with a window and registered. */
void RelayOverManyProcesses(benchmark::State& state) {
    constexpr int kProcesses = 10;
    constexpr int kPerProcess = 100;
    FreshMachine();
    HWND firstClient = host::NewClientWindow();
    ACCID first = VeskInit(firstClient, 0);
    HWND relay = host::RegisteredNotOkWindow();
    std::vector<ACCID> accids{first};
    for (int p = 0; p < kProcesses; ++p) {
        if (p > 0) {
            host::SwitchTo(host::NewProcess());
            host::LoadLibraryIntoProcess();
        }
        for (int i = (p == 0 ? 1 : 0); i < kPerProcess; ++i) {
            accids.push_back(VeskInit_AS(host::NewClientWindow(), 0));
        }
    }
    if (g_shared->accidCount != kProcesses * kPerProcess) {
        state.SkipWithError("not every ACCID opened");
        return;
    }
    const UINT notOk = g_shared->rdbNotOkMsgId;
    for (auto _ : state) {
        benchmark::DoNotOptimize(host::SendToWindow(relay, notOk, 0, 0));
        state.PauseTiming();
        for (ACCID a : accids) a->ok = 1;
        host::ClearPosts();
        state.ResumeTiming();
    }
    state.counters["accids"] = static_cast<double>(accids.size());
}

BENCHMARK(CreateAndDeleteRandomly)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(CreateAndDeleteInOrder)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(HeapOnlyRandomly)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(CreateAndShutDown)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(RelayOverManyProcesses)->Unit(benchmark::kMillisecond);

/* Keeps the cost per operation of every run, to print the ratios. */
class Collector : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            auto it = run.counters.find("per_op");
            if (it != run.counters.end() && run.run_type == Run::RT_Iteration) {
                perOp[run.benchmark_name()] = it->second.value;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> perOp; /* seconds per operation, by run name */
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    auto perOp = [&](const std::string& name, double* value) {
        auto it = collector.perOp.find(name);
        if (it == collector.perOp.end()) return false;
        *value = it->second * 1e9;
        return true;
    };
    for (const char* name : {"CreateAndDeleteRandomly", "CreateAndDeleteInOrder",
                             "HeapOnlyRandomly", "CreateAndShutDown"}) {
        double small, large;
        if (!perOp(std::string(name) + "/1000", &small) ||
            !perOp(std::string(name) + "/100000", &large)) {
            continue;
        }
        printf("%s: %.1f ns per operation at 1,000, %.1f ns at 100,000, ratio %.2f\n", name, small,
               large, large / small);
    }
    /* What the library itself spends per operation, above the heap's floor. */
    double libSmall, libLarge, heapSmall, heapLarge;
    if (perOp("CreateAndDeleteRandomly/1000", &libSmall) &&
        perOp("CreateAndDeleteRandomly/100000", &libLarge) &&
        perOp("HeapOnlyRandomly/1000", &heapSmall) &&
        perOp("HeapOnlyRandomly/100000", &heapLarge)) {
        printf(
            "library's own cost per operation (random order, above the heap): %.1f ns at "
            "1,000, %.1f ns at 100,000, ratio %.2f\n",
            libSmall - heapSmall, libLarge - heapLarge,
            (libLarge - heapLarge) / (libSmall - heapSmall));
    }
    benchmark::Shutdown();
    return 0;
}
