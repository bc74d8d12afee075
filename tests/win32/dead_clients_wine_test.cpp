/*
 * This file contains the tests under Wine of what ended and hostile
 * processes leave to the others on the machine:
 *
 * - names of the machine-wide lock squatted by events: opens are refused
 *   with the cause, and nothing runs unguarded (first, before this process
 *   has made the lock);
 * - the client whose hidden window is registered is killed: the next open
 *   takes its records back, another window takes the registration, and the
 *   runtime's going down reaches every survivor;
 * - a foreign process that holds the lock: the registered window keeps
 *   answering, an open gives up after the bound, a shutdown finishes its
 *   own part, and once the holder is gone the relay and the next open do
 *   the rest;
 * - a second shutdown of the same ACCID;
 * - the registered client killed and the runtime going down with no open
 *   in between: a survivor's watch takes the registration over and tells
 *   every survivor;
 * - a shutdown from another process of a live process's ACCID, which is
 *   left working; a retry timer message with no retry due; a record whose
 *   owner's id a live process got again; a down and an up in one breath;
 * - last, eight cycling clients killed at random and started again, then
 *   an audit of the list, the count, the heap arena and the registration.
 *
 * Waits are bounded only so that a hung process fails the test instead of
 * stopping it; the figures printed are measured, not asserted.
 */
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include <random>
#include <string>
#include <vector>

#include "database/vesk/access.h"
#include "database/vesk/frame.h"
#include "tests/win32/load_util.h"
#include "vesk.h"

namespace {

using namespace vesk_load;

constexpr DWORD kBudgetMs = 120000;
constexpr int kCyclingClients = 8;
constexpr int kRandomKills = 100;

void PumpFor(DWORD ms) {
    PumpUntil([] { return false; }, ms);
}

std::vector<VeskAccess*> Listed() {
    std::vector<VeskAccess*> out;
    for (VeskAccess* a = Shared()->accidList; a != nullptr && out.size() < 1000; a = a->next) {
        out.push_back(a);
    }
    return out;
}

class DeadClients : public ::testing::Test {
protected:
    void SetUp() override {
        dir = vesk_test::MakeTempDir("vesk-dead");
        SetEnvironmentVariableA("QFDEBUG_LOG", (dir + "qfdebug.log").c_str());
        ASSERT_TRUE(WriteTagFile(dir + "tags.csv", LoadTagRows(kCyclingClients, 10)));
        ASSERT_TRUE(StartSimulator(dir, &sim)) << testbed::ReadWholeFile(dir + "sim.txt");
        ASSERT_EQ(HeapStats().blockCount, 0u) << "the arena is not fresh:\n" << LiveListing();
        window = MakeCountingWindow();
        ASSERT_NE(window, nullptr);
        g_notOkCount = 0;
    }

