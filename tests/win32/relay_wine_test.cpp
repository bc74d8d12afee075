/*
 * This file contains the relay test with real processes under Wine: the
 * runtime simulator, a first client process (relay-client.exe) that opens
 * the first ACCID and dispatches messages, and this process, a second
 * client with two ACCIDs for one window. When the simulator goes down, the
 * first client's hidden window receives the runtime's not-OK message and
 * relays it to every client window on the machine; afterwards every ACCID is
 * not OK, and once all are shut down the shared heap arena is empty and the
 * heap library stopped.
 *
 * Waits are bounded only so that a broken run ends instead of hanging; no
 * result depends on how long anything took.
 */
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include <functional>
#include <map>
#include <string>

#include "database/vesk/access.h"
#include "not_ok_window.h"
#include "testbed/halspt/sim_shared.h"
#include "testbed/qfheap/qfheap_report.h"
#include "vesk.h"

namespace {

constexpr DWORD kBudgetMs = 60000; /* for any one step; only a broken run gets near it */

/* Dispatches this thread's messages until `done` holds; false when the
 * budget runs out first or `watch` (a process) ends first. */
bool PumpUntil(const std::function<bool()>& done, HANDLE watch) {
    DWORD start = GetTickCount();
    for (;;) {
        Drain();
        if (done()) return true;
        if (GetTickCount() - start > kBudgetMs) return false;
        DWORD n = watch != nullptr ? 1 : 0;
        DWORD r = MsgWaitForMultipleObjects(n, &watch, FALSE, 100, QS_ALLINPUT);
        if (n == 1 && r == WAIT_OBJECT_0) {
            Drain();
            return done();
        }
    }
}

std::string Directory(const std::string& path) {
    size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

std::string OwnDirectory() {
    char path[MAX_PATH] = {0};
    GetModuleFileNameA(nullptr, path, sizeof path - 1);
    return Directory(path);
}

/* The testbed heap library's own named exports, from the copy VESK.dll
 * loaded into this process. */
template <typename Fn>
Fn HeapExport(const char* name) {
    FARPROC proc = GetProcAddress(GetModuleHandleA("QFHEAP.dll"), name);
    return reinterpret_cast<Fn>(reinterpret_cast<void (*)(void)>(proc));
}

BOOL GetStats(QfHeapStats* stats) {
    auto fn = HeapExport<BOOL(WINAPI*)(QfHeapStats*)>("QfHeapGetStats");
    return fn != nullptr && fn(stats);
}

std::string LiveBlocks() {
    static char listing[16384];
    auto fn = HeapExport<DWORD(WINAPI*)(char*, DWORD)>("QfHeapReportLive");
    if (fn == nullptr) return "(no listing)";
    fn(listing, sizeof listing);
    return listing;
}

/* Empty, or "." and the test's instance name, as the testbed appends it to
 * the names of its shared objects. */
std::string InstanceSuffix() {
    auto fn = HeapExport<const char*(WINAPI*)(void)>("QfHeapInstanceSuffix");
    return fn != nullptr ? fn() : "";
}

std::string Named(const char* base) {
    return std::string(base) + InstanceSuffix();
}

std::string ReadAll(HANDLE file) {
    std::string out;
    char buffer[1024];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) out.append(buffer, got);
    return out;
}

/* What a child has written to its output pipe so far; never blocks. */
std::string ReadAvailable(HANDLE pipe) {
    std::string out;
    char buffer[1024];
    DWORD ready = 0, got = 0;
    while (PeekNamedPipe(pipe, nullptr, 0, nullptr, &ready, nullptr) && ready > 0 &&
           ReadFile(pipe, buffer, ready < sizeof buffer ? ready : sizeof buffer, &got, nullptr) &&
           got > 0) {
        out.append(buffer, got);
    }
    return out;
}

/* "key=value" lines. */
std::map<std::string, long> Parse(const std::string& text) {
    std::map<std::string, long> out;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        std::string line =
            text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        size_t eq = line.find('=');
        if (eq != std::string::npos)
            out[line.substr(0, eq)] = strtol(line.c_str() + eq + 1, nullptr, 10);
        if (end == std::string::npos) break;
        pos = end + 1;
    }
    return out;
}

struct Child {
    PROCESS_INFORMATION info{};
    HANDLE input = nullptr;  /* our end of its standard input, when piped */
    HANDLE output = nullptr; /* our end of its standard output, when piped */

    bool Running() const {
        return info.hProcess != nullptr && WaitForSingleObject(info.hProcess, 0) == WAIT_TIMEOUT;
    }
};

/* Starts a program of the build's own directory. Its standard input is a
 * pipe when `pipeInput`; its standard output and error go to `outputFile`,
 * or to a pipe when that is null. */
