/*
 * This file contains values-wine-bench.exe, the Wine timing program of
 * reads and writes: it starts ostrel-sim.exe with a small tag file, opens an
 * ACCID, and in one run times
 *
 *  - VeskReadA of a published real tag, beside HALSPT's analog read that it
 *    makes (ordinal 139, called directly);
 *  - VeskWriteA end to end (command block filled, HALSPT's send, the
 *    simulator's handling, the processed check), beside a bare SendMessage
 *    of the same block to the simulator's window, and, to show where the
 *    difference lies, the pieces of HALSPT's send (ordinal 437): its
 *    IsWindow check, a bare SendMessageTimeout with its flags and bound,
 *    and the send itself called directly.
 *
 * The methods take turns within every round, so a drift of the machine's
 * speed touches all of them alike; each time is the mean per call in one
 * round, shown as min, median and max over the rounds, and each ratio is
 * the median of the ratios taken round by round. Every write sends the same value, which the
 * simulator applies without a change, so no change report is posted.
 *
 *   values-wine-bench [ROUNDS [WRITES [READS]]]
 *
 * Prints figures only; it judges nothing.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "database/vesk/access.h"
#include "testbed/tests/support/wine_test_support.h"
#include "vesk.h"

namespace {

const char kTags[] =
    "name,type,value,HiLimit\n"
    "Flow,real,12.5,90\n"
    "Note,message,idle,\n";

LARGE_INTEGER g_frequency;

double NowNs() {
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return static_cast<double>(t.QuadPart) * 1e9 / static_cast<double>(g_frequency.QuadPart);
}

/* Mean nanoseconds per call of `body` over `count` calls. */
double TimePerCall(int count, const std::function<void()>& body) {
    double start = NowNs();
    for (int i = 0; i < count; ++i) body();
    return (NowNs() - start) / count;
}

struct Method {
    Method(const char* n, int c, std::function<void()> b) : name(n), count(c), body(std::move(b)) {}
    const char* name;
    int count;
    std::function<void()> body;
    std::vector<double> perCall; /* one mean per round */
};

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

using testbed::Simulator;

/* The simulator ends at the end of its input (--exit-on-eof); its console
 * output is not wanted, its errors go to this program's. */
bool StartSimulator(Simulator& sim, const std::string& tagFile) {
    testbed::StartOptions quiet;
    quiet.output = testbed::Output::kDiscard;
    return sim.StartWith("--exit-on-eof --tags \"" + tagFile + "\"", quiet);
}