    void TearDown() override {
        for (Process& p : clients) p.Finish(0);
        for (ACCID a : accids) VeskShutdown(a);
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

    /* The list walks whole from its head with its back links, the count is
     * its length, the arena holds exactly the listed records' blocks and
     * heaps, and the registration names a live hidden window of a listed
     * ACCID. `handles` is the number of handles the listed ACCIDs hold. */
    void ExpectSoundMachine(unsigned handles, unsigned lostHeaps = 0, bool refusedAllowed = false) {
        vesk::SharedSection* shared = Shared();
        std::vector<VeskAccess*> list = Listed();
        VeskAccess* prev = nullptr;
        for (VeskAccess* a : list) {
            EXPECT_EQ(a->prev, prev);
            EXPECT_EQ(a->orphaned, 0u);
            prev = a;
        }
        EXPECT_EQ(shared->accidCount, list.size());
        QfHeapStats stats = HeapStats();
        EXPECT_EQ(stats.blockCount, 2 * list.size() + handles) << LiveListing();
        EXPECT_EQ(stats.heapCount, list.size() + 1 + lostHeaps) << LiveListing();
        EXPECT_EQ(stats.startCount, 1);
        if (!refusedAllowed) {
            EXPECT_EQ(stats.badCalls, 0u) << stats.lastBadCall;
        }
        HWND registered = RegisteredWindow();
        EXPECT_TRUE(IsWindow(registered));
        bool named = false;
        for (VeskAccess* a : list) named = named || a->hWndOwn == registered;
        EXPECT_TRUE(named) << "the registration names no listed ACCID's window";
    }

    void ExpectNothingLeft(bool refusedAllowed = false) {
        vesk::SharedSection* shared = Shared();
        EXPECT_EQ(shared->accidCount, 0u);
        EXPECT_EQ(shared->accidList, nullptr);
        QfHeapStats stats = HeapStats();
        EXPECT_EQ(stats.heapCount, 0u) << LiveListing();
        EXPECT_EQ(stats.blockCount, 0u) << LiveListing();
        EXPECT_EQ(stats.startCount, 0);
        if (!refusedAllowed) {
            EXPECT_EQ(stats.badCalls, 0u) << stats.lastBadCall;
        }
        EXPECT_EQ(RegisteredWindow(), nullptr);
    }

    ACCID Open(bool withWindow = true) {
        ACCID a = withWindow ? VeskInit(window, 0) : VeskInit_AS(window, 0);
        if (a != nullptr) accids.push_back(a);
        return a;
    }
    BOOL Close(ACCID a) {
        for (size_t i = 0; i < accids.size(); ++i) {
            if (accids[i] == a) accids.erase(accids.begin() + static_cast<long>(i));
        }
        return VeskShutdown(a);
    }

    /* Starts load-client.exe hold, which opens two ACCIDs with a handle
     * each on a window of its own and dispatches; returns that window. */
    HWND StartHolder(Process* p, const std::string& name) {
        const std::string eventName = Named(("vesk.deadtest." + name).c_str());
        HANDLE opened = CreateEventA(nullptr, TRUE, FALSE, eventName.c_str());
        EXPECT_NE(opened, nullptr);
        if (!p->Start("load-client.exe", "hold " + eventName, OutputTo(dir + name + ".txt"))) {
            CloseHandle(opened);
            return nullptr;
        }
        HANDLE both[2] = {opened, p->handle()};
        DWORD r = WaitForMultipleObjects(2, both, FALSE, kBudgetMs);
        CloseHandle(opened);
        if (r != WAIT_OBJECT_0) return nullptr;
        long w = KeyValues(testbed::ReadWholeFile(dir + name + ".txt"))["window"];
        return static_cast<HWND>(ULongToHandle(static_cast<unsigned long>(w)));
    }

    std::string dir;
    Simulator sim;
    std::vector<Process> clients;
    HWND window = nullptr;
    std::vector<ACCID> accids;
    HANDLE mapping = nullptr;
    LONG volatile* progress = nullptr;
};

/* Empty heaps that no listed record holds: what a process killed inside
 * the heap library's heap creation, after the heap was made and before the
 * call returned, leaves. No one but the heap library can know of them. */
std::vector<HANDLE> LostHeaps() {
    std::vector<HANDLE> lost;
    for (const std::string& line : vesk_test::Lines(LiveListing())) {
        unsigned long address = 0;
        if (sscanf(line.c_str(), "heap %lx created at", &address) != 1 ||
            line.find(": 0 blocks") == std::string::npos) {
            continue;
        }
        HANDLE heap = ULongToHandle(address);
        bool held = heap == Shared()->cmdHeap;
        for (VeskAccess* a : Listed()) held = held || a->hHeap == heap;
        if (!held) lost.push_back(heap);
    }
    return lost;
}

/* First: this process has not made the lock yet, and no other holds it. */
TEST_F(DeadClients, SquattedLockNamesRefuseOpensWithTheCause) {
    HANDLE global = CreateEventA(nullptr, TRUE, FALSE, "Global\\Vesk.AccidList");
    HANDLE local = CreateEventA(nullptr, TRUE, FALSE, "Local\\Vesk.AccidList");
    ASSERT_NE(global, nullptr);
    ASSERT_NE(local, nullptr);
    ASSERT_NE(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS))
        << "another process holds the lock";