bool Start(const std::string& commandLine, bool pipeInput, HANDLE outputFile, Child* child) {
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE childIn = nullptr, childOut = outputFile;
    if (pipeInput) {
        if (!CreatePipe(&childIn, &child->input, &inherit, 0)) return false;
        SetHandleInformation(child->input, HANDLE_FLAG_INHERIT, 0);
    } else {
        childIn = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                              OPEN_EXISTING, 0, nullptr);
    }
    if (outputFile == nullptr) {
        if (!CreatePipe(&child->output, &childOut, &inherit, 0)) return false;
        SetHandleInformation(child->output, HANDLE_FLAG_INHERIT, 0);
    }
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = childIn;
    startup.hStdOutput = childOut;
    startup.hStdError = childOut;
    std::string line = commandLine;
    BOOL ok = CreateProcessA(nullptr, &line[0], nullptr, nullptr, TRUE, 0, nullptr,
                             OwnDirectory().c_str(), &startup, &child->info);
    CloseHandle(childIn);
    if (outputFile == nullptr) CloseHandle(childOut);
    return ok != FALSE;
}

void Send(Child& child, const char* line) {
    DWORD written = 0;
    WriteFile(child.input, line, static_cast<DWORD>(strlen(line)), &written, nullptr);
}

/* Ends a child we started: asks it (finish), waits, and only then forces it. */
void Stop(Child& child, const std::function<void()>& ask) {
    if (child.info.hProcess == nullptr) return;
    if (child.Running()) {
        ask();
        if (WaitForSingleObject(child.info.hProcess, kBudgetMs) != WAIT_OBJECT_0) {
            TerminateProcess(child.info.hProcess, 99);
            WaitForSingleObject(child.info.hProcess, kBudgetMs);
        }
    }
    for (HANDLE* h : {&child.input, &child.output, &child.info.hProcess, &child.info.hThread}) {
        if (*h != nullptr) CloseHandle(*h);
        *h = nullptr;
    }
}

BOOL RuntimeAvailable() {
    /* HALSPT's runtime-available query, by its ordinal as VESK.dll imports it. */
    using AvailableFn = BOOL(WINAPI*)(void);
    FARPROC proc = GetProcAddress(GetModuleHandleA("HALSPT.dll"), MAKEINTRESOURCEA(143));
    if (proc == nullptr) return FALSE;
    return reinterpret_cast<AvailableFn>(reinterpret_cast<void (*)(void)>(proc))();
}

