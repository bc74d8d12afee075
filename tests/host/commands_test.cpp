/*
 * The fill-and-send operations on the command block, checked byte for byte
 * as the runtime receives the block: each opcode writes exactly its own
 * bytes, clears `processed` before the hand-over, and a block the runtime
 * did not mark is reported with the opcode.
 */
#include "database/vesk/commands.h"

#include <stdint.h>
#include <string.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "tests/host/fixture.h"

namespace vesk {
namespace {

using testing::LibraryTest;
using Block = std::array<uint8_t, 160>;

/* A recognisable earlier content, with a stale processed mark. */
Block Pattern() {
    // Stepping by 7 modulo 256 gives neighbouring bytes different values (0x80, 0x87, 0x8E and so
    // on), so a stray or shifted write shows up in the comparison. Byte 8 is then set to 1, as if
    // an earlier command had been processed.
    Block b;
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(0x80 + i * 7);
    b[8] = 1;
    return b;
}

// One run of bytes an operation is expected to write, starting at an offset from the beginning of
// the block.
struct Bytes {
    size_t offset;
    std::vector<uint8_t> bytes;
};

// Low byte first: 0x1234 becomes 34 12.
std::vector<uint8_t> Le16(uint16_t v) {
    return {uint8_t(v), uint8_t(v >> 8)};
}
std::vector<uint8_t> Le32(uint32_t v) {
    return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}
// The value is copied to an integer and shifted out from the low end. For -42.5, whose bits are
// 0xC045400000000000, this gives five zero bytes and then 40 45 C0.
std::vector<uint8_t> LeDouble(double d) {
    uint64_t b;
    memcpy(&b, &d, sizeof b);
    std::vector<uint8_t> out;
    for (int i = 0; i < 8; ++i) out.push_back(uint8_t(b >> (8 * i)));
    return out;
}
// The number of zeros is given by the caller because the operations differ: a message command
// writes one terminator and leaves the bytes behind it, while an acknowledgement of up to 131
// characters is filled with zeros to 132 bytes.
std::vector<uint8_t> Text(const std::string& s, size_t zeros) {
    std::vector<uint8_t> out(s.begin(), s.end());
    out.insert(out.end(), zeros, 0);
    return out;
}

// Works on a copy, so the earlier content can be used again. Later entries win where they overlap,
// and at() throws if a case lists a byte beyond the 160 of the block.
Block Apply(Block b, const std::vector<Bytes>& writes) {
    for (const Bytes& w : writes) {
        for (size_t i = 0; i < w.bytes.size(); ++i) b.at(w.offset + i) = w.bytes[i];
    }
    return b;
}

/* The header an opcode writes: opcode, tag 0x1234, view 0x5678, and
 * processed 0; the fieldType word is listed per case. */
std::vector<Bytes> Header(uint8_t opcode) {
    // Bytes 1 and 9 to 15 are absent, so they must keep their earlier content. Byte 8 is compared
    // as it was at the hand-over, before the runtime set its mark.
    return {{0, {opcode}}, {2, Le16(0x1234)}, {4, Le16(0x5678)}, {8, {0}}};
}

class CommandBlock : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        // The block belongs to the connection, so it can be filled with the pattern only after
        // Open.
        a = Open();
        Load(Pattern());
    }
    RdbCommand* Cmd() const { return static_cast<RdbCommand*>(a->rdbCmd); }
    void Load(const Block& b) const { memcpy(a->rdbCmd, b.data(), b.size()); }
    // Reads the live block. After a successful send it holds the runtime's mark in byte 8, where
    // LastSent still shows 0.
    Block Now() const {
        Block b;
        memcpy(b.data(), a->rdbCmd, b.size());
        return b;
    }
    /* The block as the runtime saw it at the last send. */
    static Block LastSent() {
        std::vector<host::SentCommand> sent = host::SentCommands();
        // With nothing sent the result is all zeros, which fails a comparison against a block
        // built on the pattern.
        Block b{};
        if (!sent.empty()) memcpy(b.data(), sent.back().bytes, b.size());
        return b;
    }
    ACCID a = nullptr;
};

