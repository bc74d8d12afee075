/*
 * A point's timestamp and quality: the local calendar time converted to a
 * UTC file time with the zone offset in effect at the call, the caller's
 * time cleared on every failure, and the quality word passed through.
 */
#include <stdint.h>

#include <string>
#include <vector>

#include "tests/host/fixture.h"

namespace vesk {
namespace {

using testing::LibraryTest;

// Both halves are non-zero, so a time left untouched by the call differs from a cleared one and
// from each expected value in the table.
constexpr FILETIME kJunk{0xDEADBEEF, 0xFEEDFACE};

// The high half is widened to 64 bits before the shift, because shifting a 32-bit value by 32 is
// undefined. The result is one number that can be compared with the table.
uint64_t Ticks(const FILETIME& t) {
    return (uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime;
}

// SYSTEMTIME keeps the day of the week between month and day. This helper takes it last, so a case
// can name year, month and day in reading order and leave the rest at zero.
SYSTEMTIME Stamp(WORD year, WORD month, WORD day, WORD hour = 0, WORD minute = 0, WORD second = 0,
                 WORD ms = 0, WORD dayOfWeek = 0) {
    return SYSTEMTIME{year, month, dayOfWeek, day, hour, minute, second, ms};
}

struct TimeCase {
    const char* description;
    SYSTEMTIME local;
    // A negative bias lies east of UTC: 01:00 with -60 becomes 00:00 UTC. With 300, 23:30 on 29
    // February 2000 becomes 04:30 on 1 March.
    LONG bias; /* minutes, UTC = local + bias, as in effect at the call */
    BOOL result;
    uint64_t utcTicks; /* 100 ns since 1601-01-01 UTC; 0 when refused */
};
void PrintTo(const TimeCase& c, std::ostream* os) {
    *os << c.description;
}

/* Expected ticks are worked out independently of the conversion (from the
 * Unix time of the UTC instant plus 11644473600 s). */
const TimeCase kTimeCases[] = {
    {"UtcPlusOneNewYearOneOClock", Stamp(2024, 1, 1, 1), -60, TRUE, 133485408000000000ull},
    {"SummerOffsetAtCallAppliedToWinterStamp", Stamp(2024, 1, 15, 12), -120, TRUE,
     133497864000000000ull},
    {"WestOfUtcCrossesIntoMarch", Stamp(2000, 2, 29, 23, 30), 300, TRUE, 125963586000000000ull},
    {"LeapDayLastMillisecond", Stamp(2024, 2, 29, 23, 59, 59, 999), 0, TRUE, 133537247999990000ull},
    {"DayOfWeekIsNotUsed", Stamp(2024, 1, 1, 0, 0, 0, 0, 6), 0, TRUE, 133485408000000000ull},
    {"EpochPlusOneMillisecond", Stamp(1601, 1, 1, 0, 0, 0, 1), 0, TRUE, 10000ull},
    {"YearZeroIsNoTime", Stamp(0, 1, 1), 0, FALSE, 0},
    {"Month13", Stamp(2024, 13, 1), 0, FALSE, 0},
    {"MonthZero", Stamp(2024, 0, 1), 0, FALSE, 0},
    {"ThirtiethOfFebruary", Stamp(2024, 2, 30), 0, FALSE, 0},
    {"LeapDayOfCommonYear", Stamp(2023, 2, 29), 0, FALSE, 0},
    {"LeapDayOf1900", Stamp(1900, 2, 29), 0, FALSE, 0},
    {"DayZero", Stamp(2024, 1, 0), 0, FALSE, 0},
    {"Hour24", Stamp(2024, 1, 1, 24), 0, FALSE, 0},
    {"Minute60", Stamp(2024, 1, 1, 0, 60), 0, FALSE, 0},
    {"Second60", Stamp(2024, 1, 1, 0, 0, 60), 0, FALSE, 0},
    {"Millisecond1000", Stamp(2024, 1, 1, 0, 0, 0, 1000), 0, FALSE, 0},
    {"Year1600", Stamp(1600, 12, 31), 0, FALSE, 0},
    {"Year30828", Stamp(30828, 1, 1), 0, FALSE, 0},
};

// Each calendar case is paired with a bool that picks a field point (true) or a plain tag point
// (false), so the two kinds of point must give identical results.
class GetTime : public LibraryTest,
                public ::testing::WithParamInterface<std::tuple<TimeCase, bool>> {};

TEST_P(GetTime, ConvertsLocalStampToUtcOrClearsTime) {
    const TimeCase& c = std::get<0>(GetParam());
    const bool field = std::get<1>(GetParam());
    ACCID a = Open();
    WORD tag = host::AddTag("Pump1", 3);
    // The stamp is written straight into the host's tag, which lets the table hold dates that do
    // not exist, such as month 13.
    host::TagAt(tag).time = c.local;
    host::SetTimeZoneBias(c.bias);
    HPT p = MakePoint(a, tag, field ? 17 : 0, 3);

    FILETIME t = kJunk;
    EXPECT_EQ(VeskGetTime(a, p, &t), c.result);
    // This holds for refusals too: their expected value is 0, so the junk must have been
    // overwritten and not merely left behind with a FALSE result.
    EXPECT_EQ(Ticks(t), c.utcTicks);
    /* The tag's time, also for a field: the field does not travel. */
    EXPECT_EQ(host::CallsStartingWith("Hal"),
              (std::vector<host::Call>{host::Call{"HalReadTime", {tag}}}));
    // A refused date is told by the result alone; no report may be raised for it.
    EXPECT_TRUE(host::Reports().empty());
}

INSTANTIATE_TEST_SUITE_P(Table, GetTime,
                         ::testing::Combine(::testing::ValuesIn(kTimeCases), ::testing::Bool()),
                         [](const auto& info) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names. The suffix keeps the two runs of one case apart.
                             return std::string(std::get<0>(info.param).description) +
                                    (std::get<1>(info.param) ? "_Field" : "_Tag");
                         });

TEST_F(LibraryTest, GetTimeFailedConversionLeavesTimeCleared) {
    ACCID a = Open();
    WORD tag = host::AddTag("Pump1", 3);
    host::TagAt(tag).time = Stamp(2024, 1, 1, 1);
    HPT p = MakePoint(a, tag, 0, 3);
    // The conversion has two steps, and each is made to fail in turn. When the second fails, the
    // first has already succeeded, and its intermediate result must not show in the caller's time.
    for (int nth : {1, 2}) { /* calendar to file time; local to UTC */
        host::FailNth(host::Fault::kTimeConvert, nth);
        FILETIME t = kJunk;
        EXPECT_EQ(VeskGetTime(a, p, &t), FALSE) << nth;
        EXPECT_EQ(Ticks(t), 0u) << nth;
        // The fault is removed so that the next pass starts counting afresh with its own nth.
        host::ClearFaults();
    }
}

using testing::kRefusals;
using testing::Refusal;

class RefusedTimeAndQuality : public LibraryTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(RefusedTimeAndQuality, ClearTimeAndGiveZeroWithoutAskingTheRuntime) {
    const Refusal& c = GetParam();
    ACCID a = Open();
    WORD tag = host::AddTag("Pump1", 3);
    // The tag holds a valid time and a non-zero quality, so zeros below can come only from the
    // refusal.
    host::TagAt(tag).time = Stamp(2024, 1, 1, 1);
    host::TagAt(tag).quality = 0xC0;
    HPT p = MakePoint(a, tag, 0, 3);
    // The flag is cleared only after the point is made, so that the refusal under test comes from
    // the two calls below and not from making the point.
    if (c.clearOk) a->ok = 0;
    ACCID ua = c.nullAccid ? nullptr : a;
    HPT up = c.nullHpt ? nullptr : p;

