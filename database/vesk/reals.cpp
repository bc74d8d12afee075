/*
 * This file contains the conversions of reals on their bit patterns that
 * reals.h does not make in line: the narrowing of a double outside a
 * normal float's range, the widening of a float, and the conversions
 * between doubles and x87 extended reals. None uses a floating-point
 * instruction, so none can raise whatever exceptions the client unmasked.
 */
#include "database/vesk/reals.h"

namespace vesk {

uint32_t NarrowOutsideNormalFloats(uint64_t bits) {
    const uint32_t sign = static_cast<uint32_t>(bits >> 63) << 31;
    const int exponent = static_cast<int>((bits >> 52) & 0x7FF);
    const uint64_t fraction = bits & kDoubleFractionMask;
    if (exponent == 0x7FF) {
        if (fraction == 0) return sign | 0x7F800000u;
        return sign | 0x7FC00000u | static_cast<uint32_t>(fraction >> 29);
    }
    /* A subnormal double is below half the smallest float subnormal. */
    if (exponent == 0) return sign;
    const int unbiased = exponent - 1023;
    if (unbiased > 127) return sign | 0x7F800000u;
    /* A float subnormal, in units of 2^-149; a carry into bit 23 makes the
     * smallest normal, which the same bits encode. */
    const int shift = -97 - unbiased;
    if (shift > 53) return sign;
    return sign | static_cast<uint32_t>(ShiftRounded(kDoubleHiddenBit | fraction, shift));
}

uint64_t WidenFloat(uint32_t bits) {
    const uint64_t sign = static_cast<uint64_t>(bits >> 31) << 63;
    const int exponent = static_cast<int>((bits >> 23) & 0xFF);
    uint64_t fraction = bits & 0x7FFFFFu;
    if (exponent == 0xFF) return sign | kDoubleExponentMask | fraction << 29;
    if (exponent != 0) {
        return sign | static_cast<uint64_t>(exponent - 127 + 1023) << 52 | fraction << 29;
    }
    if (fraction == 0) return sign;
    /* A float subnormal is a normal double: move its leading bit to the
     * hidden place. */
    int top = 22;
    while ((fraction >> top) == 0) --top;
    const uint64_t doubleExponent = static_cast<uint64_t>(top - 149 + 1023);
    fraction = (fraction << (52 - top)) & kDoubleFractionMask;
    return sign | doubleExponent << 52 | fraction;
}

Extended80 ExtendedOf(uint64_t doubleBits) {
    const uint16_t sign = static_cast<uint16_t>((doubleBits >> 63) << 15);
    const int exponent = static_cast<int>((doubleBits >> 52) & 0x7FF);
    const uint64_t fraction = doubleBits & kDoubleFractionMask;
    constexpr uint64_t kIntegerBit = uint64_t{1} << 63;
    if (exponent == 0x7FF) return Extended80{kIntegerBit | fraction << 11, uint16_t(sign | 0x7FFF)};
    if (exponent != 0) {
        return Extended80{kIntegerBit | fraction << 11,
                          static_cast<uint16_t>(sign | (exponent - 1023 + 16383))};
    }
    if (fraction == 0) return Extended80{0, sign};
    /* A subnormal: its leading bit becomes the integer bit. */
    int shift = 0;
    while (((fraction << shift) & kIntegerBit) == 0) ++shift;
    return Extended80{fraction << shift, static_cast<uint16_t>(sign | (16383 - 1011 - shift))};
}

uint64_t DoubleBitsOf(const Extended80& value) {
    const uint64_t sign = static_cast<uint64_t>(value.signExponent >> 15) << 63;
    const int exponent = value.signExponent & 0x7FFF;
    const uint64_t fraction = (value.mantissa << 1) >> 12;
    if (exponent == 0x7FFF) return sign | kDoubleExponentMask | fraction;
    if (exponent == 0 && value.mantissa == 0) return sign;
    const int doubleExponent = exponent - 16383 + 1023;
    if (doubleExponent >= 0x7FF) return sign | kDoubleExponentMask;
    if (doubleExponent >= 1) return sign | static_cast<uint64_t>(doubleExponent) << 52 | fraction;
    /* A subnormal double: the integer bit moves into the fraction. */
    const int shift = 12 - doubleExponent;
    return shift < 64 ? sign | value.mantissa >> shift : sign;
}

}  // namespace vesk
