/*
 * This file contains the tag table itself: creating tags, finding them by
 * name, consistent copies for readers in other processes, the three views of
 * a value, and the names of tag types and fields.
 */
#include "testbed/tagdb/tagdb.h"

#include <ctype.h>
#include <errno.h>
#include <math.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <charconv>
#include <limits>
#include <type_traits>

namespace vesk {
namespace tagdb {

namespace {

// Plain range tests keep the result independent of the locale, so a name hashes and compares alike
// in every process. Bytes above 127 pass unchanged.
char LowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

/* Compares a bounded name in the table with a caller's text, case ignored. */
bool SameName(const char* stored, const char* name) {
    for (int i = 0; i < kNameSize; ++i) {
        // The zero byte takes part in the comparison: when `name` is the shorter one, its
        // terminator differs from the stored letter, so the loop stops before reading past the end
        // of the caller's text.
        if (LowerAscii(stored[i]) != LowerAscii(name[i])) return false;
        if (stored[i] == '\0') return true;
    }
    return false; /* an unterminated stored name matches nothing */
}

bool EqualIgnoringCase(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b) {
        if (LowerAscii(*a) != LowerAscii(*b)) return false;
    }
    // Both strings must end together. For "on" against "one" the loop stops with a zero on one
    // side and 'e' on the other, which is no match.
    return *a == *b;
}

struct TypeNameEntry {
    uint8_t type;
    const char* name;
};

// TypeName and TypeFromName both search this table, so a type added here gains its name in both
// directions.
const TypeNameEntry kTypeNames[] = {
    {kTypeDiscrete, "discrete"},   {kTypeInteger, "integer"},       {kTypeReal, "real"},
    {kTypeMessage, "message"},     {kTypeAlarmGroup, "alarmgroup"}, {kTypeTrend, "trend"},
    {kTypeTagReference, "tagref"},
};

/* The field catalogue, the same rows the library resolves point names
 * with; the testbed needs a row's name, id and value type. */
struct FieldEntry {
    const char* name;
    uint16_t id;
    uint8_t valueType; /* a TagType code; 0: the tag's own type */
};

// The table is constexpr so that the asserts below can search it while compiling. Lookups take the
// first row that matches, so the order of the rows decides which name an id shared by two rows is
// shown with.
constexpr FieldEntry kFields[] = {
#define VESK_FIELD(name, id, valueType, mask) {name, id, valueType},
#include "catalogue/fields.inc"
#undef VESK_FIELD
};

// Stands in for strcmp, which cannot run at compile time. Case counts here, unlike in
// FieldIdFromName.
constexpr bool SameText(const char* a, const char* b) {
    for (; *a && *a == *b; ++a, ++b) {
    }
    return *a == *b;
}

// Used by the asserts below. ReadPoint singles out Value, Name and Quality by the header's
// constants, while callers get ids from the catalogue, so a disagreement between the two has to
// stop the build.
constexpr uint16_t CatalogueId(const char* name) {
    for (const FieldEntry& entry : kFields) {
        if (SameText(entry.name, name)) return entry.id;
    }
    // No derived field has the id 0, so a row missing from the catalogue fails its assert just as
    // a wrong id does.
    return 0;
}

/* The fields the table answers for from the tag itself. */
static_assert(CatalogueId("Value") == kFieldValue, "Value");
static_assert(CatalogueId("Name") == kFieldName, "Name");
static_assert(CatalogueId("Quality") == kFieldQuality, "Quality");

const FieldEntry* FieldById(uint16_t fieldType) {
    for (const FieldEntry& entry : kFields) {
        if (entry.id == fieldType) return &entry;
    }
    return nullptr;
}

void ClearValue(Value& value) {
    // Clears the reserved bytes and the whole text area too. The setters compare values with
    // memcmp, so a stray byte behind the text's end would count as a change.
    memset(&value, 0, sizeof value);
}

/* Parses the whole of `text` as a real; blanks around it are allowed. */
bool ParseReal(const char* text, double* out) {
    while (*text == ' ' || *text == '\t') ++text;
    // Blank text is not a number; ParseValue lets empty text through as zero before it calls this.
    if (*text == '\0') return false;
    char* end = nullptr;
    double v = strtod(text, &end);
    if (end == text) return false;
    while (*end == ' ' || *end == '\t') ++end;
    // Anything left behind the number refuses the whole text: "12 " is 12, while "12 kg" fails at
    // the 'k'.
    if (*end != '\0') return false;
    *out = v;
    return true;
}

bool ParseDiscrete(const char* text, uint8_t* out) {
    static const char* const kOn[] = {"on", "true", "yes"};
    static const char* const kOff[] = {"off", "false", "no"};
    // The words must match the whole text, blanks included; only the numeric form below allows
    // blanks around it.
    for (const char* word : kOn) {
        if (EqualIgnoringCase(text, word)) return *out = 1, true;
    }
    for (const char* word : kOff) {
        if (EqualIgnoringCase(text, word)) return *out = 0, true;
    }
    double v = 0;
    // The range test is phrased so that a NaN fails it, and it comes before the cast, which is
    // undefined for a real outside the byte's range. "255" passes; "256" and "2.5" are refused.
    if (!ParseReal(text, &v) || !(v >= 0 && v <= 255) || v != floor(v)) return false;
    *out = static_cast<uint8_t>(v);
    return true;
}

}  // namespace

namespace {

/* Where the parts of a table's block begin, from its capacities. */
struct Layout {
    size_t index;  /* uint32_t[indexSize]: each bucket's Bucket(), 0 = empty */
    size_t tags;   /* TagRecord[tagCapacity] */
    size_t fields; /* Field[fieldCapacity] */
    size_t bytes;
};

size_t Align8(size_t n) {
    // Rounds up to a multiple of 8: 13 becomes 20 and is masked to 16, while 16 becomes 23 and is
    // masked back to 16.
    return (n + 7) & ~static_cast<size_t>(7);
}

/* Twice the tags or more, so that a probe meets an empty bucket soon. */
uint32_t IndexSizeFor(uint32_t tagCapacity) {
    // The size is a power of two because probes wrap with `indexSize - 1` as a mask. 8 tags get 16
    // buckets and 100 tags get 256, so at least half of the buckets stay empty.
    uint32_t size = 16;
    while (size < 2 * tagCapacity) size <<= 1;
    return size;
}

// Depends on the two capacities alone, so every process computes the same offsets and none need
// storing. For 100 tags and 10 fields the index begins at 1072, the records at 2096 and the fields
// at 46896, and the block takes 48576 bytes.
Layout LayoutOf(uint32_t tagCapacity, uint32_t fieldCapacity) {
    Layout layout;
    layout.index = Align8(sizeof(Table));
    layout.tags = Align8(layout.index + sizeof(uint32_t) * IndexSizeFor(tagCapacity));
    // No rounding is needed here: a TagRecord takes 448 bytes, a multiple of 8, so the fields
    // begin aligned as the records do.
    layout.fields = layout.tags + sizeof(TagRecord) * static_cast<size_t>(tagCapacity);
    layout.bytes = layout.fields + sizeof(Field) * static_cast<size_t>(fieldCapacity);
    return layout;
}

// The byte pointer takes its constness from the table, so a read-only table yields only read-only
// parts.
template <typename T, typename TableT>
T* Part(TableT& table, size_t offset) {
    using Byte = typename std::conditional<std::is_const<TableT>::value, const char, char>::type;
    return reinterpret_cast<T*>(reinterpret_cast<Byte*>(&table) + offset);
}

// Like the accessors after it, this derives the position from the capacities in the header, which
// must therefore be filled in, or checked by IsValidTable, beforehand.
uint32_t* IndexOf(Table& table) {
    return Part<uint32_t>(table, LayoutOf(table.tagCapacity, table.fieldCapacity).index);
}
const uint32_t* IndexOf(const Table& table) {
    return Part<const uint32_t>(table, LayoutOf(table.tagCapacity, table.fieldCapacity).index);
}
TagRecord* RecordsOf(Table& table) {
    return Part<TagRecord>(table, LayoutOf(table.tagCapacity, table.fieldCapacity).tags);
}
const TagRecord* RecordsOf(const Table& table) {
    return Part<const TagRecord>(table, LayoutOf(table.tagCapacity, table.fieldCapacity).tags);
}
Field* StoreOf(Table& table) {
    return Part<Field>(table, LayoutOf(table.tagCapacity, table.fieldCapacity).fields);
}
const Field* StoreOf(const Table& table) {
    return Part<const Field>(table, LayoutOf(table.tagCapacity, table.fieldCapacity).fields);
}

/* FNV-1a over the name with ASCII letters lowered, as names compare. */
uint32_t NameHash(const char* name) {
    uint32_t hash = 2166136261u;
    for (; *name; ++name) {
        // The cast keeps bytes above 127 from being sign-extended where char is signed, so the
        // hash does not depend on the platform's char.
        hash ^= static_cast<uint8_t>(LowerAscii(*name));
        hash *= 16777619u;
    }
    return hash;
}

/* A bucket of the name index: the tag's index in the low half and, in the
 * high half, the top 16 bits of its name's hash (the low bits chose the
 * bucket), so that a probe passes most other names without reading their
 * records. */
uint32_t Bucket(uint16_t index, uint32_t hash) {
    // Index 5 with the hash 0x1234ABCD gives 0x12340005. A tag's index is at least 1, so a used
    // bucket differs from the empty value 0 even when the hash's high half is zero.
    return (hash & 0xFFFF0000u) | index;
}

uint16_t IndexIn(uint32_t bucket) {
    return static_cast<uint16_t>(bucket & 0xFFFFu);
}

uint32_t TagCount(const Table& table) {
    // Pairs with the release store in AddTag: whoever sees the new count also sees the record and
    // the bucket written before it.
    uint32_t count = __atomic_load_n(&table.tagCount, __ATOMIC_ACQUIRE);
    // The count is held to the capacity so that indexes checked against it stay within the records
    // laid out.
    return count < table.tagCapacity ? count : table.tagCapacity;
}

}  // namespace

/* The snapshot begins as the record does, so ReadTag copies that part whole. */
static_assert(offsetof(Tag, fields) == offsetof(TagRecord, fieldSlots),
              "a Tag begins with a TagRecord's leading part");
// The leading copy puts the record's field count into this byte of the Tag; ReadTag zeroes it
// afterwards, since a copied field shows its presence by its own fieldType.
static_assert(offsetof(Tag, reserved) == offsetof(TagRecord, fieldCount), "fieldCount");

void TableFree::operator()(Table* table) const {
    // Matches the malloc in NewTable; any other maker of a TablePtr must allocate its block the
    // same way.
    free(table);
}

size_t TableBytes(uint32_t tagCapacity, uint32_t fieldCapacity) {
    return LayoutOf(tagCapacity, fieldCapacity).bytes;
}

void InitTable(Table& table, uint32_t tagCapacity, uint32_t fieldCapacity) {
    // An index is the record's position + 1 and has to fit in 16 bits, so a larger capacity is cut
    // to 65535.
    if (tagCapacity > kMaxTags) tagCapacity = kMaxTags;
    size_t bytes = TableBytes(tagCapacity, fieldCapacity);
    // All zeros is already the empty state: buckets are empty, sequence words are even and field
    // slots are free. Only the header needs values after this.
    memset(&table, 0, bytes);
    table.magic = kTableMagic;
    table.layout = kTableLayout;
    table.bytes = static_cast<uint32_t>(bytes);
    table.tagCapacity = tagCapacity;
    table.fieldCapacity = fieldCapacity;
    table.indexSize = IndexSizeFor(tagCapacity);
}

TablePtr NewTable(uint32_t tagCapacity, uint32_t fieldCapacity) {
    // Cut here as well as in InitTable, so that the size allocated is the size InitTable clears.
    if (tagCapacity > kMaxTags) tagCapacity = kMaxTags;
    void* block = malloc(TableBytes(tagCapacity, fieldCapacity));
    if (!block) return TablePtr();
    TablePtr table(static_cast<Table*>(block));
    InitTable(*table, tagCapacity, fieldCapacity);
    return table;
}

bool IsValidTable(const Table& table, size_t available) {
    // The order of these tests matters. The available size comes before any header field is read,
    // and the limit on tagCapacity comes before IndexSizeFor, whose doubling might not end for a
    // huge count.
    if (available < sizeof(Table) || table.magic != kTableMagic || table.layout != kTableLayout ||
        table.tagCapacity > kMaxTags || table.fieldCapacity > (1u << 24) ||
        table.indexSize != IndexSizeFor(table.tagCapacity)) {
        return false;
    }
    // Within the limits tested above a block is at most about 2.85 billion bytes, which 32 bits
    // still hold, so neither this sum nor the header's `bytes` can wrap.
    size_t bytes = TableBytes(table.tagCapacity, table.fieldCapacity);
    return table.bytes == bytes && bytes <= available && table.tagCount <= table.tagCapacity &&
           table.fieldsUsed <= table.fieldCapacity;
}

bool IsValidTable(const Table& table) {
    // Takes the header's own size as the space available, so this form suits a table whose whole
    // block is known to be readable.
    return IsValidTable(table, table.bytes);
}

const char kTagNameRule[] =
    "not a tag name (1 to 63 of A-Z a-z 0-9 _ $ -, and : . \\ ! # % & @ in a remote reference)";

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
        // `length` counts the characters accepted before this one. The 63rd sees 62 and passes;
        // the 64th sees 63 and is refused, which leaves a byte for the terminator.
        if (!ok || length >= kNameSize - 1) return false;
    }
    return true;
}

