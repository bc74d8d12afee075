/*
 * This file contains the fault sweeps: an open (first on the machine and
 * not), a handle creation, an activation by name and the shutdowns are each
 * run once for every injectable platform call they make, with that one call
 * failing. Each run must give the operation's defined result and report,
 * leave the machine as it found it when the operation failed, and, after
 * the clean-up a client does (shutting down what it holds), leave no heap,
 * block, window, heap-library start or not-OK registration behind. The
 * operation must then work again on the same machine: nothing a failure
 * left may spoil the next attempt.
 *
 * The expected outcomes follow the order in which each operation makes its
 * calls, so a new call, or one that moved, shows up here first.
 */
#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <vector>

#include "database/vesk/access.h"
#include "database/vesk/point.h"
#include "database/vesk/state.h"
#include "platform/host/host.h"
#include "vesk.h"

namespace vesk {
namespace {

/* What the operation gives when the kth injectable call fails. */
struct Step {
    const char* call;               /* the call that fails, for the failure messages */
    bool succeeds;                  /* the operation's result is still its successful one */
    const char* report;             /* the one report made, or null for none */
    bool staleRegistration = false; /* a cancellation failed: the runtime keeps it */
};

/* The state of the simulated machine that a failure must not change. */
struct Snapshot {
    int heaps, blocks, windows, heapStarts;
    HWND registered;
    DWORD accidCount;
    VeskAccess* accidList;
    HANDLE cmdHeap;

    static Snapshot Take() {
        return Snapshot{host::LiveHeaps(),
                        host::LiveBlocks(),
                        host::LiveWindowCount(),
                        host::HeapStarts(),
                        host::RegisteredNotOkWindow(),
                        g_shared->accidCount,
                        g_shared->accidList,
                        g_shared->cmdHeap};
    }
    bool operator==(const Snapshot& o) const {
        return heaps == o.heaps && blocks == o.blocks && windows == o.windows &&
               heapStarts == o.heapStarts && registered == o.registered &&
               accidCount == o.accidCount && accidList == o.accidList && cmdHeap == o.cmdHeap;
    }
};

std::ostream& operator<<(std::ostream& os, const Snapshot& s) {
    return os << "{heaps " << s.heaps << ", blocks " << s.blocks << ", windows " << s.windows
              << ", heap starts " << s.heapStarts << ", registered " << s.registered
              << ", accidCount " << s.accidCount << ", accidList " << s.accidList << ", cmdHeap "
              << s.cmdHeap << "}";
}

/* What the client holds while a case runs. */
struct Client {
    HWND window = nullptr;
    HWND otherWindow = nullptr;
    std::vector<ACCID> accids; /* open, oldest first */
    ACCID made = nullptr;      /* what an open under test gave */
    HPT hpt = nullptr;         /* what a creation under test gave */
    int handlesBefore = 0;     /* handles on accids[0] before the operation */
};

int HandleCount(ACCID a) {
    int n = 0;
    for (HPT p = a->hptList; p != nullptr; p = p->next) ++n;
    return n;
}

struct SweepCase {
    const char* description;
    void (*prepare)(Client&); /* before the sweep counts calls */
    bool (*run)(Client&);     /* true for the operation's successful result */
    std::vector<Step> steps;  /* one per injectable call, in order */
};

void PrintTo(const SweepCase& c, std::ostream* os) {
    *os << c.description;
}

/* ---- the operations ---- */

void Nothing(Client&) {}

void OpenOne(Client& c) {
    c.accids.push_back(VeskInit(c.window, 8));
}

void OpenOneWithHandles(Client& c) {
    OpenOne(c);
    VeskHandleCreate(c.accids[0], "Pump1");
    VeskHandleCreate(c.accids[0], "Pump1.HiLimit");
}

void OpenTwoOfOneWindow(Client& c) {
    OpenOneWithHandles(c);
    c.accids.push_back(VeskInit_AS(c.window, 0));
    VeskHandleCreate(c.accids[1], "Pump1");
}

bool Init(Client& c) {
    return (c.made = VeskInit(c.otherWindow, 4)) != nullptr;
}
bool InitAs(Client& c) {
    return (c.made = VeskInit_AS(c.otherWindow, 4)) != nullptr;
}

bool Create(Client& c) {
    c.handlesBefore = HandleCount(c.accids[0]);
    return (c.hpt = VeskHandleCreate(c.accids[0], "Pump1.HiLimit")) != nullptr;
}

bool ActivateByName(Client& c) {
    c.handlesBefore = HandleCount(c.accids[0]);
    return (c.hpt = VeskActivate(c.accids[0], "Pump1")) != nullptr;
}

bool ShutdownNewest(Client& c) {
    ACCID a = c.accids.back();
    c.accids.pop_back();
    return VeskShutdown(a) == 1;
}

bool ShutdownAll(Client& c) {
    VeskShutdownAllAssociated(c.window);
    c.accids.clear();
    return g_shared->accidCount == 0 && g_shared->accidList == nullptr;
}

/* ---- the sweep ---- */

class FaultSweep : public ::testing::TestWithParam<SweepCase> {
protected:
    static int swept_;

