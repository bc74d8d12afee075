/*
 * This file contains the tests of what processes that end, crash or turn
 * hostile leave to the others on the machine: records of ended processes
 * reaped by the next open or shutdown, the not-OK registration handed on,
 * stale ACCIDs refused, and the machine-wide lock that no one waits for
 * without bound.
 *
 * The crash sweep kills a process at each platform call of an operation in
 * turn (host::DieAtCall): the call does not happen and the stack unwinds,
 * leaving the lock as an ended holder leaves it. After each, another
 * process's next open must find a list that walks whole, a count equal to
 * its length, an arena holding only what listed records hold, and a
 * registration naming a live window of a listed ACCID.
 */
#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <vector>

#include "database/vesk/access.h"
#include "database/vesk/frame.h"
#include "database/vesk/point.h"
#include "database/vesk/state.h"
#include "fixture.h"
#include "platform/host/host.h"
#include "platform/system.h"
#include "vesk.h"

namespace vesk {
namespace {

using Strings = std::vector<std::string>;

int HandleCount(ACCID a) {
    int n = 0;
    for (HPT p = a->hptList; p != nullptr; p = p->next) ++n;
    return n;
}

/* What must hold on the machine whenever no operation is under way: the
 * count is the list's length, the arena holds exactly the listed records,
 * their handles and command blocks, the heap library is started once, no
 * record of the dead process (`deadId`) is left, and the registration names a live hidden
 * window of a listed ACCID. */
void ExpectSoundMachine(DWORD deadId) {
    const std::vector<ACCID> list = testing::AccidList();
    EXPECT_EQ(g_shared->accidCount, list.size());
    int blocks = 0;
    for (ACCID a : list) {
        blocks += 2 + HandleCount(a);
        EXPECT_NE(a->owner.id, deadId) << "a record of the dead process is left";
        EXPECT_EQ(a->orphaned, 0u);
    }
    EXPECT_EQ(host::LiveBlocks(), blocks);
    EXPECT_EQ(host::LiveHeaps(), static_cast<int>(list.size()) + 1);
    EXPECT_EQ(host::HeapStarts(), 1);
    EXPECT_EQ(g_shared->pendingHeap, nullptr);
    EXPECT_EQ(g_shared->pendingBlock, nullptr);
    HWND registered = host::RegisteredNotOkWindow();
    EXPECT_TRUE(host::WindowAlive(registered));
    bool named = false;
    for (ACCID a : list) named = named || (a->hWndOwn != nullptr && a->hWndOwn == registered);
    EXPECT_TRUE(named) << "the registration names no listed ACCID's window";
    EXPECT_EQ(g_shared->notOkWindow, registered);
    EXPECT_EQ(host::AccidListLockDepth(), 0);
}

/* Two processes: the victim, which opened first (its window is the
 * registered one) and the survivor. */
struct Machine {
    host::Process* victim = nullptr;
    DWORD victimId = 0;
    host::Process* survivor = nullptr;
    HWND victimClient = nullptr;
    HWND survivorClient = nullptr;
    std::vector<ACCID> victimAccids;
    std::vector<ACCID> survivorAccids;
};

struct CrashCase {
    const char* description;
    void (*prepare)(Machine&); /* the state before the operation */
    void (*run)(Machine&);     /* the operation, in the victim */
};

void PrintTo(const CrashCase& c, std::ostream* os) {
    *os << c.description;
}

void Load(host::Process* p) {
    host::SwitchTo(p);
    host::LoadLibraryIntoProcess();
}

ACCID OpenWithHandles(HWND client, bool window, int handles) {
    ACCID a = window ? VeskInit(client, 4) : VeskInit_AS(client, 4);
    EXPECT_NE(a, nullptr);
    for (int i = 0; i < handles && a != nullptr; ++i) {
        EXPECT_NE(VeskHandleCreate(a, "Pump1"), nullptr);
    }
    return a;
}

void Empty(Machine&) {}

/* The victim holds the registered ACCID with handles and one without a
 * window; the survivor one with a window and a handle. */
void Busy(Machine& m) {
    host::SwitchTo(m.victim);
    m.victimAccids.push_back(OpenWithHandles(m.victimClient, true, 3));
    m.victimAccids.push_back(OpenWithHandles(m.victimClient, false, 1));
    host::SwitchTo(m.survivor);
    m.survivorAccids.push_back(OpenWithHandles(m.survivorClient, true, 1));
}

/* The victim's one ACCID is the only one on the machine. */
void Alone(Machine& m) {
    host::SwitchTo(m.victim);
    m.victimAccids.push_back(OpenWithHandles(m.victimClient, true, 2));
}

void Init(Machine& m) {
    VeskInit(m.victimClient, 4);
}
void InitAs(Machine& m) {
    VeskInit_AS(m.victimClient, 4);
}
/* A later open whose window cannot be made undoes itself with its record
 * out of the list. */
void InitWithoutWindow(Machine& m) {
    host::FailNth(host::Fault::kWindowCreate, 1);
    VeskInit(m.victimClient, 4);
}
void ShutdownRegistered(Machine& m) {
    VeskShutdown(m.victimAccids[0]);
}
void ShutdownNewest(Machine& m) {
    VeskShutdown(m.victimAccids.back());
}
void ShutdownAll(Machine& m) {
    VeskShutdownAllAssociated(m.victimClient);
}
/* A process that cleans up after another: the victim shuts the
 * survivor's ACCIDs down through their window. */
void ShutdownAllOfAnother(Machine& m) {
    VeskShutdownAllAssociated(m.survivorClient);
}
void DeleteHandle(Machine& m) {
    ACCID a = m.victimAccids[0];
    VeskHandleDelete(a, a->hptList->next);
}
void Relay(Machine& m) {
    host::SendToWindow(m.victimAccids[0]->hWndOwn, g_shared->rdbNotOkMsgId, 0, 0);
}

class CrashSweep : public ::testing::TestWithParam<CrashCase> {
protected:
    static int killed_;