// Every check comes before the first write, so a refusal leaves the table as it was. The record
// and its bucket are then filled before the count makes the tag visible.
uint16_t AddTag(Table& table, const char* name, uint8_t type, std::string* error) {
    if (!IsValidTagName(name)) {
        *error = kTagNameRule;
        return 0;
    }
    // FindTag ignores case, so "pump" is refused once "Pump" exists.
    if (FindTag(table, name) != 0) {
        *error = std::string("tag ") + name + " is already defined";
        return 0;
    }
    if (table.tagCount >= table.tagCapacity) {
        *error = "the table is full (" + std::to_string(table.tagCapacity) + " tags)";
        return 0;
    }
    TagRecord& tag = RecordsOf(table)[table.tagCount];
    memset(&tag, 0, sizeof tag);
    // The name has at most 63 characters and the record was just zeroed, so the last byte remains
    // the terminator.
    strncpy(tag.name, name, kNameSize - 1);
    tag.type = type;
    tag.quality = kDefaultQuality;
    SetAnalog(tag.value, 0.0);
    // SetAnalog marked the value as analog; this puts in the kind that belongs to the tag's type,
    // such as text for a message tag.
    tag.value.kind = static_cast<uint8_t>(KindOfType(type));
    uint16_t index = static_cast<uint16_t>(table.tagCount + 1);
    uint32_t* buckets = IndexOf(table);
    const uint32_t hash = NameHash(name);
    uint32_t mask = table.indexSize - 1;
    // Linear probing that wraps at the end: with 16 buckets, 15 is followed by 0. The loop needs
    // no bound because the index has at least twice as many buckets as the table can hold tags.
    for (uint32_t at = hash & mask;; at = (at + 1) & mask) {
        if (buckets[at] == 0) {
            buckets[at] = Bucket(index, hash);
            break;
        }
    }
    // Must stay the last store. Until it happens, FindTag passes over the new bucket because its
    // index is beyond the count.
    __atomic_store_n(&table.tagCount, table.tagCount + 1, __ATOMIC_RELEASE);
    return index;
}

