/*
 * This file contains the tag file reader: a CSV text whose header names the
 * columns (name, type, value, then any of quality, time and fields), read
 * into a tag table or refused with the file, the line and the reason.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <unordered_set>
#include <vector>

#include "testbed/tagdb/tagdb.h"

namespace vesk {
namespace tagdb {

namespace {

constexpr size_t kMaxFileSize = 64u << 20;

/* What a column after name, type and value holds. */
struct Column {
    enum Kind { kQuality, kTime, kGenerator, kField } kind;
    uint16_t fieldType;
    std::string title;
};

// A string of blanks has no first character to keep; without the early return, substr would be
// called with npos and throw.
std::string Trim(const std::string& s) {
    size_t begin = s.find_first_not_of(" \t");
    if (begin == std::string::npos) return std::string();
    size_t end = s.find_last_not_of(" \t");
    return s.substr(begin, end - begin + 1);
}

std::string Lower(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

/* Splits one line into cells: commas separate, double quotes enclose a cell
 * that holds commas or quotes ("" stands for one "). Blanks around an
 * unquoted cell are dropped; a quoted cell keeps its blanks. */
bool SplitCells(const std::string& line, std::vector<std::string>* cells, std::string* error) {
    cells->clear();
    size_t i = 0;
    // Each round reads one cell and ends at a comma or at the end of the line. After a last comma
    // there is one more round, so "a," gives two cells, the second empty.
    for (;;) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        std::string cell;
        if (i < line.size() && line[i] == '"') {
            ++i;
            bool closed = false;
            while (i < line.size()) {
                if (line[i] == '"') {
                    // A doubled quote adds one quote and the cell goes on: "a""b" is read as a"b.
                    if (i + 1 < line.size() && line[i + 1] == '"') {
                        cell += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    closed = true;
                    break;
                }
                cell += line[i++];
            }
            if (!closed) {
                *error = "a quoted cell is not closed";
                return false;
            }
            while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
            if (i < line.size() && line[i] != ',') {
                *error = "text after a quoted cell";
                return false;
            }
        } else {
            size_t end = line.find(',', i);
            if (end == std::string::npos) end = line.size();
            cell = Trim(line.substr(i, end - i));
            if (cell.find('"') != std::string::npos) {
                *error = "a quote inside an unquoted cell";
                return false;
            }
            i = end;
        }
        cells->push_back(cell);
        if (i >= line.size()) return true;
        ++i; /* the comma */
    }
}

// Each title is tried as a catalogue field first, then as time or generator. The columns are
// filled in the order of the header, so cell c + 3 of a row belongs to columns[c]. The vector must
// come in empty, as each title is compared with what it holds.
bool ParseHeader(const std::vector<std::string>& cells, std::vector<Column>* columns,
                 std::string* error) {
    static const char* const kFirst[] = {"name", "type", "value"};
    for (size_t i = 0; i < 3; ++i) {
        if (i >= cells.size() || Lower(cells[i]) != kFirst[i]) {
            *error = "the header must begin with name,type,value";
            return false;
        }
    }
    int fieldColumns = 0;
    for (size_t i = 3; i < cells.size(); ++i) {
        const std::string& title = cells[i];
        Column column{Column::kField, 0, title};
        std::string lower = Lower(title);
        std::string reason;
        uint16_t id = FieldIdFromName(title.c_str(), &reason);
        if (id == kFieldQuality) {
            column.kind = Column::kQuality;
        } else if (lower == "time") {
            column.kind = Column::kTime;
        } else if (lower == "generator") {
            column.kind = Column::kGenerator;
        } else if (id == 0) {
            /* A number gets the reason that names the field to write. */
            bool number = title.find_first_not_of("0123456789") == std::string::npos;
            *error = number ? reason
                            : "unknown column " + title +
                                  " (not quality, time, generator or a field name)";
            return false;
        } else if (id == kFieldName || id == kFieldValue) {
            *error =
                "column " + title + " is the tag's own name or value and cannot be a field column";
            return false;
        } else {
            column.fieldType = id;
            ++fieldColumns;
        }
        // Quality, time and generator may each stand once; field columns clash when their ids are
        // equal, so two titles that differ in case alone are refused too.
        for (const Column& other : *columns) {
            if (other.kind == column.kind &&
                (column.kind != Column::kField || other.fieldType == column.fieldType)) {
                *error = "column " + title + " is given twice";
                return false;
            }
        }
        columns->push_back(column);
    }
    // Quality, time and generator do not count, as they take no field slot. The limit here lets
    // LoadTagSources place each field of a row in the tag's own slots.
    if (fieldColumns > kFieldsPerTag) {
        *error = "more than " + std::to_string(kFieldsPerTag) + " field columns";
        return false;
    }
    return true;
}

// A name from the type table wins; otherwise the text is a plain number, so types without a name
// can be given too. Three characters at most keep v below 1000: "007" gives 7, "256" and "0" are
// refused.
bool ParseType(const std::string& text, uint8_t* type) {
    uint8_t named = TypeFromName(text.c_str());
    if (named) return *type = named, true;
    if (text.empty() || text.size() > 3) return false;
    int v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    if (v < 1 || v > 255) return false;
    *type = static_cast<uint8_t>(v);
    return true;
}

/* One tag as its line gave it. Rows and their fields go into two large
 * vectors rather than a small allocation each: a heap that searches its
 * free lists (Wine's) slows down badly under tens of thousands of them. */
struct Row {
    char name[kNameSize];
    uint8_t type;
    uint8_t fieldCount;
    uint16_t quality;
    uint32_t firstField; /* in the vector of fields */
    TagTime time;
    Value value;
    bool generated;
    // ReadRows sets the kind and the period. LoadTagSources adds the tag index, range, start and
    // seed to a copy, as they need the built table.
    Generator generator;
};

// One Rows collects all sources of a load, so the name check and the tag limit reach across files.
struct Rows {
    std::vector<Row> rows;
    std::vector<Field> fields;
    std::unordered_set<std::string> names; /* lowered, to refuse a name given twice */
};

/* Reads every line into `rows`, checking each as it comes (names unique
 * with case ignored, at most kMaxTags of them), so that the first bad line
 * is the one named. */
bool ReadRows(const std::string& text, const std::string& source, Rows* rows, std::string* error) {
    // The cells go to the parsers as C strings, where a zero byte would cut a cell short
    // unnoticed.
    if (text.find('\0') != std::string::npos) {
        *error = source + ": the file holds a zero byte";
        return false;
    }
    std::vector<Column> columns;
    bool haveHeader = false;
    std::vector<std::string> cells;
    size_t position = 0;
    int lineNumber = 0;
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) position = 3; /* a UTF-8 byte order mark */
    while (position < text.size()) {
        size_t end = text.find('\n', position);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(position, end - position);
        position = end + 1;
        // Blank and comment lines count as well, so the number in a message is the one an editor
        // shows.
        ++lineNumber;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::string trimmed = Trim(line);
        // A remote reference that begins with # has to be quoted, or its line is taken for a
        // comment.
        if (trimmed.empty() || trimmed[0] == '#') continue;

        std::string reason;
        auto fail = [&](const std::string& why) {
            *error = source + ":" + std::to_string(lineNumber) + ": " + why;
            return false;
        };
        if (!SplitCells(line, &cells, &reason)) return fail(reason);
        // The first line that is neither blank nor a comment is the header. Each source has its
        // own, so two files may differ in their columns.
        if (!haveHeader) {
            if (!ParseHeader(cells, &columns, &reason)) return fail(reason);
            haveHeader = true;
            continue;
        }
        if (cells.size() > columns.size() + 3) {
            return fail(std::to_string(cells.size()) + " cells, but the header names " +
                        std::to_string(columns.size() + 3) + " columns");
        }
        // A short line is filled up with empty cells, so the reads of cells[1], cells[2] and
        // cells[c + 3] below stay inside the vector. Pump1,real alone gives a real tag with the
        // value 0.
        cells.resize(columns.size() + 3);

        uint8_t type = 0;
        if (!ParseType(cells[1], &type)) {
            return fail("unknown tag type " + cells[1] +
                        " (a number from 1 to 255, or discrete, integer, real, message, "
                        "alarmgroup, trend, tagref)");
        }
        Value value;
        // The type has to be known by now: it decides whether 2.5 is a number, a text or, for an
        // integer tag, an error.
        if (!ParseTagValue(cells[2].c_str(), type, &value, &reason)) return fail(reason);
        uint16_t quality = kDefaultQuality;
        TagTime time{};
        // Marks where this row's fields begin; the difference in size after the loop gives their
        // count.
        size_t firstField = rows->fields.size();
        bool generated = false;
        Generator generator{};
        for (size_t c = 0; c < columns.size(); ++c) {
            const std::string& cell = cells[c + 3];
            const Column& column = columns[c];
            if (column.kind == Column::kQuality) {
                if (!ParseQuality(cell.c_str(), &quality)) {
                    return fail("quality must be a number from 0 to 65535: " + cell);
                }
            } else if (column.kind == Column::kTime) {
                if (!cell.empty() && !ParseTime(cell.c_str(), &time)) {
                    return fail("time must read YYYY-MM-DD HH:MM:SS[.mmm]: " + cell);
                }
            } else if (column.kind == Column::kGenerator) {
                if (cell.empty()) continue;
                if (!ParseGenerator(cell.c_str(), &generator, &reason)) return fail(reason);
                if (KindOfType(type) == ValueKind::kText)
                    return fail("a generator needs a tag with a number for its value: " + cell);
                generated = true;
            } else if (!cell.empty()) {
                Field field;
                memset(&field, 0, sizeof field);
                field.fieldType = column.fieldType;
                if (!ParseValue(cell.c_str(), FieldKind(column.fieldType, type), &field.value,
                                &reason)) {
                    return fail(column.title + ": " + reason);
                }
                // Empty cells add nothing, so the table built later needs slots for the given
                // fields and the spare ones alone.
                rows->fields.push_back(field);
            }
        }
        const std::string& name = cells[0];
        if (name.empty()) return fail("a tag needs a name");
        if (!IsValidTagName(name.c_str())) return fail(kTagNameRule + (": " + name));
        // insert reports false for a name already there. Names are lowered first, since FindTag
        // would not tell Pump1 from PUMP1.
        if (!rows->names.insert(Lower(name)).second)
            return fail("tag " + name + " is already defined: " + name);
        if (rows->rows.size() >= kMaxTags)
            return fail("the table is full (" + std::to_string(kMaxTags) + " tags): " + name);
        Row row;
        // Clears the name as well: memcpy below brings no terminator, so the zero after the name
        // comes from here.
        memset(&row, 0, sizeof row);
        memcpy(row.name, name.data(), name.size()); /* IsValidTagName bounds it */
        row.type = type;
        row.quality = quality;
        row.time = time;
        row.value = value;
        row.firstField = static_cast<uint32_t>(firstField);
        row.fieldCount = static_cast<uint8_t>(rows->fields.size() - firstField);
        row.generated = generated;
        row.generator = generator;
        rows->rows.push_back(row);
    }
    // An empty text or one of comments alone is refused, while a header without rows passes and
    // adds no tags.
    if (!haveHeader) {
        *error = source + ": no header line (name,type,value...)";
        return false;
    }
    return true;
}

