/*
 * This file contains the benchmark of point name resolution: the field
 * table's indexed lookup by name against a plain scan of the table in
 * table order, for the first, a middle and the last row and for a miss;
 * and a whole handle creation and deletion of a tag.field name against the
 * bare tag lookup of the host tag database. It prints the medians and the
 * ratios at the end.
 */
#include <benchmark/benchmark.h>
#include <stdio.h>

#include <map>
#include <string>
#include <vector>

#include "database/vesk/field_table.h"
#include "platform/halspt.h"
#include "platform/host/host.h"
#include "vesk.h"

namespace {

using vesk::FieldTypeTable;
using vesk::kFieldTypeCount;

/* The lookup as a straightforward implementation writes it: every row in
 * order, a case-blind comparison of the whole text. */
WORD LinearFieldTypeFromName(const char* text) {
    for (int row = 0; row < kFieldTypeCount; ++row) {
        const char* a = FieldTypeTable[row].name;
        const char* b = text;
        for (;; ++a, ++b) {
            char x = (*a >= 'A' && *a <= 'Z') ? static_cast<char>(*a - 'A' + 'a') : *a;
            char y = (*b >= 'A' && *b <= 'Z') ? static_cast<char>(*b - 'A' + 'a') : *b;
            if (x != y) break;
            if (x == '\0') return FieldTypeTable[row].fieldType;
        }
    }
    return 0;
}

struct NameCase {
    const char* label;
    const char* text;
};

/* Lower-cased, as a caller that does not know the table's spelling writes them. */
const NameCase kNameCases[] = {
    {"first", "disabled"},
    {"middle", "alarmflags"},
    {"last", "alarmuserdefstrset"},
    {"miss", "alarmuserdefstrsex"},
};

void IndexedLookup(benchmark::State& state, const char* text) {
    for (auto _ : state) {
        const char* t = text;
        benchmark::DoNotOptimize(t);
        benchmark::DoNotOptimize(vesk::FieldTypeFromName(t));
    }
}

void LinearLookup(benchmark::State& state, const char* text) {
    for (auto _ : state) {
        const char* t = text;
        benchmark::DoNotOptimize(t);
        benchmark::DoNotOptimize(LinearFieldTypeFromName(t));
    }
}

/* A machine with a library, an ACCID and a small tag database. The host
 * replacements log every call; the log is emptied now and then so that it
 * does not grow through the run, the same way in both measurements. */
ACCID g_accid = nullptr;
constexpr int kLogFlushEvery = 1024;

void SetUpMachine() {
    vesk::host::Reset();
    vesk::host::LoadLibraryIntoProcess();
    for (int i = 0; i < 19; ++i) vesk::host::AddTag("Other" + std::to_string(i), 2);
    vesk::host::AddTag("Tag", 3);
    g_accid = VeskInit(vesk::host::NewClientWindow(), 8);
    vesk::host::ClearCalls();
}

void HandleCreateDelete(benchmark::State& state) {
    int n = 0;
    for (auto _ : state) {
        HPT h = VeskHandleCreate(g_accid, "Tag.HiLimit");
        benchmark::DoNotOptimize(h);
        VeskHandleDelete(g_accid, h);
        if (++n == kLogFlushEvery) {
            vesk::host::ClearCalls();
            n = 0;
        }
    }
    if (VeskHandleCreate(g_accid, "Tag.HiLimit") == nullptr) state.SkipWithError("no handle");
}

void BareTagLookup(benchmark::State& state) {
    int n = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(HalTagLookup("Tag"));
        if (++n == kLogFlushEvery) {
            vesk::host::ClearCalls();
            n = 0;
        }
    }
}

/* Prints as usual and keeps each benchmark's median real time. */
class MedianCollector : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") {
                medians[r.run_name.function_name] = r.GetAdjustedRealTime();
            }
        }
    }
    std::map<std::string, double> medians;
};

}  // namespace

int main(int argc, char** argv) {
    SetUpMachine();
    for (const NameCase& c : kNameCases) {
        benchmark::RegisterBenchmark((std::string("FieldTypeFromName/indexed/") + c.label).c_str(),
                                     IndexedLookup, c.text);
        benchmark::RegisterBenchmark((std::string("FieldTypeFromName/linear/") + c.label).c_str(),
                                     LinearLookup, c.text);
    }
    benchmark::RegisterBenchmark("HandleCreateDelete/Tag.HiLimit", HandleCreateDelete);
    benchmark::RegisterBenchmark("HalTagLookup/Tag", BareTagLookup);

    std::vector<char*> args(argv, argv + argc);
    std::string reps = "--benchmark_repetitions=9";
    std::string aggregates = "--benchmark_report_aggregates_only=true";
    args.insert(args.begin() + 1, aggregates.data());
    args.insert(args.begin() + 1, reps.data());
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());

    MedianCollector reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    auto& m = reporter.medians;
    printf("\nMedians (ns) and ratios:\n");
    for (const NameCase& c : kNameCases) {
        std::string indexed = std::string("FieldTypeFromName/indexed/") + c.label;
        std::string linear = std::string("FieldTypeFromName/linear/") + c.label;
        if (!m.count(indexed) || !m.count(linear)) continue;
        printf("  FieldTypeFromName %-6s indexed %7.2f  linear %8.2f  linear/indexed %6.1fx\n",
               c.label, m[indexed], m[linear], m[linear] / m[indexed]);
    }
    const char* create = "HandleCreateDelete/Tag.HiLimit";
    const char* lookup = "HalTagLookup/Tag";
    if (m.count(create) && m.count(lookup)) {
        printf("  VeskHandleCreate+VeskHandleDelete %.2f  bare tag lookup %.2f  ratio %.2fx\n",
               m[create], m[lookup], m[create] / m[lookup]);
    }
    return 0;
}
