/*
 * The conversions of reals on their bits against the hardware's own
 * (SSE on the host, round to nearest, exceptions masked): the narrowing of a
 * double to a float, the widening of a float and the truncation to an
 * integer give the same bits for edge values and many random ones. NaNs,
 * where the bits are the point, are checked case by case.
 */
#include "database/vesk/reals.h"

#include <float.h>
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <limits>
#include <random>

namespace vesk {
namespace {

uint32_t HardwareNarrowed(uint64_t bits) {
    return BitsOf(static_cast<float>(DoubleFromBits(bits)));
}

/* Values at every boundary of the narrowing: the float range and its
 * rounding to infinity, the subnormals and their rounding to zero, ties. */
const uint64_t kNarrowEdges[] = {0x0000000000000000,
                                 0x8000000000000000,
                                 0x0000000000000001,
                                 0x000FFFFFFFFFFFFF,
                                 0x0010000000000000,
                                 BitsOf(static_cast<double>(FLT_MAX)),
                                 BitsOf(0x1.ffffffp127),
                                 BitsOf(0x1.fffffefffffffp127),
                                 BitsOf(0x1.ffffff0000001p127),
                                 BitsOf(2.0 * FLT_MAX),
                                 BitsOf(static_cast<double>(FLT_MIN)),
                                 BitsOf(0x1.fffffep-127),
                                 BitsOf(0x1p-149),
                                 BitsOf(0x1p-150),
                                 BitsOf(0x1.0000000000001p-150),
                                 BitsOf(0x1.8p-149),
                                 BitsOf(0x1.8p-148),
                                 BitsOf(0x1p-151),
                                 BitsOf(0x1.000001p0),
                                 BitsOf(0x1.000003p0),
                                 BitsOf(0x1.0000010000001p0),
                                 BitsOf(0.1),
                                 BitsOf(1e39),
                                 BitsOf(-1e39),
                                 BitsOf(DBL_MAX),
                                 BitsOf(-DBL_MAX),
                                 BitsOf(1e122),
                                 0x7FF0000000000000,
                                 0xFFF0000000000000};

TEST(Narrowing, EdgeValuesGiveTheHardwaresFloat) {
    for (uint64_t bits : kNarrowEdges) {
        EXPECT_EQ(NarrowToFloat(bits), HardwareNarrowed(bits)) << std::hex << bits;
        EXPECT_EQ(NarrowToFloat(bits ^ kDoubleSignBit), HardwareNarrowed(bits ^ kDoubleSignBit))
            << std::hex << (bits ^ kDoubleSignBit);
    }
}

TEST(Narrowing, RandomValuesGiveTheHardwaresFloat) {
    std::mt19937_64 random(1332);
    for (int n = 0; n < 200000; ++n) {
        uint64_t bits = random();
        /* Mostly exponents around the float range, where the work is. */
        if (n % 4 != 0) bits = (bits & ~kDoubleExponentMask) | ((1023 - 160 + bits % 300) << 52);
        if (IsNaN(bits)) continue;
        ASSERT_EQ(NarrowToFloat(bits), HardwareNarrowed(bits)) << std::hex << bits;
    }
}

struct NaNCase {
    const char* description;
    uint64_t doubleBits;
    uint32_t narrowed;  /* quiet, the sign and the top of the payload */
    uint64_t quieted;   /* Quieted() */
    uint32_t floatBits; /* a float NaN ... */
    uint64_t widened;   /* ... and its exact double */
};
void PrintTo(const NaNCase& c, std::ostream* os) {
    *os << c.description;
}

const NaNCase kNaNCases[] = {
    {"Quiet", 0x7FF8000000000000, 0x7FC00000, 0x7FF8000000000000, 0x7FC00000, 0x7FF8000000000000},
    {"NegativeQuietWithPayload", 0xFFF8000020000001, 0xFFC00001, 0xFFF8000020000001, 0xFFC00001,
     0xFFF8000020000000},
    {"SignallingLowPayload", 0x7FF0000000000001, 0x7FC00000, 0x7FF8000000000001, 0x7F800001,
     0x7FF0000020000000},
    {"SignallingHighPayload", 0x7FF4000000000000, 0x7FE00000, 0x7FFC000000000000, 0x7FA00000,
     0x7FF4000000000000},
};

class NaNs : public ::testing::TestWithParam<NaNCase> {};

TEST_P(NaNs, KeepTheirSignAndPayload) {
    const NaNCase& c = GetParam();
    EXPECT_TRUE(IsNaN(c.doubleBits));
    EXPECT_EQ(NonZero(c.doubleBits), 0);
    EXPECT_EQ(NarrowToFloat(c.doubleBits), c.narrowed);
    EXPECT_EQ(Quieted(c.doubleBits), c.quieted);
    EXPECT_EQ(WidenFloat(c.floatBits), c.widened);
    EXPECT_EQ(TruncateToLow32(c.doubleBits), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, NaNs, ::testing::ValuesIn(kNaNCases),
                         [](const auto& info) { return std::string(info.param.description); });

TEST(Widening, EveryExponentAndRandomFloatsGiveTheHardwaresDouble) {
    std::mt19937 random(1372);
    for (uint32_t n = 0; n < 200000; ++n) {
        uint32_t bits = random();
        if (n < 512) bits = (n & 0x100u) << 23 | (n & 0xFFu) << 23 | (bits & 0x7FFFFFu);
        if ((bits & 0x7FFFFFFFu) > 0x7F800000u) continue; /* NaNs: above */
        ASSERT_EQ(WidenFloat(bits), BitsOf(static_cast<double>(FloatFromBits(bits))))
            << std::hex << bits;
    }
}

TEST(Truncation, KeepsTheLow32BitsOfTheHardwares64BitTruncation) {
    std::mt19937_64 random(0x027F);
    for (int n = 0; n < 200000; ++n) {
        uint64_t bits = (random() & ~kDoubleExponentMask) | ((1023 - 2 + random() % 66) << 52);
        const double value = DoubleFromBits(bits);
        if (!(value > -9223372036854775808.0 && value < 9223372036854775808.0)) {
            ASSERT_EQ(TruncateToLow32(bits), 0) << std::hex << bits;
            continue;
        }
        const int64_t truncated = static_cast<int64_t>(value);
        ASSERT_EQ(TruncateToLow32(bits),
                  static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(truncated))))
            << std::hex << bits;
    }
    EXPECT_EQ(TruncateToLow32(BitsOf(-2.7)), -2);
    EXPECT_EQ(TruncateToLow32(BitsOf(4294967301.0)), 5);
    EXPECT_EQ(TruncateToLow32(BitsOf(-9223372036854775808.0)), 0);
    EXPECT_EQ(TruncateToLow32(BitsOf(std::numeric_limits<double>::infinity())), 0);
    EXPECT_EQ(TruncateToLow32(BitsOf(DBL_MIN / 2)), 0);
}

/* The host's long double is the x87 extended format: the hardware's own
 * widening (FLDL) is the reference, for every double but the signalling
 * NaNs, which it quiets. */
TEST(Extended, IsTheHardwaresExtendedRealOfTheDoubleAndComesBackExactly) {
    static_assert(sizeof(long double) >= 10, "x87 extended long double");
    std::mt19937_64 random(0x1362);
    for (int n = 0; n < 200000; ++n) {
        uint64_t bits = random();
        if (n % 3 == 0) bits &= ~kDoubleExponentMask; /* zeros and subnormals */
        if (n % 3 == 1) bits |= kDoubleExponentMask;  /* infinities and NaNs */
        if (n < 4) bits = (n & 1 ? kDoubleSignBit : 0) | (n & 2 ? uint64_t{1} : 0);
        const Extended80 extended = ExtendedOf(bits);
        ASSERT_EQ(DoubleBitsOf(extended), bits) << std::hex << bits;
        if (IsNaN(bits) && Quieted(bits) != bits) continue;
        const long double hardware = static_cast<long double>(DoubleFromBits(bits));
        Extended80 expected{};
        memcpy(&expected, &hardware, 10);
        ASSERT_EQ(extended.mantissa, expected.mantissa) << std::hex << bits;
        ASSERT_EQ(extended.signExponent, expected.signExponent) << std::hex << bits;
    }
}

}  // namespace
}  // namespace vesk