    for (bool withWindow : {true, false}) {
        SetLastError(0);
        EXPECT_EQ(Open(withWindow), nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(VESK_ERROR_LOCK_UNUSABLE));
    }
    /* Nothing ran unguarded. */
    EXPECT_EQ(Shared()->accidCount, 0u);
    EXPECT_EQ(HeapStats().heapCount, 0u);
    EXPECT_EQ(HeapStats().startCount, 0);
    const std::string log = testbed::ReadWholeFile(dir + "qfdebug.log");
    EXPECT_NE(log.find("the ACCID list lock cannot be had"), std::string::npos) << log;

    /* Once the squatter is gone the lock is made and opens work. */
    CloseHandle(global);
    CloseHandle(local);
    ACCID a = Open();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(Close(a), TRUE);
    ExpectNothingLeft();
}

TEST_F(DeadClients, RegisteredClientKilledTheRuntimeGoingDownStillReachesEverySurvivor) {
    Process first, second;
    HWND firstWindow = StartHolder(&first, "first");
    ASSERT_NE(firstWindow, nullptr) << testbed::ReadWholeFile(dir + "first.txt");
    HWND registered = RegisteredWindow();
    ASSERT_NE(registered, nullptr) << "the first client registered no window";
    DWORD owner = 0;
    GetWindowThreadProcessId(registered, &owner);
    EXPECT_EQ(owner, first.id());

    HWND secondWindow = StartHolder(&second, "second");
    ASSERT_NE(secondWindow, nullptr) << testbed::ReadWholeFile(dir + "second.txt");
    ACCID mine = Open();
    ASSERT_NE(mine, nullptr);
    ASSERT_EQ(Shared()->accidCount, 5u);

    first.Kill();
    EXPECT_FALSE(IsWindow(registered));
    first.Finish(0);

    /* The next open, of any kind, takes the dead client's records back. */
    ACCID later = Open(false);
    ASSERT_NE(later, nullptr);
    for (VeskAccess* a : Listed()) EXPECT_NE(a->hWndClient, firstWindow);
    EXPECT_EQ(Shared()->accidCount, 4u);
    ExpectSoundMachine(2);
    const std::string log = testbed::ReadWholeFile(dir + "qfdebug.log");
    EXPECT_NE(log.find("ended without shutting it down"), std::string::npos) << log;

    sim.Send("down");
    ASSERT_TRUE(PumpUntil(
        [&] {
            for (VeskAccess* a : Listed()) {
                if (a->ok) return false;
            }
            return g_notOkCount >= 2;
        },
        kBudgetMs))
        << "the relay did not reach every survivor: " << g_notOkCount << " posts here";
    sim.Send("up");

    second.Kill();
    second.Finish(0);
    EXPECT_EQ(Close(later), TRUE);
    EXPECT_EQ(Close(mine), TRUE);
    ExpectNothingLeft();
}

/* The registered client is killed and the runtime goes down before any
 * process opens or shuts anything down: a survivor's window takes the
 * registration over from its watch and tells every survivor. Three rounds;
 * the figure is the longest time from the kill until every survivor's
 * ACCID was marked and this process's window told. */
TEST_F(DeadClients, RegisteredClientKilledThenDownWithNoOpenStillReachesEverySurvivor) {
    DWORD longest = 0;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round + 1));
        Process first, second;
        HWND firstWindow = StartHolder(&first, "first" + std::to_string(round));
        ASSERT_NE(firstWindow, nullptr);
        DWORD owner = 0;
        GetWindowThreadProcessId(RegisteredWindow(), &owner);
        ASSERT_EQ(owner, first.id());
        ASSERT_NE(StartHolder(&second, "second" + std::to_string(round)), nullptr);
        ACCID mine = Open();
        ASSERT_NE(mine, nullptr);
        g_notOkCount = 0;

        const DWORD deadId = first.id();
        first.Kill();
        const DWORD killed = GetTickCount();
        first.Finish(0);
        sim.Send("down");
        const bool told = PumpUntil(
            [&] {
                for (VeskAccess* a : Listed()) {
                    if (a->owner.id != deadId && a->ok) return false;
                }
                return g_notOkCount >= 1;
            },
            kBudgetMs);
        const DWORD took = GetTickCount() - killed;
        EXPECT_TRUE(told) << "a survivor was never told: " << g_notOkCount << " posts here";
        if (took > longest) longest = took;
        sim.Send("up");
        PumpFor(200);

        second.Kill();
        second.Finish(0);
        EXPECT_EQ(Close(mine), TRUE);
        ACCID sweep = Open(false); /* takes back what the second left */
        ASSERT_NE(sweep, nullptr);
        EXPECT_EQ(Close(sweep), TRUE);
        ExpectNothingLeft();
    }
    printf(
        "[ hand-over ] longest time a down stayed untold after the registered client died: "
        "%lu ms\n",
        static_cast<unsigned long>(longest));
}

