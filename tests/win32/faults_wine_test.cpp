/*
 * This file contains the fault tests under Wine: the runtime and client
 * processes ending in the middle of their work.
 *
 * - The simulator is killed during a stream of message writes: every write
 *   still returns 1 at once, the runtime's mark shows which were handled,
 *   and each one that was not is reported "not processed" in the logger's
 *   file, once.
 * - A client process is killed while it holds two ACCIDs: another client
 *   goes on cycling, its first open takes the dead client's records back,
 *   and the relay reaches everyone left.
 * - A client is killed while it holds the library's machine-wide lock:
 *   the next open waits for it while it lives and goes ahead once it died.
 *
 * Waits are bounded only so that a hung process fails the test instead of
 * stopping it.
 */
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include <atomic>
#include <string>
#include <vector>

#include "catalogue/command_block.h"
#include "database/vesk/access.h"
#include "tests/win32/load_util.h"
#include "vesk.h"

namespace {

using namespace vesk_load;

constexpr DWORD kBudgetMs = 120000;
constexpr int kKillAfter = 40;
const char kNotProcessed[] =
    "DBG: RDB Command 04 not processed ... Ostrel shutdown? old version of Ostrel?";

int Occurrences(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class Faults : public ::testing::Test {
protected:
    void SetUp() override {
        dir = vesk_test::MakeTempDir("vesk-faults");
        SetEnvironmentVariableA("QFDEBUG_LOG", (dir + "qfdebug.log").c_str());
        std::vector<std::string> rows = {"M1,message", "R1,real"};
        for (const std::string& row : LoadTagRows(2, 10)) rows.push_back(row);
        ASSERT_TRUE(WriteTagFile(dir + "tags.csv", rows));
        ASSERT_TRUE(StartSimulator(dir, &sim)) << testbed::ReadWholeFile(dir + "sim.txt");
        ASSERT_EQ(HeapStats().blockCount, 0u) << "the arena is not fresh:\n" << LiveListing();
        window = MakeCountingWindow();
        ASSERT_NE(window, nullptr);
        g_notOkCount = 0;
    }

    void TearDown() override {
        for (Process* p : {&clientA, &clientB}) p->Finish(0);
        for (ACCID a : accids) VeskShutdown(a);
        if (deadWindow != nullptr) VeskShutdownAllAssociated(deadWindow);
        sim.Stop(30000);
        if (progress != nullptr) UnmapViewOfFile(const_cast<LONG*>(progress));
        if (mapping != nullptr) CloseHandle(mapping);
        if (window != nullptr) DestroyWindow(window);
        if (!HasFailure()) {
            vesk_test::RemoveTempDir(dir);
        } else {
            printf("files of the run kept in %s\n", dir.c_str());
        }
    }

    /* After every test: nothing of the library is left on the machine. */
    void ExpectNothingLeft() {
        vesk::SharedSection* shared = Shared();
        ASSERT_NE(shared, nullptr);
        EXPECT_EQ(shared->accidCount, 0u);
        EXPECT_EQ(shared->accidList, nullptr);
        QfHeapStats stats = HeapStats();
        EXPECT_EQ(stats.heapCount, 0u) << LiveListing();
        EXPECT_EQ(stats.blockCount, 0u) << LiveListing();
        EXPECT_EQ(stats.startCount, 0);
        EXPECT_EQ(stats.badCalls, 0u) << stats.lastBadCall;
    }

    ACCID Open() {
        ACCID a = VeskInit(window, 0);
        if (a != nullptr) accids.push_back(a);
        return a;
    }
    void Close(ACCID a) {
        for (size_t i = 0; i < accids.size(); ++i) {
            if (accids[i] == a) accids.erase(accids.begin() + static_cast<long>(i));
        }
        VeskShutdown(a);
    }

    std::string dir;
    Simulator sim;
    Process clientA, clientB;
    HWND window = nullptr;
    HWND deadWindow = nullptr; /* the killed client's, while its ACCIDs are left */
    std::vector<ACCID> accids;
    HANDLE mapping = nullptr;
    LONG volatile* progress = nullptr;
};

TEST_F(Faults, SimulatorKilledDuringWritesEveryWriteReturnsAndTheLostOnesAreReported) {
    ACCID a = Open();
    ASSERT_NE(a, nullptr);
    HPT h = VeskHandleCreate(a, "M1");
    ASSERT_NE(h, nullptr);
    const auto* block = static_cast<const vesk::RdbCommand*>(a->rdbCmd);

    constexpr int kWrites = 300;
    /* Another thread kills the simulator once enough writes went through,
     * so the kill can land in the middle of one. */
    struct Killer {
        std::atomic<int> written{0};
        HANDLE simulator;
        static DWORD WINAPI Run(void* self) {
            auto* k = static_cast<Killer*>(self);
            while (k->written < kKillAfter) Sleep(1);
            TerminateProcess(k->simulator, 9);
            return 0;
        }
    } killer;
    killer.simulator = sim.process().handle();
    HANDLE killerThread = CreateThread(nullptr, 0, &Killer::Run, &killer, 0, nullptr);
    ASSERT_NE(killerThread, nullptr);
    HANDLE simProcess = sim.process().handle();

    std::vector<int> results, processed;
    DWORD slowest = 0;
    for (int n = 0; n < kWrites; ++n) {
        char text[32];
        snprintf(text, sizeof text, "w%d", n);
        const DWORD before = GetTickCount();
        results.push_back(VeskWriteM(a, h, text));
        const DWORD took = GetTickCount() - before;
        slowest = took > slowest ? took : slowest;
        processed.push_back(block->processed != 0);
        ++killer.written;
    }
    EXPECT_EQ(WaitForSingleObject(killerThread, kBudgetMs), WAIT_OBJECT_0);
    CloseHandle(killerThread);
    WaitForSingleObject(simProcess, 10000);

    /* Handled up to the kill, none after; every write returned 1. */
    int handled = 0;
    bool lostOne = false, handledAfterLoss = false;
    for (int n = 0; n < kWrites; ++n) {
        EXPECT_EQ(results[n], 1) << "write " << n;
        handled += processed[n];
        handledAfterLoss = handledAfterLoss || (lostOne && processed[n]);
        lostOne = lostOne || !processed[n];
    }
    EXPECT_GE(handled, kKillAfter);
    EXPECT_LT(handled, kWrites);
    EXPECT_FALSE(handledAfterLoss);
    /* No write waited longer than HALSPT's bound on a send, with room to
     * spare: a dead runtime does not hold its clients up. */
    EXPECT_LT(slowest, 5000u);

    const std::string log = testbed::ReadWholeFile(dir + "qfdebug.log");
    EXPECT_EQ(Occurrences(log, kNotProcessed), kWrites - handled) << log;

    EXPECT_EQ(VeskOK(a), FALSE);
    Close(a);
    ExpectNothingLeft();
    printf(
        "[ faults   ] %d writes, %d handled before the kill, %d reported not processed, "
        "slowest write %lu ms\n",
        kWrites, handled, kWrites - handled, static_cast<unsigned long>(slowest));
}

TEST_F(Faults, ClientKilledWithAccidsOpenOthersGoOnAndItsRecordsAreReaped) {
    ACCID keeper = Open(); /* registers this process's window for the relay */
    ASSERT_NE(keeper, nullptr);

    const std::string openedName = Named("vesk.faulttest.opened");
    HANDLE opened = CreateEventA(nullptr, TRUE, FALSE, openedName.c_str());
    ASSERT_NE(opened, nullptr);
    ASSERT_TRUE(
        clientA.Start("load-client.exe", "hold " + openedName, OutputTo(dir + "clientA.txt")));
    HANDLE both[2] = {opened, clientA.handle()};
    ASSERT_EQ(WaitForMultipleObjects(2, both, FALSE, kBudgetMs), WAIT_OBJECT_0)
        << testbed::ReadWholeFile(dir + "clientA.txt");
    CloseHandle(opened);
    const long windowA = KeyValues(testbed::ReadWholeFile(dir + "clientA.txt"))["window"];
    deadWindow = static_cast<HWND>(ULongToHandle(static_cast<unsigned long>(windowA)));
    ASSERT_NE(deadWindow, nullptr);
    vesk::SharedSection* shared = Shared();
    ASSERT_EQ(shared->accidCount, 3u);

    /* A dies with its two ACCIDs in the list. */
    ASSERT_TRUE(TerminateProcess(clientA.handle(), 9));
    ASSERT_EQ(WaitForSingleObject(clientA.handle(), kBudgetMs), WAIT_OBJECT_0);
    EXPECT_FALSE(IsWindow(deadWindow));

    /* B cycles meanwhile, and the relay runs in the middle of its run. */
    const std::string mappingName = Named("vesk.faulttest.progress");
    mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096,
                                 mappingName.c_str());
    ASSERT_NE(mapping, nullptr);
    progress = static_cast<LONG volatile*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    ASSERT_NE(progress, nullptr);
    constexpr long kCycles = 300;
    ASSERT_TRUE(clientB.Start("load-client.exe",
                              "cycles 1 " + std::to_string(kCycles) + " " + mappingName,
                              OutputTo(dir + "clientB.txt")));
    ASSERT_TRUE(PumpUntil([&] { return progress[1] >= 20; }, kBudgetMs))
        << testbed::ReadWholeFile(dir + "clientB.txt");

    /* B gets the relay's post only if it holds an ACCID at that moment;
     * this process always does. */
    sim.Send("down");
    ASSERT_TRUE(PumpUntil([&] { return g_notOkCount > 0; }, kBudgetMs)) << "the relay did not run";
    /* The dead client's records went with B's first open; every record
     * left was marked. */
    for (VeskAccess* r = shared->accidList; r != nullptr; r = r->next) {
        EXPECT_NE(r->hWndClient, deadWindow) << "a record of the dead client is left";
        EXPECT_EQ(r->ok, 0u);
    }
    EXPECT_EQ(VeskOK(keeper), FALSE);
    sim.Send("up");

    ASSERT_EQ(WaitForSingleObject(clientB.handle(), kBudgetMs), WAIT_OBJECT_0) << "client B hung";
    DWORD code = 99;
    GetExitCodeProcess(clientB.handle(), &code);
    const std::string outB = testbed::ReadWholeFile(dir + "clientB.txt");
    EXPECT_EQ(code, 0u) << outB;
    EXPECT_EQ(KeyValues(outB)["cycles"], kCycles) << outB;
    EXPECT_EQ(KeyValues(outB)["mismatches"], 0) << outB;

    /* Shutting the dead client's window down finds nothing left. */
    VeskShutdownAllAssociated(deadWindow);
    deadWindow = nullptr;
    EXPECT_EQ(shared->accidCount, 1u);
    Close(keeper);
    ExpectNothingLeft();
}

TEST_F(Faults, ClientKilledHoldingTheLockDoesNotStopTheMachine) {
    const std::string heldName = Named("vesk.faulttest.held");
    HANDLE held = CreateEventA(nullptr, TRUE, FALSE, heldName.c_str());
    ASSERT_NE(held, nullptr);
    ASSERT_TRUE(
        clientA.Start("load-client.exe", "lock " + heldName, OutputTo(dir + "clientA.txt")));
    HANDLE both[2] = {held, clientA.handle()};
    ASSERT_EQ(WaitForMultipleObjects(2, both, FALSE, kBudgetMs), WAIT_OBJECT_0)
        << testbed::ReadWholeFile(dir + "clientA.txt");
    CloseHandle(held);

    /* An open and its shutdown on a thread of their own, which owns the
     * ACCID's hidden window. */
    struct Opener {
        HWND client;
        BOOL opened = FALSE, shutDown = FALSE;
        static DWORD WINAPI Run(void* self) {
            auto* o = static_cast<Opener*>(self);
            ACCID a = VeskInit_AS(o->client, 0);
            o->opened = a != nullptr;
            o->shutDown = a != nullptr && VeskShutdown(a);
            return 0;
        }
    } opener{window};
    HANDLE thread = CreateThread(nullptr, 0, &Opener::Run, &opener, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    /* While the holder lives the open waits. */
    EXPECT_EQ(WaitForSingleObject(thread, 1000), static_cast<DWORD>(WAIT_TIMEOUT))
        << "the open did not wait for the lock";

    ASSERT_TRUE(TerminateProcess(clientA.handle(), 9));
    EXPECT_EQ(WaitForSingleObject(thread, kBudgetMs), WAIT_OBJECT_0) << "the open hung";
    CloseHandle(thread);
    EXPECT_TRUE(opener.opened);
    EXPECT_TRUE(opener.shutDown);
    ExpectNothingLeft();
}

}  // namespace
