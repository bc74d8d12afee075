/*
 * This file contains the fixed-point text of a double with eight decimals.
 * The value m * 2^e is exact, so its text is too: the integer m * 10^8 *
 * 2^e, rounded to nearest (ties to even) where e makes it a fraction, is
 * written in decimal with a '.' before its last eight digits. The integer
 * may have more than 1000 bits (DBL_MAX * 10^8); it is kept in 32-bit limbs.
 */
#include "database/vesk/number_text.h"

#include <string.h>

namespace vesk {
namespace {

/* DBL_MAX * 10^8 < 2^1051. */
constexpr int kLimbs = 34;

struct BigInteger {
    uint32_t limb[kLimbs]; /* least significant first */
};

bool BitAt(const BigInteger& n, long index) {
    if (index < 0 || index >= 32L * kLimbs) return false;
    return ((n.limb[index / 32] >> (index % 32)) & 1u) != 0;
}

bool AnyBitBelow(const BigInteger& n, long index) {
    for (long i = 0; i < index && i < 32L * kLimbs; ++i) {
        if (BitAt(n, i)) return true;
    }
    return false;
}

void ShiftLeft(BigInteger& n, int shift) {
    const int limbs = shift / 32;
    const int bits = shift % 32;
    for (int i = kLimbs - 1; i >= 0; --i) {
        uint32_t value = 0;
        const int from = i - limbs;
        if (from >= 0) {
            value = n.limb[from] << bits;
            if (bits != 0 && from >= 1) value |= n.limb[from - 1] >> (32 - bits);
        }
        n.limb[i] = value;
    }
}

/* n / 2^shift, rounded to nearest with ties to even. */
void ShiftRightRounded(BigInteger& n, long shift) {
    const bool roundBit = BitAt(n, shift - 1);
    const bool sticky = roundBit && AnyBitBelow(n, shift - 1);
    BigInteger out = {};
    for (long i = 0; i < 32L * kLimbs; ++i) {
        if (BitAt(n, i + shift)) out.limb[i / 32] |= 1u << (i % 32);
    }
    if (roundBit && (sticky || (out.limb[0] & 1u) != 0)) {
        for (int i = 0; i < kLimbs && ++out.limb[i] == 0; ++i) {
        }
    }
    n = out;
}

bool IsZero(const BigInteger& n) {
    for (uint32_t limb : n.limb) {
        if (limb != 0) return false;
    }
    return true;
}

/* n /= divisor; the remainder. */
uint32_t DivideSmall(BigInteger& n, uint32_t divisor) {
    uint64_t remainder = 0;
    for (int i = kLimbs - 1; i >= 0; --i) {
        const uint64_t current = remainder << 32 | n.limb[i];
        n.limb[i] = static_cast<uint32_t>(current / divisor);
        remainder = current % divisor;
    }
    return static_cast<uint32_t>(remainder);
}

size_t Put(char* out, size_t size, const char* text) {
    const size_t length = strlen(text);
    if (length + 1 > size) {
        if (size != 0) out[0] = '\0';
        return 0;
    }
    memcpy(out, text, length + 1);
    return length;
}

}  // namespace

size_t FormatFixed8(uint64_t bits, char* out, size_t size) {
    const bool negative = (bits >> 63) != 0;
    const int exponent = static_cast<int>((bits >> 52) & 0x7FF);
    const uint64_t fraction = bits & ((uint64_t{1} << 52) - 1);
    if (exponent == 0x7FF) {
        if (fraction != 0) return Put(out, size, negative ? "-nan" : "nan");
        return Put(out, size, negative ? "-inf" : "inf");
    }
    const uint64_t mantissa = exponent == 0 ? fraction : (uint64_t{1} << 52) | fraction;
    const int binaryExponent = exponent == 0 ? -1074 : exponent - 1075;

    /* m * 10^8 * 2^e = (m * 5^8) * 2^(e + 8). */
    BigInteger n = {};
    const uint64_t low = (mantissa & 0xFFFFFFFFu) * 390625u;
    const uint64_t high = (mantissa >> 32) * 390625u + (low >> 32);
    n.limb[0] = static_cast<uint32_t>(low);
    n.limb[1] = static_cast<uint32_t>(high);
    n.limb[2] = static_cast<uint32_t>(high >> 32);
    const int shift = binaryExponent + 8;
    if (shift > 0) {
        ShiftLeft(n, shift);
    } else if (shift < 0) {
        ShiftRightRounded(n, -static_cast<long>(shift));
    }

    /* The digits, least significant first, at least nine of them so that
     * the integer part is never empty. */
    char digits[kFixedTextMax + 18];
    size_t count = 0;
    do {
        uint32_t chunk = DivideSmall(n, 1000000000u);
        for (int i = 0; i < 9; ++i) {
            digits[count++] = static_cast<char>('0' + chunk % 10);
            chunk /= 10;
        }
    } while (!IsZero(n));
    while (count > 9 && digits[count - 1] == '0') --count;

    const size_t length = (negative ? 1 : 0) + count + 1;
    if (length + 1 > size) return Put(out, size, "");
    char* p = out;
    if (negative) *p++ = '-';
    for (size_t i = count; i > 0; --i) {
        *p++ = digits[i - 1];
        if (i - 1 == 8) *p++ = '.';
    }
    *p = '\0';
    return length;
}

}  // namespace vesk
