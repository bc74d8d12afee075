/*
 * The field table: its fixed content, the lookups by name and by id, the
 * class bits of the tag types and what a field on a tag of each type gives.
 */
#include "database/vesk/field_table.h"

#include <gtest/gtest.h>
#include <string.h>

#include <set>
#include <string>

#include "fixture.h"

namespace vesk {
namespace {

// Checks the rows of the field table directly, then the lookups against a plain scan of the same
// table, and last what a field means on real tags of the simulated machine. The usual path runs
// from a name to its id with FieldTypeFromName, and from that id and a tag index to applicability
// or value type. Row order is part of the contract, because an id can belong to two names and the
// lookup by id answers with the first. The two case helpers change ASCII letters only, whatever
// the locale.
std::string Lower(const char* s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string Upper(const char* s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

// Compares the name exactly, case included, and does not use the lookup under test, so it can
// serve as a check on it. The result points into the table, so following rows can be reached from
// it; it is null when no row matches.
const FieldTypeInfo* RowNamed(const char* name) {
    for (const FieldTypeInfo& row : FieldTypeTable) {
        if (strcmp(row.name, name) == 0) return &row;
    }
    return nullptr;
}

TEST(FieldTableContent, RowsIdsAndNamesKeepTheirInvariants) {
    std::set<std::string> folded;
    std::map<WORD, std::vector<const FieldTypeInfo*>> byId;
    for (const FieldTypeInfo& row : FieldTypeTable) {
        SCOPED_TRACE(row.name);
        ASSERT_NE(row.name, nullptr);
        EXPECT_GT(strlen(row.name), 0u);
        for (const char* c = row.name; *c != '\0'; ++c) {
            EXPECT_TRUE((*c >= '0' && *c <= '9') || (*c >= 'A' && *c <= 'Z') ||
                        (*c >= 'a' && *c <= 'z'));
        }
        // Names are looked up without regard to case, so two that differ only in case would leave
        // one of them unreachable. The set refuses a repeated lower-case name, and its final size
        // gives the number of rows.
        EXPECT_TRUE(folded.insert(Lower(row.name)).second) << "two names equal ignoring case";
        EXPECT_GE(row.fieldType, 3);
        EXPECT_LE(row.fieldType, 212);
        // A value type of 0 means that the field takes the type of the tag it is used on; the
        // others are fixed by the row.
        EXPECT_TRUE(row.valueType <= 4 || row.valueType == 13);
        // A row without any class bit would be a field that applies to no tag.
        EXPECT_NE(row.tagClassMask & 0xFFFF, 0u);
        byId[row.fieldType].push_back(&row);
    }
    EXPECT_EQ(folded.size(), 183u);

    std::map<WORD, std::pair<std::string, std::string>> shared;
    for (auto& [id, rows] : byId) {
        ASSERT_LE(rows.size(), 2u);
        if (rows.size() == 2) {
            shared[id] = {rows[0]->name, rows[1]->name};
            // Once a name has become an id, the row it came from is lost. "HiHi" gives 7, and 7
            // leads back to the row of "HiHiStatus", so both rows must agree in value type and
            // mask or the second name would be answered wrongly.
            EXPECT_EQ(rows[0]->valueType, rows[1]->valueType) << id;
            EXPECT_EQ(rows[0]->tagClassMask, rows[1]->tagClassMask) << id;
        }
    }
    // Each pair is in table order, with the status name first. That is the name the lookup by id
    // gives, so swapping two such rows changes behaviour.
    std::map<WORD, std::pair<std::string, std::string>> expected = {
        {7, {"HiHiStatus", "HiHi"}},
        {8, {"HiStatus", "Hi"}},
        {10, {"LoStatus", "Lo"}},
        {11, {"LoLoStatus", "LoLo"}},
        {12, {"MinorDevStatus", "MinorDev"}},
        {13, {"MajorDevStatus", "MajorDev"}},
        {14, {"ROCStatus", "ROC"}}};
    EXPECT_EQ(shared, expected);
}

TEST(FieldTableContent, SpotRowsInTableOrder) {
    EXPECT_STREQ(FieldTypeTable[0].name, "Disabled");
    EXPECT_STREQ(FieldTypeTable[182].name, "AlarmUserDefStrSet");
    EXPECT_EQ(FieldTypeTable[182].fieldType, 212);

    struct Spot {
        const char* name;
        WORD fieldType;
        BYTE valueType;
        DWORD mask;
    };
    // The mask holds one bit for each class of tags. For "Value", 0x2F is 0x01, 0x02, 0x04, 0x08
    // and 0x20 together; the missing 0x10 is the bit of tag type 12, so the field does not exist
    // there.
    const Spot spots[] = {
        {"Value", 5, 0, 0x2F},
        {"HiLimit", 17, 0, 0x02},
        {"MinorDevPct", 20, 3, 0x02},
        {"ROCPct", 22, 2, 0x02},
        {"Name", 26, 4, 0xFFFF},
        {"TagID", 27, 13, 0x03},
        {"Pen8", 92, 13, 0x10},
        {"UpdateTrend", 75, 1, 0x10},
        {"00", 38, 1, 0x02},
        {"31", 69, 1, 0x02},
        {"OnMsg", 138, 4, 0x01},
        {"AlarmTotalCount", 25, 2, 0x0B},
        {"AlarmDscUnackCount", 209, 2, 0x09},
        {"AlarmDscCount", 208, 2, 0x09},
        {"AlarmComment", 149, 4, 0xFFFF},
        {"AlarmRocInhibitor", 176, 4, 0x0A},
    };
    for (const Spot& s : spots) {
        SCOPED_TRACE(s.name);
        const FieldTypeInfo* row = RowNamed(s.name);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->fieldType, s.fieldType);
        EXPECT_EQ(row->valueType, s.valueType);
        EXPECT_EQ(row->tagClassMask, s.mask);
    }
    /* The 32 bit fields run in ascending order, each id 38 plus its number. */
    const FieldTypeInfo* bit0 = RowNamed("00");
    // Rows are reached by counting on from "00", so the 32 must also lie next to each other. For n
    // = 5 the name is "05" and the id 38 + 5 = 43.
    for (int n = 0; n < 32; ++n) {
        const char name[3] = {static_cast<char>('0' + n / 10), static_cast<char>('0' + n % 10), 0};
        EXPECT_STREQ(bit0[n].name, name);
        EXPECT_EQ(bit0[n].fieldType, 38 + n);
    }
}

struct NameCase {
    const char* description;
    const char* text;
    WORD fieldType;
};

class FieldByName : public ::testing::TestWithParam<NameCase> {};

TEST_P(FieldByName, GivesTheIdOfTheWholeTextIgnoringAsciiCase) {
    EXPECT_EQ(FieldTypeFromName(GetParam().text), GetParam().fieldType);
}

// An id of 0 means that there is no such field. Blanks are not trimmed and digits not read as
// numbers, so "5" and "005" are both unknown although "05" is a field. The longest name has 22
// characters, and the rows with 23 and 24 lie just past it. In "@LARM" the first character is the
// one before 'A' in ASCII, which must not be folded into a letter.
const NameCase kNameCases[] = {
    {"AsWritten", "HiHiLimit", 16},
    {"LowerCase", "hihilimit", 16},
    {"UpperCase", "HIHILIMIT", 16},
    {"SharedIdFromShortName", "HiHi", 7},
    {"SharedIdFromStatusName", "hihistatus", 7},
    {"TwoDigitBit", "05", 43},
    {"LastBit", "31", 69},
    {"OneDigit", "5", 0},
    {"ThreeDigits", "005", 0},
    {"BitPastTheLast", "32", 0},
    {"Empty", "", 0},
    {"TrailingBlank", "Value ", 0},
    {"LeadingBlank", " Value", 0},
    {"Prefix", "Valu", 0},
    {"Extended", "Values", 0},
    {"FieldOfField", "Value.X", 0},
    {"NoSuchField", "NoSuchField", 0},
    {"LongerThanAnyName", "QualitySubstatusStringX", 0},
    {"TwentyFourCharacters", "QualitySubstatusStringXY", 0},
    {"LongNameThenMore", "AlarmDscUnackCountAlarmDscUnackCount", 0},
    {"LongestName", "QUALITYSUBSTATUSSTRING", 122},
    {"FirstRow", "disabled", 3},
    {"LastRow", "alarmuserdefstrset", 212},
    {"HighBitBytes", "\xC1\xCC\xC1\xD2\xCD", 0},
    {"LetterNeighbours", "@LARM", 0},
};

INSTANTIATE_TEST_SUITE_P(Cases, FieldByName, ::testing::ValuesIn(kNameCases),
                         [](const auto& info) { return std::string(info.param.description); });

TEST(FieldByNameEveryRow, FindsEveryNameInAnyCase) {
    for (const FieldTypeInfo& row : FieldTypeTable) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(FieldTypeFromName(row.name), row.fieldType);
        EXPECT_EQ(FieldTypeFromName(Lower(row.name).c_str()), row.fieldType);
        EXPECT_EQ(FieldTypeFromName(Upper(row.name).c_str()), row.fieldType);
        /* One character more or less is another name. */
        std::string longer = std::string(row.name) + "0";
        std::string shorter(row.name, strlen(row.name) - 1);
        // The changed text may happen to be the name of another row, in which case finding it is
        // right. Only texts that are no row's name must give 0.
        if (RowNamed(longer.c_str()) == nullptr) {
            EXPECT_EQ(FieldTypeFromName(longer.c_str()), 0);
        }
        if (RowNamed(shorter.c_str()) == nullptr) {
            EXPECT_EQ(FieldTypeFromName(shorter.c_str()), 0);
        }
    }
    // A null name and one far longer than any row are ordinary misses, not errors.
    EXPECT_EQ(FieldTypeFromName(nullptr), 0);
    EXPECT_EQ(FieldTypeFromName(std::string(5000, 'a').c_str()), 0);
}

class FieldById : public testing::LibraryTest {};

TEST_F(FieldById, AnswersWithTheFirstRowInTableOrder) {
    for (int id = 0; id < kFieldTypeIdLimit; ++id) {
        const FieldTypeInfo* first = nullptr;
        for (const FieldTypeInfo& row : FieldTypeTable) {
            if (row.fieldType == id) {
                first = &row;
                break;
            }
        }
        // Ids without a row are passed over, because asking for one makes a fatal report and the
        // test ends by checking that there was none.
        if (first != nullptr) {
            EXPECT_EQ(FieldTypeInfoFromType(static_cast<WORD>(id)), first) << id;
        }
    }
    EXPECT_STREQ(FieldTypeInfoFromType(7)->name, "HiHiStatus");
    EXPECT_STREQ(FieldTypeInfoFromType(14)->name, "ROCStatus");
    EXPECT_TRUE(host::Reports().empty());
}

// The ids lie below the first one in use, in gaps between rows and above the last, 212. The
// largest must be reported as 65535, so it is treated as unsigned all the way.
TEST_F(FieldById, UnknownIdMakesTheFatalReportAndGivesNone) {
    const WORD unknown[] = {0, 1, 2, 94, 114, 160, 177, 185, 207, 213, 0xFFFF};
    for (WORD id : unknown) {
        host::ClearReports();
        EXPECT_EQ(FieldTypeInfoFromType(id), nullptr) << id;
        ASSERT_EQ(host::Reports().size(), 1u) << id;
        EXPECT_EQ(host::Reports()[0].format, "Unknown fieldType: %d");
        EXPECT_EQ(host::Reports()[0].text, "Unknown fieldType: " + std::to_string(id));
    }
    /* The fatal report shows its box while the logger is present. */
    EXPECT_EQ(host::Boxes().size(), std::size(unknown));
}

TEST(TagClassBits, SevenKnownTypesEachHaveTheirBit) {
    const std::map<int, BYTE> known = {{1, 0x01}, {2, 0x02},  {3, 0x02}, {4, 0x04},
                                       {7, 0x08}, {12, 0x10}, {13, 0x20}};
    // Every value a byte can hold is tried, so a type outside the seven gives 0 and never a stray
    // bit. Types 2 and 3 share one bit and cannot be told apart by it.
    for (int type = 0; type < 256; ++type) {
        auto it = known.find(type);
        EXPECT_EQ(TagClassBit(static_cast<BYTE>(type)), it == known.end() ? 0 : it->second) << type;
    }
}

/* A tag of each known type, added in this order so its index is its position + 1. */
constexpr BYTE kKnownTypes[] = {1, 2, 3, 4, 7, 12, 13};

class FieldOnTag : public testing::LibraryTest {
protected:
    // The tags are added after the base set-up has prepared the machine. The extra tag has type 5,
    // which belongs to no class, and the calls made so far are cleared so that tests count only
    // their own.
    void SetUp() override {
        LibraryTest::SetUp();
        for (BYTE type : kKnownTypes) {
            index[type] = host::AddTag("T" + std::to_string(type), type);
        }
        odd = host::AddTag("Odd", 5);
        host::ClearCalls();
    }
    std::map<BYTE, WORD> index;
    WORD odd = 0;
};

TEST_F(FieldOnTag, ClassBitComesFromOneTypeQuery) {
    const std::map<BYTE, BYTE> bit = {{1, 0x01}, {2, 0x02},  {3, 0x02}, {4, 0x04},
                                      {7, 0x08}, {12, 0x10}, {13, 0x20}};
    for (BYTE type : kKnownTypes) {
        host::ClearCalls();
        EXPECT_EQ(TagClassBitOf(index[type]), bit.at(type)) << int(type);
        // The type is asked for exactly once, and no other runtime call is needed.
        EXPECT_EQ(host::CallsStartingWith("Hal"),
                  (std::vector<host::Call>{{"HalTagType", {index[type]}}}));
    }
    EXPECT_TRUE(host::Boxes().empty());
}

// A field applies when its mask and the class bit of the tag have a bit in common. "HiLimit" has
// the mask 0x02, the bit of types 2 and 3, so it gives 1 on those two and 0 on the other five. A
// field that does not apply is a normal answer and raises neither box nor report.
TEST_F(FieldOnTag, ApplicabilityFollowsTheClassMask) {
    struct Case {
        const char* field;
        std::set<BYTE> appliesTo;
    };
    const Case cases[] = {
        {"Name", {1, 2, 3, 4, 7, 12, 13}},
        {"Comment", {1, 2, 3, 4, 7, 12, 13}},
        {"AlarmComment", {1, 2, 3, 4, 7, 12, 13}},
        {"Value", {1, 2, 3, 4, 7, 13}},
        {"OnMsg", {1}},
        {"HiLimit", {2, 3}},
        {"Alarm", {1, 2, 3, 7}},
        {"Pen1", {12}},
        {"TagID", {1, 2, 3}},
        {"AlarmDsc", {1, 7}},
        {"Reference", {1, 2, 3, 4}},
    };
    for (const Case& c : cases) {
        WORD id = FieldTypeFromName(c.field);
        ASSERT_NE(id, 0) << c.field;
        for (BYTE type : kKnownTypes) {
            EXPECT_EQ(FieldAppliesToTag(index[type], id), c.appliesTo.count(type) ? 1 : 0)
                << c.field << " on type " << int(type);
        }
    }
    EXPECT_TRUE(host::Boxes().empty());
    EXPECT_TRUE(host::Reports().empty());
}

// "Name" has a mask that covers all classes, but a class bit of 0 matches nothing, so even this
// field is refused. The second box at the end comes from TagClassBitOf called directly: the
// assertion is raised there, once for each query.
TEST_F(FieldOnTag, TypeWithoutClassBitRaisesTheAssertionOnceAndAppliesNothing) {
    host::ClearCalls();
    EXPECT_EQ(FieldAppliesToTag(odd, FieldTypeFromName("Name")), 0);
    ASSERT_EQ(host::Boxes().size(), 1u);
    EXPECT_EQ(host::Boxes()[0].text, "File database/vesk/vesk Line 1073\n\nContinue?");
    EXPECT_EQ(host::Boxes()[0].caption, "Assertion Error - Make note of error");
    EXPECT_EQ(host::CallsStartingWith("Hal"), (std::vector<host::Call>{{"HalTagType", {odd}}}));
    EXPECT_EQ(TagClassBitOf(odd), 0);
    EXPECT_EQ(host::Boxes().size(), 2u);
}

// "HiLimit" has 0 in its row, so the tag is asked, and a tag of type 3 gives 3. "ROCPct" on the
// same tag gives the 2 of its row, with no runtime call at all.
TEST_F(FieldOnTag, ValueTypeIsTheRowsOrTheTagsOwn) {
    struct Case {
        const char* field;
        BYTE tagType;
        BYTE valueType;
        size_t typeQueries;
    };
    const Case cases[] = {
        {"HiLimit", 3, 3, 1},     {"HiLimit", 2, 2, 1}, {"TagID", 1, 13, 0},  {"TagID", 3, 13, 0},
        {"MinorDevPct", 2, 3, 0}, {"Value", 7, 7, 1},   {"Value", 13, 13, 1}, {"Value", 4, 4, 1},
        {"Name", 12, 4, 0},       {"ROCPct", 3, 2, 0},  {"Pen5", 12, 13, 0},  {"RawValue", 1, 1, 1},
    };
    for (const Case& c : cases) {
        host::ClearCalls();
        EXPECT_EQ(FieldValueType(index[c.tagType], FieldTypeFromName(c.field)), c.valueType)
            << c.field << " on type " << int(c.tagType);
        // The number of queries is checked as well as the result, since a needless query would
        // still give the right type.
        EXPECT_EQ(host::CallsStartingWith("Hal").size(), c.typeQueries) << c.field;
    }
}

}  // namespace
}  // namespace vesk
