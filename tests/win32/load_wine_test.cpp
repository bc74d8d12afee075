/*
 * This file contains the load test under Wine: eight client processes
 * (load-client.exe) run their cycles of open, ten handles, activation,
 * writes, reads back and shutdown at the same time against the runtime
 * simulator, while this process holds the first ACCID, whose hidden window
 * is the one registered for the not-OK message, and dispatches messages so
 * the relay runs here. Half way through the simulator goes down and comes
 * back up; the clients see the relay's message, shut down and open again.
 *
 * At the end no ACCID is left in the shared section, the heap arena holds
 * nothing, and every write a client saw processed is in the simulator's
 * event log exactly once.
 *
 * VESK_LOAD_CYCLES sets the cycles of each client (ctest runs a short
 * load; the full one is 500). The figures are printed. Waits are bounded
 * only so that a hung process fails the test instead of stopping it.
 */
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "database/vesk/state.h"
#include "testbed/halspt/sim_shared.h"
#include "testbed/qfheap/qfheap_report.h"
#include "tests/win32/win32_test_util.h"
#include "vesk.h"

namespace {

constexpr int kClients = 8;
constexpr int kHandles = 10;
constexpr long kDefaultCycles = 40;
constexpr DWORD kBudgetMs = 900000; /* the whole run; only a hung one gets near it */
constexpr LONG kNotOkSlot = 16;

UINT g_notOkMessage = 0;
int g_notOkCount = 0;

LRESULT CALLBACK ParentProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == g_notOkMessage) {
        ++g_notOkCount;
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

void Drain() {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

template <typename Fn>
Fn HeapExport(const char* name) {
    return vesk_test::EntryAs<Fn>(GetProcAddress(GetModuleHandleA("QFHEAP.dll"), name));
}

std::string Named(const char* base) {
    auto suffix = HeapExport<const char*(WINAPI*)(void)>("QfHeapInstanceSuffix");
    return std::string(base) + (suffix != nullptr ? suffix() : "");
}

QfHeapStats Stats() {
    QfHeapStats stats{};
    auto fn = HeapExport<BOOL(WINAPI*)(QfHeapStats*)>("QfHeapGetStats");
    if (fn != nullptr) fn(&stats);
    return stats;
}

std::string LiveListing() {
    static char listing[16384];
    auto fn = HeapExport<DWORD(WINAPI*)(char*, DWORD)>("QfHeapReportLive");
    if (fn == nullptr) return "(no listing)";
    fn(listing, sizeof listing);
    return listing;
}

vesk::SharedSection* Shared() {
    HMODULE module = GetModuleHandleA("VESK.dll");
    const IMAGE_SECTION_HEADER* section = vesk_test::FindSection(module, ".qfdata");
    return section ? static_cast<vesk::SharedSection*>(vesk_test::SectionAddress(module, section))
                   : nullptr;
}

struct Process {
    PROCESS_INFORMATION info{};
    HANDLE input = nullptr;
    std::string outputPath;
};

/* Starts a program of this folder with its output to a file, and its
 * input from a pipe when `pipeInput`. */
bool Start(const std::string& commandLine, const std::string& outputPath, bool pipeInput,
           Process* p) {
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE out = CreateFileA(outputPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                             CREATE_ALWAYS, 0, nullptr);
    if (out == INVALID_HANDLE_VALUE) return false;
    HANDLE in = nullptr;
    if (pipeInput) {
        if (!CreatePipe(&in, &p->input, &inherit, 0)) return false;
        SetHandleInformation(p->input, HANDLE_FLAG_INHERIT, 0);
    } else {
        in = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                         OPEN_EXISTING, 0, nullptr);
    }
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = in;
    si.hStdOutput = out;
    si.hStdError = out;
    std::string line = commandLine;
    BOOL ok = CreateProcessA(nullptr, &line[0], nullptr, nullptr, TRUE, 0, nullptr,
                             vesk_test::ProgramDir().c_str(), &si, &p->info);
    CloseHandle(in);
    CloseHandle(out);
    p->outputPath = outputPath;
    return ok != FALSE;
}

void Send(Process& p, const char* line) {
    DWORD written = 0;
    WriteFile(p.input, line, static_cast<DWORD>(strlen(line)), &written, nullptr);
}

/* Ends a process that is still running (a failed run) and closes it. */
void Finish(Process& p) {
    if (p.info.hProcess == nullptr) return;
    if (WaitForSingleObject(p.info.hProcess, 0) == WAIT_TIMEOUT) {
        TerminateProcess(p.info.hProcess, 99);
        WaitForSingleObject(p.info.hProcess, 10000);
    }
    for (HANDLE* h : {&p.input, &p.info.hProcess, &p.info.hThread}) {
        if (*h != nullptr) CloseHandle(*h);
        *h = nullptr;
    }
}

std::map<std::string, long> KeyValues(const std::string& text) {
    std::map<std::string, long> out;
    for (const std::string& line : vesk_test::Lines(text)) {
        size_t eq = line.find('=');
        if (eq != std::string::npos) out[line.substr(0, eq)] = strtol(line.c_str() + eq + 1, nullptr, 10);
    }
    return out;
}

/* The text of a JSON string or number member of a log line, or "". */
std::string Member(const std::string& line, const char* key) {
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

class LoadAcrossProcesses : public ::testing::Test {
protected:
    void SetUp() override {
        const char* env = getenv("VESK_LOAD_CYCLES");
        cycles = env != nullptr && atol(env) > 0 ? atol(env) : kDefaultCycles;
        dir = vesk_test::MakeTempDir("vesk-load");
        /* Reports of every process go to one log of this run. */
        SetEnvironmentVariableA("QFDEBUG_LOG", (dir + "qfdebug.log").c_str());
        g_notOkMessage = RegisterWindowMessageA("rdbNotOkMsg");

        std::string tags = "name,type,value\n";
        const char* kinds[] = {"real", "integer", "discrete", "message"};
        for (int i = 0; i < kClients; ++i) {
            for (int j = 0; j < kHandles; ++j) {
                tags += "L" + std::to_string(i) + "_" + std::to_string(j) + "," + kinds[j % 4] +
                        ",\n";
            }
        }
        HANDLE f = CreateFileA((dir + "tags.csv").c_str(), GENERIC_WRITE, 0, nullptr,
                               CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(f, INVALID_HANDLE_VALUE);
        DWORD written = 0;
        WriteFile(f, tags.data(), static_cast<DWORD>(tags.size()), &written, nullptr);
        CloseHandle(f);

        HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, Named(vesk::sim::kReadyEventName).c_str());
        ASSERT_NE(ready, nullptr);
        ASSERT_TRUE(Start("ostrel-sim.exe --tags \"" + dir + "tags.csv\" --log \"" + dir +
                              "events.jsonl\"",
                          dir + "sim.txt", true, &sim));
        HANDLE both[2] = {ready, sim.info.hProcess};
        DWORD r = WaitForMultipleObjects(2, both, FALSE, 60000);
        CloseHandle(ready);
        ASSERT_EQ(r, WAIT_OBJECT_0) << vesk_test::ReadTextFile(dir + "sim.txt");
        ASSERT_EQ(Stats().blockCount, 0u) << "the arena is not fresh:\n" << LiveListing();

        WNDCLASSA cls = {};
        cls.lpfnWndProc = ParentProc;
        cls.hInstance = GetModuleHandleA(nullptr);
        cls.lpszClassName = "VeskLoadParent";
        RegisterClassA(&cls);
        window = CreateWindowExA(0, cls.lpszClassName, "load parent", WS_POPUP, 0, 0, 10, 10,
                                 nullptr, nullptr, cls.hInstance, nullptr);
        ASSERT_NE(window, nullptr);
    }

    void TearDown() override {
        for (Process& c : clients) Finish(c);
        if (keeper != nullptr) VeskShutdown(keeper);
        if (sim.input != nullptr) Send(sim, "quit\n");
        if (sim.info.hProcess != nullptr) WaitForSingleObject(sim.info.hProcess, 30000);
        Finish(sim);
        if (progress != nullptr) UnmapViewOfFile(const_cast<LONG*>(progress));
        if (mapping != nullptr) CloseHandle(mapping);
        if (window != nullptr) DestroyWindow(window);
        if (!HasFailure()) vesk_test::RemoveTempDir(dir);
        else printf("files of the run kept in %s\n", dir.c_str());
    }

    long Done() const {
        long n = 0;
        for (int i = 0; i < kClients; ++i) n += progress[i];
        return n;
    }

    long cycles = kDefaultCycles;
    std::string dir;
    Process sim;
    std::vector<Process> clients;
    HWND window = nullptr;
    ACCID keeper = nullptr;
    HANDLE mapping = nullptr;
    LONG volatile* progress = nullptr;
};

TEST_F(LoadAcrossProcesses, EightClientsCycleThroughARelayAndLeaveNothing) {
    keeper = VeskInit(window, 0);
    ASSERT_NE(keeper, nullptr);
    vesk::SharedSection* shared = Shared();
    ASSERT_NE(shared, nullptr);

    const std::string mappingName = Named("vesk.loadtest.progress");
    mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096,
                                 mappingName.c_str());
    ASSERT_NE(mapping, nullptr);
    progress = static_cast<LONG volatile*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    ASSERT_NE(progress, nullptr);

    const DWORD start = GetTickCount();
    clients.resize(kClients);
    for (int i = 0; i < kClients; ++i) {
        ASSERT_TRUE(Start("load-client.exe cycles " + std::to_string(i) + " " +
                              std::to_string(cycles) + " " + mappingName,
                          dir + "client" + std::to_string(i) + ".txt", false, &clients[i]))
            << GetLastError();
    }
    std::vector<HANDLE> handles;
    for (Process& c : clients) handles.push_back(c.info.hProcess);

    /* Dispatch (the relay runs here) until every client has ended; take the
     * runtime down half way and bring it back once the clients noticed. */
    enum { kBefore, kDown, kUp } phase = kBefore;
    bool hung = false;
    DWORD downAt = 0;
    for (;;) {
        Drain();
        if (phase == kBefore && Done() >= kClients * cycles / 2) {
            Send(sim, "down\n");
            phase = kDown;
            downAt = GetTickCount();
        }
        if (phase == kDown) {
            int noticed = 0, running = 0;
            for (int i = 0; i < kClients; ++i) {
                noticed += progress[kNotOkSlot + i] != 0;
                running += WaitForSingleObject(handles[i], 0) == WAIT_TIMEOUT;
            }
            if ((g_notOkCount > 0 && noticed >= running) || GetTickCount() - downAt > 10000) {
                Send(sim, "up\n");
                phase = kUp;
            }
        }
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
        bool allEnded = true;
        for (HANDLE h : handles) allEnded = allEnded && WaitForSingleObject(h, 0) == WAIT_OBJECT_0;
        if (allEnded) break;
        if (GetTickCount() - start > kBudgetMs) {
            hung = true;
            break;
        }
    }
    const DWORD elapsed = GetTickCount() - start;
    ASSERT_FALSE(hung) << "a client did not finish; cycles done " << Done();
    if (phase == kDown) Send(sim, "up\n");
    Drain();

    /* What each client says it did. */
    std::map<std::string, long> processedByTag;
    long reopens = 0, notOk = 0;
    for (int i = 0; i < kClients; ++i) {
        DWORD code = 99;
        GetExitCodeProcess(clients[i].info.hProcess, &code);
        const std::string out = vesk_test::ReadTextFile(clients[i].outputPath);
        EXPECT_EQ(code, 0u) << "client " << i << ":\n" << out;
        std::map<std::string, long> kv = KeyValues(out);
        EXPECT_EQ(kv["cycles"], cycles) << out;
        EXPECT_EQ(kv["mismatches"], 0) << out;
        EXPECT_EQ(kv.count("gaveUp"), 0u) << out;
        reopens += kv["reopens"];
        notOk += kv["notOk"];
        for (int j = 0; j < kHandles; ++j) {
            std::string tag = "L" + std::to_string(i) + "_" + std::to_string(j);
            processedByTag[tag] = kv[tag];
        }
    }
    EXPECT_GT(g_notOkCount, 0) << "the relay never ran";
    EXPECT_GT(notOk, 0) << "no client received the relayed message";

    /* This process's ACCID is the last; after it nothing is left. */
    EXPECT_EQ(VeskOK(keeper), FALSE);
    EXPECT_EQ(VeskShutdown(keeper), TRUE);
    keeper = nullptr;
    EXPECT_EQ(shared->accidCount, 0u);
    EXPECT_EQ(shared->accidList, nullptr);
    EXPECT_EQ(shared->cmdHeap, nullptr);
    QfHeapStats stats = Stats();
    EXPECT_EQ(stats.heapCount, 0u) << LiveListing();
    EXPECT_EQ(stats.blockCount, 0u) << LiveListing();
    EXPECT_EQ(stats.startCount, 0);
    EXPECT_EQ(stats.badCalls, 0u) << stats.lastBadCall;

    /* The simulator's log: every processed write once, no value twice. */
    Send(sim, "quit\n");
    ASSERT_EQ(WaitForSingleObject(sim.info.hProcess, 60000), WAIT_OBJECT_0);
    std::map<std::string, long> logged;
    std::set<std::string> values;
    long duplicates = 0, commands = 0;
    for (const std::string& line : vesk_test::Lines(vesk_test::ReadTextFile(dir + "events.jsonl"))) {
        if (line.find("\"processed\":true") == std::string::npos) continue;
        ++commands;
        const std::string tag = Member(line, "tag");
        ++logged[tag];
        if (Member(line, "command") != "SetDiscrete" &&
            !values.insert(tag + "=" + Member(line, "value")).second) {
            ++duplicates;
        }
    }
    EXPECT_EQ(duplicates, 0);
    long written = 0;
    for (const auto& [tag, n] : processedByTag) {
        EXPECT_EQ(logged[tag], n) << tag;
        written += n;
    }
    EXPECT_EQ(commands, written);

    printf("[ load     ] %d clients x %ld cycles in %.1f s: %ld writes processed, %ld cycles cut "
           "short by the relay and run again, %d relays to this window\n",
           kClients, cycles, elapsed / 1000.0, written, reopens, g_notOkCount);
    ::testing::Test::RecordProperty("cycles", static_cast<int>(kClients * cycles));
    ::testing::Test::RecordProperty("milliseconds", static_cast<int>(elapsed));
}

}  // namespace
