/*
 * Point handle creation and deletion: the grammar of point names, what the
 * tag database is asked for each, the one allocation a handle takes, the
 * handle list of an ACCID and the three deletions; and a tag index above
 * 0xFF carried whole from the lookup into every later call and command.
 */
#include <gtest/gtest.h>
#include <limits.h>
#include <string.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "fixture.h"

namespace vesk {
namespace {

using testing::LibraryTest;

/* Every list the ACCID holds, head first, checked link by link. */
std::vector<HPT> ListOf(ACCID a) {
    // An ACCID without handles gives an empty vector.
    std::vector<HPT> out;
    HPT prev = nullptr;
    for (HPT p = a->hptList; p != nullptr; p = p->next) {
        // A non-fatal check, since gtest's ASSERT macros cannot be used in a function that returns
        // a value.
        EXPECT_EQ(p->prev, prev);
        out.push_back(p);
        prev = p;
    }
    return out;
}

// Both bytes are nonzero and differ, so a cut to 8 bits (0x01) and a swap of the bytes (0x0112)
// would each give another number.
constexpr WORD kWideIndex = 0x1201;

// Adds a set of tags of many types and one open ACCID. Tests look up the expected tag index by
// name in the map instead of relying on the order in which tags are added.
class Handles : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        // Pump1 has to stay first, since the wide tag below depends on its index. The names with a
        // colon or a sign in front exist so that the grammar cases can tell a whole-name lookup
        // from a split one.
        const std::vector<std::pair<std::string, BYTE>> tags = {
            {"Pump1", 3},         {"Count", 2},   {"Switch", 1},  {"Msg", 4},
            {"Group", 7},         {"Trend1", 12}, {"Ref", 13},    {"Odd", 5},
            {"PLC1:N7.5", 3},     {"_R:X.Y", 2},  {"\\R:X.Y", 4}, {"1R:X.Value", 1},
            {"\xC4R:X.Value", 2}, {"\xD7R:X", 3}, {"?A:B", 2},    {"*A:B", 4},
            {"Pump1.Value:X", 1},
        };
        for (auto& [name, type] : tags) index[name] = host::AddTag(name, type);
        /* A TagIndex is 16 bits: this one's low byte is Pump1's index, so an
         * index cut to 8 bits finds a real tag of another type. */
        index["Wide"] = host::AddTagAt("Wide", 2, kWideIndex);
        // Opening comes last because Open clears the call log, so a test starts with an empty one.
        // The 12 extra bytes are what each handle block must have room for beyond its header.
        accid = Open(12);
    }
    std::map<std::string, WORD> index;
    ACCID accid = nullptr;
};

// One point name and all that must follow from it. With a null tag the creation must fail, and the
// two type fields are then not looked at.
struct GrammarCase {
    const char* description;
    std::string name;
    std::vector<std::string> halCalls; /* what the tag database sees, in order */
    const char* tag;                   /* the tag the handle resolves to; null: no handle */
    WORD fieldType;
    WORD valueType;
};

// Lets gtest print a failing case by its description instead of dumping the bytes of the struct.
std::ostream& operator<<(std::ostream& os, const GrammarCase& c) {
    return os << c.description;
}

// The trailing blank separates the call from its text, so a lookup of the empty name is recorded
// as this string alone.
const std::string L = "HalTagLookup ";
const std::string T = "HalTagType";

