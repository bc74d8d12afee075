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
#include "testbed/halspt/sim_shared.h"
#include "testbed/qfheap/qfheap_report.h"
#include "testbed/tests/support/wine_test_support.h"
#include "tests/win32/load_util.h"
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

using testbed::HeapStats;
using testbed::LiveListing;
using testbed::Named;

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

        ASSERT_TRUE(sim.StartWith(
            "", testbed::OutputTo(testbed::ProgramDir() + Named("relay_wine_test") + ".sim.txt")))
            << "the simulator did not get ready\n"
            << sim.ConsoleOutput();

        QfHeapStats stats = HeapStats();
        ASSERT_TRUE(stats.mapped) << stats.mapError;
        ASSERT_EQ(stats.blockCount, 0u) << "the arena is not fresh:\n" << LiveListing();
        ASSERT_EQ(stats.startCount, 0);

        window = MakeNotOkCountingWindow("VeskRelayTestClient", "relay test client");
        ASSERT_NE(window, nullptr);
    }

    void TearDown() override {
        for (ACCID* a : {&b1, &b2}) {
            if (*a != nullptr) VeskShutdown(*a);
            *a = nullptr;
        }
        /* Process A is asked to finish before it is forced to. */
        if (clientA.Alive()) SetEvent(finish);
        clientA.Finish(kBudgetMs);
        sim.Stop(kBudgetMs);
        if (finish != nullptr) CloseHandle(finish);
        if (opened != nullptr) CloseHandle(opened);
        if (window != nullptr) DestroyWindow(window);
        if (HasFailure()) printf("simulator output:\n%s\n", sim.ConsoleOutput().c_str());
    }

    /* The window the simulator has registered for the not-OK message. */
    static HWND RegisteredWindow() { return testbed::ReadPublished().notOkWindow; }

    testbed::Simulator sim;
    testbed::Process clientA;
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
    testbed::StartOptions reportOnPipe;
    reportOnPipe.output = testbed::Output::kMergedPipe;
    reportOnPipe.pipeInput = false;
    reportOnPipe.inProgramDir = true;
    ASSERT_TRUE(clientA.Start("relay-client.exe", openedName + " " + finishName, reportOnPipe))
        << GetLastError();
    HANDLE both[2] = {opened, clientA.handle()};
    ASSERT_EQ(WaitForMultipleObjects(2, both, FALSE, kBudgetMs), WAIT_OBJECT_0)
        << "process A did not open its ACCID: " << clientA.Available();

    HWND registered = RegisteredWindow();
    ASSERT_NE(registered, nullptr);
    DWORD owner = 0;
    GetWindowThreadProcessId(registered, &owner);
    EXPECT_EQ(owner, clientA.id());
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

    QfHeapStats stats = HeapStats();
    EXPECT_EQ(stats.startCount, 1);
    EXPECT_EQ(stats.heapCount, 4u);  /* the command heap and three own heaps */
    EXPECT_EQ(stats.blockCount, 6u); /* three records, three command blocks */

    /* The runtime goes down: A relays, this window gets one post per ACCID. */
    sim.Send("down");
    ASSERT_TRUE(PumpUntil([] { return g_notOkCount >= 2; }, clientA.handle()))
        << "posts received: " << g_notOkCount;

    /* Back up: the ACCIDs stay not OK all the same. */
    sim.Send("up");
    ASSERT_TRUE(PumpUntil([] { return RuntimeAvailable() != FALSE; }, sim.process().handle()));
    EXPECT_EQ(VeskOK(b1), FALSE);
    EXPECT_EQ(VeskOK(b2), FALSE);

    /* A reports what it saw and shuts down; the relay cannot run again. */
    SetEvent(finish);
    ASSERT_TRUE(clientA.WaitFor(kBudgetMs));
    std::string reportA = clientA.Available();
    DWORD exitA = clientA.ExitCode();
    EXPECT_EQ(exitA, 0u) << reportA;
    std::map<std::string, long> a = vesk_load::KeyValues(reportA);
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

    stats = HeapStats();
    EXPECT_EQ(stats.blockCount, 0u) << LiveListing();
    EXPECT_EQ(stats.heapCount, 0u) << LiveListing();
    EXPECT_EQ(stats.startCount, 0);
    EXPECT_EQ(stats.badCalls, 0u) << stats.lastBadCall;
    EXPECT_EQ(RegisteredWindow(), nullptr);
}

}  // namespace