// Gregorian rule: 2024 and 2000 have 29 days in February, 1900 has 28. The month must be 1 to 12,
// as it indexes the array.
int DaysInMonth(int year, int month) {
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

/* 0 = Sunday, as the platform counts. */
int DayOfWeek(int year, int month, int day) {
    static const int kOffset[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
    // January and February count to the year before, so a leap day falls at the end of the counted
    // year. 2024-03-01 gives 2024 + 506 - 20 + 5 + 2 + 1 = 2518, and 2518 % 7 = 5, a Friday.
    if (month < 3) year -= 1;
    return (year + year / 4 - year / 100 + year / 400 + kOffset[month - 1] + day) % 7;
}

}  // namespace

// Works in two passes: all sources are read and checked into rows first, then a table is allocated
// to fit them, with kSpareFieldSlots left for fields added later. *table is replaced on failure
// too, by a table without tags. The stores go in without BeginTagWrite, so the table must not be
// shared with readers before this returns.
bool LoadTagSources(TablePtr* table, const std::vector<TagSource>& sources, std::string* error,
                    std::vector<Generator>* generators) {
    Rows read;
    for (const TagSource& source : sources) {
        if (!ReadRows(source.text, source.name, &read, error)) {
            *table = NewTable(0);
            return false;
        }
    }
    *table = NewTable(static_cast<uint32_t>(read.rows.size()),
                      static_cast<uint32_t>(read.fields.size()) + kSpareFieldSlots);
    // Here *table stays null, as the allocation itself failed.
    if (!*table) {
        *error = "no memory for " + std::to_string(read.rows.size()) + " tags";
        return false;
    }
    if (generators) generators->clear();
    Table& built = **table;
    for (const Row& row : read.rows) {
        std::string reason;
        uint16_t index = AddTag(built, row.name, row.type, &reason);
        // AddTag answers 0 when it refuses, and TagAt gives null for 0, so one test covers both.
        TagRecord* tag = TagAt(built, index);
        if (!tag) { /* ReadRows checked what AddTag checks */
            *error = reason;
            *table = NewTable(0);
            return false;
        }
        tag->value = row.value;
        tag->quality = row.quality;
        tag->time = row.time;
        for (uint32_t f = row.firstField; f < row.firstField + row.fieldCount; ++f) {
            const Field& field = read.fields[f];
            Field* slot = FieldOf(built, index, field.fieldType, true, &reason);
            if (slot) slot->value = field.value;
        }
        if (row.generated && generators) {
            Generator generator = row.generator;
            generator.tagIndex = index;
            /* The range: MinEU and MaxEU when the tag has both in order. */
            Value low, high;
            // Equal or reversed limits count as no range: MinEU 0 and MaxEU 0 give the default, 0
            // to 1 for a discrete tag and 0 to 100 otherwise.
            bool ranged = ReadPoint(built, index, FieldIdFromName("MinEU"), &low) &&
                          ReadPoint(built, index, FieldIdFromName("MaxEU"), &high) &&
                          low.analog < high.analog;
            generator.low = ranged ? low.analog : 0;
            generator.high = ranged                                         ? high.analog
                             : KindOfType(row.type) == ValueKind::kDiscrete ? 1
                                                                            : 100;
            generator.walk = row.value.analog;
            // The index changes the low 16 bits alone, so the seed differs from tag to tag and
            // cannot become zero, where the random sequence would stand still.
            generator.seed = 2463534242u ^ index;
            generators->push_back(generator);
        }
    }
    return true;
}

bool LoadTagText(TablePtr* table, const std::string& text, const std::string& sourceName,
                 std::string* error) {
    return LoadTagSources(table, {TagSource{text, sourceName}}, error);
}

bool ReadTagFile(const std::string& path, TagSource* source, std::string* error) {
    source->name = path;
    source->text.clear();
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = path + ": cannot open the file";
        return false;
    }
    char buffer[65536];
    // The last block is usually short, which makes read fail while gcount still reports its bytes:
    // 70000 bytes come as 65536 and then 4464.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        source->text.append(buffer, static_cast<size_t>(in.gcount()));
        if (source->text.size() > kMaxFileSize) {
            *error = path + ": larger than " + std::to_string(kMaxFileSize >> 20) + " MiB";
            return false;
        }
    }
    return true;
}