// The number of type queries shows where the value type comes from. "Pump1.HiLimit" asks twice,
// once to see whether the field applies and once to take over the tag's type 3.
// "Pump1.MinorDevPct" asks once because the field has its own type. An unknown field is refused
// before any lookup, so its call list is empty; an unknown tag ends after the lookup. Field names
// ignore case, tag names do not.
std::vector<GrammarCase> GrammarCases() {
    // A colon keeps the name whole if the first character may start a remote name: "Pump1.Value:X"
    // is one tag although the dot comes first. With another lead the name splits at the first dot,
    // so "?A:B.Value" is field 5 of tag "?A:B". Only one split is made: "Pump1.Value.X" asks for a
    // field "Value.X", which does not exist.
    return {
        {"PlainReal", "Pump1", {L + "Pump1", T}, "Pump1", 0, 3},
        {"PlainDiscrete", "Switch", {L + "Switch", T}, "Switch", 0, 1},
        {"PlainAlarmGroup", "Group", {L + "Group", T}, "Group", 0, 7},
        {"PlainWithoutClassBit", "Odd", {L + "Odd", T}, "Odd", 0, 5},
        {"FieldOnReal", "Pump1.HiLimit", {L + "Pump1", T, T}, "Pump1", 17, 3},
        {"FieldOnInteger", "Count.HiLimit", {L + "Count", T, T}, "Count", 17, 2},
        {"FieldLowerCase", "Pump1.hilimit", {L + "Pump1", T, T}, "Pump1", 17, 3},
        {"FieldUpperCase", "Pump1.HILIMIT", {L + "Pump1", T, T}, "Pump1", 17, 3},
        {"FieldWithOwnType", "Pump1.MinorDevPct", {L + "Pump1", T}, "Pump1", 20, 3},
        {"MessageOnDiscrete", "Switch.onmsg", {L + "Switch", T}, "Switch", 138, 4},
        {"TrendPen", "Trend1.Pen1", {L + "Trend1", T}, "Trend1", 28, 13},
        {"ValueOfAlarmGroup", "Group.Value", {L + "Group", T, T}, "Group", 5, 7},
        {"ValueOfTagReference", "Ref.Value", {L + "Ref", T, T}, "Ref", 5, 13},
        {"TagNameAsWritten", "PUMP1.HiLimit", {L + "PUMP1"}, nullptr, 0, 0},
        {"FieldNotForTag", "Switch.HiLimit", {L + "Switch", T}, nullptr, 0, 0},
        {"ValueNotForTrend", "Trend1.Value", {L + "Trend1", T}, nullptr, 0, 0},
        {"FieldOnTypeWithoutClassBit", "Odd.Name", {L + "Odd", T}, nullptr, 0, 0},
        {"NoSuchField", "Pump1.NoSuchField", {}, nullptr, 0, 0},
        {"FieldOfField", "Pump1.Value.X", {}, nullptr, 0, 0},
        {"SplitAtTheFirstDotOnly", "Pump1.Value.HiLimit", {}, nullptr, 0, 0},
        {"TrailingDot", "Pump1.", {}, nullptr, 0, 0},
        {"FieldWithBlank", "Pump1.Value ", {}, nullptr, 0, 0},
        {"EmptyTagName", ".Value", {L}, nullptr, 0, 0},
        {"EmptyName", "", {L}, nullptr, 0, 0},
        {"NoSuchTag", "Nobody", {L + "Nobody"}, nullptr, 0, 0},
        {"NoSuchTagWithField", "Nobody.Value", {L + "Nobody"}, nullptr, 0, 0},
        {"RemoteLetterFirst", "PLC1:N7.5", {L + "PLC1:N7.5", T}, "PLC1:N7.5", 0, 3},
        {"RemoteUnderscoreFirst", "_R:X.Y", {L + "_R:X.Y", T}, "_R:X.Y", 0, 2},
        {"RemoteBackslashFirst", "\\R:X.Y", {L + "\\R:X.Y", T}, "\\R:X.Y", 0, 4},
        {"RemoteDigitFirst", "1R:X.Value", {L + "1R:X.Value", T}, "1R:X.Value", 0, 1},
        {"RemoteUpperHalfLetter", "\xC4R:X.Value", {L + "\xC4R:X.Value", T}, "\xC4R:X.Value", 0, 2},
        {"RemoteColonAfterDot", "Pump1.Value:X", {L + "Pump1.Value:X", T}, "Pump1.Value:X", 0, 1},
        {"RemoteFieldNotParsed", "A:B.NoSuchField", {L + "A:B.NoSuchField"}, nullptr, 0, 0},
        {"UpperHalfSignIsNoLetter", "\xD7R:X.Value", {L + "\xD7R:X", T, T}, "\xD7R:X", 5, 3},
        {"QuestionMarkFirst", "?A:B.Value", {L + "?A:B", T, T}, "?A:B", 5, 2},
        {"StarFirstNoDot", "*A:B", {L + "*A:B", T}, "*A:B", 0, 4},
        {"ColonFirst", ":B.Value", {L + ":B"}, nullptr, 0, 0},
        {"TagIndexAboveAByte", "Wide", {L + "Wide", T}, "Wide", 0, 2},
        {"FieldOfTagIndexAboveAByte", "Wide.HiLimit", {L + "Wide", T, T}, "Wide", 17, 2},
    };
}

