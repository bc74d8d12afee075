/*
 * This file contains the benchmark of the numeric reads on the host build:
 * each read against a direct call of the raw HALSPT read it makes, in the
 * same run, and the ratio of the two. The reads add only the handle checks
 * and the conversion to the raw read's cost.
 */
#include <benchmark/benchmark.h>
#include <stdio.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/halspt.h"
#include "platform/host/host.h"
#include "vesk.h"

using namespace vesk;

namespace {

ACCID g_accid;
HPT g_discrete, g_integer, g_real, g_realField;
WORD g_discreteTag, g_integerTag, g_realTag;
constexpr WORD kHiLimit = 17;

/* The replacements log every call; the log is emptied at the same rate in
 * every benchmark so that it costs all of them alike and stays small. */
inline void KeepLogSmall(uint64_t i) {
    if ((i & 63) == 0) host::ClearCalls();
}

void Setup() {
    host::Reset();
    host::LoadLibraryIntoProcess();
    g_accid = VeskInit(host::NewClientWindow(), 0);
    g_discreteTag = host::AddTag("Valve", 1);
    g_integerTag = host::AddTag("Count", 2);
    g_realTag = host::AddTag("Level", 3);
    host::TagAt(g_discreteTag).discrete = 1;
    host::TagAt(g_integerTag).analog = 123456.75;
    host::TagAt(g_realTag).analog = 42.5;
    host::TagAt(g_realTag).fields[kHiLimit].analog = 90.25;
    g_discrete = VeskHandleCreate(g_accid, "Valve");
    g_integer = VeskHandleCreate(g_accid, "Count");
    g_real = VeskHandleCreate(g_accid, "Level");
    g_realField = VeskHandleCreate(g_accid, "Level.HiLimit");
    if (g_accid == nullptr || VeskType(g_accid, g_discrete) != 1 ||
        VeskType(g_accid, g_integer) != 2 || VeskType(g_accid, g_real) != 3 ||
        VeskType(g_accid, g_realField) != 3) {
        fprintf(stderr, "reads_bench: setup failed\n");
        exit(1);
    }
}

template <typename F>
void Loop(benchmark::State& state, F f) {
    uint64_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(f());
        KeepLogSmall(++i);
    }
}

void ReadD_Discrete(benchmark::State& s) {
    Loop(s, [] { return VeskReadD(g_accid, g_discrete); });
}
void Raw_Discrete(benchmark::State& s) {
    Loop(s, [] { return HalReadDiscrete(g_discreteTag); });
}

void ReadI_Integer(benchmark::State& s) {
    Loop(s, [] { return VeskReadI(g_accid, g_integer); });
}
void Raw_IntegerAnalog(benchmark::State& s) {
    Loop(s, [] { return HalReadAnalog(g_integerTag); });
}

void ReadI_Real(benchmark::State& s) {
    Loop(s, [] { return VeskReadI(g_accid, g_real); });
}
void Raw_RealAnalogToInt(benchmark::State& s) {
    Loop(s, [] { return HalRealToInt(HalReadAnalog(g_realTag)); });
}

void ReadR_Real(benchmark::State& s) {
    Loop(s, [] { return VeskReadR(g_accid, g_real); });
}
void ReadA_Real(benchmark::State& s) {
    Loop(s, [] { return VeskReadA(g_accid, g_real); });
}
void Raw_RealAnalog(benchmark::State& s) {
    Loop(s, [] { return HalReadAnalog(g_realTag); });
}

void ReadA_Field(benchmark::State& s) {
    Loop(s, [] { return VeskReadA(g_accid, g_realField); });
}
void Raw_FieldAnalog(benchmark::State& s) {
    Loop(s, [] {
        double v = 0;
        HalReadFieldAnalog(g_realTag, kHiLimit, &v);
        return v;
    });
}

/* Each read and the raw call it is measured against. */
const std::pair<const char*, const char*> kPairs[] = {
    {"ReadD_Discrete", "Raw_Discrete"},    {"ReadI_Integer", "Raw_IntegerAnalog"},
    {"ReadI_Real", "Raw_RealAnalogToInt"}, {"ReadR_Real", "Raw_RealAnalog"},
    {"ReadA_Real", "Raw_RealAnalog"},      {"ReadA_Field", "Raw_FieldAnalog"},
};

/* Keeps the fastest time of each benchmark (over repetitions) for the
 * ratios printed at the end. */
class Collector : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.run_type != Run::RT_Iteration) continue;
            std::string name = r.run_name.function_name;
            double ns = r.GetAdjustedRealTime();
            auto it = best.find(name);
            if (it == best.end() || ns < it->second) best[name] = ns;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> best;
};

}  // namespace

int main(int argc, char** argv) {
    Setup();
    /* Interleaved, so that a drift of the machine's speed hits both sides. */
    benchmark::RegisterBenchmark("Raw_Discrete", Raw_Discrete);
    benchmark::RegisterBenchmark("ReadD_Discrete", ReadD_Discrete);
    benchmark::RegisterBenchmark("Raw_IntegerAnalog", Raw_IntegerAnalog);
    benchmark::RegisterBenchmark("ReadI_Integer", ReadI_Integer);
    benchmark::RegisterBenchmark("Raw_RealAnalogToInt", Raw_RealAnalogToInt);
    benchmark::RegisterBenchmark("ReadI_Real", ReadI_Real);
    benchmark::RegisterBenchmark("Raw_RealAnalog", Raw_RealAnalog);
    benchmark::RegisterBenchmark("ReadR_Real", ReadR_Real);
    benchmark::RegisterBenchmark("ReadA_Real", ReadA_Real);
    benchmark::RegisterBenchmark("Raw_FieldAnalog", Raw_FieldAnalog);
    benchmark::RegisterBenchmark("ReadA_Field", ReadA_Field);
    /* Several short repetitions in random order, keeping the fastest: a
     * busy machine then inflates neither side of a ratio alone. Flags
     * given on the command line come later and win. */
    std::vector<char*> args{argv[0]};
    char repetitions[] = "--benchmark_repetitions=10";
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    char minTime[] = "--benchmark_min_time=0.1";
    args.insert(args.end(), {repetitions, interleave, minTime});
    args.insert(args.end(), argv + 1, argv + argc);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    benchmark::Shutdown();

    printf("\n%-16s %-20s %10s %10s %7s\n", "read", "raw read", "read ns", "raw ns", "ratio");
    for (const auto& [read, raw] : kPairs) {
        auto r = collector.best.find(read);
        auto w = collector.best.find(raw);
        if (r == collector.best.end() || w == collector.best.end()) continue;
        printf("%-16s %-20s %10.2f %10.2f %7.3f\n", read, raw, r->second, w->second,
               r->second / w->second);
    }
    return 0;
}
