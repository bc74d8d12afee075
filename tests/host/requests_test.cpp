/*
 * Alarm-buffer entries and remote acknowledgements: any point will do and
 * only its tag travels, the View forms take the view number third, the
 * acknowledgement's last word changes nothing, and a command the runtime
 * did not process still gives 1.
 */
#include <stdint.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "catalogue/command_block.h"
#include "tests/host/fixture.h"

namespace vesk {
namespace {

using testing::LibraryTest;

class Request : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        a = Open();
        // Filling the ACCID's block with 0xEE first makes a byte that a request leaves alone
        // arrive as 0xEE in the sent copy, so the tests can tell "not written" from "written as
        // zero". Open has to come before it, because the block hangs on the ACCID.
        memset(a->rdbCmd, 0xEE, 160);
    }
    // Copies the 160 bytes of the command sent at place i, counting from 0. The at() throws when
    // fewer commands went out, so a missing command fails the test instead of reading past the
    // list.
    static std::vector<uint8_t> Sent(size_t i) {
        const host::SentCommand s = host::SentCommands().at(i);
        return {s.bytes, s.bytes + 160};
    }
    ACCID a = nullptr;
};

/* Which handle and value type the request goes through; none of it but the
 * tag reaches the command. */
struct PointKind {
    const char* description;
    WORD fieldType;
    WORD valueType;
};
void PrintTo(const PointKind& c, std::ostream* os) {
    *os << c.description;
}

// The rows mix zero and nonzero field types with several value types, so a request that let either
// of them into the command would differ from the one expected block.
const PointKind kPointKinds[] = {
    {"DiscreteTag", 0, 1}, {"MessageTag", 0, 4},    {"RealField", 17, 3},
    {"Type13", 0, 13},     {"TypeZeroField", 9, 0},
};

class AnyPoint : public Request, public ::testing::WithParamInterface<PointKind> {};

TEST_P(AnyPoint, AlarmEntryPutsExactlyItsTwoWordsAndKeepsFieldType) {
    const PointKind& c = GetParam();
    HPT p = MakePoint(a, 0x0304, c.fieldType, c.valueType);
    // A mark left in the block beforehand: the entry must send it unchanged, low byte first, as
    // 0x55 0x44 at bytes 6 and 7.
    static_cast<RdbCommand*>(a->rdbCmd)->fieldType = 0x4455;
    host::ClearCalls();

    EXPECT_EQ(VeskAlmBufAddEntry(a, p, 0xFFFFFFFF, 0), 1);
    EXPECT_EQ(VeskViewAlmBufAddEntry(a, p, 0x10203, 0x11223344, 0x55667788), 1);

    // The expected block starts as untouched 0xEE, then gets what the entry writes: the tag 0x0304
    // as 04 03, 137 where the View form puts its view number, the value at 16 and the extra word
    // at 152.
    std::vector<uint8_t> plain(160, 0xEE);
    plain[0] = 0x12;
    plain[2] = 0x04, plain[3] = 0x03;
    plain[4] = 137, plain[5] = 0;
    plain[6] = 0x55, plain[7] = 0x44;
    plain[8] = 0;
    memset(&plain[16], 0xFF, 4);
    memset(&plain[152], 0x00, 4);
    EXPECT_EQ(Sent(0), plain);

    std::vector<uint8_t> view = plain;
    // 0x10203 cut to 16 bits is 0x0203, sent as 03 02.
    view[4] = 0x03, view[5] = 0x02; /* only the low 16 bits of the view */
    const uint8_t value[] = {0x44, 0x33, 0x22, 0x11};
    const uint8_t extra[] = {0x88, 0x77, 0x66, 0x55};
    memcpy(&view[16], value, 4);
    memcpy(&view[152], extra, 4);
    EXPECT_EQ(Sent(1), view);
    EXPECT_EQ(host::CallNames("Hal"),
              (std::vector<std::string>{"HalSendCommand", "HalSendCommand"}));
    EXPECT_TRUE(host::Reports().empty());
}

// Unlike the alarm entry, the acknowledgement overwrites the field type: even the RealField row,
// made with 17, must send zero in bytes 6 and 7.
TEST_P(AnyPoint, AcknowledgementCarriesTagWithFieldTypeZero) {
    const PointKind& c = GetParam();
    HPT p = MakePoint(a, 0x0304, c.fieldType, c.valueType);
    host::ClearCalls();

    EXPECT_EQ(VeskAckRemote(a, p, "Ack by operator", 0), 1);
    EXPECT_EQ(VeskViewAckRemote(a, p, 0x7FFF0042, "Ack by operator", 0), 1);

    std::vector<uint8_t> plain(160, 0xEE);
    plain[0] = 0x11;
    plain[2] = 0x04, plain[3] = 0x03;
    plain[4] = 137, plain[5] = 0;
    plain[6] = 0, plain[7] = 0;
    plain[8] = 0;
    // The text field is 132 bytes from offset 16, cleared to its end behind the 15 characters.
    // Bytes 148 to 159 stay 0xEE.
    memset(&plain[16], 0, 132);
    memcpy(&plain[16], "Ack by operator", 15);
    EXPECT_EQ(Sent(0), plain);

    std::vector<uint8_t> view = plain;
    view[4] = 0x42, view[5] = 0x00;
    EXPECT_EQ(Sent(1), view);
    EXPECT_TRUE(host::Reports().empty());
}