// Takes the tags and the open ACCID from Handles and one name from the table.
class HandleGrammar : public Handles, public ::testing::WithParamInterface<GrammarCase> {};

TEST_P(HandleGrammar, ResolvesAsTheNameSays) {
    const GrammarCase& c = GetParam();
    // The baseline for a refused name. It is taken after SetUp, so it already counts the ACCID's
    // own record.
    int blocks = host::LiveBlocks();
    HPT h = VeskHandleCreate(accid, c.name.c_str());
    // The comparison covers order as well as content, so an extra, missing or early query fails
    // the case.
    EXPECT_EQ(host::CallNames("Hal"), c.halCalls);
    EXPECT_TRUE(host::Reports().empty());
    if (c.tag == nullptr) {
        EXPECT_EQ(h, nullptr);
        EXPECT_EQ(host::LiveBlocks(), blocks);
        EXPECT_EQ(accid->hptList, nullptr);
        // A name is refused before anything is allocated, not allocated and then freed; the
        // unchanged block count alone would not show that.
        EXPECT_TRUE(host::CallsStartingWith("QfHeap").empty());
        return;
    }
    ASSERT_NE(h, nullptr);
    // at() throws for a name missing from the table, where operator[] would quietly add index 0.
    EXPECT_EQ(h->tagIndex, index.at(c.tag));
    EXPECT_EQ(h->fieldType, c.fieldType);
    EXPECT_EQ(h->valueType, c.valueType);
    EXPECT_EQ(h->accid, accid);
    EXPECT_EQ(ListOf(accid), std::vector<HPT>{h});
}

INSTANTIATE_TEST_SUITE_P(Names, HandleGrammar, ::testing::ValuesIn(GrammarCases()),
                         [](const auto& info) { return std::string(info.param.description); });

/* An operation on a handle of the wide tag, or of its field. */
struct WideCase {
    // The operation runs on a handle of "Wide", or of "Wide.HiLimit" when field is set, because
    // field reads go through a different database call. halCalls lists the expected calls in
    // order.
    const char* description;
    bool field;
    std::function<void(ACCID, HPT)> run;
    std::vector<std::string> halCalls; /* besides HalExchangeNotifyState and HalRealToInt */
    bool sendsCommand;
};

std::ostream& operator<<(std::ostream& os, const WideCase& c) {
    return os << c.description;
}

// The values passed and the results are of no interest; only the calls made and the index they
// carry are checked. Activation is the one entry with two calls: it deactivates first and then
// activates, and both must name the same tag.
const WideCase kWideCases[] = {
    {"ReadD", false, [](ACCID a, HPT h) { VeskReadD(a, h); }, {"HalReadAnalog"}, false},
    {"ReadI", false, [](ACCID a, HPT h) { VeskReadI(a, h); }, {"HalReadAnalog"}, false},
    {"ReadFieldA", true, [](ACCID a, HPT h) { VeskReadA(a, h); }, {"HalReadFieldAnalog"}, false},
    {"GetTime",
     false,
     [](ACCID a, HPT h) {
         // Needed only as a place for the result, which is dropped.
         FILETIME t;
         VeskGetTime(a, h, &t);
     },
     {"HalReadTime"},
     false},
    {"GetQuality", false, [](ACCID a, HPT h) { VeskGetQuality(a, h); }, {"HalReadQuality"}, false},
    {"Activate",
     false,
     [](ACCID a, HPT h) { VeskHandleActivate(a, h); },
     {"HalDeactivate", "HalActivate"},
     false},
    {"Deactivate",
     false,
     [](ACCID a, HPT h) { VeskHandleDeactivate(a, h); },
     {"HalDeactivate"},
     false},
    {"DeactivateKeepRemote",
     false,
     [](ACCID a, HPT h) { VeskHandleDeactivateNoRTagDelete(a, h); },
     {"HalDeactivateKeepRemote"},
     false},
    {"RemoteTagDelete",
     false,
     [](ACCID a, HPT h) { VeskHandleAndRTagDelete(a, h); },
     {"HalRemoteTagDelete"},
     false},
    {"WriteA", false, [](ACCID a, HPT h) { VeskWriteA(a, h, 2.5); }, {"HalSendCommand"}, true},
    {"WriteFieldI", true, [](ACCID a, HPT h) { VeskWriteI(a, h, 3); }, {"HalSendCommand"}, true},
    {"ViewWriteD",
     false,
     [](ACCID a, HPT h) { VeskViewWriteD(a, h, 1, 9); },
     {"HalSendCommand"},
     true},
    {"AlmBufAddEntry",
     false,
     [](ACCID a, HPT h) { VeskAlmBufAddEntry(a, h, 1, 2); },
     {"HalSendCommand"},
     true},
    {"AckRemote",
     false,
     [](ACCID a, HPT h) { VeskAckRemote(a, h, "ok", 0); },
     {"HalSendCommand"},
     true},
};

