/*
 * This file contains the tools' one write path: the choice of write by the
 * point's type, the parsing and range of the value, and the send.
 */
#include "tools/kit/write.h"

#include "tools/kit/field_catalogue.h"
#include "tools/kit/reading.h"

namespace vesk {
namespace cli {

std::string DescribeWrite(char as) {
    switch (as) {
        case 'D':
            return "D (discrete)";
        case 'I':
            return "I (integer)";
        case 'R':
            return "R (4-byte real)";
        case 'A':
            return "A (8-byte real)";
        default:
            return "M (message text)";
    }
}

std::string WritesTaken(int type) {
    if (type == VESK_MESSAGE) return "takes D, I, R, A and M writes";
    if (type >= VESK_DISCRETE && type <= VESK_REAL) return "takes D, I, R and A writes, not M";
    return "takes no writes";
}

WriteResult PlanWrite(int type, char asked, const std::string& text) {
    WriteResult r;
    r.type = type;
    r.as = asked ? asked : DefaultWrite(type);
    const bool takes = type == VESK_MESSAGE || (type >= VESK_DISCRETE && type <= VESK_REAL);
    if (r.as == 0 || !takes || (r.as == 'M' && type != VESK_MESSAGE)) {
        r.status = WriteStatus::kNotWritable;
        r.error = "a " + TypeName(type) + " point " + WritesTaken(type);
        if (asked)
            r.error = "the point refuses a write as " + DescribeWrite(asked) + ": " + r.error;
        return r;
    }
    std::string reason;
    if (!ParseWriteValue(text, r.as, &r.value, &reason)) {
        r.status = WriteStatus::kBadValue;
        r.error = "the value does not parse as " + DescribeWrite(r.as) + ": " + reason;
        return r;
    }
    if (r.as == 'D' && type == VESK_DISCRETE && (r.value.integer < 0 || r.value.integer > 255)) {
        r.status = WriteStatus::kBadValue;
        r.error = std::to_string(r.value.integer) +
                  " does not fit a discrete point, which holds one byte, 0 to 255 "
                  "(0 off, 1 on): the command would carry " +
                  std::to_string(r.value.integer & 0xFF);
        return r;
    }
    r.status = WriteStatus::kSent;
    return r;
}

namespace {

WriteResult NotOk(WriteResult r) {
    r.status = WriteStatus::kNotOk;
    r.error = "the runtime is not available";
    return r;
}

}  // namespace

WriteResult WritePoint(ACCID accid, HPT point, char asked, const std::string& text, int view) {
    /* A type read through an access that is not OK is a fixed answer. */
    const int type = VeskType(accid, point);
    if (!VeskOK(accid)) return NotOk(WriteResult());
    return WritePoint(accid, point, type, asked, text, view);
}

WriteResult WritePoint(ACCID accid, HPT point, int type, char asked, const std::string& text,
                       int view) {
    WriteResult r = PlanWrite(type, asked, text);
    if (r.status != WriteStatus::kSent) return VeskOK(accid) ? r : NotOk(r);
    if (SendWrite(accid, point, r.value, view) != 0) return r;
    if (!VeskOK(accid)) return NotOk(r);
    /* The library refuses what the point does not take (PlanWrite lets
     * nothing else through). */
    r.status = WriteStatus::kNotWritable;
    r.error = "the point refuses a write as " + DescribeWrite(r.as) + ": a " + TypeName(type) +
              " point " + WritesTaken(type);
    return r;
}

std::string WrittenJson(const WriteResult& r) {
    switch (r.as) {
        case 'D':
        case 'I':
            return std::to_string(r.value.integer);
        case 'R':
            return FormatReal(r.value.real4);
        case 'A':
            return FormatReal(r.value.real8);
        default:
            return JsonString(r.value.text);
    }
}

}  // namespace cli
}  // namespace vesk
