/*
 * The HPT record: one point handle, allocated with its client extra area as
 * one block in the owning ACCID's heap and chained into the ACCID's handle
 * list, newest first.
 */
#ifndef VESK_DATABASE_POINT_H
#define VESK_DATABASE_POINT_H

#include <stddef.h>

#include "platform/types.h"

struct VeskAccess;

struct VeskPoint {
    VeskPoint* next; /* first field: the shutdown walks the list through it */
    VeskPoint* prev;
    VeskAccess* accid; /* the ACCID the handle was made on */
    WORD tagIndex;     /* never 0 in a handle */
    WORD fieldType;    /* 0 for the tag itself or a remote reference */
    WORD valueType;    /* 8-bit value type code, zero-extended */
    BYTE extra[1];     /* the client's extraBytes bytes start here */
};

namespace vesk {
using PointRecord = VeskPoint;
/* Bytes of a handle before its extra area. */
constexpr size_t kPointHeaderSize = offsetof(VeskPoint, extra);
}  // namespace vesk

#ifdef _WIN32
static_assert(offsetof(VeskPoint, extra) == 18, "extra area follows valueType");
#endif

#endif
