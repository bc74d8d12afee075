/*
 * This file contains the tests of the ACCID registry: opening with VeskInit
 * and VeskInit_AS, every way an open can fail and what it undoes, the
 * machine-wide list and the not-OK registration, VeskShutdown, VeskOK,
 * VeskShutdownAllAssociated, and a second process joining the list.
 *
 * Calls to the platform are compared as short rendered texts such as
 * "QfHeapFree(ownHeap)": handles are named by the part they play, so a table
 * row reads as the sequence the library must make.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "catalogue/command_block.h"
#include "database/vesk/access.h"
#include "database/vesk/frame.h"
#include "database/vesk/state.h"
#include "fixture.h"
#include "platform/host/host.h"
#include "vesk.h"

namespace vesk {
namespace {

using Strings = std::vector<std::string>;

/* Names for the handles an open or shutdown passes to the platform. */
using Roles = std::map<uint64_t, std::string>;

// Formats a value as lower-case hex without padding, so 8258 comes out as "0x2042". The longest
// result, "0x" with 16 digits and the terminator, takes 19 of the 32 bytes, and the cast gives
// %llx the exact type it expects.
std::string Hex(uint64_t v) {
    char text[32];
    snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(v));
    return text;
}

// Zero is answered before the map is looked at, so a null handle reads "null" whatever the map
// holds. A handle that has no role falls back to its hex value, which makes an unexpected handle
// show up as a mismatch in the compared row instead of passing for a known one.
std::string Role(const Roles& roles, uint64_t v) {
    if (v == 0) return "null";
    auto it = roles.find(v);
    return it == roles.end() ? Hex(v) : it->second;
}

/* One call as text, with the arguments that matter to the registry's
 * contracts; heap calls drop the source line, frees drop the block address. */
std::string Render(const host::Call& c, const Roles& roles) {
    const auto& a = c.args;
    // A call recorded with fewer arguments than its row needs gives 0 here instead of reading past
    // the end; such a gap shows as "null" in a role position.
    auto arg = [&](size_t i) { return i < a.size() ? a[i] : 0; };
    std::string out = c.name + "(";
    if (c.name == "QfHeapStartup" || c.name == "QfHeapDestroy" || c.name == "QfHeapFree" ||
        c.name == "HalAttach" || c.name == "HalDetach" || c.name == "RDBRegisterNotOK" ||
        c.name == "SysDestroyWindow") {
        out += Role(roles, arg(0));
    } else if (c.name == "QfHeapCreate") {
        out += std::to_string(arg(0));
    } else if (c.name == "QfHeapAlloc") {
        // The record's size follows the struct's layout, so it is written as a word and the
        // expected rows do not change when a field is added. Any other size stays a number, as the
        // command block's 160 does.
        std::string size = arg(2) == sizeof(AccessRecord) ? "record" : std::to_string(arg(2));
        out += Role(roles, arg(0)) + ", " + Hex(arg(1)) + ", " + size;
    } else if (c.name == "QfHeapShutdown" || c.name == "HalRdbAvailable" ||
               c.name == "SysCreateHiddenWindow") {
    } else {
        // A name with no branch of its own is printed with all its arguments in hex, so a call the
        // tables do not expect fails the comparison with its details visible. The empty branch
        // above exists to keep its three names out of this loop: they print as bare parentheses
        // whatever arguments they carry.
        for (size_t i = 0; i < a.size(); ++i) out += (i ? ", " : "") + Hex(a[i]);
    }
    return out + ")";
}

// Covers the calls recorded since the last host::ClearCalls(), in the order they were made. For a
// shutdown the roles must be built beforehand, because the record they are read from is freed by
// it.
Strings Rendered(const Roles& roles) {
    Strings out;
    for (const host::Call& c : host::Calls()) out.push_back(Render(c, roles));
    return out;
}

