/*
 * This file contains the client's text handling: the parsers of what a user
 * types on the command line and the formatters of values, times, JSON and
 * tables.
 */
#include "tools/kit/text.h"

#include <errno.h>
#include <float.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#ifdef _WIN32
#include <windows.h>
#endif

namespace vesk {
namespace cli {

namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

char AsciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualsWord(const std::string& text, const char* word) {
    size_t i = 0;
    for (; i < text.size() && word[i]; ++i) {
        if (AsciiLower(text[i]) != word[i]) return false;
    }
    return i == text.size() && word[i] == '\0';
}

/* A whole number, optionally signed, decimal or 0x hex, with no blanks.
 * False when it is not one or its magnitude passes 2^63. */
bool ParseWhole(const std::string& text, bool allowHex, long long* out) {
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    if (i >= text.size()) return false;
    unsigned long long v = 0;
    const unsigned long long limit = 1ull << 63;
    if (allowHex && text.size() - i > 2 && text[i] == '0' &&
        (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        for (i += 2; i < text.size(); ++i) {
            int d = HexDigit(text[i]);
            if (d < 0 || v > (limit >> 4)) return false;
            v = v * 16 + static_cast<unsigned>(d);
        }
    } else {
        for (; i < text.size(); ++i) {
            if (!IsDigit(text[i]) || v > limit / 10) return false;
            v = v * 10 + static_cast<unsigned>(text[i] - '0');
        }
    }
    if (v > limit || (!negative && v == limit)) return false;
    *out = negative ? static_cast<long long>(0 - v) : static_cast<long long>(v);
    return true;
}

/* The whole text as a double; false for anything else, blanks included. */
bool ParseDouble(const std::string& text, double* out) {
    if (text.empty() || !(IsDigit(text[0]) || text[0] == '-' || text[0] == '+' || text[0] == '.')) {
        return false; /* also keeps out strtod's "nan", "inf" and leading blanks */
    }
    for (char c : text) {
        if (!(IsDigit(c) || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E')) return false;
    }
    char* end = nullptr;
    errno = 0;
    double v = strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size()) return false;
    if (errno == ERANGE && (v == HUGE_VAL || v == -HUGE_VAL)) return false;
    *out = v;
    return true;
}

#ifdef _WIN32
/* The runtime and its clients write texts in the machine's ANSI code page
 * (Windows-1252 in western Europe, 1251 for Cyrillic, 932 for Japanese, ...),
 * so a text is decoded with the code page the system has. */
std::vector<uint16_t> Utf16Of(const std::string& text) {
    std::vector<uint16_t> out;
    if (text.empty()) return out;
    const int size = static_cast<int>(text.size());
    const int units = MultiByteToWideChar(CP_ACP, 0, text.data(), size, nullptr, 0);
    if (units <= 0) return out;
    std::vector<wchar_t> wide(static_cast<size_t>(units));
    MultiByteToWideChar(CP_ACP, 0, text.data(), size, wide.data(), units);
    out.assign(wide.begin(), wide.end());
    return out;
}
#else
/* The host build has no code page of the system; it decodes as Windows-1252,
 * the code page of the runtime's home market. The character of each byte
 * from 0x80 to 0x9F; the five bytes the code page leaves undefined stand for
 * the control character of the same number, as Windows converts them. */
const uint16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

std::vector<uint16_t> Utf16Of(const std::string& text) {
    std::vector<uint16_t> out;
    for (unsigned char c : text) out.push_back(c >= 0x80 && c < 0xA0 ? kCp1252High[c - 0x80] : c);
    return out;
}
#endif

void DaysToCivil(long long days, int* year, int* month, int* day) {
    /* Days since 1970-01-01 to a proleptic Gregorian date, by 400-year eras. */
    days += 719468;
    long long era = (days >= 0 ? days : days - 146096) / 146097;
    long long dayOfEra = days - era * 146097;
    long long yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    long long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    long long mp = (5 * dayOfYear + 2) / 153;
    *day = static_cast<int>(dayOfYear - (153 * mp + 2) / 5 + 1);
    *month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    *year = static_cast<int>(yearOfEra + era * 400 + (*month <= 2 ? 1 : 0));
}

}  // namespace

bool ParseWriteValue(const std::string& text, char as, WriteValue* out, std::string* reason) {
    out->as = as;
    long long whole = 0;
    double real = 0;
    switch (as) {
        case 'D':
            if (EqualsWord(text, "on") || EqualsWord(text, "true") || EqualsWord(text, "yes")) {
                out->integer = 1;
                return true;
            }
            if (EqualsWord(text, "off") || EqualsWord(text, "false") || EqualsWord(text, "no")) {
                out->integer = 0;
                return true;
            }
            if (!ParseWhole(text, true, &whole) || whole < INT32_MIN || whole > INT32_MAX) {
                *reason =
                    "not a discrete value (0, 1, on, off, true, false, yes, no or a whole "
                    "32-bit number): " +
                    text;
                return false;
            }
            out->integer = static_cast<int32_t>(whole);
            return true;
        case 'I':
            if (!ParseWhole(text, true, &whole) || whole < INT32_MIN || whole > INT32_MAX) {
                *reason = "not a whole 32-bit number: " + text;
                return false;
            }
            out->integer = static_cast<int32_t>(whole);
            return true;
        case 'R':
            if (!ParseDouble(text, &real) || fabs(real) > FLT_MAX) {
                *reason = "not a number within single-precision range: " + text;
                return false;
            }
            out->real4 = static_cast<float>(real);
            return true;
        case 'A':
            if (!ParseDouble(text, &real)) {
                *reason = "not a finite number: " + text;
                return false;
            }
            out->real8 = real;
            return true;
        case 'M':
            if (text.size() > kMaxWriteText) {
                *reason = "a text of " + std::to_string(text.size()) +
                          " characters; the runtime takes at most " + std::to_string(kMaxWriteText);
                return false;
            }
            out->text = text;
            return true;
        default:
            *reason = std::string("no write operation ") + as;
            return false;
    }
}

bool ParseWord(const std::string& text, uint32_t* out) {
    long long v = 0;
    if (!ParseWhole(text, true, &v) || v < INT32_MIN || v > static_cast<long long>(UINT32_MAX))
        return false;
    *out = static_cast<uint32_t>(v);
    return true;
}

bool ParseBoundedInt(const std::string& text, long long min, long long max, long long* out) {
    long long v = 0;
    if (!ParseWhole(text, false, &v) || v < min || v > max) return false;
    *out = v;
    return true;
}

bool ParseReal(const std::string& text, double* out) {
    double v = 0;
    if (!ParseDouble(text, &v) || !isfinite(v)) return false;
    *out = v;
    return true;
}

bool ParseSeconds(const std::string& text, double* out) {
    double v = 0;
    if (!ParseDouble(text, &v) || !(v > 0) || v > 1e9) return false;
    *out = v;
    return true;
}

std::string FormatReal(double value) {
    if (value != value) return "nan";
    if (isinf(value)) return value > 0 ? "inf" : "-inf";
    /* A whole number below 2^53 has at most 16 digits, and the search below
     * would stop at a precision of exactly its digit count, where %g writes
     * it in full without a point: the digits themselves. */
    double magnitude = fabs(value);
    if (magnitude < 9007199254740992.0 &&
        value == static_cast<double>(static_cast<long long>(value))) {
        if (value == 0) return signbit(value) ? "-0" : "0";
        return std::to_string(static_cast<long long>(value));
    }
    char buffer[40];
    /* Enough digits for the whole part, so 90 reads "90" and not "9e+01". */
    int first = 1;
    while (first < 16 && magnitude >= pow(10.0, first)) ++first;
    for (int precision = first; precision <= 17; ++precision) {
        snprintf(buffer, sizeof buffer, "%.*g", precision, value);
        if (strtod(buffer, nullptr) == value) break;
    }
    return buffer;
}

std::string JsonNumber(double value) {
    if (value != value || isinf(value)) return "null";
    return FormatReal(value);
}

namespace {

const char kHexLower[] = "0123456789abcdef";
const char kHexUpper[] = "0123456789ABCDEF";

/* One character of a JSON string: an ASCII byte or a UTF-16 unit. */
void AppendEscaped(unsigned c, std::string* out) {
    switch (c) {
        case '"':
            out->append("\\\"", 2);
            break;
        case '\\':
            out->append("\\\\", 2);
            break;
        case '\n':
            out->append("\\n", 2);
            break;
        case '\r':
            out->append("\\r", 2);
            break;
        case '\t':
            out->append("\\t", 2);
            break;
        case '\b':
            out->append("\\b", 2);
            break;
        case '\f':
            out->append("\\f", 2);
            break;
        default:
            /* Everything outside printable ASCII as its UTF-16 unit, a
             * character beyond the BMP as its two surrogates. */
            if (c < 0x20 || c >= 0x7F) {
                const char escape[6] = {'\\',
                                        'u',
                                        kHexLower[c >> 12 & 15],
                                        kHexLower[c >> 8 & 15],
                                        kHexLower[c >> 4 & 15],
                                        kHexLower[c & 15]};
                out->append(escape, sizeof escape);
            } else {
                out->push_back(static_cast<char>(c));
            }
    }
}

/* The digits of `value`, at least `width` of them, zeros in front. */
char* PutDigits(char* p, unsigned long long value, int width) {
    char digits[24];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (n < width) digits[n++] = '0';
    while (n > 0) *p++ = digits[--n];
    return p;
}

}  // namespace

void AppendJsonString(const std::string& text, std::string* out) {
    out->push_back('"');
    const char* data = text.data();
    const size_t size = text.size();
    size_t i = 0;
    while (i < size && static_cast<unsigned char>(data[i]) < 0x80) ++i;
    if (i == size) {
        /* Every code page the runtime runs on keeps ASCII as it is, so a
         * text of ASCII bytes alone needs no conversion: runs of plain
         * characters are copied whole and the rest escaped. */
        size_t plain = 0;
        for (i = 0; i < size; ++i) {
            const unsigned char c = static_cast<unsigned char>(data[i]);
            if (c >= 0x20 && c != '"' && c != '\\' && c != 0x7F) continue;
            out->append(data + plain, i - plain);
            AppendEscaped(c, out);
            plain = i + 1;
        }
        out->append(data + plain, size - plain);
    } else {
        for (uint16_t c : Utf16Of(text)) AppendEscaped(c, out);
    }
    out->push_back('"');
}

std::string JsonString(const std::string& text) {
    std::string out;
    out.reserve(text.size() + 2);
    AppendJsonString(text, &out);
    return out;
}

std::string Printable(const std::string& text) {
    std::string out;
    char escape[8];
    for (unsigned char c : text) {
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\\') {
            out += "\\\\";
        } else if (c < 0x20 || c == 0x7F) {
            snprintf(escape, sizeof escape, "\\x%02X", c);
            out += escape;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string FormatQuality(uint16_t quality) {
    const char text[6] = {'0',
                          'x',
                          kHexUpper[quality >> 12 & 15],
                          kHexUpper[quality >> 8 & 15],
                          kHexUpper[quality >> 4 & 15],
                          kHexUpper[quality & 15]};
    return std::string(text, sizeof text);
}

std::string FormatFileTime(uint64_t fileTime) {
    /* 11644473600 seconds lie between 1601-01-01 and 1970-01-01. */
    uint64_t milliseconds = fileTime / 10000;
    long long seconds = static_cast<long long>(milliseconds / 1000) - 11644473600LL;
    long long days = seconds >= 0 ? seconds / 86400 : -((-seconds + 86399) / 86400);
    long long secondOfDay = seconds - days * 86400;
    int year, month, day;
    DaysToCivil(days, &year, &month, &day);
    /* "YYYY-MM-DDTHH:MM:SS.mmmZ"; a year past 9999 takes the digits it has. */
    char buffer[48];
    char* p = PutDigits(buffer, static_cast<unsigned>(year), 4);
    *p++ = '-';
    p = PutDigits(p, static_cast<unsigned>(month), 2);
    *p++ = '-';
    p = PutDigits(p, static_cast<unsigned>(day), 2);
    *p++ = 'T';
    p = PutDigits(p, static_cast<unsigned long long>(secondOfDay / 3600), 2);
    *p++ = ':';
    p = PutDigits(p, static_cast<unsigned long long>(secondOfDay / 60 % 60), 2);
    *p++ = ':';
    p = PutDigits(p, static_cast<unsigned long long>(secondOfDay % 60), 2);
    *p++ = '.';
    p = PutDigits(p, milliseconds % 1000, 3);
    *p++ = 'Z';
    return std::string(buffer, static_cast<size_t>(p - buffer));
}

void JsonObject::Key(const char* key) {
    if (body_.size() > 1) body_ += ',';
    AppendJsonString(key, &body_);
    body_ += ':';
}

JsonObject& JsonObject::Text(const char* key, const std::string& value) {
    Key(key);
    AppendJsonString(value, &body_);
    return *this;
}

JsonObject& JsonObject::Number(const char* key, double value) {
    Key(key);
    body_ += JsonNumber(value);
    return *this;
}

JsonObject& JsonObject::Integer(const char* key, long long value) {
    Key(key);
    body_ += std::to_string(value);
    return *this;
}

JsonObject& JsonObject::Bool(const char* key, bool value) {
    Key(key);
    body_ += value ? "true" : "false";
    return *this;
}

JsonObject& JsonObject::Null(const char* key) {
    Key(key);
    body_ += "null";
    return *this;
}

JsonObject& JsonObject::Raw(const char* key, const std::string& json) {
    Key(key);
    body_ += json;
    return *this;
}

std::string JsonStringArray(const std::vector<std::string>& items) {
    std::string out = "[";
    for (size_t i = 0; i < items.size(); ++i) {
        if (i) out += ',';
        AppendJsonString(items[i], &out);
    }
    return out + "]";
}

std::string FormatTable(const std::vector<std::vector<std::string>>& rows) {
    std::vector<size_t> widths;
    for (const auto& row : rows) {
        if (row.size() > widths.size()) widths.resize(row.size(), 0);
        for (size_t c = 0; c < row.size(); ++c) {
            if (row[c].size() > widths[c]) widths[c] = row[c].size();
        }
    }
    std::string out;
    for (const auto& row : rows) {
        std::string line;
        for (size_t c = 0; c < row.size(); ++c) {
            line += row[c];
            if (c + 1 < row.size()) line.append(widths[c] - row[c].size() + 2, ' ');
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        out += line + "\n";
    }
    return out;
}

#ifdef _WIN32
bool AppendCharacter(uint32_t code, std::string* out) {
    if (code < 0x80) {
        out->push_back(static_cast<char>(code));
        return true;
    }
    if (code > 0xFFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    const wchar_t wide = static_cast<wchar_t>(code);
    char bytes[8];
    BOOL usedDefault = FALSE;
    const int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, &wide, 1, bytes,
                                      static_cast<int>(sizeof bytes), nullptr, &usedDefault);
    if (n <= 0 || usedDefault) return false;
    out->append(bytes, static_cast<size_t>(n));
    return true;
}
#else
bool AppendCharacter(uint32_t code, std::string* out) {
    if (code < 0x80 || (code >= 0xA0 && code <= 0xFF)) {
        out->push_back(static_cast<char>(code));
        return true;
    }
    for (int i = 0; i < 32; ++i) {
        if (kCp1252High[i] == code) {
            out->push_back(static_cast<char>(0x80 + i));
            return true;
        }
    }
    return false;
}
#endif

std::string Utf8Of(const std::string& text) {
    std::string out;
    std::vector<uint16_t> units = Utf16Of(text);
    for (size_t i = 0; i < units.size(); ++i) {
        uint32_t c = units[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00);
        }
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

bool CodePageOfUtf8(const std::string& utf8, std::string* out) {
    std::string text;
    for (size_t i = 0; i < utf8.size();) {
        unsigned char lead = static_cast<unsigned char>(utf8[i]);
        int extra = lead < 0x80                   ? 0
                    : lead >= 0xC2 && lead < 0xE0 ? 1
                    : lead >= 0xE0 && lead < 0xF0 ? 2
                    : lead >= 0xF0 && lead < 0xF5 ? 3
                                                  : -1;
        if (extra < 0 || utf8.size() - i <= static_cast<size_t>(extra)) return false;
        uint32_t code = extra == 0 ? lead : lead & (0x3F >> extra);
        for (int k = 1; k <= extra; ++k) {
            unsigned char next = static_cast<unsigned char>(utf8[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            code = (code << 6) | (next & 0x3F);
        }
        /* Overlong forms, surrogates and what lies past U+10FFFF are no UTF-8. */
        static const uint32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
        if (code < kLeast[extra] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) {
            return false;
        }
        if (!AppendCharacter(code, &text)) return false;
        i += static_cast<size_t>(extra) + 1;
    }
    *out = text;
    return true;
}

}  // namespace cli
}  // namespace vesk