class WideTagIndex : public Handles, public ::testing::WithParamInterface<WideCase> {};

/* From the lookup to the runtime, every call that names the tag gets all
 * 16 bits of its index, and so does the command block. */
TEST_P(WideTagIndex, ReachesTheTagDatabaseAndTheCommandBlockWhole) {
    // Creation and operation are kept apart: the log is cleared between them, so the calls of the
    // lookup do not count as calls of the operation.
    const WideCase& c = GetParam();
    HPT h = VeskHandleCreate(accid, c.field ? "Wide.HiLimit" : "Wide");
    ASSERT_NE(h, nullptr);
    host::ClearCalls();
    c.run(accid, h);

    std::vector<std::string> names;
    for (const host::Call& call : host::CallsStartingWith("Hal")) {
        // These two calls are helpers that the table leaves out, so they are dropped from the
        // comparison and their arguments are not checked for an index.
        if (call.name == "HalExchangeNotifyState" || call.name == "HalRealToInt") continue;
        names.push_back(call.name);
        // Its name is kept for the comparison, but the tag index travels inside the command block
        // and is checked there, further down.
        if (call.name == "HalSendCommand") continue;
        /* The activations and deactivations take the connection first. */
        const size_t at = call.name.find("ctivate") != std::string::npos ? 1 : 0;
        // "ctivate" matches both HalActivate and HalDeactivate, whatever the case of the A. For
        // these the index is argument 1, for the others argument 0.
        EXPECT_EQ(call.args.at(at), kWideIndex) << call;
    }
    EXPECT_EQ(names, c.halCalls);
    const std::vector<host::SentCommand> sent = host::SentCommands();
    // Fatal, because the block is read through sent[0] just below; it also shows that reads and
    // activations send no command.
    ASSERT_EQ(sent.size(), c.sendsCommand ? 1u : 0u);
    if (c.sendsCommand) {
        // The index sits in bytes 2 and 3 of the block, low byte first: 0x01 | 0x12 << 8 gives
        // 0x1201. A block filled from an 8-bit index would give 0x0001.
        EXPECT_EQ(sent[0].bytes[2] | sent[0].bytes[3] << 8, kWideIndex);
    }
}

INSTANTIATE_TEST_SUITE_P(EachOperation, WideTagIndex, ::testing::ValuesIn(kWideCases),
                         [](const auto& info) { return std::string(info.param.description); });