INSTANTIATE_TEST_SUITE_P(Table, AnyPoint, ::testing::ValuesIn(kPointKinds),
                         [](const auto& info) { return std::string(info.param.description); });

TEST_F(Request, AcknowledgementIgnoresItsLastWord) {
    HPT p = MakePoint(a, 7, 0, 4);
    EXPECT_EQ(VeskAckRemote(a, p, "x", 0), 1);
    EXPECT_EQ(VeskAckRemote(a, p, "x", 0xFFFFFFFF), 1);
    EXPECT_EQ(VeskViewAckRemote(a, p, 5, "x", 0), 1);
    EXPECT_EQ(VeskViewAckRemote(a, p, 5, "x", 0x12345678), 1);
    EXPECT_EQ(Sent(0), Sent(1));
    EXPECT_EQ(Sent(2), Sent(3));
}

TEST_F(Request, AcknowledgementWithNullTextSendsAnAllZeroField) {
    HPT p = MakePoint(a, 7, 0, 4);
    // Leaves a text in the block, so the null text that follows has something to clear.
    EXPECT_EQ(VeskAckRemote(a, p, "fill the field first", 0), 1);
    EXPECT_EQ(VeskAckRemote(a, p, nullptr, 0), 1);
    std::vector<uint8_t> sent = Sent(1);
    EXPECT_EQ(std::vector<uint8_t>(sent.begin() + 16, sent.begin() + 148),
              std::vector<uint8_t>(132, 0));
    // 16 + 132 = 148: the clearing must stop there and leave the last 12 bytes alone.
    EXPECT_EQ(std::vector<uint8_t>(sent.begin() + 148, sent.end()), std::vector<uint8_t>(12, 0xEE));
}

using testing::kRefusals;
using testing::Refusal;

class RefusedRequest : public Request, public ::testing::WithParamInterface<Refusal> {};

TEST_P(RefusedRequest, GivesZeroAndSendsNothing) {
    const Refusal& c = GetParam();
    HPT p = MakePoint(a, 7, 0, 4);
    // The point is made while the ACCID is still OK; clearing the mark earlier could make
    // MakePoint the call that is refused.
    if (c.clearOk) a->ok = 0;
    host::ClearCalls();
    ACCID ua = c.nullAccid ? nullptr : a;
    HPT up = c.nullHpt ? nullptr : p;
    EXPECT_EQ(VeskAlmBufAddEntry(ua, up, 1, 2), 0);
    EXPECT_EQ(VeskViewAlmBufAddEntry(ua, up, 5, 1, 2), 0);
    EXPECT_EQ(VeskAckRemote(ua, up, "x", 0), 0);
    EXPECT_EQ(VeskViewAckRemote(ua, up, 5, "x", 0), 0);
    // A refusal has to come before the first call to the host, not just before the send.
    EXPECT_TRUE(host::Calls().empty());
    EXPECT_TRUE(host::Reports().empty());
}

INSTANTIATE_TEST_SUITE_P(Table, RefusedRequest, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.description); });

TEST_F(Request, NotProcessedStillGivesOneAndReportsEachTime) {
    HPT p = MakePoint(a, 7, 0, 4);
    host::FailNth(host::Fault::kCommandProcess, 1, true);
    EXPECT_EQ(VeskAckRemote(a, p, "x", 0), 1);
    EXPECT_EQ(VeskViewAckRemote(a, p, 5, "x", 0), 1);
    EXPECT_EQ(VeskAlmBufAddEntry(a, p, 1, 2), 1);
    EXPECT_EQ(VeskViewAlmBufAddEntry(a, p, 5, 1, 2), 1);
    // The report gives the command number in hexadecimal: 0x11 for an acknowledgement, 0x12 for an
    // alarm entry, the same values as byte 0 of the blocks above.
    const std::string ack =
        "DBG: RDB Command 11 not processed ... Ostrel shutdown? old version of Ostrel?";
    const std::string entry =
        "DBG: RDB Command 12 not processed ... Ostrel shutdown? old version of Ostrel?";
    EXPECT_EQ(host::ReportTexts(), (std::vector<std::string>{ack, ack, entry, entry}));
}

}  // namespace
}  // namespace vesk
