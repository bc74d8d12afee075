/*
 * This file contains the interface of the tools' field catalogue: the
 * names, ids, value types and tag classes of the fields a point name may
 * name behind a ".", for `vesk fields` and for telling a user why a name
 * did not resolve. The rows are the library's own (catalogue/fields.inc),
 * built into the tools; the library does not export its table.
 */
#ifndef VESK_TOOLS_KIT_FIELD_CATALOGUE_H
#define VESK_TOOLS_KIT_FIELD_CATALOGUE_H

#include <stdint.h>

#include <string>
#include <vector>

namespace vesk {
namespace cli {

struct FieldRow {
    const char* name;
    uint16_t id;
    uint8_t valueType; /* 1 to 4, 13, or 0: the tag's own type */
    uint32_t classMask;
};

/* Every row, in the library's table order. */
const std::vector<FieldRow>& FieldRows();

/* The row whose name equals `name` with ASCII case ignored, or null. */
const FieldRow* FindField(const std::string& name);

/* True when the whole of `name` matches the glob `pattern`: "*" stands for
 * any run of characters and "?" for one; ASCII letter case ignored unless
 * `ignoreCase` is false. */
bool MatchesGlob(const std::string& pattern, const std::string& name, bool ignoreCase = true);

/* What `vesk fields` and serve's fields request take: a glob, so that a
 * name without "*" or "?" gives that field alone (HiLimit, not HiHiLimit). */
bool MatchesPattern(const std::string& pattern, const std::string& name);

/* The tag classes a mask names, in a fixed order: discrete, integer, real,
 * message, alarmgroup, trend, tagref. Integer and real tags share a bit. */
std::vector<std::string> ClassNames(uint32_t classMask);

/* The name of a value or tag type code ("discrete", ..., "tagref"), or
 * "type N" for a code without a name. 0 reads "tag" (the tag's own type). */
std::string TypeName(int typeCode);

}  // namespace cli
}  // namespace vesk

#endif