uint16_t FindTag(const Table& table, const char* name) {
    if (!name || !*name || table.indexSize == 0) return 0;
    uint32_t count = TagCount(table);
    const uint32_t* buckets = IndexOf(table);
    const TagRecord* records = RecordsOf(table);
    const uint32_t hash = NameHash(name);
    const uint32_t fragment = hash & 0xFFFF0000u;
    uint32_t mask = table.indexSize - 1;
    uint32_t at = hash & mask;
    /* The probes end at an empty bucket; the bound only guards a table
     * that another process spoiled. */
    for (uint32_t probes = 0; probes < table.indexSize; ++probes, at = (at + 1) & mask) {
        const uint32_t bucket = buckets[at];
        const uint16_t index = IndexIn(bucket);
        // Tags are not removed, so an empty bucket proves that the name was not placed further
        // along the probe.
        if (index == 0) return 0;
        // Equal fragments only suggest a match, so SameName decides. The test against `count`
        // comes first because it keeps the probe away from records not yet published.
        if ((bucket & 0xFFFF0000u) == fragment && index <= count &&
            SameName(records[index - 1].name, name)) {
            return index;
        }
    }
    return 0;
}

TagRecord* TagAt(Table& table, uint16_t index) {
    if (index == 0 || index > TagCount(table)) return nullptr;
    return &RecordsOf(table)[index - 1];
}

