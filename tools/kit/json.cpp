/*
 * This file contains the JSON reader of `vesk serve`: a recursive descent
 * over one line, bounded in depth, that never reads past the text.
 */
#include "tools/kit/json.h"

#include <errno.h>
#include <math.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "tools/kit/text.h"

namespace vesk {
namespace cli {

const JsonValue* JsonValue::Find(const char* key) const {
    if (type != kObject) return nullptr;
    for (const auto& m : members) {
        if (m.first == key) return &m.second;
    }
    return nullptr;
}

namespace {

class Reader {
public:
    explicit Reader(const std::string& text) : s_(text) {}

    bool Document(JsonValue* out) {
        Space();
        if (!Value(out, 0)) return false;
        Space();
        if (i_ != s_.size()) return Fail("unexpected characters after the value");
        return true;
    }

    std::string error;

private:
    bool Fail(const std::string& why) {
        if (error.empty()) error = why + " at column " + std::to_string(i_ + 1);
        return false;
    }

    void Space() {
        while (i_ < s_.size() &&
               (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) {
            ++i_;
        }
    }

    bool Literal(const char* word) {
        size_t n = strlen(word);
        if (s_.compare(i_, n, word) != 0) return Fail("not a JSON value");
        i_ += n;
        return true;
    }

    bool Value(JsonValue* out, int depth) {
        if (i_ >= s_.size()) return Fail("the text ends where a value should be");
        char c = s_[i_];
        switch (c) {
            case '{':
                return Object(out, depth + 1);
            case '[':
                return Array(out, depth + 1);
            case '"':
                out->type = JsonValue::kString;
                return String(&out->text, &out->representable);
            case 't':
                out->type = JsonValue::kBool;
                out->boolean = true;
                return Literal("true");
            case 'f':
                out->type = JsonValue::kBool;
                return Literal("false");
            case 'n':
                out->type = JsonValue::kNull;
                return Literal("null");
            default:
                if (c == '-' || (c >= '0' && c <= '9')) return Number(out);
                return Fail("not a JSON value");
        }
    }

    bool Digits() {
        size_t start = i_;
        while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
        return i_ > start;
    }

    bool Number(JsonValue* out) {
        size_t start = i_;
        if (s_[i_] == '-') ++i_;
        if (i_ < s_.size() && s_[i_] == '0') {
            ++i_;
        } else if (!Digits()) {
            return Fail("a number needs digits");
        }
        if (i_ < s_.size() && s_[i_] == '.') {
            ++i_;
            if (!Digits()) return Fail("a number needs digits after '.'");
        }
        if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
            ++i_;
            if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
            if (!Digits()) return Fail("a number needs digits in its exponent");
        }
        out->type = JsonValue::kNumber;
        out->numberText = s_.substr(start, i_ - start);
        errno = 0;
        out->number = strtod(out->numberText.c_str(), nullptr);
        if (errno == ERANGE && isinf(out->number)) return Fail("a number out of range");
        return true;
    }

    bool Hex4(uint32_t* out) {
        if (s_.size() - i_ < 4) return Fail("a \\u escape needs four hex digits");
        uint32_t v = 0;
        for (int k = 0; k < 4; ++k) {
            char c = s_[i_++];
            v <<= 4;
            if (c >= '0' && c <= '9') {
                v |= static_cast<uint32_t>(c - '0');
            } else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') {
                v |= static_cast<uint32_t>((c | 0x20) - 'a' + 10);
            } else {
                return Fail("a \\u escape needs four hex digits");
            }
        }
        *out = v;
        return true;
    }

    /* One UTF-8 sequence, checked as RFC 3629 asks (no overlong forms, no
     * surrogates, nothing above U+10FFFF). */
    bool Utf8(uint32_t* out) {
        unsigned char c = static_cast<unsigned char>(s_[i_]);
        int more = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : -1;
        if (c >= 0xF5 || c == 0xC0 || c == 0xC1 || more < 0) return Fail("invalid UTF-8");
        uint32_t v = c & (0x3F >> more);
        if (s_.size() - i_ <= static_cast<size_t>(more)) return Fail("invalid UTF-8");
        for (int k = 1; k <= more; ++k) {
            unsigned char d = static_cast<unsigned char>(s_[i_ + k]);
            if ((d & 0xC0) != 0x80) return Fail("invalid UTF-8");
            v = v << 6 | (d & 0x3F);
        }
        static const uint32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
        if (v < kLeast[more] || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) {
            return Fail("invalid UTF-8");
        }
        i_ += static_cast<size_t>(more) + 1;
        *out = v;
        return true;
    }

