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
    int used;              /* limbs up to the most significant nonzero one */
};

void Trim(BigInteger& n) {
    while (n.used > 0 && n.limb[n.used - 1] == 0) --n.used;
}

void ShiftLeft(BigInteger& n, int shift) {
    const int limbs = shift / 32;
    const int bits = shift % 32;
    const int used = n.used + limbs + 1 < kLimbs ? n.used + limbs + 1 : kLimbs;
    for (int i = used - 1; i >= 0; --i) {
        uint32_t value = 0;
        const int from = i - limbs;
        if (from >= 0 && from < n.used) value = n.limb[from] << bits;
        if (bits != 0 && from >= 1 && from - 1 < n.used) value |= n.limb[from - 1] >> (32 - bits);
        n.limb[i] = value;
    }
    n.used = used;
    Trim(n);
}

/* n / 2^shift, rounded to nearest with ties to even. */
void ShiftRightRounded(BigInteger& n, long shift) {
    const long totalBits = 32L * n.used;
    if (shift > totalBits) {
        n.used = 0; /* below a half */
        return;
    }
    /* The round bit is bit shift - 1; the sticky bits are those below it. */
    const long roundIndex = shift - 1;
    const bool roundBit = ((n.limb[roundIndex / 32] >> (roundIndex % 32)) & 1u) != 0;
    bool sticky = (n.limb[roundIndex / 32] & ((1u << (roundIndex % 32)) - 1)) != 0;
    for (long i = 0; i < roundIndex / 32 && !sticky; ++i) sticky = n.limb[i] != 0;

    const int limbs = static_cast<int>(shift / 32);
    const int bits = static_cast<int>(shift % 32);
    for (int i = 0; i < n.used; ++i) {
        const int from = i + limbs;
        uint32_t value = from < n.used ? n.limb[from] >> bits : 0;
        if (bits != 0 && from + 1 < n.used) value |= n.limb[from + 1] << (32 - bits);
        n.limb[i] = value;
    }
    Trim(n);
    if (roundBit && (sticky || (n.used > 0 && (n.limb[0] & 1u) != 0))) {
        int i = 0;
        while (i < n.used && ++n.limb[i] == 0) ++i;
        if (i == n.used) n.limb[n.used++] = 1;
    }
}

/* n /= divisor; the remainder. */
uint32_t DivideSmall(BigInteger& n, uint32_t divisor) {
    uint64_t remainder = 0;
    for (int i = n.used - 1; i >= 0; --i) {
        const uint64_t current = remainder << 32 | n.limb[i];
        n.limb[i] = static_cast<uint32_t>(current / divisor);
        remainder = current % divisor;
    }
    Trim(n);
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
    n.used = 3;
    Trim(n);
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
    } while (n.used != 0);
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