// Joins the named stages below into one flat list, so an expected row is the sum of the steps
// reached followed by the steps that undo them.
Strings Cat(std::initializer_list<Strings> parts) {
    Strings out;
    for (const Strings& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

/* The machine-wide picture that a failed open must leave as it found it. */
auto Snapshot() {
    // make_tuple copies the values, so a picture taken before an open is not changed by what the
    // open does, and two pictures compare member by member. The list is represented by its head
    // and its count.
    return std::make_tuple(host::LiveHeaps(), host::LiveBlocks(), host::LiveWindowCount(),
                           host::HeapStarts(), g_shared->accidCount,
                           static_cast<void*>(g_shared->accidList), g_shared->cmdHeap,
                           static_cast<void*>(host::RegisteredNotOkWindow()));
}

// Reads through `a` and the shared command heap, so it must be called while the ACCID is open.
// Handles and the connection id share one key space; if two had the same value, the later
// assignment would win. A missing hidden window gets no entry, since Role already turns 0 into
// "null".
Roles RolesOf(ACCID a, HWND client) {
    Roles r;
    r[host::Arg(client)] = "client";
    r[host::Arg(g_shared->cmdHeap)] = "cmdHeap";
    r[host::Arg(a->hHeap)] = "ownHeap";
    if (a->hWndOwn != nullptr) r[host::Arg(a->hWndOwn)] = "hidden";
    r[a->connId] = "conn";
    return r;
}

// The stages of an open and the stop step, as Render writes them. They must stay above
// kOpenFailures: both are built at run time before main, in the order of their definition in this
// file, and the table copies these strings.
const Strings kStart = {"QfHeapStartup(client)", "QfHeapCreate(0)"};
const Strings kStop = {"QfHeapDestroy(cmdHeap)", "QfHeapShutdown()"};
const Strings kQueryAttach = {"HalRdbAvailable()", "HalAttach(client)"};
// Renders the same as the second call of kStart, because both heaps are created with 0. On a first
// open the command heap is therefore heap creation 1 and the ACCID's own heap is 2; with another
// ACCID open the own heap is 1.
const Strings kOwnHeap = {"QfHeapCreate(0)"};
const Strings kRecord = {"QfHeapAlloc(ownHeap, 0x2042, record)"};
const Strings kBlock = {"QfHeapAlloc(cmdHeap, 0x2002, 160)"};
const Strings kWindow = {"SysCreateHiddenWindow()"};

/* ---- opening ---- */

class Accesses : public testing::LibraryTest {
protected:
    Roles RolesFor(ACCID a) { return RolesOf(a, client); }
};

// The roles are taken from the ACCID after the open has returned, which works because the calls
// are kept as raw values and are given names only when rendered. Clearing first drops what the
// fixture's own setup recorded.
TEST_F(Accesses, FirstOpenStartsEverythingAndRegistersItsWindow) {
    host::ClearCalls();
    ACCID a = VeskInit(client, 12);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(Rendered(RolesFor(a)), Cat({kStart,
                                          kQueryAttach,
                                          kOwnHeap,
                                          kRecord,
                                          kBlock,
                                          kWindow,
                                          {"RDBRegisterNotOK(hidden)"}}));

    /* Every field is set by the open itself: the blocks come filled with a
     * marker byte. */
    EXPECT_EQ(a->next, nullptr);
    EXPECT_EQ(a->prev, nullptr);
    EXPECT_NE(a->connId, 0u);
    EXPECT_EQ(a->hptList, nullptr);
    EXPECT_EQ(a->hWndClient, client);
    EXPECT_EQ(a->extraBytes, 12);
    EXPECT_EQ(a->ok, 1u);
    // One block in each heap: the record lives in the ACCID's own heap and the command block in
    // the shared one. The ACCID's heap can thus be destroyed at shutdown without touching what
    // other ACCIDs use, but the command block has to be freed by itself.
    EXPECT_EQ(host::LiveBlocksIn(a->hHeap), 1);
    EXPECT_EQ(host::LiveBlocksIn(g_shared->cmdHeap), 1);
    EXPECT_NE(a->hHeap, g_shared->cmdHeap);
    EXPECT_NE(a->rdbCmd, nullptr);

    EXPECT_EQ(host::WindowClass(a->hWndOwn), "Vesk");
    EXPECT_EQ(host::WindowTitle(a->hWndOwn), "Vesk DLL");
    EXPECT_EQ(host::WindowOwner(a->hWndOwn), host::CurrentProcess()->pid);
    // The last call is the registration, so the one before it is the window's creation. Render
    // leaves out its argument, which is why the library's instance handle is checked here.
    EXPECT_EQ(host::Calls()[host::Calls().size() - 2].args,
              std::vector<uint64_t>{host::Arg(host::LibraryInstance())});

    EXPECT_EQ(host::RegisteredNotOkWindow(), a->hWndOwn);
    EXPECT_EQ(g_shared->accidList, a);
    EXPECT_EQ(g_shared->accidCount, 1u);
    EXPECT_EQ(host::HeapStarts(), 1);
    EXPECT_TRUE(host::Reports().empty());
}

// The expected row has no start stage and no registration: the command heap exists already and the
// first ACCID's window holds the registration. The row also relies on Open() leaving the call
// record empty. New ACCIDs go in at the head, so the list reads b, a.
TEST_F(Accesses, SecondOpenUsesTheCommandHeapAndRegistersNothing) {
    ACCID a = Open();
    HANDLE cmdHeap = g_shared->cmdHeap;
    ACCID b = VeskInit(client, 0);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(Rendered(RolesFor(b)), Cat({kQueryAttach, kOwnHeap, kRecord, kBlock, kWindow}));

    EXPECT_EQ(g_shared->cmdHeap, cmdHeap);
    EXPECT_EQ(host::LiveBlocksIn(cmdHeap), 2);
    EXPECT_NE(b->hWndOwn, a->hWndOwn);
    EXPECT_NE(b->connId, a->connId);
    EXPECT_EQ(host::RegisteredNotOkWindow(), a->hWndOwn);
    EXPECT_EQ(testing::AccidList(), (std::vector<ACCID>{b, a}));
    EXPECT_EQ(g_shared->accidCount, 2u);
    EXPECT_EQ(host::HeapStarts(), 1);
}

// Without a hidden window there is nothing to receive the runtime's message, yet the first open
// still makes the registration call, with null. That null registration does not count as taken,
// which is what lets the later VeskInit replace it; hence two registration calls in all.
TEST_F(Accesses, InitAsOpensWithoutWindowAndRegistersNull) {
    host::ClearCalls();
    ACCID a = VeskInit_AS(client, 4);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->hWndOwn, nullptr);
    EXPECT_EQ(Rendered(RolesFor(a)),
              Cat({kStart, kQueryAttach, kOwnHeap, kRecord, kBlock, {"RDBRegisterNotOK(null)"}}));
    EXPECT_EQ(host::LiveWindowCount(), 0);
    EXPECT_EQ(a->extraBytes, 4);
    EXPECT_EQ(a->ok, 1u);

    /* The first hidden window a later VeskInit makes takes the
     * registration, so the runtime's message reaches the machine. */
    ACCID b = VeskInit(client, 0);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(b->hWndOwn, nullptr);
    EXPECT_EQ(host::RegisteredNotOkWindow(), b->hWndOwn);
    EXPECT_EQ(host::CallNames("RDBRegisterNotOK").size(), 2u);
    EXPECT_TRUE(host::Reports().empty());

    // One message to b's window marks ACCIDs across the whole list, including a, which has no
    // window of its own. Both belong to `client`, so it gets two posts, one for each ACCID.
    host::SendToWindow(b->hWndOwn, g_shared->rdbNotOkMsgId, 0, 0);
    EXPECT_EQ(a->ok, 0u);
    EXPECT_EQ(host::PostsTo(client).size(), 2u);
}

/* ---- every failure of an open ---- */

enum class Opener { kInit, kInitAs };

// One way for an open to fail. `nth` counts calls of the kind `site` from the moment the fault is
// set, so the same step can have different numbers: the own heap is creation 2 in
// "OwnHeapNotCreated" but creation 1 in "SecondOpenOwnHeapNotCreated", where the command heap is
// already there.
struct OpenFailure {
    const char* description;
    Opener opener;
    int existing; /* ACCIDs open before the failing one */
    bool atLoad;  /* the fault hits the library's load, not the open */
    host::Fault site;
    int nth;
    const char* report; /* null: nothing is reported */
    Strings calls;      /* every platform call of the failing open, in order */
};

void PrintTo(const OpenFailure& row, std::ostream* os) {
    *os << row.description;
}

// Not built on the library fixture, because the test has to set up the machine twice and one kind
// of fault must be in place before the library is loaded.
class OpenFails : public ::testing::TestWithParam<OpenFailure> {
protected:
    /* A machine with the library loaded and `existing` ACCIDs open, each on
     * a client window of its own. */
    void Prepare(const OpenFailure& f, bool inject) {
        // The order matters. A load fault is set after the reset and before the load, then cleared
        // so that it cannot hit the opens that follow. Calls and reports are cleared last, so that
        // the lists hold nothing but what the open under test does.
        host::Reset();
        host::SetLogger(host::LoggerLibrary::kPresent);
        if (inject && f.atLoad) host::FailNth(f.site, f.nth);
        host::LoadLibraryIntoProcess();
        host::ClearFaults();
        client = host::NewClientWindow();
        for (int i = 0; i < f.existing; ++i) {
            // A failed ASSERT here leaves Prepare, not the test that called it. A row that
            // combines `existing` with `atLoad` would stop here, since a process whose load failed
            // cannot open.
            ASSERT_NE(VeskInit(host::NewClientWindow(), 0), nullptr);
        }
        host::ClearCalls();
        host::ClearReports();
    }

    ACCID OpenAs(Opener o) {
        return o == Opener::kInit ? VeskInit(client, 8) : VeskInit_AS(client, 8);
    }

    HWND client = nullptr;
};

TEST_P(OpenFails, ReportsAndUndoesEverythingInOrder) {
    const OpenFailure& f = GetParam();

    /* The replacements hand out heaps, windows and connection ids in a fixed
     * sequence, so a successful open from the same start shows which values
     * the failing open works with. */
    Prepare(f, false);
    ACCID good = OpenAs(f.opener);
    ASSERT_NE(good, nullptr);
    // The roles have to be taken now: the next Prepare resets the machine, and `good` must not be
    // read after that. They still fit the second run because the handle values repeat.
    Roles roles = RolesOf(good, client);

    Prepare(f, true);
    auto before = Snapshot();
    // Set after Prepare, so the ACCIDs it opened do not use up the count, and after the picture
    // was taken, so that `before` shows the machine just ahead of the failing open.
    if (!f.atLoad) host::FailNth(f.site, f.nth);

    EXPECT_EQ(OpenAs(f.opener), nullptr);
    EXPECT_EQ(Rendered(roles), f.calls);
    EXPECT_EQ(host::ReportTexts(), f.report ? Strings{f.report} : Strings{});
    EXPECT_EQ(Snapshot(), before);
    // Equality with the earlier picture would also hold if something had already been left over at
    // that point, so with no other ACCID open the totals are checked against zero as well.
    if (f.existing == 0) {
        EXPECT_EQ(host::LiveHeaps(), 0);
        EXPECT_EQ(host::LiveBlocks(), 0);
        EXPECT_EQ(host::LiveWindowCount(), 0);
        EXPECT_EQ(host::HeapStarts(), 0);
        EXPECT_EQ(g_shared->cmdHeap, nullptr);
    }

    /* Nothing is left half done: the next open succeeds (a process whose
     * load failed stays unable to open). */
    host::ClearFaults();
    if (!f.atLoad) {
        EXPECT_NE(OpenAs(f.opener), nullptr);
    }
}

// Each row lists the steps up to and including the one that fails, then the undoing of those that
// succeeded, newest first. In "CommandBlockNotAllocated" allocation 1 is the record and 2 the
// command block; when 2 fails, the record is freed, its heap destroyed, the connection detached
// and the stop stage run, with no free in the command heap. When the runtime is not available the
// open fails without a report.
const OpenFailure kOpenFailures[] = {
    {"ReadyFlagZero", Opener::kInit, 0, true, host::Fault::kClassRegister, 1, nullptr, {}},
    {"HeapLibraryNotStarted",
     Opener::kInit,
     0,
     false,
     host::Fault::kHeapStartup,
     1,
     "Cannot start the heap library",
     {"QfHeapStartup(client)"}},
    {"CommandHeapNotCreated",
     Opener::kInit,
     0,
     false,
     host::Fault::kHeapCreate,
     1,
     "Not enough memory for the command heap",
     {"QfHeapStartup(client)", "QfHeapCreate(0)", "QfHeapShutdown()"}},
    {"RuntimeNotAvailable", Opener::kInit, 0, false, host::Fault::kRdbAvailable, 1, nullptr,
     Cat({kStart, {"HalRdbAvailable()"}, kStop})},
    {"AttachGivesZero", Opener::kInit, 0, false, host::Fault::kAttach, 1,
     "Cannot attach to the runtime", Cat({kStart, kQueryAttach, kStop})},
    {"OwnHeapNotCreated", Opener::kInit, 0, false, host::Fault::kHeapCreate, 2,
     "Not enough memory for heap",
     Cat({kStart, kQueryAttach, kOwnHeap, {"HalDetach(conn)"}, kStop})},
    {"RecordNotAllocated", Opener::kInit, 0, false, host::Fault::kAlloc, 1,
     "Not enough memory for ACCID",
     Cat({kStart,
          kQueryAttach,
          kOwnHeap,
          kRecord,
          {"QfHeapDestroy(ownHeap)", "HalDetach(conn)"},
          kStop})},
    {"CommandBlockNotAllocated", Opener::kInit, 0, false, host::Fault::kAlloc, 2,
     "Not enough memory for RDB CMD",
     Cat({kStart,
          kQueryAttach,
          kOwnHeap,
          kRecord,
          kBlock,
          {"QfHeapFree(ownHeap)", "QfHeapDestroy(ownHeap)", "HalDetach(conn)"},
          kStop})},
    {"WindowNotCreated", Opener::kInit, 0, false, host::Fault::kWindowCreate, 1,
     "Cannot create window",
     Cat({kStart,
          kQueryAttach,
          kOwnHeap,
          kRecord,
          kBlock,
          kWindow,
          {"QfHeapFree(cmdHeap)", "QfHeapFree(ownHeap)", "QfHeapDestroy(ownHeap)",
           "HalDetach(conn)"},
          kStop})},
    {"RegistrationRefused", Opener::kInit, 0, false, host::Fault::kRegisterNotOk, 1,
     "Cannot register with RDB",
     Cat({kStart,
          kQueryAttach,
          kOwnHeap,
          kRecord,
          kBlock,
          kWindow,
          {"RDBRegisterNotOK(hidden)", "SysDestroyWindow(hidden)", "QfHeapFree(cmdHeap)",
           "QfHeapFree(ownHeap)", "QfHeapDestroy(ownHeap)", "HalDetach(conn)"},
          kStop})},

    {"InitAsRuntimeNotAvailable", Opener::kInitAs, 0, false, host::Fault::kRdbAvailable, 1, nullptr,
     Cat({kStart, {"HalRdbAvailable()"}, kStop})},
    {"InitAsCommandBlockNotAllocated", Opener::kInitAs, 0, false, host::Fault::kAlloc, 2,
     "Not enough memory for RDB CMD",
     Cat({kStart,
          kQueryAttach,
          kOwnHeap,
          kRecord,
          kBlock,
          {"QfHeapFree(ownHeap)", "QfHeapDestroy(ownHeap)", "HalDetach(conn)"},
          kStop})},
    {"InitAsRegistrationRefused", Opener::kInitAs, 0, false, host::Fault::kRegisterNotOk, 1,
     "Cannot register with RDB",
     Cat({kStart,
          kQueryAttach,
          kOwnHeap,
          kRecord,
          kBlock,
          {"RDBRegisterNotOK(null)", "QfHeapFree(cmdHeap)", "QfHeapFree(ownHeap)",
           "QfHeapDestroy(ownHeap)", "HalDetach(conn)"},
          kStop})},

    /* With another ACCID open, the stop step leaves the command heap and the
     * heap library alone. */
    {"SecondOpenRuntimeNotAvailable",
     Opener::kInit,
     1,
     false,
     host::Fault::kRdbAvailable,
     1,
     nullptr,
     {"HalRdbAvailable()"}},
    {"SecondOpenOwnHeapNotCreated", Opener::kInit, 1, false, host::Fault::kHeapCreate, 1,
     "Not enough memory for heap", Cat({kQueryAttach, kOwnHeap, {"HalDetach(conn)"}})},
    {"SecondOpenWindowNotCreated", Opener::kInit, 1, false, host::Fault::kWindowCreate, 1,
     "Cannot create window",
     Cat({kQueryAttach,
          kOwnHeap,
          kRecord,
          kBlock,
          kWindow,
          {"QfHeapFree(cmdHeap)", "QfHeapFree(ownHeap)", "QfHeapDestroy(ownHeap)",
           "HalDetach(conn)"}})},
    {"SecondInitAsRecordNotAllocated", Opener::kInitAs, 1, false, host::Fault::kAlloc, 1,
     "Not enough memory for ACCID",
     Cat({kQueryAttach, kOwnHeap, kRecord, {"QfHeapDestroy(ownHeap)", "HalDetach(conn)"}})},
};

// The descriptions become part of the test names, so they must be unique within the table and
// consist of letters and digits.
INSTANTIATE_TEST_SUITE_P(EveryStep, OpenFails, ::testing::ValuesIn(kOpenFailures),
                         [](const auto& info) { return std::string(info.param.description); });

/* ---- shutdown ---- */

TEST_F(Accesses, LastShutdownUndoesEverythingAndALaterOpenStartsAgain) {
    // The names of the handles are collected before the shutdown, which frees the record they come
    // from. The expected order then has its reasons: the registration is cancelled before its
    // window is destroyed, the record is freed before the heap that holds it, and the command heap
    // goes before the heap library is shut down.
    ACCID a = Open();
    Roles roles = RolesFor(a);
    EXPECT_EQ(VeskShutdown(a), TRUE);
    EXPECT_EQ(Rendered(roles),
              Cat({{"HalRdbAvailable()", "HalDetach(conn)", "RDBRegisterNotOK(null)",
                    "SysDestroyWindow(hidden)", "QfHeapFree(cmdHeap)", "QfHeapFree(ownHeap)",
                    "QfHeapDestroy(ownHeap)"},
                   kStop}));
    EXPECT_EQ(g_shared->accidList, nullptr);
    EXPECT_EQ(g_shared->accidCount, 0u);
    EXPECT_EQ(g_shared->cmdHeap, nullptr);
    EXPECT_EQ(host::RegisteredNotOkWindow(), nullptr);
    EXPECT_EQ(host::LiveHeaps(), 0);
    EXPECT_EQ(host::LiveBlocks(), 0);
    EXPECT_EQ(host::LiveWindowCount(), 0);
    EXPECT_EQ(host::HeapStarts(), 0);
    EXPECT_TRUE(host::Reports().empty());

    host::ClearCalls();
    ACCID b = VeskInit(client, 0);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(Rendered(RolesFor(b)), Cat({kStart,
                                          kQueryAttach,
                                          kOwnHeap,
                                          kRecord,
                                          kBlock,
                                          kWindow,
                                          {"RDBRegisterNotOK(hidden)"}}));
    EXPECT_EQ(host::RegisteredNotOkWindow(), b->hWndOwn);
}

// The own heap holds 4 blocks, the record and three handles, so the row has three frees for the
// handles and a fourth, near the end, for the record. Nothing else is called between the detach
// and those frees. With the command block 5 blocks go, which leaves the other ACCID's 2, and no
// stop stage follows.
TEST_F(Accesses, ShutdownFreesEveryHandleWithoutDeactivating) {
    ACCID a = Open(6);
    Roles roles = RolesFor(a);
    MakePoint(a, 1, 0, VESK_REAL);
    MakePoint(a, 2, 17, VESK_REAL);
    MakePoint(a, 3, 0, VESK_MESSAGE);
    ACCID other = VeskInit(host::NewClientWindow(), 0); /* keeps the heap library up */
    // RolesFor knows the handles of `a` alone; without this entry the window that takes over the
    // registration would be rendered as a hex number.
    roles[host::Arg(other->hWndOwn)] = "otherHidden";
    host::ClearCalls();
    ASSERT_EQ(host::LiveBlocksIn(a->hHeap), 4);

    /* The registration goes to the other ACCID's window once this one is
     * out of the list, before its own window goes. */
    EXPECT_EQ(VeskShutdown(a), TRUE);
    EXPECT_EQ(Rendered(roles),
              (Strings{"HalRdbAvailable()", "HalDetach(conn)", "QfHeapFree(ownHeap)",
                       "QfHeapFree(ownHeap)", "QfHeapFree(ownHeap)",
                       "RDBRegisterNotOK(otherHidden)", "SysDestroyWindow(hidden)",
                       "QfHeapFree(cmdHeap)", "QfHeapFree(ownHeap)", "QfHeapDestroy(ownHeap)"}));
    EXPECT_EQ(host::LiveBlocks(), 2); /* the other ACCID's record and command block */
    EXPECT_EQ(testing::AccidList(), std::vector<ACCID>{other});
}

// Null is turned away before the runtime is queried, so the call record stays empty and the open
// ACCID stays in the list.
TEST_F(Accesses, ShutdownOfNullReturnsZeroAndTouchesNothing) {
    ACCID a = Open();
    EXPECT_EQ(VeskShutdown(nullptr), FALSE);
    EXPECT_TRUE(host::Calls().empty());
    EXPECT_EQ(g_shared->accidCount, 1u);
    EXPECT_EQ(testing::AccidList(), std::vector<ACCID>{a});
}

struct Unlink {
    const char* description;
    // 0 is the newest ACCID and 2 the oldest, because an open puts its ACCID at the head.
    int victim; /* index in the list, head first */
};

void PrintTo(const Unlink& row, std::ostream* os) {
    *os << row.description;
}

class ShutdownUnlinks : public testing::LibraryTest,
                        public ::testing::WithParamInterface<Unlink> {};

// Takes out the head, the middle or the tail of a list of three. The middle one has no hidden
// window, so when the tail, which holds the registration, goes, the handover has to pass over it
// and reach the newest. Two ACCIDs remain with a record and a command block each, which gives the
// 4 live blocks.
TEST_P(ShutdownUnlinks, KeepsTheRestOfTheListLinked) {
    ACCID oldest = Open();
    ACCID middle = VeskInit_AS(client, 0);
    ACCID newest = VeskInit(client, 0);
    std::vector<ACCID> list = {newest, middle, oldest};
    ASSERT_EQ(testing::AccidList(), list);

    ACCID victim = list[GetParam().victim];
    host::ClearCalls();
    EXPECT_EQ(VeskShutdown(victim), TRUE);
    list.erase(list.begin() + GetParam().victim);
    EXPECT_EQ(testing::AccidList(), list);
    // With the tail taken out, this shows that its neighbour has become the end and does not still
    // point to the freed record.
    EXPECT_EQ(list.back()->next, nullptr);
    EXPECT_EQ(g_shared->accidCount, 2u);
    /* The oldest holds the registration, which passes to the newest window. */
    if (victim == oldest) {
        EXPECT_EQ(host::CallNames("RDBRegisterNotOK").size(), 1u);
        EXPECT_EQ(host::RegisteredNotOkWindow(), newest->hWndOwn);
    } else {
        EXPECT_TRUE(host::CallNames("RDBRegisterNotOK").empty());
        EXPECT_EQ(host::RegisteredNotOkWindow(), oldest->hWndOwn);
    }
    EXPECT_NE(g_shared->cmdHeap, nullptr);
    EXPECT_EQ(host::HeapStarts(), 1);
    EXPECT_EQ(host::LiveBlocks(), 4);
}

INSTANTIATE_TEST_SUITE_P(AnyPlace, ShutdownUnlinks,
                         ::testing::Values(Unlink{"Head", 0}, Unlink{"Middle", 1},
                                           Unlink{"Tail", 2}),
                         [](const auto& info) { return std::string(info.param.description); });

/* The registration is handed on while ACCIDs with a hidden window remain,
 * so the runtime's message keeps reaching every client; when only ACCIDs
 * without a window remain it is cancelled. */
TEST_F(Accesses, RegisteredAccidShutDownHandsTheRegistrationOn) {
    ACCID first = Open();
    // Copied now, since the record that holds the handle is gone after the shutdown.
    HWND registered = first->hWndOwn;
    ACCID second = VeskInit(client, 0);
    ACCID third = VeskInit_AS(client, 0);
    host::ClearCalls();

    EXPECT_EQ(VeskShutdown(first), TRUE);
    EXPECT_FALSE(host::WindowAlive(registered));
    EXPECT_EQ(host::RegisteredNotOkWindow(), second->hWndOwn);
    EXPECT_EQ(testing::AccidList(), (std::vector<ACCID>{third, second}));
    EXPECT_TRUE(host::Reports().empty());

    // Sent to the new holder, the message still reaches `third`, which has no window. The two
    // posts are one each for second and third, which share `client`.
    host::SendToWindow(host::RegisteredNotOkWindow(), g_shared->rdbNotOkMsgId, 0, 0);
    EXPECT_EQ(second->ok, 0u);
    EXPECT_EQ(third->ok, 0u);
    EXPECT_EQ(host::PostsTo(client).size(), 2u);

    EXPECT_EQ(VeskShutdown(second), TRUE);
    EXPECT_EQ(host::RegisteredNotOkWindow(), nullptr);
    // Counted since the calls were cleared: one call handed the registration to the second ACCID's
    // window and one cancelled it with null, as `third` has no window to offer.
    EXPECT_EQ(host::CallNames("RDBRegisterNotOK").size(), 2u);
    EXPECT_EQ(testing::AccidList(), std::vector<ACCID>{third});

    /* A later VeskInit takes it up again. */
    ACCID fourth = VeskInit(client, 0);
    EXPECT_EQ(host::RegisteredNotOkWindow(), fourth->hWndOwn);
}

// A shutdown skips the detach for either of two reasons: the ACCID is marked not OK, or the
// runtime is not available. The rows cover each alone and both together; "NotOkAccid" shows that
// the mark is enough even while the runtime answers.
struct NoDetach {
    const char* description;
    bool relayed;          /* the ACCID was marked not OK by the relay */
    bool runtimeAvailable; /* what the runtime-available query answers */
};

void PrintTo(const NoDetach& row, std::ostream* os) {
    *os << row.description;
}

class ShutdownWithoutDetach : public testing::LibraryTest,
                              public ::testing::WithParamInterface<NoDetach> {};

TEST_P(ShutdownWithoutDetach, StillFreesEverything) {
    ACCID a = Open();
    MakePoint(a, 1, 0, VESK_DISCRETE);
    // Hands the runtime's message straight to the window procedure, which sets the ACCID's `ok` to
    // 0. The availability is set separately afterwards, so that the two conditions stay
    // independent.
    if (GetParam().relayed) VeskWndProc(a->hWndOwn, g_shared->rdbNotOkMsgId, 0, 0);
    host::SetRdbAvailable(GetParam().runtimeAvailable);
    host::ClearCalls();

    EXPECT_EQ(VeskShutdown(a), TRUE);
    EXPECT_TRUE(host::CallNames("HalDetach").empty());
    EXPECT_EQ(host::LiveHeaps(), 0);
    EXPECT_EQ(host::LiveBlocks(), 0);
    EXPECT_EQ(host::LiveWindowCount(), 0);
    EXPECT_EQ(host::HeapStarts(), 0);
    EXPECT_EQ(g_shared->accidCount, 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, ShutdownWithoutDetach,
                         ::testing::Values(NoDetach{"NotOkAccid", true, true},
                                           NoDetach{"NotOkAccidRuntimeGone", true, false},
                                           NoDetach{"OkAccidRuntimeGone", false, false}),
                         [](const auto& info) { return std::string(info.param.description); });

// The fault is set after Open(), so its first hit is the cancellation and not the registration
// made by the open. FALSE does not mean that the ACCID is still there: it has left the list and
// its memory is freed, so a caller must not use it or try the shutdown again.
TEST_F(Accesses, FailedCancellationGivesZeroAndStillFreesEverything) {
    ACCID a = Open();
    MakePoint(a, 1, 0, VESK_INTEGER);
    host::FailNth(host::Fault::kRegisterNotOk, 1);
    EXPECT_EQ(VeskShutdown(a), FALSE);
    EXPECT_EQ(host::ReportTexts(), Strings{"RDBRegisterNotOK() failed"});
    EXPECT_EQ(g_shared->accidList, nullptr);
    EXPECT_EQ(g_shared->accidCount, 0u);
    EXPECT_EQ(g_shared->cmdHeap, nullptr);
    EXPECT_EQ(host::LiveHeaps(), 0);
    EXPECT_EQ(host::LiveBlocks(), 0);
    EXPECT_EQ(host::LiveWindowCount(), 0);
    EXPECT_EQ(host::HeapStarts(), 0);
}

/* ---- VeskOK ---- */

TEST_F(Accesses, OkStoresTheAnswerAndNeverAsksAgainAfterZero) {
    // `ok` goes from 1 to 0 and does not come back. While it is 1, VeskOK asks the runtime and
    // stores the answer; once it is 0, VeskOK returns FALSE without a call, even though the
    // runtime is available again here.
    ACCID a = Open();
    EXPECT_EQ(VeskOK(nullptr), FALSE);
    EXPECT_TRUE(host::Calls().empty());

    EXPECT_EQ(VeskOK(a), TRUE);
    EXPECT_EQ(a->ok, 1u);
    EXPECT_EQ(host::CallNames(), Strings{"HalRdbAvailable"});

    host::SetRdbAvailable(false);
    EXPECT_EQ(VeskOK(a), FALSE);
    EXPECT_EQ(a->ok, 0u);

    host::SetRdbAvailable(true);
    host::ClearCalls();
    EXPECT_EQ(VeskOK(a), FALSE);
    EXPECT_EQ(VeskOK(a), FALSE);
    EXPECT_TRUE(host::Calls().empty());
    EXPECT_TRUE(host::Reports().empty());
}

/* ---- VeskShutdownAllAssociated ---- */

/* Clients written against the original interface read a result from this
 * call; it must be 0. */
LONG ShutdownAllReadingResult(HWND w) {
    auto fn =
        reinterpret_cast<LONG(WINAPI*)(HWND)>(reinterpret_cast<void*>(&VeskShutdownAllAssociated));
    return fn(w);
}

// Two windows' ACCIDs are mixed in the list, so the walk has to go on past y, which it must leave
// alone, after a3 and a2 have been unlinked and freed.
TEST_F(Accesses, ShutdownAllAssociatedTakesEveryAccidOfTheWindowNewestFirst) {
    HWND otherWindow = host::NewClientWindow();
    ACCID x = VeskInit(otherWindow, 0);
    ACCID a1 = VeskInit(client, 0);
    ACCID y = VeskInit_AS(otherWindow, 0);
    ACCID a2 = VeskInit_AS(client, 0);
    ACCID a3 = VeskInit(client, 0);
    ASSERT_EQ(testing::AccidList(), (std::vector<ACCID>{a3, a2, y, a1, x}));
    // The connection ids are read ahead of the shutdown that frees their records, in list order,
    // so comparing them with the detach calls proves the order newest first.
    std::vector<uint64_t> conns = {a3->connId, a2->connId, a1->connId};
    host::ClearCalls();

    // A window with no ACCIDs is a valid argument: the result is 0 and the platform is not called
    // at all.
    EXPECT_EQ(ShutdownAllReadingResult(host::NewClientWindow()), 0);
    EXPECT_TRUE(host::Calls().empty());

    EXPECT_EQ(ShutdownAllReadingResult(client), 0);
    std::vector<uint64_t> detached;
    for (const host::Call& c : host::CallsStartingWith("HalDetach")) detached.push_back(c.args[0]);
    EXPECT_EQ(detached, conns);
    EXPECT_EQ(testing::AccidList(), (std::vector<ACCID>{y, x}));
    EXPECT_EQ(g_shared->accidCount, 2u);
    EXPECT_EQ(host::LiveBlocks(), 4);
    EXPECT_EQ(host::LiveWindowCount(), 1); /* x's hidden window */
    // x was opened first and its window holds the registration, so closing the ACCIDs of another
    // client window neither moves nor cancels it.
    EXPECT_TRUE(host::CallNames("RDBRegisterNotOK").empty());
    EXPECT_EQ(x->ok, 1u);
    EXPECT_EQ(y->ok, 1u);
    EXPECT_TRUE(host::Reports().empty());

    /* Emptying the list this way stops everything as VeskShutdown does. */
    ShutdownAllReadingResult(otherWindow);
    EXPECT_EQ(g_shared->accidList, nullptr);
    EXPECT_EQ(host::LiveHeaps(), 0);
    EXPECT_EQ(host::HeapStarts(), 0);
    EXPECT_EQ(host::RegisteredNotOkWindow(), nullptr);
}

/* ---- a second process ---- */

TEST_F(Accesses, SecondProcessJoinsTheListAndIsRelayedToo) {
    // The list, the command heap and the registration are shared by the machine, while the library
    // is loaded into each process and a hidden window belongs to the process that opened the
    // ACCID. The test therefore switches to the owning process before each open and shutdown.
    host::Process* first = host::CurrentProcess();
    ACCID a = Open();
    HANDLE cmdHeap = g_shared->cmdHeap;

    host::Process* second = host::NewProcess();
    host::SwitchTo(second);
    host::LoadLibraryIntoProcess();
    HWND client2 = host::NewClientWindow();
    host::ClearCalls();
    ACCID b = VeskInit(client2, 0);
    ACCID c = VeskInit_AS(client2, 0);
    ASSERT_NE(b, nullptr);
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(host::CallNames("QfHeapStartup").empty());
    EXPECT_TRUE(host::CallNames("RDBRegisterNotOK").empty());
    EXPECT_EQ(host::CallNames("QfHeapCreate").size(), 2u); /* the two own heaps only */
    EXPECT_EQ(g_shared->cmdHeap, cmdHeap);
    // One command block for each of the three ACCIDs, all in the heap that the first process's
    // open created.
    EXPECT_EQ(host::LiveBlocksIn(cmdHeap), 3);
    EXPECT_EQ(host::WindowOwner(b->hWndOwn), second->pid);
    EXPECT_EQ(testing::AccidList(), (std::vector<ACCID>{c, b, a}));
    EXPECT_EQ(g_shared->accidCount, 3u);

    /* The runtime's message arrives at the first process's window. */
    host::SwitchTo(first);
    host::ClearCalls();
    EXPECT_EQ(host::SendToWindow(host::RegisteredNotOkWindow(), g_shared->rdbNotOkMsgId, 0, 0), 1);
    EXPECT_EQ(host::PostsTo(client2).size(), 2u);
    EXPECT_EQ(host::PostsTo(client).size(), 1u);

    host::SwitchTo(second);
    host::ClearCalls();
    // The relay ran in the first process but cleared `ok` in the shared records, so both answers
    // come from the stored value and the runtime is not asked.
    EXPECT_EQ(VeskOK(b), FALSE);
    EXPECT_EQ(VeskOK(c), FALSE);
    EXPECT_TRUE(host::Calls().empty());

    /* The registered ACCID goes first; the last shutdown, in the second
     * process, stops the heap library for the machine. */
    host::SwitchTo(first);
    EXPECT_EQ(VeskShutdown(a), TRUE);
    host::SwitchTo(second);
    // Clears the calls of a's shutdown, including the handover of the registration to b's window,
    // so that the counts below cover the last two shutdowns.
    host::ClearCalls();
    EXPECT_EQ(VeskShutdown(b), TRUE);
    EXPECT_EQ(VeskShutdown(c), TRUE);
    EXPECT_TRUE(host::CallNames("HalDetach").empty()); /* not OK: no detach */
    /* b held the registration after a; c has no window, so b's shutdown
     * cancels it and c's, which empties the list, cancels it once more. */
    EXPECT_EQ(host::CallNames("RDBRegisterNotOK").size(), 2u);
    EXPECT_EQ(host::CallNames("QfHeapShutdown").size(), 1u);
    EXPECT_EQ(host::LiveHeaps(), 0);
    EXPECT_EQ(host::LiveBlocks(), 0);
    EXPECT_EQ(host::LiveWindowCount(), 0);
    EXPECT_EQ(host::HeapStarts(), 0);
    EXPECT_EQ(g_shared->cmdHeap, nullptr);
}

// Unloading is no substitute for VeskShutdown: the ACCID stays in the machine-wide list and the
// heap library stays started. The null last argument is what Windows passes when a library is
// unloaded by FreeLibrary and not by the end of the process.
TEST_F(Accesses, UnloadingShutsNothingDown) {
    ACCID a = Open();
    DllMain(host::LibraryInstance(), DLL_PROCESS_DETACH, nullptr);
    EXPECT_EQ(testing::AccidList(), std::vector<ACCID>{a});
    EXPECT_EQ(g_shared->accidCount, 1u);
    EXPECT_EQ(host::HeapStarts(), 1);
    EXPECT_TRUE(host::CallNames("Hal").empty());
}

}  // namespace
}  // namespace vesk
