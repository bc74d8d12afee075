/*
 * This file contains the queries of a point handle (value type, field, the
 * owning ACCID) and the client's extra data in a handle: 4-byte values,
 * least significant byte first, at any byte offset of the handle's area.
 */
// clang-format off: the public header, first (word_results.h)
#include "database/vesk/word_results.h"
// clang-format on

#include <stdint.h>

#include "database/vesk/access.h"
#include "database/vesk/point.h"
#include "diagnostics/debug.h"

namespace vesk {
namespace {

constexpr int64_t kValueBytes = 4;

/* Whether 4 bytes at the offset lie inside an area of `count` bytes;
 * computed in 64 bits so an offset near the largest int cannot wrap. */
bool Fits(LONG offset, LONG count) {
    return offset >= 0 && static_cast<int64_t>(offset) + kValueBytes <= count;
}

enum class Extra { kSetLong, kGetLong, kSetInt, kGetInt };

/* Each operation names itself; the formats stay literal texts. */
void ReportOutOfBounds(Extra op, LONG offset, LONG count) {
    int o = static_cast<int>(offset), c = static_cast<int>(count);
    switch (op) {
        case Extra::kSetLong:
            DebugError("VeskSetExtraLong( %d ) limit %d", o, c);
            break;
        case Extra::kGetLong:
            DebugError("VeskGetExtraLong( %d ) limit %d", o, c);
            break;
        case Extra::kSetInt:
            DebugError("VeskSetExtraInt( %d ) limit %d", o, c);
            break;
        case Extra::kGetInt:
            DebugError("VeskGetExtraInt( %d ) limit %d", o, c);
            break;
    }
}

/* The 4 bytes of a value at the offset, or null after the report. The
 * bound is the given ACCID's count, as the client sees it; the handle's
 * own ACCID bounds it as well, so a handle passed with another ACCID is
 * never reached outside the area it was made with. */
BYTE* ValueAt(AccessRecord* accid, PointRecord* hpt, LONG offset, Extra op) {
    LONG count = accid->extraBytes;
    LONG own = hpt->accid != nullptr ? hpt->accid->extraBytes : count;
    if (!Fits(offset, count) || !Fits(offset, own)) {
        ReportOutOfBounds(op, offset, count);
        return nullptr;
    }
    return reinterpret_cast<BYTE*>(hpt) + kPointHeaderSize + offset;
}

LONG Load(const BYTE* b) {
    uint32_t v = static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                 static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
    return static_cast<LONG>(v);
}

void Store(BYTE* b, LONG value) {
    uint32_t v = static_cast<uint32_t>(value);
    b[0] = static_cast<BYTE>(v);
    b[1] = static_cast<BYTE>(v >> 8);
    b[2] = static_cast<BYTE>(v >> 16);
    b[3] = static_cast<BYTE>(v >> 24);
}

/* Set and get: null handles give 0 without a report, an offset out of
 * bounds gives 0 after one and changes nothing. */
LONG SetExtra(ACCID accid, HPT hpt, LONG offset, LONG value, Extra op) {
    if (accid == nullptr || hpt == nullptr) return 0;
    BYTE* b = ValueAt(accid, hpt, offset, op);
    if (b == nullptr) return 0;
    LONG previous = Load(b);
    Store(b, value);
    return previous;
}

LONG GetExtra(ACCID accid, HPT hpt, LONG offset, Extra op) {
    if (accid == nullptr || hpt == nullptr) return 0;
    BYTE* b = ValueAt(accid, hpt, offset, op);
    return b == nullptr ? 0 : Load(b);
}

}  // namespace
}  // namespace vesk

using namespace vesk;

extern "C" int WINAPI VeskType(ACCID accid, HPT hpt) {
    if (accid == nullptr || hpt == nullptr || !accid->ok) {
        return VESK_DISCRETE;
    }
    return static_cast<int>(hpt->valueType);
}

/* A 16-bit result, zero-extended (word_results.h). */
extern "C" DWORD WINAPI VeskGetFieldType(HPT hpt) {
    return hpt == nullptr ? DWORD{0xFFFF} : DWORD{hpt->fieldType};
}

extern "C" DWORD WINAPI VeskGetTagIndex(HPT hpt) {
    return hpt == nullptr ? DWORD{0} : DWORD{hpt->tagIndex};
}

extern "C" ACCID WINAPI VeskACCIDFromHPT(HPT hpt) {
    return hpt == nullptr ? nullptr : hpt->accid;
}

extern "C" LONG WINAPI VeskSetExtraLong(ACCID accid, HPT hpt, LONG offset, LONG value) {
    return SetExtra(accid, hpt, offset, value, Extra::kSetLong);
}

extern "C" LONG WINAPI VeskGetExtraLong(ACCID accid, HPT hpt, LONG offset) {
    return GetExtra(accid, hpt, offset, Extra::kGetLong);
}

extern "C" int WINAPI VeskSetExtraInt(ACCID accid, HPT hpt, int offset, int value) {
    return static_cast<int>(SetExtra(accid, hpt, offset, value, Extra::kSetInt));
}

extern "C" int WINAPI VeskGetExtraInt(ACCID accid, HPT hpt, int offset) {
    return static_cast<int>(GetExtra(accid, hpt, offset, Extra::kGetInt));
}