const TagRecord* TagAt(const Table& table, uint16_t index) {
    if (index == 0 || index > TagCount(table)) return nullptr;
    return &RecordsOf(table)[index - 1];
}

// Searches the tag's own slots first and takes a new one from the shared store only when `create`
// is set. The pointer leads into the table's block and stays good as long as the block does, since
// slots are not moved or given back.
Field* FieldOf(Table& table, uint16_t index, uint16_t fieldType, bool create, std::string* error) {
    TagRecord* tag = TagAt(table, index);
    if (!tag) {
        if (error) *error = "no tag " + std::to_string(index);
        return nullptr;
    }
    Field* store = StoreOf(table);
    uint32_t count = tag->fieldCount < kFieldsPerTag ? tag->fieldCount : kFieldsPerTag;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t slot = tag->fieldSlots[i];
        if (slot < table.fieldsUsed && store[slot].fieldType == fieldType) return &store[slot];
    }
    // A missing field alone is not reported: null is returned and `error` is left as it was.
    if (!create) return nullptr;
    std::string name(tag->name, strnlen(tag->name, kNameSize - 1));
    if (count >= kFieldsPerTag) {
        if (error) {
            *error = "no room for another field on " + name + " (" + std::to_string(kFieldsPerTag) +
                     " at most)";
        }
        return nullptr;
    }
    if (table.fieldsUsed >= table.fieldCapacity) {
        if (error) {
            *error = "no room for another field on " + name + ": all " +
                     std::to_string(table.fieldCapacity) + " field slots of the table are taken";
        }
        return nullptr;
    }
    // Slots go out in order from one counter shared by all tags, so the fields of a tag need not
    // lie side by side; `fieldSlots` records where each one is.
    uint32_t slot = table.fieldsUsed++;
    Field& field = store[slot];
    memset(&field, 0, sizeof field);
    field.fieldType = fieldType;
    tag->fieldSlots[count] = slot;
    tag->fieldCount = static_cast<uint8_t>(count + 1);
    return &field;
}