/* A shutdown from another process of a live process's ACCID (a stale
 * pointer, or a process that walks the list) leaves it working. */
TEST_F(DeadClients, ShutdownFromAnotherProcessLeavesTheVictimsAccidWorking) {
    Process victim;
    ASSERT_NE(StartHolder(&victim, "victim"), nullptr);
    ACCID mine = Open();
    ASSERT_NE(mine, nullptr);
    std::vector<VeskAccess*> theirs;
    for (VeskAccess* a : Listed()) {
        if (a->owner.id == victim.id()) theirs.push_back(a);
    }
    ASSERT_EQ(theirs.size(), 2u);
    for (VeskAccess* a : theirs) EXPECT_EQ(VeskShutdown(a), FALSE);
    EXPECT_EQ(Listed().size(), 3u);
    for (VeskAccess* a : theirs) {
        EXPECT_EQ(a->ok, 1u);
        EXPECT_EQ(a->orphaned, 0u);
    }
    ExpectSoundMachine(2);
    const std::string log = testbed::ReadWholeFile(dir + "qfdebug.log");
    EXPECT_NE(log.find("it is left open"), std::string::npos) << log;

    /* And the runtime's going down still reaches them. */
    sim.Send("down");
    EXPECT_TRUE(PumpUntil(
        [&] {
            for (VeskAccess* a : Listed()) {
                if (a->ok) return false;
            }
            return true;
        },
        kBudgetMs));
    sim.Send("up");
    victim.Kill();
    victim.Finish(0);
    EXPECT_EQ(Close(mine), TRUE);
    ACCID sweep = Open(false);
    ASSERT_NE(sweep, nullptr);
    EXPECT_EQ(Close(sweep), TRUE);
    ExpectNothingLeft();
}

/* Anyone may post WM_TIMER with the relay's retry id to a hidden window;
 * with no retry due it changes nothing. */
TEST_F(DeadClients, RetryTimerMessageWithNoRetryDueChangesNothing) {
    ACCID a = Open();
    ASSERT_NE(a, nullptr);
    ASSERT_TRUE(PostMessageA(a->hWndOwn, WM_TIMER, vesk::kRelayRetryTimer, 0));
    PumpFor(300);
    EXPECT_EQ(a->ok, 1u);
    EXPECT_EQ(g_notOkCount, 0);
    EXPECT_EQ(Close(a), TRUE);
    ExpectNothingLeft();
}

/* A record whose owner's id a live process has now, with another start
 * time, is of a process that ended: the next open takes it back. */