bool LoadTagFile(TablePtr* table, const std::string& path, std::string* error) {
    TagSource source;
    if (!ReadTagFile(path, &source, error)) {
        *table = NewTable(0);
        return false;
    }
    return LoadTagSources(table, {source}, error);
}

bool ParseTime(const char* text, TagTime* out) {
    if (!text) return false;
    int year, month, day, hour, minute, second, consumed = 0;
    // %n stores the number of characters read and does not count towards the 6.
    if (sscanf(text, "%4d-%2d-%2d %2d:%2d:%2d%n", &year, &month, &day, &hour, &minute, &second,
               &consumed) != 6) {
        return false;
    }
    /* sscanf skips blanks and takes signs; insist on the plain digit form. */
    static const char kPattern[] = "dddd-dd-dd dd:dd:dd";
    // The length of 2024-03-01 12:30:00. It also proves that the 19 characters compared below
    // exist.
    if (consumed != 19) return false;
    for (int i = 0; i < 19; ++i) {
        bool digit = text[i] >= '0' && text[i] <= '9';
        if (kPattern[i] == 'd' ? !digit : text[i] != kPattern[i]) return false;
    }
    int milliseconds = 0;
    const char* rest = text + 19;
    // A fraction has exactly three digits: .050 gives 50 and .5 is refused. The tests stop at the
    // first that fails, so they do not read past the terminator.
    if (*rest == '.') {
        if (!(rest[1] >= '0' && rest[1] <= '9' && rest[2] >= '0' && rest[2] <= '9' &&
              rest[3] >= '0' && rest[3] <= '9')) {
            return false;
        }
        milliseconds = (rest[1] - '0') * 100 + (rest[2] - '0') * 10 + (rest[3] - '0');
        rest += 4;
    }
    if (*rest != '\0') return false;
    // The month is checked before DaysInMonth uses it as an index. *out is written after this last
    // test, so a refused text leaves it alone.
    if (year < 1601 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) ||
        hour > 23 || minute > 59 || second > 59) {
        return false;
    }
    out->year = static_cast<uint16_t>(year);
    out->month = static_cast<uint16_t>(month);
    out->day = static_cast<uint16_t>(day);
    out->dayOfWeek = static_cast<uint16_t>(DayOfWeek(year, month, day));
    out->hour = static_cast<uint16_t>(hour);
    out->minute = static_cast<uint16_t>(minute);
    out->second = static_cast<uint16_t>(second);
    out->milliseconds = static_cast<uint16_t>(milliseconds);
    return true;
}

std::string FormatTime(const TagTime& time) {
    // Year 0 marks a time that was not set, as ReadRows leaves it for an empty cell.
    if (time.year == 0) return "-";
    char buffer[64];
    snprintf(buffer, sizeof buffer, "%04u-%02u-%02u %02u:%02u:%02u.%03u", time.year, time.month,
             time.day, time.hour, time.minute, time.second, time.milliseconds);
    return buffer;
}

}  // namespace tagdb
}  // namespace vesk
