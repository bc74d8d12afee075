/*
 * This file contains the value tests under Wine, with the runtime
 * simulator in a process of its own, loaded with values_tags.csv:
 *
 *  - every read of every kind of point (discrete, integer, real and message
 *    tags, an alarm group, fields of the three kinds) gives what the tag
 *    file holds, converted as the reads convert;
 *  - timestamps come back as UTC, converted with the zone Wine reports
 *    (ctest runs this program in a zone with daylight-saving time), and
 *    qualities bit for bit;
 *  - writes, alarm-buffer entries and acknowledgements reach the simulator,
 *    show in its event log as the commands the library sent, and read back;
 *  - once the runtime has stopped (killed, quit, or hung), every write still
 *    returns 1 and its "not processed" report lands in the logger's log,
 *    with the logger found through the registry.
 *
 * The program plays two roles: run plainly it is the GoogleTest suite; run
 * with --child-stopped MODE it is the client process of the last tests,
 * which must load VESK.dll after the test has pointed the registry at the
 * logger.
 *
 * Waits are bounded only so that a broken run ends instead of hanging; no
 * result depends on how long anything took.
 */
#include <float.h>
#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "testbed/halspt/sim_shared.h"
#include "testbed/tests/support/wine_test_support.h"
#include "tests/win32/win32_test_util.h"
#include "vesk.h"

