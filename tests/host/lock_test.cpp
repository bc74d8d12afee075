/*
 * This file contains the tests of the machine-wide lock that holds opens,
 * shutdowns and the relay's walk of the ACCID list apart.
 *
 * Threads stand in for processes here: what the lock protects is the
 * shared section and the records in the heap library's memory, which every
 * process sees alike, so threads of one process race on them just as
 * processes do. The host replacements run in threaded mode, each call
 * atomic as the real services are, so that whatever breaks is the
 * library's own list handling.
 *
 * Without the lock the stress below loses updates of the count, leaves
 * records linked after their memory is gone or crashes outright; that
 * demonstration is DISABLED_ (it depends on the scheduler) and is run with
 *   vesk_host_tests --gtest_also_run_disabled_tests --gtest_filter='*WithoutTheLock*'
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "database/vesk/access.h"
#include "database/vesk/point.h"
#include "database/vesk/state.h"
#include "platform/host/host.h"
#include "platform/qfheap.h"
#include "platform/system.h"
#include "vesk.h"

namespace vesk {
namespace {

constexpr int kClients = 8;
constexpr int kRounds = 1500;
constexpr int kHandlesPerAccid = 3;

/* A handle record made without the name parser, whose text area one
 * process's threads would share. */
void AddPoint(ACCID a) {
    auto* p = static_cast<VeskPoint*>(QfHeapAlloc(
        a->hHeap, kRecordAllocFlags, static_cast<DWORD>(kPointHeaderSize), kSourceName, __LINE__));
    ASSERT_NE(p, nullptr);
    p->next = a->hptList;
    p->prev = nullptr;
    if (a->hptList != nullptr) a->hptList->prev = p;
    a->hptList = p;
    p->accid = a;
    p->tagIndex = 1;
    p->fieldType = 0;
    p->valueType = 3;
}

/* Walks the list under the lock as the relay does and says whether its
 * links and its count agree. */
bool ListIsWhole() {
    if (sys::LockAccidList(60000) != sys::LockResult::kTaken) return false;
    bool whole = true;
    DWORD n = 0;
    VeskAccess* prev = nullptr;
    for (VeskAccess* a = g_shared->accidList; a != nullptr && n <= 4 * kClients; a = a->next) {
        whole = whole && a->prev == prev;
        prev = a;
        ++n;
    }
    whole = whole && n == g_shared->accidCount;
    sys::UnlockAccidList();
    return whole;
}

struct StressResult {
    int brokenWalks = 0;
    int failedOpens = 0;
};

/* Clients open an ACCID, give it handles and shut it down, over and over,
 * by every route, while the relay walks the list and another thread checks
 * its shape. */
StressResult Stress() {
    host::SetThreaded(true);
    std::vector<HWND> windows;
    for (int i = 0; i < kClients; ++i) windows.push_back(host::NewClientWindow());
    HWND keeper = host::NewClientWindow();
    /* One ACCID for the whole run holds the registered window. */
    ACCID first = VeskInit(keeper, 0);
    HWND relayWindow = host::RegisteredNotOkWindow();
    const UINT notOk = g_shared->rdbNotOkMsgId;

    std::atomic<bool> stop{false};
    std::atomic<int> failedOpens{0}, brokenWalks{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.emplace_back([&, i] {
            for (int r = 0; r < kRounds; ++r) {
                ACCID a = (r + i) % 2 ? VeskInit(windows[i], 0) : VeskInit_AS(windows[i], 0);
                ACCID b = VeskInit_AS(windows[i], 0);
                if (a == nullptr || b == nullptr) {
                    ++failedOpens;
                    continue;
                }
                for (int h = 0; h < kHandlesPerAccid; ++h) AddPoint(a);
                switch (r % 3) {
                    case 0:
                        VeskShutdown(a);
                        VeskShutdown(b);
                        break;
                    case 1:
                        VeskShutdown(b);
                        VeskShutdown(a);
                        break;
                    default:
                        VeskShutdownAllAssociated(windows[i]);
                        break;
                }
            }
        });
    }
    std::thread relay([&] {
        while (!stop) VeskWndProc(relayWindow, notOk, 0, 0);
    });
    std::thread checker([&] {
        while (!stop) brokenWalks += ListIsWhole() ? 0 : 1;
    });
    for (std::thread& t : clients) t.join();
    stop = true;
    relay.join();
    checker.join();
    VeskShutdown(first);
    host::ClearPosts();
    host::SetThreaded(false);
    return StressResult{brokenWalks, failedOpens};
}

class AccidListLock : public ::testing::Test {
protected:
    void SetUp() override {
        host::Reset();
        host::SetLogger(host::LoggerLibrary::kPresent);
        host::LoadLibraryIntoProcess();
        host::AddTag("Pump1", 3);
    }
};

TEST_F(AccidListLock, ConcurrentOpensShutdownsAndRelayWalksKeepTheListWhole) {
    const StressResult r = Stress();
    EXPECT_EQ(r.failedOpens, 0);
    EXPECT_EQ(r.brokenWalks, 0);
    EXPECT_EQ(g_shared->accidCount, 0u);
    EXPECT_EQ(g_shared->accidList, nullptr);
    EXPECT_EQ(g_shared->cmdHeap, nullptr);
    EXPECT_EQ(host::LiveHeaps(), 0);
    EXPECT_EQ(host::LiveBlocks(), 0);
    EXPECT_EQ(host::LiveWindowCount(), 0);
    EXPECT_EQ(host::HeapStarts(), 0);
    EXPECT_EQ(host::RegisteredNotOkWindow(), nullptr);
    EXPECT_EQ(host::AccidListLockDepth(), 0);
}

