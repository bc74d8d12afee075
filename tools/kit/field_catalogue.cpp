/*
 * This file contains the client's field catalogue and the names of tag
 * types and classes; the rows themselves are catalogue/fields.inc.
 */
#include "tools/kit/field_catalogue.h"

namespace vesk {
namespace cli {

namespace {

char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameIgnoringCase(const std::string& a, const char* b) {
    size_t i = 0;
    for (; i < a.size() && b[i] != '\0'; ++i) {
        if (Lower(a[i]) != Lower(b[i])) return false;
    }
    return i == a.size() && b[i] == '\0';
}

/* Glob match over [p, pEnd) and [n, nEnd). Iterative with one backtrack
 * point, so a long pattern of stars cannot blow up. */
bool Glob(const char* p, const char* pEnd, const char* n, const char* nEnd, bool ignoreCase) {
    const char* starP = nullptr;
    const char* starN = nullptr;
    while (n < nEnd) {
        if (p < pEnd && *p == '*') {
            starP = ++p;
            starN = n;
        } else if (p < pEnd && (*p == '?' || *p == *n || (ignoreCase && Lower(*p) == Lower(*n)))) {
            ++p;
            ++n;
        } else if (starP) {
            p = starP;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (p < pEnd && *p == '*') ++p;
    return p == pEnd;
}

}  // namespace

const std::vector<FieldRow>& FieldRows() {
    static const std::vector<FieldRow> rows = {
#define VESK_FIELD(name, id, valueType, mask) {name, id, valueType, mask},
#include "catalogue/fields.inc"
#undef VESK_FIELD
    };
    return rows;
}

const FieldRow* FindField(const std::string& name) {
    for (const FieldRow& row : FieldRows()) {
        if (SameIgnoringCase(name, row.name)) return &row;
    }
    return nullptr;
}

bool MatchesGlob(const std::string& pattern, const std::string& name, bool ignoreCase) {
    return Glob(pattern.data(), pattern.data() + pattern.size(), name.data(),
                name.data() + name.size(), ignoreCase);
}

bool MatchesPattern(const std::string& pattern, const std::string& name) {
    return MatchesGlob(pattern, name);
}

std::vector<std::string> ClassNames(uint32_t classMask) {
    std::vector<std::string> names;
    if (classMask & 0x01) names.push_back("discrete");
    if (classMask & 0x02) {
        names.push_back("integer");
        names.push_back("real");
    }
    if (classMask & 0x04) names.push_back("message");
    if (classMask & 0x08) names.push_back("alarmgroup");
    if (classMask & 0x10) names.push_back("trend");
    if (classMask & 0x20) names.push_back("tagref");
    return names;
}

std::string TypeName(int typeCode) {
    switch (typeCode) {
        case 0:
            return "tag";
        case 1:
            return "discrete";
        case 2:
            return "integer";
        case 3:
            return "real";
        case 4:
            return "message";
        case 7:
            return "alarmgroup";
        case 12:
            return "trend";
        case 13:
            return "tagref";
        default:
            return "type " + std::to_string(typeCode);
    }
}

}  // namespace cli
}  // namespace vesk
