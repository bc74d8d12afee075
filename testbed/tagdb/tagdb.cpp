/*
 * This file contains the tag table itself: creating tags, finding them by
 * name, consistent copies for readers in other processes, the three views of
 * a value, and the names of tag types and fields.
 */
#include "testbed/tagdb/tagdb.h"

#include <ctype.h>
#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <limits>

namespace vesk {
namespace tagdb {

namespace {

char LowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

/* Compares a bounded name in the table with a caller's text, case ignored. */
bool SameName(const char* stored, const char* name) {
    for (int i = 0; i < kNameSize; ++i) {
        if (LowerAscii(stored[i]) != LowerAscii(name[i])) return false;
        if (stored[i] == '\0') return true;
    }
    return false; /* an unterminated stored name matches nothing */
}

bool EqualIgnoringCase(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b) {
        if (LowerAscii(*a) != LowerAscii(*b)) return false;
    }
    return *a == *b;
}

struct TypeNameEntry {
    uint8_t type;
    const char* name;
};

const TypeNameEntry kTypeNames[] = {
    {kTypeDiscrete, "discrete"},   {kTypeInteger, "integer"},       {kTypeReal, "real"},
    {kTypeMessage, "message"},     {kTypeAlarmGroup, "alarmgroup"}, {kTypeTrend, "trend"},
    {kTypeTagReference, "tagref"},
};

struct FieldEntry {
    uint16_t id;
    const char* name;
    ValueKind kind;
};

/* A small map of the fields tag files and the console most often name; any
 * other field is given by its number. */
const FieldEntry kFields[] = {
    {3, "Disabled", ValueKind::kDiscrete},
    {4, "Enabled", ValueKind::kDiscrete},
    {5, "Value", ValueKind::kNone},
    {6, "Alarm", ValueKind::kDiscrete},
    {9, "Normal", ValueKind::kDiscrete},
    {15, "DevTarget", ValueKind::kAnalog},
    {16, "HiHiLimit", ValueKind::kAnalog},
    {17, "HiLimit", ValueKind::kAnalog},
    {18, "LoLimit", ValueKind::kAnalog},
    {19, "LoLoLimit", ValueKind::kAnalog},
    {23, "Ack", ValueKind::kDiscrete},
    {24, "UnAck", ValueKind::kDiscrete},
    {26, "Name", ValueKind::kText},
    {27, "TagID", ValueKind::kText},
    {70, "AlarmEnabled", ValueKind::kDiscrete},
    {73, "MinEU", ValueKind::kAnalog},
    {74, "MaxEU", ValueKind::kAnalog},
    {77, "Comment", ValueKind::kText},
    {93, "Reference", ValueKind::kText},
    {117, "Quality", ValueKind::kAnalog},
    {137, "EngUnits", ValueKind::kText},
    {138, "OnMsg", ValueKind::kText},
    {139, "OffMsg", ValueKind::kText},
    {140, "MinRaw", ValueKind::kAnalog},
    {141, "MaxRaw", ValueKind::kAnalog},
    {149, "AlarmComment", ValueKind::kText},
};

void ClearValue(Value& value) {
    memset(&value, 0, sizeof value);
}

/* Parses the whole of `text` as a real; blanks around it are allowed. */
bool ParseReal(const char* text, double* out) {
    while (*text == ' ' || *text == '\t') ++text;
    if (*text == '\0') return false;
    char* end = nullptr;
    double v = strtod(text, &end);
    if (end == text) return false;
    while (*end == ' ' || *end == '\t') ++end;
    if (*end != '\0') return false;
    *out = v;
    return true;
}

bool ParseDiscrete(const char* text, uint8_t* out) {
    static const char* const kOn[] = {"on", "true", "yes"};
    static const char* const kOff[] = {"off", "false", "no"};
    for (const char* word : kOn) {
        if (EqualIgnoringCase(text, word)) return *out = 1, true;
    }
    for (const char* word : kOff) {
        if (EqualIgnoringCase(text, word)) return *out = 0, true;
    }
    double v = 0;
    if (!ParseReal(text, &v) || !(v >= 0 && v <= 255) || v != floor(v)) return false;
    *out = static_cast<uint8_t>(v);
    return true;
}

}  // namespace

void InitTable(Table& table) {
    memset(&table, 0, sizeof table);
    table.magic = kTableMagic;
    table.layout = kTableLayout;
    table.capacity = kTagCapacity;
}

bool IsValidTable(const Table& table) {
    return table.magic == kTableMagic && table.layout == kTableLayout &&
           table.capacity == kTagCapacity && table.tagCount <= kTagCapacity;
}

bool IsValidTagName(const char* name) {
    if (!name || !*name) return false;
    /* A remote reference ("PLC1:N7.5") is one name to the runtime, dots
     * included, so a tag of the simulator may stand for one. */
    bool remote = strchr(name, ':') != nullptr;
    size_t length = 0;
    for (const char* p = name; *p; ++p, ++length) {
        char c = *p;
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                  c == '_' || c == '$' || c == '-' || (remote && strchr(":.\\!#%&@", c) != nullptr);
        if (!ok || length >= kNameSize - 1) return false;
    }
    return true;
}

uint16_t AddTag(Table& table, const char* name, uint8_t type, std::string* error) {
    if (!IsValidTagName(name)) {
        *error =
            "not a tag name (1 to 63 of A-Z a-z 0-9 _ $ -, and : . \\ ! # % & @ in a remote "
            "reference)";
        return 0;
    }
    if (FindTag(table, name) != 0) {
        *error = std::string("tag ") + name + " is already defined";
        return 0;
    }
    if (table.tagCount >= kTagCapacity) {
        *error = "the table is full (" + std::to_string(kTagCapacity) + " tags)";
        return 0;
    }
    Tag& tag = table.tags[table.tagCount];
    memset(&tag, 0, sizeof tag);
    strncpy(tag.name, name, kNameSize - 1);
    tag.type = type;
    tag.quality = kDefaultQuality;
    SetAnalog(tag.value, 0.0);
    tag.value.kind = static_cast<uint8_t>(KindOfType(type));
    ++table.tagCount;
    return static_cast<uint16_t>(table.tagCount);
}

uint16_t FindTag(const Table& table, const char* name) {
    if (!name || !*name) return 0;
    uint32_t count = table.tagCount < kTagCapacity ? table.tagCount : kTagCapacity;
    for (uint32_t i = 0; i < count; ++i) {
        if (SameName(table.tags[i].name, name)) return static_cast<uint16_t>(i + 1);
    }
    return 0;
}

Tag* TagAt(Table& table, uint16_t index) {
    if (index == 0 || index > table.tagCount || index > kTagCapacity) return nullptr;
    return &table.tags[index - 1];
}

const Tag* TagAt(const Table& table, uint16_t index) {
    if (index == 0 || index > table.tagCount || index > kTagCapacity) return nullptr;
    return &table.tags[index - 1];
}

void BeginTagWrite(Tag& tag) {
    __atomic_store_n(&tag.seq, tag.seq + 1, __ATOMIC_RELAXED);
    __atomic_thread_fence(__ATOMIC_RELEASE);
}

void EndTagWrite(Tag& tag) {
    __atomic_store_n(&tag.seq, tag.seq + 1, __ATOMIC_RELEASE);
}

bool ReadTag(const Table& table, uint16_t index, Tag* out) {
    uint32_t count = __atomic_load_n(&table.tagCount, __ATOMIC_ACQUIRE);
    if (index == 0 || index > count || index > kTagCapacity) return false;
    const Tag& tag = table.tags[index - 1];
    /* A sequence lock: copy, then retry if a write began or ran meanwhile.
     * The writer holds a tag for a few stores only; should it have died in
     * the middle of one, the retries end and the copy is taken as it is. */
    for (int attempt = 0; attempt < 1000000; ++attempt) {
        uint32_t before = __atomic_load_n(&tag.seq, __ATOMIC_ACQUIRE);
        memcpy(out, &tag, sizeof *out);
        __atomic_thread_fence(__ATOMIC_ACQUIRE);
        if (!(before & 1u) && __atomic_load_n(&tag.seq, __ATOMIC_RELAXED) == before) break;
    }
    /* Texts in shared memory are terminated here, whatever another process
     * left in them. */
    out->name[kNameSize - 1] = '\0';
    out->value.text[kTextSize - 1] = '\0';
    out->ackText[kTextSize - 1] = '\0';
    for (Field& field : out->fields) field.value.text[kTextSize - 1] = '\0';
    return true;
}

bool SetDiscrete(Value& value, uint8_t discrete) {
    Value next;
    ClearValue(next);
    next.kind = static_cast<uint8_t>(ValueKind::kDiscrete);
    next.discrete = discrete;
    next.analog = discrete;
    snprintf(next.text, sizeof next.text, "%u", static_cast<unsigned>(discrete));
    bool changed = memcmp(&next, &value, sizeof next) != 0;
    value = next;
    return changed;
}

bool SetAnalog(Value& value, double analog) {
    Value next;
    ClearValue(next);
    next.kind = static_cast<uint8_t>(ValueKind::kAnalog);
    next.analog = analog;
    next.discrete = analog != 0.0 ? 1 : 0; /* NaN compares unequal: 1 */
    if (analog != analog) next.discrete = 0;
    std::string text = FormatReal(analog);
    snprintf(next.text, sizeof next.text, "%s", text.c_str());
    bool changed = memcmp(&next, &value, sizeof next) != 0;
    value = next;
    return changed;
}

bool SetText(Value& value, const char* text, size_t length) {
    Value next;
    ClearValue(next);
    next.kind = static_cast<uint8_t>(ValueKind::kText);
    if (!text) length = 0;
    if (length > kTextSize - 1) length = kTextSize - 1;
    if (length) memcpy(next.text, text, length);
    next.text[length] = '\0';
    double number = 0;
    if (ParseReal(next.text, &number)) next.analog = number;
    next.discrete = (next.analog != 0.0 && next.analog == next.analog) ? 1 : 0;
    bool changed = memcmp(&next, &value, sizeof next) != 0;
    value = next;
    return changed;
}

bool ReadPoint(const Tag& tag, uint16_t fieldType, Value* out) {
    ClearValue(*out);
    if (fieldType == 0 || fieldType == kFieldValue) {
        *out = tag.value;
        return true;
    }
    if (fieldType == kFieldName) {
        SetText(*out, tag.name, strnlen(tag.name, kNameSize - 1));
        return true;
    }
    if (fieldType == kFieldQuality) {
        SetAnalog(*out, tag.quality);
        return true;
    }
    for (const Field& field : tag.fields) {
        if (field.fieldType == fieldType) {
            *out = field.value;
            return true;
        }
    }
    return false;
}

bool ParseValue(const char* text, ValueKind kind, Value* out, std::string* error) {
    ClearValue(*out);
    if (!text) text = "";
    switch (kind) {
        case ValueKind::kDiscrete: {
            uint8_t b = 0;
            if (*text && !ParseDiscrete(text, &b)) {
                *error =
                    std::string("not a discrete value (0 to 255, on/off, true/false): ") + text;
                return false;
            }
            SetDiscrete(*out, b);
            return true;
        }
        case ValueKind::kAnalog: {
            double v = 0;
            if (*text && !ParseReal(text, &v)) {
                *error = std::string("not a number: ") + text;
                return false;
            }
            SetAnalog(*out, v);
            return true;
        }
        case ValueKind::kText: {
            size_t length = strlen(text);
            if (length > kTextSize - 1) {
                *error = "text longer than " + std::to_string(kTextSize - 1) + " characters";
                return false;
            }
            SetText(*out, text, length);
            return true;
        }
        case ValueKind::kNone:
            break;
    }
    double v = 0;
    if (ParseReal(text, &v)) {
        SetAnalog(*out, v);
        return true;
    }
    return ParseValue(text, ValueKind::kText, out, error);
}

bool ParseTagValue(const char* text, uint8_t type, Value* out, std::string* error) {
    if (!text) text = "";
    if (!ParseValue(text, KindOfType(type), out, error)) return false;
    if (type == kTypeInteger && *text) {
        double v = out->analog;
        bool whole = v == v && v <= 9007199254740992.0 && v >= -9007199254740992.0 &&
                     static_cast<double>(static_cast<long long>(v)) == v;
        if (!whole) {
            *error = std::string("an integer tag needs a whole number (up to 2^53): ") + text;
            return false;
        }
    }
    return true;
}

bool ParseQuality(const char* text, uint16_t* quality) {
    if (!text || !*text) return *quality = kDefaultQuality, true;
    char* end = nullptr;
    bool hex = text[0] == '0' && (text[1] == 'x' || text[1] == 'X') && text[2] != '\0';
    if (!hex && (text[0] < '0' || text[0] > '9')) return false;
    if (hex && !isxdigit(static_cast<unsigned char>(text[2]))) return false;
    errno = 0;
    unsigned long v = strtoul(text, &end, hex ? 16 : 10);
    if (*end != '\0' || errno == ERANGE || v > 65535) return false;
    *quality = static_cast<uint16_t>(v);
    return true;
}

ValueKind KindOfType(uint8_t type) {
    switch (type) {
        case kTypeDiscrete:
        case kTypeAlarmGroup:
            return ValueKind::kDiscrete;
        case kTypeMessage:
        case kTypeTagReference:
            return ValueKind::kText;
        default:
            return ValueKind::kAnalog;
    }
}

const char* TypeName(uint8_t type) {
    for (const TypeNameEntry& entry : kTypeNames) {
        if (entry.type == type) return entry.name;
    }
    return nullptr;
}

uint8_t TypeFromName(const char* name) {
    if (!name) return 0;
    for (const TypeNameEntry& entry : kTypeNames) {
        if (EqualIgnoringCase(entry.name, name)) return entry.type;
    }
    return 0;
}

std::string FormatReal(double value) {
    if (value != value) return "nan";
    if (value == std::numeric_limits<double>::infinity()) return "inf";
    if (value == -std::numeric_limits<double>::infinity()) return "-inf";
    char buffer[40];
    if (value == floor(value) && fabs(value) < 1e17) {
        snprintf(buffer, sizeof buffer, "%.0f", value); /* whole numbers without an exponent */
        return buffer;
    }
    for (int precision = 1; precision <= 17; ++precision) {
        snprintf(buffer, sizeof buffer, "%.*g", precision, value);
        if (strtod(buffer, nullptr) == value) break;
    }
    return buffer;
}

int32_t RealToInt(double value) {
    if (value != value) return 0;
    double rounded = round(value); /* half away from zero, exact */
    if (rounded >= 2147483647.0) return std::numeric_limits<int32_t>::max();
    if (rounded <= -2147483648.0) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(rounded);
}

uint16_t FieldIdFromName(const char* name) {
    if (!name || !*name) return 0;
    for (const FieldEntry& entry : kFields) {
        if (EqualIgnoringCase(entry.name, name)) return entry.id;
    }
    unsigned long id = 0;
    for (const char* p = name; *p; ++p) {
        if (*p < '0' || *p > '9') return 0;
        id = id * 10 + static_cast<unsigned long>(*p - '0');
        if (id > 65535) return 0;
    }
    return static_cast<uint16_t>(id);
}

const char* FieldName(uint16_t fieldType) {
    for (const FieldEntry& entry : kFields) {
        if (entry.id == fieldType) return entry.name;
    }
    return nullptr;
}

ValueKind FieldKind(uint16_t fieldType) {
    for (const FieldEntry& entry : kFields) {
        if (entry.id == fieldType) return entry.kind;
    }
    return ValueKind::kNone;
}

}  // namespace tagdb
}  // namespace vesk
