/*
 * VeskLastCommandProcessed: the runtime's mark of the ACCID's last command,
 * and 0 after every write, alarm-buffer entry or acknowledgement that was
 * refused before anything was sent, never the mark an earlier command left.
 */
#include <functional>
#include <string>

#include "tests/host/fixture.h"

namespace vesk {
namespace {

using testing::LibraryTest;

// One block goes through four states in turn: no command sent, a processed write, a write that is
// sent but not processed, and a processed write again.
TEST_F(LibraryTest, LastCommandProcessedFollowsTheRuntimesMark) {
    EXPECT_EQ(VeskLastCommandProcessed(nullptr), 0);
    ACCID a = Open();
    EXPECT_EQ(VeskLastCommandProcessed(a), 0) << "no command sent yet";
    HPT real = MakePoint(a, 3, 0, VESK_REAL);

    EXPECT_EQ(VeskWriteA(a, real, 1.5), 1);
    EXPECT_EQ(VeskLastCommandProcessed(a), 1);

    // The count starts at this call, so the fault hits the very next command, the write of 2.5.
    // That is where the write's result and the mark part: 1 says the command went out, 0 that it
    // was not processed.
    host::FailNth(host::Fault::kCommandProcess, 1);
    EXPECT_EQ(VeskWriteA(a, real, 2.5), 1) << "a sent write still returns 1";
    EXPECT_EQ(VeskLastCommandProcessed(a), 0);

    // The fault strikes once, so the next write has to bring the mark back from 0 to 1.
    EXPECT_EQ(VeskWriteA(a, real, 3.5), 1);
    EXPECT_EQ(VeskLastCommandProcessed(a), 1);

    /* The mark is the last command's, also once the runtime went down. */
    a->ok = 0;
    EXPECT_EQ(VeskLastCommandProcessed(a), 1);
}

// The table below is built before any ACCID exists, so its rows cannot hold handles. Each test
// makes these on its own block and passes them to the row's function.
struct Points {
    HPT real;
    HPT message;
    HPT tagRef; /* a type outside the four */
};

/* Each refusal follows a processed command on the same block, so a stale
 * mark would answer 1. */
struct RefusedCommand {
    const char* description;
    // True makes the test set ok to 0 before the call. False leaves the block as it is, so that
    // the arguments alone must cause the refusal.
    bool clearOk;
    std::function<int(ACCID a, const Points& p)> send;
};
// GoogleTest finds this by argument lookup, so it has to stay in the namespace of RefusedCommand.
void PrintTo(const RefusedCommand& c, std::ostream* os) {
    *os << c.description;
}

const RefusedCommand kRefusedCommands[] = {
    {"WriteANullHpt", false, [](ACCID a, const Points&) { return VeskWriteA(a, nullptr, 1.0); }},
    {"WriteDNotOk", true, [](ACCID a, const Points& p) { return VeskWriteD(a, p.real, 1); }},
    {"ViewWriteINotOk", true,
     [](ACCID a, const Points& p) { return VeskViewWriteI(a, p.real, 1, 9); }},
    {"WriteRNotOk", true, [](ACCID a, const Points& p) { return VeskWriteR(a, p.real, 1.0f); }},
    {"WriteMNotOk", true, [](ACCID a, const Points& p) { return VeskWriteM(a, p.message, "x"); }},
    {"WriteMToRealPoint", false,
     [](ACCID a, const Points& p) { return VeskWriteM(a, p.real, "x"); }},
    {"ViewWriteMNullHpt", false,
     [](ACCID a, const Points&) { return VeskViewWriteM(a, nullptr, "x", 9); }},
    {"WriteAToType13", false,
     [](ACCID a, const Points& p) { return VeskWriteA(a, p.tagRef, 1.0); }},
    {"AlarmEntryNullHpt", false,
     [](ACCID a, const Points&) { return VeskAlmBufAddEntry(a, nullptr, 1, 0); }},
    {"AlarmEntryNotOk", true,
     [](ACCID a, const Points& p) { return VeskAlmBufAddEntry(a, p.real, 1, 0); }},
    {"AckNotOk", true,
     [](ACCID a, const Points& p) { return VeskAckRemote(a, p.real, "seen", 0); }},
    {"ViewAckNullHpt", false,
     [](ACCID a, const Points&) { return VeskViewAckRemote(a, nullptr, 9, "seen", 0); }},
};

class RefusedAfterProcessed : public LibraryTest,
                              public ::testing::WithParamInterface<RefusedCommand> {};

// The steps must keep this order, as the first write needs a block that still accepts commands.
TEST_P(RefusedAfterProcessed, AnswersZeroAndSendsNothing) {
    const RefusedCommand& c = GetParam();
    ACCID a = Open();
    const Points p{MakePoint(a, 3, 0, VESK_REAL), MakePoint(a, 4, 0, VESK_MESSAGE),
                   MakePoint(a, 7, 0, VESK_TAG_REF)};
    // These are assertions because the 0 expected later proves nothing unless the mark stood at 1
    // first.
    ASSERT_EQ(VeskWriteA(a, p.real, 1.0), 1);
    ASSERT_EQ(VeskLastCommandProcessed(a), 1);
    // The write above was itself recorded, so without this the check for an empty list would fail.
    host::ClearSentCommands();
    if (c.clearOk) a->ok = 0;

    EXPECT_EQ(c.send(a, p), 0);
    EXPECT_EQ(VeskLastCommandProcessed(a), 0);
    EXPECT_TRUE(host::SentCommands().empty());
    EXPECT_TRUE(host::Reports().empty());
}

// The description becomes part of the test's name, so each must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, RefusedAfterProcessed, ::testing::ValuesIn(kRefusedCommands),
                         [](const auto& info) { return std::string(info.param.description); });

}  // namespace
}  // namespace vesk