TEST_F(DeadClients, RecordOfAnEndedProcessWhoseIdALiveOneGotAgainIsTakenBack) {
    Process holder;
    ASSERT_NE(StartHolder(&holder, "holder"), nullptr);
    VeskAccess* plain = nullptr;
    for (VeskAccess* a : Listed()) {
        if (a->owner.id == holder.id() && a->hWndOwn == nullptr) plain = a;
    }
    ASSERT_NE(plain, nullptr);
    plain->owner.startLow ^= 1; /* as the process that had the id before left it */

    ACCID mine = Open(false);
    ASSERT_NE(mine, nullptr);
    for (VeskAccess* a : Listed()) EXPECT_NE(a, plain);
    EXPECT_EQ(Listed().size(), 2u);
    ExpectSoundMachine(1);
    const std::string log = testbed::ReadWholeFile(dir + "qfdebug.log");
    EXPECT_NE(log.find("ended without shutting it down"), std::string::npos) << log;

    holder.Kill();
    holder.Finish(0);
    EXPECT_EQ(Close(mine), TRUE);
    ExpectNothingLeft();
}

/* The runtime goes down and comes straight back while a live window holds
 * the registration: by the time the message is handled the runtime answers
 * that its database is available, and the clients must be told all the
 * same, since their connections are gone. So the relay cannot ask the
 * runtime before it acts, and a forged message acts as this one does. */
TEST_F(DeadClients, DownAndUpInOneBreathStillReachesEveryClient) {
    Process holder;
    ASSERT_NE(StartHolder(&holder, "holder"), nullptr);
    ACCID mine = Open();
    ASSERT_NE(mine, nullptr);
    sim.Send("down");
    sim.Send("up");
    EXPECT_TRUE(PumpUntil(
        [&] {
            for (VeskAccess* a : Listed()) {
                if (a->ok) return false;
            }
            return g_notOkCount >= 1;
        },
        kBudgetMs))
        << "a client was not told: " << g_notOkCount << " posts here";
    holder.Kill();
    holder.Finish(0);
    EXPECT_EQ(Close(mine), TRUE);
    ACCID sweep = Open(false);
    ASSERT_NE(sweep, nullptr);
    EXPECT_EQ(Close(sweep), TRUE);
    ExpectNothingLeft();
}

/* Answers WM_NULL from another thread, timed: what a runtime or a client
 * sees of a window whose thread is stuck. */
struct Prober {
    HWND target;
    DWORD tookMs = 0;
    LRESULT answered = 0;
    static DWORD WINAPI Run(void* self) {
        auto* p = static_cast<Prober*>(self);
        DWORD_PTR result = 0;
        const DWORD start = GetTickCount();
        p->answered = SendMessageTimeoutA(p->target, WM_NULL, 0, 0, SMTO_NORMAL, 15000, &result);
        p->tookMs = GetTickCount() - start;
        return 0;
    }
};