int Run(int rounds, int writes, int reads, Simulator& sim) {
    char temp[MAX_PATH];
    GetTempPathA(sizeof temp, temp);
    std::string tagFile =
        std::string(temp) + "values-wine-bench-" + std::to_string(GetCurrentProcessId()) + ".csv";
    FILE* f = fopen(tagFile.c_str(), "wb");
    if (f == nullptr) return fprintf(stderr, "cannot write %s\n", tagFile.c_str()), 2;
    fwrite(kTags, 1, sizeof kTags - 1, f);
    fclose(f);
    bool up = StartSimulator(sim, tagFile);
    DeleteFileA(tagFile.c_str());
    if (!up) return fprintf(stderr, "the simulator did not come up\n"), 2;

    HWND window = testbed::MakeHiddenWindow("VeskValuesBench", nullptr, "bench");
    ACCID accid = window ? VeskInit(window, 0) : nullptr;
    HPT flow = accid ? VeskHandleCreate(accid, "Flow") : nullptr;
    HWND simWindow = testbed::ReadPublished().commandWindow;
    if (flow == nullptr || simWindow == nullptr)
        return fprintf(stderr, "no ACCID, handle or window\n"), 2;

    using AnalogRead = double(WINAPI*)(WORD);
    auto rawRead = reinterpret_cast<AnalogRead>(reinterpret_cast<void (*)(void)>(
        GetProcAddress(GetModuleHandleA("HALSPT.dll"), MAKEINTRESOURCEA(139))));
    WORD flowIndex = static_cast<WORD>(
        reinterpret_cast<DWORD(WINAPI*)(const char*)>(reinterpret_cast<void (*)(void)>(
            GetProcAddress(GetModuleHandleA("HALSPT.dll"), MAKEINTRESOURCEA(144))))("Flow"));
    if (rawRead == nullptr || flowIndex == 0)
        return fprintf(stderr, "HALSPT entry points missing\n"), 2;

    /* The same value every time: applied, but no change. VeskWriteA also
     * leaves the block filled for the bare sends. */
    const double kValue = 12.5;
    if (VeskWriteA(accid, flow, kValue) != 1 || VeskReadA(accid, flow) != kValue) {
        return fprintf(stderr, "the first write did not arrive\n"), 2;
    }
    auto* block = static_cast<volatile BYTE*>(accid->rdbCmd);
    UINT commandMessage = RegisterWindowMessageA("rdbCmdMsg");
    LPARAM pid = static_cast<LPARAM>(GetCurrentProcessId());
    block[8] = 0;
    SendMessageA(simWindow, commandMessage, reinterpret_cast<WPARAM>(block), pid);
    if (block[8] == 0) return fprintf(stderr, "the bare send was not processed\n"), 2;

    using CommandSend = DWORD(WINAPI*)(DWORD, void*, DWORD);
    auto rawSend = reinterpret_cast<CommandSend>(reinterpret_cast<void (*)(void)>(
        GetProcAddress(GetModuleHandleA("HALSPT.dll"), MAKEINTRESOURCEA(437))));
    if (rawSend == nullptr) return fprintf(stderr, "HALSPT entry point 437 missing\n"), 2;

    volatile double sink = 0;
    volatile BOOL alive = FALSE;
    unsigned failedWrites = 0;
    std::vector<Method> methods = {
        {"HALSPT 139 analog read, direct", reads, [&] { sink = sink + rawRead(flowIndex); }},
        {"VeskReadA, published real tag", reads, [&] { sink = sink + VeskReadA(accid, flow); }},
        {"IsWindow of the simulator's window", writes, [&] { alive = IsWindow(simWindow); }},
        {"SendMessage of the block, bare", writes,
         [&] { SendMessageA(simWindow, commandMessage, reinterpret_cast<WPARAM>(block), pid); }},
        {"SendMessageTimeout, HALSPT's flags", writes,
         [&] {
             DWORD_PTR result = 0;
             SendMessageTimeoutA(simWindow, commandMessage, reinterpret_cast<WPARAM>(block), pid,
                                 SMTO_NORMAL, 2000, &result);
         }},
        {"HALSPT 437 command send, direct", writes,
         [&] { rawSend(commandMessage, const_cast<BYTE*>(block), 0); }},
        {"VeskWriteA end to end", writes,
         [&] {
             if (VeskWriteA(accid, flow, kValue) != 1 || block[8] == 0) ++failedWrites;
         }},
    };
    /* A short warm-up, then rounds in which the methods take turns, in
     * reverse order every other round. */
    for (Method& m : methods) TimePerCall(m.count / 10 + 1, m.body);
    for (int r = 0; r < rounds; ++r) {
        for (size_t k = 0; k < methods.size(); ++k) {
            Method& m = methods[r % 2 ? methods.size() - 1 - k : k];
            m.perCall.push_back(TimePerCall(m.count, m.body));
        }
    }

    printf("values-wine-bench: %d rounds; per round %d calls of each read, %d of each send\n",
           rounds, reads, writes);
    printf("%-38s %12s %12s %12s\n", "ns per call", "min", "median", "max");
    for (Method& m : methods) {
        auto range = std::minmax_element(m.perCall.begin(), m.perCall.end());
        printf("%-38s %12.1f %12.1f %12.1f\n", m.name, *range.first, Median(m.perCall),
               *range.second);
    }
    /* Ratios of neighbours in time: per round, then the median of those. */
    auto ratio = [&](size_t a, size_t b) {
        std::vector<double> per;
        for (int r = 0; r < rounds; ++r)
            per.push_back(methods[a].perCall[r] / methods[b].perCall[r]);
        return Median(per);
    };
    printf("median of the per-round ratios:\n");
    printf("  VeskReadA / HALSPT 139              %.3f\n", ratio(1, 0));
    printf("  VeskWriteA / SendMessage            %.3f\n", ratio(6, 3));
    printf("  VeskWriteA / SendMessageTimeout     %.3f\n", ratio(6, 4));
    printf("  VeskWriteA / HALSPT 437             %.3f\n", ratio(6, 5));
    printf("  HALSPT 437 / SendMessage            %.3f\n", ratio(5, 3));
    printf("  SendMessageTimeout / SendMessage    %.3f\n", ratio(4, 3));
    printf("writes not processed: %u\n", failedWrites);

    VeskShutdown(accid);
    DestroyWindow(window);
    return failedWrites == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = argc > 1 ? atoi(argv[1]) : 9;
    int writes = argc > 2 ? atoi(argv[2]) : 2000;
    int reads = argc > 3 ? atoi(argv[3]) : 200000;
    if (rounds < 1 || writes < 1 || reads < 1) {
        fputs("usage: values-wine-bench [ROUNDS [WRITES [READS]]], each at least 1\n", stderr);
        return 2;
    }
    QueryPerformanceFrequency(&g_frequency);
    Simulator sim;
    int code = Run(rounds, writes, reads, sim);
    sim.Stop();
    return code;
}