    static void TearDownTestSuite() {
        std::cout << "[ sweep    ] " << swept_ << " injected failures swept in all\n";
        ::testing::Test::RecordProperty("injected_failures", swept_);
    }

    /* A fresh machine with the library loaded and the case's state built;
     * from here on the injectable calls are counted. */
    void Fresh(Client& c) {
        host::Reset();
        host::SetLogger(host::LoggerLibrary::kPresent);
        host::LoadLibraryIntoProcess();
        host::AddTag("Pump1", 3);
        c = Client{};
        c.window = host::NewClientWindow();
        c.otherWindow = host::NewClientWindow();
        GetParam().prepare(c);
        for (ACCID a : c.accids) ASSERT_NE(a, nullptr);
        host::ClearFaults();
        host::ClearReports();
    }

    /* What a client does afterwards: let go of everything it holds. */
    static void CleanUp(Client& c) {
        if (c.made != nullptr) VeskShutdown(c.made);
        c.made = nullptr;
        c.hpt = nullptr;
        while (!c.accids.empty()) {
            VeskShutdown(c.accids.back());
            c.accids.pop_back();
        }
    }

    static void ExpectEmptyMachine(bool staleRegistration) {
        EXPECT_EQ(host::LiveHeaps(), 0);
        EXPECT_EQ(host::LiveBlocks(), 0);
        EXPECT_EQ(host::LiveWindowCount(), 0);
        EXPECT_EQ(host::HeapStarts(), 0);
        EXPECT_EQ(g_shared->accidCount, 0u);
        EXPECT_EQ(g_shared->accidList, nullptr);
        EXPECT_EQ(g_shared->cmdHeap, nullptr);
        EXPECT_EQ(host::AccidListLockDepth(), 0);
        if (!staleRegistration) {
            EXPECT_EQ(host::RegisteredNotOkWindow(), nullptr);
        }
    }
};

int FaultSweep::swept_ = 0;

TEST_P(FaultSweep, EveryFailedCallGivesTheDefinedResultAndLeavesNothing) {
    const SweepCase& sc = GetParam();
    Client c;

    /* Unfailed, the operation succeeds and makes exactly the calls listed. */
    ASSERT_NO_FATAL_FAILURE(Fresh(c));
    ASSERT_TRUE(sc.run(c));
    ASSERT_EQ(host::InjectableCalls(), static_cast<int>(sc.steps.size()))
        << "the operation's injectable calls changed; update the steps";
    EXPECT_TRUE(host::ReportTexts().empty());
    CleanUp(c);
    ExpectEmptyMachine(false);

    for (size_t k = 1; k <= sc.steps.size(); ++k) {
        const Step& step = sc.steps[k - 1];
        SCOPED_TRACE(std::string("failing call ") + std::to_string(k) + ", " + step.call);
        ASSERT_NO_FATAL_FAILURE(Fresh(c));
        const Snapshot before = Snapshot::Take();

        host::FailNthCall(static_cast<int>(k));
        const bool succeeded = sc.run(c);
        ASSERT_GE(host::InjectableCalls(), static_cast<int>(k)) << "the failure never happened";
        ++swept_;

        EXPECT_EQ(succeeded, step.succeeds);
        std::vector<std::string> reports;
        if (step.report != nullptr) reports.push_back(step.report);
        EXPECT_EQ(host::ReportTexts(), reports);

        /* A failed open, creation or activation changes nothing. */
        if (!succeeded && sc.run != ShutdownNewest && sc.run != ShutdownAll) {
            EXPECT_EQ(c.made, nullptr);
            EXPECT_EQ(c.hpt, nullptr);
            EXPECT_EQ(Snapshot::Take(), before);
            if (!c.accids.empty()) {
                EXPECT_EQ(HandleCount(c.accids[0]), c.handlesBefore);
            }
        }

        /* The failure is not remembered: the same operation works now. */
        if (sc.run != ShutdownNewest && sc.run != ShutdownAll) {
            if (c.made != nullptr) VeskShutdown(c.made);
            if (c.hpt != nullptr) VeskHandleDelete(c.accids[0], c.hpt);
            c.made = nullptr;
            c.hpt = nullptr;
            host::ClearReports();
            EXPECT_TRUE(sc.run(c));
            EXPECT_TRUE(host::ReportTexts().empty());
        }

        CleanUp(c);
        ExpectEmptyMachine(step.staleRegistration);
    }
}

const std::vector<Step> kFirstOpenSteps = {
    {"QfHeapStartup", false, "Cannot start the heap library"},
    {"QfHeapCreate of the command heap", false, "Not enough memory for the command heap"},
    {"HalRdbAvailable", false, nullptr},
    {"HalAttach", false, "Cannot attach to the runtime"},
    {"QfHeapCreate of the ACCID's heap", false, "Not enough memory for heap"},
    {"QfHeapAlloc of the record", false, "Not enough memory for ACCID"},
    {"QfHeapAlloc of the command block", false, "Not enough memory for RDB CMD"},
    {"CreateHiddenWindow", false, "Cannot create window"},
    {"RDBRegisterNotOK", false, "Cannot register with RDB"},
};

/* Without a window the window step is left out. */
const std::vector<Step> kFirstOpenAsSteps = {
    kFirstOpenSteps[0], kFirstOpenSteps[1], kFirstOpenSteps[2], kFirstOpenSteps[3],
    kFirstOpenSteps[4], kFirstOpenSteps[5], kFirstOpenSteps[6], kFirstOpenSteps[8],
};

/* A later open starts nothing and registers nothing; its failures must not
 * stop what the first one started. */
const std::vector<Step> kSecondOpenSteps = {
    kFirstOpenSteps[2], kFirstOpenSteps[3], kFirstOpenSteps[4],
    kFirstOpenSteps[5], kFirstOpenSteps[6], kFirstOpenSteps[7],
};

INSTANTIATE_TEST_SUITE_P(
    Operations, FaultSweep,
    ::testing::Values(
        SweepCase{"FirstInit", Nothing, Init, kFirstOpenSteps},
        SweepCase{"FirstInitAS", Nothing, InitAs, kFirstOpenAsSteps},
        SweepCase{"SecondInit", OpenOne, Init, kSecondOpenSteps},
        SweepCase{
            "HandleCreate",
            OpenOneWithHandles,
            Create,
            {{"HalTagLookup", false, nullptr}, {"QfHeapAlloc of the handle", false, nullptr}}},
        SweepCase{"ActivateByName",
                  OpenOneWithHandles,
                  ActivateByName,
                  {{"HalTagLookup", false, nullptr},
                   {"QfHeapAlloc of the handle", false, nullptr},
                   {"HalActivate", false, nullptr}}},
        /* The availability query only decides whether to detach. */
        SweepCase{"ShutdownOfTheLast",
                  OpenOneWithHandles,
                  ShutdownNewest,
                  {{"HalRdbAvailable", true, nullptr},
                   {"RDBRegisterNotOK of null", false, "RDBRegisterNotOK() failed", true}}},
        SweepCase{"ShutdownOfOneOfTwo",
                  OpenTwoOfOneWindow,
                  ShutdownNewest,
                  {{"HalRdbAvailable", true, nullptr}}},
        SweepCase{"ShutdownAllAssociated",
                  OpenTwoOfOneWindow,
                  ShutdownAll,
                  {{"HalRdbAvailable of the newer", true, nullptr},
                   {"HalRdbAvailable of the older", true, nullptr},
                   {"RDBRegisterNotOK of null", true, "RDBRegisterNotOK() failed", true}}}),
    [](const auto& info) { return std::string(info.param.description); });

}  // namespace
}  // namespace vesk
