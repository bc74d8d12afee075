/*
 * The text of a number written to a message point: byte for byte what
 * printf's "%.8f" gives in the "C" locale, for the values that show every
 * path (specials, zeros, subnormals, ties, the largest magnitudes), for
 * every power of two and for many random bit patterns.
 */
#include "database/vesk/number_text.h"

#include <float.h>
#include <gtest/gtest.h>
#include <locale.h>
#include <stdio.h>
#include <string.h>

#include <limits>
#include <random>
#include <string>

#include "database/vesk/reals.h"

namespace vesk {
namespace {

std::string Printed(uint64_t bits) {
    /* The reference is the C library in the "C" locale, which the tests
     * run in unless a test sets another. */
    EXPECT_STREQ(setlocale(LC_NUMERIC, nullptr), "C");
    char text[512];
    snprintf(text, sizeof text, "%.8f", DoubleFromBits(bits));
    return text;
}

std::string Formatted(uint64_t bits) {
    char text[kFixedTextMax + 1];
    size_t length = FormatFixed8(bits, text, sizeof text);
    EXPECT_EQ(length, strlen(text));
    return text;
}

struct TextCase {
    const char* description;
    double value;
};
void PrintTo(const TextCase& c, std::ostream* os) {
    *os << c.description;
}

const TextCase kTextCases[] = {
    {"QuietNaN", std::numeric_limits<double>::quiet_NaN()},
    {"NegativeQuietNaN", -std::numeric_limits<double>::quiet_NaN()},
    {"SignallingNaN", DoubleFromBits(0x7FF4000000000001)},
    {"PlusInfinity", std::numeric_limits<double>::infinity()},
    {"MinusInfinity", -std::numeric_limits<double>::infinity()},
    {"DblMax", DBL_MAX},
    {"MinusDblMax", -DBL_MAX},
    {"TwiceFltMax", 2.0 * FLT_MAX},
    {"MinusTwiceFltMax", -2.0 * FLT_MAX},
    {"SmallestSubnormal", DoubleFromBits(1)},
    {"LargestSubnormal", DoubleFromBits(0x000FFFFFFFFFFFFF)},
    {"DblMin", DBL_MIN},
    {"Zero", 0.0},
    {"MinusZero", -0.0},
    {"OneE122", 1e122},
    {"MinusOneE121", -1e121},
    {"Five", 5.0},
    {"Tenth", 0.1},
    {"FloatTenth", static_cast<double>(0.1f)},
    {"TwoThirds", 2.0 / 3.0},
    {"NegativeTinyKeepsItsSign", -1e-10},
    {"TieRoundsToEvenDown", 0.001953125},          /* 2^-9: ...12.5 -> ...12 */
    {"TieRoundsToEvenUp", 0.005859375},            /* 3 * 2^-9: ...37.5 -> ...38 */
    {"HalfOfTheLastDecimal", 0.5e-8},              /* not a tie in binary */
    {"JustBelowARoundingCarry", 0.999999995},      /* carries into the integer part */
    {"TwoTo53", 9007199254740992.0},               /* the first integer with a gap */
    {"TwoTo64", 18446744073709551616.0},           /* beyond every machine integer */
    {"MinusTwoTo31", -2147483648.0},               /* what VeskWriteI sends at most */
    {"OneE22", 1e22},                              /* the last exact power of ten */
    {"OneE23", 1e23},                              /* the first inexact one */
    {"ManyNinesAfterThePoint", 0.123456789999999}, /* rounds up across the digits */
};

class FixedText : public ::testing::TestWithParam<TextCase> {};

TEST_P(FixedText, IsWhatPrintfGivesInTheCLocale) {
    const uint64_t bits = BitsOf(GetParam().value);
    EXPECT_EQ(Formatted(bits), Printed(bits));
}

INSTANTIATE_TEST_SUITE_P(Values, FixedText, ::testing::ValuesIn(kTextCases),
                         [](const auto& info) { return std::string(info.param.description); });

TEST(FixedText, EveryPowerOfTwoAndItsNeighboursAreWhatPrintfGives) {
    for (uint64_t exponent = 0; exponent < 0x7FF; ++exponent) {
        for (uint64_t fraction : {uint64_t{0}, uint64_t{1}, (uint64_t{1} << 52) - 1}) {
            for (uint64_t sign : {uint64_t{0}, kDoubleSignBit}) {
                const uint64_t bits = sign | exponent << 52 | fraction;
                ASSERT_EQ(Formatted(bits), Printed(bits)) << std::hex << bits;
            }
        }
    }
}

TEST(FixedText, RandomBitPatternsAreWhatPrintfGives) {
    std::mt19937_64 random(20261222);
    for (int n = 0; n < 20000; ++n) {
        uint64_t bits = random();
        /* Half of them with exponents near the decimals, where rounding
         * decides the text. */
        if (n % 2 == 0) bits = (bits & ~kDoubleExponentMask) | ((1023 - 40 + bits % 80) << 52);
        ASSERT_EQ(Formatted(bits), Printed(bits)) << std::hex << bits;
    }
}

TEST(FixedText, LongestTextFitsAndATooSmallBufferGetsAnEmptyText) {
    char text[kFixedTextMax + 1];
    EXPECT_EQ(FormatFixed8(BitsOf(-DBL_MAX), text, sizeof text), kFixedTextMax);
    memset(text, 'x', sizeof text);
    EXPECT_EQ(FormatFixed8(BitsOf(-DBL_MAX), text, kFixedTextMax), 0u);
    EXPECT_EQ(text[0], '\0');
}

}  // namespace
}  // namespace vesk
