/*
 * This file contains the interface of the tools' one write path: from the
 * text of a value to the write the library sends. vesk write, `vesk serve`
 * and vesk-mqtt's set topic all come through here, so a value that one of
 * them refuses the others refuse too, for the same reason in the same
 * words.
 */
#ifndef VESK_TOOLS_KIT_WRITE_H
#define VESK_TOOLS_KIT_WRITE_H

#include <string>

#include "tools/kit/text.h"
#include "vesk.h"

namespace vesk {
namespace cli {

/* How a write went. */
enum class WriteStatus {
    kSent,        /* the library sent the command (processed or not) */
    kNotWritable, /* the point takes no write of that kind */
    kBadValue,    /* the value does not parse for the write, or does not fit it */
    kNotOk,       /* the access is not OK: nothing was sent */
};

struct WriteResult {
    WriteStatus status = WriteStatus::kNotOk;
    int type = 0;      /* the point's type */
    char as = 0;       /* the write chosen: D, I, R, A or M */
    WriteValue value;  /* the value sent, when one was */
    std::string error; /* why nothing was sent; empty when it was */
};

/* A write operation as a user names it: "D (discrete)", ... */
std::string DescribeWrite(char as);

/* Which writes a point of `type` takes, as a sentence's end. */
std::string WritesTaken(int type);

/* Decides the write of `text` to a point of `type`: the operation (`asked`,
 * or the point's own when 0: D, I, A or M), the parsed value and its range.
 * A D write gives a discrete point the value's low byte unchanged, so a
 * value outside 0 to 255 is refused rather than sent as another one.
 * kSent here means only that the write may go. */
WriteResult PlanWrite(int type, char asked, const std::string& text);

/* PlanWrite for the point, then the write itself with the view number
 * `view`. A point whose type the library cannot tell, or an access that
 * went not OK before or during the write, gives kNotOk. Whether the runtime
 * processed a sent write is the caller's to ask. */
WriteResult WritePoint(ACCID accid, HPT point, char asked, const std::string& text, int view);

/* The same for a point whose type (VeskType's, kept with its handle) is
 * known: one library call where the write goes, and VeskOK only when it
 * does not (a type read on an access that was not OK is a fixed answer,
 * so a refusal is checked against the access too). */
WriteResult WritePoint(ACCID accid, HPT point, int type, char asked, const std::string& text,
                       int view);

/* The value that was sent, as JSON (a number, or a string for M). */
std::string WrittenJson(const WriteResult& result);

}  // namespace cli
}  // namespace vesk

#endif