namespace {

using vesk_test::LoggerDirValue;

constexpr char kReportIdentity[] = "VESK            /";

UINT g_pointChanged = 0;
std::vector<WPARAM> g_changedTags;

LRESULT CALLBACK ClientProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == g_pointChanged && g_pointChanged != 0) {
        g_changedTags.push_back(wParam);
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

HWND MakeClientWindow() {
    return testbed::MakeHiddenWindow("VeskValuesTestClient", ClientProc, "values test client");
}

void Drain() {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

using testbed::Published;
using testbed::ReadPublished;

std::string TagFileText() {
    const char* path = getenv("VESK_VALUES_TAGS");
    return path != nullptr ? testbed::ReadWholeFile(path) : std::string();
}

/* One event log line, a flat JSON object, as key -> the value's JSON text
 * (strings keep their quotes and escapes). */
std::map<std::string, std::string> ParseLogLine(const std::string& line) {
    std::map<std::string, std::string> out;
    size_t i = line.find('{');
    if (i == std::string::npos) return out;
    ++i;
    auto token = [&](size_t from) {
        size_t end = from;
        if (end < line.size() && line[end] == '"') {
            for (++end; end < line.size() && line[end] != '"'; ++end) {
                if (line[end] == '\\') ++end;
            }
            return end + 1;
        }
        while (end < line.size() && line[end] != ',' && line[end] != '}') ++end;
        return end;
    };
    while (i < line.size() && line[i] == '"') {
        size_t keyEnd = token(i);
        std::string key = line.substr(i + 1, keyEnd - i - 2);
        if (keyEnd >= line.size() || line[keyEnd] != ':') break;
        size_t valueEnd = token(keyEnd + 1);
        out[key] = line.substr(keyEnd + 1, valueEnd - keyEnd - 1);
        i = valueEnd;
        if (i < line.size() && line[i] == ',') ++i;
    }
    return out;
}

uint64_t Ticks(const FILETIME& t) {
    return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

/* The offset from UTC that Wine's zone has now, in minutes to subtract
 * from local time (daylight-saving time included when it is in effect). */
LONG CurrentBiasMinutes() {
    TIME_ZONE_INFORMATION zone;
    switch (GetTimeZoneInformation(&zone)) {
        case TIME_ZONE_ID_DAYLIGHT:
            return zone.Bias + zone.DaylightBias;
        case TIME_ZONE_ID_STANDARD:
            return zone.Bias + zone.StandardBias;
        default:
            return zone.Bias;
    }
}

/* ---- a session: the simulator, a client window and one ACCID ---- */

class Session {
public:
    bool Open() {
        std::string tags = TagFileText();
        EXPECT_FALSE(tags.empty()) << "VESK_VALUES_TAGS names values_tags.csv";
        if (tags.empty() || !sim.Start(tags, "--exit-on-eof")) return false;
        g_pointChanged = RegisterWindowMessageA(vesk::sim::kPointChangedMessage);
        window = MakeClientWindow();
        accid = window != nullptr ? VeskInit(window, 0) : nullptr;
        EXPECT_NE(accid, nullptr);
        return accid != nullptr;
    }

    ~Session() {
        if (accid != nullptr) VeskShutdown(accid);
        if (window != nullptr) DestroyWindow(window);
        Drain();
        if (sim.process().running()) sim.Quit();
    }

    /* A handle of `point`, made once per session. */
    HPT Handle(const std::string& point) {
        HPT& h = handles[point];
        if (h == nullptr) h = VeskHandleCreate(accid, point.c_str());
        return h;
    }

    testbed::Simulator sim;
    HWND window = nullptr;
    ACCID accid = nullptr;
    std::map<std::string, HPT> handles;
};

/* Each suite gets a fresh simulator, so what one suite writes never shows
 * in another. */
class WithSimulator {
protected:
    static void OpenSession() {
        session.reset(new Session);
        if (!session->Open()) session.reset();
    }
    static void CloseSession() { session.reset(); }
    static std::unique_ptr<Session> session;
};
std::unique_ptr<Session> WithSimulator::session;

/* ---- reads ---- */

struct ReadCase {
    const char* description;
    const char* point;
    int valueType; /* what VeskType gives */
    int d;
    LONG i;
    float r;
    double a;
    const char* m;
};

void PrintTo(const ReadCase& c, std::ostream* out) {
    *out << c.description;
}

constexpr float kFloatMax = FLT_MAX;
constexpr double kFloatMaxAsDouble = 3.4028234663852886e38;

const ReadCase kReadCases[] = {
    /* description, point, value type, D, I, R, A, M */
    {"DiscreteByteTwoUnchanged", "Motor", 1, 2, 2, 2.0f, 2.0, "VeskReadM called for discrete"},
    {"DiscreteZero", "Valve", 1, 0, 0, 0.0f, 0.0, "VeskReadM called for discrete"},
    {"IntegerNegative", "Counter", 2, 1, -123456, -123456.0f, -123456.0,
     "VeskReadM called for integer"},
    {"IntegerBeyond32BitsWraps", "BigCount", 2, 1, -1294967296, 3e9f, 3e9,
     "VeskReadM called for integer"},
    {"RealHalfRoundsAwayFromZero", "Flow", 3, 1, -3, -2.5f, -2.5, "VeskReadM called for real"},
    {"RealRoundedToSinglePrecision", "Ratio", 3, 1, 0, 0.1f, 0.1, "VeskReadM called for real"},
    {"MessageText", "Note", 4, 0, 0, 0.0f, 0.0, "Shift B on duty"},
    {"MessageSpellingANumber", "Setpoint", 4, 1, 43, 42.75f, 42.75, "42.75"},
    {"AlarmGroupIsOutsideTheFourTypes", "Group1", 7, 0, 2147483647, kFloatMax, kFloatMaxAsDouble,
     "VeskReadM called for unknown"},
    {"RealBeyondSinglePrecisionIsInfinite", "Huge", 3, 1, 2147483647, HUGE_VALF, 1e39,
     "VeskReadM called for real"},
    {"RealNaNReadsZeroAsDiscreteAndInteger", "NotANumber", 3, 0, 0, NAN, NAN,
     "VeskReadM called for real"},
    {"RealNegativeZeroKeepsItsSign", "NegativeZero", 3, 0, 0, -0.0f, -0.0,
     "VeskReadM called for real"},
    {"RealMinusInfinitySaturates", "MinusInf", 3, 1, -2147483647 - 1, -HUGE_VALF, -HUGE_VAL,
     "VeskReadM called for real"},
    {"IntegerTwoTo53KeepsItsLow32Bits", "Int53", 2, 1, 0, 9007199254740992.0f, 9007199254740992.0,
     "VeskReadM called for integer"},
    {"RealFieldOfRealTag", "Flow.HiLimit", 3, 1, 91, 90.5f, 90.5, "VeskReadM called for real"},
    {"RealFieldOfIntegerTag", "Counter.HiLimit", 2, 1, 500, 500.0f, 500.0,
     "VeskReadM called for integer"},
    {"FieldTheTagLacksReadsZero", "Ratio.HiLimit", 3, 0, 0, 0.0f, 0.0, "VeskReadM called for real"},
    {"TextFieldOfRealTag", "Flow.EngUnits", 4, 0, 0, 0.0f, 0.0, "m3/h"},
    {"TextFieldOfDiscreteTag", "Motor.OnMsg", 4, 0, 0, 0.0f, 0.0, "Running"},
    {"QuotedTextWithComma", "Flow.Comment", 4, 0, 0, 0.0f, 0.0, "Main line, north"},
    {"DerivedNameField", "Motor.Name", 4, 0, 0, 0.0f, 0.0, "Motor"},
    {"DiscreteFieldSet", "Flow.AlarmEnabled", 1, 1, 1, 1.0f, 1.0, "VeskReadM called for discrete"},
    {"DiscreteFieldClear", "Valve.AlarmEnabled", 1, 0, 0, 0.0f, 0.0,
     "VeskReadM called for discrete"},
    {"DiscreteFieldOfAlarmGroup", "Group1.AlarmEnabled", 1, 1, 1, 1.0f, 1.0,
     "VeskReadM called for discrete"},
    {"DerivedQualityFieldAsInteger", "Flow.Quality", 2, 1, 192, 192.0f, 192.0,
     "VeskReadM called for integer"},
};

class Reads : public WithSimulator, public ::testing::TestWithParam<ReadCase> {
protected:
    static void SetUpTestSuite() { OpenSession(); }
    static void TearDownTestSuite() { CloseSession(); }
    void SetUp() override { ASSERT_NE(session, nullptr) << "no simulator session"; }
};

uint32_t BitsOf(float f) {
    uint32_t b;
    memcpy(&b, &f, sizeof b);
    return b;
}

uint64_t BitsOf(double d) {
    uint64_t b;
    memcpy(&b, &d, sizeof b);
    return b;
}

TEST_P(Reads, EveryReadOfThePointGivesTheTagFileValueConverted) {
    const ReadCase& c = GetParam();
    ACCID accid = session->accid;
    HPT h = session->Handle(c.point);
    ASSERT_NE(h, nullptr) << c.point;
    EXPECT_EQ(VeskType(accid, h), c.valueType);
    EXPECT_EQ(VeskReadD(accid, h), c.d);
    EXPECT_EQ(VeskReadI(accid, h), c.i);
    float r = VeskReadR(accid, h);
    EXPECT_TRUE(isnan(c.r) ? isnan(r) : BitsOf(r) == BitsOf(c.r)) << r << " expected " << c.r;
    double a = VeskReadA(accid, h);
    EXPECT_TRUE(isnan(c.a) ? isnan(a) : BitsOf(a) == BitsOf(c.a)) << a << " expected " << c.a;

    char buffer[64];
    memset(buffer, 0xAB, sizeof buffer);
    EXPECT_EQ(VeskReadM(accid, h, buffer, sizeof buffer), buffer);
    EXPECT_STREQ(buffer, c.m);
    for (size_t n = strlen(c.m); n < sizeof buffer; ++n) {
        ASSERT_EQ(buffer[n], 0) << "byte " << n << " behind the text";
    }
}

INSTANTIATE_TEST_SUITE_P(FromTagFile, Reads, ::testing::ValuesIn(kReadCases),
                         [](const ::testing::TestParamInfo<ReadCase>& info) {
                             return std::string(info.param.description);
                         });

/* ---- timestamps and qualities ---- */

struct TimeCase {
    const char* description;
    const char* point;
    SYSTEMTIME local; /* as the tag file gives it; year 0: no time */
    WORD quality;
};

void PrintTo(const TimeCase& c, std::ostream* out) {
    *out << c.description;
}

/* SYSTEMTIME: year, month, day of week (unused), day, hour, minute, second, ms. */
const TimeCase kTimeCases[] = {
    {"WinterStampWithMilliseconds", "Motor", {2024, 1, 0, 15, 8, 30, 0, 250}, 0x00C0},
    {"FieldGivesItsTagsTimeAndQuality", "Motor.OnMsg", {2024, 1, 0, 15, 8, 30, 0, 250}, 0x00C0},
    {"SummerStamp", "Counter", {2024, 7, 0, 1, 12, 0, 0, 0}, 0x0040},
    {"LastMillisecondOfTheYear", "Flow", {2024, 12, 0, 31, 23, 59, 59, 999}, 192},
    {"LeapDayEve", "Note", {2024, 3, 0, 1, 6, 0, 0, 0}, 0},
    {"NoStampGivesZero", "Valve", {0, 0, 0, 0, 0, 0, 0, 0}, 0x0018},
    {"DefaultQuality", "Ratio", {0, 0, 0, 0, 0, 0, 0, 0}, 192},
};

class Times : public WithSimulator, public ::testing::TestWithParam<TimeCase> {
protected:
    static void SetUpTestSuite() {
        OpenSession();
        ::testing::Test::RecordProperty("zoneBiasMinutes", static_cast<int>(CurrentBiasMinutes()));
    }
    static void TearDownTestSuite() { CloseSession(); }
    void SetUp() override { ASSERT_NE(session, nullptr) << "no simulator session"; }
};

TEST_P(Times, StampArrivesAsUtcWithTheOffsetInEffectNow) {
    const TimeCase& c = GetParam();
    HPT h = session->Handle(c.point);
    ASSERT_NE(h, nullptr) << c.point;
    FILETIME got = {0xFFFFFFFFu, 0xFFFFFFFFu};
    BOOL result = VeskGetTime(session->accid, h, &got);
    EXPECT_EQ(VeskGetQuality(session->accid, h), c.quality);
    if (c.local.wYear == 0) {
        EXPECT_EQ(result, FALSE);
        EXPECT_EQ(Ticks(got), 0u);
        return;
    }
    /* What the platform makes of the stamp in Wine's zone... */
    FILETIME local, expected;
    ASSERT_TRUE(SystemTimeToFileTime(&c.local, &local));
    ASSERT_TRUE(LocalFileTimeToFileTime(&local, &expected));
    EXPECT_EQ(result, TRUE);
    EXPECT_EQ(Ticks(got), Ticks(expected));
    /* ...is the local time less the zone's present offset, whatever offset
     * held on the stamped day: a winter and a summer stamp move alike. */
    const int64_t kTicksPerMinute = 600000000;
    EXPECT_EQ(static_cast<int64_t>(Ticks(got)),
              static_cast<int64_t>(Ticks(local)) + CurrentBiasMinutes() * kTicksPerMinute);
}

INSTANTIATE_TEST_SUITE_P(FromTagFile, Times, ::testing::ValuesIn(kTimeCases),
                         [](const ::testing::TestParamInfo<TimeCase>& info) {
                             return std::string(info.param.description);
                         });

/* ---- writes, alarm-buffer entries, acknowledgements ---- */

enum class Op { kD, kI, kR, kA, kM, kViewD, kViewM, kAlarm, kViewAlarm, kAck, kViewAck };

struct WriteCase {
    const char* description;
    const char* point;
    Op op;
    double number;    /* D, I, R, A: the value (as int for D and I) */
    const char* text; /* M and acknowledgements */
    int view;         /* View forms */
    DWORD entryValue, entryExtra;
    /* The command in the simulator's event log (JSON texts); opcode 0: the
     * write is refused, returns 0 and sends nothing. */
    int opcode;
    const char* command;
    const char* tag;
    int loggedView;
    int field;
    const char* value;
    const char* extra; /* null: no such key */
    /* What reads back afterwards: 'D', 'I', 'A', 'M', 'Q' (the quality), or 0
     * for nothing. */
    char readBack;
    double readNumber;
    const char* readText;
};

void PrintTo(const WriteCase& c, std::ostream* out) {
    *out << c.description;
}

int Perform(ACCID accid, HPT h, const WriteCase& c) {
    int asInt = static_cast<int>(c.number);
    switch (c.op) {
        case Op::kD:
            return VeskWriteD(accid, h, asInt);
        case Op::kI:
            return VeskWriteI(accid, h, asInt);
        case Op::kR:
            return VeskWriteR(accid, h, static_cast<float>(c.number));
        case Op::kA:
            return VeskWriteA(accid, h, c.number);
        case Op::kM:
            return VeskWriteM(accid, h, c.text);
        case Op::kViewD:
            return VeskViewWriteD(accid, h, asInt, c.view);
        case Op::kViewM:
            return VeskViewWriteM(accid, h, c.text, c.view);
        case Op::kAlarm:
            return VeskAlmBufAddEntry(accid, h, c.entryValue, c.entryExtra);
        case Op::kViewAlarm:
            return VeskViewAlmBufAddEntry(accid, h, c.view, c.entryValue, c.entryExtra);
        case Op::kAck:
            return VeskAckRemote(accid, h, c.text, 0);
        case Op::kViewAck:
            return VeskViewAckRemote(accid, h, c.view, c.text, 0xDEADBEEF);
    }
    return -1;
}

const WriteCase kWriteCases[] = {
    /* description, point, op, number, text, view, entry words,
     * opcode, command, tag, view, field, value, extra, read back */
    {"FloatToRealSendsItsExactValue", "Ratio", Op::kR, 0.1, nullptr, 0, 0, 0, 2, "\"SetReal\"",
     "\"Ratio\"", 137, 0, "0.10000000149011612", nullptr, 'A', 0.10000000149011612, nullptr},
    {"IntegerToIntegerUsesTheIntegerCommand", "Counter", Op::kI, 7, nullptr, 0, 0, 0, 1,
     "\"SetInteger\"", "\"Counter\"", 137, 0, "7", nullptr, 'I', 7, nullptr},
    {"DiscreteToIntegerUsesTheRealCommand", "BigCount", Op::kD, 9, nullptr, 0, 0, 0, 2,
     "\"SetReal\"", "\"BigCount\"", 137, 0, "9", nullptr, 'I', 9, nullptr},
    {"DiscreteWriteKeepsTheLowByte", "Valve", Op::kD, 258, nullptr, 0, 0, 0, 3, "\"SetDiscrete\"",
     "\"Valve\"", 137, 0, "2", nullptr, 'D', 2, nullptr},
    {"IntegerToDiscreteSendsOne", "Motor", Op::kI, 256, nullptr, 0, 0, 0, 3, "\"SetDiscrete\"",
     "\"Motor\"", 137, 0, "1", nullptr, 'D', 1, nullptr},
    {"NaNToDiscreteFieldSendsZero", "Flow.AlarmEnabled", Op::kA, NAN, nullptr, 0, 0, 0, 5,
     "\"SetFieldDiscrete\"", "\"Flow\"", 137, 70, "0", nullptr, 'D', 0, nullptr},
    {"ViewDiscreteKeepsTheViewsLow16Bits", "Valve", Op::kViewD, -1, nullptr, 0x12345, 0, 0, 3,
     "\"SetDiscrete\"", "\"Valve\"", 0x2345, 0, "255", nullptr, 'D', 255, nullptr},
    {"NumberToAlarmGroupIsRefused", "Group1", Op::kD, 1, nullptr, 0, 0, 0, 0, nullptr, nullptr, 0,
     0, nullptr, nullptr, 'D', 0, nullptr},
    {"TextToIntegerFieldIsRefused", "Counter.HiLimit", Op::kM, 0, "12", 0, 0, 0, 0, nullptr,
     nullptr, 0, 0, nullptr, nullptr, 'I', 500, nullptr},
    {"MessageToTag", "Note", Op::kM, 0, "Pump 3 started", 0, 0, 0, 4, "\"SetMessage\"", "\"Note\"",
     137, 0, "\"Pump 3 started\"", nullptr, 'M', 0, "Pump 3 started"},
    {"ViewMessageToField", "Flow.EngUnits", Op::kViewM, 0, "l/s", 12, 0, 0, 8,
     "\"SetFieldMessage\"", "\"Flow\"", 12, 137, "\"l/s\"", nullptr, 'M', 0, "l/s"},
    {"IntegerToMessageAsEightDecimals", "Setpoint", Op::kI, 5, nullptr, 0, 0, 0, 4,
     "\"SetMessage\"", "\"Setpoint\"", 137, 0, "\"5.00000000\"", nullptr, 'M', 0, "5.00000000"},
    {"DoubleToMessageField", "Motor.OnMsg", Op::kA, -0.25, nullptr, 0, 0, 0, 8,
     "\"SetFieldMessage\"", "\"Motor\"", 137, 138, "\"-0.25000000\"", nullptr, 'M', 0,
     "-0.25000000"},
    {"QualityFieldSetsTheWholeWord", "Flow.Quality", Op::kI, 0xFFFF, nullptr, 0, 0, 0, 6,
     "\"SetFieldInteger\"", "\"Flow\"", 137, 117, "65535", nullptr, 'Q', 0xFFFF, nullptr},
    {"AlarmEntryWithAllBitsSet", "Group1", Op::kAlarm, 0, nullptr, 0, 0xFFFFFFFFu, 0, 18,
     "\"AlmBufAddEntry\"", "\"Group1\"", 137, 0, "4294967295", "0", 0, 0, nullptr},
    {"ViewAlarmEntryTakesTheViewThird", "Motor", Op::kViewAlarm, 0, nullptr, 21, 1, 0x12345678, 18,
     "\"AlmBufAddEntry\"", "\"Motor\"", 21, 0, "1", "305419896", 0, 0, nullptr},
    {"Acknowledgement", "Flow", Op::kAck, 0, "Acknowledged by operator", 0, 0, 0, 17,
     "\"AckRemote\"", "\"Flow\"", 137, 0, "\"Acknowledged by operator\"", nullptr, 0, 0, nullptr},
    {"AcknowledgementThroughAFieldCarriesNoField", "Counter.HiLimit", Op::kViewAck, 0, "Seen", 33,
     0, 0, 17, "\"AckRemote\"", "\"Counter\"", 33, 0, "\"Seen\"", nullptr, 0, 0, nullptr},
};

class Writes : public WithSimulator, public ::testing::TestWithParam<WriteCase> {
protected:
    static void SetUpTestSuite() { OpenSession(); }
    static void TearDownTestSuite() { CloseSession(); }
    void SetUp() override { ASSERT_NE(session, nullptr) << "no simulator session"; }
};

/* What a point reads after a write, as the case says. */
void ReadBack(ACCID accid, HPT h, const WriteCase& c) {
    switch (c.readBack) {
        case 'D':
            EXPECT_EQ(VeskReadD(accid, h), static_cast<int>(c.readNumber));
            break;
        case 'I':
            EXPECT_EQ(VeskReadI(accid, h), static_cast<LONG>(c.readNumber));
            break;
        case 'A':
            EXPECT_EQ(BitsOf(VeskReadA(accid, h)), BitsOf(c.readNumber));
            break;
        case 'Q':
            EXPECT_EQ(VeskGetQuality(accid, h), static_cast<WORD>(c.readNumber));
            break;
        case 'M': {
            char buffer[160];
            VeskReadM(accid, h, buffer, sizeof buffer);
            EXPECT_STREQ(buffer, c.readText);
            break;
        }
        default:
            break;
    }
}

TEST_P(Writes, CommandIsHandledLoggedAndReadsBack) {
    const WriteCase& c = GetParam();
    ACCID accid = session->accid;
    HPT h = session->Handle(c.point);
    ASSERT_NE(h, nullptr) << c.point;
    size_t before = session->sim.LogLines().size();

    EXPECT_EQ(Perform(accid, h, c), c.opcode != 0 ? 1 : 0);
    /* A refused write follows a processed one here: its answer is its own. */
    EXPECT_EQ(VeskLastCommandProcessed(accid), c.opcode != 0 ? TRUE : FALSE);

    std::vector<std::string> lines = session->sim.LogLines();
    if (c.opcode == 0) {
        EXPECT_EQ(lines.size(), before) << "a refused write sends nothing";
        ReadBack(accid, h, c);
        return;
    }
    ASSERT_EQ(lines.size(), before + 1) << "one command per call";
    std::map<std::string, std::string> logged = ParseLogLine(lines.back());
    EXPECT_EQ(logged["opcode"], std::to_string(c.opcode)) << lines.back();
    EXPECT_EQ(logged["command"], c.command);
    EXPECT_EQ(logged["tag"], c.tag);
    EXPECT_EQ(logged["view"], std::to_string(c.loggedView));
    if (c.opcode != 18) {
        EXPECT_EQ(logged["field"], std::to_string(c.field));
    }
    EXPECT_EQ(logged["value"], c.value);
    if (c.extra != nullptr) {
        EXPECT_EQ(logged["extra"], c.extra);
    } else {
        EXPECT_EQ(logged.count("extra"), 0u);
    }
    EXPECT_EQ(logged["processed"], "true") << logged["error"];
    /* The block as it arrived: the library had cleared `processed`. */
    EXPECT_EQ(logged["block"].substr(1 + 2 * 8, 2), "00");
    ReadBack(accid, h, c);
}

INSTANTIATE_TEST_SUITE_P(ToSimulator, Writes, ::testing::ValuesIn(kWriteCases),
                         [](const ::testing::TestParamInfo<WriteCase>& info) {
                             return std::string(info.param.description);
                         });

/* ---- one request from end to end ---- */

class Request : public WithSimulator, public ::testing::Test {
protected:
    static void SetUpTestSuite() { OpenSession(); }
    static void TearDownTestSuite() { CloseSession(); }
    void SetUp() override { ASSERT_NE(session, nullptr) << "no simulator session"; }
};

TEST_F(Request, RealWrittenToHiLimitReadsBackStampedAndReported) {
    ACCID accid = session->accid;
    HPT h = VeskHandleCreate(accid, "Flow.HiLimit");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(VeskType(accid, h), 3);
    EXPECT_EQ(VeskGetFieldType(h), 17);
    ASSERT_EQ(VeskHandleActivate(accid, h), 1);
    Drain();
    g_changedTags.clear();

    FILETIME before, after, stamp;
    GetSystemTimeAsFileTime(&before);
    EXPECT_EQ(VeskWriteR(accid, h, 42.5f), 1);
    GetSystemTimeAsFileTime(&after);

    EXPECT_EQ(VeskReadR(accid, h), 42.5f);
    EXPECT_EQ(VeskReadA(accid, h), 42.5);
    EXPECT_EQ(VeskReadA(accid, session->Handle("Flow")), -2.5) << "the tag's own value stays";

    std::vector<std::string> lines = session->sim.LogLines();
    ASSERT_FALSE(lines.empty());
    std::map<std::string, std::string> logged = ParseLogLine(lines.back());
    EXPECT_EQ(logged["opcode"], "7") << lines.back();
    EXPECT_EQ(logged["command"], "\"SetFieldReal\"");
    EXPECT_EQ(logged["tag"], "\"Flow\"");
    EXPECT_EQ(logged["view"], "137");
    EXPECT_EQ(logged["field"], "17");
    EXPECT_EQ(logged["fieldName"], "\"HiLimit\"");
    EXPECT_EQ(logged["value"], "42.5");
    EXPECT_EQ(logged["processed"], "true");

    /* The simulator stamped the change with its local time, to the
     * millisecond; the library gives it back in UTC. */
    ASSERT_EQ(VeskGetTime(accid, h, &stamp), TRUE);
    const uint64_t kTicksPerMs = 10000;
    EXPECT_GE(Ticks(stamp), Ticks(before) / kTicksPerMs * kTicksPerMs);
    EXPECT_LE(Ticks(stamp), Ticks(after));

    /* The change was posted before the simulator answered the command. */
    Drain();
    ASSERT_EQ(g_changedTags.size(), 1u);
    EXPECT_EQ(std::to_string(g_changedTags[0]), logged["tagIndex"]);
}

/* ---- after the runtime stopped ---- */

/* How the runtime stops once the client holds an OK ACCID. */
enum class Stop {
    kKilled,    /* the process ends without going down: no not-OK message */
    kQuit,      /* it goes down and quits; the client has not yet dispatched */
    kSuspended, /* it lives but never answers: the send gives up */
};

struct StopCase {
    const char* description;
    Stop stop;
    const char* mode; /* the child's argument */
};

void PrintTo(const StopCase& c, std::ostream* out) {
    *out << c.description;
}

/* The writes the child makes once the runtime has stopped, in order, with
 * the opcode each report names. */
const char* const kStoppedWrites[] = {"WriteR", "WriteM", "AlmBufAddEntry", "AckRemote", "WriteD"};
const char* const kStoppedOpcodes[] = {"07", "04", "12", "11", "03"};

class AfterTheRuntimeStopped : public ::testing::TestWithParam<StopCase> {};

TEST_P(AfterTheRuntimeStopped, EveryWriteReturnsOneAndLogsItsReport) {
    const StopCase& c = GetParam();
    LoggerDirValue restore;
    std::string dir = vesk_test::MakeTempDir("vesk-values");
    std::string log = dir + "vesk-reports.log";
    ASSERT_TRUE(CopyFileA((testbed::ProgramDir() + "QFDEBUG.DLL").c_str(),
                          (dir + "QFDEBUG.DLL").c_str(), FALSE));
    ASSERT_TRUE(LoggerDirValue::Set(dir));
    ASSERT_TRUE(SetEnvironmentVariableA("QFDEBUG_LOG", log.c_str()));

    std::vector<std::string> output;
    DWORD childExit = 1;
    {
        testbed::Simulator sim;
        ASSERT_TRUE(sim.Start(TagFileText(), "--exit-on-eof"));
        Published published = ReadPublished();
        ASSERT_NE(published.commandWindow, nullptr);

        testbed::Process child;
        ASSERT_TRUE(child.Start(testbed::ProgramPath(), std::string("--child-stopped ") + c.mode));
        output = child.ReadUntil("opened");

        HANDLE target = nullptr;
        bool killed = false;
        switch (c.stop) {
            case Stop::kKilled:
                ASSERT_EQ(sim.process().id(), published.processId);
                sim.Kill();
                killed = true;
                break;
            case Stop::kQuit:
                EXPECT_EQ(sim.Quit(), 0u);
                break;
            case Stop::kSuspended: {
                DWORD thread = GetWindowThreadProcessId(published.commandWindow, nullptr);
                target = OpenThread(THREAD_SUSPEND_RESUME, FALSE, thread);
                ASSERT_NE(target, nullptr);
                ASSERT_NE(SuspendThread(target), static_cast<DWORD>(-1));
                break;
            }
        }
        child.Send("go");
        for (const std::string& line : child.ReadUntil("done")) output.push_back(line);
        childExit = child.Wait();
        if (target != nullptr) {
            ResumeThread(target);
            CloseHandle(target);
        }
        if (!killed && sim.process().running()) sim.Quit();
    }
    SetEnvironmentVariableA("QFDEBUG_LOG", nullptr);
    std::string joined;
    for (const std::string& line : output) joined += line + "\n";
    EXPECT_EQ(childExit, 0u) << joined;

    /* While the runtime ran, the write was processed and reported nothing. */
    EXPECT_EQ(testbed::LineWith(output, "up "), "up result=1 processed=1") << joined;
    std::vector<std::string> expectedReports;
    for (size_t n = 0; n < sizeof kStoppedWrites / sizeof kStoppedWrites[0]; ++n) {
        std::string line =
            testbed::LineWith(output, std::string("write ") + kStoppedWrites[n] + " ");
        EXPECT_EQ(line.substr(0, line.find(" us=")),
                  std::string("write ") + kStoppedWrites[n] + " result=1 processed=0")
            << joined;
        /* Printed for the record; how long a write takes is not tested. */
        printf("%s: %s\n", c.description, line.c_str());
        expectedReports.push_back(std::string(kReportIdentity) + "DBG: RDB Command " +
                                  kStoppedOpcodes[n] +
                                  " not processed ... Ostrel shutdown? old version of Ostrel?");
    }
    if (c.stop == Stop::kQuit) {
        /* Once the not-OK message is dispatched, writes are refused quietly. */
        EXPECT_EQ(testbed::LineWith(output, "ok="), "ok=0") << joined;
        EXPECT_EQ(testbed::LineWith(output, "refused "), "refused result=0 processed=0") << joined;
    }
    EXPECT_EQ(vesk_test::Lines(testbed::ReadWholeFile(log)), expectedReports);
    vesk_test::RemoveTempDir(dir);
}

INSTANTIATE_TEST_SUITE_P(
    Runtime, AfterTheRuntimeStopped,
    ::testing::Values(StopCase{"Killed", Stop::kKilled, "killed"},
                      StopCase{"QuitBeforeTheClientDispatched", Stop::kQuit, "quit"},
                      StopCase{"SuspendedSoTheSendGivesUp", Stop::kSuspended, "suspended"}),
    [](const ::testing::TestParamInfo<StopCase>& info) {
        return std::string(info.param.description);
    });

/* ---- the child's role ---- */

void Say(const std::string& line) {
    fputs(line.c_str(), stdout);
    fputc('\n', stdout);
    fflush(stdout);
}

/* Opens an ACCID while the runtime runs, waits for "go" on standard input
 * (the test stops the runtime meanwhile), then writes through every kind of
 * command and says what each returned and how long it took. */
int ChildStopped(const std::string& mode) {
    HWND window = MakeClientWindow();
    ACCID accid = window != nullptr ? VeskInit(window, 0) : nullptr;
    if (accid == nullptr) {
        Say("open failed");
        return 2;
    }
    HPT hiLimit = VeskHandleCreate(accid, "Flow.HiLimit");
    HPT note = VeskHandleCreate(accid, "Note");
    HPT group = VeskHandleCreate(accid, "Group1");
    HPT flow = VeskHandleCreate(accid, "Flow");
    HPT motor = VeskHandleCreate(accid, "Motor");
    if (!hiLimit || !note || !group || !flow || !motor) {
        Say("handles failed");
        return 3;
    }
    const int up = VeskWriteR(accid, hiLimit, 1.0f);
    Say("up result=" + std::to_string(up) +
        " processed=" + std::to_string(VeskLastCommandProcessed(accid)));
    Say("opened");
    char line[64];
    if (fgets(line, sizeof line, stdin) == nullptr) return 4;

    const std::function<int()> writes[] = {
        [&] { return VeskWriteR(accid, hiLimit, 42.5f); },
        [&] { return VeskWriteM(accid, note, "after the runtime stopped"); },
        [&] { return VeskAlmBufAddEntry(accid, group, 1, 2); },
        [&] { return VeskAckRemote(accid, flow, "too late", 0); },
        [&] { return VeskWriteD(accid, motor, 1); },
    };
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    for (size_t n = 0; n < sizeof writes / sizeof writes[0]; ++n) {
        LARGE_INTEGER start, end;
        QueryPerformanceCounter(&start);
        int result = writes[n]();
        QueryPerformanceCounter(&end);
        long long us = (end.QuadPart - start.QuadPart) * 1000000 / frequency.QuadPart;
        Say(std::string("write ") + kStoppedWrites[n] + " result=" + std::to_string(result) +
            " processed=" + std::to_string(VeskLastCommandProcessed(accid)) +
            " us=" + std::to_string(us));
    }
    if (mode == "quit") {
        Drain(); /* the relay runs and clears the OK flag */
        Say("ok=" + std::to_string(VeskOK(accid)));
        const int refused = VeskWriteR(accid, hiLimit, 2.0f);
        Say("refused result=" + std::to_string(refused) +
            " processed=" + std::to_string(VeskLastCommandProcessed(accid)));
    }
    VeskShutdown(accid);
    DestroyWindow(window);
    Say("done");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && strcmp(argv[1], "--child-stopped") == 0) return ChildStopped(argv[2]);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
