/*
 * The typed writes: the conversion of each source type to each kind of
 * point, the command each one sends (plain or field, plain or View), the
 * refusals, and the result 1 whether or not the runtime processed it.
 */
#include <stdint.h>
#include <string.h>

#include <cfloat>
#include <limits>
#include <string>
#include <vector>

#include "tests/host/fixture.h"

namespace vesk {
namespace {

using testing::LibraryTest;
using testing::StateOf;

enum class Source { kD, kI, kR, kA, kM };

struct Value {
    Source source;
    int i = 0;
    float r = 0;
    double a = 0;
    const char* m = nullptr;
};
// These five short makers fill the members by position, with zeros up to the one that is used, so
// the order of the members in Value matters to them.
Value D(int v) {
    return {Source::kD, v};
}
Value I(int v) {
    return {Source::kI, v};
}
Value R(float v) {
    return {Source::kR, 0, v};
}
Value A(double v) {
    return {Source::kA, 0, 0, v};
}
Value M(const char* v) {
    return {Source::kM, 0, 0, 0, v};
}

/* Calls the plain write, or the View write when `viewId` is not 137. */
int Write(ACCID a, HPT p, const Value& v, int viewId) {
    // 137 can stand for the plain write because that is the view number a plain write puts in its
    // block, as the check of bytes 4 and 5 shows. A View write given 137 itself therefore cannot
    // be tested through this function.
    const bool view = viewId != 137;
    switch (v.source) {
        case Source::kD:
            return view ? VeskViewWriteD(a, p, v.i, viewId) : VeskWriteD(a, p, v.i);
        case Source::kI:
            return view ? VeskViewWriteI(a, p, v.i, viewId) : VeskWriteI(a, p, v.i);
        case Source::kR:
            return view ? VeskViewWriteR(a, p, v.r, viewId) : VeskWriteR(a, p, v.r);
        case Source::kA:
            return view ? VeskViewWriteA(a, p, v.a, viewId) : VeskWriteA(a, p, v.a);
        case Source::kM:
            return view ? VeskViewWriteM(a, p, v.m, viewId) : VeskWriteM(a, p, v.m);
    }
    // Reached only with a source outside the enumeration. -1 is neither the 1 of a write nor the 0
    // of a refusal, so either test would fail on it.
    return -1;
}

// Comparing bits instead of doubles lets a NaN equal itself and keeps negative zero apart from
// zero.
uint64_t Bits(double d) {
    uint64_t b;
    memcpy(&b, &d, sizeof b);
    return b;
}

/* What reaches the block: the opcode for the tag itself (the field opcode
 * follows from it), and the value as a byte, a double or a text. */
enum class Kind { kByte, kDouble, kText };

// Only the one of byte, doubleBits and text that kind names is compared; the makers below leave
// the other two zero or empty.
struct WriteCase {
    const char* description;
    WORD valueType;
    Value value;
    uint8_t tagOpcode;
    Kind kind;
    uint8_t byte;
    uint64_t doubleBits;
    std::string text;
};
// GoogleTest finds this by the argument's type and prints the description instead of the bytes of
// the structure.
void PrintTo(const WriteCase& c, std::ostream* os) {
    *os << c.description;
}

// Value type 1 is a discrete point, whose command has opcode 3 whatever the source.
WriteCase Byte(const char* d, Value v, uint8_t b) {
    return {d, 1, v, 3, Kind::kByte, b, 0, ""};
}
WriteCase Real(const char* d, WORD type, Value v, uint8_t opcode, double x) {
    return {d, type, v, opcode, Kind::kDouble, 0, Bits(x), ""};
}
// Value type 4 is a message point, and its opcode is 4 for text and numbers alike.
WriteCase Txt(const char* d, Value v, std::string t) {
    return {d, 4, v, 4, Kind::kText, 0, 0, std::move(t)};
}

/* -DBL_MAX as "%.8f" has 319 characters; the command carries the first 131. */
const std::string kMinusDblMaxCut =
    "-1797693134862315708145274237317043567980705675258449965989174768031572607800285"
    "387605895586327668781715404589535143824642343213268";

// Discrete points show two rules. D passes on its low byte, so 256 gives 0 and -1 gives 255. I, R
// and A ask whether the value is other than zero, so 256 and 0.1 give 1, while negative zero and
// NaN give 0. For message points a number becomes text with eight decimals: 2/3 gives 0.66666667.
const WriteCase kWriteCases[] = {
    Byte("D256ToDiscreteIsLowByteZero", D(256), 0),
    Byte("D2ToDiscreteStaysTwo", D(2), 2),
    Byte("DMinusOneToDiscreteIs255", D(-1), 255),
    Byte("DZeroToDiscrete", D(0), 0),
    Byte("I256ToDiscreteIsOne", I(256), 1),
    Byte("IMinusOneToDiscreteIsOne", I(-1), 1),
    Byte("IZeroToDiscreteIsZero", I(0), 0),
    Byte("RTenthToDiscreteIsOne", R(0.1f), 1),
    Byte("RNaNToDiscreteIsZero", R(std::numeric_limits<float>::quiet_NaN()), 0),
    Byte("RMinusZeroToDiscreteIsZero", R(-0.0f), 0),
    Byte("ANaNToDiscreteIsZero", A(std::numeric_limits<double>::quiet_NaN()), 0),
    Byte("AMinusZeroToDiscreteIsZero", A(-0.0), 0),
    Byte("ATinyToDiscreteIsOne", A(1e-300), 1),
    Byte("AMinusInfinityToDiscreteIsOne", A(-std::numeric_limits<double>::infinity()), 1),
    Real("D7ToIntegerUsesRealCommand", 2, D(7), 2, 7.0),
    Real("I7ToIntegerUsesIntegerCommand", 2, I(7), 1, 7.0),
    Real("IToRealUsesIntegerCommand", 3, I(-2147483647 - 1), 1, -2147483648.0),
    Real("RTenthToRealIsTheFloatsExactValue", 3, R(0.1f), 2, 0.10000000149011612),
    Real("RToIntegerUsesRealCommand", 2, R(2.5f), 2, 2.5),
    Real("AToRealIsUnchanged", 3, A(0.1), 2, 0.1),
    Real("ANaNToRealIsSentAsIs", 3, A(std::numeric_limits<double>::quiet_NaN()), 2,
         std::numeric_limits<double>::quiet_NaN()),
    Txt("I5ToMessage", I(5), "5.00000000"),
    Txt("DMinusOneToMessage", D(-1), "-1.00000000"),
    Txt("RTenthToMessage", R(0.1f), "0.10000000"),
    Txt("AToMessageRoundsToEightDecimals", A(2.0 / 3.0), "0.66666667"),
    Txt("AMinusDblMaxToMessageIsCut", A(-DBL_MAX), kMinusDblMaxCut),
    Txt("MToMessage", M("Pump running"), "Pump running"),
    Txt("MNullToMessageIsEmpty", M(nullptr), ""),
    Txt("MFormatCharactersAreJustText", M("%s%d%n"), "%s%d%n"),
};

// The pairs are listed because they follow no fixed offset: 1 to 6 adds five, but 3 to 5 adds two.
// A 0 for an unknown opcode would match no command in the table.
uint8_t FieldOpcode(uint8_t tagOpcode) {
    switch (tagOpcode) {
        case 1:
            return 6;
        case 2:
            return 7;
        case 3:
            return 5;
        case 4:
            return 8;
    }
    return 0;
}

// Each of the 29 table rows runs as tag and as field, and as plain and as View write, which makes
// 116 tests.
class TypedWrite
    : public LibraryTest,
      public ::testing::WithParamInterface<std::tuple<WriteCase, bool /*field*/, int /*view*/>> {};

TEST_P(TypedWrite, SendsConvertedValueWithTheRightCommand) {
    const WriteCase& c = std::get<0>(GetParam());
    const bool field = std::get<1>(GetParam());
    const int view = std::get<2>(GetParam());
    ACCID a = Open();
    // Fills the command block with a recognisable byte, so the checks can tell what the write set
    // from what it left alone.
    memset(a->rdbCmd, 0xEE, 160);
    const WORD fieldType = field ? 17 : 0;
    // The handle's two bytes differ, so a swapped order would be noticed: low byte 0x02 and high
    // byte 0x01 read back as 0x0102.
    HPT p = MakePoint(a, 0x0102, fieldType, c.valueType);
    // Taken after Open and MakePoint, as is the clearing of the calls, so that what those two did
    // is not charged to the write.
    const int blocksBefore = host::LiveBlocks();
    host::ClearCalls();

    EXPECT_EQ(Write(a, p, c.value, view), 1);

    std::vector<host::SentCommand> sent = host::SentCommands();
    // Stops here if there is no command, since the next line takes the first.
    ASSERT_EQ(sent.size(), 1u);
    const uint8_t* b = sent[0].bytes;
    EXPECT_EQ(b[0], field ? FieldOpcode(c.tagOpcode) : c.tagOpcode);
    EXPECT_EQ(b[2] | b[3] << 8, 0x0102);
    // The block has 16 bits for the view number. 0x12345 is wider than that on purpose and arrives
    // as 0x2345.
    EXPECT_EQ(b[4] | b[5] << 8, view & 0xFFFF);
    EXPECT_EQ(b[6] | b[7] << 8, fieldType);
    // This byte was 0xEE before the write, so a 0 shows that the write sets it.
    EXPECT_EQ(b[8], 0);
    switch (c.kind) {
        case Kind::kByte:
            EXPECT_EQ(b[16], c.byte);
            // The neighbour still holds the fill, so only a single byte was stored for a discrete
            // value. The double and text cases check the byte after their value in the same way.
            EXPECT_EQ(b[17], 0xEE);
            break;
        case Kind::kDouble: {
            uint64_t bits;
            memcpy(&bits, b + 16, sizeof bits);
            EXPECT_EQ(bits, c.doubleBits);
            EXPECT_EQ(b[24], 0xEE);
            break;
        }
        case Kind::kText:
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(b + 16)), c.text);
            // Steps over the text and its terminating zero. The longest text has 131 characters,
            // which puts this at byte 148, still inside the 160 of the block.
            EXPECT_EQ(b[16 + c.text.size() + 1], 0xEE);
            break;
    }
    std::vector<std::string> reports;
    // Only the cut text of -DBL_MAX reaches 131 characters in this table, so the length is enough
    // to tell when the report is due.
    if (c.text.size() == 131) {
        reports.push_back(
            "Attempt to set string value having more than 131 characters.  String truncated.");
    }
    EXPECT_EQ(host::ReportTexts(), reports);
    /* A write allocates nothing. */
    EXPECT_TRUE(host::CallsStartingWith("QfHeap").empty());
    EXPECT_EQ(host::LiveBlocks(), blocksBefore);
}