// The fieldType word is part of `writes` and not of the header, because the alarm entry operation
// leaves that word alone.
struct OpcodeCase {
    const char* description;
    uint8_t opcode;
    std::function<int(ACCID)> send;
    std::vector<Bytes> writes; /* besides the header */
};
void PrintTo(const OpcodeCase& c, std::ostream* os) {
    *os << c.description;
}

// Longer than the text area, so its prefixes serve for the cases at and beyond the limit.
const std::string kLong(200, 'L');

// Tag commands write 0 as fieldType, field commands write the one given. 0xFE must arrive
// unchanged and not as 1, and "%s%n" must be copied as plain text. An acknowledgement of 132 or
// more characters fills bytes 16 to 147 with no terminating zero, unlike a message, which is cut
// one character earlier to keep its zero.
const OpcodeCase kOpcodeCases[] = {
    {"SetInteger",
     0x01,
     [](ACCID a) { return RdbSetInteger(a, 0x1234, 0x5678, RealBitsOf(-42.5)); },
     {{6, Le16(0)}, {16, LeDouble(-42.5)}}},
    {"SetReal",
     0x02,
     [](ACCID a) { return RdbSetReal(a, 0x1234, 0x5678, RealBitsOf(0.1)); },
     {{6, Le16(0)}, {16, LeDouble(0.1)}}},
    {"SetDiscrete",
     0x03,
     [](ACCID a) { return RdbSetDiscrete(a, 0x1234, 0x5678, 0xFE); },
     {{6, Le16(0)}, {16, {0xFE}}}},
    {"SetMessage",
     0x04,
     [](ACCID a) { return RdbSetMessage(a, 0x1234, 0x5678, "abc"); },
     {{6, Le16(0)}, {16, Text("abc", 1)}}},
    {"SetMessageNull",
     0x04,
     [](ACCID a) { return RdbSetMessage(a, 0x1234, 0x5678, nullptr); },
     {{6, Le16(0)}, {16, {0}}}},
    {"SetFieldDiscrete",
     0x05,
     [](ACCID a) { return RdbSetFieldDiscrete(a, 0x1234, 0x5678, 0x0A11, 0x00); },
     {{6, Le16(0x0A11)}, {16, {0x00}}}},
    {"SetFieldInteger",
     0x06,
     [](ACCID a) { return RdbSetFieldInteger(a, 0x1234, 0x5678, 0x0A11, RealBitsOf(7.0)); },
     {{6, Le16(0x0A11)}, {16, LeDouble(7.0)}}},
    {"SetFieldReal",
     0x07,
     [](ACCID a) { return RdbSetFieldReal(a, 0x1234, 0x5678, 17, RealBitsOf(42.5)); },
     {{6, Le16(17)}, {16, LeDouble(42.5)}}},
    {"SetFieldMessage",
     0x08,
     [](ACCID a) { return RdbSetFieldMessage(a, 0x1234, 0x5678, 17, "%s%n"); },
     {{6, Le16(17)}, {16, Text("%s%n", 1)}}},
    {"AckRemote",
     0x11,
     [](ACCID a) { return RdbAckRemote(a, 0x1234, 0x5678, "ok"); },
     {{6, Le16(0)}, {16, Text("ok", 130)}}},
    {"AckRemoteNull",
     0x11,
     [](ACCID a) { return RdbAckRemote(a, 0x1234, 0x5678, nullptr); },
     {{6, Le16(0)}, {16, Text("", 132)}}},
    {"AckRemote131",
     0x11,
     [](ACCID a) { return RdbAckRemote(a, 0x1234, 0x5678, kLong.substr(0, 131).c_str()); },
     {{6, Le16(0)}, {16, Text(std::string(131, 'L'), 1)}}},
    {"AckRemote132",
     0x11,
     [](ACCID a) { return RdbAckRemote(a, 0x1234, 0x5678, kLong.substr(0, 132).c_str()); },
     {{6, Le16(0)}, {16, Text(std::string(132, 'L'), 0)}}},
    {"AckRemote200",
     0x11,
     [](ACCID a) { return RdbAckRemote(a, 0x1234, 0x5678, kLong.c_str()); },
     {{6, Le16(0)}, {16, Text(std::string(132, 'L'), 0)}}},
    {"AlmBufAddEntryKeepsFieldType",
     0x12,
     [](ACCID a) { return RdbAlmBufAddEntry(a, 0x1234, 0x5678, 0xFFFFFFFF, 0); },
     {{16, Le32(0xFFFFFFFF)}, {152, Le32(0)}}},
    {"AlmBufAddEntryWordsLittleEndian",
     0x12,
     [](ACCID a) { return RdbAlmBufAddEntry(a, 0x1234, 0x5678, 0x01020304, 0xA0B0C0D0); },
     {{16, Le32(0x01020304)}, {152, Le32(0xA0B0C0D0)}}},
};

