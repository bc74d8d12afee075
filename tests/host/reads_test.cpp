/*
 * The typed reads: which raw read each value type takes (plain or field),
 * every conversion bit for bit, the fixed results of refused reads and of
 * points of other types, and VeskReadM's buffer handling.
 */
#include <math.h>
#include <stdint.h>
#include <string.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "tests/host/fixture.h"

namespace vesk {
namespace {

using testing::LibraryTest;

// Comparing bits instead of numbers tells -0.0 from 0.0 and lets a NaN match itself, which ==
// never does. The copy through memcpy avoids reading a float through an integer pointer.
uint32_t Bits(float f) {
    uint32_t b;
    memcpy(&b, &f, sizeof b);
    return b;
}
uint64_t Bits(double d) {
    uint64_t b;
    memcpy(&b, &d, sizeof b);
    return b;
}

// The largest finite float, given by refused reads and by points whose type is not 1 to 4.
constexpr uint32_t kFixedRealBits = 0x7F7FFFFFu;
// The same number widened to double, not the largest double.
constexpr uint64_t kFixedDoubleBits = 0x47EFFFFFE0000000ull;
// Any field type other than 0 would select a field; 0 in a point means the tag itself.
constexpr WORD kField = 17;
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

/* Raw values of the point's tag (or field) and what each numeric read gives. */
struct NumericCase {
    const char* description;
    WORD valueType;
    // Only the low byte counts: 0xABCD0102 reads as 2. It is not reduced to 0 or 1 either, so 255
    // stays 255. Rows of other types carry 7 here as a decoy.
    DWORD discrete; /* raw result of the discrete read */
    // Used by types 2, 3 and 4; rows of type 1 carry 99.0 as a decoy.
    double analog;  /* raw result of the analog read */
    // For analog values this is 1 for anything but zero, so 0.5, -0.5 and infinity all give 1.
    // Minus zero and NaN give 0.
    int readD;
    // Type 2 truncates toward zero and keeps the low 32 bits: 4294967301 is 2^32 + 5 and gives 5,
    // while 3e9 turns negative. NaN, infinities and magnitudes from 2^63 up give 0. Types 3 and 4
    // use the platform's conversion, so -2.5 gives -3 and 1e39 saturates.
    LONG readI;
    // Rounded to the nearest float. A value just under 0x1.ffffffp127 still becomes the largest
    // finite float; from that threshold on the result is infinite, with the sign kept.
    uint32_t readR; /* bits of the float */
    // The raw double passes through unchanged, NaN included, unless the type is outside 1 to 4.
    uint64_t readA; /* bits of the double */
};
void PrintTo(const NumericCase& c, std::ostream* os) {
    *os << c.description;
}

/* The host's real-to-integer conversion rounds half away from zero and
 * saturates; real and message points go through it. */
const NumericCase kNumericCases[] = {
    {"DiscreteZero", 1, 0, 99.0, 0, 0, Bits(0.0f), Bits(0.0)},
    {"DiscreteOne", 1, 1, 99.0, 1, 1, Bits(1.0f), Bits(1.0)},
    {"DiscreteTwoNotReduced", 1, 2, 99.0, 2, 2, Bits(2.0f), Bits(2.0)},
    {"Discrete255", 1, 255, 99.0, 255, 255, Bits(255.0f), Bits(255.0)},
    {"DiscreteLowByteOnly", 1, 0xABCD0102, 99.0, 2, 2, Bits(2.0f), Bits(2.0)},
    {"RealHalfToDiscreteOne", 3, 7, 0.5, 1, 1, Bits(0.5f), Bits(0.5)},
    {"RealMinusZeroToDiscreteZero", 3, 7, -0.0, 0, 0, Bits(-0.0f), Bits(-0.0)},
    {"RealNaNToDiscreteZero", 3, 7, kNaN, 0, 0, Bits(std::numeric_limits<float>::quiet_NaN()),
     Bits(kNaN)},
    {"RealTenthRoundsToNearestFloat", 3, 7, 0.1, 1, 0, Bits(0.1f), Bits(0.1)},
    {"RealHalfRoundsAwayFromZero", 3, 7, -2.5, 1, -3, Bits(-2.5f), Bits(-2.5)},
    {"Real1e39IsInfiniteAsFloat", 3, 7, 1e39, 1, 2147483647,
     Bits(std::numeric_limits<float>::infinity()), Bits(1e39)},
    {"RealMinus1e39IsMinusInfiniteAsFloat", 3, 7, -1e39, 1, -2147483647 - 1,
     Bits(-std::numeric_limits<float>::infinity()), Bits(-1e39)},
    {"RealJustAboveFltMaxRoundsDownToIt", 3, 7, 3.4028235e38, 1, 2147483647, kFixedRealBits,
     Bits(3.4028235e38)},
    {"RealJustBelowOverflowThresholdIsFltMax", 3, 7, 0x1.fffffefffffffp127, 1, 2147483647,
     kFixedRealBits, Bits(0x1.fffffefffffffp127)},
    {"RealAtOverflowThresholdIsInfiniteAsFloat", 3, 7, 0x1.ffffffp127, 1, 2147483647,
     Bits(std::numeric_limits<float>::infinity()), Bits(0x1.ffffffp127)},
    {"RealMinusFltMaxStaysFinite", 3, 7, -3.4028234663852886e38, 1, -2147483647 - 1, 0xFF7FFFFFu,
     Bits(-3.4028234663852886e38)},
    {"RealJustBelowMinusFltMaxRoundsUpToIt", 3, 7, -3.4028235e38, 1, -2147483647 - 1, 0xFF7FFFFFu,
     Bits(-3.4028235e38)},
    {"RealJustAboveMinusOverflowThresholdIsMinusFltMax", 3, 7, -0x1.fffffefffffffp127, 1,
     -2147483647 - 1, 0xFF7FFFFFu, Bits(-0x1.fffffefffffffp127)},
    {"RealAtMinusOverflowThresholdIsMinusInfiniteAsFloat", 3, 7, -0x1.ffffffp127, 1,
     -2147483647 - 1, Bits(-std::numeric_limits<float>::infinity()), Bits(-0x1.ffffffp127)},
    {"RealMinusHalfToDiscreteOne", 3, 7, -0.5, 1, -1, Bits(-0.5f), Bits(-0.5)},
    {"IntegerTruncatesTowardZero", 2, 7, -2.7, 1, -2, Bits(-2.7f), Bits(-2.7)},
    {"IntegerWrapsTo32Bits", 2, 7, 4294967301.0, 1, 5, Bits(4294967301.0f), Bits(4294967301.0)},
    {"Integer3e9IsNegative", 2, 7, 3e9, 1, static_cast<LONG>(3000000000ll - 4294967296ll),
     Bits(3e9f), Bits(3e9)},
    {"IntegerWrapsTo32BitsBelowZero", 2, 7, -4294967301.0, 1, -5, Bits(-4294967301.0f),
     Bits(-4294967301.0)},
    {"IntegerMinus3e9IsPositive", 2, 7, -3e9, 1, static_cast<LONG>(4294967296ll - 3000000000ll),
     Bits(-3e9f), Bits(-3e9)},
    {"IntegerJustBelow2To63KeepsLowBits", 2, 7, 9223372036854774784.0, 1, -1024,
     Bits(9223372036854774784.0f), Bits(9223372036854774784.0)},
    {"IntegerJustAboveMinus2To63KeepsLowBits", 2, 7, -9223372036854774784.0, 1, 1024,
     Bits(-9223372036854774784.0f), Bits(-9223372036854774784.0)},
    {"Integer2To63IsZero", 2, 7, 9223372036854775808.0, 1, 0, Bits(9223372036854775808.0f),
     Bits(9223372036854775808.0)},
    {"IntegerMinus2To63IsZero", 2, 7, -9223372036854775808.0, 1, 0, Bits(-9223372036854775808.0f),
     Bits(-9223372036854775808.0)},
    {"Integer1e19IsZero", 2, 7, 1e19, 1, 0, Bits(1e19f), Bits(1e19)},
    {"IntegerMinus1e19IsZero", 2, 7, -1e19, 1, 0, Bits(-1e19f), Bits(-1e19)},
    {"IntegerNaNIsZero", 2, 7, kNaN, 0, 0, Bits(std::numeric_limits<float>::quiet_NaN()),
     Bits(kNaN)},
    {"IntegerInfinityIsZero", 2, 7, kInf, 1, 0, Bits(std::numeric_limits<float>::infinity()),
     Bits(kInf)},
    {"IntegerMinusInfinityIsZero", 2, 7, -kInf, 1, 0, Bits(-std::numeric_limits<float>::infinity()),
     Bits(-kInf)},
    {"MessageGoesThroughAnalogRead", 4, 7, 2.5, 1, 3, Bits(2.5f), Bits(2.5)},
    {"TypeZeroGivesFixedResults", 0, 1, 1.0, 0, 2147483647, kFixedRealBits, kFixedDoubleBits},
    {"TypeSevenGivesFixedResults", 7, 1, 1.0, 0, 2147483647, kFixedRealBits, kFixedDoubleBits},
    {"TypeThirteenGivesFixedResults", 13, 1, 1.0, 0, 2147483647, kFixedRealBits, kFixedDoubleBits},
};

// The bool chooses where the value sits: true for a field of the tag, false for the tag itself.
class NumericRead : public LibraryTest,
                    public ::testing::WithParamInterface<std::tuple<NumericCase, bool>> {};

/* The values sit in the tag or in one of its fields; the other place holds
 * decoys, so a read of the wrong kind gives a wrong number. */
TEST_P(NumericRead, GivesConvertedValueFromTheRightRawRead) {
    const NumericCase& c = std::get<0>(GetParam());
    const bool field = std::get<1>(GetParam());
    ACCID a = Open();
    WORD tag = host::AddTag("Pump1", 3);
    host::Tag& t = host::TagAt(tag);
    host::TagField& f = t.fields[kField];
    // Each place gets either the case's values or numbers that no case expects, so all four reads
    // must go to the chosen place.
    t.discrete = field ? 0x77 : c.discrete;
    t.analog = field ? 12345.0 : c.analog;
    f.discrete = field ? c.discrete : 0x66;
    f.analog = field ? c.analog : 54321.0;
    HPT p = MakePoint(a, tag, field ? kField : 0, c.valueType);

    EXPECT_EQ(VeskReadD(a, p), c.readD);
    EXPECT_EQ(VeskReadI(a, p), c.readI);
    EXPECT_EQ(Bits(VeskReadR(a, p)), c.readR);
    EXPECT_EQ(Bits(VeskReadA(a, p)), c.readA);

    /* Only the reads of the chosen kind, and the field reads pass the field. */
    for (const host::Call& call : host::CallsStartingWith("Hal")) {
        // The conversion takes the bits of a real as its first argument, not a tag, so the checks
        // below do not apply to it.
        if (call.name == "HalRealToInt") continue;
        // The presence of "Field" in the name must match the case exactly: a plain read of a field
        // point fails, and so does a field read of a plain tag.
        EXPECT_EQ(call.name.find("Field") != std::string::npos, field) << call;
        EXPECT_EQ(call.args.at(0), tag) << call;
        if (field) {
            EXPECT_EQ(call.args.at(1), kField) << call;
        }
        // A discrete point uses the discrete raw read for all four typed reads, also those giving
        // a real. Integer, real and message points use the analog one.
        if (c.valueType == 1) {
            EXPECT_NE(call.name.find("Discrete"), std::string::npos) << call;
        } else {
            EXPECT_NE(call.name.find("Analog"), std::string::npos) << call;
        }
    }
    // For these types the results are fixed, so the runtime is not asked at all. The loop above
    // would pass without any calls, hence this separate check.
    if (c.valueType < 1 || c.valueType > 4) {
        EXPECT_TRUE(host::CallsStartingWith("Hal").empty());
    }
    EXPECT_TRUE(host::Reports().empty());
}

// Every case runs twice, under names such as DiscreteZero_Tag and DiscreteZero_Field.
INSTANTIATE_TEST_SUITE_P(Table, NumericRead,
                         ::testing::Combine(::testing::ValuesIn(kNumericCases), ::testing::Bool()),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).description) +
                                    (std::get<1>(info.param) ? "_Field" : "_Tag");
                         });