// The suffixes keep the four variants of a row apart, as GoogleTest needs unique names made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, TypedWrite,
                         ::testing::Combine(::testing::ValuesIn(kWriteCases), ::testing::Bool(),
                                            ::testing::Values(137, 0x12345)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).description) +
                                    (std::get<1>(info.param) ? "_Field" : "_Tag") +
                                    (std::get<2>(info.param) == 137 ? "_Plain" : "_View");
                         });

// The three flags each spoil one precondition of an otherwise valid call. Where none is set, the
// pair of source and value type is itself the reason for the refusal.
struct RefusedCase {
    const char* description;
    WORD valueType;
    Value value;
    bool nullAccid;
    bool nullHpt;
    bool clearOk;
};
void PrintTo(const RefusedCase& c, std::ostream* os) {
    *os << c.description;
}

// Two rules are covered besides the spoiled calls. Types 0, 5, 7, 12 and 13 are no target for the
// sources tried on them, and text goes to message points only: "7" is not parsed into a number for
// an integer point.
const RefusedCase kRefusedCases[] = {
    {"NullAccid", 3, A(1.0), true, false, false},
    {"NullHpt", 3, A(1.0), false, true, false},
    {"OkCleared", 3, A(1.0), false, false, true},
    {"OkClearedMessage", 4, M("x"), false, false, true},
    {"DToType13", 13, D(1), false, false, false},
    {"IToType13", 13, I(1), false, false, false},
    {"RToType13", 13, R(1.0f), false, false, false},
    {"AToType13", 13, A(1.0), false, false, false},
    {"IToType0", 0, I(1), false, false, false},
    {"RToType7", 7, R(1.0f), false, false, false},
    {"AToType12", 12, A(1.0), false, false, false},
    {"AToType5", 5, A(1.0), false, false, false},
    {"MToDiscrete", 1, M("1"), false, false, false},
    {"MToInteger", 2, M("7"), false, false, false},
    {"MToReal", 3, M("7.5"), false, false, false},
    {"MToType13", 13, M("x"), false, false, false},
};