    static void TearDownTestSuite() {
        std::cout << "[ crashes  ] " << killed_ << " processes killed mid-operation in all\n";
        ::testing::Test::RecordProperty("kills", killed_);
    }

    void Fresh(Machine& m) {
        host::Reset();
        host::SetLogger(host::LoggerLibrary::kPresent);
        host::AddTag("Pump1", VESK_REAL);
        m = Machine{};
        m.victim = host::CurrentProcess();
        Load(m.victim);
        m.victimId = sys::CurrentProcessIdentity().id;
        m.victimClient = host::NewClientWindow();
        m.survivor = host::NewProcess();
        Load(m.survivor);
        m.survivorClient = host::NewClientWindow();
        GetParam().prepare(m);
        host::SwitchTo(m.victim);
        host::ClearReports();
    }
};

int CrashSweep::killed_ = 0;

TEST_P(CrashSweep, NextOpenFindsASoundMachineWhereverTheProcessDied) {
    const CrashCase& cc = GetParam();
    Machine m;

    /* Unharmed, to count the operation's platform calls. */
    ASSERT_NO_FATAL_FAILURE(Fresh(m));
    const int before = host::RecordedCalls();
    cc.run(m);
    const int calls = host::RecordedCalls() - before;
    ASSERT_GT(calls, 0);

    for (int k = 1; k <= calls; ++k) {
        SCOPED_TRACE("killed at platform call " + std::to_string(k) + " of " +
                     std::to_string(calls));
        ASSERT_NO_FATAL_FAILURE(Fresh(m));
        host::DieAtCall(k);
        bool died = false;
        try {
            cc.run(m);
        } catch (const host::ProcessDied&) {
            died = true;
        }
        host::DieAtCall(0);
        host::ClearFaults();
        ASSERT_TRUE(died);
        ++killed_;

        /* The survivor's next open puts the machine right. */
        host::SwitchTo(m.survivor);
        ACCID next = VeskInit(m.survivorClient, 0);
        ASSERT_NE(next, nullptr);
        m.survivorAccids.push_back(next);
        ExpectSoundMachine(m.victimId);

        /* The documented clean-up of the dead window finds nothing left and
         * reads nothing freed. */
        VeskShutdownAllAssociated(m.victimClient);
        ExpectSoundMachine(m.victimId);

        /* The relay reaches every survivor. */
        host::ClearPosts();
        host::SendToWindow(host::RegisteredNotOkWindow(), g_shared->rdbNotOkMsgId, 0, 0);
        for (ACCID a : testing::AccidList()) EXPECT_EQ(a->ok, 0u);
        EXPECT_EQ(host::PostsTo(m.survivorClient).size(), testing::AccidList().size());

        VeskShutdownAllAssociated(m.survivorClient);
        EXPECT_EQ(g_shared->accidCount, 0u);
        EXPECT_EQ(host::LiveHeaps(), 0);
        EXPECT_EQ(host::LiveBlocks(), 0);
        EXPECT_EQ(host::HeapStarts(), 0);
        EXPECT_EQ(host::RegisteredNotOkWindow(), nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Operations, CrashSweep,
    ::testing::Values(CrashCase{"FirstInit", Empty, Init}, CrashCase{"FirstInitAS", Empty, InitAs},
                      CrashCase{"LaterInit", Busy, Init},
                      CrashCase{"LaterInitWithoutWindow", Busy, InitWithoutWindow},
                      CrashCase{"ShutdownOfTheRegistered", Busy, ShutdownRegistered},
                      CrashCase{"ShutdownWithoutWindow", Busy, ShutdownNewest},
                      CrashCase{"ShutdownOfTheLast", Alone, ShutdownNewest},
                      CrashCase{"ShutdownAllAssociated", Busy, ShutdownAll},
                      CrashCase{"ShutdownAllOfAnotherProcess", Busy, ShutdownAllOfAnother},
                      CrashCase{"HandleDelete", Busy, DeleteHandle},
                      CrashCase{"Relay", Busy, Relay}),
    [](const auto& info) { return std::string(info.param.description); });

/* ---- processes that end without shutting down ---- */

class DeadClients : public testing::LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        host::AddTag("Pump1", VESK_REAL);
        first = host::CurrentProcess();
    }

    /* A new process with the library loaded and a client window. */
    host::Process* Spawn(HWND* window) {
        host::Process* p = host::NewProcess();
        Load(p);
        *window = host::NewClientWindow();
        return p;
    }

    host::Process* first = nullptr;
};

TEST_F(DeadClients, KilledRegisteredClientIsReapedAndTheRelayReachesEverySurvivor) {
    const DWORD deadId = OpenWithHandles(client, true, 2)->owner.id; /* registered */
    OpenWithHandles(client, false, 1);
    HWND otherClient = nullptr;
    Spawn(&otherClient);
    ACCID alive = OpenWithHandles(otherClient, true, 1);
    host::KillProcess(first);

    host::ClearReports();
    host::ClearCalls();
    ACCID later = VeskInit(otherClient, 0);
    ASSERT_NE(later, nullptr);
    EXPECT_EQ(testing::AccidList(), (std::vector<ACCID>{later, alive}));
    EXPECT_EQ(host::RegisteredNotOkWindow(), alive->hWndOwn);
    /* One report per reaped record. */
    Strings reports = host::ReportTexts();
    ASSERT_EQ(reports.size(), 2u) << ::testing::PrintToString(reports);
    char id[32];
    snprintf(id, sizeof id, "its process %lu ended", static_cast<unsigned long>(deadId));
    for (const std::string& r : reports) EXPECT_NE(r.find(id), std::string::npos) << r;
    EXPECT_NE(reports[0].find("Reaped ACCID"), std::string::npos);
    EXPECT_EQ(host::LiveBlocks(), 2 + 1 + 2);

    host::SendToWindow(host::RegisteredNotOkWindow(), g_shared->rdbNotOkMsgId, 0, 0);
    EXPECT_EQ(host::PostsTo(otherClient).size(), 2u);
    EXPECT_EQ(VeskOK(alive), FALSE);
    EXPECT_EQ(VeskOK(later), FALSE);
}

TEST_F(DeadClients, MemoryOfDeadClientsReturnsToTheArena) {
    constexpr int kDead = 5;
    constexpr int kHandles = 2000;
    std::vector<host::Process*> clients;
    for (int i = 0; i < kDead; ++i) {
        HWND w = nullptr;
        clients.push_back(Spawn(&w));
        ACCID a = OpenWithHandles(w, true, 0);
        for (int h = 0; h < kHandles; ++h) ASSERT_NE(VeskHandleCreate(a, "Pump1"), nullptr);
    }
    for (host::Process* p : clients) host::KillProcess(p);
    const int leftByTheDead = host::LiveBlocks();
    EXPECT_EQ(leftByTheDead, kDead * (kHandles + 2));

    HWND w = nullptr;
    Spawn(&w);
    ACCID sixth = VeskInit(w, 0);
    ASSERT_NE(sixth, nullptr);
    EXPECT_EQ(testing::AccidList(), std::vector<ACCID>{sixth});
    EXPECT_EQ(host::LiveBlocks(), 2);
    EXPECT_EQ(host::LiveHeaps(), 2);
    EXPECT_EQ(host::ReportTexts().size(), static_cast<size_t>(kDead));
    std::cout << "[ reaped   ] " << leftByTheDead << " blocks of " << kDead << " dead clients, "
              << host::LiveBlocks() - 2 << " left after the next open\n";
}

/* A process id that a new process got again does not keep the old
 * process's records alive. */
TEST_F(DeadClients, ProcessIdReusedByALaterProcessStillCountsAsEnded) {
    ACCID old = OpenWithHandles(client, true, 1);
    const DWORD oldId = old->owner.id;
    host::KillProcess(first);
    host::Process* reborn = host::ReuseProcessId(first);
    Load(reborn);
    ASSERT_EQ(sys::CurrentProcessIdentity().id, oldId);

    ACCID fresh = VeskInit(host::NewClientWindow(), 0);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(testing::AccidList(), std::vector<ACCID>{fresh});
    EXPECT_EQ(host::RegisteredNotOkWindow(), fresh->hWndOwn);
    EXPECT_EQ(host::LiveBlocks(), 2);
}

/* An open and a shutdown ask about the listed owners before they take the
 * lock for their work, each owner once and all in one question, so that no
 * other process waits while the system answers; what they learn still
 * reaps the records of a process that had ended by then. */
TEST_F(DeadClients, ListedOwnersAreAskedAboutOnceEachInOneQuestionOutsideTheLock) {
    std::vector<host::Process*> others;
    for (int i = 0; i < 3; ++i) {
        HWND w = nullptr;
        others.push_back(Spawn(&w));
        OpenWithHandles(w, i == 0, 1);
        OpenWithHandles(w, false, 0);
    }
    HWND w = nullptr;
    Spawn(&w);
    host::KillProcess(others[0]);

    host::ClearProcessQuestions();
    ACCID mine = VeskInit(w, 0);
    ASSERT_NE(mine, nullptr);
    host::ProcessQuestions asked = host::ProcessQuestionsAsked();
    EXPECT_EQ(asked.questions, 1);
    EXPECT_EQ(asked.processes, 3);
    EXPECT_EQ(asked.processesLocked, 0);
    EXPECT_EQ(g_shared->accidCount, 5u);
    EXPECT_EQ(host::ReportTexts().size(), 2u);
    const int eachOther = 2 + 1 + 2; /* two records, their blocks and a handle */
    EXPECT_EQ(host::LiveBlocks(), 2 * eachOther + 2);

    host::KillProcess(others[1]);
    host::ClearProcessQuestions();
    EXPECT_EQ(VeskShutdown(mine), TRUE);
    asked = host::ProcessQuestionsAsked();
    EXPECT_EQ(asked.questions, 1);
    EXPECT_EQ(asked.processes, 2);
    EXPECT_EQ(asked.processesLocked, 0);
    EXPECT_EQ(g_shared->accidCount, 2u);
    EXPECT_EQ(host::LiveBlocks(), eachOther);
}

/* A client that shuts down in its not-OK handler and again in WM_DESTROY. */
TEST_F(DeadClients, SecondShutdownOfTheSameAccidReturnsZeroAndTouchesNothing) {
    ACCID keeper = VeskInit(host::NewClientWindow(), 0);
    ACCID a = OpenWithHandles(client, true, 3);
    EXPECT_EQ(VeskShutdown(a), TRUE);
    const int blocks = host::LiveBlocks();
    host::ClearCalls();
    host::ClearReports();

    EXPECT_EQ(VeskShutdown(a), FALSE);
    EXPECT_TRUE(host::Calls().empty()) << ::testing::PrintToString(host::Calls());
    EXPECT_EQ(host::ReportTexts().size(), 1u);
    EXPECT_NE(host::ReportTexts()[0].find("is not open"), std::string::npos);
    EXPECT_EQ(testing::AccidList(), std::vector<ACCID>{keeper});
    EXPECT_EQ(g_shared->accidCount, 1u);
    EXPECT_EQ(host::LiveBlocks(), blocks);

    /* The same address may come back for a new ACCID, which then shuts
     * down as any other. */
    ACCID b = OpenWithHandles(client, true, 1);
    EXPECT_EQ(VeskShutdown(b), TRUE);
    EXPECT_EQ(VeskShutdown(b), FALSE);
    EXPECT_EQ(testing::AccidList(), std::vector<ACCID>{keeper});
    EXPECT_EQ(VeskShutdown(keeper), TRUE);
    EXPECT_EQ(VeskShutdown(keeper), FALSE);
    EXPECT_EQ(host::LiveHeaps(), 0);
    EXPECT_EQ(host::HeapStarts(), 0);
}

/* ---- the lock that cannot be had ---- */

struct Refused {
    const char* description;
    sys::LockResult result;
    DWORD error;
    const char* report;
};

void PrintTo(const Refused& r, std::ostream* os) {
    *os << r.description;
}

class LockRefused : public testing::LibraryTest, public ::testing::WithParamInterface<Refused> {};

/* A foreign holder past the bound, or a squatted name: opens fail, with
 * the cause, and nothing runs unguarded. */
TEST_P(LockRefused, OpenFailsWithTheCauseAndTouchesNothing) {
    ACCID keeper = Open();
    host::SetAccidListLockResult(GetParam().result);
    host::ClearCalls();
    host::ClearReports();
    for (bool window : {true, false}) {
        EXPECT_EQ(window ? VeskInit(client, 0) : VeskInit_AS(client, 0), nullptr);
        EXPECT_EQ(host::LastErrorCode(), GetParam().error);
        EXPECT_EQ(host::LastAccidListLockWait(), static_cast<DWORD>(VESK_LOCK_WAIT_MS));
    }
    EXPECT_TRUE(host::Calls().empty()) << ::testing::PrintToString(host::Calls());
    ASSERT_EQ(host::ReportTexts().size(), 2u);
    EXPECT_NE(host::ReportTexts()[0].find(GetParam().report), std::string::npos)
        << host::ReportTexts()[0];
    EXPECT_EQ(testing::AccidList(), std::vector<ACCID>{keeper});

    /* Nothing can be found without the lock, so nothing is shut down. */
    VeskShutdownAllAssociated(client);
    EXPECT_EQ(testing::AccidList(), std::vector<ACCID>{keeper});
    EXPECT_EQ(host::ReportTexts().size(), 3u);
}

/* A shutdown that cannot get the lock still returns 1, destroys its own
 * window at once and leaves the rest to the next holder; a second
 * shutdown of it is refused. */
TEST_P(LockRefused, ShutdownFinishesItsOwnPartAndTheNextHolderTheRest) {
    host::AddTag("Pump1", VESK_REAL);
    ACCID keeper = VeskInit_AS(host::NewClientWindow(), 0);
    ACCID a = OpenWithHandles(client, true, 2);
    HWND hidden = a->hWndOwn;
    host::SetAccidListLockResult(GetParam().result);
    host::ClearReports();

    EXPECT_EQ(VeskShutdown(a), TRUE);
    EXPECT_FALSE(host::WindowAlive(hidden));
    EXPECT_EQ(a->ok, 0u);
    EXPECT_NE(a->orphaned, 0u);
    EXPECT_EQ(host::CallNames("HalDetach").size(), 1u);
    EXPECT_EQ(host::ReportTexts().size(), 1u);

    /* Given up already: refused, also without the lock. */
    EXPECT_EQ(VeskShutdown(a), FALSE);
    EXPECT_EQ(host::ReportTexts().size(), 3u);

    host::SetAccidListLockResult(sys::LockResult::kTaken);
    host::ClearReports();
    ACCID b = VeskInit(client, 0);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(testing::AccidList(), (std::vector<ACCID>{b, keeper}));
    EXPECT_EQ(host::ReportTexts().size(), 1u);
    EXPECT_NE(host::ReportTexts()[0].find("left unfinished"), std::string::npos);
    EXPECT_EQ(host::LiveBlocks(), 4);
    EXPECT_EQ(host::RegisteredNotOkWindow(), b->hWndOwn);
    EXPECT_EQ(host::CallNames("HalDetach").size(), 1u); /* not again */
}

/* The registered window never waits long for the lock: it answers the
 * runtime at once and relays from its timer once the lock is free. */
TEST_P(LockRefused, RelayAnswersAtOnceAndRelaysOnceTheLockIsFree) {
    ACCID a = Open();
    const int watches = host::LiveTimers(); /* every hidden window's own */
    host::SetAccidListLockResult(GetParam().result);
    EXPECT_EQ(host::SendToWindow(a->hWndOwn, g_shared->rdbNotOkMsgId, 0, 0), 1);
    EXPECT_LE(host::LastAccidListLockWait(), 20u);
    EXPECT_EQ(a->ok, 1u);
    EXPECT_TRUE(host::AllPosts().empty());
    EXPECT_EQ(host::LiveTimers(), watches + 1);
    EXPECT_EQ(host::FireTimers(), watches + 1); /* still held: tries again later */
    EXPECT_EQ(host::LiveTimers(), watches + 1);
    EXPECT_EQ(a->ok, 1u);

    host::SetAccidListLockResult(sys::LockResult::kTaken);
    EXPECT_EQ(host::FireTimers(), watches + 1);
    EXPECT_EQ(a->ok, 0u);
    EXPECT_EQ(host::PostsTo(client).size(), 1u);
    EXPECT_EQ(host::LiveTimers(), watches);
    host::ClearPosts();
    EXPECT_EQ(host::FireTimers(), watches);
    EXPECT_TRUE(host::AllPosts().empty()) << "the relay ran again";
}

INSTANTIATE_TEST_SUITE_P(Causes, LockRefused,
                         ::testing::Values(Refused{"ForeignHolder", sys::LockResult::kTimedOut,
                                                   VESK_ERROR_LOCK_TIMEOUT,
                                                   "held elsewhere for 5000 ms"},
                                           Refused{"SquattedName", sys::LockResult::kUnusable,
                                                   VESK_ERROR_LOCK_UNUSABLE, "its name is taken"}),
                         [](const auto& info) { return std::string(info.param.description); });

/* ---- why an open failed ---- */

struct Cause {
    const char* description;
    host::Fault site;
    int nth;
    DWORD error;
};

void PrintTo(const Cause& c, std::ostream* os) {
    *os << c.description;
}

class OpenCause : public testing::LibraryTest, public ::testing::WithParamInterface<Cause> {};

TEST_P(OpenCause, IsTheThreadsLastError) {
    host::FailNth(GetParam().site, GetParam().nth);
    sys::SetLastErrorCode(0);
    EXPECT_EQ(VeskInit(client, 0), nullptr);
    EXPECT_EQ(host::LastErrorCode(), GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    EveryCause, OpenCause,
    ::testing::Values(Cause{"HeapLibrary", host::Fault::kHeapStartup, 1, VESK_ERROR_HEAP_LIBRARY},
                      Cause{"CommandHeap", host::Fault::kHeapCreate, 1, VESK_ERROR_NO_MEMORY},
                      Cause{"Runtime", host::Fault::kRdbAvailable, 1, VESK_ERROR_NOT_AVAILABLE},
                      Cause{"Attach", host::Fault::kAttach, 1, VESK_ERROR_ATTACH},
                      Cause{"OwnHeap", host::Fault::kHeapCreate, 2, VESK_ERROR_NO_MEMORY},
                      Cause{"Record", host::Fault::kAlloc, 1, VESK_ERROR_NO_MEMORY},
                      Cause{"CommandBlock", host::Fault::kAlloc, 2, VESK_ERROR_NO_MEMORY},
                      Cause{"Window", host::Fault::kWindowCreate, 1, VESK_ERROR_WINDOW},
                      Cause{"Registration", host::Fault::kRegisterNotOk, 1,
                            VESK_ERROR_REGISTRATION}),
    [](const auto& info) { return std::string(info.param.description); });

TEST(OpenCauseNotReady, IsTheThreadsLastError) {
    host::Reset();
    host::FailNth(host::Fault::kClassRegister, 1);
    host::LoadLibraryIntoProcess();
    EXPECT_EQ(VeskInit(host::NewClientWindow(), 0), nullptr);
    EXPECT_EQ(host::LastErrorCode(), static_cast<DWORD>(VESK_ERROR_NOT_READY));
}

}  // namespace
}  // namespace vesk

namespace vesk {
namespace {

/* ---- the watch of every hidden window ---- */

class Watch : public testing::LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        host::AddTag("Pump1", VESK_REAL);
        victim = host::CurrentProcess();
        registered = VeskInit(client, 0);
        ASSERT_NE(registered, nullptr);
        survivor = host::NewProcess();
        Load(survivor);
        survivorClient = host::NewClientWindow();
        plain = VeskInit_AS(survivorClient, 0);
        withWindow = VeskInit(survivorClient, 0);
        ASSERT_NE(withWindow, nullptr);
        ASSERT_EQ(host::RegisteredNotOkWindow(), registered->hWndOwn);
        host::ClearPosts();
    }