class RelayAcrossProcesses : public ::testing::Test {
protected:
    void SetUp() override {
        g_notOkMessage = RegisterWindowMessageA("rdbNotOkMsg");
        g_notOkCount = 0;

        simLogPath = OwnDirectory() + "\\relay_wine_test" + InstanceSuffix() + ".sim.txt";
        SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
        simLog = CreateFileA(simLogPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                             CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(simLog, INVALID_HANDLE_VALUE);

        /* The simulator sets its ready event once its state is published. */
        HANDLE ready =
            CreateEventA(nullptr, TRUE, FALSE, Named(vesk::sim::kReadyEventName).c_str());
        ASSERT_NE(ready, nullptr);
        ASSERT_TRUE(Start("ostrel-sim.exe", true, simLog, &sim)) << GetLastError();
        HANDLE both[2] = {ready, sim.info.hProcess};
        DWORD r = WaitForMultipleObjects(2, both, FALSE, kBudgetMs);
        CloseHandle(ready);
        ASSERT_EQ(r, WAIT_OBJECT_0) << "the simulator did not get ready\n" << SimOutput();

        QfHeapStats stats{};
        ASSERT_TRUE(GetStats(&stats));
        ASSERT_TRUE(stats.mapped) << stats.mapError;
        ASSERT_EQ(stats.blockCount, 0u) << "the arena is not fresh:\n" << LiveBlocks();
        ASSERT_EQ(stats.startCount, 0);

        window = MakeNotOkCountingWindow("VeskRelayTestClient", "relay test client");
        ASSERT_NE(window, nullptr);
    }

    void TearDown() override {
        for (ACCID* a : {&b1, &b2}) {
            if (*a != nullptr) VeskShutdown(*a);
            *a = nullptr;
        }
        Stop(clientA, [&] { SetEvent(finish); });
        Stop(sim, [&] {
            Send(sim, "quit\n");
            CloseHandle(sim.input);
            sim.input = nullptr;
        });
        if (finish != nullptr) CloseHandle(finish);
        if (opened != nullptr) CloseHandle(opened);
        if (simLog != nullptr && simLog != INVALID_HANDLE_VALUE) CloseHandle(simLog);
        if (window != nullptr) DestroyWindow(window);
        if (HasFailure()) printf("simulator output:\n%s\n", SimOutput().c_str());
    }

    std::string SimOutput() {
        HANDLE f = CreateFileA(simLogPath.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, 0, nullptr);
        if (f == INVALID_HANDLE_VALUE) return "(no output)";
        std::string text = ReadAll(f);
        CloseHandle(f);
        return text;
    }

    /* The window the simulator has registered for the not-OK message. */
    HWND RegisteredWindow() {
        HANDLE m = OpenFileMappingA(FILE_MAP_READ, FALSE, Named(vesk::sim::kMappingName).c_str());
        if (m == nullptr) return nullptr;
        auto* shared =
            static_cast<const vesk::sim::Shared*>(MapViewOfFile(m, FILE_MAP_READ, 0, 0, 0));
        HWND w =
            shared ? reinterpret_cast<HWND>(static_cast<UINT_PTR>(shared->notOkWindow)) : nullptr;
        if (shared) UnmapViewOfFile(shared);
        CloseHandle(m);
        return w;
    }

    Child sim, clientA;
    HANDLE simLog = nullptr;
    std::string simLogPath;
    HANDLE opened = nullptr, finish = nullptr;
    HWND window = nullptr;
    ACCID b1 = nullptr, b2 = nullptr;
};

TEST_F(RelayAcrossProcesses, NotOkReachesEveryClientAndEverythingIsFreedAfterwards) {
    /* Process A opens the first ACCID on the machine and dispatches. */
    std::string openedName = Named("vesk.relaytest.opened");
    std::string finishName = Named("vesk.relaytest.finish");
    opened = CreateEventA(nullptr, TRUE, FALSE, openedName.c_str());
    finish = CreateEventA(nullptr, TRUE, FALSE, finishName.c_str());
    ASSERT_TRUE(opened && finish);
    ASSERT_TRUE(
        Start("relay-client.exe " + openedName + " " + finishName, false, nullptr, &clientA))
        << GetLastError();
    HANDLE both[2] = {opened, clientA.info.hProcess};
    ASSERT_EQ(WaitForMultipleObjects(2, both, FALSE, kBudgetMs), WAIT_OBJECT_0)
        << "process A did not open its ACCID: " << ReadAvailable(clientA.output);

    HWND registered = RegisteredWindow();
    ASSERT_NE(registered, nullptr);
    DWORD owner = 0;
    GetWindowThreadProcessId(registered, &owner);
    EXPECT_EQ(owner, clientA.info.dwProcessId);
    char cls[32] = {0};
    GetClassNameA(registered, cls, sizeof cls);
    EXPECT_STREQ(cls, "Vesk");

    /* This process opens two ACCIDs for its own window and joins the list. */
    b1 = VeskInit(window, 0);
    b2 = VeskInit(window, 4);
    ASSERT_NE(b1, nullptr);
    ASSERT_NE(b2, nullptr);
    EXPECT_EQ(RegisteredWindow(), registered);
    EXPECT_EQ(b2->next, b1);
    ASSERT_NE(b1->next, nullptr);
    /* A's record, taken in A's process, reads the same here: the arena lies
     * at one address in every process. */
    EXPECT_EQ(b1->next->hWndOwn, registered);
    EXPECT_EQ(b1->next->next, nullptr);

    QfHeapStats stats{};
    GetStats(&stats);
    EXPECT_EQ(stats.startCount, 1);
    EXPECT_EQ(stats.heapCount, 4u);  /* the command heap and three own heaps */
    EXPECT_EQ(stats.blockCount, 6u); /* three records, three command blocks */

    /* The runtime goes down: A relays, this window gets one post per ACCID. */
    Send(sim, "down\n");
    ASSERT_TRUE(PumpUntil([] { return g_notOkCount >= 2; }, clientA.info.hProcess))
        << "posts received: " << g_notOkCount;

    /* Back up: the ACCIDs stay not OK all the same. */
    Send(sim, "up\n");
    ASSERT_TRUE(PumpUntil([] { return RuntimeAvailable() != FALSE; }, sim.info.hProcess));
    EXPECT_EQ(VeskOK(b1), FALSE);
    EXPECT_EQ(VeskOK(b2), FALSE);

    /* A reports what it saw and shuts down; the relay cannot run again. */
    SetEvent(finish);
    ASSERT_EQ(WaitForSingleObject(clientA.info.hProcess, kBudgetMs), WAIT_OBJECT_0);
    std::string reportA = ReadAvailable(clientA.output);
    DWORD exitA = 1;
    GetExitCodeProcess(clientA.info.hProcess, &exitA);
    EXPECT_EQ(exitA, 0u) << reportA;
    std::map<std::string, long> a = Parse(reportA);
    EXPECT_EQ(a["open"], 1) << reportA;
    EXPECT_EQ(a["notOk"], 1) << reportA;
    EXPECT_EQ(a["ok"], 0) << reportA;
    EXPECT_EQ(a["shutdown"], 1) << reportA;
    EXPECT_EQ(a.count("gaveUp"), 0u) << reportA;

    Drain();
    EXPECT_EQ(g_notOkCount, 2);

    EXPECT_EQ(VeskShutdown(b1), TRUE);
    b1 = nullptr;
    EXPECT_EQ(VeskShutdown(b2), TRUE);
    b2 = nullptr;

    GetStats(&stats);
    EXPECT_EQ(stats.blockCount, 0u) << LiveBlocks();
    EXPECT_EQ(stats.heapCount, 0u) << LiveBlocks();
    EXPECT_EQ(stats.startCount, 0);
    EXPECT_EQ(stats.badCalls, 0u) << stats.lastBadCall;
    EXPECT_EQ(RegisteredWindow(), nullptr);
}

}  // namespace
