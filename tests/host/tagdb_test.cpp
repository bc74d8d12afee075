/*
 * This file contains the unit tests of the testbed's tag database model:
 * which tag files it accepts and how it refuses the others, how each command
 * opcode changes the table, the console's sets, the event-log line, and the
 * real-to-integer conversion that HALSPT exposes.
 */
#include "testbed/tagdb/tagdb.h"

#include <ctype.h>
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <limits>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "catalogue/command_block.h"

namespace {

using vesk::RdbCommand;
using namespace vesk::tagdb;

// The eight values run year, month, day of week, day, hour, minute, second, millisecond. The 5 is
// therefore the Friday that 15 March 2024 was, and the time is 10:20:30.400. Whoever changes the
// date has to change the weekday with it.
const TagTime kNow = {2024, 3, 5, 15, 10, 20, 30, 400};

/* Loads `csv` and fails the test with the loader's reason when refused. */
TablePtr Load(const std::string& csv) {
    // The loader is handed the address of the owning pointer and not the table itself, so the
    // table returned here need not be the one made on this line, nor keep its size of 0 tags.
    auto table = NewTable(0);
    std::string error;
    // EXPECT and not ASSERT, because the fatal macros return without a value and do not compile in
    // a function that returns a table. After a refusal the caller goes on with a table of no tags.
    EXPECT_TRUE(LoadTagText(&table, csv, "t.csv", &error)) << error;
    return table;
}

// Resolves "Tag" or "Tag.Field" to an index and a field id and reads the point through ReadPoint.
// A point that cannot be found fails the running test and yields a value of zeros, so the caller's
// comparisons stay defined.
Value PointValue(const Table& table, const std::string& point) {
    // The whole text is tried as a tag name first, and split at its first dot when no such tag
    // exists. "PLC1:N7.5" is thus found as one tag, while "Level.HiLimit" becomes tag "Level" and
    // field "HiLimit". With npos the substr below takes the full text.
    size_t dot = FindTag(table, point.c_str()) != 0 ? std::string::npos : point.find('.');
    std::string tag = point.substr(0, dot);
    // Field 0 stands for the value of the tag itself, as in the command blocks further down.
    uint16_t field = 0;
    if (dot != std::string::npos) field = FieldIdFromName(point.substr(dot + 1).c_str());
    Value value;
    memset(&value, 0, sizeof value);
    const TagRecord* t = TagAt(table, FindTag(table, tag.c_str()));
    EXPECT_NE(t, nullptr) << point;
    if (t) {
        EXPECT_TRUE(ReadPoint(table, FindTag(table, tag.c_str()), field, &value)) << point;
    }
    return value;
}

/* ---- tag files that load ---- */

struct AcceptCase {
    // Becomes the last part of the test's name, so it must be unique within its table and made of
    // letters, digits and underscores, as GoogleTest demands of parameter names.
    const char* description;
    const char* csv;
    const char* point; /* Tag or Tag.Field to look at */
    // A message gives the number its text spells, so "42" reads 42, and 0 when the text is no
    // number.
    double analog;     /* expected analog view */
    // A discrete point keeps its byte, so 2 stays 2. The other kinds give 1 for a number that is
    // not zero: the integer -12 reads 1 and the quality 24 reads 1.
    int discrete;      /* expected discrete view */
    const char* text;  /* expected text view */
};

class TagdbFileAccepts : public testing::TestWithParam<AcceptCase> {};

TEST_P(TagdbFileAccepts, PointReadsAsWritten) {
    const AcceptCase& c = GetParam();
    auto table = Load(c.csv);
    Value value = PointValue(*table, c.point);
    // The comparison of doubles is exact. A new case therefore needs a number that binary floating
    // point holds exactly, as 90.5, 12.5 and 4294967301 are.
    EXPECT_EQ(value.analog, c.analog);
    EXPECT_EQ(value.discrete, c.discrete);
    EXPECT_STREQ(value.text, c.text);
}

// Types may be written as a word or a number: 1 is discrete, 2 integer, 3 real and 4 message. Type
// 5 has no word in this table, yet loads by its number and reads as a number. The integer
// 4294967301 is 2^32 + 5, so a value cut to 32 bits would show up as 5. A row may have fewer cells
// than the header; the missing ones count as not given.
const AcceptCase kAcceptCases[] = {
    {"discrete_by_number", "name,type,value\nPump,1,1\n", "Pump", 1, 1, "1"},
    {"discrete_byte_kept_whole", "name,type,value\nPump,discrete,2\n", "Pump", 2, 2, "2"},
    {"discrete_by_word", "name,type,value\nPump,discrete,ON\n", "Pump", 1, 1, "1"},
    {"integer_negative", "name,type,value\nCount,integer,-12\n", "Count", -12, 1, "-12"},
    {"integer_beyond_32_bits", "name,type,value\nBig,2,4294967301\n", "Big", 4294967301.0, 1,
     "4294967301"},
    {"real_with_exponent", "name,type,value\nLevel,real,1.5e3\n", "Level", 1500, 1, "1500"},
    {"real_empty_is_zero", "name,type,value\nLevel,3,\n", "Level", 0, 0, "0"},
    {"message_plain", "name,type,value\nNote,message,hello world\n", "Note", 0, 0, "hello world"},
    {"message_quoted_comma_and_quote", "name,type,value\nNote,4,\"a, \"\"b\"\"\"\n", "Note", 0, 0,
     "a, \"b\""},
    {"message_that_is_a_number", "name,type,value\nNote,4,42\n", "Note", 42, 1, "42"},
    {"field_by_name", "name,type,value,HiLimit\nLevel,real,1,90.5\n", "Level.HiLimit", 90.5, 1,
     "90.5"},
    {"field_name_any_case", "name,type,value,engunits\nLevel,real,1,m3/h\n", "Level.EngUnits", 0, 0,
     "m3/h"},
    /* Any field of the catalogue, each read in the kind its value type gives. */
    {"catalogue_text_field", "name,type,value,alarmuserdefstr\nLevel,real,1,check seal\n",
     "Level.AlarmUserDefStr", 0, 0, "check seal"},
    {"catalogue_number_field", "name,type,value,ROCPct\nLevel,real,1,12.5\n", "Level.ROCPct", 12.5,
     1, "12.5"},
    {"tag_reference_field_is_text", "name,type,value,TagID\nLevel,real,1,T-100\n", "Level.TagID", 0,
     0, "T-100"},
    {"bit_field_17_is_a_name", "name,type,value,17\nCount,integer,1,1\n", "Count.17", 1, 1, "1"},
    {"limit_of_a_discrete_tag_is_discrete", "name,type,value,MaxEU\nPump,discrete,0,on\n",
     "Pump.MaxEU", 1, 1, "1"},
    {"derived_name_field", "name,type,value\nLevel,real,1\n", "Level.Name", 0, 0, "Level"},
    {"derived_value_field", "name,type,value\nLevel,real,2.5\n", "Level.Value", 2.5, 1, "2.5"},
    {"derived_quality_field", "name,type,value,quality\nLevel,real,1,0x18\n", "Level.Quality", 24,
     1, "24"},
    {"comments_blank_lines_crlf_and_bom",
     "\xEF\xBB\xBF# plant\r\n\r\nname,type,value\r\n  # more\r\nLevel,real,3\r\n", "Level", 3, 1,
     "3"},
    {"header_any_case_and_fewer_cells", "NAME,Type,VALUE,HiLimit,quality\nLevel,real,4\n", "Level",
     4, 1, "4"},
    {"unknown_type_by_number", "name,type,value\nOdd,5,6\n", "Odd", 6, 1, "6"},
};

// GoogleTest runs the suite above once per row. Without this instantiation the TEST_P body would
// have no parameters to run with.
INSTANTIATE_TEST_SUITE_P(Cases, TagdbFileAccepts, testing::ValuesIn(kAcceptCases),
                         [](const testing::TestParamInfo<AcceptCase>& info) {
                             return std::string(info.param.description);
                         });

// Indexes start at 1 in the order of the rows. The rows differ on purpose: A leaves quality and
// time empty and shows the defaults, a year of 0 among them, while B gives both and shows that a
// quality of 0 is kept and not taken for a missing one.
TEST(TagdbFile, QualityTimeAndIndexesFollowTheFile) {
    auto table = Load(
        "name,type,value,quality,time\n"
        "A,real,1,,\n"
        "B,real,2,0,2023-12-31 23:59:58.125\n");
    // Fatal, because the two records are dereferenced below without a check for null.
    ASSERT_EQ(table->tagCount, 2u);
    EXPECT_EQ(FindTag(*table, "A"), 1);
    EXPECT_EQ(FindTag(*table, "b"), 2);
    const TagRecord* a = TagAt(*table, 1);
    const TagRecord* b = TagAt(*table, 2);
    EXPECT_EQ(a->quality, kDefaultQuality);
    EXPECT_EQ(a->time.year, 0);
    EXPECT_EQ(b->quality, 0);
    EXPECT_EQ(FormatTime(b->time), "2023-12-31 23:59:58.125");
    EXPECT_EQ(b->time.dayOfWeek, 0); /* a Sunday */
    // With two tags, 3 is the first index past the end. Index 0 means "no tag", which is what
    // FindTag returns for an unknown name, so its result may be passed on to TagAt unchecked as
    // long as the pointer is then tested.
    EXPECT_EQ(TagAt(*table, 3), nullptr);
    EXPECT_EQ(TagAt(*table, 0), nullptr);
}

/* ---- tag files that are refused ---- */

struct RefuseCase {
    const char* description;
    const char* csv;
    int line;           /* the line the reason names; 0 for the whole file */
    const char* reason; /* a part of the reason */
};

class TagdbFileRefuses : public testing::TestWithParam<RefuseCase> {};

TEST_P(TagdbFileRefuses, WithFileLineAndReasonAndAnEmptyTable) {
    const RefuseCase& c = GetParam();
    auto table = NewTable(0);
    std::string error;
    EXPECT_FALSE(LoadTagText(&table, c.csv, "plant.csv", &error));
    std::string where = c.line ? "plant.csv:" + std::to_string(c.line) + ": " : "plant.csv: ";
    EXPECT_EQ(error.compare(0, where.size(), where), 0) << error;
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    EXPECT_EQ(table->tagCount, 0u);
    EXPECT_TRUE(IsValidTable(*table));
}

// Some rows mark the edge of a rule by sitting beside an accepted one. Type 5 loads but 0 and 256
// do not. "0017" is refused as the number 17 and answered with HiLimit, although the column "17"
// is accepted as the name of a bit field. A discrete cell takes 2 but not 256. A cell count above
// the header's is refused, while a lower one is not.
const RefuseCase kRefuseCases[] = {
    {"empty_file", "", 0, "no header"},
    {"only_comments", "# nothing\n\n", 0, "no header"},
    {"header_wrong_order", "type,name,value\n", 1, "name,type,value"},
    {"header_unknown_column", "name,type,value,Colour\n", 1, "unknown column Colour"},
    {"header_name_as_field", "name,type,value,Name\n", 1, "cannot be a field column"},
    {"header_column_twice", "name,type,value,HiLimit,hilimit\n", 1, "given twice"},
    /* A field id where a name belongs: the reason names the field to write. */
    {"header_field_by_number", "name,type,value,117\n", 1,
     "field 117: name fields by name, for instance Quality"},
    {"header_number_of_no_field", "name,type,value,300\n", 1,
     "field 300: name fields by name; no field has the id 300"},
    {"header_number_with_zeros", "name,type,value,0017\n", 1,
     "field 0017: name fields by name, for instance HiLimit"},
    {"unknown_type", "name,type,value\nA,float,1\n", 2, "unknown tag type float"},
    {"type_zero", "name,type,value\nA,0,1\n", 2, "unknown tag type"},
    {"type_too_large", "name,type,value\nA,256,1\n", 2, "unknown tag type"},
    {"real_not_a_number", "# c\nname,type,value\nA,real,12abc\n", 3, "not a number"},
    {"integer_with_fraction", "name,type,value\nA,integer,2.5\n", 2, "whole number"},
    {"discrete_out_of_range", "name,type,value\nA,discrete,256\n", 2, "not a discrete value"},
    {"message_too_long",
     "name,type,value\nA,message,"
     "012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789"
     "01234567890123456789012345678901234567890123456789012345678901234567890123456789\n",
     2, "longer than"},
    {"duplicate_name_any_case", "name,type,value\nTank,real,1\nTANK,real,2\n", 3,
     "already defined"},
    {"name_with_dot", "name,type,value\nTank.HiLimit,real,1\n", 2, "not a tag name"},
    {"name_empty", "name,type,value\n,real,1\n", 2, "needs a name"},
    {"too_many_cells", "name,type,value\nA,real,1,2\n", 2, "4 cells"},
    {"unclosed_quote", "name,type,value\nA,message,\"abc\n", 2, "not closed"},
    {"quote_inside_cell", "name,type,value\nA,message,ab\"c\n", 2, "quote inside"},
    {"bad_quality", "name,type,value,quality\nA,real,1,70000\n", 2, "quality"},
    {"bad_time", "name,type,value,time\nA,real,1,2023-02-29 00:00:00\n", 2, "time must read"},
    {"bad_field_value", "name,type,value,HiLimit\nA,real,1,high\n", 2, "HiLimit: not a number"},
    {"discrete_field_takes_no_real", "name,type,value,Alarm\nA,real,1,2.5\n", 2,
     "Alarm: not a discrete value"},
};

INSTANTIATE_TEST_SUITE_P(Cases, TagdbFileRefuses, testing::ValuesIn(kRefuseCases),
                         [](const testing::TestParamInfo<RefuseCase>& info) {
                             return std::string(info.param.description);
                         });

TEST(TagdbFile, ZeroByteInsideTheTextIsRefused) {
    /* The table above holds C strings; this case needs the byte itself. */
    auto table = NewTable(0);
    std::string error;
    // The length is passed because a string built from the bare literal would end at the zero byte
    // and lose what follows. The header line has 16 bytes and the row 10, the zero included, which
    // makes 26. Changing the text means counting again.
    EXPECT_FALSE(
        LoadTagText(&table, std::string("name,type,value\nA,re\0al,1\n", 26), "z.csv", &error));
    EXPECT_NE(error.find("zero byte"), std::string::npos) << error;
}

TEST(TagdbFile, TheSampleInExamplesLoads) {
    // Finds the source tree from the path the compiler was given for this source, cutting at the
    // last "tests/host/" so that an outer directory of the same name does no harm. A relative
    // compile path gives a relative root, and then the test has to run from the directory the
    // compiler ran in.
    std::string here = __FILE__;
    std::string root = here.substr(0, here.rfind("tests/host/"));
    auto table = NewTable(0);
    std::string error;
    ASSERT_TRUE(LoadTagFile(&table, root + "examples/tags-sample.csv", &error)) << error;
    EXPECT_EQ(table->tagCount, 11u);
    // The texts show that quoting is undone on loading: a comma inside quotes belongs to the cell,
    // and a doubled quote becomes a single one.
    EXPECT_STREQ(PointValue(*table, "Valve7.Comment").text, "Bypass valve, manual");
    EXPECT_STREQ(PointValue(*table, "OperatorNote.Comment").text, "Set by the \"Notes\" screen");
    EXPECT_EQ(PointValue(*table, "Tank1Level.HiHiLimit").analog, 95);
    EXPECT_EQ(TagAt(*table, FindTag(*table, "Valve7"))->quality, 0x18);
    EXPECT_EQ(TagAt(*table, FindTag(*table, "Tank1Ref"))->type, kTypeTagReference);
    // The dot belongs to the tag's name here, so PointValue has to find the tag by the whole text
    // before it thinks of splitting it.
    EXPECT_EQ(PointValue(*table, "PLC1:N7.5").analog, 17);
}

/* A remote reference is one name, dots included: a tag may stand for one,
 * and setting it by name reaches the tag, not a field called "5". */
TEST(TagdbFile, RemoteReferenceNamesAreTagsOfTheirOwn) {
    auto table = NewTable(0);
    std::string error;
    // After the C++ escapes the second name begins with two backslashes. Both names hold a colon,
    // and the first also a dot, which an ordinary tag name may not contain.
    ASSERT_TRUE(LoadTagText(&table, "name,type,value\nPLC1:N7.5,integer,3\n\\\\N2:B3,discrete,1\n",
                            "remote.csv", &error))
        << error;
    Outcome outcome = SetPoint(*table, "PLC1:N7.5", "9", kNow);
    EXPECT_TRUE(outcome.error.empty()) << outcome.error;
    EXPECT_EQ(PointValue(*table, "PLC1:N7.5").analog, 9);
    EXPECT_NE(FindTag(*table, "\\\\N2:B3"), 0);
    // The same item without "PLC1:" in front is an ordinary name, and there the dot is refused,
    // since it would separate a tag from its field.
    EXPECT_FALSE(LoadTagText(&table, "name,type,value\nN7.5,integer,3\n", "plain.csv", &error));
}

TEST(TagdbFile, MissingFileIsRefusedWithItsPath) {
    auto table = NewTable(0);
    std::string error;
    EXPECT_FALSE(LoadTagFile(&table, "/nonexistent/tags.csv", &error));
    // The path stands without a line number, because nothing was read that a line could be named
    // for.
    EXPECT_EQ(error, "/nonexistent/tags.csv: cannot open the file");
}

TEST(TagdbFile, TableFullIsRefusedOnTheLineThatOverflows) {
    std::string csv = "name,type,value\n";
    for (int i = 0; i <= static_cast<int>(kMaxTags); ++i)
        csv += "T" + std::to_string(i) + ",real,1\n";
    auto table = NewTable(0);
    std::string error;
    EXPECT_FALSE(LoadTagText(&table, csv, "big.csv", &error));
    // rfind with position 0 can match at the very start and nowhere else, so a result of 0 means
    // "begins with". The tests below use the same idiom.
    EXPECT_EQ(error.rfind("big.csv:" + std::to_string(static_cast<int>(kMaxTags) + 2) + ": ", 0),
              0u)
        << error;
    EXPECT_NE(error.find("full"), std::string::npos);
}

/* ---- commands ---- */

RdbCommand Block(uint8_t opcode, uint16_t tag, uint16_t field) {
    // Builds a block with its header set and its value bytes still full of 0xEE. The helpers below
    // overwrite the part of the value their command uses. Whatever else the table code reads by
    // mistake is then 0xEE and not a harmless zero, and shows up in the compared value or text.
    RdbCommand block;
    memset(&block, 0xEE, sizeof block); /* what an earlier command might have left */
    block.opcode = opcode;
    block.tagIndex = tag;
    block.viewId = vesk::kDefaultViewId;
    block.fieldType = field;
    block.processed = 0;
    return block;
}

// The number goes in as the eight raw bytes of a double. Integer commands use this helper too,
// because they carry their value in the same form.
RdbCommand RealBlock(uint8_t opcode, uint16_t tag, uint16_t field, double v) {
    RdbCommand block = Block(opcode, tag, field);
    memcpy(block.value, &v, sizeof v);
    return block;
}

// Copies the text with its terminating zero, so the text and that zero must fit in the value
// bytes. What follows the zero stays 0xEE, and a reader that ran past the end of the text would
// return it.
RdbCommand TextBlock(uint8_t opcode, uint16_t tag, uint16_t field, const char* text) {
    RdbCommand block = Block(opcode, tag, field);
    memcpy(block.value, text, strlen(text) + 1);
    return block;
}

// The row order fixes the tag indexes that the command tests use as plain numbers: Pump 1, Count
// 2, Level 3, Note 4. Level alone stores fields, a HiLimit of 80 and EngUnits of m; the empty
// cells of the other rows store none. A new tag belongs at the end, and it would also make index 5
// valid, which the refusal tests rely on being unknown.
const char kPlant[] =
    "name,type,value,HiLimit,EngUnits\n"
    "Pump,discrete,0,,\n"
    "Count,integer,3,,\n"
    "Level,real,1.5,80,m\n"
    "Note,message,idle,,\n";

struct CommandCase {
    const char* description;
    RdbCommand block;
    const char* point;
    double analog;
    const char* text;
    // The full description, compared for equality and not searched for, so a change in its wording
    // fails here.
    const char* described;
};

class TagdbCommandApplies : public testing::TestWithParam<CommandCase> {};

TEST_P(TagdbCommandApplies, ChangesThePointAndStampsTheTag) {
    const CommandCase& c = GetParam();
    auto table = Load(kPlant);
    Outcome outcome = ApplyCommand(*table, c.block, kNow);
    // Fatal, so that a refused command reports its reason and does not go on to fail on each value
    // that was never written.
    ASSERT_TRUE(outcome.applied) << outcome.error;
    EXPECT_TRUE(outcome.changed);
    EXPECT_EQ(outcome.tagIndex, c.block.tagIndex);
    EXPECT_EQ(outcome.description, c.described);
    Value value = PointValue(*table, c.point);
    EXPECT_EQ(value.analog, c.analog);
    EXPECT_STREQ(value.text, c.text);
    const TagRecord* tag = TagAt(*table, c.block.tagIndex);
    // Exactly one change for one command, also where the command went to a field and not to the
    // value of the tag itself.
    EXPECT_EQ(tag->changeCount, 1u);
    EXPECT_EQ(FormatTime(tag->time), FormatTime(kNow));
    // The sequence number must be even once the call has returned, in the manner of a sequence
    // lock, where an odd number means that a write is under way.
    EXPECT_EQ(tag->seq % 2, 0u);
}

// The numbers after the opcode are the tag index and the field id: 6 is Alarm, 17 HiLimit, 18
// LoLimit, 117 Quality and 137 EngUnits. LoLimit and Alarm are not in the loaded table, so these
// commands also show a field being created. Field 5 is Value and writes the tag itself: the point
// read back is "Level", while the description still says "Level.Value".
const CommandCase kCommandCases[] = {
    {"set_integer", RealBlock(vesk::kRdbSetInteger, 2, 0, 7), "Count", 7, "7", "Count = 7"},
    {"set_real", RealBlock(vesk::kRdbSetReal, 3, 0, -0.25), "Level", -0.25, "-0.25",
     "Level = -0.25"},
    {"set_discrete_byte_as_sent",
     [] {
         RdbCommand b = Block(vesk::kRdbSetDiscrete, 1, 0);
         // A discrete command uses the first value byte and no more; the next ones are still 0xEE.
         // The 2 has to come back as 2 and not be turned into 1.
         b.value[0] = 2;
         return b;
     }(),
     "Pump", 2, "2", "Pump = 2"},
    {"set_message", TextBlock(vesk::kRdbSetMessage, 4, 0, "run \"fast\""), "Note", 0,
     "run \"fast\"", "Note = \"run \\\"fast\\\"\""},
    {"set_field_discrete",
     [] {
         RdbCommand b = Block(vesk::kRdbSetFieldDiscrete, 3, 6);
         b.value[0] = 1;
         return b;
     }(),
     "Level.Alarm", 1, "1", "Level.Alarm = 1"},
    {"set_field_integer", RealBlock(vesk::kRdbSetFieldInteger, 3, 18, 5), "Level.LoLimit", 5, "5",
     "Level.LoLimit = 5"},
    {"set_field_real", RealBlock(vesk::kRdbSetFieldReal, 3, 17, 42.5), "Level.HiLimit", 42.5,
     "42.5", "Level.HiLimit = 42.5"},
    {"set_field_message", TextBlock(vesk::kRdbSetFieldMessage, 3, 137, "ft"), "Level.EngUnits", 0,
     "ft", "Level.EngUnits = \"ft\""},
    {"set_field_value_is_the_tag", RealBlock(vesk::kRdbSetFieldReal, 3, 5, 9), "Level", 9, "9",
     "Level.Value = 9"},
    {"set_field_quality", RealBlock(vesk::kRdbSetFieldInteger, 3, 117, 64), "Level.Quality", 64,
     "64", "Level.Quality = 64"},
};

INSTANTIATE_TEST_SUITE_P(Opcodes, TagdbCommandApplies, testing::ValuesIn(kCommandCases),
                         [](const testing::TestParamInfo<CommandCase>& info) {
                             return std::string(info.param.description);
                         });

struct RefusedCommandCase {
    const char* description;
    RdbCommand block;
    const char* reason;
};

class TagdbCommandRefused : public testing::TestWithParam<RefusedCommandCase> {};

TEST_P(TagdbCommandRefused, LeavesTheTableAsItWas) {
    const RefusedCommandCase& c = GetParam();
    auto table = Load(kPlant);
    // Taken after the load and before the command, so that the comparison of bytes at the end
    // shows what the command did and nothing that the load did.
    auto before = std::make_unique<Table>(*table);
    Outcome outcome = ApplyCommand(*table, c.block, kNow);
    EXPECT_FALSE(outcome.applied);
    EXPECT_FALSE(outcome.changed);
    EXPECT_NE(outcome.error.find(c.reason), std::string::npos) << outcome.error;
    EXPECT_EQ(memcmp(before.get(), table.get(), sizeof(Table)), 0);
}

// Fills the whole value with 'x' so that no zero byte is left anywhere in it. The command has to
// be refused and not cut short, unlike the text of an acknowledgement, which may fill its space.
RdbCommand UnterminatedText() {
    RdbCommand b = Block(vesk::kRdbSetMessage, 4, 0);
    memset(b.value, 'x', sizeof b.value);
    return b;
}

RdbCommand FieldsFull() {
    // Field 999 is neither stored with Level nor among the ids from 400 up that the test below
    // writes, so the command needs a slot of its own.
    return RealBlock(vesk::kRdbSetFieldReal, 3, 999, 1);
}

// The loaded table has four tags, which makes 5 the first index past the end; 65535 is the largest
// a 16-bit index can hold. Opcode 9 comes right after SetFieldMessage, which is 8. Field 0 is
// normal for a command on the tag itself but refused in a field command. Acknowledgements and
// alarm entries have their tag index checked as well, though they set no value.
const RefusedCommandCase kRefusedCases[] = {
    {"unknown_opcode", RealBlock(9, 3, 0, 1), "unknown opcode 9"},
    {"opcode_zero", RealBlock(0, 3, 0, 1), "unknown opcode 0"},
    {"tag_index_zero", RealBlock(vesk::kRdbSetReal, 0, 0, 1), "no tag 0"},
    {"tag_index_past_the_end", RealBlock(vesk::kRdbSetReal, 5, 0, 1), "no tag 5"},
    {"tag_index_past_capacity", RealBlock(vesk::kRdbSetReal, 65535, 0, 1), "no tag 65535"},
    {"field_command_without_field", RealBlock(vesk::kRdbSetFieldReal, 3, 0, 1), "names no field"},
    {"name_field_is_fixed", TextBlock(vesk::kRdbSetFieldMessage, 3, 26, "x"), "cannot be set"},
    {"message_without_terminator", UnterminatedText(), "no terminating zero"},
    {"ack_unknown_tag", TextBlock(vesk::kRdbAckRemote, 9, 0, "x"), "no tag 9"},
    {"alarm_entry_unknown_tag", Block(vesk::kRdbAlmBufAddEntry, 0, 0), "no tag 0"},
};

INSTANTIATE_TEST_SUITE_P(Opcodes, TagdbCommandRefused, testing::ValuesIn(kRefusedCases),
                         [](const testing::TestParamInfo<RefusedCommandCase>& info) {
                             return std::string(info.param.description);
                         });

TEST(TagdbCommand, FieldSlotsRunOutWithAClearRefusal) {
    auto table = Load(kPlant);
    /* Level has HiLimit and EngUnits; fill the remaining slots. */
    for (int i = 0; i < kFieldsPerTag - 2; ++i) {
        // Each round uses a new id and so takes a new slot; writing the same id again would reuse
        // the first. The value 0 of the first round must take a slot like the others, or the later
        // command for field 999 would still find room.
        Outcome o = ApplyCommand(*table, RealBlock(vesk::kRdbSetFieldReal, 3, 400 + i, i), kNow);
        ASSERT_TRUE(o.applied) << o.error;
    }
    Outcome full = ApplyCommand(*table, FieldsFull(), kNow);
    EXPECT_FALSE(full.applied);
    EXPECT_NE(full.error.find("no room"), std::string::npos) << full.error;
    /* An existing field can still be written. */
    EXPECT_TRUE(ApplyCommand(*table, RealBlock(vesk::kRdbSetFieldReal, 3, 17, 1), kNow).applied);
}

TEST(TagdbCommand, SameValueAgainIsAppliedButIsNoChange) {
    auto table = Load(kPlant);
    ASSERT_TRUE(ApplyCommand(*table, RealBlock(vesk::kRdbSetReal, 3, 0, 8), kNow).changed);
    // The second command differs from the first in its time alone. If a repeated value were
    // stamped again, the hour would become 11 and the change count 2.
    TagTime later = kNow;
    later.hour = 11;
    Outcome again = ApplyCommand(*table, RealBlock(vesk::kRdbSetReal, 3, 0, 8), later);
    EXPECT_TRUE(again.applied);
    EXPECT_FALSE(again.changed);
    EXPECT_EQ(TagAt(*table, 3)->changeCount, 1u);
    EXPECT_EQ(TagAt(*table, 3)->time.hour, kNow.hour);
}

TEST(TagdbCommand, AckKeepsAtMost132CharactersAndCounts) {
    auto table = Load(kPlant);
    RdbCommand block = Block(vesk::kRdbAckRemote, 3, 0);
    // Fills the text space to its last byte. The stored copy has to be cut and given a zero of its
    // own, or the strlen below would run on past it.
    memset(block.value, 'a', vesk::kRdbAckTextSize); /* a full field has no zero byte */
    Outcome outcome = ApplyCommand(*table, block, kNow);
    ASSERT_TRUE(outcome.applied);
    // An acknowledgement has its own counter and text. It leaves the change count at 0, so it does
    // not look like a new value of the tag.
    EXPECT_FALSE(outcome.changed);
    const TagRecord* tag = TagAt(*table, 3);
    EXPECT_EQ(tag->ackCount, 1u);
    EXPECT_EQ(strlen(tag->ackText), 132u);
    EXPECT_EQ(tag->changeCount, 0u);
}

TEST(TagdbCommand, AlarmEntriesFillARingNewestLast) {
    auto table = Load(kPlant);
    // Writes three entries more than the ring holds, so the oldest are overwritten. Counting from
    // 1 makes i equal to the sequence number the entry should get.
    for (uint32_t i = 1; i <= kAlarmBufferSize + 3; ++i) {
        RdbCommand block = Block(vesk::kRdbAlmBufAddEntry, 2, 0);
        block.viewId = 500;
        memcpy(block.value, &i, 4);
        // Ten times the first number, so that an entry with its two numbers swapped or read from
        // the same place would fail.
        uint32_t extra = i * 10;
        // The offset counts from the start of the block and not from its value bytes, hence the
        // cast of the block's own address.
        memcpy(reinterpret_cast<uint8_t*>(&block) + vesk::kRdbEntryExtraOffset, &extra, 4);
        ASSERT_TRUE(ApplyCommand(*table, block, kNow).applied);
    }
    EXPECT_EQ(table->alarmCount, uint32_t(kAlarmBufferSize + 3));
    // The count goes on past the size of the ring, and the remainder gives the slot. With 3
    // entries too many, the newest is at (size + 2) % size, which is slot 2 in a ring of more than
    // two entries.
    const AlarmEntry& newest = table->alarms[(table->alarmCount - 1) % kAlarmBufferSize];
    EXPECT_EQ(newest.seq, table->alarmCount);
    EXPECT_EQ(newest.tagIndex, 2);
    EXPECT_EQ(newest.viewId, 500);
    EXPECT_EQ(newest.entryValue, uint32_t(kAlarmBufferSize + 3));
    EXPECT_EQ(newest.entryExtra, uint32_t(kAlarmBufferSize + 3) * 10);
}

TEST(TagdbCommand, LogLineCarriesEveryPartAndEscapesTexts) {
    auto table = Load(kPlant);
    RdbCommand block = TextBlock(vesk::kRdbSetFieldMessage, 3, 137, "a\"b\\c\n\x01");
    Outcome outcome = ApplyCommand(*table, block, kNow);
    std::string line = CommandLogLine(*table, block, outcome);
    // Compares the beginning of the line, as far as the block bytes are known. In the hex, 08 is
    // the opcode, ee a byte that Block left filled, 0300 tag 3 with its low byte first, and the
    // two 8900 are the view and the field. Both are 137, the view from Block's default and the
    // field from the call above.
    EXPECT_EQ(
        line.rfind(
            "{\"opcode\":8,\"command\":\"SetFieldMessage\",\"tagIndex\":3,\"tag\":\"Level\","
            "\"view\":137,\"field\":137,\"fieldName\":\"EngUnits\","
            "\"value\":\"a\\\"b\\\\c\\n\\u0001\",\"processed\":true,\"block\":\"08ee030089008900",
            0),
        0u)
        << line;
    EXPECT_EQ(line.back(), '}');
    // The newline in the text must not survive as such, or one command would spread over two lines
    // of the log.
    EXPECT_EQ(line.find('\n'), std::string::npos);
}

TEST(TagdbCommand, LogLineOfARefusalNamesTheError) {
    auto table = Load(kPlant);
    RdbCommand block = RealBlock(vesk::kRdbSetReal, 3, 0, std::numeric_limits<double>::quiet_NaN());
    // The opcode is replaced after the block is built. The message gives it in decimal, so 0x33
    // appears as 51, and a command without a known opcode has null for its name.
    block.opcode = 0x33;
    Outcome outcome = ApplyCommand(*table, block, kNow);
    std::string line = CommandLogLine(*table, block, outcome);
    EXPECT_NE(line.find("\"command\":null"), std::string::npos) << line;
    EXPECT_NE(line.find("\"processed\":false,\"error\":\"unknown opcode 51\""), std::string::npos)
        << line;
}

TEST(TagdbCommand, NonFiniteRealsAreLoggedAsStrings) {
    auto table = Load(kPlant);
    RdbCommand block = RealBlock(vesk::kRdbSetReal, 3, 0, -std::numeric_limits<double>::infinity());
    std::string line = CommandLogLine(*table, block, ApplyCommand(*table, block, kNow));
    // JSON has no way to write an infinity as a number, so a bare -inf would make the line
    // unreadable to a parser.
    EXPECT_NE(line.find("\"value\":\"-inf\""), std::string::npos) << line;
}

/* ---- console sets ---- */

struct SetCase {
    const char* description;
    const char* point;
    const char* text;
    bool applied;
    const char* expected; /* the description, or a part of the error */
};

class TagdbConsoleSet : public testing::TestWithParam<SetCase> {};

TEST_P(TagdbConsoleSet, AppliesOrExplains) {
    const SetCase& c = GetParam();
    auto table = Load(kPlant);
    Outcome outcome = SetPoint(*table, c.point, c.text, kNow);
    EXPECT_EQ(outcome.applied, c.applied) << outcome.error;
    // Picks the text by the outcome the case expects, not by the one it got. If the two differ,
    // the check above has already failed and printed the error.
    const std::string& said = c.applied ? outcome.description : outcome.error;
    EXPECT_NE(said.find(c.expected), std::string::npos) << said;
}

// Whole numbers are taken up to a magnitude of 2^53, beyond which a double no longer holds each of
// them. So -9007199254740992, which is -2^53, is applied, and 18014398509481984, which is 2^54, is
// refused although a double can hold it. "inf" is refused for an integer too. A number behind the
// dot works where it is itself a field name, as 17 is, and is otherwise answered with the name to
// use.
const SetCase kSetCases[] = {
    {"real_tag", "Level", "12.5", true, "Level = 12.5"},
    {"tag_name_any_case", "level", "1", true, "Level = 1"},
    {"discrete_word", "Pump", "on", true, "Pump = 1"},
    {"message_with_blanks", "Note", "two words", true, "Note = \"two words\""},
    {"field_by_name", "Level.HiLimit", "95", true, "Level.HiLimit = 95"},
    {"new_field_of_the_catalogue", "Level.alarmuserdefstr", "x", true,
     "Level.AlarmUserDefStr = \"x\""},
    {"bit_field_by_its_name", "Count.17", "1", true, "Count.17 = 1"},
    {"field_by_number", "Level.117", "0", false,
     "field 117: name fields by name, for instance Quality"},
    {"field_by_number_of_value", "Level.5", "1", false,
     "field 5: name fields by name, for instance Value"},
    {"field_by_number_of_no_field", "Level.300", "x", false,
     "field 300: name fields by name; no field has the id 300"},
    {"discrete_field_takes_no_real", "Level.Alarm", "0.5", false, "not a discrete value"},
    {"quality", "Level.Quality", "0", true, "Level.Quality = 0"},
    {"unknown_tag", "Nope", "1", false, "no tag named Nope"},
    {"unknown_field", "Level.Colour", "1", false, "no field named Colour"},
    {"not_a_number", "Level", "high", false, "not a number"},
    {"discrete_too_big", "Pump", "300", false, "not a discrete value"},
    {"name_is_fixed", "Level.Name", "x", false, "cannot be set"},
    {"empty_point", "", "1", false, "no tag named"},
    /* A set is checked as the tag file checks the same cell. */
    {"integer_whole", "Count", "-9007199254740992", true, "Count = -9007199254740992"},
    {"integer_huge", "Count", "1e300", false, "whole number"},
    {"integer_fraction", "Count", "2.5", false, "whole number"},
    {"integer_not_finite", "Count", "inf", false, "whole number"},
    {"integer_past_2_53", "Count", "18014398509481984", false, "whole number"},
    {"quality_too_big", "Level.Quality", "70000", false, "quality"},
    {"quality_negative", "Level.Quality", "-1", false, "quality"},
    {"quality_hex", "Level.Quality", "0x18", true, "Level.Quality = 24"},
};

INSTANTIATE_TEST_SUITE_P(Cases, TagdbConsoleSet, testing::ValuesIn(kSetCases),
                         [](const testing::TestParamInfo<SetCase>& info) {
                             return std::string(info.param.description);
                         });

/* The text behind the dot reads as in a point name of the library: "17"
 * is the bit field 17, not the field whose id is 17 (HiLimit). */
TEST(TagdbConsoleSet, SeventeenIsTheBitFieldNotHiLimit) {
    auto table = Load(kPlant);
    // The two lookups cross: the name "17" has the id 55, and the name HiLimit has the id 17.
    // Reading the text as an id would overwrite the limit of 80 that the loaded table gives Level.
    EXPECT_EQ(FieldIdFromName("17"), 55);
    EXPECT_EQ(FieldIdFromName("HiLimit"), 17);
    Outcome outcome = SetPoint(*table, "Level.17", "1", kNow);
    ASSERT_TRUE(outcome.applied) << outcome.error;
    EXPECT_EQ(outcome.description, "Level.17 = 1");
    Value value;
    // Reads by index and id, so the name lookup is left out and cannot hide a value stored under
    // the wrong id.
    ASSERT_TRUE(ReadPoint(*table, 3, 55, &value));
    EXPECT_EQ(value.discrete, 1);
    EXPECT_EQ(PointValue(*table, "Level.HiLimit").analog, 80) << "HiLimit untouched";
}

/* Every row of the catalogue, by its name in any case, is a field of the
 * tag file and of the console; the rows sharing an id answer with the first
 * row's name. */
TEST(TagdbFields, EveryCatalogueNameIsAFieldOfTheTagFileAndTheConsole) {
    struct Row {
        const char* name;
        uint16_t id;
    };
    // The catalogue is a list of VESK_FIELD lines. The macro defined here keeps the name and id of
    // each and drops the rest, and is undefined afterwards so that another use of the list can
    // define its own. New catalogue rows are tested without any change here.
    const Row rows[] = {
#define VESK_FIELD(name, id, valueType, mask) {name, id},
#include "catalogue/fields.inc"
#undef VESK_FIELD
    };
    std::set<uint16_t> seen;
    for (const Row& row : rows) {
        std::string lower = row.name;
        // The cast to unsigned char is needed because tolower is undefined for negative values
        // other than EOF, and a plain char may be negative.
        for (char& c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        EXPECT_EQ(FieldIdFromName(lower.c_str()), row.id) << row.name;
        // insert reports true the first time an id is seen. Later rows with the same id are thus
        // checked from name to id, but not from id back to name.
        if (seen.insert(row.id).second) {
            EXPECT_STREQ(FieldName(row.id), row.name);
        }
        if (row.id == kFieldName || row.id == kFieldValue) continue; /* the tag's own */
        auto table = NewTable(0);
        std::string error;
        // The cell "1" can be read as a text, a number or a discrete value, so one file serves
        // fields of any of these kinds. The "0" set from the console below is chosen for the same
        // reason.
        EXPECT_TRUE(
            LoadTagText(&table, "name,type,value," + lower + "\nLevel,real,1,1\n", "t.csv", &error))
            << row.name << ": " << error;
        Value value;
        EXPECT_TRUE(ReadPoint(*table, 1, row.id, &value)) << row.name;
        Outcome outcome = SetPoint(*table, ("Level." + lower).c_str(), "0", kNow);
        EXPECT_TRUE(outcome.applied) << row.name << ": " << outcome.error;
    }
}

/* ---- lookups, copies and conversions ---- */

TEST(TagdbTable, LookupIgnoresCaseAndRefusesNonsense) {
    auto table = Load(kPlant);
    EXPECT_EQ(FindTag(*table, "LEVEL"), 3);
    // A name must match in its full length: a shorter beginning or a trailing blank finds nothing.
    // Null and the empty text answer 0 like any unknown name.
    EXPECT_EQ(FindTag(*table, "Leve"), 0);
    EXPECT_EQ(FindTag(*table, "Level "), 0);
    EXPECT_EQ(FindTag(*table, ""), 0);
    EXPECT_EQ(FindTag(*table, nullptr), 0);
}

TEST(TagdbTable, AFullPlantLoadsSizedToItsTagsAndFindsEveryName) {
    std::string csv = "name,type,value,HiLimit\n";
    // Tags whose number divides by 8 get a HiLimit of 5; the others leave the cell empty.
    for (uint32_t i = 0; i < kMaxTags; ++i)
        csv += "Tag" + std::to_string(i) + ",real," + std::to_string(i) + (i % 8 ? ",\n" : ",5\n");
    auto table = Load(csv);
    ASSERT_EQ(table->tagCount, kMaxTags);
    // The number of multiples of 8 below kMaxTags, rounded up because 0 is one of them. For 65535
    // tags that is 65542 / 8 = 8192, from Tag0 to Tag65528. An empty cell must not take a slot, or
    // the count of used fields would not agree.
    uint32_t fields = (kMaxTags + 7) / 8;
    // The loader sizes the table by what the file holds and adds kSpareFieldSlots, which leaves
    // room for fields that are first set while the table is in use.
    EXPECT_EQ(table->bytes, TableBytes(kMaxTags, fields + kSpareFieldSlots));
    EXPECT_EQ(table->fieldsUsed, fields);
    for (uint32_t i = 0; i < kMaxTags; ++i) {
        std::string lower = "tag" + std::to_string(i);
        // Fatal, so that a broken lookup stops at the first name and does not print a failure for
        // each of the 65535 tags.
        ASSERT_EQ(FindTag(*table, lower.c_str()), i + 1) << lower;
    }
    EXPECT_EQ(FindTag(*table, "Tag65535"), 0);
    EXPECT_EQ(PointValue(*table, "Tag65534").analog, 65534);
    EXPECT_EQ(PointValue(*table, "Tag65528.HiLimit").analog, 5);
    /* A table of three tags is small, not the size of the largest. */
    auto small = Load(kPlant);
    EXPECT_LT(small->bytes, 1u << 20);
}

TEST(TagdbTable, NamesThatShareABucketAreAllFound) {
    /* A table of 8 tags has 16 buckets: some of 8 names share one. */
    auto table = NewTable(8, 0);
    std::string error;
    const char* names[] = {"a", "b", "c", "d", "e", "f", "g", "h"};
    for (const char* name : names) ASSERT_NE(AddTag(*table, name, kTypeReal, &error), 0) << error;
    // The result has to be the index of that very tag, i + 1 in the order of adding. Finding some
    // other tag of the same bucket would not do.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(FindTag(*table, names[i]), i + 1);
    EXPECT_EQ(FindTag(*table, "i"), 0);
    // The ninth tag is refused with index 0, and the reason gives the capacity of this table, 8,
    // and not the general limit.
    EXPECT_EQ(AddTag(*table, "x", kTypeReal, &error), 0);
    EXPECT_NE(error.find("full (8 tags)"), std::string::npos) << error;
}

TEST(TagdbTable, FieldSlotsOfTheTableRunOutWithAClearRefusal) {
    // Room for three tags but for two fields in the whole table. The slots are shared: A and B
    // take one each, the second write to A reuses its own, and C finds none left although it has
    // no field yet.
    auto table = NewTable(3, 2);
    std::string error;
    for (const char* name : {"A", "B", "C"}) AddTag(*table, name, kTypeReal, &error);
    EXPECT_TRUE(SetPoint(*table, "A.HiLimit", "1", kNow).applied);
    EXPECT_TRUE(SetPoint(*table, "B.HiLimit", "2", kNow).applied);
    EXPECT_TRUE(SetPoint(*table, "A.HiLimit", "3", kNow).applied) << "a field once there stays";
    Outcome outcome = SetPoint(*table, "C.HiLimit", "4", kNow);
    EXPECT_FALSE(outcome.applied);
    EXPECT_NE(outcome.error.find("all 2 field slots of the table are taken"), std::string::npos)
        << outcome.error;
    const TagRecord* c = TagAt(*table, 3);
    // The refusal comes without a stamp on the tag, and the sequence number is even again, so a
    // reader does not wait for a write that never ends.
    EXPECT_EQ(c->changeCount, 0u);
    EXPECT_EQ(c->seq % 2, 0u);
    Value value;
    EXPECT_FALSE(ReadPoint(*table, 3, FieldIdFromName("HiLimit"), &value));
    EXPECT_EQ(PointValue(*table, "A.HiLimit").analog, 3);
}

TEST(TagdbTable, ReadTagTerminatesTextsAnotherProcessLeftOpen) {
    auto table = Load(kPlant);
    TagRecord* live = TagAt(*table, 4);
    // Writes straight into the stored record, past the functions that would add a zero, to stand
    // for what another process may leave there. ReadTag must put the zero into the copy at its
    // last byte, which gives kTextSize - 1 characters.
    memset(live->value.text, 'z', sizeof live->value.text);
    Tag copy;
    ASSERT_TRUE(ReadTag(*table, 4, &copy));
    EXPECT_EQ(strlen(copy.value.text), size_t(kTextSize - 1));
    EXPECT_FALSE(ReadTag(*table, 5, &copy));
}

TEST(TagdbTable, UnstoredFieldReadsAsAbsent) {
    auto table = Load(kPlant);
    Value value;
    // Field 18 is LoLimit, which the loaded table does not give. The value is not initialised
    // above, so the checks below show that ReadPoint clears it even when it returns false.
    EXPECT_FALSE(ReadPoint(*table, 3, 18, &value));
    EXPECT_EQ(value.analog, 0.0);
    EXPECT_STREQ(value.text, "");
}

/* ---- generators and the synthetic plant ---- */

struct GeneratorCase {
    const char* description;
    const char* cell;
    bool parses;
    // Looked at when the cell parses; in the refused rows the kind and the period of 0 are
    // fillers.
    GeneratorKind kind;
    uint32_t periodMs;
};

class TagdbGeneratorCell : public testing::TestWithParam<GeneratorCase> {};

TEST_P(TagdbGeneratorCell, ParsesOrExplains) {
    const GeneratorCase& c = GetParam();
    Generator g;
    std::string error;
    EXPECT_EQ(ParseGenerator(c.cell, &g, &error), c.parses) << error;
    if (c.parses) {
        EXPECT_EQ(g.kind, c.kind);
        EXPECT_EQ(g.periodMs, c.periodMs);
    } else {
        // A refusal has to show the form to write, whatever the mistake was.
        EXPECT_NE(error.find("KIND PERIOD"), std::string::npos) << error;
    }
}

// The longest period is one day: 86400s gives 86400000 ms and 86401s is refused. At the short end
// 99ms is refused. The number with twenty nines is larger than 64 bits can hold and must be
// refused, not wrapped round to a period that happens to be in range.
const GeneratorCase kGeneratorCases[] = {
    {"sine_seconds", "sine 10s", true, GeneratorKind::kSine, 10000},
    {"ramp_milliseconds", "ramp 500ms", true, GeneratorKind::kRamp, 500},
    {"walk_any_case", "WALK 2s", true, GeneratorKind::kWalk, 2000},
    {"step_longest", "step 86400s", true, GeneratorKind::kStep, 86400000},
    {"too_short", "sine 99ms", false, GeneratorKind::kSine, 0},
    {"too_long", "sine 86401s", false, GeneratorKind::kSine, 0},
    {"no_unit", "sine 10", false, GeneratorKind::kSine, 0},
    {"no_period", "ramp", false, GeneratorKind::kSine, 0},
    {"unknown_kind", "square 1s", false, GeneratorKind::kSine, 0},
    {"huge_number", "sine 99999999999999999999s", false, GeneratorKind::kSine, 0},
    {"negative", "sine -5s", false, GeneratorKind::kSine, 0},
};

INSTANTIATE_TEST_SUITE_P(Cases, TagdbGeneratorCell, testing::ValuesIn(kGeneratorCases),
                         [](const testing::TestParamInfo<GeneratorCase>& info) {
                             return std::string(info.param.description);
                         });

TEST(TagdbGenerator, RampSineAndStepFollowTheirPeriod) {
    // The braces set the members not assigned below to zero, so the results depend on the range,
    // period and kind given here.
    Generator g{};
    g.low = 10;
    g.high = 20;
    g.periodMs = 1000;
    g.kind = GeneratorKind::kRamp;
    EXPECT_EQ(GeneratorValue(g, 0), 10);
    // A quarter of the period gives a quarter of the range: 10 + 0.25 * 10 = 12.5. At 1250 ms the
    // ramp has started again and is at the same place.
    EXPECT_EQ(GeneratorValue(g, 250), 12.5);
    EXPECT_EQ(GeneratorValue(g, 1250), 12.5);
    g.kind = GeneratorKind::kSine;
    // The sine swings about the middle of the range, 15, and reaches 20 after a quarter and 10
    // after three quarters of the period. Its checks allow the tiny rounding error of the sine,
    // where the ramp and the step are compared exactly.
    EXPECT_DOUBLE_EQ(GeneratorValue(g, 0), 15);
    EXPECT_DOUBLE_EQ(GeneratorValue(g, 250), 20);
    EXPECT_DOUBLE_EQ(GeneratorValue(g, 750), 10);
    g.kind = GeneratorKind::kStep;
    // The step changes sides once per period: low during the first, high from 1000 ms, low again
    // from 2000 ms.
    EXPECT_EQ(GeneratorValue(g, 999), 10);
    EXPECT_EQ(GeneratorValue(g, 1000), 20);
    EXPECT_EQ(GeneratorValue(g, 2000), 10);
}

// A walk keeps its state in the generator, so each call may move it and the order of the calls
// matters. Times have to go forward here, from 99 ms to 100, 150 and on.
TEST(TagdbGenerator, AWalkStepsOncePerPeriodAndStaysInItsRange) {
    Generator g{};
    g.kind = GeneratorKind::kWalk;
    g.low = 0;
    g.high = 1;
    g.periodMs = 100;
    g.walk = 0.5;
    g.seed = 12345;
    EXPECT_EQ(GeneratorValue(g, 99), 0.5);
    double first = GeneratorValue(g, 100);
    EXPECT_NE(first, 0.5);
    // One step is at most a tenth of the range, which is 0.1 for a range from 0 to 1.
    EXPECT_LE(fabs(first - 0.5), 0.1);
    EXPECT_EQ(GeneratorValue(g, 150), first) << "no second step within a period";
    for (uint64_t t = 200; t < 100000; t += 100) {
        double v = GeneratorValue(g, t);
        ASSERT_GE(v, 0);
        ASSERT_LE(v, 1);
    }
    /* After a stall of years the walk catches up at a bounded cost. */
    GeneratorValue(g, 100000ull * 1000 * 3600 * 24 * 365);
    EXPECT_GE(g.walk, 0);
}

TEST(TagdbGenerator, TagFileGivesGeneratorsTheirTagsRangeAndType) {
    // Starts as an empty pointer; LoadTagSources creates the table itself.
    TablePtr table;
    std::vector<Generator> generators;
    std::string error;
    ASSERT_TRUE(LoadTagSources(&table,
                               {{"name,type,value,MinEU,MaxEU,generator\n"
                                 "Flow,real,0,50,150,ramp 1s\n"
                                 "Count,integer,0,,,ramp 1s\n"
                                 "Run,discrete,0,,,step 1s\n"
                                 "Still,real,3,,,\n",
                                 "g.csv"}},
                               &error, &generators))
        << error;
    // The row "Still" has an empty generator cell and gets none. The vector follows the rows, so
    // its entries 0, 1 and 2 belong to the tags 1, 2 and 3.
    ASSERT_EQ(generators.size(), 3u);
    EXPECT_EQ(generators[0].tagIndex, 1);
    // Flow takes its range from MinEU and MaxEU. Where these are empty the type decides: the top
    // is 100 for the integer and 1 for the discrete tag.
    EXPECT_EQ(generators[0].low, 50);
    EXPECT_EQ(generators[0].high, 150);
    EXPECT_EQ(generators[1].high, 100);
    EXPECT_EQ(generators[2].high, 1);

    // Half of the period gives the middle of the range, 50 + 0.5 * 100 = 100. For Count, 333 ms of
    // 1000 gives 33.3, stored as 33.
    Outcome flow = RunGenerator(*table, generators[0], 500, kNow);
    EXPECT_TRUE(flow.changed);
    EXPECT_EQ(PointValue(*table, "Flow").analog, 100);
    RunGenerator(*table, generators[1], 333, kNow);
    EXPECT_EQ(PointValue(*table, "Count").analog, 33) << "integers take whole numbers";
    RunGenerator(*table, generators[2], 1000, kNow);
    EXPECT_EQ(PointValue(*table, "Run").discrete, 1);
    // 1500 ms is still in the second period of the step, so the value is again 1. Writing it is no
    // change, and the count stays at 1.
    EXPECT_FALSE(RunGenerator(*table, generators[2], 1500, kNow).changed);
    EXPECT_EQ(TagAt(*table, 3)->changeCount, 1u);

    EXPECT_FALSE(LoadTagText(&table, "name,type,value,generator\nNote,message,x,sine 1s\n", "m.csv",
                             &error));
    EXPECT_EQ(error.rfind("m.csv:2: a generator needs a tag with a number", 0), 0u) << error;
    EXPECT_FALSE(LoadTagText(&table, "name,type,value,generator\nA,real,1,\nB,real,1,sine\n",
                             "b.csv", &error));
    EXPECT_EQ(error.rfind("b.csv:3: a generator reads KIND PERIOD", 0), 0u) << error;
}

TEST(TagdbPlant, ASyntheticPlantHasMixedTypesAndATenthGenerated) {
    for (uint32_t count : {1u, 1000u, kMaxTags}) {
        TablePtr table;
        std::vector<Generator> generators;
        std::string error;
        ASSERT_TRUE(LoadTagSources(&table, {{PlantText(count), "plant"}}, &error, &generators))
            << error;
        EXPECT_EQ(table->tagCount, count);
        // Thirty tags in a row hold three generators, and a remainder adds one from 12 tags on and
        // another from 23 on; the comparisons count as 0 or 1. So 1 tag has none, 1000 = 33 * 30 +
        // 10 has 99, and 65535 = 2184 * 30 + 15 has 6552 + 1 = 6553.
        EXPECT_EQ(generators.size(), count / 30 * 3 + (count % 30 >= 12) + (count % 30 >= 23))
            << count;
        // A plant of one tag cannot show a mixture of types, so the type checks are left to the
        // larger ones.
        if (count < 1000) continue;
        std::set<int> types;
        for (uint32_t i = 1; i <= count; ++i) types.insert(TagAt(*table, i)->type);
        EXPECT_EQ(types, (std::set<int>{kTypeDiscrete, kTypeInteger, kTypeReal, kTypeMessage}));
        std::set<int> generated;
        for (const Generator& g : generators) generated.insert(TagAt(*table, g.tagIndex)->type);
        EXPECT_EQ(generated, (std::set<int>{kTypeDiscrete, kTypeInteger, kTypeReal}));
    }
    /* A tag file and a plant load side by side; together they may not pass the limit. */
    TablePtr table;
    std::string error;
    // One tag from the file and kMaxTags - 1 from the plant fill the table exactly, which is still
    // accepted.
    EXPECT_TRUE(LoadTagSources(
        &table, {{"name,type,value\nOwn,real,1\n", "own.csv"}, {PlantText(kMaxTags - 1), "plant"}},
        &error))
        << error;
    EXPECT_FALSE(LoadTagSources(
        &table, {{"name,type,value\nOwn,real,1\n", "own.csv"}, {PlantText(kMaxTags), "plant"}},
        &error));
    EXPECT_EQ(error.rfind("plant:65536: the table is full", 0), 0u) << error;
}

struct RealToIntCase {
    const char* description;
    double in;
    int32_t out;
};

class TagdbRealToInt : public testing::TestWithParam<RealToIntCase> {};

TEST_P(TagdbRealToInt, RoundsHalfAwayAndSaturates) {
    EXPECT_EQ(RealToInt(GetParam().in), GetParam().out);
}

// The two long fractions are the doubles next to 2.5 and -0.5 on the side of zero. Rounding by
// adding a half and cutting off would turn the second into -1, because the sum itself rounds to a
// whole number. 2147483647.5 would round to a number beyond int32_t, where a plain conversion is
// undefined, so it must saturate first. The smallest value is written as -2147483647 - 1 because
// 2147483648 does not fit an int.
const RealToIntCase kRealToIntCases[] = {
    {"zero", 0.0, 0},
    {"below_half", 2.4999999999999996, 2},
    {"half_up", 2.5, 3},
    {"negative_half_away", -2.5, -3},
    {"negative_below_half", -0.49999999999999994, 0},
    {"largest", 2147483647.0, 2147483647},
    {"just_below_largest_rounds_to_it", 2147483646.5, 2147483647},
    {"past_largest_saturates", 2147483647.5, 2147483647},
    {"huge_saturates", 1e300, 2147483647},
    {"smallest", -2147483648.0, -2147483647 - 1},
    {"below_smallest_saturates", -2147483648.6, -2147483647 - 1},
    {"infinity", std::numeric_limits<double>::infinity(), 2147483647},
    {"negative_infinity", -std::numeric_limits<double>::infinity(), -2147483647 - 1},
    {"nan", std::numeric_limits<double>::quiet_NaN(), 0},
};

INSTANTIATE_TEST_SUITE_P(Cases, TagdbRealToInt, testing::ValuesIn(kRealToIntCases),
                         [](const testing::TestParamInfo<RealToIntCase>& info) {
                             return std::string(info.param.description);
                         });

TEST(TagdbValues, RealsAreFormattedToReadBackExactly) {
    // The numbers strain the digits from several sides: fractions without an exact binary form, a
    // very small exponent, a long exact value, and 5e-324, the smallest double above zero.
    for (double v : {0.1, 1.0 / 3, 1e-300, 123456789.125, -0.0, 5e-324}) {
        EXPECT_EQ(strtod(FormatReal(v).c_str(), nullptr), v) << FormatReal(v);
    }
    // Reading back is not enough, since 0.10000000000000001 would do so too; the text must also be
    // the short one.
    EXPECT_EQ(FormatReal(0.1), "0.1");
}

TEST(TagdbValues, TimesParseOnlyInTheirOneForm) {
    TagTime t;
    EXPECT_TRUE(ParseTime("2024-02-29 00:00:00", &t));
    EXPECT_EQ(t.dayOfWeek, 4); /* a Thursday */
    EXPECT_FALSE(ParseTime("2023-02-29 00:00:00", &t));
    // Months need two digits, and a fraction needs three: ".125" is accepted in a tag file above,
    // while ".5" is refused here. Hour 24 does not count as midnight, and a blank before or after
    // the time is not skipped.
    EXPECT_FALSE(ParseTime("2024-1-01 00:00:00", &t));
    EXPECT_FALSE(ParseTime("2024-01-01 24:00:00", &t));
    EXPECT_FALSE(ParseTime("2024-01-01 00:00:00.5", &t));
    EXPECT_FALSE(ParseTime("2024-01-01 00:00:00 ", &t));
    EXPECT_FALSE(ParseTime(" 2024-01-01 00:00:00", &t));
    EXPECT_FALSE(ParseTime(nullptr, &t));
}

}  // namespace