class RefusedWrite : public LibraryTest,
                     public ::testing::WithParamInterface<std::tuple<RefusedCase, int /*view*/>> {};

TEST_P(RefusedWrite, GivesZeroAndSendsNothing) {
    const RefusedCase& c = std::get<0>(GetParam());
    ACCID a = Open();
    HPT p = MakePoint(a, 5, 0, c.valueType);
    // Must follow Open and MakePoint, which need the ACCID in working order; only the write is to
    // see it cleared.
    if (c.clearOk) a->ok = 0;
    host::ClearCalls();
    EXPECT_EQ(
        Write(c.nullAccid ? nullptr : a, c.nullHpt ? nullptr : p, c.value, std::get<1>(GetParam())),
        0);
    EXPECT_TRUE(host::SentCommands().empty());
    // A refusal is silent: besides sending no command, it makes no recorded call and leaves no
    // report.
    EXPECT_TRUE(host::Calls().empty());
    EXPECT_TRUE(host::Reports().empty());
}

INSTANTIATE_TEST_SUITE_P(Table, RefusedWrite,
                         ::testing::Combine(::testing::ValuesIn(kRefusedCases),
                                            ::testing::Values(137, 300)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).description) +
                                    (std::get<1>(info.param) == 137 ? "_Plain" : "_View");
                         });