// Each name has both a colon and a dot followed by a real field name, so only the first character
// decides between a whole-name lookup and a split.
TEST_F(Handles, EveryRemoteLeadCharacterKeepsTheNameWhole) {
    for (char lead : std::string("!#$%&-@\\_aZ09")) {
        std::string name = std::string(1, lead) + "N:7.Value";
        // The tag must exist under its full name, ".Value" included, or the lookup would fail and
        // no handle would show the field type 0.
        host::AddTag(name, 2);
        host::ClearCalls();
        HPT h = VeskHandleCreate(accid, name.c_str());
        ASSERT_NE(h, nullptr) << name;
        EXPECT_EQ(h->fieldType, 0) << name;
        EXPECT_EQ(host::CallNames("Hal"), (std::vector<std::string>{L + name, T})) << name;
    }
    // After these characters the dot splits the name: "?N:7.Value" looks up its first four
    // characters, "?N:7". No such tag is added, so the result is ignored and only the text of the
    // lookup is checked.
    for (char lead : std::string("?*+=:~ \"'(/")) {
        std::string name = std::string(1, lead) + "N:7.Value";
        host::ClearCalls();
        VeskHandleCreate(accid, name.c_str());
        EXPECT_EQ(host::CallNames("Hal").at(0), L + name.substr(0, 4)) << name;
    }
}

// The extra area follows the handle header in the same block, so creating a handle takes one
// allocation and deleting it one free.
TEST_F(Handles, OneAllocationOfRecordAndExtraArea) {
    HPT h = VeskHandleCreate(accid, "Pump1.HiLimit");
    ASSERT_NE(h, nullptr);
    auto allocs = host::CallsStartingWith("QfHeapAlloc");
    ASSERT_EQ(allocs.size(), 1u);
    // Argument 0 is the heap, 1 the flags and 2 the size. The block must come from the ACCID's own
    // heap, as deletion frees it there.
    EXPECT_EQ(allocs[0].args.at(0), host::Arg(accid->hHeap));
    EXPECT_EQ(allocs[0].args.at(1), 0x2042u);
    EXPECT_EQ(allocs[0].args.at(2), kPointHeaderSize + 12);
    EXPECT_EQ(host::LiveBlocksIn(accid->hHeap), 2); /* the record and the handle */
    /* The lookup and the applicability test come before it, the last type query after. */
    auto names = host::CallNames();
    // Only the database calls and the allocation are kept, so that their order relative to each
    // other can be compared.
    std::vector<std::string> order;
    for (auto& n : names) {
        if (n.rfind("Hal", 0) == 0 || n == "QfHeapAlloc") order.push_back(n);
    }
    // "Pump1.HiLimit" takes its value type from the tag, hence the second type query once the
    // block exists.
    EXPECT_EQ(order, (std::vector<std::string>{L + "Pump1", T, "QfHeapAlloc", T}));
}

// A negative count adds nothing to the header, down to INT_MIN. INT_MAX is added in full; the
// expected size is worked out in 64 bits, so the sum cannot overflow on the test's side.
TEST_F(Handles, ExtraByteCountSizesTheBlock) {
    struct Case {
        LONG extraBytes;
        uint64_t size;
    };
    const Case cases[] = {{0, kPointHeaderSize},
                          {1, kPointHeaderSize + 1},
                          {-1, kPointHeaderSize},
                          {INT_MIN, kPointHeaderSize},
                          {INT_MAX, kPointHeaderSize + uint64_t{INT_MAX}}};
    for (const Case& c : cases) {
        // The field is set directly, so one open ACCID serves all the counts and the check stays
        // on the size worked out at creation.
        accid->extraBytes = c.extraBytes;
        host::ClearCalls();
        /* The allocation fails, so no block of that size is ever made here. */
        host::FailNth(host::Fault::kAlloc, 1);
        EXPECT_EQ(VeskHandleCreate(accid, "Pump1"), nullptr);
        auto allocs = host::CallsStartingWith("QfHeapAlloc");
        // Also shows that a failed allocation is not tried again.
        ASSERT_EQ(allocs.size(), 1u) << c.extraBytes;
        EXPECT_EQ(allocs[0].args.at(2), c.size) << c.extraBytes;
    }
}

// SetUp leaves the log empty, so the checks at the end cover all three refusals. The OK flag is
// cleared last because from then on this ACCID would refuse any name.
TEST_F(Handles, RefusalsCallNothing) {
    EXPECT_EQ(VeskHandleCreate(nullptr, "Pump1"), nullptr);
    EXPECT_EQ(VeskHandleCreate(accid, nullptr), nullptr);
    accid->ok = 0;
    EXPECT_EQ(VeskHandleCreate(accid, "Pump1"), nullptr);
    EXPECT_TRUE(host::Calls().empty());
    EXPECT_TRUE(host::Reports().empty());
}