TEST_F(DeadClients, ForeignLockHolderCausesABoundedStallAndNothingElse) {
    ACCID registeredAccid = Open(); /* this process's window is the registered one */
    ACCID other = Open();
    ASSERT_NE(registeredAccid, nullptr);
    ASSERT_NE(other, nullptr);
    HWND otherHidden = other->hWndOwn;
    ASSERT_EQ(RegisteredWindow(), registeredAccid->hWndOwn);

    clients.resize(1);
    const std::string heldName = Named("vesk.deadtest.held");
    HANDLE held = CreateEventA(nullptr, TRUE, FALSE, heldName.c_str());
    ASSERT_NE(held, nullptr);
    ASSERT_TRUE(
        clients[0].Start("load-client.exe", "lock " + heldName, OutputTo(dir + "holder.txt")));
    HANDLE both[2] = {held, clients[0].handle()};
    ASSERT_EQ(WaitForMultipleObjects(2, both, FALSE, kBudgetMs), WAIT_OBJECT_0)
        << testbed::ReadWholeFile(dir + "holder.txt");
    CloseHandle(held);

    /* The runtime goes down meanwhile: the relay cannot run yet, but the
     * registered window goes on answering. */
    sim.Send("down");
    PumpFor(300);
    Prober prober{registeredAccid->hWndOwn};
    HANDLE probe = CreateThread(nullptr, 0, &Prober::Run, &prober, 0, nullptr);
    ASSERT_NE(probe, nullptr);
    PumpUntil([&] { return WaitForSingleObject(probe, 0) == WAIT_OBJECT_0; }, 20000);
    CloseHandle(probe);
    EXPECT_NE(prober.answered, 0) << "the registered window did not answer";
    EXPECT_EQ(registeredAccid->ok, 1u);

    /* An open gives up after the bound, with the cause. */
    const DWORD openStart = GetTickCount();
    ACCID refused = VeskInit_AS(window, 0);
    const DWORD openTook = GetTickCount() - openStart;
    const DWORD openError = GetLastError();
    EXPECT_EQ(refused, nullptr);
    EXPECT_EQ(openError, static_cast<DWORD>(VESK_ERROR_LOCK_TIMEOUT));

    /* A shutdown finishes its own part: 1, and its window is gone. */
    const DWORD shutStart = GetTickCount();
    EXPECT_EQ(Close(other), TRUE);
    const DWORD shutTook = GetTickCount() - shutStart;
    EXPECT_FALSE(IsWindow(otherHidden));

    /* Once the holder is gone the relay runs from its timer, and the next
     * open frees what the shutdown left. */
    clients[0].Kill();
    clients[0].Finish(0);
    clients.clear();
    EXPECT_TRUE(PumpUntil([&] { return g_notOkCount >= 1; }, 30000)) << "the relay never ran";
    EXPECT_EQ(registeredAccid->ok, 0u);
    sim.Send("up");
    PumpUntil([] { return false; }, 200);
    ACCID next = Open(false);
    ASSERT_NE(next, nullptr);
    ExpectSoundMachine(0);
    const std::string log = testbed::ReadWholeFile(dir + "qfdebug.log");
    EXPECT_NE(log.find("held elsewhere for 5000 ms"), std::string::npos) << log;
    EXPECT_NE(log.find("its shutdown was left unfinished"), std::string::npos) << log;
    printf(
        "[ stall    ] foreign holder: registered window answered in %lu ms, open refused after "
        "%lu ms, shutdown returned after %lu ms\n",
        static_cast<unsigned long>(prober.tookMs), static_cast<unsigned long>(openTook),
        static_cast<unsigned long>(shutTook));

    EXPECT_EQ(Close(next), TRUE);
    EXPECT_EQ(Close(registeredAccid), TRUE);
    ExpectNothingLeft();
}

TEST_F(DeadClients, SecondShutdownOfTheSameAccidReturnsZeroAndTouchesNothing) {
    ACCID keeper = Open();
    ACCID a = VeskInit(window, 4);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(VeskHandleCreate(a, "L0_0"), nullptr);
    EXPECT_EQ(VeskShutdown(a), TRUE);
    const QfHeapStats before = HeapStats();

    EXPECT_EQ(VeskShutdown(a), FALSE);
    const QfHeapStats after = HeapStats();
    EXPECT_EQ(after.blockCount, before.blockCount);
    EXPECT_EQ(after.heapCount, before.heapCount);
    EXPECT_EQ(after.badCalls, 0u) << after.lastBadCall;
    EXPECT_EQ(Listed(), std::vector<VeskAccess*>{keeper});

    ACCID b = VeskInit(window, 4);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(VeskShutdown(b), TRUE);
    EXPECT_EQ(Close(keeper), TRUE);
    ExpectNothingLeft();
}