/* Passes when the fault shows: the child ends with the list whole only if
 * the race never struck, so any other end (a broken list, a crash) is the
 * demonstration succeeding. */
TEST_F(AccidListLock, DISABLED_WithoutTheLockTheListOrTheCountBreaks) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            host::SetAccidListLock(false);
            bool broken = false;
            for (int attempt = 0; attempt < 20 && !broken; ++attempt) {
                const StressResult r = Stress();
                broken = r.brokenWalks != 0 || r.failedOpens != 0 || g_shared->accidCount != 0 ||
                         g_shared->accidList != nullptr || host::LiveHeaps() != 0;
                if (broken) {
                    fprintf(stderr, "broken after %d runs: count %u, %d broken walks, %d heaps\n",
                            attempt + 1, g_shared->accidCount, r.brokenWalks, host::LiveHeaps());
                }
            }
            _exit(broken ? 1 : 0);
        },
        [](int status) { return !(WIFEXITED(status) && WEXITSTATUS(status) == 0); }, "");
}

/* ---- each operation waits for a holder of the lock ---- */

struct Held {
    const char* description;
    void (*prepare)(HWND client, std::vector<ACCID>& accids);
    void (*run)(HWND client, std::vector<ACCID>& accids);
};

void PrintTo(const Held& h, std::ostream* os) {
    *os << h.description;
}

void OpenOne(HWND client, std::vector<ACCID>& accids) {
    accids.push_back(VeskInit(client, 0));
}
void OpenNothing(HWND, std::vector<ACCID>&) {}

/* An open and a shutdown take the lock twice, once to see who is listed
 * and once for their work; the second take waits only what the first left
 * of the bound, so that neither waits longer in all. */
TEST_F(AccidListLock, SecondTakeWaitsOnlyWhatIsLeftOfTheBound) {
    HWND client = host::NewClientWindow();
    ACCID kept = VeskInit(client, 0);
    ASSERT_NE(kept, nullptr);
    host::SetThreaded(true);
    for (bool open : {true, false}) {
        SCOPED_TRACE(open ? "open" : "shutdown");
        ASSERT_EQ(sys::LockAccidList(60000), sys::LockResult::kTaken);
        ACCID opened = nullptr;
        BOOL shut = FALSE;
        std::thread other([&] {
            if (open) {
                opened = VeskInit(client, 0);
            } else {
                shut = VeskShutdown(kept);
            }
        });
        while (host::AccidListLockWaiters() == 0) std::this_thread::yield();
        host::AdvanceClock(VESK_LOCK_WAIT_MS - 10);
        sys::UnlockAccidList();
        other.join();
        EXPECT_TRUE(open ? opened != nullptr : shut == TRUE);
        EXPECT_LE(host::LastAccidListLockWait(), 10u);
    }
    host::SetThreaded(false);
    VeskShutdownAllAssociated(client);
    EXPECT_EQ(g_shared->accidCount, 0u);
}

/* What the list looks like, to see that a waiting operation did nothing. */
struct ListState {
    VeskAccess* head;
    DWORD count;
    DWORD headOk;
    bool operator==(const ListState& o) const {
        return head == o.head && count == o.count && headOk == o.headOk;
    }
};
ListState Now() {
    return ListState{g_shared->accidList, g_shared->accidCount,
                     g_shared->accidList ? g_shared->accidList->ok : 0};
}

class OperationWaitsForTheLock : public AccidListLock,
                                 public ::testing::WithParamInterface<Held> {};

TEST_P(OperationWaitsForTheLock, UntilTheHolderLetsGo) {
    HWND client = host::NewClientWindow();
    std::vector<ACCID> accids;
    GetParam().prepare(client, accids);
    host::SetThreaded(true);
    const ListState before = Now();

    ASSERT_EQ(sys::LockAccidList(60000), sys::LockResult::kTaken);
    std::atomic<bool> done{false};
    std::thread other([&] {
        GetParam().run(client, accids);
        done = true;
    });
    /* The operation either waits for the lock or, were it to take none,
     * finishes; only the first is right. */
    while (host::AccidListLockWaiters() == 0 && !done) std::this_thread::yield();
    EXPECT_FALSE(done) << "the operation did not wait for the lock";
    EXPECT_TRUE(Now() == before) << "the operation went ahead while the lock was held";
    sys::UnlockAccidList();
    other.join();
    EXPECT_TRUE(done);
    EXPECT_FALSE(Now() == before) << "the operation did nothing at all";

    host::SetThreaded(false);
    VeskShutdownAllAssociated(client);
    EXPECT_EQ(g_shared->accidCount, 0u);
    EXPECT_EQ(host::AccidListLockDepth(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Operations, OperationWaitsForTheLock,
    ::testing::Values(
        Held{"Init", OpenNothing, [](HWND c, std::vector<ACCID>&) { VeskInit(c, 0); }},
        Held{"InitAS", OpenNothing, [](HWND c, std::vector<ACCID>&) { VeskInit_AS(c, 0); }},
        Held{"Shutdown", OpenOne, [](HWND, std::vector<ACCID>& a) { VeskShutdown(a[0]); }},
        Held{"ShutdownAllAssociated", OpenOne,
             [](HWND c, std::vector<ACCID>&) { VeskShutdownAllAssociated(c); }},
        Held{"RelayWalk", OpenOne,
             [](HWND, std::vector<ACCID>&) {
                 VeskWndProc(host::RegisteredNotOkWindow(), g_shared->rdbNotOkMsgId, 0, 0);
             }}),
    [](const auto& info) { return std::string(info.param.description); });

}  // namespace
}  // namespace vesk