    bool String(std::string* out, bool* representable) {
        ++i_; /* the opening quote */
        out->clear();
        *representable = true;
        for (;;) {
            if (i_ >= s_.size()) return Fail("a string is not closed");
            unsigned char c = static_cast<unsigned char>(s_[i_]);
            uint32_t code = 0;
            if (c == '"') {
                ++i_;
                return true;
            }
            if (c < 0x20) return Fail("a control character inside a string");
            if (c == '\\') {
                if (++i_ >= s_.size()) return Fail("a string is not closed");
                char e = s_[i_++];
                switch (e) {
                    case '"':
                    case '\\':
                    case '/':
                        code = static_cast<uint32_t>(e);
                        break;
                    case 'b':
                        code = '\b';
                        break;
                    case 'f':
                        code = '\f';
                        break;
                    case 'n':
                        code = '\n';
                        break;
                    case 'r':
                        code = '\r';
                        break;
                    case 't':
                        code = '\t';
                        break;
                    case 'u':
                        if (!Hex4(&code)) return false;
                        break;
                    default:
                        return Fail("an unknown escape in a string");
                }
            } else if (c < 0x80) {
                code = c;
                ++i_;
            } else if (!Utf8(&code)) {
                return false;
            }
            /* A surrogate escape is a character outside the code page
             * either way, so pairs need not be joined. */
            if (!AppendCharacter(code, out)) *representable = false;
        }
    }

    bool Array(JsonValue* out, int depth) {
        if (depth > kJsonMaxDepth)
            return Fail("nesting deeper than " + std::to_string(kJsonMaxDepth));
        out->type = JsonValue::kArray;
        ++i_;
        Space();
        if (i_ < s_.size() && s_[i_] == ']') {
            ++i_;
            return true;
        }
        for (;;) {
            out->items.emplace_back();
            Space();
            if (!Value(&out->items.back(), depth)) return false;
            Space();
            if (i_ >= s_.size()) return Fail("an array is not closed");
            if (s_[i_] == ']') {
                ++i_;
                return true;
            }
            if (s_[i_] != ',') return Fail("expected ',' or ']'");
            ++i_;
        }
    }

    bool Object(JsonValue* out, int depth) {
        if (depth > kJsonMaxDepth)
            return Fail("nesting deeper than " + std::to_string(kJsonMaxDepth));
        out->type = JsonValue::kObject;
        ++i_;
        Space();
        if (i_ < s_.size() && s_[i_] == '}') {
            ++i_;
            return true;
        }
        for (;;) {
            Space();
            if (i_ >= s_.size() || s_[i_] != '"') return Fail("expected a key");
            std::string key;
            bool representable = true;
            if (!String(&key, &representable)) return false;
            if (out->members.size() >= static_cast<size_t>(kJsonMaxMembers)) {
                return Fail("more than " + std::to_string(kJsonMaxMembers) + " keys in an object");
            }
            if (!representable || out->Find(key.c_str()) != nullptr) {
                return Fail(representable ? "a duplicate key" : "a key outside the code page");
            }
            Space();
            if (i_ >= s_.size() || s_[i_] != ':') return Fail("expected ':'");
            ++i_;
            Space();
            out->members.emplace_back(key, JsonValue());
            if (!Value(&out->members.back().second, depth)) return false;
            Space();
            if (i_ >= s_.size()) return Fail("an object is not closed");
            if (s_[i_] == '}') {
                ++i_;
                return true;
            }
            if (s_[i_] != ',') return Fail("expected ',' or '}'");
            ++i_;
        }
    }

    const std::string& s_;
    size_t i_ = 0;
};

}  // namespace

bool ParseJson(const std::string& text, JsonValue* out, std::string* error) {
    *out = JsonValue();
    Reader reader(text);
    if (reader.Document(out)) return true;
    if (error) *error = reader.error;
    return false;
}

}  // namespace cli
}  // namespace vesk