TEST_F(LibraryTest, RealAndMessagePointsPassTheRealUnchangedToTheIntegerConversion) {
    ACCID a = Open();
    WORD tag = host::AddTag("Level", 3);
    host::TagAt(tag).analog = 0.1;
    // A conversion no ordinary rounding could imitate: 0.1 gives 100 + 7 = 107. Getting 107 shows
    // that the result comes from the platform and is not computed in the library.
    host::SetRealToInt([](double v) { return static_cast<LONG>(v * 1000.0) + 7; });
    for (WORD type : {WORD{3}, WORD{4}}) {
        host::ClearCalls();
        EXPECT_EQ(VeskReadI(a, MakePoint(a, tag, 0, type)), 107) << type;
        EXPECT_EQ(host::CallNames("Hal"),
                  (std::vector<std::string>{"HalReadAnalog", "HalRealToInt"}));
        // The argument is compared bit for bit, so narrowing the value to float before the
        // conversion would be noticed.
        EXPECT_EQ(host::CallsStartingWith("HalRealToInt").at(0).args.at(0), Bits(0.1));
    }
    /* An integer point truncates by itself and never asks the conversion. */
    host::ClearCalls();
    // 0.1 truncates to 0; had the replaced conversion been used, this would be 107.
    EXPECT_EQ(VeskReadI(a, MakePoint(a, tag, 0, 2)), 0);
    EXPECT_EQ(host::CallNames("Hal"), std::vector<std::string>{"HalReadAnalog"});
}

