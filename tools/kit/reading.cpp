/*
 * This file contains a point's reading and its forms as table cells and
 * JSON.
 */
#include "tools/kit/reading.h"

#include "tools/kit/field_catalogue.h"

namespace vesk {
namespace cli {

namespace {

/* Room for any message the runtime holds, with its terminator. */
constexpr int kMessageBuffer = 1024;

}  // namespace

Reading ReadPoint(ACCID accid, HPT point) {
    return ReadPoint(accid, point, VeskType(accid, point));
}

Reading ReadPoint(ACCID accid, HPT point, int type) {
    Reading r;
    r.type = type;
    FILETIME time{};
    r.hasTime = VeskGetTime(accid, point, &time) != 0;
    r.time = (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    switch (r.type) {
        case VESK_DISCRETE:
            r.kind = Reading::kInteger;
            r.integer = VeskReadD(accid, point);
            break;
        case VESK_INTEGER:
            r.kind = Reading::kInteger;
            r.integer = VeskReadI(accid, point);
            break;
        case VESK_REAL:
            r.kind = Reading::kReal;
            r.real = VeskReadA(accid, point);
            break;
        case VESK_MESSAGE: {
            char buffer[kMessageBuffer];
            buffer[0] = '\0';
            VeskReadM(accid, point, buffer, kMessageBuffer);
            buffer[kMessageBuffer - 1] = '\0';
            r.kind = Reading::kText;
            r.text = buffer;
            break;
        }
        default:
            break; /* the reads give fixed results for other types; show none */
    }
    /* An access that is not OK stays so, and the quality is read last: one
     * other than 0 means every read before it was the point's. A 0 is a
     * bad quality or a not-OK access's result; only then is the access
     * asked (VeskOK may cost the runtime a call). */
    r.quality = static_cast<uint16_t>(VeskGetQuality(accid, point));
    if (r.quality == 0 && !VeskOK(accid)) {
        Reading down;
        down.type = type;
        down.down = true;
        return down;
    }
    return r;
}

std::string ValueCell(const Reading& r) {
    switch (r.kind) {
        case Reading::kInteger:
            return std::to_string(r.integer);
        case Reading::kReal:
            return FormatReal(r.real);
        case Reading::kText:
            return Printable(r.text);
        default:
            return "-";
    }
}

std::string ValueJson(const Reading& r) {
    switch (r.kind) {
        case Reading::kInteger:
            return std::to_string(r.integer);
        case Reading::kReal:
            return JsonNumber(r.real);
        case Reading::kText:
            return JsonString(r.text);
        default:
            return "null";
    }
}

std::vector<std::string> ReadingCells(const std::string& point, const Reading& r) {
    return {Printable(point), TypeName(r.type), ValueCell(r), FormatQuality(r.quality),
            r.hasTime ? FormatFileTime(r.time) : "-"};
}

JsonObject& AddReading(JsonObject& o, const std::string& point, const Reading& r,
                       bool integerQuality) {
    o.Text("point", point).Text("type", TypeName(r.type)).Raw("value", ValueJson(r));
    if (integerQuality) {
        o.Integer("quality", r.quality);
    } else {
        o.Text("quality", FormatQuality(r.quality));
    }
    if (r.hasTime) {
        o.Text("time", FormatFileTime(r.time));
    } else {
        o.Null("time");
    }
    return o;
}

void AppendReadingMembers(const std::string& point, const Reading& r, std::string* out) {
    out->append("\"point\":", 8);
    AppendJsonString(point, out);
    out->append(",\"type\":", 8);
    AppendJsonString(TypeName(r.type), out);
    out->append(",\"value\":", 9);
    switch (r.kind) {
        case Reading::kInteger:
            out->append(std::to_string(r.integer));
            break;
        case Reading::kReal:
            out->append(JsonNumber(r.real));
            break;
        case Reading::kText:
            AppendJsonString(r.text, out);
            break;
        default:
            out->append("null", 4);
    }
    out->append(",\"quality\":", 11);
    out->append(std::to_string(r.quality));
    out->append(",\"time\":", 8);
    if (r.hasTime) {
        AppendJsonString(FormatFileTime(r.time), out);
    } else {
        out->append("null", 4);
    }
}

char DefaultWrite(int type) {
    switch (type) {
        case VESK_DISCRETE:
            return 'D';
        case VESK_INTEGER:
            return 'I';
        case VESK_REAL:
            return 'A';
        case VESK_MESSAGE:
            return 'M';
        default:
            return 0;
    }
}

int SendWrite(ACCID a, HPT p, const WriteValue& v, int view) {
    switch (v.as) {
        case 'D':
            return VeskViewWriteD(a, p, v.integer, view);
        case 'I':
            return VeskViewWriteI(a, p, v.integer, view);
        case 'R':
            return VeskViewWriteR(a, p, v.real4, view);
        case 'A':
            return VeskViewWriteA(a, p, v.real8, view);
        default:
            return VeskViewWriteM(a, p, v.text.c_str(), view);
    }
}

}  // namespace cli
}  // namespace vesk