    FILETIME t = kJunk;
    EXPECT_EQ(VeskGetTime(ua, up, &t), FALSE);
    EXPECT_EQ(t.dwLowDateTime, 0u);
    EXPECT_EQ(t.dwHighDateTime, 0u);
    EXPECT_EQ(VeskGetQuality(ua, up), 0);
    EXPECT_TRUE(host::CallsStartingWith("Hal").empty());
}

INSTANTIATE_TEST_SUITE_P(Table, RefusedTimeAndQuality, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.description); });

TEST_F(LibraryTest, GetTimeWithNullTimeGivesZeroAndAsksNothing) {
    ACCID a = Open();
    WORD tag = host::AddTag("Pump1", 3);
    host::TagAt(tag).time = Stamp(2024, 1, 1, 1);
    EXPECT_EQ(VeskGetTime(a, MakePoint(a, tag, 0, 3), nullptr), FALSE);
    // With all three arguments null there is nothing to clear, and the call must still return
    // FALSE.
    EXPECT_EQ(VeskGetTime(nullptr, nullptr, nullptr), FALSE);
    EXPECT_TRUE(host::CallsStartingWith("Hal").empty());
}

TEST_F(LibraryTest, FieldAndTagGiveTheSameTimeAndQuality) {
    ACCID a = Open();
    WORD tag = host::AddTag("Pump1", 3);
    host::TagAt(tag).time = Stamp(2024, 6, 1, 8, 30, 15, 250);
    host::TagAt(tag).quality = 0x00D8;
    host::SetTimeZoneBias(-120);
    HPT plain = MakePoint(a, tag, 0, 3);
    HPT field = MakePoint(a, tag, 17, 3);

    FILETIME tp = kJunk, tf = kJunk;
    EXPECT_EQ(VeskGetTime(a, plain, &tp), TRUE);
    EXPECT_EQ(VeskGetTime(a, field, &tf), TRUE);
    EXPECT_EQ(Ticks(tp), Ticks(tf));
    // Equality alone would also hold for two cleared times, so the shared value must be non-zero
    // as well.
    EXPECT_NE(Ticks(tp), 0u);
    EXPECT_EQ(VeskGetQuality(a, plain), 0x00D8);
    EXPECT_EQ(VeskGetQuality(a, field), 0x00D8);
    // Each request made for either point must carry the tag index and nothing else; field number
    // 17 must not appear among the arguments.
    for (const host::Call& c : host::CallsStartingWith("Hal")) {
        EXPECT_EQ(c.args, std::vector<uint64_t>{tag}) << c;
    }
}

TEST_F(LibraryTest, QualityIsTheLowWordBitForBit) {
    ACCID a = Open();
    WORD tag = host::AddTag("Pump1", 3);
    HPT p = MakePoint(a, tag, 0, 3);
    // The last value shows the cut: 0x12348001 gives 0x8001, with the high word dropped and the
    // top bit of the low word kept.
    for (DWORD raw : {DWORD{0}, DWORD{0xC0}, DWORD{0xFFFF}, DWORD{0x12348001}}) {
        host::TagAt(tag).quality = raw;
        EXPECT_EQ(VeskGetQuality(a, p), static_cast<WORD>(raw & 0xFFFF)) << raw;
    }
}

}  // namespace
}  // namespace vesk