// One way for a read to be refused. The flags can be combined, which shows which check comes
// first.
struct Refusal {
    const char* description;
    bool nullAccid;
    bool nullHpt;
    bool clearOk;
    // What VeskReadM puts in the buffer; the numeric reads give the same fixed results for every
    // row.
    const char* text;
    WORD valueType = 4; /* of the point */
};
void PrintTo(const Refusal& c, std::ostream* os) {
    *os << c.description;
}

// A null ACCID is named before a null handle, and both before a cleared ok, as the rows with
// several flags show. The ok check in turn comes before the value type: a point of type 7 gets the
// "not running" text, not the one for an unknown type.
const Refusal kRefusals[] = {
    {"NullAccid", true, false, false, "VeskReadM NULL accID"},
    {"NullHpt", false, true, false, "VeskReadM NULL hPt"},
    {"NullBoth", true, true, false, "VeskReadM NULL accID"},
    {"OkCleared", false, false, true, "VeskReadM Ostrel not running"},
    {"NullHptOkCleared", false, true, true, "VeskReadM NULL hPt"},
    {"NullAllOkCleared", true, true, true, "VeskReadM NULL accID"},
    {"OkClearedIntegerPoint", false, false, true, "VeskReadM Ostrel not running", 2},
    {"OkClearedPointOfOtherType", false, false, true, "VeskReadM Ostrel not running", 7},
};