    host::Process* victim = nullptr;
    host::Process* survivor = nullptr;
    HWND survivorClient = nullptr;
    ACCID registered = nullptr;
    ACCID plain = nullptr;
    ACCID withWindow = nullptr;
};

/* The registered client dies and no process opens or shuts anything down:
 * the next tick of a survivor's window takes the registration over, and
 * when the runtime is down meanwhile it tells every survivor at once. */
TEST_F(Watch, TakesTheRegistrationOverFromADeadProcessAndRelaysADownAtOnce) {
    for (bool down : {false, true}) {
        SCOPED_TRACE(down ? "runtime down" : "runtime up");
        SetUp();
        host::KillProcess(victim);
        host::SwitchTo(survivor);
        host::SetRdbAvailable(!down);
        EXPECT_EQ(host::FireTimers(), 1);
        EXPECT_EQ(host::RegisteredNotOkWindow(), withWindow->hWndOwn);
        EXPECT_EQ(g_shared->notOkWindow, withWindow->hWndOwn);
        EXPECT_EQ(testing::AccidList(), (std::vector<ACCID>{withWindow, plain}));
        EXPECT_EQ(host::PostsTo(survivorClient).size(), down ? 2u : 0u);
        EXPECT_EQ(plain->ok, down ? 0u : 1u);
        EXPECT_EQ(withWindow->ok, down ? 0u : 1u);

        /* Once taken, later ticks leave everything as it is. */
        host::ClearPosts();
        host::ClearCalls();
        EXPECT_EQ(host::FireTimers(), 1);
        EXPECT_TRUE(host::CallNames("RDBRegisterNotOK").empty());
        EXPECT_TRUE(host::AllPosts().empty());
    }
}

/* While the registered window's process lives, a tick changes nothing,
 * even with the runtime down: telling the clients is the registered
 * window's part. */
TEST_F(Watch, ChangesNothingWhileTheRegisteredProcessLives) {
    host::SetRdbAvailable(false);
    host::ClearCalls();
    EXPECT_EQ(host::FireTimers(), 2);
    EXPECT_TRUE(host::CallNames("RDBRegisterNotOK").empty());
    EXPECT_TRUE(host::AllPosts().empty());
    EXPECT_EQ(host::RegisteredNotOkWindow(), registered->hWndOwn);
    EXPECT_EQ(plain->ok, 1u);
}

/* A hand-over the runtime refused leaves no window registered, and the
 * next tick asks again. */
TEST_F(Watch, RefusedHandOverIsAskedForAgainAtTheNextTick) {
    host::KillProcess(victim);
    host::SwitchTo(survivor);
    host::FailNth(host::Fault::kRegisterNotOk, 1, true);
    host::FireTimers();
    EXPECT_EQ(g_shared->notOkWindow, nullptr);
    host::StopFailing(host::Fault::kRegisterNotOk);
    host::FireTimers();
    EXPECT_EQ(host::RegisteredNotOkWindow(), withWindow->hWndOwn);
    EXPECT_EQ(g_shared->notOkWindow, withWindow->hWndOwn);
}

/* The watch never waits for the lock. */
TEST_F(Watch, LockHeldElsewhereLeavesItForTheNextTick) {
    host::KillProcess(victim);
    host::SwitchTo(survivor);
    host::SetAccidListLockResult(sys::LockResult::kTimedOut);
    host::FireTimers();
    EXPECT_EQ(host::LastAccidListLockWait(), 0u);
    EXPECT_EQ(host::RegisteredNotOkWindow(), registered->hWndOwn);
    host::SetAccidListLockResult(sys::LockResult::kTaken);
    host::FireTimers();
    EXPECT_EQ(host::RegisteredNotOkWindow(), withWindow->hWndOwn);
}

/* ---- the relay's timer ---- */

/* Anyone may post WM_TIMER with the retry's id; without a retry due it is
 * any other message. */
TEST_F(Watch, RetryTimerMessageWithoutARetryDueGoesToTheDefaultProcedure) {
    HWND hidden = registered->hWndOwn;
    host::SwitchTo(victim);
    EXPECT_EQ(host::SendToWindow(hidden, WM_TIMER, kRelayRetryTimer, 0),
              host::DefaultProcResult(hidden, WM_TIMER, kRelayRetryTimer, 0));
    EXPECT_TRUE(host::AllPosts().empty());
    for (ACCID a : testing::AccidList()) EXPECT_EQ(a->ok, 1u);
}

/* ---- shutdowns of another process's ACCID ---- */

struct ForeignShutdown {
    const char* description;
    sys::LockResult lock;
};

void PrintTo(const ForeignShutdown& f, std::ostream* os) {
    *os << f.description;
}

class ShutdownOfAnother : public Watch, public ::testing::WithParamInterface<ForeignShutdown> {};

/* A stale or hostile shutdown in one process leaves a live process's
 * ACCID working, with its window, and says so once. */
TEST_P(ShutdownOfAnother, ReturnsZeroAndLeavesItOpen) {
    host::SwitchTo(victim);
    host::SetAccidListLockResult(GetParam().lock);
    host::ClearReports();
    host::ClearCalls();
    EXPECT_EQ(VeskShutdown(withWindow), FALSE);
    host::SetAccidListLockResult(sys::LockResult::kTaken);
    EXPECT_TRUE(host::CallNames("Hal").empty()) << ::testing::PrintToString(host::Calls());
    EXPECT_EQ(withWindow->ok, 1u);
    EXPECT_EQ(withWindow->orphaned, 0u);
    EXPECT_TRUE(host::WindowAlive(withWindow->hWndOwn));
    if (GetParam().lock == sys::LockResult::kTaken) {
        ASSERT_EQ(host::ReportTexts().size(), 1u);
        EXPECT_NE(host::ReportTexts()[0].find("which runs; it is left open"), std::string::npos)
            << host::ReportTexts()[0];
    }

    /* It goes on working for its own process, which alone shuts it down. */
    host::SwitchTo(survivor);
    ACCID later = VeskInit(survivorClient, 0);
    ASSERT_NE(later, nullptr);
    EXPECT_EQ(testing::AccidList(), (std::vector<ACCID>{later, withWindow, plain, registered}));
    const HWND hidden = withWindow->hWndOwn;
    EXPECT_EQ(VeskShutdown(withWindow), TRUE);
    EXPECT_FALSE(host::WindowAlive(hidden));
}

INSTANTIATE_TEST_SUITE_P(Lock, ShutdownOfAnother,
                         ::testing::Values(ForeignShutdown{"Held", sys::LockResult::kTaken},
                                           ForeignShutdown{"HeldElsewhere",
                                                           sys::LockResult::kTimedOut}),
                         [](const auto& info) { return std::string(info.param.description); });

/* An ACCID given up without the lock gets no relayed message, though it is
 * still listed until the next holder frees it. */
TEST_F(Watch, RelayPostsNothingToAnAccidGivenUpWithoutTheLock) {
    HWND ownClient = host::NewClientWindow();
    ACCID mine = VeskInit(ownClient, 0);
    ASSERT_NE(mine, nullptr);
    host::SetAccidListLockResult(sys::LockResult::kTimedOut);
    EXPECT_EQ(VeskShutdown(mine), TRUE);
    host::SetAccidListLockResult(sys::LockResult::kTaken);
    host::ClearPosts();
    host::SwitchTo(survivor);
    host::SendToWindow(host::RegisteredNotOkWindow(), g_shared->rdbNotOkMsgId, 0, 0);
    EXPECT_TRUE(host::PostsTo(ownClient).empty());
    EXPECT_EQ(host::PostsTo(survivorClient).size(), 2u);
}

/* ---- what a death between two plain stores leaves ---- */

struct LeftCount {
    const char* description;
    int off; /* how far the count is from the list's length */
};

void PrintTo(const LeftCount& c, std::ostream* os) {
    *os << c.description;
}

class WrongCount : public testing::LibraryTest, public ::testing::WithParamInterface<LeftCount> {};

/* A process that died between a link and its count leaves the count off
 * by one; the next holder counts the list again, so the last shutdown
 * still stops the heap library and none stops it early. */
TEST_P(WrongCount, IsMendedSoTheLastShutdownStopsTheHeapLibrary) {
    ACCID a = Open();
    ACCID b = VeskInit(client, 0);
    ASSERT_NE(b, nullptr);
    g_shared->accidCount = static_cast<DWORD>(2 + GetParam().off);
    EXPECT_EQ(VeskShutdown(a), TRUE);
    EXPECT_EQ(host::HeapStarts(), 1);
    EXPECT_EQ(host::LiveBlocksIn(g_shared->cmdHeap), 1);
    EXPECT_EQ(VeskShutdown(b), TRUE);
    EXPECT_EQ(host::HeapStarts(), 0);
    EXPECT_EQ(host::LiveHeaps(), 0);
}

INSTANTIATE_TEST_SUITE_P(Deaths, WrongCount,
                         ::testing::Values(LeftCount{"OneHigh", 1}, LeftCount{"OneShort", -1}),
                         [](const auto& info) { return std::string(info.param.description); });

/* A process that died after linking its record, before forgetting the heap
 * or block it kept aside, leaves that one named both in the list and as
 * pending: the reaper keeps it. */
TEST_F(Watch, PendingHeapOrBlockThatAListedRecordHoldsIsKept) {
    for (bool heap : {true, false}) {
        SCOPED_TRACE(heap ? "heap" : "command block");
        SetUp();
        host::SwitchTo(survivor);
        if (heap) {
            g_shared->pendingHeap = withWindow->hHeap;
        } else {
            g_shared->pendingBlock = withWindow->rdbCmd;
        }
        ACCID next = VeskInit(survivorClient, 0);
        ASSERT_NE(next, nullptr);
        EXPECT_EQ(g_shared->pendingHeap, nullptr);
        EXPECT_EQ(g_shared->pendingBlock, nullptr);
        ASSERT_EQ(host::LiveBlocksIn(withWindow->hHeap), 1) << "a listed record's heap went";
        ASSERT_EQ(host::LiveBlocksIn(g_shared->cmdHeap), 4);
        EXPECT_NE(VeskHandleCreate(withWindow, "Pump1"), nullptr);
        EXPECT_EQ(VeskShutdown(withWindow), TRUE);
    }
}

}  // namespace
}  // namespace vesk