// Makes the sequence odd, which tells ReadTag to retry. Calls must pair with EndTagWrite and not
// nest, because a second call would make the number even in the middle of the change. The plain
// read of `seq` relies on there being one writer.
void BeginTagWrite(TagRecord& tag) {
    __atomic_store_n(&tag.seq, tag.seq + 1, __ATOMIC_RELAXED);
    // Keeps the changes that follow from becoming visible before the odd number does.
    __atomic_thread_fence(__ATOMIC_RELEASE);
}

void EndTagWrite(TagRecord& tag) {
    // Makes the sequence even again. The release order ensures that a reader who sees this number
    // also sees the finished change.
    __atomic_store_n(&tag.seq, tag.seq + 1, __ATOMIC_RELEASE);
}

bool ReadTag(const Table& table, uint16_t index, Tag* out) {
    if (index == 0 || index > TagCount(table)) return false;
    const TagRecord& tag = RecordsOf(table)[index - 1];
    const Field* store = StoreOf(table);
    // Slots are checked against the capacity, which is fixed once the table is laid out, rather
    // than `fieldsUsed`, which the writer may be raising.
    uint32_t slots = table.fieldCapacity;
    /* A sequence lock: copy, then retry if a write began or ran meanwhile.
     * The writer holds a tag for a few stores only; should it have died in
     * the middle of one, the retries end and the copy is taken as it is. */
    for (int attempt = 0; attempt < 1000000; ++attempt) {
        uint32_t before = __atomic_load_n(&tag.seq, __ATOMIC_ACQUIRE);
        memcpy(out, &tag, offsetof(Tag, fields));
        // The count and the slots may be read in the middle of a write, and the sequence is
        // checked only after the copy, so both are bounded before they are used.
        uint32_t count = tag.fieldCount < kFieldsPerTag ? tag.fieldCount : kFieldsPerTag;
        for (uint32_t i = 0; i < kFieldsPerTag; ++i) {
            uint32_t slot = tag.fieldSlots[i];
            if (i < count && slot < slots) {
                memcpy(&out->fields[i], &store[slot], sizeof out->fields[i]);
            } else {
                // Marks the entry as no field, and also wipes what an earlier attempt may have
                // copied there.
                memset(&out->fields[i], 0, sizeof out->fields[i]);
            }
        }
        __atomic_thread_fence(__ATOMIC_ACQUIRE);
        // An odd number means a write was under way at the start; a different number means one
        // began since. Starting at 6 and ending at 7 or 8 therefore repeats the copy. The fence
        // above keeps this load behind the copying.
        if (!(before & 1u) && __atomic_load_n(&tag.seq, __ATOMIC_RELAXED) == before) break;
    }
    out->reserved = 0;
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
    // The kind is compared along with the views: setting discrete 1 over an analog 1 leaves all
    // three views equal, yet returns true.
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
    // Comparing bytes lets the same NaN stored twice count as unchanged, where comparing with ==
    // would report a change every time.
    bool changed = memcmp(&next, &value, sizeof next) != 0;
    value = next;
    return changed;
}

