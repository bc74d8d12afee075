/*
 * The public header, for the files that define the exports with a 16-bit
 * result (VeskGetFieldType, VeskGetQuality).
 *
 * The header declares those results as WORD, which leaves the upper half of
 * EAX to the callee, and the compiler leaves whatever it had there (the
 * whole register of a HALSPT result, 0xFFFFFFFF for 0xFFFF). Many callers
 * declare the result as a 32-bit integer (VB6 Declare, P/Invoke, clang,
 * which expects the callee to extend), so the library defines these exports
 * with a DWORD result, zero-extended by the language; to a caller that
 * reads 16 bits that is the same call. Including the header through this
 * file keeps its WORD declarations of the two names out of the way of those
 * definitions.
 */
#ifndef VESK_DATABASE_WORD_RESULTS_H
#define VESK_DATABASE_WORD_RESULTS_H

#ifdef VESK_H
#error "include database/vesk/word_results.h before vesk.h"
#endif

#define VeskGetFieldType VeskGetFieldType_DeclaredAsWord
#define VeskGetQuality VeskGetQuality_DeclaredAsWord
#include "vesk.h"
#undef VeskGetFieldType
#undef VeskGetQuality

#endif
