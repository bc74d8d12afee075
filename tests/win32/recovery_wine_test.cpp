/*
 * The recovery layer against the simulator under Wine, watching 100 points:
 * the runtime is taken down and brought up, killed and restarted (noticed
 * while it is gone, or only after it came back without a word, by the
 * probe or by a write), 20 times each; a write the runtime refuses is no
 * outage. After every recovery each point has a handle again, reads
 * its value and reports a change; the process holds no more kernel handles
 * than after the first recovery, and the shared heap arena holds what it
 * held when the layer first opened. After the layer is destroyed the arena
 * is back to its start.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "testbed/halspt/sim_shared.h"
#include "testbed/qfheap/qfheap_report.h"
#include "testbed/tests/support/wine_test_support.h"
#include "vesk.h"
#include "vesk_recovery.h"

namespace {

constexpr int kPoints = 100;
constexpr int kCycles = 20;
constexpr DWORD kHandleSlack = 2;

UINT g_notOk;
UINT g_pointChanged;
std::vector<WPARAM> g_changed; /* tag indexes of the change reports */
VeskRecovery* g_recovery;

LRESULT CALLBACK ClientProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == g_pointChanged) {
        g_changed.push_back(wParam);
        return 0;
    }
    if (g_recovery != nullptr && VeskRecoveryOnMessage(g_recovery, message, GetTickCount())) {
        return 0;
    }
    return DefWindowProcA(hwnd, message, wParam, lParam);
}

HWND MakeClientWindow() {
    return testbed::MakeHiddenWindow("VeskRecoveryTestClient", ClientProc, "recovery test client");
}

void Pump(DWORD milliseconds) {
    DWORD start = GetTickCount();
    do {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        if (GetTickCount() - start >= milliseconds) break;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
    } while (true);
}

std::string TagFile() {
    std::string csv = "name,type,value\n";
    for (int i = 0; i < kPoints; ++i) {
        csv += "Tag" + std::to_string(i) + ",integer," + std::to_string(i) + "\n";
    }
    /* A type without fields: the library asserts for a field of it. */
    return csv + "Odd,200,0\n";
}

BOOL CALLBACK CountWindow(HWND, LPARAM counter) {
    ++*reinterpret_cast<DWORD*>(counter);
    return TRUE;
}

/* Kernel handles open in this process, counted by asking about each
 * handle value in turn (Wine's GetProcessHandleCount answers 0), plus the
 * windows of this thread (each ACCID brings a hidden one). */
DWORD HandleCount() {
    DWORD count = 0;
    for (UINT_PTR value = 4; value < 0x2000; value += 4) {
        DWORD flags = 0;
        if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) ++count;
    }
    EnumThreadWindows(GetCurrentThreadId(), CountWindow, reinterpret_cast<LPARAM>(&count));
    return count;
}

struct Events {
    int downs = 0;
    int recovered = 0;
    int lastCause = 0;
};

class Recovery : public ::testing::Test {
protected:
    void SetUp() override {
        g_notOk = RegisterWindowMessageA("rdbNotOkMsg");
        g_pointChanged = RegisterWindowMessageA(vesk::sim::kPointChangedMessage);
        window = MakeClientWindow();
        ASSERT_NE(window, nullptr);
        sim.reset(new testbed::Simulator);
        ASSERT_TRUE(sim->Start(TagFile()));
        arenaAtStart = testbed::HeapStats();
        ASSERT_TRUE(arenaAtStart.mapped) << arenaAtStart.mapError;

        VeskRecoveryOptions o = {};
        o.clientWindow = window;
        o.firstDelayMs = 20;
        o.maxDelayMs = 200;
        o.probeIntervalMs = 100;
        o.callback = [](void* self, int event, int cause) {
            auto* e = static_cast<Events*>(self);
            if (event == VESK_RECOVERY_DOWN) {
                ++e->downs;
                e->lastCause = cause;
            } else {
                ++e->recovered;
            }
        };
        o.context = &events;
        g_recovery = VeskRecoveryCreate(&o, GetTickCount());
        ASSERT_NE(g_recovery, nullptr);
        ASSERT_TRUE(VeskRecoveryIsUp(g_recovery));
        for (int i = 0; i < kPoints; ++i) {
            std::string name = "Tag" + std::to_string(i);
            ASSERT_EQ(
                VeskRecoveryAddPoint(g_recovery, name.c_str(), VESK_RECOVERY_ACTIVATE_AND_NOTIFY),
                i);
        }
        arenaUp = testbed::HeapStats();
    }

    void TearDown() override {
        VeskRecoveryDestroy(g_recovery);
        g_recovery = nullptr;
        QfHeapStats end = testbed::HeapStats();
        EXPECT_EQ(end.heapCount, arenaAtStart.heapCount) << "the arena is back to its start";
        EXPECT_EQ(end.blockCount, arenaAtStart.blockCount);
        EXPECT_EQ(end.bytesInUse, arenaAtStart.bytesInUse);
        EXPECT_EQ(end.badCalls, arenaAtStart.badCalls);
        if (sim && sim->process().running()) sim->Quit();
        if (window != nullptr) DestroyWindow(window);
        Pump(0);
    }

