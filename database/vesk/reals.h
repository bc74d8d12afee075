/*
 * Reals as their IEEE 754 bit patterns.
 *
 * The library runs inside client programs that may run with any x87 control
 * word: Delphi and C++Builder unmask the invalid-operation, zero-divide and
 * overflow exceptions, and a NaN in an ordered compare, an overflowing
 * narrowing or a signalling NaN loaded into the x87 unit would raise in the
 * client's thread. An x87 load and store also turns a signalling NaN into a
 * quiet one, so a double copied through the unit does not arrive bit for bit.
 *
 * So the library never lets a client's or the runtime's real meet a
 * floating-point instruction that can raise: every test and conversion of
 * one is made here, on its bits, with integer instructions only, and a
 * double travels through the library as a uint64_t. (The one exception is
 * VeskReadA on i686, which classifies HALSPT's result in the x87 register
 * with FXAM, which raises nothing, and hands back a normal number, an
 * infinity or a zero as it is: reads.cpp.) Take the bits of an argument at once, from its
 * own storage (BitsOf takes a reference for that reason): passing a double by
 * value may copy it through the x87 unit.
 */
#ifndef VESK_DATABASE_REALS_H
#define VESK_DATABASE_REALS_H

#include <stdint.h>
#include <string.h>

namespace vesk {

/* The bits are taken from the value's own bytes in memory (little-endian,
 * as on every target). On i686 they are taken as 32-bit words: a copy into
 * a 64-bit integer there may let the compiler move the value through the
 * x87 unit, which a word-sized integer load never does. Elsewhere the
 * 8 bytes are one integer load. */
inline uint64_t BitsOf(const double& value) {
#if defined(__i386__)
    uint32_t low;
    uint32_t high;
    memcpy(&low, &value, sizeof low);
    memcpy(&high, reinterpret_cast<const unsigned char*>(&value) + sizeof low, sizeof high);
    return uint64_t{high} << 32 | low;
#else
    uint64_t bits;
    memcpy(&bits, &value, sizeof bits);
    return bits;
#endif
}

inline uint32_t BitsOf(const float& value) {
    uint32_t bits;
    memcpy(&bits, &value, sizeof bits);
    return bits;
}

/* A double on its way into a command block, as its bits, which nothing on
 * the way converts. */
struct RealBits {
    uint64_t bits;
};

inline RealBits RealBitsOf(const double& value) {
    return RealBits{BitsOf(value)};
}

inline double DoubleFromBits(uint64_t bits) {
    double value;
    memcpy(&value, &bits, sizeof value);
    return value;
}

inline float FloatFromBits(uint32_t bits) {
    float value;
    memcpy(&value, &bits, sizeof value);
    return value;
}

constexpr uint64_t kDoubleSignBit = uint64_t{1} << 63;
constexpr uint64_t kDoubleExponentMask = uint64_t{0x7FF} << 52;
constexpr uint64_t kDoubleQuietBit = uint64_t{1} << 51;
constexpr uint64_t kDoubleFractionMask = (uint64_t{1} << 52) - 1;
constexpr uint64_t kDoubleHiddenBit = uint64_t{1} << 52;

inline bool IsNaN(uint64_t bits) {
    return (bits & ~kDoubleSignBit) > kDoubleExponentMask;
}

/* 1 when the value compares unequal to 0: not +0.0, not -0.0, not a NaN. */
inline int NonZero(uint64_t bits) {
    return (bits & ~kDoubleSignBit) != 0 && !IsNaN(bits) ? 1 : 0;
}

/* A signalling NaN as the x87 unit loads it with the exception masked: the
 * same sign and payload with the quiet bit set. Every other value as it is. */
inline uint64_t Quieted(uint64_t bits) {
    return IsNaN(bits) ? bits | kDoubleQuietBit : bits;
}

/* An x87 extended real as it lies in memory (the 10 bytes FLDT and FSTPT
 * move): the 64-bit mantissa with its explicit integer bit, then the sign
 * and the 15-bit exponent. */
struct Extended80 {
    uint64_t mantissa;
    uint16_t signExponent;
};

/* The exact extended real of a double; a subnormal double is a normal one
 * here, a NaN keeps its payload and its signalling bit. */
Extended80 ExtendedOf(uint64_t doubleBits);

/* The double of an extended real that came from one (an x87 register
 * loaded from a double), exactly; the bits beyond a double's are dropped. */
uint64_t DoubleBitsOf(const Extended80& value);

/* `mantissa` >> `shift` (1 to 63), rounded to nearest with ties to even. */
inline uint64_t ShiftRounded(uint64_t mantissa, int shift) {
    const uint64_t kept = mantissa >> shift;
    const uint64_t rest = mantissa & ((uint64_t{1} << shift) - 1);
    const uint64_t half = uint64_t{1} << (shift - 1);
    return rest > half || (rest == half && (kept & 1) != 0) ? kept + 1 : kept;
}

/* NarrowToFloat of a double whose exponent lies outside a normal float's:
 * a NaN, an infinity, a zero, a subnormal, or a magnitude below 2^-126 or
 * of 2^128 or more. */
uint32_t NarrowOutsideNormalFloats(uint64_t bits);

/* The nearest single-precision value, ties to even, whatever rounding the
 * client set: beyond the float range an infinity, below it a zero or a
 * subnormal, and a NaN keeps its sign and the top of its payload and comes
 * back quiet, as the hardware's masked conversion gives it. The common
 * case, a double in a normal float's range, is made here in line. */
inline uint32_t NarrowToFloat(uint64_t bits) {
    const int unbiased = static_cast<int>((bits >> 52) & 0x7FF) - 1023;
    if (unbiased < -126 || unbiased > 127) return NarrowOutsideNormalFloats(bits);
    const uint32_t sign = static_cast<uint32_t>(bits >> 63) << 31;
    /* 24 of the 53 bits; the carry of the rounding may move the value into
     * the next binade or to infinity. */
    uint64_t rounded = ShiftRounded(kDoubleHiddenBit | (bits & kDoubleFractionMask), 29);
    int floatExponent = unbiased + 127;
    if (rounded == (uint64_t{1} << 24)) {
        rounded >>= 1;
        ++floatExponent;
    }
    if (floatExponent >= 255) return sign | 0x7F800000u;
    return sign | static_cast<uint32_t>(floatExponent) << 23 |
           (static_cast<uint32_t>(rounded) & 0x7FFFFFu);
}

/* The exact double of a float. A NaN keeps its sign and payload, and a
 * signalling one stays signalling. */
uint64_t WidenFloat(uint32_t bits);

/* Truncation toward zero to a 64-bit integer, of which the low 32 bits are
 * the result; a NaN, an infinity and any magnitude of 2^63 or more give 0,
 * as the hardware's indefinite integer (0x8000000000000000) does. */
inline int32_t TruncateToLow32(uint64_t bits) {
    const int exponent = static_cast<int>((bits >> 52) & 0x7FF);
    const int unbiased = exponent - 1023;
    if (exponent == 0x7FF || unbiased >= 63 || unbiased < 0) return 0;
    const uint64_t mantissa = kDoubleHiddenBit | (bits & kDoubleFractionMask);
    const uint64_t magnitude =
        unbiased >= 52 ? mantissa << (unbiased - 52) : mantissa >> (52 - unbiased);
    uint32_t low = static_cast<uint32_t>(magnitude);
    if ((bits >> 63) != 0) low = 0u - low;
    int32_t result;
    memcpy(&result, &low, sizeof result);
    return result;
}

}  // namespace vesk

#endif
