/*
 * Handle queries and the client's extra data in a handle: the value type,
 * the field, the tag index and the owning ACCID; 4-byte values at every
 * byte offset, the bound and its reports, byte order, and a handle passed
 * with an ACCID it was not made on.
 */
#include <gtest/gtest.h>
#include <limits.h>
#include <string.h>

#include <string>
#include <tuple>
#include <vector>

#include "fixture.h"

namespace vesk {
namespace {

using testing::LibraryTest;

/* One of the four extra-data operations, seen through one signature. A get
 * ignores the value. */
struct ExtraOp {
    // The function's name exactly as the library writes it in its reports; BoundReport and the
    // expected format string are built from it.
    const char* name;
    // Tells the tests whether an accepted call must change the area, and whether a shared handle
    // needs its old value put back afterwards.
    bool stores;
    LONG (*call)(ACCID, HPT, LONG offset, LONG value);
};

// The order matters in one place: the last loop of
// HandlePassedWithAnotherAccidStaysInsideItsOwnArea takes entry 1 as VeskGetExtraLong when it
// builds the expected report.
const ExtraOp kExtraOps[] = {
    {"VeskSetExtraLong", true,
     [](ACCID a, HPT h, LONG o, LONG v) { return VeskSetExtraLong(a, h, o, v); }},
    {"VeskGetExtraLong", false,
     [](ACCID a, HPT h, LONG o, LONG) { return VeskGetExtraLong(a, h, o); }},
    {"VeskSetExtraInt", true,
     [](ACCID a, HPT h, LONG o, LONG v) { return static_cast<LONG>(VeskSetExtraInt(a, h, o, v)); }},
    {"VeskGetExtraInt", false,
     [](ACCID a, HPT h, LONG o, LONG) { return static_cast<LONG>(VeskGetExtraInt(a, h, o)); }},
};

// Offset 5 against a count of 8 gives "VeskGetExtraLong( 5 ) limit 8". Negative numbers are
// written as they are, since the library reports the count unclamped.
std::string BoundReport(const ExtraOp& op, LONG offset, LONG count) {
    return std::string(op.name) + "( " + std::to_string(offset) + " ) limit " +
           std::to_string(count);
}

// The client's bytes start right after the point header in the same block. Reaching them directly
// keeps the checks independent of the functions under test.
BYTE* AreaOf(HPT h) {
    return reinterpret_cast<BYTE*>(h) + kPointHeaderSize;
}

/* Fills the area with bytes 0x10, 0x11, ... so every offset reads differently. */
void FillArea(HPT h, LONG count) {
    for (LONG i = 0; i < count; ++i) AreaOf(h)[i] = static_cast<BYTE>(0x10 + i);
}

// Bytes 11 12 13 14 (hex) give 0x14131211. Each byte is widened to unsigned before its shift,
// because a top byte of 0x80 or more shifted by 24 would not fit a signed int.
LONG LittleEndianAt(const BYTE* b) {
    return static_cast<LONG>(static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                             static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24);
}

std::ostream& operator<<(std::ostream& os, const ExtraOp& op) {
    return os << op.name;
}

// An offset is accepted when it is not negative and all four bytes from it lie inside count: with
// 8 bytes, offsets 0 to 4.
struct BoundCase {
    const char* description;
    LONG count;
    LONG offset;
    bool accepted;
};

std::ostream& operator<<(std::ostream& os, const BoundCase& c) {
    return os << c.description;
}

// Some rows catch a check written as offset + 4 <= count. INT_MAX - 3 plus 4 wraps to a negative
// number and would pass; -12 plus 4 is -8, which passes against a count of -8, so the offset's
// sign must be tested too.
const BoundCase kBoundCases[] = {
    {"FirstOffset", 8, 0, true},
    {"UnalignedOffset", 8, 1, true},
    {"LastOffset", 8, 4, true},
    {"OnePastLast", 8, 5, false},
    {"AtCount", 8, 8, false},
    {"MinusOne", 8, -1, false},
    {"MinusFour", 8, -4, false},
    {"MostNegative", 8, INT_MIN, false},
    {"LargestInt", 8, INT_MAX, false},
    {"WrapsWhenFourAdded", 8, INT_MAX - 3, false},
    {"LargestWithoutWrap", 8, INT_MAX - 4, false},
    {"ExactlyFourBytes", 4, 0, true},
    {"FourBytesOffsetOne", 4, 1, false},
    {"OddCountLast", 5, 1, true},
    {"OddCountPast", 5, 2, false},
    {"CountThree", 3, 0, false},
    {"CountOne", 1, 0, false},
    {"CountZero", 0, 0, false},
    {"NegativeCount", -1, 0, false},
    {"NegativeCountNegativeOffset", -8, -12, false},
};

class ExtraBounds : public LibraryTest,
                    public ::testing::WithParamInterface<std::tuple<ExtraOp, BoundCase>> {};

TEST_P(ExtraBounds, AcceptsOnlyFourBytesInsideTheArea) {
    const ExtraOp& op = std::get<0>(GetParam());
    const BoundCase& c = std::get<1>(GetParam());
    ACCID a = Open(c.count);
    HPT h = MakePoint(a, 1, 0, 2);
    // A negative count gives no area at all, so it is taken as 0 here; otherwise the copies below
    // would run from an end before their start.
    LONG area = c.count > 0 ? c.count : 0;
    FillArea(h, area);
    std::vector<BYTE> before(AreaOf(h), AreaOf(h) + area);
    host::ClearCalls();

    // Four different bytes with the top bit set, so a swapped order, a shortened store or a lost
    // sign shows in the result.
    const LONG value = static_cast<LONG>(0xA1B2C3D4u);
    LONG result = op.call(a, h, c.offset, value);
    if (!c.accepted) {
        EXPECT_EQ(result, 0);
        EXPECT_EQ(std::vector<BYTE>(AreaOf(h), AreaOf(h) + area), before);
        ASSERT_EQ(host::Reports().size(), 1u);
        // The format is checked apart from the finished text: the function's name is already in
        // it, while the offset and the limit are still placeholders.
        EXPECT_EQ(host::Reports()[0].format, std::string(op.name) + "( %d ) limit %d");
        EXPECT_EQ(host::Reports()[0].text, BoundReport(op, c.offset, c.count));
        return;
    }
    EXPECT_TRUE(host::Reports().empty());
    // One check serves both kinds: a get returns the bytes at the offset, and a set returns what
    // they held before the store.
    EXPECT_EQ(result, LittleEndianAt(&before[c.offset]));
    std::vector<BYTE> after = before;
    if (op.stores) {
        const BYTE stored[4] = {0xD4, 0xC3, 0xB2, 0xA1};
        memcpy(&after[c.offset], stored, 4);
    }
    EXPECT_EQ(std::vector<BYTE>(AreaOf(h), AreaOf(h) + area), after);
    /* These operations never reach the platform. */
    EXPECT_TRUE(host::Calls().empty());
}

INSTANTIATE_TEST_SUITE_P(EveryBound, ExtraBounds,
                         ::testing::Combine(::testing::ValuesIn(kExtraOps),
                                            ::testing::ValuesIn(kBoundCases)),
                         [](const auto& info) {
                             // Gives names such as VeskSetExtraLong_LastOffset. GoogleTest accepts
                             // only letters, digits and underscores here and wants each name
                             // unique, so the descriptions in the table must keep to that.
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    std::get<1>(info.param).description;
                         });

class Queries : public LibraryTest {};

TEST_F(Queries, NullHandlesGiveZeroWithoutReport) {
    ACCID a = Open(8);
    HPT h = MakePoint(a, 1, 0, 2);
    for (const ExtraOp& op : kExtraOps) {
        EXPECT_EQ(op.call(nullptr, h, 0, 1), 0) << op.name;
        EXPECT_EQ(op.call(a, nullptr, 0, 1), 0) << op.name;
        // Offset -4 would be reported on a real handle; with null handles it must stay silent, so
        // the null test comes before the bound.
        EXPECT_EQ(op.call(nullptr, nullptr, -4, 1), 0) << op.name;
    }
    EXPECT_TRUE(host::Reports().empty());
}

TEST_F(Queries, StoreGivesBackThePreviousValue) {
    ACCID a = Open(8);
    HPT h = MakePoint(a, 1, 0, 2);
    VeskSetExtraLong(a, h, 0, 5);
    EXPECT_EQ(VeskSetExtraLong(a, h, 0, 6), 5);
    EXPECT_EQ(VeskGetExtraInt(a, h, 0), 6);
    EXPECT_EQ(VeskSetExtraInt(a, h, 4, -2), LittleEndianAt(AreaOf(h) + 4));
    EXPECT_EQ(VeskGetExtraLong(a, h, 4), -2);
    EXPECT_EQ(VeskSetExtraLong(a, h, 4, INT_MIN), -2);
    EXPECT_EQ(VeskGetExtraInt(a, h, 4), INT_MIN);
}

TEST_F(Queries, ValuesAreLeastSignificantByteFirstAndShareOverlappingBytes) {
    ACCID a = Open(8);
    HPT h = MakePoint(a, 1, 0, 2);
    VeskSetExtraLong(a, h, 0, 0x44332211);
    VeskSetExtraInt(a, h, 4, static_cast<int>(0x88776655u));
    const BYTE expected[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    EXPECT_EQ(memcmp(AreaOf(h), expected, 8), 0);
    // Offset 1 covers bytes 22 33 44 55, three from the first store and one from the second, so
    // the read crosses the border between the two values.
    EXPECT_EQ(VeskGetExtraLong(a, h, 1), 0x55443322);
    EXPECT_EQ(VeskGetExtraInt(a, h, 2), 0x66554433);
    EXPECT_EQ(VeskGetExtraLong(a, h, 3), 0x77665544);
    /* A store at an odd offset rewrites bytes of both neighbours. */
    EXPECT_EQ(VeskSetExtraLong(a, h, 2, static_cast<LONG>(0xDDCCBBAAu)), 0x66554433);
    // The area is now 11 22 AA BB CC DD 77 88: offset 0 ends in the new AA BB, and offset 4 begins
    // with the new CC DD.
    EXPECT_EQ(VeskGetExtraLong(a, h, 0), static_cast<LONG>(0xBBAA2211u));
    EXPECT_EQ(VeskGetExtraLong(a, h, 4), static_cast<LONG>(0x8877DDCCu));
}

// Two limits hold at once, the count of the ACCID passed in and the size the handle was made with.
// The smaller decides, but the report names the count of the ACCID passed in.
TEST_F(Queries, HandlePassedWithAnotherAccidStaysInsideItsOwnArea) {
    ACCID small = Open(8);
    ACCID large = Open(64);
    HPT ofSmall = MakePoint(small, 1, 0, 2);
    HPT ofLarge = MakePoint(large, 1, 0, 2);
    FillArea(ofSmall, 8);
    FillArea(ofLarge, 64);
    std::vector<BYTE> smallBefore(AreaOf(ofSmall), AreaOf(ofSmall) + 8);

    struct Case {
        ACCID given;
        HPT hpt;
        LONG offset;
        bool accepted;
        LONG reportedCount;
    };
    const Case cases[] = {
        {large, ofSmall, 4, true, 0},   /* inside both areas */
        {large, ofSmall, 5, false, 64}, /* inside the given count only */
        {large, ofSmall, 60, false, 64}, {small, ofLarge, 4, true, 0},
        {small, ofLarge, 5, false, 8}, /* the given count bounds it */
    };
    for (const Case& c : cases) {
        for (const ExtraOp& op : kExtraOps) {
            host::ClearReports();
            SCOPED_TRACE(std::string(op.name) + " offset " + std::to_string(c.offset));
            // For a set, r is the value the store replaced. Storing it again leaves the area as it
            // was for the next operation and for the comparison after the loops.
            LONG r = op.call(c.given, c.hpt, c.offset, 0x01020304);
            if (c.accepted) {
                EXPECT_TRUE(host::Reports().empty());
                if (op.stores) op.call(c.given, c.hpt, c.offset, r); /* put it back */
            } else {
                EXPECT_EQ(r, 0);
                EXPECT_EQ(host::ReportTexts(),
                          std::vector<std::string>{BoundReport(op, c.offset, c.reportedCount)});
            }
        }
    }
    EXPECT_EQ(std::vector<BYTE>(AreaOf(ofSmall), AreaOf(ofSmall) + 8), smallBefore);

    /* A given count near the largest int must not let an offset past the handle's own 8. */
    large->extraBytes = INT_MAX;
    // With the given count at INT_MAX, offsets INT_MAX - 4, 8 and 1 << 20 all fit it, so only the
    // handle's own size can refuse them. INT_MAX - 3 is past even that count.
    for (LONG offset : {INT_MAX - 3, INT_MAX - 4, 8, 1 << 20}) {
        host::ClearReports();
        EXPECT_EQ(VeskGetExtraLong(large, ofSmall, offset), 0);
        EXPECT_EQ(host::ReportTexts(),
                  std::vector<std::string>{BoundReport(kExtraOps[1], offset, INT_MAX)});
    }
    large->extraBytes = 64;
}

TEST_F(Queries, ValueTypeIsTheHandlesWhileOkAndDiscreteOtherwise) {
    ACCID a = Open(8);
    for (WORD type : {1, 2, 3, 4, 7, 12, 13, 0, 255}) {
        // The type is handed over directly and no tag is added, so values such as 0 and 255 can be
        // tried; VeskType returns them unchanged.
        HPT h = MakePoint(a, 1, 0, type);
        EXPECT_EQ(VeskType(a, h), type);
    }
    // Type 3 is used so that the 1 expected below cannot be the handle's own type.
    HPT h = MakePoint(a, 1, 0, 3);
    host::ClearCalls();
    EXPECT_EQ(VeskType(nullptr, h), 1);
    EXPECT_EQ(VeskType(a, nullptr), 1);
    EXPECT_EQ(VeskType(nullptr, nullptr), 1);
    a->ok = 0;
    EXPECT_EQ(VeskType(a, h), 1);
    EXPECT_TRUE(host::Calls().empty());
}

TEST_F(Queries, FieldAccidAndExtraDataKeepWorkingAfterTheRuntimeWentDown) {
    host::AddTag("Pump1", 3);
    ACCID a = Open(8);
    HPT tagItself = VeskHandleCreate(a, "Pump1");
    HPT field = VeskHandleCreate(a, "Pump1.HiLimit");
    ASSERT_TRUE(tagItself && field);
    a->ok = 0;
    host::ClearCalls();
    // 0 means the handle stands for the tag itself, so a null handle needs a different answer,
    // 0xFFFF.
    EXPECT_EQ(VeskGetFieldType(tagItself), 0);
    EXPECT_EQ(VeskGetFieldType(field), 17);
    EXPECT_EQ(VeskGetFieldType(nullptr), 0xFFFF);
    EXPECT_EQ(VeskACCIDFromHPT(field), a);
    EXPECT_EQ(VeskACCIDFromHPT(nullptr), nullptr);
    VeskSetExtraLong(a, field, 4, 99);
    EXPECT_EQ(VeskGetExtraInt(a, field, 4), 99);
    // The type is the one answer here that changes once ok is cleared: the handle's field of a
    // real tag now reads as 1.
    EXPECT_EQ(VeskType(a, field), 1);
    EXPECT_TRUE(host::Calls().empty());
    EXPECT_TRUE(host::Reports().empty());
}

TEST_F(Queries, TagIndexIsTheRuntimesIndexOfTheHandlesTagEvenWhenNotOk) {
    const WORD pump = host::AddTag("Pump1", 3);
    /* Above one byte and at the top of the range, so a narrowed result shows. */
    const WORD valve = host::AddTagAt("Valve7", 1, 0x1234);
    const WORD last = host::AddTagAt("Last", 2, 0xFFFF);
    ACCID a = Open(8);
    HPT tagItself = VeskHandleCreate(a, "Pump1");
    HPT field = VeskHandleCreate(a, "Pump1.HiLimit");
    HPT other = VeskHandleCreate(a, "Valve7");
    HPT top = VeskHandleCreate(a, "Last");
    ASSERT_TRUE(tagItself && field && other && top);
    EXPECT_EQ(VeskGetTagIndex(tagItself), pump);
    EXPECT_EQ(VeskGetTagIndex(field), pump) << "a field gives its tag's index";
    EXPECT_EQ(VeskGetTagIndex(other), valve);
    // Compared at full DWORD width: an index of 0xFFFF that was sign-extended on the way would
    // come back as 0xFFFFFFFF.
    EXPECT_EQ(VeskGetTagIndex(top), DWORD{last});
    EXPECT_EQ(VeskGetTagIndex(nullptr), 0u);
    a->ok = 0;
    host::ClearCalls();
    // The index is still given with ok cleared, and the empty call list below shows it is answered
    // without asking the platform.
    EXPECT_EQ(VeskGetTagIndex(other), valve);
    EXPECT_TRUE(host::Calls().empty());
    EXPECT_TRUE(host::Reports().empty());
}

}  // namespace
}  // namespace vesk
