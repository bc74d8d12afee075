/*
 * VeskPointCreate over the host library: every name gives its handle or a
 * clear code, and no name ever reaches the library's assertion box for a
 * field of a tag whose type has no fields.
 */
#include <set>
#include <string>

#include "tests/host/fixture.h"
#include "vesk_recovery.h"

namespace vesk {
namespace {

using testing::LibraryTest;

struct PointCase {
    const char* description;
    std::string name;
    int code;
    int type; /* VeskType of the handle made; unused when none is */
};
void PrintTo(const PointCase& c, std::ostream* os) {
    *os << c.description;
}

const PointCase kPointCases[] = {
    {"Tag", "Flow", VESK_POINT_MADE, VESK_REAL},
    {"DiscreteField", "Run.Name", VESK_POINT_MADE, VESK_MESSAGE},
    {"IntegerField", "Count.HiLimit", VESK_POINT_MADE, VESK_INTEGER},
    {"RealField", "Flow.HiLimit", VESK_POINT_MADE, VESK_REAL},
    {"MessageField", "Text.Name", VESK_POINT_MADE, VESK_MESSAGE},
    {"AlarmGroupField", "Group.Ack", VESK_POINT_MADE, VESK_DISCRETE},
    {"TrendField", "Trend.Name", VESK_POINT_MADE, VESK_MESSAGE},
    {"TagRefField", "Ref.Name", VESK_POINT_MADE, VESK_MESSAGE},
    {"FieldAnyCase", "Flow.hilimit", VESK_POINT_MADE, VESK_REAL},
    {"TypeWithoutFieldsAlone", "Odd", VESK_POINT_MADE, 200},
    {"FieldOfType200", "Odd.HiLimit", VESK_POINT_NO_FIELDS, 0},
    {"FieldForAllOfType200", "Odd.Name", VESK_POINT_NO_FIELDS, 0},
    {"FieldOfType5", "Five.Name", VESK_POINT_NO_FIELDS, 0},
    {"EmptyFieldOfType200", "Odd.", VESK_POINT_NO_FIELDS, 0},
    {"UnknownTag", "Nobody", VESK_POINT_NOT_FOUND, 0},
    {"FieldOfUnknownTag", "Nobody.HiLimit", VESK_POINT_NOT_FOUND, 0},
    {"UnknownField", "Flow.Bogus", VESK_POINT_NOT_FOUND, 0},
    {"FieldNotOfTheTag", "Run.HiLimit", VESK_POINT_NOT_FOUND, 0},
    {"EmptyField", "Flow.", VESK_POINT_NOT_FOUND, 0},
    {"EmptyTag", ".Name", VESK_POINT_NOT_FOUND, 0},
    /* Split at its dot, "PLC1:N7" would be looked up and not found. */
    {"RemoteReference", "PLC1:N7.5", VESK_POINT_MADE, 200},
    {"RemoteReferenceSymbolFirst", "_R:X.Y", VESK_POINT_MADE, VESK_INTEGER},
    /* Not a remote reference: the part before the dot is a tag of type 200. */
    {"ColonNotRemote", "+Odd:1.Name", VESK_POINT_NO_FIELDS, 0},
    {"Empty", "", VESK_POINT_BAD_NAME, 0},
    {"LongestName", std::string(499, 'A'), VESK_POINT_NOT_FOUND, 0},
    {"OverLong", std::string(500, 'A'), VESK_POINT_BAD_NAME, 0},
    {"OverLongField", "Flow." + std::string(495, 'A'), VESK_POINT_BAD_NAME, 0},
};

class PointCreateTest : public LibraryTest, public ::testing::WithParamInterface<PointCase> {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        host::AddTag("Run", VESK_DISCRETE);
        host::AddTag("Count", VESK_INTEGER);
        host::AddTag("Flow", VESK_REAL);
        host::AddTag("Text", VESK_MESSAGE);
        host::AddTag("Group", VESK_ALARM_GROUP);
        host::AddTag("Trend", VESK_TREND);
        host::AddTag("Ref", VESK_TAG_REF);
        host::AddTag("Odd", 200);
        host::AddTag("Five", 5);
        host::AliasTag("PLC1:N7.5", host::AddTag("Remote200", 200));
        host::AliasTag("_R:X.Y", host::AddTag("RemoteInt", VESK_INTEGER));
        host::AliasTag("+Odd:1", host::AddTag("OddColon", 200));
        accid = Open();
    }
    ACCID accid = nullptr;
};

TEST_P(PointCreateTest, GivesTheHandleOrItsCodeAndNeverABox) {
    const PointCase& c = GetParam();
    int blocks = host::LiveBlocks();
    HPT hpt = reinterpret_cast<HPT>(1);
    EXPECT_EQ(VeskPointCreate(accid, c.name.c_str(), &hpt), c.code);
    EXPECT_TRUE(host::Boxes().empty());
    if (c.code == VESK_POINT_MADE) {
        ASSERT_NE(hpt, nullptr);
        EXPECT_EQ(VeskType(accid, hpt), c.type);
        EXPECT_EQ(host::LiveBlocks(), blocks + 1);
        EXPECT_EQ(VeskHandleDelete(accid, hpt), 1);
    } else {
        EXPECT_EQ(hpt, nullptr);
        EXPECT_EQ(host::LiveBlocks(), blocks) << "a handle was left behind";
    }
}

INSTANTIATE_TEST_SUITE_P(Names, PointCreateTest, ::testing::ValuesIn(kPointCases),
                         [](const auto& info) { return std::string(info.param.description); });

/* The library itself shows the box for the same name: the table's type-200
 * rows test something real. */
TEST_F(PointCreateTest, TheLibraryAloneWouldShowTheBox) {
    EXPECT_EQ(VeskHandleCreate(accid, "Odd.HiLimit"), nullptr);
    EXPECT_EQ(host::Boxes().size(), 1u);
}

TEST_F(PointCreateTest, RefusesWithoutAUsableAccessOrPlace) {
    HPT hpt = reinterpret_cast<HPT>(1);
    EXPECT_EQ(VeskPointCreate(nullptr, "Flow", &hpt), VESK_POINT_NOT_OK);
    EXPECT_EQ(hpt, nullptr);
    EXPECT_EQ(VeskPointCreate(accid, nullptr, &hpt), VESK_POINT_BAD_NAME);
    EXPECT_EQ(VeskPointCreate(accid, "Flow", nullptr), VESK_POINT_NO_OUTPUT);

    /* The runtime's database went down: a name that no longer resolves says
     * so, not "no such tag", and from then on every name does. */
    int blocks = host::LiveBlocks();
    host::SetRdbAvailable(false);
    for (const char* name : {"Nobody.HiLimit", "Flow", "Flow.HiLimit"}) {
        hpt = reinterpret_cast<HPT>(1);
        EXPECT_EQ(VeskPointCreate(accid, name, &hpt), VESK_POINT_NOT_OK) << name;
        EXPECT_EQ(hpt, nullptr);
    }
    EXPECT_EQ(host::LiveBlocks(), blocks);
}

TEST(PointErrorText, EachCodeHasItsOwnText) {
    std::set<std::string> texts;
    for (int code : {VESK_POINT_MADE, VESK_POINT_BAD_NAME, VESK_POINT_NOT_OK, VESK_POINT_NOT_FOUND,
                     VESK_POINT_NO_FIELDS, VESK_POINT_NO_OUTPUT, -1, 99}) {
        const char* text = VeskPointErrorText(code);
        ASSERT_NE(text, nullptr);
        texts.insert(text);
    }
    EXPECT_EQ(texts.size(), 7u); /* the two unknown codes share one */
}

}  // namespace
}  // namespace vesk