    /* Polls and pumps until the layer is in the state asked for. */
    bool PollUntil(bool up, DWORD limitMs = 20000) {
        DWORD start = GetTickCount();
        while (GetTickCount() - start < limitMs) {
            DWORD wait = VeskRecoveryPoll(g_recovery, GetTickCount());
            if (static_cast<bool>(VeskRecoveryIsUp(g_recovery)) == up) return true;
            Pump(wait < 20 ? wait : 20);
        }
        return false;
    }

    void Kill() {
        ASSERT_TRUE(sim->process().running());
        sim->Kill();
        sim.reset(); /* closes its pipes and handles */
    }

    void Restart() {
        sim.reset(new testbed::Simulator);
        ASSERT_TRUE(sim->Start(TagFile()));
    }

    /* Every point has a handle, reads its value, and one of them (a
     * different one each cycle) reports a change made in the runtime. */
    void ExpectEveryPointBack(int cycle) {
        ACCID a = VeskRecoveryAccess(g_recovery);
        ASSERT_NE(a, nullptr);
        for (int i = 0; i < kPoints; ++i) {
            HPT p = VeskRecoveryPoint(g_recovery, i);
            ASSERT_NE(p, nullptr) << "cycle " << cycle << " point " << i;
            ASSERT_EQ(VeskReadI(a, p), i) << "cycle " << cycle << " point " << i;
        }
        const int watched = (cycle * 37) % kPoints;
        Pump(0);
        g_changed.clear();
        sim->process().Send("set Tag" + std::to_string(watched) + " " + std::to_string(1000));
        sim->process().Sync();
        DWORD start = GetTickCount();
        while (g_changed.empty() && GetTickCount() - start < 5000) Pump(10);
        ASSERT_FALSE(g_changed.empty()) << "cycle " << cycle << ": no change report";
        EXPECT_EQ(VeskReadI(a, VeskRecoveryPoint(g_recovery, watched)), 1000);
        sim->process().Send("set Tag" + std::to_string(watched) + " " + std::to_string(watched));
        sim->process().Sync();
    }

    void ExpectNothingLeft(int cycle, DWORD handles) {
        QfHeapStats now = testbed::HeapStats();
        EXPECT_EQ(now.heapCount, arenaUp.heapCount) << "cycle " << cycle;
        EXPECT_EQ(now.blockCount, arenaUp.blockCount) << "cycle " << cycle;
        EXPECT_EQ(now.bytesInUse, arenaUp.bytesInUse) << "cycle " << cycle;
        /* Wine may open a handle of its own now and then; a leak of even
         * one per cycle would pass this slack within three cycles. */
        EXPECT_LE(HandleCount(), handles + kHandleSlack) << "cycle " << cycle;
    }

    HWND window = nullptr;
    std::unique_ptr<testbed::Simulator> sim;
    Events events;
    QfHeapStats arenaAtStart = {};
    QfHeapStats arenaUp = {};
};

TEST_F(Recovery, DownAndUpTwentyTimes) {
    DWORD handles = 0;
    int byMessage = 0;
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        sim->process().Send("down");
        ASSERT_TRUE(PollUntil(false)) << "cycle " << cycle;
        /* The simulator marks its database down before it posts the
         * not-OK message, so a poll in between sees VeskOK answer 0 first. */
        EXPECT_TRUE(events.lastCause == VESK_RECOVERY_CAUSE_NOT_OK_MESSAGE ||
                    events.lastCause == VESK_RECOVERY_CAUSE_NOT_OK)
            << "cycle " << cycle << ": cause " << events.lastCause;
        if (events.lastCause == VESK_RECOVERY_CAUSE_NOT_OK_MESSAGE) ++byMessage;
        /* While the database is down the reopen keeps failing. */
        Pump(100);
        VeskRecoveryPoll(g_recovery, GetTickCount());
        EXPECT_FALSE(VeskRecoveryIsUp(g_recovery));
        sim->process().Send("up");
        ASSERT_TRUE(PollUntil(true)) << "cycle " << cycle;
        ExpectEveryPointBack(cycle);
        if (cycle == 0) handles = HandleCount();
        ExpectNothingLeft(cycle, handles);
    }
    EXPECT_EQ(events.downs, kCycles);
    EXPECT_EQ(events.recovered, kCycles);
    printf(
        "down and up: %d cycles (%d seen through the not-OK message), %lu kernel handles "
        "throughout, %lu live blocks up\n",
        kCycles, byMessage, static_cast<unsigned long>(handles),
        static_cast<unsigned long>(arenaUp.blockCount));
}

