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
 * floating-point instruction: every test and conversion of one is made here,
 * on its bits, with integer instructions only, and a double travels through
 * the library as a uint64_t. Take the bits of an argument at once, from its
 * own storage (BitsOf takes a reference for that reason): passing a double by
 * value may copy it through the x87 unit.
 */
#ifndef VESK_DATABASE_REALS_H
#define VESK_DATABASE_REALS_H

#include <stdint.h>
#include <string.h>

namespace vesk {

/* The bits are put together from the bytes in memory (little-endian, as
 * on every target): a memcpy into an integer lets the compiler copy a float
 * through the x87 unit. */
inline uint64_t BitsOf(const double& value) {
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&value);
    uint64_t bits = 0;
    for (int i = 7; i >= 0; --i) bits = bits << 8 | bytes[i];
    return bits;
}

inline uint32_t BitsOf(const float& value) {
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&value);
    uint32_t bits = 0;
    for (int i = 3; i >= 0; --i) bits = bits << 8 | bytes[i];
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

/* The nearest single-precision value, ties to even, whatever rounding the
 * client set: beyond the float range an infinity, below it a zero or a
 * subnormal, and a NaN keeps its sign and the top of its payload and comes
 * back quiet, as the hardware's masked conversion gives it. */
uint32_t NarrowToFloat(uint64_t bits);

/* The exact double of a float. A NaN keeps its sign and payload, and a
 * signalling one stays signalling. */
uint64_t WidenFloat(uint32_t bits);

/* Truncation toward zero to a 64-bit integer, of which the low 32 bits are
 * the result; a NaN, an infinity and any magnitude of 2^63 or more give 0,
 * as the hardware's indefinite integer (0x8000000000000000) does. */
int32_t TruncateToLow32(uint64_t bits);

}  // namespace vesk

#endif