// A handle may be linked only once its block exists. The old head must keep its null back link,
// and the name with a field is used because it would query the type again after a successful
// allocation.
TEST_F(Handles, FailedAllocationLeavesTheListAsItWas) {
    HPT first = VeskHandleCreate(accid, "Pump1");
    ASSERT_NE(first, nullptr);
    int blocks = host::LiveBlocks();
    host::ClearCalls();
    host::FailNth(host::Fault::kAlloc, 1);
    // Compare the full run of such a name: lookup, type, allocation, type. Here the second type
    // query is missing.
    EXPECT_EQ(VeskHandleCreate(accid, "Count.HiLimit"), nullptr);
    EXPECT_EQ(host::LiveBlocks(), blocks);
    EXPECT_EQ(ListOf(accid), std::vector<HPT>{first});
    EXPECT_EQ(first->prev, nullptr);
    EXPECT_TRUE(host::Reports().empty());
    /* Nothing after the failed allocation reaches the tag database. */
    EXPECT_EQ(host::CallNames("Hal"), (std::vector<std::string>{L + "Count", T}));
}

// 499 characters are accepted, which makes 500 bytes with the closing zero; 500 characters are the
// first length to be refused.
TEST_F(Handles, NameLengthIsBoundedByTheTextArea) {
    std::string longest(499, 'N');
    WORD tag = host::AddTag(longest, 2);
    HPT h = VeskHandleCreate(accid, longest.c_str());
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->tagIndex, tag);
    EXPECT_EQ(host::CallNames("Hal").at(0), L + longest);

    for (size_t length : {500u, 501u, 4096u}) {
        std::string name(length, 'N');
        // Puts a dot early in the name, so that it has a field part too.
        name[3] = '.'; /* a field split would write into the area */
        // A known pattern in every byte makes any write visible, even the copy of a part of the
        // name. The refusal must come before the text area is touched.
        memset(g_process->scratchText, 0x5A, sizeof g_process->scratchText);
        host::ClearCalls();
        EXPECT_EQ(VeskHandleCreate(accid, name.c_str()), nullptr) << length;
        EXPECT_TRUE(host::Calls().empty()) << length;
        // Fatal, so that an overwritten area gives one failure and not one for each byte.
        for (char c : g_process->scratchText) ASSERT_EQ(c, 0x5A) << length;
    }
}

// Handles are linked at the head, so creating a, b, c gives the list c, b, a. Each removal then
// meets a different case of relinking: both neighbours, no previous one, no next one, and neither.
TEST_F(Handles, NewestHandleIsFirstAndDeletionsRelink) {
    HPT a = VeskHandleCreate(accid, "Pump1");
    HPT b = VeskHandleCreate(accid, "Count");
    HPT c = VeskHandleCreate(accid, "Switch");
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(ListOf(accid), (std::vector<HPT>{c, b, a}));
    EXPECT_EQ(a->next, nullptr);

    EXPECT_EQ(VeskHandleDelete(accid, b), 1); /* from the middle */
    EXPECT_EQ(ListOf(accid), (std::vector<HPT>{c, a}));
    // Removing the head must move hptList to a and clear a's back link, or a later removal of a
    // would follow a pointer to freed memory.
    EXPECT_EQ(VeskHandleDelete(accid, c), 1); /* the head */
    EXPECT_EQ(ListOf(accid), std::vector<HPT>{a});
    EXPECT_EQ(a->prev, nullptr);
    // The list is now d, a, which makes a the tail while another handle stays in front of it.
    HPT d = VeskHandleCreate(accid, "Msg");
    EXPECT_EQ(VeskHandleDelete(accid, a), 1); /* the tail */
    EXPECT_EQ(ListOf(accid), std::vector<HPT>{d});
    EXPECT_EQ(d->next, nullptr);
    EXPECT_EQ(VeskHandleDelete(accid, d), 1);
    EXPECT_EQ(accid->hptList, nullptr);
    EXPECT_EQ(host::LiveBlocksIn(accid->hHeap), 1); /* the record alone */
}