bool SetText(Value& value, const char* text, size_t length) {
    // Built aside, so the old value survives for the comparison and `text` may even point into
    // `value`.
    Value next;
    ClearValue(next);
    next.kind = static_cast<uint8_t>(ValueKind::kText);
    if (!text) length = 0;
    if (length > kTextSize - 1) length = kTextSize - 1;
    if (length) memcpy(next.text, text, length);
    next.text[length] = '\0';
    double number = 0;
    // Parses the copy as cut, so the number agrees with the stored text. "12.5" gives real 12.5
    // and discrete 1; "open" leaves both at 0.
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
    // Unused entries have fieldType 0, but that id was answered above as the tag's own value, so
    // they cannot match here.
    for (const Field& field : tag.fields) {
        if (field.fieldType == fieldType) {
            *out = field.value;
            return true;
        }
    }
    return false;
}

bool ReadPoint(const Table& table, uint16_t index, uint16_t fieldType, Value* out) {
    // Copies the whole tag for a single point. To read several points as of one moment, call
    // ReadTag once and use the other overload on the copy.
    Tag tag;
    if (!ReadTag(table, index, &tag)) {
        ClearValue(*out);
        return false;
    }
    return ReadPoint(tag, fieldType, out);
}

bool ParseValue(const char* text, ValueKind kind, Value* out, std::string* error) {
    // Happens before the text is read, so `text` must not point into `out`.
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
            // Refuses text that SetText would silently cut.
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
    // With no kind given, "12" became a real above, while "12 kg" and empty text end up here as
    // text.
    return ParseValue(text, ValueKind::kText, out, error);
}

