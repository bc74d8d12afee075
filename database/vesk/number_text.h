/*
 * A double as text in fixed notation with eight decimals, the way a number
 * written to a message point travels: the text of printf's "%.8f" in the
 * "C" locale (a '.' before the decimals, no grouping, "-" before every
 * negative value and negative zero, "nan", "-nan", "inf", "-inf"), made
 * from the bits alone. It follows neither the client's locale nor its
 * rounding mode, and uses no floating-point instruction.
 */
#ifndef VESK_DATABASE_NUMBER_TEXT_H
#define VESK_DATABASE_NUMBER_TEXT_H

#include <stddef.h>
#include <stdint.h>

namespace vesk {

/* The longest text, that of -DBL_MAX, has 319 characters. */
constexpr size_t kFixedTextMax = 319;

/* Writes the text of the double with these bits and a terminating zero into
 * `out` of `size` bytes (at least kFixedTextMax + 1) and returns its length.
 * The decimals are rounded to nearest from the exact binary value, ties to
 * even, as the C library does. */
size_t FormatFixed8(uint64_t bits, char* out, size_t size);

}  // namespace vesk

#endif