TEST_F(DeadClients, RandomKillsOfCyclingClientsLeaveOnlyWhatLiveClientsHold) {
    const std::string mappingName = Named("vesk.deadtest.progress");
    mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096,
                                 mappingName.c_str());
    ASSERT_NE(mapping, nullptr);
    progress = static_cast<LONG volatile*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    ASSERT_NE(progress, nullptr);

    clients.resize(kCyclingClients);
    auto startClient = [&](int id) {
        return clients[id].Start("load-client.exe",
                                 "cycles " + std::to_string(id) + " 1000000 " + mappingName,
                                 OutputTo(dir + "client" + std::to_string(id) + ".txt"));
    };
    for (int id = 0; id < kCyclingClients; ++id) ASSERT_TRUE(startClient(id));
    ASSERT_TRUE(PumpUntil(
        [&] {
            for (int id = 0; id < kCyclingClients; ++id) {
                if (progress[id] < 3) return false;
            }
            return true;
        },
        kBudgetMs))
        << "the clients did not get going";

    std::mt19937 random(20261222);
    int kills = 0;
    for (; kills < kRandomKills; ++kills) {
        PumpFor(20 + random() % 200);
        const int id = static_cast<int>(random() % kCyclingClients);
        clients[id].Kill();
        clients[id].Finish(0);
        ASSERT_TRUE(startClient(id)) << "kill " << kills;
    }
    /* Everyone left still gets going. */
    LONG before[kCyclingClients];
    for (int id = 0; id < kCyclingClients; ++id) before[id] = progress[id];
    EXPECT_TRUE(PumpUntil(
        [&] {
            for (int id = 0; id < kCyclingClients; ++id) {
                if (progress[id] < before[id] + 2) return false;
            }
            return true;
        },
        kBudgetMs))
        << "a client stopped making progress after the kills";

    for (Process& p : clients) {
        p.Kill();
        p.Finish(0);
    }
    clients.clear();

    /* What the dead left, before and after the next open reaps it. */
    const QfHeapStats left = HeapStats();
    ACCID audit = Open();
    ASSERT_NE(audit, nullptr) << "GetLastError " << GetLastError();
    EXPECT_EQ(Listed(), std::vector<VeskAccess*>{audit});
    /* A process killed inside a release of the heap library, after the
     * release and before the call returned, leaves the block or heap named
     * for the next reaper, which releases it again; the heap library
     * refuses that, and counts it. */
    const std::vector<HANDLE> lost = LostHeaps();
    ExpectSoundMachine(0, static_cast<unsigned>(lost.size()), true);
    const QfHeapStats after = HeapStats();
    printf(
        "[ kills    ] %d random kills of %d cycling clients survived; the dead left %lu blocks "
        "in %lu heaps, %lu blocks beyond this process's 2 after the next open, %lu empty heaps "
        "lost inside the heap library's own calls, %lu releases refused (last: %s)\n",
        kills, kCyclingClients, static_cast<unsigned long>(left.blockCount),
        static_cast<unsigned long>(left.heapCount),
        static_cast<unsigned long>(after.blockCount - 2), static_cast<unsigned long>(lost.size()),
        static_cast<unsigned long>(after.badCalls), after.lastBadCall);
    ::testing::Test::RecordProperty("kills", kills);
    ::testing::Test::RecordProperty("blocks_left", static_cast<int>(after.blockCount - 2));

    EXPECT_EQ(Close(audit), TRUE);
    /* The heap library would have to give those back with their process;
     * here they go by hand, so that what follows finds the arena empty. */
    auto destroy = vesk_test::EntryAs<void(WINAPI*)(HANDLE, const char*, int)>(
        GetProcAddress(GetModuleHandleA("QFHEAP.dll"), MAKEINTRESOURCEA(34)));
    ASSERT_NE(destroy, nullptr);
    for (HANDLE heap : lost) destroy(heap, __FILE__, __LINE__);
    ExpectNothingLeft(true);
}

}  // namespace
