/*
 * This file contains the changes the simulator makes to the tag table: the
 * application of RDB command blocks and of console sets, and the texts that
 * describe them for the event log and the console.
 */
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "catalogue/command_block.h"
#include "testbed/tagdb/tagdb.h"

namespace vesk {
namespace tagdb {

namespace {

// Returns null for an opcode it does not know, and ApplyCommand refuses a command on that null. An
// opcode added here but not to the switch in ApplyCommand would pass that check and store a zeroed
// value in the tag.
const char* OpcodeName(uint8_t opcode) {
    switch (opcode) {
        case kRdbSetInteger:
            return "SetInteger";
        case kRdbSetReal:
            return "SetReal";
        case kRdbSetDiscrete:
            return "SetDiscrete";
        case kRdbSetMessage:
            return "SetMessage";
        case kRdbSetFieldDiscrete:
            return "SetFieldDiscrete";
        case kRdbSetFieldInteger:
            return "SetFieldInteger";
        case kRdbSetFieldReal:
            return "SetFieldReal";
        case kRdbSetFieldMessage:
            return "SetFieldMessage";
        case kRdbAckRemote:
            return "AckRemote";
        case kRdbAlmBufAddEntry:
            return "AlmBufAddEntry";
        default:
            return nullptr;
    }
}

// Goes by the numbers of the opcodes, so the set-field opcodes must stay one unbroken range with
// nothing else numbered between its ends.
bool IsFieldOpcode(uint8_t opcode) {
    return opcode >= kRdbSetFieldDiscrete && opcode <= kRdbSetFieldMessage;
}

// Copied byte by byte because the value area need not be aligned for a double. The bytes are taken
// in the machine's own order.
double ReadDouble(const uint8_t* bytes) {
    double v;
    memcpy(&v, bytes, sizeof v);
    return v;
}

// Puts the word together lowest byte first, whatever the alignment: bytes 01 02 00 00 give 1 + 2 *
// 256 = 513.
uint32_t ReadWord(const uint8_t* bytes) {
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// Always gives something printable: index 7 without a tag becomes "#7". The length limit keeps a
// name that fills its array without a closing zero from being read past its end.
std::string TagName(const Table& table, uint16_t index) {
    const TagRecord* tag = TagAt(table, index);
    if (!tag) return "#" + std::to_string(index);
    return std::string(tag->name, strnlen(tag->name, kNameSize - 1));
}

// Field type 0 means the tag itself and gives the bare tag name. A field type without a known name
// is shown by its number after the dot.
std::string PointName(const Table& table, uint16_t index, uint16_t fieldType) {
    std::string name = TagName(table, index);
    if (fieldType != 0) {
        const char* fieldName = FieldName(fieldType);
        name += '.';
        name += fieldName ? std::string(fieldName) : std::to_string(fieldType);
    }
    return name;
}

/* The value as the console shows it: texts quoted, numbers plain. */
std::string ShowValue(const Value& value) {
    if (value.kind == static_cast<uint8_t>(ValueKind::kText)) {
        std::string out;
        AppendJsonString(out, value.text, kTextSize - 1);
        return out;
    }
    if (value.kind == static_cast<uint8_t>(ValueKind::kDiscrete))
        return std::to_string(value.discrete);
    return FormatReal(value.analog);
}

/* Stores `value` into the tag at `index` itself (`fieldType` 0 or Value) or
 * into one of its fields, and fills `outcome`. */
void StoreValue(Table& table, uint16_t index, uint16_t fieldType, const Value& value,
                const TagTime& now, Outcome* outcome) {
    TagRecord* tag = TagAt(table, index);
    if (!tag) {
        outcome->error = "no tag " + std::to_string(index);
        return;
    }
    // Set before the Name check, so that a refusal still tells which tag it was about.
    outcome->tagIndex = index;
    if (fieldType == kFieldName) {
        outcome->error = "the Name field of " + TagName(table, index) + " cannot be set";
        return;
    }
    // From here on every way out must pass EndTagWrite, including the early return when a field
    // cannot be made.
    BeginTagWrite(*tag);
    bool changed = false;
    if (fieldType == 0 || fieldType == kFieldValue) {
        // Compares the bytes of the whole Value, not the numbers, so 0.0 and -0.0 count as
        // different. Callers should therefore zero a Value before they fill it, or leftover bytes
        // can look like a change.
        changed = memcmp(&tag->value, &value, sizeof value) != 0;
        tag->value = value;
    } else if (fieldType == kFieldQuality) {
        double q = value.analog;
        // Brings the number into 16 bits before the cast, which is undefined for a double out of
        // range. NaN and negative numbers give 0, 70000 gives 65535, and 192.7 is cut to 192.
        uint16_t quality = (q != q || q <= 0) ? 0 : q >= 65535 ? 65535 : static_cast<uint16_t>(q);
        changed = tag->quality != quality;
        tag->quality = quality;
    } else {
        // Looked up first without creating, so that a new field can be told from an existing one.
        // A new field counts as changed even when the value written equals what the fresh slot
        // holds.
        Field* slot = FieldOf(table, index, fieldType, false, nullptr);
        if (!slot) {
            /* A field the tag file did not give appears at its first write. */
            slot = FieldOf(table, index, fieldType, true, &outcome->error);
            changed = true;
        }
        if (!slot) {
            EndTagWrite(*tag);
            return;
        }
        changed = memcmp(&slot->value, &value, sizeof value) != 0 || changed;
        slot->value = value;
    }
    // Writing the same value again leaves the count and the time as they were. A `now` with year 0
    // stands for no time given: the change is counted but the tag keeps its old time.
    if (changed) {
        ++tag->changeCount;
        if (now.year != 0) tag->time = now;
    }
    EndTagWrite(*tag);
    // A write that changed nothing is still applied; `changed` alone tells the two apart.
    outcome->applied = true;
    outcome->changed = changed;
    Value shown;
    // Read back from the table instead of taken from `value`, so the description shows what was
    // stored, such as a quality after it was limited to 65535.
    ReadPoint(table, index, fieldType, &shown);
    outcome->description = PointName(table, index, fieldType) + " = " + ShowValue(shown);
}

/* The text of a set-message command: up to the zero byte in the value area. */
bool CommandText(const RdbCommand& command, std::string* text) {
    // The search stays inside the value area, so a text without a closing zero is reported as
    // false and not read beyond the block. A zero in the first byte gives an empty text, which is
    // valid.
    const void* end = memchr(command.value, 0, sizeof command.value);
    if (!end) return false;
    text->assign(reinterpret_cast<const char*>(command.value),
                 static_cast<const uint8_t*>(end) - command.value);
    return true;
}

}  // namespace

// Checks the opcode, then the tag, then the field, and stops at the first that fails with the
// reason in `error`. Set commands turn the value area into a Value and leave the storing to
// StoreValue; acknowledgements and alarm entries do their own work in the switch and return from
// there.
Outcome ApplyCommand(Table& table, const RdbCommand& command, const TagTime& now) {
    Outcome outcome;
    const char* name = OpcodeName(command.opcode);
    if (!name) {
        outcome.error = "unknown opcode " + std::to_string(command.opcode);
        return outcome;
    }
    TagRecord* tag = TagAt(table, command.tagIndex);
    if (!tag) {
        outcome.error = "no tag " + std::to_string(command.tagIndex);
        return outcome;
    }
    outcome.tagIndex = command.tagIndex;
    // Other opcodes may carry anything in `fieldType`; it is ignored for them, so they always
    // reach the tag's own value.
    uint16_t fieldType = IsFieldOpcode(command.opcode) ? command.fieldType : 0;
    // StoreValue takes field type 0 as the tag itself, so without this check a set-field command
    // naming no field would overwrite the tag's main value.
    if (IsFieldOpcode(command.opcode) && fieldType == 0) {
        outcome.error = std::string(name) + " names no field";
        return outcome;
    }

    Value value;
    memset(&value, 0, sizeof value);
    switch (command.opcode) {
        case kRdbSetInteger:
        case kRdbSetReal:
        case kRdbSetFieldInteger:
        case kRdbSetFieldReal:
            // The integer commands carry a double as well, and it is passed on without rounding.
            SetAnalog(value, ReadDouble(command.value));
            break;
        case kRdbSetDiscrete:
        case kRdbSetFieldDiscrete:
            SetDiscrete(value, command.value[0]);
            break;
        case kRdbSetMessage:
        case kRdbSetFieldMessage: {
            std::string text;
            // A text without its closing zero is refused whole, not cut to fit, and the tag stays
            // untouched.
            if (!CommandText(command, &text)) {
                outcome.error = "message text has no terminating zero in the value area";
                return outcome;
            }
            SetText(value, text.data(), text.size());
            break;
        }
        case kRdbAckRemote: {
            // The text may fill its area without a closing zero, so the length is limited here and
            // reused for the copy and the description.
            size_t length = strnlen(reinterpret_cast<const char*>(command.value), kRdbAckTextSize);
            BeginTagWrite(*tag);
            ++tag->ackCount;
            // Cleared first so that a short text leaves no tail of a longer one before it: "ok"
            // after "operator" must not read "okerator".
            memset(tag->ackText, 0, sizeof tag->ackText);
            memcpy(tag->ackText, command.value, length);
            EndTagWrite(*tag);
            outcome.applied = true;
            outcome.description = TagName(table, command.tagIndex) + " acknowledged ";
            AppendJsonString(outcome.description, tag->ackText, length);
            return outcome;
        }
        case kRdbAlmBufAddEntry: {
            // The buffer is a ring and a new entry overwrites the oldest once it is full. With
            // room for 4 entries, the fifth finds `alarmCount` at 4 and goes to slot 0 with `seq`
            // 5.
            AlarmEntry& entry = table.alarms[table.alarmCount % kAlarmBufferSize];
            entry.seq = table.alarmCount + 1;
            entry.tagIndex = command.tagIndex;
            entry.viewId = command.viewId;
            entry.entryValue = ReadWord(command.value);
            // Read from its fixed offset in the raw block, as it lies outside the bytes read for
            // `entryValue`.
            entry.entryExtra =
                ReadWord(reinterpret_cast<const uint8_t*>(&command) + kRdbEntryExtraOffset);
            // Raised last, because the slot and `seq` are both worked out from the old count. The
            // count never wraps to the buffer size, so it tells how many entries were added in
            // all.
            ++table.alarmCount;
            outcome.applied = true;
            outcome.description = TagName(table, command.tagIndex) + " alarm-buffer entry " +
                                  std::to_string(entry.entryValue) + ", " +
                                  std::to_string(entry.entryExtra);
            return outcome;
        }
    }
    StoreValue(table, command.tagIndex, fieldType, value, now, &outcome);
    return outcome;
}

// Stores into the tag's own value without checking that the kind of `value` suits the tag's type;
// a missing tag comes back as an error from StoreValue.
Outcome SetTagValue(Table& table, uint16_t index, const Value& value, const TagTime& now) {
    Outcome outcome;
    StoreValue(table, index, 0, value, now, &outcome);
    return outcome;
}

// Takes "Tag" or "Tag.Field" and parses the text by what the target holds, so the same text can be
// read differently for different points. Nothing is stored unless the name, the field and the text
// have all been accepted. A null `point` is treated as an empty name.
Outcome SetPoint(Table& table, const char* point, const char* valueText, const TagTime& now) {
    Outcome outcome;
    std::string tagName = point ? point : "";
    std::string fieldName;
    /* A tag whose own name has a dot (a remote reference) is found whole. */
    size_t dot = FindTag(table, tagName.c_str()) != 0 ? std::string::npos : tagName.find('.');
    // Splits at the first dot: "Pump.Quality" gives tag "Pump" and field "Quality", while "A.B.C"
    // gives tag "A" and field "B.C". The field must be copied out before the name is cut.
    if (dot != std::string::npos) {
        fieldName = tagName.substr(dot + 1);
        tagName.resize(dot);
    }
    uint16_t index = FindTag(table, tagName.c_str());
    if (index == 0) {
        outcome.error = "no tag named " + tagName;
        return outcome;
    }
    uint16_t fieldType = 0;
    if (dot != std::string::npos) {
        fieldType = FieldIdFromName(fieldName.c_str(), &outcome.error);
        if (fieldType == 0) {
            // The tag was found, so the refusal carries its index although the field was not.
            outcome.tagIndex = index;
            return outcome;
        }
    }
    const TagRecord* tag = TagAt(table, index);
    Value value;
    bool parsed;
    if (fieldType == 0 || fieldType == kFieldValue) {
        parsed = ParseTagValue(valueText, tag->type, &value, &outcome.error);
    } else if (fieldType == kFieldQuality) {
        uint16_t quality = 0;
        parsed = ParseQuality(valueText, &quality);
        // StoreValue takes a quality from the analog part of the value, so the parsed number
        // travels that way.
        if (parsed) SetAnalog(value, quality);
        if (!parsed) outcome.error = "quality must be a number from 0 to 65535";
    } else {
        parsed = ParseValue(valueText, FieldKind(fieldType, tag->type), &value, &outcome.error);
    }
    if (!parsed) {
        outcome.tagIndex = index;
        return outcome;
    }
    StoreValue(table, index, fieldType, value, now, &outcome);
    return outcome;
}

// Adds to `out` and ends at the first zero byte or at `maxLength`, so arrays without a closing
// zero can be passed with their size. A null text gives an empty pair of quotes.
void AppendJsonString(std::string& out, const char* text, size_t maxLength) {
    out += '"';
    for (size_t i = 0; text && i < maxLength && text[i] != '\0'; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20 || c >= 0x7f) {
                    /* Bytes outside printable ASCII are passed as code
                     * points of the same number, so the line stays valid. */
                    char escape[8];
                    snprintf(escape, sizeof escape, "\\u%04x", c);
                    out += escape;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
}

namespace {

// NaN and the infinities are written as quoted strings, so a reader of the log must accept either
// a number or a string here.
void AppendJsonReal(std::string& out, double value) {
    std::string text = FormatReal(value);
    if (value != value || isinf(value)) {
        AppendJsonString(out, text.c_str(), text.size()); /* JSON has no such numbers */
    } else {
        out += text;
    }
}

}  // namespace

// Works from the command as it arrived, so refused commands and unknown opcodes are logged too.
// The value is the one asked for, which can differ from what was stored; only the tag name comes
// from the table.
std::string CommandLogLine(const Table& table, const RdbCommand& command, const Outcome& outcome) {
    std::string line = "{\"opcode\":" + std::to_string(command.opcode);
    const char* name = OpcodeName(command.opcode);
    line += ",\"command\":";
    if (name) {
        AppendJsonString(line, name, strlen(name));
    } else {
        line += "null";
    }
    line += ",\"tagIndex\":" + std::to_string(command.tagIndex) + ",\"tag\":";
    const TagRecord* tag = TagAt(table, command.tagIndex);
    if (tag) {
        AppendJsonString(line, tag->name, kNameSize - 1);
    } else {
        line += "null";
    }
    line += ",\"view\":" + std::to_string(command.viewId);
    line += ",\"field\":" + std::to_string(command.fieldType);
    // The field number is logged for every command, but its name only where the opcode really uses
    // the field.
    const char* fieldName = IsFieldOpcode(command.opcode) ? FieldName(command.fieldType) : nullptr;
    if (fieldName) {
        line += ",\"fieldName\":";
        AppendJsonString(line, fieldName, strlen(fieldName));
    }
    switch (command.opcode) {
        case kRdbSetInteger:
        case kRdbSetReal:
        case kRdbSetFieldInteger:
        case kRdbSetFieldReal:
            line += ",\"value\":";
            AppendJsonReal(line, ReadDouble(command.value));
            break;
        case kRdbSetDiscrete:
        case kRdbSetFieldDiscrete:
            line += ",\"value\":" + std::to_string(command.value[0]);
            break;
        case kRdbSetMessage:
        case kRdbSetFieldMessage:
            line += ",\"value\":";
            // Limited by the size of the value area, so a message refused for its missing zero can
            // still be logged.
            AppendJsonString(line, reinterpret_cast<const char*>(command.value),
                             sizeof command.value);
            break;
        case kRdbAckRemote:
            line += ",\"value\":";
            AppendJsonString(line, reinterpret_cast<const char*>(command.value), kRdbAckTextSize);
            break;
        case kRdbAlmBufAddEntry:
            line += ",\"value\":" + std::to_string(ReadWord(command.value));
            line +=
                ",\"extra\":" + std::to_string(ReadWord(reinterpret_cast<const uint8_t*>(&command) +
                                                        kRdbEntryExtraOffset));
            break;
        default:
            break;
    }
    line += ",\"processed\":";
    line += outcome.applied ? "true" : "false";
    if (!outcome.applied) {
        line += ",\"error\":";
        AppendJsonString(line, outcome.error.c_str(), outcome.error.size());
    }
    /* The whole block, so a test can check the bytes a command left alone. */
    line += ",\"block\":\"";
    static const char kHex[] = "0123456789abcdef";
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&command);
    for (size_t i = 0; i < sizeof command; ++i) {
        // High half first, so byte 0x3f reads "3f" and the string is two characters for each byte
        // of the block.
        line += kHex[bytes[i] >> 4];
        line += kHex[bytes[i] & 15];
    }
    line += "\"}";
    return line;
}

// Describes a copy filled by ReadTag, not the live record, and gives a plain "no tag" text when
// that fails.
std::string DescribeTag(const Table& table, uint16_t index) {
    Tag tag;
    if (!ReadTag(table, index, &tag)) return "no tag " + std::to_string(index);
    std::string line = std::string(tag.name) + " (";
    const char* typeName = TypeName(tag.type);
    line += typeName ? typeName : "type " + std::to_string(tag.type);
    line += ") = " + ShowValue(tag.value);
    line += "  quality " + std::to_string(tag.quality);
    line += "  time " + FormatTime(tag.time);
    line += "  changes " + std::to_string(tag.changeCount);
    for (const Field& field : tag.fields) {
        // Field type 0 marks a slot not in use.
        if (field.fieldType == 0) continue;
        const char* fieldName = FieldName(field.fieldType);
        line += "  ";
        line += fieldName ? fieldName : std::to_string(field.fieldType);
        line += "=" + ShowValue(field.value);
    }
    if (tag.ackCount) {
        line += "  acks " + std::to_string(tag.ackCount) + " last ";
        AppendJsonString(line, tag.ackText, kTextSize - 1);
    }
    return line;
}

}  // namespace tagdb
}  // namespace vesk
