/*
 * This file contains the interface of the field table: the library's fixed
 * catalogue of the tag fields a point name may name behind a ".", with the
 * id the runtime knows each field by, the value type of a point that names
 * it and the classes of tag it applies to; and the tag type codes the
 * library knows, with the class bit of each.
 */
#ifndef VESK_DATABASE_FIELD_TABLE_H
#define VESK_DATABASE_FIELD_TABLE_H

#include "platform/types.h"

namespace vesk {

struct FieldTypeInfo {
    const char* name;   /* as written behind the "."; ASCII letters and digits */
    WORD fieldType;     /* 3 to 212; seven ids are borne by two rows each */
    BYTE valueType;     /* 1 to 4 or 13; 0 means the point takes the tag's own type */
    DWORD tagClassMask; /* class bits of the tags the field applies to; low 16 bits count */
};

constexpr int kFieldTypeCount = 183;
/* Ids lie in 0..kFieldTypeIdLimit-1. */
constexpr int kFieldTypeIdLimit = 213;

/* The rows in their fixed order. The lookup by id answers with the first
 * row of an id, so the order matters for the shared ids. */
extern const FieldTypeInfo FieldTypeTable[kFieldTypeCount];

/* Line the assertion for a tag type without a class bit names. Tools that
 * collect these reports key them on this number, so it stays fixed. */
constexpr int kNoClassBitAssertLine = 1073;

/* The class bit of a tag type code, 0 for a code the library does not know. */
BYTE TagClassBit(BYTE tagType);

/* The id of the row whose name equals the whole text, ASCII letter case
 * ignored; 0 when none does (also for a null text). Allocates nothing. */
WORD FieldTypeFromName(const char* text);

/* The first row, in table order, that bears the id. For an id no row bears,
 * makes the fatal report "Unknown fieldType: %d" and gives null. */
const FieldTypeInfo* FieldTypeInfoFromType(WORD fieldType);

/* The tag's type code, the low byte of HALSPT's type query. */
BYTE TagTypeOf(WORD tagIndex);

/* The tag's class bit: one type query. A type without a class bit raises
 * the assertion report and gives 0. */
BYTE TagClassBitOf(WORD tagIndex);

/* 1 when the field applies to the tag, else 0 (also for an unknown id,
 * after its report, and for a tag type without a class bit). */
int FieldAppliesToTag(WORD tagIndex, WORD fieldType);

/* The value type code of a point that names this field on this tag: the
 * row's own, or the tag's type when the row says 0. An unknown id gives 0
 * after its report. */
BYTE FieldValueType(WORD tagIndex, WORD fieldType);

}  // namespace vesk

#endif
