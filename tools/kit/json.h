/*
 * This file contains the interface of the tools' JSON reader, which takes
 * `vesk serve`'s requests: one line into a tree of values, strict (RFC
 * 8259), with bounds on nesting, and strings turned into the bytes of the
 * runtime's code page (the system's ANSI code page; Windows-1252 in the
 * host build).
 */
#ifndef VESK_TOOLS_KIT_JSON_H
#define VESK_TOOLS_KIT_JSON_H

#include <string>
#include <utility>
#include <vector>

namespace vesk {
namespace cli {

struct JsonValue {
    enum Type { kNull, kBool, kNumber, kString, kArray, kObject };
    Type type = kNull;
    bool boolean = false;
    double number = 0;
    std::string numberText;    /* the number as written, for exact parsing */
    std::string text;          /* a string's characters in the code page's bytes */
    bool representable = true; /* false when a character is not in the code page */
    std::vector<JsonValue> items;
    std::vector<std::pair<std::string, JsonValue>> members;

    /* The member `key` of an object, or null. */
    const JsonValue* Find(const char* key) const;
};

/* The deepest nesting of arrays and objects a request may have, and the
 * most keys of one object (each key is checked against the others). */
constexpr int kJsonMaxDepth = 16;
constexpr int kJsonMaxMembers = 64;

/* Parses the whole of `text` as one JSON value. False with `error` set on
 * anything that is not: bad syntax, invalid UTF-8, nesting deeper than
 * kJsonMaxDepth, more than kJsonMaxMembers keys, a duplicate key, trailing
 * characters. */
bool ParseJson(const std::string& text, JsonValue* out, std::string* error);

}  // namespace cli
}  // namespace vesk

#endif