TEST_F(Recovery, KilledAndRestartedTwentyTimes) {
    /* A point whose write the runtime refuses, for the cycles that notice
     * the restart through a write. */
    const int name = VeskRecoveryAddPoint(g_recovery, "Tag0.Name", VESK_RECOVERY_HANDLE_ONLY);
    ASSERT_EQ(name, kPoints);
    arenaUp = testbed::HeapStats();
    DWORD handles = 0;
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        const bool silent = cycle % 2 == 1;
        const bool byWrite = cycle % 4 == 3;
        Kill();
        if (silent && byWrite) {
            /* It is back before the layer looks, and the first sign is a
             * write it refuses: the probe that follows finds the connection
             * stale. */
            Restart();
            ACCID a = VeskRecoveryAccess(g_recovery);
            ASSERT_NE(a, nullptr);
            EXPECT_FALSE(VeskRecoveryCommandSent(
                g_recovery, VeskWriteM(a, VeskRecoveryPoint(g_recovery, name), "renamed"),
                GetTickCount()));
            EXPECT_FALSE(VeskRecoveryIsUp(g_recovery)) << "cycle " << cycle;
            EXPECT_EQ(events.lastCause, VESK_RECOVERY_CAUSE_UNPROCESSED) << "cycle " << cycle;
        } else if (silent) {
            /* It is back before the layer looks: only the stale connection
             * tells. */
            Restart();
            ASSERT_TRUE(PollUntil(false)) << "cycle " << cycle;
            EXPECT_EQ(events.lastCause, VESK_RECOVERY_CAUSE_STALE) << "cycle " << cycle;
        } else {
            ASSERT_TRUE(PollUntil(false)) << "cycle " << cycle;
            EXPECT_EQ(events.lastCause, VESK_RECOVERY_CAUSE_NOT_OK) << "cycle " << cycle;
            Restart();
        }
        ASSERT_TRUE(PollUntil(true)) << "cycle " << cycle;
        ExpectEveryPointBack(cycle);
        if (cycle == 1) handles = HandleCount();
        if (cycle >= 1) ExpectNothingLeft(cycle, handles);
    }
    EXPECT_EQ(events.downs, kCycles);
    EXPECT_EQ(events.recovered, kCycles);
    printf("killed and restarted: %d cycles, %lu kernel handles throughout\n", kCycles,
           static_cast<unsigned long>(handles));
}

/* The simulator refuses to set a tag's name. That write comes back
 * unprocessed on a connection that works: the access stays up with every
 * handle, and the next write goes through. */
TEST_F(Recovery, ARefusedWriteIsNoOutage) {
    const int name = VeskRecoveryAddPoint(g_recovery, "Tag0.Name", VESK_RECOVERY_HANDLE_ONLY);
    ASSERT_EQ(name, kPoints);
    ACCID a = VeskRecoveryAccess(g_recovery);
    std::vector<HPT> before;
    for (int i = 0; i <= kPoints; ++i) before.push_back(VeskRecoveryPoint(g_recovery, i));
    for (int attempt = 0; attempt < 5; ++attempt) {
        EXPECT_FALSE(VeskRecoveryCommandSent(
            g_recovery, VeskWriteM(a, VeskRecoveryPoint(g_recovery, name), "renamed"),
            GetTickCount()));
        EXPECT_TRUE(VeskRecoveryIsUp(g_recovery)) << "attempt " << attempt;
        Pump(20);
        VeskRecoveryPoll(g_recovery, GetTickCount());
    }
    EXPECT_EQ(events.downs, 0);
    EXPECT_EQ(VeskRecoveryAccess(g_recovery), a);
    for (int i = 0; i <= kPoints; ++i) EXPECT_EQ(VeskRecoveryPoint(g_recovery, i), before[i]) << i;
    EXPECT_TRUE(VeskRecoveryCommandSent(
        g_recovery, VeskWriteI(a, VeskRecoveryPoint(g_recovery, 5), 55), GetTickCount()));
    EXPECT_EQ(VeskReadI(a, VeskRecoveryPoint(g_recovery, 5)), 55);
    ASSERT_TRUE(VeskRecoveryRemovePoint(g_recovery, name));
}

/* A field of a tag whose type has no fields is refused with its reason; the
 * library's assertion box, which nobody would answer, never shows. */
TEST_F(Recovery, AFieldOfATagWithoutFieldsIsRefusedWithoutABox) {
    ACCID a = VeskRecoveryAccess(g_recovery);
    HPT h = reinterpret_cast<HPT>(1);
    EXPECT_EQ(VeskPointCreate(a, "Odd.HiLimit", &h), VESK_POINT_NO_FIELDS);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(VeskRecoveryAddPoint(g_recovery, "Odd.Name", VESK_RECOVERY_ACTIVATE_AND_NOTIFY), -1);
    EXPECT_EQ(VeskRecoveryLastPointError(g_recovery), VESK_POINT_NO_FIELDS);
    ASSERT_EQ(VeskPointCreate(a, "Odd", &h), VESK_POINT_MADE);
    EXPECT_EQ(VeskType(a, h), 200);
    VeskHandleDelete(a, h);
    ASSERT_EQ(VeskPointCreate(a, "Tag7.HiLimit", &h), VESK_POINT_MADE);
    EXPECT_EQ(VeskType(a, h), VESK_INTEGER);
    VeskHandleDelete(a, h);
    EXPECT_EQ(VeskPointCreate(a, "Tag7.NoSuchField", &h), VESK_POINT_NOT_FOUND);
    EXPECT_TRUE(VeskRecoveryIsUp(g_recovery));
}

}  // namespace
