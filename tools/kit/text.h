/*
 * This file contains the interface of the tools' text handling: parsing
 * the numbers and values a user types, and formatting what the runtime
 * gives back as table cells or JSON, with nothing the runtime sends ever
 * used as a format.
 */
#ifndef VESK_TOOLS_KIT_TEXT_H
#define VESK_TOOLS_KIT_TEXT_H

#include <stdint.h>

#include <string>
#include <vector>

namespace vesk {
namespace cli {

/* ---- parsing what the user types ---- */

/* A value for one write operation, as --as names it. */
struct WriteValue {
    char as = 0;         /* 'D', 'I', 'R', 'A' or 'M' */
    int32_t integer = 0; /* D and I */
    float real4 = 0;     /* R */
    double real8 = 0;    /* A */
    std::string text;    /* M */
};

/* The longest text a message write or an acknowledgement carries whole. */
constexpr size_t kMaxWriteText = 131;

/* Parses `text` as the value of an `as` write. False with `reason` set when
 * it does not parse: D takes 0/1, on/off, true/false, yes/no or a whole
 * number; I a whole 32-bit number (decimal or 0x hex); R a finite number
 * within single-precision range; A a finite number; M any text of up to
 * kMaxWriteText characters. */
bool ParseWriteValue(const std::string& text, char as, WriteValue* out, std::string* reason);

/* A whole 32-bit word, decimal (negative numbers are taken in two's
 * complement) or 0x hex. */
bool ParseWord(const std::string& text, uint32_t* out);

/* A whole number from `min` to `max`, decimal only. */
bool ParseBoundedInt(const std::string& text, long long min, long long max, long long* out);

/* The whole text as a finite number, written the C way ("0.5", "1e3"). */
bool ParseReal(const std::string& text, double* out);

/* A number of seconds above 0, fractions allowed. */
bool ParseSeconds(const std::string& text, double* out);

/* ---- formatting ---- */

/* The shortest text that reads back as the same double; "nan", "inf" and
 * "-inf" for the values that are not finite. */
std::string FormatReal(double value);

/* The number as JSON: FormatReal, or null when it is not finite. */
std::string JsonNumber(double value);

/* A JSON string literal of `text`, decoded with the system's ANSI code page
 * (GetACP; Windows-1252 in the host build): quotes, backslashes and control
 * characters escaped, every character above 0x7E written as the \u escape
 * of its UTF-16 unit (two for a character beyond the BMP). */
std::string JsonString(const std::string& text);

/* JsonString's literal appended to `out`. */
void AppendJsonString(const std::string& text, std::string* out);

/* Appends the bytes of the Unicode character `code` in the code page that
 * JsonString decodes with (the inverse of its escapes); false, appending
 * nothing, when the code page has no such character. */
bool AppendCharacter(uint32_t code, std::string* out);

/* A text of the code page that JsonString decodes with, as UTF-8. */
std::string Utf8Of(const std::string& text);

/* UTF-8 into that code page's bytes; false for bytes that are no UTF-8 or
 * a character the code page lacks. */
bool CodePageOfUtf8(const std::string& utf8, std::string* out);

/* `text` with control characters shown as \n, \t or \xNN, so a message
 * cannot move the cursor of the terminal it is printed on. */
std::string Printable(const std::string& text);

/* A quality word as 0xNNNN. */
std::string FormatQuality(uint16_t quality);

/* A file time (100-nanosecond intervals since 1601-01-01 UTC) in ISO 8601:
 * "YYYY-MM-DDTHH:MM:SS.mmmZ". */
std::string FormatFileTime(uint64_t fileTime);

/* One JSON object written key by key, keys in the order added. */
class JsonObject {
public:
    JsonObject& Text(const char* key, const std::string& value);
    JsonObject& Number(const char* key, double value);
    JsonObject& Integer(const char* key, long long value);
    JsonObject& Bool(const char* key, bool value);
    JsonObject& Null(const char* key);
    /* A value already in JSON (an array, a nested object). */
    JsonObject& Raw(const char* key, const std::string& json);
    std::string Str() const { return body_ + "}"; }

private:
    void Key(const char* key);
    std::string body_ = "{";
};

/* A JSON array of strings. */
std::string JsonStringArray(const std::vector<std::string>& items);

/* Rows laid out in columns two blanks apart, the first row the heading;
 * every line ends with "\n" and carries no trailing blanks. */
std::string FormatTable(const std::vector<std::vector<std::string>>& rows);

}  // namespace cli
}  // namespace vesk

#endif