class EachOpcode : public CommandBlock, public ::testing::WithParamInterface<OpcodeCase> {};

TEST_P(EachOpcode, WritesOnlyItsOwnBytesAndSendsOnce) {
    const OpcodeCase& c = GetParam();
    EXPECT_EQ(c.send(a), 1);

    std::vector<Bytes> writes = Header(c.opcode);
    writes.insert(writes.end(), c.writes.begin(), c.writes.end());
    // All 160 bytes are compared, so a byte the case does not list must still have its pattern
    // value. For "abc" bytes 16 to 19 change and byte 20 stays 0x0C.
    EXPECT_EQ(LastSent(), Apply(Pattern(), writes));

    ASSERT_EQ(host::SentCommands().size(), 1u);
    // The runtime is handed the address of the connection's own block, not of a copy.
    EXPECT_EQ(host::CallsStartingWith("Hal"),
              (std::vector<host::Call>{
                  host::Call{"HalSendCommand", {g_shared->rdbCmdMsgId, host::Arg(a->rdbCmd), 0}}}));
    // The comparison above would also hold with an id of 0 on both sides, so the id is checked by
    // itself.
    EXPECT_NE(g_shared->rdbCmdMsgId, 0);
    EXPECT_TRUE(host::Reports().empty());
    // Filling and sending takes no heap memory; the block made with the connection is used again
    // for each command.
    EXPECT_TRUE(host::CallsStartingWith("QfHeap").empty());
}

INSTANTIATE_TEST_SUITE_P(Table, EachOpcode, ::testing::ValuesIn(kOpcodeCases),
                         [](const auto& info) { return std::string(info.param.description); });

TEST_F(CommandBlock, DiscreteAfterMessageLeavesRestOfTextInPlace) {
    RdbSetMessage(a, 3, 137, "Hello, world");
    Block afterMessage = Now();
    RdbSetDiscrete(a, 4, 137, 1);
    // View and fieldType are not listed because both commands write the same values there. Byte 8
    // is listed since the runtime marked the message before its block was captured.
    Block expected = Apply(afterMessage, {{0, {3}}, {2, Le16(4)}, {8, {0}}, {16, {1}}});
    EXPECT_EQ(LastSent(), expected);
    // Only the H at byte 16 was overwritten. The 12 bytes compared are the remaining 11 characters
    // and their terminator.
    EXPECT_EQ(memcmp(LastSent().data() + 17, "ello, world", 12), 0);
}

TEST_F(CommandBlock, AlarmEntryKeepsFieldTypeOfPreviousCommand) {
    // Puts 0x0022 into the fieldType word, which the alarm entry then has to send along untouched.
    // The tag is 3 in both commands and so needs no entry in the expected writes.
    RdbSetFieldReal(a, 3, 137, 0x0022, RealBitsOf(1.0));
    Block afterField = Now();
    RdbAlmBufAddEntry(a, 3, 0x0101, 0xFFFFFFFF, 0);
    Block expected =
        Apply(afterField,
              {{0, {0x12}}, {4, Le16(0x0101)}, {8, {0}}, {16, Le32(0xFFFFFFFF)}, {152, Le32(0)}});
    EXPECT_EQ(LastSent(), expected);
    EXPECT_EQ(LastSent()[6], 0x22);
}

