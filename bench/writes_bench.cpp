/*
 * This file contains the benchmark of the writes and requests on the host
 * build: first a count of what many writes of every kind take from the heap
 * library (nothing: the command block is refilled in place), then the time
 * per write against a bare hand-over of the block to the replacement's
 * command send.
 */
#include <benchmark/benchmark.h>
#include <stdio.h>

#include <functional>
#include <string>
#include <vector>

#include "database/vesk/access.h"
#include "database/vesk/state.h"
#include "platform/halspt.h"
#include "platform/host/host.h"
#include "vesk.h"

using namespace vesk;

namespace {

ACCID g_accid;
HPT g_discrete, g_integer, g_real, g_message, g_field;

/* The replacement keeps a copy of every block it is handed and logs every
 * call, so each timed run starts on a fresh machine and runs a fixed number
 * of writes. */
constexpr int64_t kWritesPerRun = 100000;

void Setup() {
    host::Reset();
    host::LoadLibraryIntoProcess();
    g_accid = VeskInit(host::NewClientWindow(), 0);
    host::AddTag("Valve", 1);
    host::AddTag("Count", 2);
    host::AddTag("Level", 3);
    host::AddTag("State", 4);
    g_discrete = VeskHandleCreate(g_accid, "Valve");
    g_integer = VeskHandleCreate(g_accid, "Count");
    g_real = VeskHandleCreate(g_accid, "Level");
    g_message = VeskHandleCreate(g_accid, "State");
    g_field = VeskHandleCreate(g_accid, "Level.HiLimit");
    if (g_accid == nullptr || g_discrete == nullptr || g_integer == nullptr || g_real == nullptr ||
        g_message == nullptr || g_field == nullptr) {
        fprintf(stderr, "writes_bench: setup failed\n");
        exit(1);
    }
    host::ClearCalls();
}

struct Kind {
    const char* name;
    std::function<int()> write;
};

const std::vector<Kind>& Kinds() {
    static const std::vector<Kind> kinds = {
        {"WriteD_Discrete", [] { return VeskWriteD(g_accid, g_discrete, 1); }},
        {"WriteI_Integer", [] { return VeskWriteI(g_accid, g_integer, 7); }},
        {"WriteR_Real", [] { return VeskWriteR(g_accid, g_real, 42.5f); }},
        {"WriteA_Real", [] { return VeskWriteA(g_accid, g_real, 42.5); }},
        {"WriteA_Field", [] { return VeskWriteA(g_accid, g_field, 42.5); }},
        {"WriteA_Message", [] { return VeskWriteA(g_accid, g_message, 42.5); }},
        {"WriteM_Message", [] { return VeskWriteM(g_accid, g_message, "Pump running"); }},
        {"ViewWriteA_Real", [] { return VeskViewWriteA(g_accid, g_real, 42.5, 200); }},
        {"AlmBufAddEntry", [] { return VeskAlmBufAddEntry(g_accid, g_real, 1, 2); }},
        {"AckRemote", [] { return VeskAckRemote(g_accid, g_real, "ack", 0); }},
    };
    return kinds;
}

/* Writes of every kind between two looks at the heap library. */
void CountAllocations() {
    constexpr int kWrites = 10000;
    printf("%-18s %8s %14s %12s %12s\n", "write", "writes", "QfHeapAlloc", "blocks before",
           "blocks after");
    for (const Kind& k : Kinds()) {
        Setup();
        const int before = host::LiveBlocks();
        size_t allocations = 0;
        for (int i = 0; i < kWrites; ++i) {
            k.write();
            if ((i & 1023) == 1023) {
                allocations += host::CallsStartingWith("QfHeapAlloc").size();
                host::ClearCalls();
            }
        }
        allocations += host::CallsStartingWith("QfHeapAlloc").size();
        printf("%-18s %8d %14zu %12d %12d\n", k.name, kWrites, allocations, before,
               host::LiveBlocks());
    }
    printf("\n");
}

void Timed(benchmark::State& state, const std::function<int()>& write) {
    Setup();
    int64_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(write());
        if ((++i & 63) == 0) host::ClearCalls();
    }
}

/* The hand-over alone, as the write makes it, without filling the block. */
void BareSend(benchmark::State& state) {
    Setup();
    int64_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(HalSendCommand(g_shared->rdbCmdMsgId, g_accid->rdbCmd, 0));
        if ((++i & 63) == 0) host::ClearCalls();
    }
}

}  // namespace

int main(int argc, char** argv) {
    CountAllocations();
    benchmark::RegisterBenchmark("BareSend", BareSend)->Iterations(kWritesPerRun);
    for (const Kind& k : Kinds()) {
        benchmark::RegisterBenchmark(k.name, [&k](benchmark::State& s) {
            Timed(s, k.write);
        })->Iterations(kWritesPerRun);
    }
    std::vector<char*> args{argv[0]};
    char repetitions[] = "--benchmark_repetitions=5";
    char onlyAggregates[] = "--benchmark_report_aggregates_only=true";
    args.insert(args.end(), {repetitions, onlyAggregates});
    args.insert(args.end(), argv + 1, argv + argc);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
