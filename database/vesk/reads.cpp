/*
 * This file contains the typed reads: a point's current value as a discrete
 * value, a 32-bit integer, a 4-byte or 8-byte real, or message text. The
 * point's own value type picks HALSPT's raw read (the field reads for a
 * handle of a field) and the conversion; the letter of the read names only
 * the type of the result. Reads go straight to HALSPT and report nothing.
 */
#include <float.h>
#include <math.h>
#include <stdint.h>
#include <string.h>

#include "database/vesk/access.h"
#include "database/vesk/point.h"
#include "platform/halspt.h"
#include "vesk.h"

namespace vesk {
namespace {

/* The fixed result of the real reads: the largest finite float, which the
 * 8-byte read gives as the same number rather than the largest double. */
constexpr float kFixedReal = FLT_MAX;
constexpr LONG kOtherTypeInteger = 0x7FFFFFFF;

bool Usable(const AccessRecord* accid, const PointRecord* hpt) {
    return accid != nullptr && hpt != nullptr && accid->ok != 0;
}

/* The low byte of the discrete read, 0 to 255. */
DWORD ReadDiscreteByte(const PointRecord* hpt) {
    DWORD raw = hpt->fieldType != 0 ? HalReadFieldDiscrete(hpt->tagIndex, hpt->fieldType)
                                    : HalReadDiscrete(hpt->tagIndex);
    return raw & 0xFF;
}

/* The analog read. The field read stores into this call's own variable;
 * its result is not part of the value. */
double ReadAnalog(const PointRecord* hpt) {
    if (hpt->fieldType == 0) {
        return HalReadAnalog(hpt->tagIndex);
    }
    double value = 0.0;
    HalReadFieldAnalog(hpt->tagIndex, hpt->fieldType, &value);
    return value;
}

/* Truncation toward zero to 64 bits, keeping the low 32. A NaN and any
 * magnitude of 2^63 or more give 0, as the hardware's indefinite integer
 * (0x8000000000000000) does; a plain cast would be undefined there. */
LONG TruncateToLow32(double value) {
    constexpr double kTwo63 = 9223372036854775808.0;
    if (!(value > -kTwo63 && value < kTwo63)) {
        return 0;
    }
    const uint32_t low = static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(value)));
    LONG result;
    memcpy(&result, &low, sizeof result);
    return result;
}

/* Round to nearest single precision; beyond the float range it gives an
 * infinity, as IEEE 754 does. Written out because the language leaves a
 * narrowing outside the range undefined. */
float NarrowToFloat(double value) {
    /* Halfway between FLT_MAX and 2^128 (2^128 - 2^103): from here on the
     * nearest is infinity, a tie going to the even 2^128. */
    constexpr double kOverflow = 0x1.ffffffp127;
    if (value >= kOverflow) {
        return INFINITY;
    }
    if (value <= -kOverflow) {
        return -INFINITY;
    }
    if (value > static_cast<double>(FLT_MAX)) {
        return FLT_MAX;
    }
    if (value < -static_cast<double>(FLT_MAX)) {
        return -FLT_MAX;
    }
    return static_cast<float>(value);
}

/* Unequal to zero, with a NaN counting as zero (a plain != would count it). */
int NonZero(double value) {
    return (value < 0.0 || value > 0.0) ? 1 : 0;
}

bool IsAnalogType(WORD valueType) {
    return valueType == VESK_INTEGER || valueType == VESK_REAL || valueType == VESK_MESSAGE;
}

/* Copies `text` as strncpy does (zeros after it, all `length` bytes
 * written) and cuts it at `length` - 1. */
void CopyText(char* buffer, int length, const char* text) {
    const size_t size = static_cast<size_t>(length);
    const size_t n = text != nullptr ? strnlen(text, size) : 0;
    if (n != 0) {
        memcpy(buffer, text, n);
    }
    memset(buffer + n, 0, size - n);
    buffer[size - 1] = '\0';
}

const char* MessageText(const AccessRecord* accid, const PointRecord* hpt) {
    if (accid == nullptr) return "VeskReadM NULL accID";
    if (hpt == nullptr) return "VeskReadM NULL hPt";
    if (accid->ok == 0) return "VeskReadM Ostrel not running";
    switch (hpt->valueType) {
        case VESK_MESSAGE:
            return hpt->fieldType != 0 ? HalReadFieldMessage(hpt->tagIndex, hpt->fieldType)
                                       : HalReadMessage(hpt->tagIndex);
        case VESK_DISCRETE:
            return "VeskReadM called for discrete";
        case VESK_INTEGER:
            return "VeskReadM called for integer";
        case VESK_REAL:
            return "VeskReadM called for real";
        default:
            return "VeskReadM called for unknown";
    }
}

}  // namespace
}  // namespace vesk

using namespace vesk;

extern "C" int WINAPI VeskReadD(ACCID accid, HPT hpt) {
    if (!Usable(accid, hpt)) {
        return 0;
    }
    if (hpt->valueType == VESK_DISCRETE) {
        return static_cast<int>(ReadDiscreteByte(hpt));
    }
    if (IsAnalogType(hpt->valueType)) {
        return NonZero(ReadAnalog(hpt));
    }
    return 0;
}

extern "C" LONG WINAPI VeskReadI(ACCID accid, HPT hpt) {
    if (!Usable(accid, hpt)) {
        return 0;
    }
    switch (hpt->valueType) {
        case VESK_DISCRETE:
            return static_cast<LONG>(ReadDiscreteByte(hpt));
        case VESK_INTEGER:
            return TruncateToLow32(ReadAnalog(hpt));
        case VESK_REAL:
        case VESK_MESSAGE:
            return HalRealToInt(ReadAnalog(hpt));
        default:
            return kOtherTypeInteger;
    }
}

extern "C" float WINAPI VeskReadR(ACCID accid, HPT hpt) {
    if (!Usable(accid, hpt)) {
        return kFixedReal;
    }
    if (hpt->valueType == VESK_DISCRETE) {
        return static_cast<float>(ReadDiscreteByte(hpt));
    }
    if (IsAnalogType(hpt->valueType)) {
        return NarrowToFloat(ReadAnalog(hpt));
    }
    return kFixedReal;
}

extern "C" double WINAPI VeskReadA(ACCID accid, HPT hpt) {
    if (!Usable(accid, hpt)) {
        return static_cast<double>(kFixedReal);
    }
    if (hpt->valueType == VESK_DISCRETE) {
        return static_cast<double>(ReadDiscreteByte(hpt));
    }
    if (IsAnalogType(hpt->valueType)) {
        return ReadAnalog(hpt);
    }
    return static_cast<double>(kFixedReal);
}

/* A null buffer or a length below 1 leaves no room even for the
 * terminator: nothing is read or written, and the buffer comes back. */
extern "C" char* WINAPI VeskReadM(ACCID accid, HPT hpt, char* buffer, int length) {
    if (buffer == nullptr || length < 1) {
        return buffer;
    }
    CopyText(buffer, length, MessageText(accid, hpt));
    return buffer;
}