/* The runtime marks each block; the next command must not count that mark. */
TEST_F(CommandBlock, ProcessedIsClearedBeforeEverySend) {
    std::vector<uint8_t> seen;
    // The hook sees the block at the hand-over, before the mark is set, so it records what the
    // library itself left in `processed`.
    host::OnCommand(
        [&](void* block) { seen.push_back(static_cast<RdbCommand*>(block)->processed); });
    RdbSetReal(a, 1, 137, RealBitsOf(1.0));
    RdbSetDiscrete(a, 1, 137, 1);
    RdbSetMessage(a, 1, 137, "x");
    RdbAckRemote(a, 1, 137, "y");
    RdbAlmBufAddEntry(a, 1, 137, 1, 2);
    EXPECT_EQ(seen, std::vector<uint8_t>(5, 0));
    // The host does mark the block after the hook, which means the zeros seen above came from
    // clearing and not from a mark that was never set.
    EXPECT_EQ(Cmd()->processed, 1);
}

// The lengths lie on both sides of the limit: 131 characters still fit without a report, 132 are
// cut with one.
struct MessageLength {
    const char* description;
    bool field;
    size_t length;
    bool report;
};
void PrintTo(const MessageLength& c, std::ostream* os) {
    *os << c.description;
}

const MessageLength kMessageLengths[] = {
    {"Tag130", false, 130, false}, {"Tag131", false, 131, false},  {"Tag132", false, 132, true},
    {"Tag400", false, 400, true},  {"Field131", true, 131, false}, {"Field132", true, 132, true},
    {"TagEmpty", false, 0, false},
};

class MessageText : public CommandBlock, public ::testing::WithParamInterface<MessageLength> {};

TEST_P(MessageText, IsCutAt131CharactersWithReportBeforeSend) {
    const MessageLength& c = GetParam();
    std::string text(c.length, 'm');
    // A running alphabet, unlike one repeated letter, shows text that was moved or cut from the
    // wrong end.
    for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
    // No case makes 99 reports, so the last check fails if the hook was never called.
    size_t reportsAtSend = 99;
    host::OnCommand([&](void*) { reportsAtSend = host::Reports().size(); });

    if (c.field) {
        EXPECT_EQ(RdbSetFieldMessage(a, 9, 137, 17, text.c_str()), 1);
    } else {
        EXPECT_EQ(RdbSetMessage(a, 9, 137, text.c_str()), 1);
    }

    // With 131 characters the text fills bytes 16 to 146 and the terminator lands on 147. Anything
    // after the terminator keeps the pattern; the empty text changes byte 16 alone.
    const size_t sent = c.length > 131 ? 131 : c.length;
    Block expected = Apply(Pattern(), {{0, {uint8_t(c.field ? 8 : 4)}},
                                       {2, Le16(9)},
                                       {4, Le16(137)},
                                       {6, Le16(c.field ? 17 : 0)},
                                       {8, {0}},
                                       {16, Text(text.substr(0, sent), 1)}});
    EXPECT_EQ(LastSent(), expected);
    std::vector<std::string> reports;
    if (c.report) {
        reports.push_back(
            "Attempt to set string value having more than 131 characters.  String truncated.");
    }
    EXPECT_EQ(host::ReportTexts(), reports);
    // An equal count at the time of the send means the truncation was reported before the block
    // went out.
    EXPECT_EQ(reportsAtSend, reports.size());
}

INSTANTIATE_TEST_SUITE_P(Table, MessageText, ::testing::ValuesIn(kMessageLengths),
                         [](const auto& info) { return std::string(info.param.description); });

struct NotProcessed {
    const char* description;
    std::function<int(ACCID)> send;
    const char* report;
};
void PrintTo(const NotProcessed& c, std::ostream* os) {
    *os << c.description;
}

