/*
 * This file contains the tag database model of the testbed: a plain-data
 * table, sized to the tags it holds, that the simulator publishes in shared
 * memory and that tests keep in ordinary memory.
 *
 * The table is one block that holds no pointers, only positions within
 * itself, so it means the same thing at any address in any process. Behind
 * its header come the name index (an open-addressing hash of the tag names,
 * built as the tags are added, each bucket with a fragment of its name's
 * hash), the tag records, and the field store, from which each tag takes a
 * slot for each field it has. A tag's index is its record's position + 1;
 * index 0 is "no tag". Every tag and every field holds its value in three
 * views (discrete byte, 8-byte real, text) kept in step by the setters, so
 * a read in any type gives an answer that follows from the last write.
 *
 * One writer (the simulator's thread) changes the table; readers in other
 * processes take a consistent copy of a tag and its fields through ReadTag,
 * which retries while the tag's sequence word shows a write under way. Tags
 * are only added while the table is built, so the index never changes under
 * a reader.
 */
#ifndef VESK_TESTBED_TAGDB_TAGDB_H
#define VESK_TESTBED_TAGDB_TAGDB_H

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

namespace vesk {
struct RdbCommand;

namespace tagdb {

constexpr uint32_t kTableMagic = 0x42445456u; /* "VTDB" */
constexpr uint32_t kTableLayout = 3;          /* bumped whenever the layout changes */
constexpr uint32_t kMaxTags = 65535;          /* the most a 16-bit tag index can name */
/* Field slots a table keeps beyond those its tag file filled, for fields
 * that appear by being written. */
constexpr uint32_t kSpareFieldSlots = 4096;
constexpr int kNameSize = 64;  /* a tag name: up to 63 characters */
constexpr int kTextSize = 144; /* a text value: up to 143 characters */
constexpr int kFieldsPerTag = 12;
constexpr int kAlarmBufferSize = 64;
constexpr uint16_t kDefaultQuality = 192; /* "good" unless the tag file says otherwise */

/* TagType codes the testbed knows by name; a tag file may give any other
 * code from 1 to 255 as a number. */
enum TagType : uint8_t {
    kTypeDiscrete = 1,
    kTypeInteger = 2,
    kTypeReal = 3,
    kTypeMessage = 4,
    kTypeAlarmGroup = 7,
    kTypeTrend = 12,
    kTypeTagReference = 13,
};

/* Fields whose values come from the tag itself rather than a field slot. */
constexpr uint16_t kFieldValue = 5;
constexpr uint16_t kFieldName = 26;
constexpr uint16_t kFieldQuality = 117;

/* How a value was last given; decides how it is shown, not how it reads. */
enum class ValueKind : uint8_t { kNone = 0, kDiscrete = 1, kAnalog = 2, kText = 3 };

/* Same layout as the platform's SYSTEMTIME; year 0 means no time. */
struct TagTime {
    uint16_t year;
    uint16_t month;
    uint16_t dayOfWeek;
    uint16_t day;
    uint16_t hour;
    uint16_t minute;
    uint16_t second;
    uint16_t milliseconds;
};

/* One value in all three views. */
struct Value {
    uint8_t kind; /* ValueKind */
    uint8_t discrete;
    uint8_t reserved[6];
    double analog;
    char text[kTextSize];
};

struct Field {
    uint16_t fieldType; /* 0: free slot */
    uint8_t reserved[6];
    Value value;
};

/* A tag as the table stores it. Its fields lie in the field store. */
struct TagRecord {
    uint32_t seq;         /* odd while the writer changes the tag */
    uint32_t changeCount; /* changes of the tag's value or fields since load */
    char name[kNameSize];
    uint8_t type;       /* TagType code */
    uint8_t fieldCount; /* the first fieldCount entries of fieldSlots are in use */
    uint16_t quality;
    uint32_t ackCount; /* remote acknowledgements received */
    TagTime time;      /* local time of the last change; year 0 = none */
    Value value;
    char ackText[kTextSize];            /* text of the last acknowledgement */
    uint32_t fieldSlots[kFieldsPerTag]; /* positions in the field store */
};

/* A tag as ReadTag copies it for a reader: the record with its fields. */
struct Tag {
    uint32_t seq;
    uint32_t changeCount;
    char name[kNameSize];
    uint8_t type;
    uint8_t reserved;
    uint16_t quality;
    uint32_t ackCount;
    TagTime time;
    Value value;
    char ackText[kTextSize];
    Field fields[kFieldsPerTag]; /* fieldType 0: no field */
};

struct AlarmEntry {
    uint32_t seq; /* 1 for the first entry ever added */
    uint16_t tagIndex;
    uint16_t viewId;
    uint32_t entryValue;
    uint32_t entryExtra;
};

/* The header of a table; the rest of its block lies behind it. */
struct Table {
    uint32_t magic;
    uint32_t layout;
    uint32_t bytes;         /* the whole block, header included */
    uint32_t tagCount;      /* records in use */
    uint32_t tagCapacity;   /* records laid out */
    uint32_t fieldCapacity; /* slots of the field store */
    uint32_t fieldsUsed;    /* slots handed out; a field, once there, stays */
    uint32_t indexSize;     /* buckets of the name index, a power of two */
    uint32_t alarmCount;    /* entries ever added; the newest is at (alarmCount - 1) % size */
    uint32_t reserved[3];
    AlarmEntry alarms[kAlarmBufferSize];
};

/* Frees a table that NewTable or the loader made. */
struct TableFree {
    void operator()(Table* table) const;
};
using TablePtr = std::unique_ptr<Table, TableFree>;

/* ---- the table ---- */

/* The size of the block of a table of `tagCapacity` tags (at most kMaxTags)
 * and `fieldCapacity` field slots. */
size_t TableBytes(uint32_t tagCapacity, uint32_t fieldCapacity);

/* Lays out an empty table in a block of TableBytes(tagCapacity,
 * fieldCapacity) bytes at `table`. */
void InitTable(Table& table, uint32_t tagCapacity, uint32_t fieldCapacity);

/* A new empty table in ordinary memory. */
TablePtr NewTable(uint32_t tagCapacity, uint32_t fieldCapacity = kSpareFieldSlots);

/* True when `table` carries this build's magic and layout and its parts fit
 * in its block, which must lie within the `available` bytes at its
 * address. */
bool IsValidTable(const Table& table, size_t available);
bool IsValidTable(const Table& table);

/* Adds a tag with an empty value (discrete 0, real 0, empty text), the
 * default quality and no time. Returns its index, or 0 with `error` set when
 * the name is not a valid tag name, is taken, or the table is full. */
uint16_t AddTag(Table& table, const char* name, uint8_t type, std::string* error);

/* True when `name` may name a tag: 1 to 63 of A-Z a-z 0-9 _ $ -. */
bool IsValidTagName(const char* name);

/* What a refusal of a name says IsValidTagName wants. */
extern const char kTagNameRule[];

/* The index of the tag named `name`, letters compared without case; 0 when
 * there is none or `name` is null. Costs the same however many tags the
 * table holds. */
uint16_t FindTag(const Table& table, const char* name);

/* The tag at `index`, or null when the index is 0 or past the last tag. For
 * the writer, or for a table no other process changes. */
TagRecord* TagAt(Table& table, uint16_t index);
const TagRecord* TagAt(const Table& table, uint16_t index);

/* The field `fieldType` of the tag at `index`; with `create`, a new one
 * (empty) when the tag has none yet. Null when there is no such tag or
 * field, or no room for a new one (`error` then says why). For the writer,
 * inside BeginTagWrite and EndTagWrite when the table is published. */
Field* FieldOf(Table& table, uint16_t index, uint16_t fieldType, bool create, std::string* error);

/* Copies the tag at `index` and its fields into `out` consistently while
 * another process may be writing it. False (and `out` untouched) for an
 * index with no tag. */
bool ReadTag(const Table& table, uint16_t index, Tag* out);

/* Brackets every change the writer makes to a tag, so readers retry rather
 * than see half a change. */
void BeginTagWrite(TagRecord& tag);
void EndTagWrite(TagRecord& tag);

/* ---- values ---- */

/* Each setter gives all three views from the value given and returns true
 * when any view changed. Texts longer than kTextSize - 1 are cut. */
bool SetDiscrete(Value& value, uint8_t discrete);
bool SetAnalog(Value& value, double analog);
bool SetText(Value& value, const char* text, size_t length);

/* Reads a value of `tag` itself (`fieldType` 0) or of one of its fields, the
 * derived fields Value, Name and Quality included. False when the tag has no
 * such field; `out` then holds an empty value. */
bool ReadPoint(const Tag& tag, uint16_t fieldType, Value* out);

/* The same for the tag at `index` of `table`. */
bool ReadPoint(const Table& table, uint16_t index, uint16_t fieldType, Value* out);

/* Parses `text` as a value given as `kind` (kNone: a number when the text is
 * one, else text). False with `error` set when the text does not fit. */
bool ParseValue(const char* text, ValueKind kind, Value* out, std::string* error);

/* Parses the value of a tag of `type` itself as the tag file reads it: by
 * the kind of the type, and for an integer tag a whole number of at most
 * 2^53 either way. The console's sets take the same check. */
bool ParseTagValue(const char* text, uint8_t type, Value* out, std::string* error);

/* Parses a quality: 0 to 65535, decimal or 0x hexadecimal; an empty text
 * gives kDefaultQuality. */
bool ParseQuality(const char* text, uint16_t* quality);

/* The value kind a tag of `type` holds. */
ValueKind KindOfType(uint8_t type);

/* The name of a TagType code ("discrete" ...), or null for a code the
 * testbed has no name for. */
const char* TypeName(uint8_t type);

/* The TagType code named `name` (case ignored), or 0. */
uint8_t TypeFromName(const char* name);

/* Formats a real so that it reads back as the same number. */
std::string FormatReal(double value);

/* The runtime's real-to-integer conversion: rounds half away from zero,
 * saturates at the 32-bit limits, and gives 0 for a value that is not a
 * number. */
int32_t RealToInt(double value);

/* ---- fields ---- */

/* The id of the field named `name`, read as the library reads the text
 * behind a point name's ".": a name of the field catalogue
 * (catalogue/fields.inc), letters compared without case. 0 when no field
 * has that name; `error`, when given, then says why, and for a bare number
 * ("17" is the bit field 17, a name; "117" is not one) what to write
 * instead. */
uint16_t FieldIdFromName(const char* name, std::string* error = nullptr);

/* The catalogue's name of a field id (the first row of an id two rows
 * share), or null for an id it lacks. */
const char* FieldName(uint16_t fieldType);

/* The kind of a value of the field on a tag of `tagType`, from the
 * catalogue's value type: discrete, number or text, or the kind of the
 * tag's own type for a field that takes it (the limits, MinEU ...). kNone
 * for an id the catalogue lacks. */
ValueKind FieldKind(uint16_t fieldType, uint8_t tagType);

/* ---- changes ---- */

/* What applying a change did. */
struct Outcome {
    bool applied = false;    /* false: refused, `error` says why */
    bool changed = false;    /* a value that clients read changed */
    uint16_t tagIndex = 0;   /* the tag concerned, 0 when none was found */
    std::string description; /* what was done, for logs and the console */
    std::string error;
};

/* Applies a command block: opcodes 1 to 8 set the value or a field of the
 * tag, 17 records an acknowledgement, 18 adds an alarm-buffer entry. A change
 * stamps the tag with `now`. Nothing is changed when the command is refused
 * (unknown opcode, no such tag, no such or no room for a field, a text with
 * no terminating zero in the value area). */
Outcome ApplyCommand(Table& table, const RdbCommand& command, const TagTime& now);

/* Sets a point given as "Tag" or "Tag.Field" from text, as the console does. */
Outcome SetPoint(Table& table, const char* point, const char* valueText, const TagTime& now);

/* Sets the value of the tag at `index` itself, as a command would. */
Outcome SetTagValue(Table& table, uint16_t index, const Value& value, const TagTime& now);

/* One JSON object (no line end) describing a handled command for the event
 * log: opcode, tag, view, field, value, whether it was processed. */
std::string CommandLogLine(const Table& table, const RdbCommand& command, const Outcome& outcome);

/* Appends `text` (at most `maxLength` bytes, stopping at a zero byte) as a
 * JSON string literal. */
void AppendJsonString(std::string& out, const char* text, size_t maxLength);

/* A readable line for the tag, as the console's show prints it. */
std::string DescribeTag(const Table& table, uint16_t index);

/* ---- tag files ---- */

/* ---- value generators ---- */

/* What makes a tag change by itself, as the tag file's `generator` column
 * gives it ("sine 10s", "ramp 500ms", "walk 2s", "step 30s"): over each
 * period a ramp rises from low to high, a sine swings from the middle up,
 * down and back; a random walk takes one random step of up to a tenth of
 * the range each period, and a step goes between low and high each period.
 * The range is the tag's MinEU and MaxEU fields, or 0 to 100 (0 to 1 for a
 * discrete tag). Integer tags take whole numbers, discrete tags 0 or 1. */
enum class GeneratorKind : uint8_t { kRamp, kSine, kWalk, kStep };

struct Generator {
    uint16_t tagIndex;
    GeneratorKind kind;
    uint32_t periodMs; /* 100 ms to one day */
    double low;
    double high;
    double walk;        /* a walk's position */
    uint64_t walkSteps; /* the periods a walk has stepped */
    uint32_t seed;      /* a walk's random state */
};

/* Parses a generator cell ("KIND PERIOD", PERIOD in ms or s); false with
 * `error` set when it is not one. */
bool ParseGenerator(const char* text, Generator* out, std::string* error);

/* The generator's value `elapsedMs` after the start. A walk moves on. */
double GeneratorValue(Generator& generator, uint64_t elapsedMs);

/* Sets the generator's tag to its value at `elapsedMs`; the outcome says
 * whether that changed the tag. */
Outcome RunGenerator(Table& table, Generator& generator, uint64_t elapsedMs, const TagTime& now);

/* The text of a synthetic tag file of `count` tags named Plant00001 ...,
 * of mixed types (real with limits and units, integer, discrete, message),
 * a tenth of them with a generator. */
std::string PlantText(uint32_t count);

/* ---- tag files ---- */

/* One tag file's text and the name its refusals give it. */
struct TagSource {
    std::string text;
    std::string name;
};

/* Loads the tags of every source, in order, into a new table sized to them
 * (with kSpareFieldSlots spare field slots) in `table`, and their
 * generators, when asked for, into `generators`. On a bad file `table` is
 * an empty table and `error` reads "SOURCE:LINE: reason". */
bool LoadTagSources(TablePtr* table, const std::vector<TagSource>& sources, std::string* error,
                    std::vector<Generator>* generators = nullptr);

/* Loads one tag file's text. */
bool LoadTagText(TablePtr* table, const std::string& text, const std::string& sourceName,
                 std::string* error);

/* Reads the tag file at `path` into `source`. */
bool ReadTagFile(const std::string& path, TagSource* source, std::string* error);

/* Reads and loads the tag file at `path`. */
bool LoadTagFile(TablePtr* table, const std::string& path, std::string* error);

/* Parses "YYYY-MM-DD HH:MM:SS[.mmm]" into `out` (day of the week filled in). */
bool ParseTime(const char* text, TagTime* out);

/* Formats a time as ParseTime reads it; "-" for no time. */
std::string FormatTime(const TagTime& time);

}  // namespace tagdb
}  // namespace vesk

#endif