class RefusedRead : public LibraryTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(RefusedRead, GivesFixedResultsWithoutAskingTheRuntime) {
    const Refusal& c = GetParam();
    ACCID a = Open();
    WORD tag = host::AddTag("Msg", 4);
    // Live values differ from the fixed results, so a read that slipped through would show in the
    // result as well as in the calls.
    host::TagAt(tag).message = "live";
    host::TagAt(tag).analog = 5.0;
    HPT p = MakePoint(a, tag, 0, c.valueType);
    // Cleared only after the point has been made, so the handle itself is valid and the refusal
    // comes from ok alone.
    if (c.clearOk) a->ok = 0;
    ACCID ua = c.nullAccid ? nullptr : a;
    HPT up = c.nullHpt ? nullptr : p;

    EXPECT_EQ(VeskReadD(ua, up), 0);
    // A refused integer read gives 0, unlike a point of unknown type, which gives 2147483647.
    EXPECT_EQ(VeskReadI(ua, up), 0);
    EXPECT_EQ(Bits(VeskReadR(ua, up)), kFixedRealBits);
    EXPECT_EQ(Bits(VeskReadA(ua, up)), kFixedDoubleBits);
    char buffer[64];
    // Without zeros in the buffer beforehand, the terminator that the string comparison needs must
    // come from VeskReadM.
    memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(VeskReadM(ua, up, buffer, sizeof buffer), buffer);
    EXPECT_STREQ(buffer, c.text);