// The opcode appears as two hexadecimal digits with a leading zero, so 0x01 reads 01 and 0x11
// reads 11, not 17.
const NotProcessed kNotProcessed[] = {
    {"Integer", [](ACCID a) { return RdbSetInteger(a, 1, 137, RealBitsOf(1.0)); },
     "DBG: RDB Command 01 not processed ... Ostrel shutdown? old version of Ostrel?"},
    {"Message", [](ACCID a) { return RdbSetMessage(a, 1, 137, "x"); },
     "DBG: RDB Command 04 not processed ... Ostrel shutdown? old version of Ostrel?"},
    {"FieldMessage", [](ACCID a) { return RdbSetFieldMessage(a, 1, 137, 17, "x"); },
     "DBG: RDB Command 08 not processed ... Ostrel shutdown? old version of Ostrel?"},
    {"AckRemote", [](ACCID a) { return RdbAckRemote(a, 1, 137, "x"); },
     "DBG: RDB Command 11 not processed ... Ostrel shutdown? old version of Ostrel?"},
    {"AlmBufAddEntry", [](ACCID a) { return RdbAlmBufAddEntry(a, 1, 137, 1, 2); },
     "DBG: RDB Command 12 not processed ... Ostrel shutdown? old version of Ostrel?"},
};

class UnmarkedBlock : public CommandBlock, public ::testing::WithParamInterface<NotProcessed> {};

TEST_P(UnmarkedBlock, IsReportedWithOpcodeInHexAndGivesZero) {
    const NotProcessed& c = GetParam();
    // The runtime receives the next block but leaves its mark unset, so the send itself happens
    // and only the check after it fails.
    host::FailNth(host::Fault::kCommandProcess, 1);
    Block before = Now();
    EXPECT_EQ(c.send(a), 0);
    EXPECT_EQ(host::ReportTexts(), std::vector<std::string>{c.report});
    /* Nothing is retried, and the block stays as it was sent. */
    EXPECT_EQ(host::SentCommands().size(), 1u);
    // Equal because `processed` is still 0 in both; a marked block would differ in byte 8.
    EXPECT_EQ(Now(), LastSent());
    EXPECT_NE(Now(), before);

    host::ClearReports();
    // The same call works again at once: a failed command leaves nothing behind in the connection
    // that would block later ones.
    EXPECT_EQ(c.send(a), 1);
    EXPECT_TRUE(host::Reports().empty());
}

INSTANTIATE_TEST_SUITE_P(Table, UnmarkedBlock, ::testing::ValuesIn(kNotProcessed),
                         [](const auto& info) { return std::string(info.param.description); });

TEST_F(CommandBlock, CheckAcceptsAnyNonzeroMark) {
    // The check is called directly, with no send, so the opcode is free to choose; 0xAB also shows
    // that the letters are printed in upper case.
    Cmd()->opcode = 0xAB;
    for (uint8_t mark : {uint8_t{1}, uint8_t{0x80}, uint8_t{0xFF}}) {
        Cmd()->processed = mark;
        EXPECT_EQ(RdbCommandCheck(Cmd()), 1) << int(mark);
    }
    Cmd()->processed = 0;
    EXPECT_EQ(RdbCommandCheck(Cmd()), 0);
    // A single report in the list means the three nonzero marks before it added none.
    EXPECT_EQ(host::ReportTexts(),
              std::vector<std::string>{
                  "DBG: RDB Command AB not processed ... Ostrel shutdown? old version of Ostrel?"});
}

/* Two ACCIDs have two blocks; a command on one leaves the other alone. */
TEST_F(CommandBlock, CommandsOfOneAccidLeaveOtherBlocksAlone) {
    ACCID b = VeskInit(host::NewClientWindow(), 0);
    ASSERT_NE(b, nullptr);
    ASSERT_NE(b->rdbCmd, a->rdbCmd);
    memcpy(b->rdbCmd, Pattern().data(), 160);
    // An overlong text is the hardest test of the boundary: it is cut to fit the first block and
    // must not reach the second.
    RdbSetMessage(a, 1, 137, kLong.c_str());
    EXPECT_EQ(memcmp(b->rdbCmd, Pattern().data(), 160), 0);
    RdbSetReal(b, 2, 137, RealBitsOf(2.0));
    // A command is sent from the block of the connection it was given, even when another
    // connection sent the previous one.
    EXPECT_EQ(host::SentCommands().back().block, b->rdbCmd);
}

}  // namespace
}  // namespace vesk
