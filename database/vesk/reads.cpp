/*
 * This file contains the typed reads: a point's current value as a discrete
 * value, a 32-bit integer, a 4-byte or 8-byte real, or message text. The
 * point's own value type picks HALSPT's raw read (the field reads for a
 * handle of a field) and the conversion; the letter of the read names only
 * the type of the result. Reads go straight to HALSPT and report nothing.
 * Every conversion of a real works on its bits (reals.h), so no read raises
 * a floating-point exception, whatever the client unmasked.
 */
#include <float.h>
#include <stdint.h>
#include <string.h>

#include "database/vesk/access.h"
#include "database/vesk/point.h"
#include "database/vesk/reals.h"
#include "platform/halspt.h"
#include "vesk.h"

namespace vesk {
namespace {

/* The fixed result of the real reads: the largest finite float, which the
 * 8-byte read gives as the same number rather than the largest double. */
constexpr float kFixedReal = FLT_MAX;
constexpr LONG kOtherTypeInteger = 0x7FFFFFFF;

/* The low byte of the discrete read, 0 to 255. */
DWORD ReadDiscreteByte(const PointRecord* hpt) {
    DWORD raw = hpt->fieldType != 0 ? HalReadFieldDiscrete(hpt->tagIndex, hpt->fieldType)
                                    : HalReadDiscrete(hpt->tagIndex);
    return raw & 0xFF;
}

#if defined(__i386__)
/* On i686 HALSPT's analog read gives its result in the x87 register. Taken
 * whole, as the long double it is in that register, it is stored with
 * FSTPT, which raises nothing; storing it as a double would raise the
 * underflow exception for a subnormal in a client that unmasked it. */
inline long double ReadWhole(WORD tagIndex) {
    using WholeRead = long double(VESK_STDCALL*)(WORD);
    return reinterpret_cast<WholeRead>(reinterpret_cast<void*>(&HalReadAnalog))(tagIndex);
}
#endif

/* The analog read, as bits: the field read stores into this call's own
 * variable, and its result is not part of the value. A signalling NaN is
 * taken as its quiet form, which is what the x87 unit would make of it on
 * the way back to the caller, and what it could load without raising.
 * Made in line in every read: a call of its own costs as much as the rest. */
__attribute__((always_inline)) inline uint64_t ReadAnalog(const PointRecord* hpt) {
    double value = 0.0;
    if (hpt->fieldType != 0) {
        HalReadFieldAnalog(hpt->tagIndex, hpt->fieldType, &value);
        return Quieted(BitsOf(value));
    }
#if defined(__i386__)
    Extended80 extended{};
    const long double whole = ReadWhole(hpt->tagIndex);
    memcpy(&extended, &whole, 10);
    return Quieted(DoubleBitsOf(extended));
#else
    value = HalReadAnalog(hpt->tagIndex);
    return Quieted(BitsOf(value));
#endif
}

/* The results go back in the x87 register on i686, loaded from their exact
 * extended form: FLDT raises nothing, where loading a float or a double
 * raises the denormal-operand exception for a subnormal in a client that
 * unmasked it. Elsewhere they go back in an SSE register, as they are. */
double ReturnedDouble(uint64_t bits) {
#if defined(__i386__)
    const Extended80 whole = ExtendedOf(bits);
    double result;
    __asm__("fldt %1" : "=t"(result) : "m"(whole));
    return result;
#else
    return DoubleFromBits(bits);
#endif
}

float ReturnedFloat(uint32_t bits) {
#if defined(__i386__)
    const Extended80 whole = ExtendedOf(WidenFloat(bits));
    float result;
    __asm__("fldt %1" : "=t"(result) : "m"(whole));
    return result;
#else
    return FloatFromBits(bits);
#endif
}

#if defined(__i386__)
/* The classes of FXAM's condition codes (C3, C2 and C0 of the status
 * word) that go back as they are. */
constexpr unsigned kClassCodes = 0x4500;
constexpr unsigned kNormalClass = 0x0400;
constexpr unsigned kInfinityClass = 0x0500;
constexpr unsigned kZeroClass = 0x4000;

/* The exact double of what HALSPT's analog read left in the x87 register,
 * loaded back; out of line, so that the common case of AnalogOfTag keeps
 * the value in the register. A long double argument is stored with FSTPT,
 * which raises nothing. */
__attribute__((noinline)) double ConvertedWhole(long double whole) {
    Extended80 extended{};
    memcpy(&extended, &whole, 10);
    return ReturnedDouble(Quieted(DoubleBitsOf(extended)));
}

/* VeskReadA of a tag's own value on i686. HALSPT's result is the double it
 * loaded into the x87 register, exactly. A normal number, an infinity or a
 * zero goes back in that register untouched, which is the value the exact
 * conversion would load again; FXAM, which tells them apart, raises
 * nothing. A NaN, to be given back quiet, and whatever else the register
 * holds take the conversion. */
double AnalogOfTag(WORD tagIndex) {
    const long double whole = ReadWhole(tagIndex);
    unsigned short status;
    __asm__("fxam\n\tfnstsw %0" : "=a"(status) : "t"(whole));
    const unsigned kind = status & kClassCodes;
    if (kind == kNormalClass || kind == kInfinityClass || kind == kZeroClass) {
        double result;
        __asm__("" : "=t"(result) : "0"(whole));
        return result;
    }
    return ConvertedWhole(whole);
}

/* VeskReadA's result of an analog point: a field's value is converted out
 * of line, so that the read of a tag's own value needs no frame of its own
 * beyond HALSPT's argument. */
__attribute__((noinline)) double AnalogOfField(const PointRecord* hpt) {
    return ReturnedDouble(ReadAnalog(hpt));
}

inline double AnalogResult(const PointRecord* hpt) {
    return hpt->fieldType == 0 ? AnalogOfTag(hpt->tagIndex) : AnalogOfField(hpt);
}
#else
inline double AnalogResult(const PointRecord* hpt) {
    return ReturnedDouble(ReadAnalog(hpt));
}
#endif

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
        case VESK_MESSAGE: {
            const double value = DoubleFromBits(ReadAnalog(hpt));
            return HalRealToInt(value);
        }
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
        return ReturnedFloat(NarrowToFloat(ReadAnalog(hpt)));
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
        return AnalogResult(hpt);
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