    EXPECT_TRUE(host::CallsStartingWith("Hal").empty());
    EXPECT_TRUE(host::Reports().empty());
}

INSTANTIATE_TEST_SUITE_P(Table, RefusedRead, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.description); });

// Widening a float to double is exact, so the two fixed values can be compared directly.
TEST_F(LibraryTest, FixedRealsOfBothWidthsAreTheSameNumber) {
    EXPECT_EQ(static_cast<double>(VeskReadR(nullptr, nullptr)), VeskReadA(nullptr, nullptr));
    EXPECT_EQ(VeskReadR(nullptr, nullptr), 3.4028235e38f);
    // The double needs all these digits: 3.4028235e38 rounds to the largest float as a float, but
    // as a double it lies slightly above it.
    EXPECT_EQ(VeskReadA(nullptr, nullptr), 3.4028234663852886e38);
}

/* What the buffer holds after VeskReadM: `expected` then zeros up to
 * `length`; nothing behind `length` is touched. */
struct MessageCase {
    const char* description;
    WORD valueType;
    // 0 reads the tag's own message; any other value reads the text of that field.
    WORD fieldType;
    const char* message; /* the point's message text */
    bool nullAccid;
    // The room in the buffer, terminator included, so at most length - 1 characters of text are
    // kept.
    int length;
    // Without the terminator; the test adds the zeros that follow.
    std::string expected;
};
void PrintTo(const MessageCase& c, std::ostream* os) {
    *os << c.description;
}

// Must stay defined above the table, which takes its c_str() while the globals are initialised in
// order. The string is const and never changes, so the pointer stays valid for the whole run.
const std::string k131(131, 'q');

// Texts made by the library are cut by the same rule as messages: length 12 leaves the 11
// characters "VeskReadM c", and length 8 leaves "VeskRea". Percent signs in a message are copied
// and not interpreted.
const MessageCase kMessageCases[] = {
    {"FiveCharactersIntoHundredBytes", 4, 0, "Hello", false, 100, "Hello"},
    {"FieldMessage", 4, kField, "Hello", false, 100, "Hello"},
    {"LengthOneLeavesOnlyTheTerminator", 4, 0, "Hello", false, 1, ""},
    {"ExactFitKeepsWholeText", 4, 0, "Hello", false, 6, "Hello"},
    {"OneShortCutsLastCharacter", 4, 0, "Hello", false, 5, "Hell"},
    {"EmptyMessage", 4, 0, "", false, 10, ""},
    {"LongMessage", 4, 0, k131.c_str(), false, 200, k131},
    {"NullAccidCutToLengthEight", 4, 0, "Hello", true, 8, "VeskRea"},
    {"Discrete", 1, 0, "Hello", false, 64, "VeskReadM called for discrete"},
    {"Integer", 2, 0, "Hello", false, 64, "VeskReadM called for integer"},
    {"Real", 3, 0, "Hello", false, 64, "VeskReadM called for real"},
    {"RealField", 3, kField, "Hello", false, 64, "VeskReadM called for real"},
    {"TypeZero", 0, 0, "Hello", false, 64, "VeskReadM called for unknown"},
    {"TypeThirteen", 13, 0, "Hello", false, 64, "VeskReadM called for unknown"},
    {"WrongTypeTextCut", 2, 0, "Hello", false, 12, "VeskReadM c"},
    {"FormatCharactersAreJustText", 4, 0, "%s%n%x", false, 32, "%s%n%x"},
};

class ReadMessage : public LibraryTest, public ::testing::WithParamInterface<MessageCase> {};