bool ParseTagValue(const char* text, uint8_t type, Value* out, std::string* error) {
    if (!text) text = "";
    if (!ParseValue(text, KindOfType(type), out, error)) return false;
    if (type == kTypeInteger && *text) {
        double v = out->analog;
        // The range is tested first because casting a real beyond the range of long long is
        // undefined. "3.0" passes; "3.5" comes back from the cast as 3 and is refused, with `out`
        // still holding the 3.5.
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
    // Stops the signs and leading blanks that strtoul would accept; "-1" would otherwise be
    // negated into a huge unsigned number.
    if (!hex && (text[0] < '0' || text[0] > '9')) return false;
    if (hex && !isxdigit(static_cast<unsigned char>(text[2]))) return false;
    errno = 0;
    // The base is given outright so that a leading zero does not mean octal: "010" is ten.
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
        // Integer, real and trend tags land here, as do codes that have no name, so every type has
        // a kind.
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
    // Prints 250000 as "250000" rather than "2.5e+05". The limit keeps the text to 17 digits and a
    // sign, well within the buffer.
    if (value == floor(value) && fabs(value) < 1e17) {
        snprintf(buffer, sizeof buffer, "%.0f", value); /* whole numbers without an exponent */
        return buffer;
    }
    /* The shortest digits that read back as the value give the precision
     * at once; %g then writes them in its own form. The search remains for
     * a library whose rounding differs. */
    char shortest[40];
    std::to_chars_result r =
        std::to_chars(shortest, shortest + sizeof shortest, value, std::chars_format::scientific);
    int digits = 0;
    // Counts the digits before the exponent: 12.5 is written as "1.25e+01", which gives 3, and
    // "%.3g" then prints "12.5".
    for (const char* p = shortest; p < r.ptr && *p != 'e'; ++p) digits += *p >= '0' && *p <= '9';
    if (r.ec == std::errc() && digits >= 1 && digits <= 17) {
        snprintf(buffer, sizeof buffer, "%.*g", digits, value);
        if (strtod(buffer, nullptr) == value) return buffer;
    }
    // Seventeen significant digits are enough to identify any double, so the last round leaves a
    // text that reads back even if no shorter one did.
    for (int precision = 1; precision <= 17; ++precision) {
        snprintf(buffer, sizeof buffer, "%.*g", precision, value);
        if (strtod(buffer, nullptr) == value) break;
    }
    return buffer;
}

/* Runs in the client's process, under the client's control word: the
 * infinities and the values beyond the range saturate before round(), whose
 * x87 code subtracts an infinity from itself and would raise invalid
 * operation in a client that unmasked it. */
int32_t RealToInt(double value) {
    if (value != value) return 0;
    if (value >= 2147483647.0) return std::numeric_limits<int32_t>::max();
    if (value <= -2147483648.0) return std::numeric_limits<int32_t>::min();
    double rounded = round(value); /* half away from zero, exact */
    // A value just inside the limits can round onto one: 2147483646.7 passes the first test and
    // becomes 2147483647 here.
    if (rounded >= 2147483647.0) return std::numeric_limits<int32_t>::max();
    if (rounded <= -2147483648.0) return std::numeric_limits<int32_t>::min();
    // The value now lies strictly between the 32-bit limits, so the cast is defined. 2.5 gives 3
    // and -2.5 gives -3.
    return static_cast<int32_t>(rounded);
}

uint16_t FieldIdFromName(const char* name, std::string* error) {
    if (!name) name = "";
    for (const FieldEntry& entry : kFields) {
        if (EqualIgnoringCase(entry.name, name)) return entry.id;
    }
    if (!error) return 0;
    /* A field is named, as in a point name of the library; a bare number
     * (but for the bit fields 00 to 31, which are names) is refused with the
     * name to write instead. */
    bool number = *name != '\0';
    unsigned long id = 0;
    for (const char* p = name; *p && number; ++p) {
        number = *p >= '0' && *p <= '9';
        // Growth stops once the id passes 65535, so a long run of digits cannot overflow it. What
        // a character other than a digit adds does not matter, since `number` is then false and
        // the id goes unused.
        if (id <= 65535) id = id * 10 + static_cast<unsigned long>(*p - '0');
    }
    if (!number) {
        *error = std::string("no field named ") + name;
        return 0;
    }
    // Larger ids are kept from the lookup because the cast would wrap them onto another field:
    // 65653 would become 117.
    const FieldEntry* entry = id <= 65535 ? FieldById(static_cast<uint16_t>(id)) : nullptr;
    *error = std::string("field ") + name + ": name fields by name";
    *error += entry ? std::string(", for instance ") + entry->name
                    : std::string("; no field has the id ") + name;
    return 0;
}

const char* FieldName(uint16_t fieldType) {
    const FieldEntry* entry = FieldById(fieldType);
    return entry ? entry->name : nullptr;
}

ValueKind FieldKind(uint16_t fieldType, uint8_t tagType) {
    const FieldEntry* entry = FieldById(fieldType);
    if (!entry) return ValueKind::kNone;
    // A row with value type 0 follows the tag, so the same field is text on a message tag and a
    // number on an integer tag.
    return KindOfType(entry->valueType != 0 ? entry->valueType : tagType);
}

}  // namespace tagdb
}  // namespace vesk
