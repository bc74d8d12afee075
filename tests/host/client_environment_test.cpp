/*
 * The library inside a client that runs with floating-point exceptions
 * unmasked and in a foreign locale: every read of an integer or real point
 * and every real write to a discrete, integer, real and message point, for
 * NaNs, infinities, the largest and smallest magnitudes and negative zero,
 * with invalid-operation, zero-divide, overflow, underflow and inexact
 * trapping. No call raises, every result is the defined one, a double
 * reaches the command block bit for bit, and a number's text is the "C"
 * text in a German and a French locale.
 */
#include <fenv.h>
#include <float.h>
#include <locale.h>
#include <setjmp.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "database/vesk/reals.h"
#include "tests/host/fixture.h"

namespace vesk {
namespace {

using testing::LibraryTest;

constexpr int kTraps = FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW | FE_UNDERFLOW | FE_INEXACT;

sigjmp_buf g_trapped;

void OnFloatingPointTrap(int) {
    siglongjmp(g_trapped, 1);
}

/* Runs `call` with the traps on; false when it raised (SIGFPE). The
 * comparisons of results are made afterwards, with the traps off. */
template <typename Call>
bool RunsWithoutATrap(Call call) {
    struct sigaction action = {};
    struct sigaction previous = {};
    action.sa_handler = OnFloatingPointTrap;
    sigemptyset(&action.sa_mask);
    sigaction(SIGFPE, &action, &previous);
    bool clean = true;
    if (sigsetjmp(g_trapped, 1) == 0) {
        feclearexcept(FE_ALL_EXCEPT);
        feenableexcept(kTraps);
        call();
        fedisableexcept(kTraps);
    } else {
        clean = false;
    }
    fedisableexcept(kTraps);
    feclearexcept(FE_ALL_EXCEPT);
    sigaction(SIGFPE, &previous, nullptr);
    return clean;
}

/* The value table: each value with what the reads give of it. */
struct ValueCase {
    const char* description;
    uint64_t bits;      /* the double a point holds, and the one an A write sends */
    uint32_t floatBits; /* the float an R write sends */
    int readD;          /* VeskReadD of it, and the byte a write to a discrete point sends */
    LONG readIInteger;  /* VeskReadI of an integer point: truncated, low 32 bits */
    uint32_t readR;     /* VeskReadR: the nearest float, a NaN quiet */
    uint64_t readA;     /* VeskReadA: the double, a signalling NaN quiet */
};
void PrintTo(const ValueCase& c, std::ostream* os) {
    *os << c.description;
}

const ValueCase kValues[] = {
    {"QuietNaN", 0x7FF8000000000000, 0x7FC00000, 0, 0, 0x7FC00000, 0x7FF8000000000000},
    {"SignallingNaN", 0x7FF4000000000001, 0x7FA00001, 0, 0, 0x7FE00000, 0x7FFC000000000001},
    {"NegativeSignallingNaN", 0xFFF0000000000001, 0xFF800001, 0, 0, 0xFFC00000, 0xFFF8000000000001},
    {"PlusInfinity", 0x7FF0000000000000, 0x7F800000, 1, 0, 0x7F800000, 0x7FF0000000000000},
    {"MinusInfinity", 0xFFF0000000000000, 0xFF800000, 1, 0, 0xFF800000, 0xFFF0000000000000},
    {"DblMax", BitsOf(DBL_MAX), 0x7F7FFFFF, 1, 0, 0x7F800000, BitsOf(DBL_MAX)},
    {"MinusDblMax", BitsOf(-DBL_MAX), 0xFF7FFFFF, 1, 0, 0xFF800000, BitsOf(-DBL_MAX)},
    {"TwiceFltMax", BitsOf(2.0 * FLT_MAX), 0x7F7FFFFF, 1, 0, 0x7F800000, BitsOf(2.0 * FLT_MAX)},
    {"MinusTwiceFltMax", BitsOf(-2.0 * FLT_MAX), 0xFF7FFFFF, 1, 0, 0xFF800000,
     BitsOf(-2.0 * FLT_MAX)},
    {"Subnormal", 0x0000000000000001, 0x00000001, 1, 0, 0x00000000, 0x0000000000000001},
    {"MinusZero", 0x8000000000000000, 0x80000000, 0, 0, 0x80000000, 0x8000000000000000},
    {"OneE122", BitsOf(1e122), 0x7F7FFFFF, 1, 0, 0x7F800000, BitsOf(1e122)},
};

/* The host's conversion of ordinal 426 would compare a NaN; this one only
 * keeps what it was given, so the test sees the bits handed to it. */
uint64_t g_realToIntArgument = 0;
constexpr LONG kRealToIntResult = 0x1426;

class UnmaskedRead : public LibraryTest, public ::testing::WithParamInterface<ValueCase> {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        host::SetRealToInt([](double value) {
            g_realToIntArgument = BitsOf(value);
            return kRealToIntResult;
        });
    }
};

TEST_P(UnmaskedRead, EveryReadOfTheValueGivesItsDefinedResult) {
    const ValueCase& c = GetParam();
    ACCID a = Open();
    const WORD tag = host::AddTag("T", 3);
    host::TagAt(tag).analog = DoubleFromBits(c.bits);
    host::TagAt(tag).fields[17].analog = DoubleFromBits(c.bits);
    for (WORD fieldType : {WORD{0}, WORD{17}}) {
        for (WORD valueType : {WORD{VESK_INTEGER}, WORD{VESK_REAL}}) {
            SCOPED_TRACE(std::string(valueType == VESK_REAL ? "real" : "integer") +
                         (fieldType != 0 ? " field" : " tag"));
            HPT p = MakePoint(a, tag, fieldType, valueType);
            int d = -1;
            LONG i = -1;
            float r = 0;
            double da = 0;
            char m[40] = {};
            g_realToIntArgument = 0;
            EXPECT_TRUE(RunsWithoutATrap([&] {
                d = VeskReadD(a, p);
                i = VeskReadI(a, p);
                r = VeskReadR(a, p);
                da = VeskReadA(a, p);
                VeskReadM(a, p, m, sizeof m);
            }));
            EXPECT_EQ(d, c.readD);
            if (valueType == VESK_REAL) {
                EXPECT_EQ(i, kRealToIntResult);
                EXPECT_EQ(g_realToIntArgument, c.readA) << "handed to the conversion";
            } else {
                EXPECT_EQ(i, c.readIInteger);
            }
            EXPECT_EQ(BitsOf(r), c.readR) << std::hex << BitsOf(r);
            EXPECT_EQ(BitsOf(da), c.readA) << std::hex << BitsOf(da);
            EXPECT_STREQ(m, valueType == VESK_REAL ? "VeskReadM called for real"
                                                   : "VeskReadM called for integer");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Values, UnmaskedRead, ::testing::ValuesIn(kValues),
                         [](const auto& info) { return std::string(info.param.description); });

/* What printf makes of the double in the "C" locale, cut as a message
 * command cuts it. */
std::string CText(uint64_t bits) {
    char text[512];
    snprintf(text, sizeof text, "%.8f", DoubleFromBits(bits));
    return std::string(text).substr(0, 131);
}

enum class RealWrite { kR, kA, kViewR, kViewA };

int Write(ACCID a, HPT p, RealWrite how, const ValueCase& c) {
    const float f = FloatFromBits(c.floatBits);
    const double d = DoubleFromBits(c.bits);
    switch (how) {
        case RealWrite::kR:
            return VeskWriteR(a, p, f);
        case RealWrite::kA:
            return VeskWriteA(a, p, d);
        case RealWrite::kViewR:
            return VeskViewWriteR(a, p, f, 12);
        case RealWrite::kViewA:
            return VeskViewWriteA(a, p, d, 12);
    }
    return -1;
}

class UnmaskedWrite
    : public LibraryTest,
      public ::testing::WithParamInterface<std::tuple<ValueCase, RealWrite, bool /*field*/>> {};

TEST_P(UnmaskedWrite, EveryKindOfPointGetsTheValueBitForBitOrAsItsCText) {
    const ValueCase& c = std::get<0>(GetParam());
    const RealWrite how = std::get<1>(GetParam());
    const WORD fieldType = std::get<2>(GetParam()) ? 17 : 0;
    const bool isFloat = how == RealWrite::kR || how == RealWrite::kViewR;
    /* What the write sends: the double, or the float's exact double. */
    const uint64_t sent = isFloat ? WidenFloat(c.floatBits) : c.bits;
    if (isFloat && !IsNaN(sent)) {
        ASSERT_EQ(sent, BitsOf(static_cast<double>(FloatFromBits(c.floatBits))));
    }
    ACCID a = Open();
    for (WORD valueType :
         {WORD{VESK_DISCRETE}, WORD{VESK_INTEGER}, WORD{VESK_REAL}, WORD{VESK_MESSAGE}}) {
        SCOPED_TRACE("value type " + std::to_string(valueType));
        HPT p = MakePoint(a, 9, fieldType, valueType);
        host::ClearSentCommands();
        host::ClearReports();
        int result = -1;
        EXPECT_TRUE(RunsWithoutATrap([&] { result = Write(a, p, how, c); }));
        EXPECT_EQ(result, 1);
        std::vector<host::SentCommand> commands = host::SentCommands();
        ASSERT_EQ(commands.size(), 1u);
        const uint8_t* block = commands[0].bytes;
        switch (valueType) {
            case VESK_DISCRETE:
                EXPECT_EQ(block[16], NonZero(sent));
                break;
            case VESK_INTEGER:
            case VESK_REAL: {
                uint64_t bits;
                memcpy(&bits, block + 16, sizeof bits);
                EXPECT_EQ(bits, sent) << std::hex << bits;
                break;
            }
            case VESK_MESSAGE:
                EXPECT_EQ(std::string(reinterpret_cast<const char*>(block + 16)), CText(sent));
                break;
        }
    }
}

std::string WriteCaseName(
    const ::testing::TestParamInfo<std::tuple<ValueCase, RealWrite, bool>>& info) {
    static const char* const kWrites[] = {"R", "A", "ViewR", "ViewA"};
    return std::string(std::get<0>(info.param).description) + "_" +
           kWrites[static_cast<int>(std::get<1>(info.param))] +
           (std::get<2>(info.param) ? "_Field" : "_Tag");
}

INSTANTIATE_TEST_SUITE_P(Values, UnmaskedWrite,
                         ::testing::Combine(::testing::ValuesIn(kValues),
                                            ::testing::Values(RealWrite::kR, RealWrite::kA,
                                                              RealWrite::kViewR, RealWrite::kViewA),
                                            ::testing::Bool()),
                         WriteCaseName);

/* ---- 16-bit results ---- */

/* A caller that declares the 16-bit results as 32-bit integers (a VB6
 * Declare, a P/Invoke signature) reads them zero-extended, though HALSPT's
 * quality read gives a whole register and 0xFFFF is all ones in 16 bits. */
TEST_F(LibraryTest, WordResultsReadZeroExtendedByACallerThatDeclaresThirtyTwoBits) {
    ACCID a = Open();
    const WORD tag = host::AddTag("Q", 3);
    host::TagAt(tag).quality = 0xABCD00C0;
    HPT p = MakePoint(a, tag, 17, VESK_REAL);
    using Quality32 = DWORD (*)(ACCID, HPT);
    using FieldType32 = DWORD (*)(HPT);
    const auto quality = reinterpret_cast<Quality32>(reinterpret_cast<void*>(&VeskGetQuality));
    const auto fieldType =
        reinterpret_cast<FieldType32>(reinterpret_cast<void*>(&VeskGetFieldType));
    EXPECT_EQ(quality(a, p), 0x00C0u);
    EXPECT_EQ(quality(nullptr, p), 0u);
    EXPECT_EQ(fieldType(p), 17u);
    EXPECT_EQ(fieldType(nullptr), 0xFFFFu);
}

/* ---- locales ---- */

/* A locale with a decimal comma, from the build's own locale directory
 * (LOCPATH) or the system's; the test fails when it cannot be set, since
 * that would hide what it is about. */
class ForeignLocale : public LibraryTest, public ::testing::WithParamInterface<const char*> {
protected:
    void TearDown() override {
        setlocale(LC_ALL, "C");
        LibraryTest::TearDown();
    }
};

TEST_P(ForeignLocale, NumberWrittenToAMessagePointIsTheCText) {
    ACCID a = Open();
    HPT message = MakePoint(a, 4, 0, VESK_MESSAGE);
    ASSERT_NE(setlocale(LC_ALL, GetParam()), nullptr) << GetParam() << " (LOCPATH)";
    ASSERT_STREQ(localeconv()->decimal_point, ",") << "the locale must use a decimal comma";

    struct Step {
        std::function<int()> write;
        const char* text;
    };
    const Step steps[] = {
        {[&] { return VeskWriteI(a, message, 5); }, "5.00000000"},
        {[&] { return VeskWriteD(a, message, -1234567); }, "-1234567.00000000"},
        {[&] { return VeskWriteR(a, message, 0.1f); }, "0.10000000"},
        {[&] { return VeskViewWriteA(a, message, -2.0 / 3.0, 12); }, "-0.66666667"},
        {[&] { return VeskWriteA(a, message, 1e9); }, "1000000000.00000000"},
    };
    host::ClearSentCommands();
    for (const Step& s : steps) EXPECT_EQ(s.write(), 1);
    std::vector<host::SentCommand> commands = host::SentCommands();
    ASSERT_EQ(commands.size(), std::size(steps));
    for (size_t n = 0; n < std::size(steps); ++n) {
        EXPECT_STREQ(reinterpret_cast<const char*>(commands[n].bytes + 16), steps[n].text);
    }
}

INSTANTIATE_TEST_SUITE_P(DecimalComma, ForeignLocale,
                         ::testing::Values("de_DE.UTF-8", "fr_FR.UTF-8"),
                         [](const auto& info) { return std::string(info.param).substr(0, 2); });

}  // namespace
}  // namespace vesk