using Deletion = int(WINAPI*)(ACCID, HPT);

// A deletion function and whether it also asks the database to delete the remote tag; apart from
// that call all of them must behave alike.
struct DeletionCase {
    const char* description;
    Deletion remove;
    bool deletesRemoteTag;
};

class HandleDeletion : public Handles, public ::testing::WithParamInterface<DeletionCase> {};

// Deletion works with the OK flag at 0, where creation refuses, so a program can still give back
// its handles after the flag was cleared.
TEST_P(HandleDeletion, UnlinksAndFreesWithoutAskingTheOkFlag) {
    const DeletionCase& c = GetParam();
    HPT older = VeskHandleCreate(accid, "Pump1");
    // The newer handle is the one deleted, so it is the list head and the older one must become
    // the new head.
    HPT h = VeskHandleCreate(accid, "PLC1:N7.5");
    ASSERT_TRUE(older && h);
    accid->ok = 0;
    host::ClearCalls();
    EXPECT_EQ(c.remove(accid, h), 1);
    EXPECT_EQ(ListOf(accid), std::vector<HPT>{older});
    // The remote tag is deleted before the block is freed, since the tag index is read from the
    // handle. No deactivation appears in either form.
    std::vector<host::Call> expected;
    if (c.deletesRemoteTag) expected.push_back({"HalRemoteTagDelete", {index["PLC1:N7.5"]}});
    expected.push_back({"QfHeapFree", {host::Arg(accid->hHeap), host::Arg(h)}});
    auto calls = host::Calls();
    // Fatal, so that the loop below cannot index past the end of a shorter list; it also rules out
    // extra calls of any kind.
    ASSERT_EQ(calls.size(), expected.size());
    for (size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].name, expected[i].name);
        /* Compare the leading arguments; the heap calls also carry a line. */
        for (size_t k = 0; k < expected[i].args.size(); ++k) {
            EXPECT_EQ(calls[i].args.at(k), expected[i].args[k]) << calls[i];
        }
    }
    // The ACCID's record and the older handle are left.
    EXPECT_EQ(host::LiveBlocksIn(accid->hHeap), 2);
}

// Either argument being null gives 0, makes no call and leaves the real handle linked, so the
// caller still owns it.
TEST_P(HandleDeletion, NullHandlesChangeNothing) {
    HPT h = VeskHandleCreate(accid, "Pump1");
    host::ClearCalls();
    EXPECT_EQ(GetParam().remove(nullptr, h), 0);
    EXPECT_EQ(GetParam().remove(accid, nullptr), 0);
    EXPECT_TRUE(host::Calls().empty());
    EXPECT_EQ(ListOf(accid), std::vector<HPT>{h});
}

INSTANTIATE_TEST_SUITE_P(EachDeletion, HandleDeletion,
                         ::testing::Values(DeletionCase{"HandleDelete", VeskHandleDelete, false},
                                           DeletionCase{"Delete", VeskDelete, false},
                                           DeletionCase{"HandleAndRTagDelete",
                                                        VeskHandleAndRTagDelete, true}),
                         [](const auto& info) { return std::string(info.param.description); });

// Handles left open are freed along with the ACCID, down to no live block on the whole machine.
// Their tags are not deactivated on the way; a program that activated any has to do that itself
// before the shutdown.
TEST_F(Handles, ShutdownFreesRemainingHandlesWithoutDeactivating) {
    ASSERT_NE(VeskHandleCreate(accid, "Pump1"), nullptr);
    ASSERT_NE(VeskHandleCreate(accid, "Count.HiLimit"), nullptr);
    host::ClearCalls();
    EXPECT_EQ(VeskShutdown(accid), TRUE);
    EXPECT_EQ(host::LiveBlocks(), 0);
    // The ACCID is gone by now, so only the recorded calls are examined. The search also matches
    // HalDeactivateKeepRemote.
    for (const std::string& n : host::CallNames("Hal")) {
        EXPECT_EQ(n.find("Deactivate"), std::string::npos) << n;
    }
}

}  // namespace
}  // namespace vesk
