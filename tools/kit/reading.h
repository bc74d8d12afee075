/*
 * This file contains the interface of a point's reading: value, quality and
 * time as one pass of the typed reads gives them, and its forms as table
 * cells and JSON. vesk's commands, `vesk serve` and vesk-mqtt share it.
 */
#ifndef VESK_TOOLS_KIT_READING_H
#define VESK_TOOLS_KIT_READING_H

#include <stdint.h>

#include <string>
#include <vector>

#include "tools/kit/text.h"
#include "vesk.h"

namespace vesk {
namespace cli {

/* The library cuts point names there; longer ones cannot resolve. */
constexpr size_t kMaxPointName = 499;

/* A point's value, quality and time as one read gave them. A read during
 * which the access was not OK gives fixed results in place of the point's;
 * such a reading is `down`, with no value, quality 0 and no time. */
struct Reading {
    int type = 0;
    enum Kind { kNone, kInteger, kReal, kText } kind = kNone;
    long long integer = 0;
    double real = 0;
    std::string text;
    uint16_t quality = 0;
    bool hasTime = false;
    uint64_t time = 0;
    bool down = false;

    bool operator==(const Reading& o) const {
        bool sameReal = real == o.real || (real != real && o.real != o.real);
        return type == o.type && kind == o.kind && integer == o.integer && sameReal &&
               text == o.text && quality == o.quality && hasTime == o.hasTime && time == o.time &&
               down == o.down;
    }
    bool operator!=(const Reading& o) const { return !(*this == o); }
};

/* Reads the point's time, the point in its own type, then its quality. */
Reading ReadPoint(ACCID accid, HPT point);

/* The same for a point whose type (VeskType's, which a handle keeps for
 * its life) is already known: three library calls, and a fourth
 * (VeskOK) only when the quality read is 0. */
Reading ReadPoint(ACCID accid, HPT point, int type);

/* The value as a table cell and as JSON. */
std::string ValueCell(const Reading& r);
std::string ValueJson(const Reading& r);

/* The cells POINT, TYPE, VALUE, QUALITY, TIME. */
std::vector<std::string> ReadingCells(const std::string& point, const Reading& r);

/* Adds "point", "type", "value", "quality" and "time" to `o`. */
/* The quality is the hex text ("0x00C0") unless `integerQuality`, then the
 * integer code (192). */
JsonObject& AddReading(JsonObject& o, const std::string& point, const Reading& r,
                       bool integerQuality = false);

/* The same members with the integer quality, appended to `out` as the
 * inside of an object (no braces): what AddReading(o, point, r, true)
 * adds, for an encoder that makes many of them. */
void AppendReadingMembers(const std::string& point, const Reading& r, std::string* out);

/* The write that suits a point of `type` when none is asked for: D, I, A
 * or M; 0 for a type that takes no writes. */
char DefaultWrite(int type);

/* Sends the write that `value.as` names ('D', 'I', 'R', 'A' or 'M') with
 * the view number `view`: the library's result, 1 once the command is sent. */
int SendWrite(ACCID accid, HPT point, const WriteValue& value, int view);

}  // namespace cli
}  // namespace vesk

#endif
