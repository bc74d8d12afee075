/*
 * This file contains the typed writes, plain and View: the value is
 * converted to the point's own value type and sent as one RDB command. A
 * number written to a message point travels as its "%.8f" text in the "C"
 * convention, whatever the client's locale. A real argument is taken as its
 * bits on entry and never passes through the x87 unit (reals.h): a double
 * arrives in the block bit for bit, and no write raises a floating-point
 * exception.
 */
#include "database/vesk/access.h"
#include "database/vesk/commands.h"
#include "database/vesk/number_text.h"
#include "database/vesk/point.h"
#include "database/vesk/reals.h"
#include "database/vesk/state.h"
#include "vesk.h"

namespace vesk {
namespace {

/* A number converted for every kind of point; which part is used depends
 * on the point's value type. */
struct Number {
    BYTE discrete;       /* for a discrete point */
    uint64_t real;       /* the double's bits, for an integer, real or message point */
    bool integerCommand; /* only the I writes use opcodes 1 and 6 */
};

int WriteText(AccessRecord* accid, PointRecord* hpt, const char* text, WORD viewId) {
    if (hpt->fieldType != 0) {
        RdbSetFieldMessage(accid, hpt->tagIndex, viewId, hpt->fieldType, text);
    } else {
        RdbSetMessage(accid, hpt->tagIndex, viewId, text);
    }
    return 1;
}

/* The caller has checked the handles. A point of a type outside the four
 * is refused with 0 and nothing is sent. The result of the send is not
 * passed on: a command the runtime did not process has been reported
 * already. */
int WriteNumber(AccessRecord* accid, PointRecord* hpt, const Number& n, WORD viewId) {
    const WORD tag = hpt->tagIndex;
    const WORD field = hpt->fieldType;
    switch (hpt->valueType) {
        case VESK_DISCRETE:
            if (field != 0) {
                RdbSetFieldDiscrete(accid, tag, viewId, field, n.discrete);
            } else {
                RdbSetDiscrete(accid, tag, viewId, n.discrete);
            }
            return 1;
        case VESK_INTEGER:
        case VESK_REAL: {
            const RealBits real{n.real};
            if (n.integerCommand) {
                if (field != 0) {
                    RdbSetFieldInteger(accid, tag, viewId, field, real);
                } else {
                    RdbSetInteger(accid, tag, viewId, real);
                }
            } else if (field != 0) {
                RdbSetFieldReal(accid, tag, viewId, field, real);
            } else {
                RdbSetReal(accid, tag, viewId, real);
            }
            return 1;
        }
        case VESK_MESSAGE: {
            /* The longest text, that of -DBL_MAX, has 319 characters and
             * fits the area; the message command cuts it to what the
             * runtime takes. */
            static_assert(kFixedTextMax < kScratchTextSize, "a number's text fits the area");
            char* text = g_process->scratchText;
            FormatFixed8(n.real, text, kScratchTextSize);
            return WriteText(accid, hpt, text, viewId);
        }
        default:
            return 0;
    }
}

int WriteChecked(AccessRecord* accid, PointRecord* hpt, const Number& n, int viewId) {
    const int sent = Usable(accid, hpt) ? WriteNumber(accid, hpt, n, static_cast<WORD>(viewId)) : 0;
    if (sent == 0) {
        RdbCommandRefused(accid);
    }
    return sent;
}

/* The R and A writes, from the bits their export took. */
int WriteFloat(AccessRecord* accid, PointRecord* hpt, uint32_t bits, int viewId) {
    const uint64_t widened = WidenFloat(bits);
    Number n{static_cast<BYTE>(NonZero(widened)), widened, false};
    return WriteChecked(accid, hpt, n, viewId);
}

int WriteDouble(AccessRecord* accid, PointRecord* hpt, uint64_t bits, int viewId) {
    Number n{static_cast<BYTE>(NonZero(bits)), bits, false};
    return WriteChecked(accid, hpt, n, viewId);
}

}  // namespace
}  // namespace vesk

using namespace vesk;

extern "C" int WINAPI VeskViewWriteD(ACCID accid, HPT hpt, int value, int viewId) {
    /* The low byte as it is: a D write does not reduce to 0 or 1. */
    const double real = value; /* exact, and never raises */
    Number n{static_cast<BYTE>(value & 0xFF), BitsOf(real), false};
    return WriteChecked(accid, hpt, n, viewId);
}

extern "C" int WINAPI VeskViewWriteI(ACCID accid, HPT hpt, int value, int viewId) {
    const double real = value;
    Number n{static_cast<BYTE>(value != 0 ? 1 : 0), BitsOf(real), true};
    return WriteChecked(accid, hpt, n, viewId);
}

extern "C" int WINAPI VeskViewWriteR(ACCID accid, HPT hpt, float value, int viewId) {
    return WriteFloat(accid, hpt, BitsOf(value), viewId);
}

extern "C" int WINAPI VeskViewWriteA(ACCID accid, HPT hpt, double value, int viewId) {
    return WriteDouble(accid, hpt, BitsOf(value), viewId);
}

extern "C" int WINAPI VeskViewWriteM(ACCID accid, HPT hpt, const char* text, int viewId) {
    if (!Usable(accid, hpt) || hpt->valueType != VESK_MESSAGE) {
        RdbCommandRefused(accid);
        return 0;
    }
    return WriteText(accid, hpt, text, static_cast<WORD>(viewId));
}

extern "C" int WINAPI VeskWriteD(ACCID accid, HPT hpt, int value) {
    return VeskViewWriteD(accid, hpt, value, kDefaultViewId);
}

extern "C" int WINAPI VeskWriteI(ACCID accid, HPT hpt, int value) {
    return VeskViewWriteI(accid, hpt, value, kDefaultViewId);
}

/* Not through the View exports: handing the real on by value could copy
 * it through the x87 unit. */
extern "C" int WINAPI VeskWriteR(ACCID accid, HPT hpt, float value) {
    return WriteFloat(accid, hpt, BitsOf(value), kDefaultViewId);
}

extern "C" int WINAPI VeskWriteA(ACCID accid, HPT hpt, double value) {
    return WriteDouble(accid, hpt, BitsOf(value), kDefaultViewId);
}

extern "C" int WINAPI VeskWriteM(ACCID accid, HPT hpt, const char* text) {
    return VeskViewWriteM(accid, hpt, text, kDefaultViewId);
}