TEST_P(ReadMessage, WritesTextThenZerosOverWholeLength) {
    const MessageCase& c = GetParam();
    ACCID a = Open();
    WORD tag = host::AddTag("Msg", 4);
    // The case's text goes to the place that should be read and "decoy" to the other one, so
    // reading the wrong place changes the result.
    host::Tag& t = host::TagAt(tag);
    (c.fieldType != 0 ? t.fields[c.fieldType].text : t.message) = c.message;
    (c.fieldType != 0 ? t.message : t.fields[kField].text) = "decoy";
    HPT p = MakePoint(a, tag, c.fieldType, c.valueType);

    // Bytes kept behind the length given to the call; they must still hold 0xAB afterwards.
    constexpr int kGuard = 16;
    std::vector<char> buffer(static_cast<size_t>(c.length + kGuard), '\xAB');
    EXPECT_EQ(VeskReadM(c.nullAccid ? nullptr : a, p, buffer.data(), c.length), buffer.data());

    // Starts as zeros over the whole length, because the call clears everything behind the text
    // and not just one terminator byte. For "Hello" and length 100 that is 95 zeros.
    std::vector<char> expected(static_cast<size_t>(c.length), '\0');
    memcpy(expected.data(), c.expected.data(), c.expected.size());
    // Only the bytes added by the resize get 0xAB, which forms the expected guard.
    expected.resize(expected.size() + kGuard, '\xAB');
    EXPECT_EQ(buffer, expected);

    // Only a message point with a valid ACCID makes a raw read, and then exactly one. The other
    // texts are produced without asking the runtime.
    if (c.valueType == 4 && !c.nullAccid) {
        EXPECT_EQ(
            host::CallNames("Hal"),
            std::vector<std::string>{c.fieldType != 0 ? "HalReadFieldMessage" : "HalReadMessage"});
    } else {
        EXPECT_TRUE(host::CallsStartingWith("Hal").empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ReadMessage, ::testing::ValuesIn(kMessageCases),
                         [](const auto& info) { return std::string(info.param.description); });

/* With no room even for the terminator nothing is written; the buffers are
 * exactly sized so that the sanitizer sees any write outside them. */
TEST_F(LibraryTest, ReadMessageWithoutRoomWritesNothing) {
    ACCID a = Open();
    WORD tag = host::AddTag("Msg", 4);
    host::TagAt(tag).message = "Hello";
    HPT p = MakePoint(a, tag, 0, 4);

    // A null buffer comes back as null even with a positive length, and also when the other
    // arguments are null, where a refusal text would otherwise be written.
    EXPECT_EQ(VeskReadM(a, p, nullptr, 10), nullptr);
    EXPECT_EQ(VeskReadM(nullptr, nullptr, nullptr, 10), nullptr);
    // Zero and negative lengths count as no room. The smallest int is included because subtracting
    // one from it for the terminator would overflow.
    for (int length : {0, -1, std::numeric_limits<int>::min()}) {
        std::unique_ptr<char[]> one(new char[1]{'z'});
        EXPECT_EQ(VeskReadM(a, p, one.get(), length), one.get()) << length;
        EXPECT_EQ(one[0], 'z') << length;
    }
    /* The buffer is checked first: with no room, the runtime is not asked. */
    EXPECT_TRUE(host::CallsStartingWith("Hal").empty());
    // Length 1 is the smallest with room: the call writes the terminator and no text.
    std::unique_ptr<char[]> one(new char[1]{'z'});
    EXPECT_EQ(VeskReadM(a, p, one.get(), 1), one.get());
    EXPECT_EQ(one[0], '\0');
}

TEST_F(LibraryTest, ReadsNeedNoActivationAndChangeNothing) {
    ACCID a = Open();
    WORD tag = host::AddTag("Flow", 3);
    // 12.25 has an exact binary form in both widths, so the float and the double read can be
    // compared with plain literals.
    host::TagAt(tag).analog = 12.25;
    HPT p = MakePoint(a, tag, 0, 3);
    // A copy of the header's bytes, compared after the reads to show that they store nothing in
    // the handle.
    uint8_t before[kPointHeaderSize];
    memcpy(before, p, sizeof before);
    AccessRecord accBefore = *a;
    host::ClearCalls();
    EXPECT_EQ(VeskReadA(a, p), 12.25);
    EXPECT_EQ(VeskReadR(a, p), 12.25f);
    EXPECT_EQ(memcmp(before, p, sizeof before), 0);
    EXPECT_EQ(memcmp(&accBefore, a, sizeof accBefore), 0);
    // The reads allocate and free nothing, and they neither activate the point nor send a command,
    // although this test never activated it.
    EXPECT_TRUE(host::CallsStartingWith("QfHeap").empty());
    EXPECT_TRUE(host::CallsStartingWith("HalActivate").empty());
    EXPECT_TRUE(host::CallsStartingWith("HalSendCommand").empty());
}

}  // namespace
}  // namespace vesk