/* With the runtime not marking blocks, each write still gives 1 and each
 * one leaves its own report. */
TEST_F(LibraryTest, EveryWriteGivesOneAndReportsWhenRuntimeDoesNotProcess) {
    ACCID a = Open();
    HPT discrete = MakePoint(a, 1, 0, 1);
    HPT integer = MakePoint(a, 2, 0, 2);
    // The only point here with a field type, so its writes use the field opcodes 06 and 07 while
    // the others use those for the tag itself.
    HPT real = MakePoint(a, 3, 17, 3);
    HPT message = MakePoint(a, 4, 0, 4);
    // The fault holds from the first command onwards, as each of the ten steps below expects its
    // own report.
    host::FailNth(host::Fault::kCommandProcess, 1, true);
    struct Step {
        std::function<int()> write;
        const char* opcode;
    };
    // Covers each of the ten write functions once. The opcode is kept as text because it goes
    // straight into the expected report.
    const Step steps[] = {
        {[&] { return VeskWriteD(a, discrete, 1); }, "03"},
        {[&] { return VeskViewWriteD(a, integer, 1, 9); }, "02"},
        {[&] { return VeskWriteI(a, integer, 1); }, "01"},
        {[&] { return VeskViewWriteI(a, real, 1, 9); }, "06"},
        {[&] { return VeskWriteR(a, real, 1.0f); }, "07"},
        {[&] { return VeskViewWriteR(a, discrete, 1.0f, 9); }, "03"},
        {[&] { return VeskWriteA(a, message, 1.0); }, "04"},
        {[&] { return VeskViewWriteA(a, real, 1.0, 9); }, "07"},
        {[&] { return VeskWriteM(a, message, "x"); }, "04"},
        {[&] { return VeskViewWriteM(a, message, "x", 9); }, "04"},
    };
    std::vector<std::string> expected;
    for (const Step& s : steps) {
        EXPECT_EQ(s.write(), 1) << s.opcode;
        expected.push_back(std::string("DBG: RDB Command ") + s.opcode +
                           " not processed ... Ostrel shutdown? old version of Ostrel?");
    }
    // Comparing the whole list checks the order and the number of reports too, so one that is left
    // out or given twice fails.
    EXPECT_EQ(host::ReportTexts(), expected);
    // The commands were sent all the same; only their processing was missing.
    EXPECT_EQ(host::SentCommands().size(), std::size(steps));
}

/* The text of a number is made in the calling process's own text area,
 * not in memory that other processes share. */
TEST_F(LibraryTest, NumberToMessageFormatsInThisProcessesTextArea) {
    ACCID a = Open();
    HPT message = MakePoint(a, 4, 0, 4);
    host::Process* first = host::CurrentProcess();
    host::Process* second = host::NewProcess();
    // Filled with a letter that no formatted number contains, so text written to the wrong process
    // would show.
    memset(StateOf(second).scratchText, 'k', sizeof StateOf(second).scratchText);
    // Making the second process does not switch to it: this write still runs in the first, where
    // its text is then found.
    EXPECT_EQ(VeskWriteI(a, message, 42), 1);
    EXPECT_STREQ(StateOf(first).scratchText, "42.00000000");
    // The first character is enough, since a text put here would begin with the 4 of 42.
    EXPECT_EQ(StateOf(second).scratchText[0], 'k');
}

}  // namespace
}  // namespace vesk
