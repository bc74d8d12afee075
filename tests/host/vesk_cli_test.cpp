/*
 * This file contains the host tests of the vesk command-line client: its
 * argument and value parsers, its formatters, its field catalogue, and the
 * subcommands run against the library on the host replacements (the
 * client's portable part, vesk_cli_core, linked as vesk.exe links it),
 * with a scripted event source in place of the window message loop.
 */
#include <float.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <deque>
#include <functional>
#include <memory>
#include <set>
#include <sstream>

#include "catalogue/command_block.h"
#include "testbed/tagdb/tagdb.h"
#include "tests/host/fixture.h"
#include "tests/host/scripted_platform.h"
#include "tools/kit/field_catalogue.h"
#include "tools/kit/reading.h"
#include "tools/kit/text.h"
#include "tools/vesk/commands.h"
#include "tools/vesk/options.h"

namespace vesk {
namespace {

using cli::Command;
using cli::Invocation;

/* ---- arguments ---- */

struct ArgsCase {
    // Becomes the test's name once the suite's name generator has replaced each character that is
    // not a letter or digit with an underscore. Two rows whose descriptions become equal that way
    // would clash, since GoogleTest wants parameterized names unique.
    const char* description;
    std::vector<std::string> args;
    bool ok;
    Command command;
    // The number of operands left once the command word, the options and their values are taken
    // out. It is compared for a successful parse alone, so a failing row just puts 0 here and
    // Command::kNone in command.
    size_t operands;
    const char* errorPart; /* for a failure: part of the message */
};

class ArgumentsTest : public ::testing::TestWithParam<ArgsCase> {};

// Runs one row. The arguments start at the command or an option, with no program name in front.
// The outcome is asserted first, because the invocation is worth reading after a success only and
// the message after a failure only.
TEST_P(ArgumentsTest, ParsesOrRefuses) {
    const ArgsCase& c = GetParam();
    Invocation inv;
    std::string error;
    bool ok = cli::ParseArguments(c.args, &inv, &error);
    ASSERT_EQ(ok, c.ok) << error;
    if (ok) {
        EXPECT_EQ(inv.command, c.command);
        EXPECT_EQ(inv.operands.size(), c.operands);
    } else {
        // Looks for a fragment and not the whole message, so the wording around it and any usage
        // text added to it can change without touching the table.
        EXPECT_NE(error.find(c.errorPart), std::string::npos) << error;
    }
}

// The accepted rows come first, then the refused ones. They fix the fine points of the syntax: an
// option's value may follow a blank or an equals sign, a dash before a digit or a decimal point
// starts an operand, and after a bare double dash even --json is an operand, so that row counts
// two.
const ArgsCase kArgsCases[] = {
    {"read of two points", {"read", "A", "B.HiLimit"}, true, Command::kRead, 2, ""},
    {"json before the command", {"--json", "read", "A"}, true, Command::kRead, 1, ""},
    {"write with as and view",
     {"write", "A", "1", "--as", "r", "--view=12"},
     true,
     Command::kWrite,
     2,
     ""},
    {"negative number is an operand", {"write", "A", "-5"}, true, Command::kWrite, 2, ""},
    {"negative fraction is an operand", {"write", "A", "-.5"}, true, Command::kWrite, 2, ""},
    {"double dash ends options", {"write", "A", "--", "--json"}, true, Command::kWrite, 2, ""},
    {"help on a command skips arity", {"write", "--help"}, true, Command::kWrite, 0, ""},
    {"help alone", {"--help"}, true, Command::kHelp, 0, ""},
    {"help for a command", {"help", "watch"}, true, Command::kHelp, 1, ""},
    {"fields without pattern", {"fields"}, true, Command::kFields, 0, ""},
    {"watch with count and seconds",
     {"watch", "A", "--count", "3", "--seconds", "0.5"},
     true,
     Command::kWatch,
     1,
     ""},
    {"nothing", {}, false, Command::kNone, 0, "no command"},
    {"unknown command", {"frobnicate"}, false, Command::kNone, 0, "unknown command 'frobnicate'"},
    {"unknown option",
     {"read", "A", "--fast"},
     false,
     Command::kNone,
     0,
     "unknown option '--fast'"},
    {"option of another command",
     {"read", "A", "--count", "2"},
     false,
     Command::kNone,
     0,
     "not an option of read"},
    {"option without its value",
     {"write", "A", "1", "--as"},
     false,
     Command::kNone,
     0,
     "needs a value"},
    {"bad as letter", {"write", "A", "1", "--as", "X"}, false, Command::kNone, 0, "--as takes"},
    {"view out of range",
     {"ack", "A", "t", "--view", "65536"},
     false,
     Command::kNone,
     0,
     "--view takes"},
    {"count of zero", {"watch", "A", "--count", "0"}, false, Command::kNone, 0, "--count takes"},
    {"seconds not a number",
     {"watch", "A", "--seconds", "soon"},
     false,
     Command::kNone,
     0,
     "--seconds takes"},
    {"read without points", {"read"}, false, Command::kNone, 0, "wrong number of arguments"},
    {"write without value", {"write", "A"}, false, Command::kNone, 0, "wrong number of arguments"},
    {"alarm with two operands",
     {"alarm", "A", "1"},
     false,
     Command::kNone,
     0,
     "wrong number of arguments"},
    {"version with an operand",
     {"version", "x"},
     false,
     Command::kNone,
     0,
     "wrong number of arguments"},
    {"help for no such command",
     {"help", "nope"},
     false,
     Command::kNone,
     0,
     "no command named 'nope'"},
};

INSTANTIATE_TEST_SUITE_P(Cli, ArgumentsTest, ::testing::ValuesIn(kArgsCases),
                         [](const ::testing::TestParamInfo<ArgsCase>& info) {
                             std::string name = info.param.description;
                             for (char& ch : name) {
                                 // isalnum takes an int that must be EOF or fit an unsigned char.
                                 // A plain char above 0x7F may be negative, so it is cast before
                                 // the call.
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             }
                             return name;
                         });

// Checks the parsed values themselves, which the table above leaves out. The letter given to --as
// is taken in either case and stored as a capital, so m arrives as 'M', and 0 is a valid view
// number, not a sign that none was given.
TEST(CliArguments, OptionValuesLand) {
    Invocation inv;
    std::string error;
    ASSERT_TRUE(cli::ParseArguments({"watch", "A", "B", "--count=7", "--seconds", "2.5", "--json"},
                                    &inv, &error));
    EXPECT_EQ(inv.count, 7);
    EXPECT_DOUBLE_EQ(inv.seconds, 2.5);
    EXPECT_TRUE(inv.json);
    ASSERT_TRUE(cli::ParseArguments({"write", "A", "x", "--as", "m", "--view", "0"}, &inv, &error));
    EXPECT_EQ(inv.as, 'M');
    EXPECT_EQ(inv.view, 0);
}

/* ---- values ---- */

struct ValueCase {
    const char* description;
    char as;
    std::string text;
    bool ok;
    // A double holds each 32-bit integer exactly, so one column can serve the integer rows as well
    // as the real ones. For a message the text itself is compared, and for a refused row nothing
    // is, so the number there has no effect.
    double expected; /* the integer or real the value carries */
};

class WriteValueTest : public ::testing::TestWithParam<ValueCase> {};

// The letter decides which member of the WriteValue is filled, so the switch reads that member
// alone: integer for D and I, real4 for R, real8 for A and text for the rest. A refusal must come
// with a reason that is not empty.
TEST_P(WriteValueTest, ParsesOrRefuses) {
    const ValueCase& c = GetParam();
    cli::WriteValue v;
    std::string reason;
    bool ok = cli::ParseWriteValue(c.text, c.as, &v, &reason);
    ASSERT_EQ(ok, c.ok) << reason;
    if (!ok) {
        EXPECT_FALSE(reason.empty());
        return;
    }
    switch (c.as) {
        case 'D':
        case 'I':
            EXPECT_EQ(v.integer, static_cast<int32_t>(c.expected));
            break;
        case 'R':
            // The expectation is narrowed to float as well. For a number such as 0.1 the float and
            // the double differ, and comparing across the two widths would fail though the parse
            // was right.
            EXPECT_EQ(v.real4, static_cast<float>(c.expected));
            break;
        case 'A':
            EXPECT_EQ(v.real8, c.expected);
            break;
        default:
            EXPECT_EQ(v.text, c.text);
            break;
    }
}

// The rows sit on the edges of each type: 2147483647 passes as an integer and 2147483648 does not,
// 1e39 is past the largest float, 1e400 past the largest double, and a message may have 131
// characters but not 132. The parser accepts 256 for D, since whether it fits depends on the
// point, which it does not know; that refusal comes later, in the write command.
const ValueCase kValueCases[] = {
    {"discrete on", 'D', "ON", true, 1},
    {"discrete false", 'D', "false", true, 0},
    {"discrete number kept", 'D', "256", true, 256},
    {"discrete fraction refused", 'D', "0.5", false, 0},
    {"integer negative", 'I', "-2147483648", true, -2147483648.0},
    {"integer hex", 'I', "0x7fffffff", true, 2147483647},
    {"integer past range", 'I', "2147483648", false, 0},
    {"integer fraction refused", 'I', "42.5", false, 0},
    {"integer blank refused", 'I', " 4", false, 0},
    {"integer empty refused", 'I', "", false, 0},
    {"integer sign alone refused", 'I', "-", false, 0},
    {"integer huge refused", 'I', "99999999999999999999999", false, 0},
    {"real4 value", 'R', "42.5", true, 42.5},
    {"real4 past float range", 'R', "1e39", false, 0},
    {"real8 value", 'A', "-1.25e-3", true, -1.25e-3},
    {"real8 beyond double", 'A', "1e400", false, 0},
    {"real8 nan refused", 'A', "nan", false, 0},
    {"real8 inf refused", 'A', "-inf", false, 0},
    {"real8 trailing text", 'A', "42.5kg", false, 0},
    {"message any text", 'M', "Pump -- tripped, \"hot\"", true, 0},
    {"message of 131 characters", 'M', std::string(131, 'x'), true, 0},
    {"message of 132 characters", 'M', std::string(132, 'x'), false, 0},
};

INSTANTIATE_TEST_SUITE_P(Cli, WriteValueTest, ::testing::ValuesIn(kValueCases),
                         [](const ::testing::TestParamInfo<ValueCase>& info) {
                             std::string name = info.param.description;
                             for (char& ch : name) {
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             }
                             return name;
                         });

// A word may be written as unsigned or as signed, so the accepted range runs from -2147483648 to
// 4294967295. A negative number is stored as its two's complement: -1 becomes 4294967296 - 1,
// which is 0xFFFFFFFF. One step outside either end is refused, and so is a hex prefix without
// digits.
TEST(CliWords, TakeDecimalHexAndTwosComplement) {
    uint32_t w = 0;
    EXPECT_TRUE(cli::ParseWord("4294967295", &w));
    EXPECT_EQ(w, 0xFFFFFFFFu);
    EXPECT_TRUE(cli::ParseWord("-1", &w));
    EXPECT_EQ(w, 0xFFFFFFFFu);
    EXPECT_TRUE(cli::ParseWord("0x12345678", &w));
    EXPECT_EQ(w, 0x12345678u);
    EXPECT_FALSE(cli::ParseWord("4294967296", &w));
    EXPECT_FALSE(cli::ParseWord("-2147483649", &w));
    EXPECT_FALSE(cli::ParseWord("0x", &w));
}

/* ---- formatting ---- */

TEST(CliFormat, RealsReadBackExactly) {
    // The values mix short decimals with ones that need many digits: a third, the smallest
    // subnormal 5e-324, and 0.1f widened to double, which is not the double 0.1 and so must not
    // come out as 0.1.
    for (double v :
         {0.1, 42.5, -1.0 / 3.0, 1e300, 5e-324, 123456789.0, static_cast<double>(0.1f)}) {
        std::string text = cli::FormatReal(v);
        EXPECT_EQ(strtod(text.c_str(), nullptr), v) << text;
    }
    EXPECT_EQ(cli::FormatReal(42.5), "42.5");
    EXPECT_EQ(cli::FormatReal(0.1), "0.1");
    // JSON has no notation for NaN or the infinities, so JsonNumber gives null for them, while
    // FormatReal, meant for people, spells them out.
    EXPECT_EQ(cli::JsonNumber(NAN), "null");
    EXPECT_EQ(cli::JsonNumber(-INFINITY), "null");
    EXPECT_EQ(cli::FormatReal(INFINITY), "inf");
}

/* The texts reals had before whole numbers took their own way: every one
 * the shortest from the whole part's digits up that reads back. */
TEST(CliFormat, RealsKeepTheirText) {
    // The point where the text turns to an exponent follows from printf's %g rule, which uses one
    // when the decimal exponent reaches the precision. 1e15 is tried with 16 digits and stays
    // plain, 1e16 is also tried with 16 and becomes 1e+16, and 12345678901234568 needs 17 digits,
    // so it is plain again.
    struct Case {
        double value;
        const char* text;
    } cases[] = {
        {0.0, "0"},
        {-0.0, "-0"},
        {-1, "-1"},
        {90, "90"},
        {-4096, "-4096"},
        {2147483647.0, "2147483647"},
        {4294967295.0, "4294967295"},
        {1e15, "1000000000000000"},
        {999999999999999.0, "999999999999999"},
        {9007199254740991.0, "9007199254740991"},
        {-9007199254740991.0, "-9007199254740991"},
        {9007199254740992.0, "9007199254740992"},
        {1e16, "1e+16"},
        {12345678901234568.0, "12345678901234568"},
        {1e21, "1e+21"},
        {1e300, "1e+300"},
        {DBL_MAX, "1.7976931348623157e+308"},
        {-DBL_MAX, "-1.7976931348623157e+308"},
        {3.4028234663852886e38, "3.4028234663852886e+38"},
        {42.5, "42.5"},
        {-0.1, "-0.1"},
        {1.0 / 3, "0.3333333333333333"},
        {static_cast<double>(0.1f), "0.10000000149011612"},
        {0.30000000000000004, "0.30000000000000004"},
        {99.99999999999999, "99.99999999999999"},
        {1e-5, "1e-05"},
        {0.001234, "0.001234"},
        {2.2250738585072014e-308, "2.2250738585072014e-308"},
        {2.225073858507201e-308, "2.225073858507201e-308"},
        {4.9406564584124654e-320, "4.9407e-320"},
        {5e-324, "5e-324"},
        {-5e-324, "-5e-324"},
    };
    for (const Case& c : cases) EXPECT_EQ(cli::FormatReal(c.value), c.text) << c.text;
    EXPECT_EQ(cli::FormatReal(NAN), "nan");
    EXPECT_EQ(cli::FormatReal(-INFINITY), "-inf");
    EXPECT_EQ(cli::JsonNumber(INFINITY), "null");
    EXPECT_EQ(cli::JsonNumber(-NAN), "null");
    EXPECT_EQ(cli::JsonNumber(-0.0), "-0");
}

/* Whole numbers near every power of ten and of two, and doubles of random
 * bits, against the search itself. */
TEST(CliFormat, RealsAreTheShortestTextFromTheWholePartUp) {
    // The reference that FormatReal is held to: try growing precisions and keep the first text
    // that reads back as the same double. It is slow but plain, so a faster way inside FormatReal
    // can be checked against it.
    auto search = [](double v) {
        // Starts at the number of digits in the whole part, at most 16. For 90 that is 2, which
        // gives "90"; a start at 1 would give "9e+01", which reads back too and would win. For
        // 42.5 it is also 2: "42" does not read back, so precision 3 gives "42.5".
        int first = 1;
        while (first < 16 && fabs(v) >= pow(10.0, first)) ++first;
        char buffer[40];
        // Seventeen significant digits are enough to tell any two doubles apart, so the loop finds
        // a match by then at the latest, and the buffer still holds the matching text when it
        // ends.
        for (int precision = first; precision <= 17; ++precision) {
            snprintf(buffer, sizeof buffer, "%.*g", precision, v);
            if (strtod(buffer, nullptr) == v) break;
        }
        return std::string(buffer);
    };
    std::vector<double> values;
    // Covers 1 to 1e18 with both neighbours and both signs. The first pass adds 1 + -1 and its
    // negation, which puts 0 and -0.0 in the list. Above 2^53 a step of one can round back to the
    // power itself, so some values repeat, which does no harm.
    for (double p = 1; p < 1e19; p *= 10) {
        for (double d : {-1.0, 0.0, 1.0}) values.insert(values.end(), {p + d, -(p + d)});
    }
    for (int e = 0; e < 64; ++e) {
        double p = ldexp(1.0, e);
        for (double d : {-1.0, 0.0, 1.0}) values.insert(values.end(), {p + d, -(p + d)});
    }
    // A xorshift generator with a fixed start, so each run tests the same values and a failure can
    // be repeated. The start must not be zero: shifts and exclusive ors of zero give zero for
    // ever.
    uint64_t bits = 0x9E3779B97F4A7C15ull;
    for (int i = 0; i < 20000; ++i) {
        bits ^= bits << 13;
        bits ^= bits >> 7;
        bits ^= bits << 17;
        double v;
        memcpy(&v, &bits, sizeof v);
        // Random bits can form a NaN or an infinity. Those are left out because a NaN equals
        // nothing, itself included, so the search could not find a text that reads back; their
        // texts are checked in the tests above.
        if (isfinite(v)) values.push_back(v);
        // Shifting the signed number right by 0 to 63 bits spreads the whole numbers over all
        // sizes, from about 19 digits down to 0 or -1, where random bits read as a double would
        // seldom give a whole number of modest size.
        values.push_back(static_cast<double>(static_cast<int64_t>(bits) >> (i % 64)));
    }
    for (double v : values) {
        std::string text = cli::FormatReal(v);
        ASSERT_EQ(text, search(v)) << text;
        const double back = strtod(text.c_str(), nullptr);
        // Compares the bytes because == takes 0.0 and -0.0 as equal. A text that lost the sign of
        // a negative zero would pass a plain comparison and fail here.
        ASSERT_EQ(memcmp(&v, &back, sizeof v), 0) << text;
    }
}

/* ASCII text takes no code-page conversion; each byte must come out as it
 * does in a text that needs one. */
TEST(CliFormat, JsonStringsOfAsciiEscapeAsTheConvertedOnes) {
    // Each ASCII byte is encoded alone and again with 0xE9 after it, a byte outside ASCII that
    // makes the text need conversion. Taking the closing quote off the first result and adding the
    // escape of 0xE9 and a quote must give the second.
    for (int c = 0; c < 0x80; ++c) {
        const std::string ascii = cli::JsonString(std::string(1, static_cast<char>(c)));
        const std::string mixed = cli::JsonString(std::string(1, static_cast<char>(c)) + "\xE9");
        EXPECT_EQ(ascii.substr(0, ascii.size() - 1) + "\\u00e9\"", mixed) << c;
    }
    // The length is passed because the text contains a zero byte; built from the pointer alone,
    // the string would end after the a. The nine characters are a, NUL, b, DEL, quote, backslash,
    // carriage return, backspace and form feed.
    EXPECT_EQ(cli::JsonString(std::string("a\0b\x7F\"\\\r\b\f", 9)),
              "\"a\\u0000b\\u007f\\\"\\\\\\r\\b\\f\"");
    EXPECT_EQ(cli::JsonString(""), "\"\"");
    // The appending form adds a complete quoted string behind what is already there and leaves the
    // x in front as it was, which lets callers build a line in one buffer.
    std::string appended = "x";
    cli::AppendJsonString("y\"", &appended);
    EXPECT_EQ(appended, "x\"y\\\"\"");
}

TEST(CliFormat, QualitiesAsFourHexDigits) {
    EXPECT_EQ(cli::FormatQuality(0), "0x0000");
    EXPECT_EQ(cli::FormatQuality(0xC0), "0x00C0");
    EXPECT_EQ(cli::FormatQuality(0xABCD), "0xABCD");
    EXPECT_EQ(cli::FormatQuality(0xFFFF), "0xFFFF");
}

TEST(CliFormat, JsonStringsEscapeEverythingOutsidePrintableAscii) {
    EXPECT_EQ(cli::JsonString("a\"b\\c"), "\"a\\\"b\\\\c\"");
    EXPECT_EQ(cli::JsonString("l1\nl2\t\x01"), "\"l1\\nl2\\t\\u0001\"");
    /* Windows-1252: 0x80 is the euro sign, 0xE9 e acute, 0x81 undefined. */
    EXPECT_EQ(cli::JsonString("\x80\xE9\x81\x7F"), "\"\\u20ac\\u00e9\\u0081\\u007f\"");
    // Percent signs go through unchanged. They would not if the text were ever handed to a printf
    // function as its format.
    EXPECT_EQ(cli::JsonString("%s%n"), "\"%s%n\"");
}

TEST(CliFormat, PrintableKeepsTheTerminalSafe) {
    // An escape character starts a terminal control sequence, and the one here would clear the
    // screen. It is turned into visible text, as is the newline, while the printable characters
    // around it stay. A byte such as 0xE9 goes through as it is, since it is an ordinary letter in
    // the code page.
    EXPECT_EQ(cli::Printable("ok\x1b[2J\n"), "ok\\x1B[2J\\n");
    EXPECT_EQ(cli::Printable("caf\xE9"), "caf\xE9");
}

TEST(CliFormat, FileTimesAsIsoUtc) {
    // A file time counts units of 100 ns from the start of 1601, and 116444736000000000 of them
    // lead to the start of 1970. A millisecond is 10000 units, hence the factor in the leap-day
    // row. What is left below a millisecond is cut off, not rounded: the row ending in 3999999999
    // stays at .999 in the year 9999.
    struct Case {
        uint64_t fileTime;
        const char* iso;
    } cases[] = {
        {0, "1601-01-01T00:00:00.000Z"},
        {116444736000000000ull, "1970-01-01T00:00:00.000Z"},
        /* 2024-02-29 12:34:56.789, a leap day. */
        {116444736000000000ull + (1709210096ull * 1000 + 789) * 10000, "2024-02-29T12:34:56.789Z"},
        {116444736000000000ull + 4102444799ull * 10000000, "2099-12-31T23:59:59.000Z"},
        {2650467743999999999ull, "9999-12-31T23:59:59.999Z"},
        /* Past 9999 the year takes the digits it has. */
        {2650467744000000000ull, "10000-01-01T00:00:00.000Z"},
        {UINT64_MAX, "60056-05-28T05:36:10.955Z"},
    };
    for (const Case& c : cases) EXPECT_EQ(cli::FormatFileTime(c.fileTime), c.iso);
}

TEST(CliFormat, TablesAlignColumnsWithoutTrailingBlanks) {
    // A column is as wide as its widest cell plus two blanks, so A is filled up to the four
    // letters of "long" and then two more. The empty last cell of the second row must leave no
    // blanks behind the x.
    EXPECT_EQ(cli::FormatTable({{"A", "BB", "C"}, {"long", "x", ""}}), "A     BB  C\nlong  x\n");
}

/* ---- the field catalogue ---- */

TEST(CliFields, LookupIgnoresCaseOnly) {
    ASSERT_NE(cli::FindField("hihilimit"), nullptr);
    EXPECT_EQ(cli::FindField("HIHILIMIT")->id, 16);
    EXPECT_EQ(cli::FindField("05")->id, 43);
    EXPECT_EQ(cli::FindField("5"), nullptr);
    EXPECT_EQ(cli::FindField("Value "), nullptr);
    EXPECT_EQ(cli::FindField(""), nullptr);
}

// The pattern must cover the whole name, so a plain name never matches as a part of a longer one;
// a leading star is needed to find HiHiLimit by its ending. A question mark stands for exactly one
// character, which is why Pen alone fails.
TEST(CliFields, PatternsAreGlobsAndANameIsThatFieldAlone) {
    EXPECT_TRUE(cli::MatchesPattern("HiLimit", "HiLimit"));
    EXPECT_TRUE(cli::MatchesPattern("hilimit", "HiLimit"));
    EXPECT_FALSE(cli::MatchesPattern("HiLimit", "HiHiLimit"));
    EXPECT_FALSE(cli::MatchesPattern("limit", "HiHiLimit"));
    EXPECT_TRUE(cli::MatchesPattern("*limit", "HiHiLimit"));
    EXPECT_TRUE(cli::MatchesPattern("Hi*", "HiLimit"));
    EXPECT_FALSE(cli::MatchesPattern("Hi*", "AlarmHiEnabled"));
    EXPECT_TRUE(cli::MatchesPattern("Pen?", "Pen8"));
    EXPECT_FALSE(cli::MatchesPattern("Pen?", "Pen"));
    EXPECT_TRUE(cli::MatchesPattern("*a*b*c*", "xaxbxc"));
    // Sixty stars before a letter that does not occur. A matcher that tried each way of sharing
    // the hundred characters among the stars would not finish in any useful time, so this guards
    // the running time as well as the answer.
    EXPECT_FALSE(cli::MatchesPattern(std::string(60, '*') + "z", std::string(100, 'a')));
}

/* ---- the commands, on the library ---- */

using testing::ScriptedPlatform;

// Gives each command test a small set of tags, one of each kind the commands treat differently,
// and a platform whose events the test scripts. Tests change the tags through host::TagAt and look
// at the commands that were sent through host::SentCommands.
class CliCommandTest : public testing::LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        pump = host::AddTag("Pump1", VESK_REAL);
        host::TagAt(pump).analog = 12.5;
        host::TagAt(pump).quality = 0xC0;
        // SYSTEMTIME has the day of the week between month and day, so the 4 is the weekday and
        // the 5 the day. The commands show this time as 2026-01-05T10:30:00.250Z.
        host::TagAt(pump).time = SYSTEMTIME{2026, 1, 4, 5, 10, 30, 0, 250};
        // Field 17 is HiLimit in the field catalogue, so this is the value that a read of
        // Pump1.HiLimit must give.
        host::TagAt(pump).fields[17].analog = 90;
        state = host::AddTag("State", VESK_MESSAGE);
        host::TagAt(state).message = "Running \"ok\"";
        motor = host::AddTag("Motor", VESK_DISCRETE);
        host::TagAt(motor).discrete = 1;
        group = host::AddTag("Area1", VESK_ALARM_GROUP);
        platform.reset(new ScriptedPlatform(client));
    }

    // Runs a whole command line as the client would, from parsing to exit code. The texts of the
    // run before are cleared first, so assertions see the last run alone. The platform and the
    // host's record of sent commands are not reset, so those carry over between runs within a
    // test.
    int Run(std::vector<std::string> args) {
        out.str("");
        err.str("");
        return cli::Main(args, *platform, out, err);
    }

    std::vector<std::string> OutLines() const {
        std::vector<std::string> lines;
        std::istringstream in(out.str());
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    WORD pump = 0, state = 0, motor = 0, group = 0;
    // Made in SetUp and not in the constructor, because it takes the client that the base
    // fixture's SetUp has to prepare first.
    std::unique_ptr<ScriptedPlatform> platform;
    std::ostringstream out, err;
};

/* The reads give fixed results on an access that is not OK (FLT_MAX for a
 * real, a text of their own for a message): no reading may show them. */
TEST_F(CliCommandTest, AReadOfAnAccessNotOkIsDown) {
    ACCID a = Open();
    const char* names[] = {"Pump1", "State", "Motor", "Pump1.HiLimit", "Area1"};
    std::vector<HPT> points;
    std::vector<int> types;
    for (const char* name : names) {
        points.push_back(VeskHandleCreate(a, name));
        ASSERT_NE(points.back(), nullptr) << name;
        // The types are taken while the access is still OK, so the later reads that are given a
        // type have the right one and can only learn from the read itself that the access is down.
        types.push_back(VeskType(a, points.back()));
    }
    for (size_t i = 0; i < points.size(); ++i) {
        const cli::Reading r = cli::ReadPoint(a, points[i]);
        EXPECT_FALSE(r.down) << names[i];
        // A read that is given the type must equal one that looks the type up itself. The watch
        // and read commands may use either form and must not differ in what they show.
        EXPECT_EQ(cli::ReadPoint(a, points[i], types[i]), r) << names[i];
    }
    EXPECT_EQ(cli::ValueJson(cli::ReadPoint(a, points[0])), "12.5");
    EXPECT_FALSE(cli::ReadPoint(a, points[2]).hasTime) << "Motor has no time, and is no less read";
    // Clears the flag in the access itself, leaving the host's tags and the handles untouched, so
    // the state of the access is the one thing that can change the readings.
    a->ok = 0;
    for (size_t i = 0; i < points.size(); ++i) {
        for (const cli::Reading& r :
             {cli::ReadPoint(a, points[i], types[i]), cli::ReadPoint(a, points[i])}) {
            EXPECT_TRUE(r.down) << names[i];
            EXPECT_EQ(r.kind, cli::Reading::kNone) << names[i];
            EXPECT_EQ(cli::ValueJson(r), "null") << names[i];
            EXPECT_EQ(r.quality, 0) << names[i];
            EXPECT_FALSE(r.hasTime) << names[i];
        }
    }
    // The access is made OK again before the handles are given back, so that the clean-up runs in
    // the same state as the creation did.
    a->ok = 1;
    for (HPT p : points) VeskHandleDelete(a, p);
}

/* The encoder's members of a reading are AddReading's, byte for byte. */
TEST(CliFormat, ReadingMembersAsAddReadingGivesThem) {
    // One reading for each shape the encoder has to handle: an integer without a time, a real with
    // quality and time, a real that is NaN, a text that needs escapes, two types without a value,
    // one of them an unknown number, and a reading that is down.
    std::vector<cli::Reading> readings(7);
    readings[0].type = VESK_DISCRETE;
    readings[0].kind = cli::Reading::kInteger;
    readings[0].integer = -1;
    readings[1].type = VESK_REAL;
    readings[1].kind = cli::Reading::kReal;
    readings[1].real = 0.1;
    readings[1].quality = 0xC0;
    readings[1].hasTime = true;
    // This is 1.2345678 seconds after the start of 1970. The digits below a millisecond are there
    // so that both encoders must cut them off in the same way.
    readings[1].time = 116444736000000000ull + 12345678;
    readings[2] = readings[1];
    readings[2].real = NAN;
    readings[3].type = VESK_MESSAGE;
    readings[3].kind = cli::Reading::kText;
    readings[3].text = "caf\xE9 \"x\"\n";
    readings[3].quality = 0xFFFF;
    readings[4].type = VESK_TREND;
    readings[5].type = 99;
    readings[6].type = VESK_REAL;
    readings[6].down = true;
    for (const char* point : {"Pump1", "Pump1.HiLimit", "Caf\xE9\\\"1"}) {
        for (const cli::Reading& r : readings) {
            cli::JsonObject o;
            const std::string whole = cli::AddReading(o, point, r, true).Str();
            // AppendReadingMembers writes the members without braces, so the test adds them to get
            // the complete object that AddReading builds. The point names include a quote, a
            // backslash and a byte outside ASCII, since the name is escaped too.
            std::string members = "{";
            cli::AppendReadingMembers(point, r, &members);
            EXPECT_EQ(members + "}", whole);
        }
    }
}

TEST_F(CliCommandTest, ReadGivesEachPointInItsOwnType) {
    ASSERT_EQ(Run({"read", "Pump1", "Pump1.HiLimit", "State", "Motor", "--json"}), cli::kExitDone)
        << err.str();
    std::vector<std::string> lines = OutLines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0],
              "{\"point\":\"Pump1\",\"type\":\"real\",\"value\":12.5,\"quality\":\"0x00C0\","
              "\"time\":\"2026-01-05T10:30:00.250Z\"}");
    EXPECT_NE(lines[1].find("\"point\":\"Pump1.HiLimit\",\"type\":\"real\",\"value\":90,"),
              std::string::npos)
        << lines[1];
    EXPECT_NE(lines[2].find("\"type\":\"message\",\"value\":\"Running \\\"ok\\\"\""),
              std::string::npos);
    EXPECT_NE(lines[3].find("\"type\":\"discrete\",\"value\":1,"), std::string::npos);
    // SetUp gives Motor no time, and a missing time is written as null instead of being left out,
    // so each line has the same members.
    EXPECT_NE(lines[3].find("\"time\":null"), std::string::npos);
    EXPECT_EQ(err.str(), "");
}

TEST_F(CliCommandTest, ReadTableHasAHeadingAndARowPerPoint) {
    ASSERT_EQ(Run({"read", "Pump1", "Area1"}), cli::kExitDone);
    std::vector<std::string> lines = OutLines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].substr(0, 5), "POINT");
    EXPECT_EQ(lines[1], "Pump1  real        12.5   0x00C0   2026-01-05T10:30:00.250Z");
    // An alarm group has no value of its own and this one has no time; both show as a dash in the
    // table, and its quality is still printed.
    EXPECT_EQ(lines[2], "Area1  alarmgroup  -      0x0000   -");
}

struct UnresolvedCase {
    const char* description;
    const char* point;
    const char* reason;
};

class CliUnresolvedTest : public CliCommandTest,
                          public ::testing::WithParamInterface<UnresolvedCase> {};

// The commands that take a point must treat an unresolved one alike: exit code 3, the point and
// the reason in the error text, and no command sent to the runtime.
TEST_P(CliUnresolvedTest, ExitsThreeNamingThePointAndTheReason) {
    const UnresolvedCase& c = GetParam();
    for (const char* command : {"read", "write", "watch", "ack", "alarm"}) {
        std::vector<std::string> args = {command, c.point};
        // Adds just enough operands for each command to pass the argument check. Without them the
        // run would end as a usage error before the point was looked at.
        if (std::string(command) == "write" || std::string(command) == "ack") args.push_back("1");
        if (std::string(command) == "alarm") args.insert(args.end(), {"1", "2"});
        EXPECT_EQ(Run(args), cli::kExitUnresolved) << command;
        EXPECT_NE(err.str().find(std::string(c.point) + ": "), std::string::npos) << err.str();
        EXPECT_NE(err.str().find(c.reason), std::string::npos) << err.str();
    }
    EXPECT_TRUE(host::SentCommands().empty());
}

const UnresolvedCase kUnresolvedCases[] = {
    {"no such tag", "Pump9", "no tag named 'Pump9'"},
    {"no such field", "Pump1.Colour", "no field named 'Colour'"},
    {"field of no such tag", "Pump9.HiLimit", "no tag named 'Pump9'"},
    {"field that does not apply", "Motor.HiLimit", "does not apply to Motor, a discrete tag"},
    {"remote reference", "PLC1:N7", "no remote reference"},
};

INSTANTIATE_TEST_SUITE_P(Cli, CliUnresolvedTest, ::testing::ValuesIn(kUnresolvedCases),
                         [](const ::testing::TestParamInfo<UnresolvedCase>& info) {
                             std::string name = info.param.description;
                             for (char& ch : name) {
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             }
                             return name;
                         });

TEST_F(CliCommandTest, ReadStillPrintsThePointsThatResolve) {
    // One bad point decides the exit code but does not stop the others. With --json there is no
    // heading, so the single line is the reading of Pump1.
    EXPECT_EQ(Run({"read", "Pump1", "Nope", "--json"}), cli::kExitUnresolved);
    EXPECT_EQ(OutLines().size(), 1u);
}

TEST_F(CliCommandTest, EveryRuntimeCommandSaysRuntimeNotAvailable) {
    host::SetRdbAvailable(false);
    for (std::vector<std::string> args :
         std::vector<std::vector<std::string>>{{"read", "Pump1"},
                                               {"write", "Pump1", "1"},
                                               {"watch", "Pump1"},
                                               {"ack", "Pump1", "t"},
                                               {"alarm", "Pump1", "1", "2"}}) {
        // The runtime is found missing before anything is printed, so the output stays empty and a
        // script reading it gets no half result.
        EXPECT_EQ(Run(args), cli::kExitRuntime) << args[0];
        EXPECT_NE(err.str().find("runtime not available"), std::string::npos) << err.str();
        EXPECT_EQ(out.str(), "");
    }
    /* What needs no runtime still works. */
    EXPECT_EQ(Run({"fields", "HiLimit"}), cli::kExitDone);
    EXPECT_EQ(Run({"version"}), cli::kExitDone);
}

/* An open that fails for another cause than the runtime being down says
 * which, where it used to blame the runtime. */
struct OpenFailureCase {
    const char* description;
    host::Fault site;
    const char* says;
};

class CliOpenFailureTest : public CliCommandTest,
                           public ::testing::WithParamInterface<OpenFailureCase> {};

TEST_P(CliOpenFailureTest, SaysWhyNoAccessCouldBeOpened) {
    host::FailNth(GetParam().site, 1, true);
    EXPECT_EQ(Run({"read", "Pump1"}), cli::kExitRuntime);
    EXPECT_NE(err.str().find(GetParam().says), std::string::npos) << err.str();
    // Only the first row may blame the runtime's absence. For the other causes that sentence would
    // send the user looking in the wrong place, so it must not appear at all.
    if (GetParam().site != host::Fault::kRdbAvailable) {
        EXPECT_EQ(err.str().find("runtime not available"), std::string::npos) << err.str();
    }
}

const OpenFailureCase kOpenFailureCases[] = {
    {"RuntimeDown", host::Fault::kRdbAvailable, "runtime not available"},
    {"ConnectionRefused", host::Fault::kAttach, "the runtime refused a connection"},
    {"HeapLibraryDown", host::Fault::kHeapStartup, "the heap library did not start"},
    {"OutOfMemory", host::Fault::kAlloc, "the heap library is out of memory"},
    {"NoWindow", host::Fault::kWindowCreate, "hidden window was not created"},
};

INSTANTIATE_TEST_SUITE_P(Cli, CliOpenFailureTest, ::testing::ValuesIn(kOpenFailureCases),
                         [](const auto& info) { return std::string(info.param.description); });

TEST_F(CliCommandTest, OpenRefusedForTheLockSaysSo) {
    // Two ways the same lock can fail need different texts: in the first it exists but was held
    // for too long, in the second it cannot be used because something else has its name. The
    // second call replaces the result set by the first.
    host::SetAccidListLockResult(sys::LockResult::kTimedOut);
    EXPECT_EQ(Run({"read", "Pump1"}), cli::kExitRuntime);
    EXPECT_NE(err.str().find("held the library's machine-wide lock for 5 s"), std::string::npos)
        << err.str();
    host::SetAccidListLockResult(sys::LockResult::kUnusable);
    EXPECT_EQ(Run({"read", "Pump1"}), cli::kExitRuntime);
    EXPECT_NE(err.str().find("its name is taken"), std::string::npos) << err.str();
}

/* One write, and the command it must send. */
struct WriteCase {
    const char* description;
    std::vector<std::string> args;
    uint8_t opcode;
    // The field's id in the catalogue, such as 17 for HiLimit, or 0 when the write goes to the tag
    // itself.
    uint16_t fieldType;
    uint16_t viewId;
};

class CliWriteTest : public CliCommandTest, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(CliWriteTest, SendsTheChosenOperation) {
    const WriteCase& c = GetParam();
    std::vector<std::string> args = {"write"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ASSERT_EQ(Run(args), cli::kExitDone) << err.str();
    // Exactly one command must go out for a write. Its bytes are then read through the block's own
    // structure, the same layout the library fills.
    auto sent = host::SentCommands();
    ASSERT_EQ(sent.size(), 1u);
    const auto* block = reinterpret_cast<const RdbCommand*>(sent[0].bytes);
    EXPECT_EQ(block->opcode, c.opcode);
    EXPECT_EQ(block->fieldType, c.fieldType);
    EXPECT_EQ(block->viewId, c.viewId);
}

const WriteCase kWriteCases[] = {
    {"real field takes an 8-byte real by default",
     {"Pump1.HiLimit", "42.5"},
     kRdbSetFieldReal,
     17,
     137},
    {"real tag with I sends the integer command",
     {"Pump1", "7", "--as", "I"},
     kRdbSetInteger,
     0,
     137},
    {"real tag with R", {"Pump1", "0.1", "--as", "R"}, kRdbSetReal, 0, 137},
    {"discrete tag takes D by default", {"Motor", "off"}, kRdbSetDiscrete, 0, 137},
    {"discrete tag takes the top of its byte", {"Motor", "255"}, kRdbSetDiscrete, 0, 137},
    {"an I write of 256 to a discrete tag means on",
     {"Motor", "256", "--as", "I"},
     kRdbSetDiscrete,
     0,
     137},
    {"a D write of 256 to a real tag", {"Pump1", "256", "--as", "D"}, kRdbSetReal, 0, 137},
    {"message tag takes M by default", {"State", "Stopped"}, kRdbSetMessage, 0, 137},
    {"a number to a message point", {"State", "5", "--as", "I"}, kRdbSetMessage, 0, 137},
    {"view number reaches the command",
     {"Pump1.HiLimit", "1", "--view", "5"},
     kRdbSetFieldReal,
     17,
     5},
};

INSTANTIATE_TEST_SUITE_P(Cli, CliWriteTest, ::testing::ValuesIn(kWriteCases),
                         [](const ::testing::TestParamInfo<WriteCase>& info) {
                             std::string name = info.param.description;
                             for (char& ch : name) {
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             }
                             return name;
                         });

TEST_F(CliCommandTest, WriteCarriesTheExactValue) {
    ASSERT_EQ(Run({"write", "Pump1.HiLimit", "42.5", "--json"}), cli::kExitDone);
    EXPECT_EQ(out.str(),
              "{\"point\":\"Pump1.HiLimit\",\"as\":\"A\",\"value\":42.5,\"view\":137,\"sent\":true,"
              "\"processed\":true}\n");
    double v = 0;
    // Copied out of the byte array because a double at that offset need not be aligned. The value
    // 42.5 has an exact binary form, so the test can ask for equality.
    memcpy(&v, host::SentCommands()[0].bytes + kRdbValueOffset, sizeof v);
    EXPECT_EQ(v, 42.5);
}

TEST_F(CliCommandTest, ErrorsWithJsonAreJsonObjects) {
    // Here line is only the start of the expected error, since the usage text that follows a
    // parser error is long. The first row also shows why 256 is refused: its low byte is 0, so a
    // command to switch on would have switched off.
    struct Case {
        std::vector<std::string> args;
        int code;
        const char* line;
    } cases[] = {
        {{"write", "Motor", "256", "--json"},
         cli::kExitUsage,
         "{\"command\":\"write\",\"point\":\"Motor\",\"error\":\"256 does not fit a discrete "
         "point, which holds one byte, 0 to 255 (0 off, 1 on): the command would carry 0\"}"},
        {{"read", "Pump9", "--json"},
         cli::kExitUnresolved,
         "{\"command\":\"read\",\"point\":\"Pump9\",\"error\":\"no tag named 'Pump9'\"}"},
        /* The parser's errors too, its text (and the usage it adds) escaped. */
        {{"write", "Pump1", "--json"},
         cli::kExitUsage,
         "{\"error\":\"wrong number of arguments for write\\nusage: vesk write POINT VALUE"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Run(c.args), c.code) << c.args[0];
        std::string line = err.str();
        // rfind with position 0 can match at the very start only, so this asks whether the text
        // begins with the expected one. Together with the two checks after it, this makes the
        // error one object on one line, with the newlines of the usage text escaped inside it.
        EXPECT_EQ(line.rfind(c.line, 0), 0u) << line;
        EXPECT_EQ(line.substr(line.size() - 2), "}\n") << line;
        EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
        EXPECT_EQ(out.str(), "");
    }
    host::SetRdbAvailable(false);
    EXPECT_EQ(Run({"read", "Pump1", "--json"}), cli::kExitRuntime);
    EXPECT_EQ(err.str().rfind("{\"command\":\"read\",\"error\":\"runtime not available", 0), 0u)
        << err.str();
}

/* A runtime that hands the block back unmarked and then goes: the write
 * was sent but did not arrive, in the table and in JSON alike. */
TEST_F(CliCommandTest, WriteTheRuntimeDidNotProcessExitsFour) {
    for (bool json : {false, true}) {
        // Needed in the second pass, because the hook of the first has taken the runtime down and
        // the command would otherwise end before sending.
        host::SetRdbAvailable(true);
        host::FailNth(host::Fault::kCommandProcess, 1);
        // Takes the runtime away while it is handling the command. The client then finds the block
        // unmarked and the connection gone, which is what leads to the question about a restart;
        // with the runtime still there the text would be that of a refusal.
        host::OnCommand([](void*) { host::SetRdbAvailable(false); });
        std::vector<std::string> args = {"write", "Pump1", "3"};
        if (json) args.push_back("--json");
        EXPECT_EQ(Run(args), cli::kExitNotProcessed);
        if (json) {
            EXPECT_EQ(err.str(),
                      "{\"command\":\"write\",\"point\":\"Pump1\",\"error\":\"not processed (the "
                      "command was sent, but the runtime did not mark it processed; did it "
                      "restart?)\"}\n");
            EXPECT_EQ(out.str(),
                      "{\"point\":\"Pump1\",\"as\":\"A\",\"value\":3,\"view\":137,"
                      "\"sent\":true,\"processed\":false}\n");
        } else {
            EXPECT_EQ(err.str(),
                      "vesk write: Pump1: not processed (the command was sent, but the "
                      "runtime did not mark it processed; did it restart?)\n");
            EXPECT_NE(out.str().find("Pump1  A   3      137"), std::string::npos) << out.str();
        }
    }
    EXPECT_EQ(host::SentCommands().size(), 2u);
    // The hook has to go before the last write, or it would take the runtime down again during it.
    host::OnCommand(nullptr);
    host::SetRdbAvailable(true);
    EXPECT_EQ(Run({"write", "Pump1", "4"}), cli::kExitDone) << "the next write is processed";
}

/* A runtime that refuses the command while the connection still works:
 * the probe tells it from one that went away. */
TEST_F(CliCommandTest, AWriteTheRuntimeRefusedSaysSo) {
    const std::vector<std::vector<std::string>> commands = {
        {"write", "Pump1", "3"}, {"ack", "Pump1", "seen"}, {"alarm", "Pump1", "1", "2"}};
    for (const std::vector<std::string>& args : commands) {
        // Makes just the next command come back unprocessed. It is set anew for each command, and
        // with no hook in place the runtime stays up, so the client's check of the connection
        // succeeds.
        host::FailNth(host::Fault::kCommandProcess, 1);
        EXPECT_EQ(Run(args), cli::kExitNotProcessed) << args[0];
        EXPECT_NE(err.str().find(": Pump1: refused by the runtime (the command was sent and the "
                                 "connection works"),
                  std::string::npos)
            << err.str();
        EXPECT_EQ(err.str().find("restart"), std::string::npos) << err.str();
    }
}

/* An acknowledgement and an alarm-buffer entry say, as a write does,
 * whether the runtime processed them. */
TEST_F(CliCommandTest, AckAndAlarmTellWhetherTheRuntimeProcessedThem) {
    const std::vector<std::vector<std::string>> commands = {{"ack", "Pump1", "seen", "--json"},
                                                            {"alarm", "Pump1", "1", "2", "--json"}};
    for (const std::vector<std::string>& args : commands) {
        EXPECT_EQ(Run(args), cli::kExitDone) << args[0];
        EXPECT_NE(out.str().find("\"sent\":true,\"processed\":true}"), std::string::npos)
            << out.str();
        // The same command line is run a second time with its processing made to fail. The result
        // line must still say that the command was sent and change processed alone to false.
        host::FailNth(host::Fault::kCommandProcess, 1);
        EXPECT_EQ(Run(args), cli::kExitNotProcessed) << args[0];
        EXPECT_NE(out.str().find("\"sent\":true,\"processed\":false}"), std::string::npos)
            << out.str();
        EXPECT_NE(err.str().find("refused by the runtime"), std::string::npos) << err.str();
    }
}

TEST_F(CliCommandTest, WritesThePointRefusesOrCannotParseExitTwo) {
    // Three kinds of refusal share the usage exit code: a letter the point does not take, a text
    // the letter's type cannot hold, and a number that does not fit the point. The message for the
    // third names the byte's range, since 2147483647 is a valid integer but its low byte is 255.
    struct Case {
        std::vector<std::string> args;
        const char* reason;
    } cases[] = {
        {{"write", "Pump1", "text", "--as", "M"},
         "refuses a write as M (message text): a real point takes D, I, R and A writes"},
        {{"write", "Pump1", "warm"}, "does not parse as A (8-byte real)"},
        {{"write", "Motor", "maybe"}, "does not parse as D (discrete)"},
        {{"write", "Area1", "1"}, "a alarmgroup point takes no writes"},
        {{"write", "Area1", "1", "--as", "D"}, "refuses a write as D (discrete)"},
        /* The discrete command carries one byte: 256 would switch the motor off. */
        {{"write", "Motor", "256"}, "256 does not fit a discrete point"},
        {{"write", "Motor", "-1", "--as", "D"}, "-1 does not fit a discrete point"},
        {{"write", "Motor", "2147483647"}, "one byte, 0 to 255"},
        {{"ack", "Pump1", std::string(132, 'x')}, "at most 131"},
        {{"alarm", "Pump1", "1", "two"}, "not a 32-bit word (decimal or 0x hex): two"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Run(c.args), cli::kExitUsage) << c.args[2];
        EXPECT_NE(err.str().find(c.reason), std::string::npos) << err.str();
        EXPECT_EQ(out.str(), "");
    }
    // Checked once after all the rows, which covers each of them: a refusal has to come before
    // anything is sent.
    EXPECT_TRUE(host::SentCommands().empty());
}

TEST_F(CliCommandTest, AckAndAlarmSendTheirRequests) {
    ASSERT_EQ(Run({"ack", "Pump1.HiLimit", "seen by operator", "--json"}), cli::kExitDone)
        << err.str();
    ASSERT_EQ(Run({"alarm", "Pump1", "0xFFFFFFFF", "7", "--view", "9"}), cli::kExitDone)
        << err.str();
    // Both words are shown with eight hex digits whichever way they were typed, so 7 becomes
    // 0x00000007. The output here is that of the second run, while the list of sent commands holds
    // both.
    EXPECT_NE(out.str().find("0xFFFFFFFF  0x00000007"), std::string::npos) << out.str();
    auto sent = host::SentCommands();
    ASSERT_EQ(sent.size(), 2u);
    const auto* ack = reinterpret_cast<const RdbCommand*>(sent[0].bytes);
    EXPECT_EQ(ack->opcode, kRdbAckRemote);
    EXPECT_EQ(ack->tagIndex, pump);
    // The text has to be ended by a zero byte inside the value area, or this comparison would run
    // on past it.
    EXPECT_STREQ(reinterpret_cast<const char*>(ack->value), "seen by operator");
    const auto* alarm = reinterpret_cast<const RdbCommand*>(sent[1].bytes);
    EXPECT_EQ(alarm->opcode, kRdbAlmBufAddEntry);
    EXPECT_EQ(alarm->viewId, 9);
    uint32_t value = 0, extra = 0;
    memcpy(&value, sent[1].bytes + kRdbValueOffset, 4);
    memcpy(&extra, sent[1].bytes + kRdbEntryExtraOffset, 4);
    EXPECT_EQ(value, 0xFFFFFFFFu);
    EXPECT_EQ(extra, 7u);
}

TEST_F(CliCommandTest, WatchPrintsEachChangeUntilTheCount) {
    // Each wait of the watch takes the next step, which may change a tag before it returns its
    // event. The third step changes State but returns a timeout, so the watch must compare the
    // points after a timeout too and not rely on notifications.
    platform->steps = {
        [&] { return cli::Platform::Event::kTimeout; }, /* nothing changed */
        [&] {
            host::TagAt(pump).analog = 13;
            return cli::Platform::Event::kNotified;
        },
        [&] {
            host::TagAt(state).message = "Stopped";
            return cli::Platform::Event::kTimeout;
        },
        [&] {
            host::TagAt(pump).analog = 14;
            return cli::Platform::Event::kNotified;
        },
    };
    ASSERT_EQ(Run({"watch", "Pump1", "State", "--count", "2", "--json"}), cli::kExitDone)
        << err.str();
    std::vector<std::string> lines = OutLines();
    // Two lines for the values at the start and two for the changes. The opening values do not use
    // up --count, otherwise the watch would have ended before the first change.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_NE(lines[0].find("{\"event\":\"value\",\"point\":\"Pump1\""), std::string::npos);
    EXPECT_NE(lines[1].find("{\"event\":\"value\",\"point\":\"State\""), std::string::npos);
    EXPECT_NE(
        lines[2].find("\"event\":\"change\",\"point\":\"Pump1\",\"type\":\"real\",\"value\":13,"),
        std::string::npos);
    EXPECT_NE(lines[3].find("\"point\":\"State\",\"type\":\"message\",\"value\":\"Stopped\""),
              std::string::npos);
    /* Activated with notification, and deactivated at the end. */
    EXPECT_EQ(host::CallNames("HalActivate").size(), 2u);
    EXPECT_EQ(host::CallsStartingWith("HalActivate")[0].args[4], 40u);
    // The second change ends the watch at once, so the fourth step, with its change to 14, is
    // never taken.
    EXPECT_EQ(platform->steps.size(), 1u);
}

TEST_F(CliCommandTest, WatchEndsWhenTheRuntimeGoesDown) {
    struct Case {
        const char* description;
        std::function<cli::Platform::Event()> step;
    } cases[] = {
        {"the not-OK message", [] { return cli::Platform::Event::kNotOk; }},
        {"the runtime no longer available",
         [] {
             host::SetRdbAvailable(false);
             return cli::Platform::Event::kTimeout;
         }},
    };
    for (const Case& c : cases) {
        // Starts each case with the runtime up, whatever the case before it did to it.
        host::SetRdbAvailable(true);
        platform->steps = {c.step};
        EXPECT_EQ(Run({"watch", "Pump1"}), cli::kExitRuntime) << c.description;
        std::vector<std::string> lines = OutLines();
        // The heading, the first value of Pump1 and the closing line. The reason stands in the
        // output as well as in the error text, so a saved log shows why it stops.
        ASSERT_EQ(lines.size(), 3u) << c.description;
        EXPECT_EQ(lines[2], "-- runtime not OK: the runtime's database went down; watch ended");
        EXPECT_NE(err.str().find("runtime not OK"), std::string::npos);
    }
}

/* With --reconnect the runtime going away and coming back is two lines,
 * every point shown again, and the changes after it still arrive. */
TEST_F(CliCommandTest, WatchWithReconnectOutlivesTheRuntime) {
    // A wait that passes with nothing new. Those before the runtime returns keep the watch waiting
    // while it is down; those after it give the watch time to open its access again before the
    // value changes.
    auto idle = [] { return cli::Platform::Event::kTimeout; };
    platform->steps = {
        [] {
            host::SetRdbAvailable(false);
            return cli::Platform::Event::kNotOk;
        },
        idle,
        idle,
        idle,
        [] {
            host::SetRdbAvailable(true);
            return cli::Platform::Event::kTimeout;
        },
        idle,
        idle,
        [&] {
            host::TagAt(pump).analog = 15;
            return cli::Platform::Event::kNotified;
        },
    };
    ASSERT_EQ(Run({"watch", "Pump1", "State", "--reconnect", "--count", "1", "--json"}),
              cli::kExitDone)
        << err.str();
    std::vector<std::string> lines = OutLines();
    // Two values, the down line, the recovered line, the two values once more and one change. The
    // values shown again after the recovery do not count towards --count 1, so the watch goes on
    // until the pump changes to 15.
    ASSERT_EQ(lines.size(), 7u) << out.str();
    EXPECT_NE(lines[0].find("{\"event\":\"value\",\"point\":\"Pump1\""), std::string::npos);
    EXPECT_EQ(lines[2], "{\"event\":\"down\",\"reason\":\"the runtime's database went down\"}");
    EXPECT_EQ(lines[3], "{\"event\":\"recovered\",\"points\":2}");
    EXPECT_NE(lines[4].find("{\"event\":\"value\",\"point\":\"Pump1\""), std::string::npos);
    EXPECT_NE(lines[5].find("{\"event\":\"value\",\"point\":\"State\""), std::string::npos);
    EXPECT_NE(
        lines[6].find("\"event\":\"change\",\"point\":\"Pump1\",\"type\":\"real\",\"value\":15,"),
        std::string::npos);
    /* Two points activated at the start and again after the recovery. */
    EXPECT_EQ(host::CallNames("HalActivate").size(), 4u);
    EXPECT_EQ(host::LiveHeaps(), 0) << "the watch shut its access down";

    // --reconnect waits for a runtime that is away, not for a tag that does not exist: an unknown
    // point still ends the watch at once. The option belongs to watch, so read refuses it as a
    // usage error.
    EXPECT_EQ(Run({"watch", "Nope", "--reconnect"}), cli::kExitUnresolved);
    EXPECT_NE(err.str().find("Nope: no tag named 'Nope'"), std::string::npos) << err.str();
    EXPECT_EQ(Run({"read", "Pump1", "--reconnect"}), cli::kExitUsage);
}

TEST_F(CliCommandTest, WatchStopsOnInterruptAndAfterItsSeconds) {
    // An interrupt is the normal way to end a watch without limits, so it gives the exit code for
    // success, after the one line for the first value.
    platform->steps = {[] { return cli::Platform::Event::kInterrupt; }};
    EXPECT_EQ(Run({"watch", "Pump1", "--json"}), cli::kExitDone);
    EXPECT_EQ(OutLines().size(), 1u);

    /* With no change at all the clock alone ends it: 1 second of 200 ms polls. */
    platform->waits = 0;
    EXPECT_EQ(Run({"watch", "Pump1", "--seconds", "1"}), cli::kExitDone);
    // One second in polls of 200 ms makes five waits. A sixth is allowed because the moment the
    // time is up may fall just after the fifth.
    EXPECT_GE(platform->waits, 5);
    EXPECT_LE(platform->waits, 6);
}

TEST_F(CliCommandTest, FieldsListsMatchingRows) {
    ASSERT_EQ(Run({"fields", "hilimit", "--json"}), cli::kExitDone);
    EXPECT_EQ(out.str(),
              "{\"name\":\"HiLimit\",\"id\":17,\"type\":\"tag\",\"valueType\":0,\"classes\":["
              "\"integer\",\"real\"]}\n")
        << "a name without a wildcard is that field alone";
    ASSERT_EQ(Run({"fields", "*hilimit", "--json"}), cli::kExitDone);
    // The star matches HiLimit and HiHiLimit, whereas the plain name above gave one row.
    EXPECT_EQ(OutLines().size(), 2u) << out.str();
    ASSERT_EQ(Run({"fields", "Name"}), cli::kExitDone);
    EXPECT_NE(out.str().find("Name  26  message  every tag"), std::string::npos) << out.str();
    ASSERT_EQ(Run({"fields"}), cli::kExitDone);
    // A fixed count for the complete catalogue, so a field added or dropped by accident shows up
    // here. It has to be changed along with the catalogue.
    EXPECT_EQ(OutLines().size(), 184u);
}

TEST_F(CliCommandTest, HelpAndVersion) {
    EXPECT_EQ(Run({"write", "--help"}), cli::kExitDone);
    EXPECT_EQ(out.str().rfind("usage: vesk write POINT VALUE", 0), 0u);
    EXPECT_EQ(Run({"help"}), cli::kExitDone);
    EXPECT_NE(out.str().find("exit codes"), std::string::npos);
    EXPECT_EQ(Run({"version", "--json"}), cli::kExitDone);
    // Checks the beginning only, so the test does not have to change with each version number.
    EXPECT_EQ(out.str().rfind("{\"vesk\":\"", 0), 0u);
    EXPECT_EQ(Run({"bogus"}), cli::kExitUsage);
    EXPECT_NE(err.str().find("unknown command 'bogus'"), std::string::npos);
}

/* ---- the example plant ---- */

TEST(CliExamplePlant, LoadsWithATagOfEveryKind) {
    std::string path = __FILE__;
    // Finds the example file from the path of this source, cut at its last tests/host/. That works
    // if the compiler was given a path with forward slashes and the source tree can still be
    // reached from where the test runs.
    path = path.substr(0, path.rfind("tests/host/")) + "examples/plant.csv";
    tagdb::TablePtr table;
    std::string error;
    ASSERT_TRUE(tagdb::LoadTagFile(&table, path, &error)) << error;
    std::set<int> types;
    // Tag numbers start at 1 and run up to tagCount inclusive. Zero is no tag, which is also how
    // the check on Motor1Run below recognises a failed lookup.
    for (uint32_t i = 1; i <= table->tagCount; ++i)
        types.insert(tagdb::TagAt(*table, static_cast<uint16_t>(i))->type);
    // The types are compared as a set, so the plant file may gain tags freely as long as each of
    // these kinds is present and no other appears.
    EXPECT_EQ(types, (std::set<int>{1, 2, 3, 4, 7, 12}));
    uint16_t pumpIndex = tagdb::FindTag(*table, "Pump1");
    const tagdb::TagRecord* pump = tagdb::TagAt(*table, pumpIndex);
    ASSERT_NE(pump, nullptr);
    tagdb::Value v;
    // One Value serves all the reads, and the field decides which member counts: analog for field
    // 17, the high limit, and text for fields 137 and 138.
    ASSERT_TRUE(tagdb::ReadPoint(*table, pumpIndex, 17, &v));
    EXPECT_EQ(v.analog, 80);
    ASSERT_TRUE(tagdb::ReadPoint(*table, pumpIndex, 137, &v));
    EXPECT_STREQ(v.text, "m3/h");
    EXPECT_NE(pump->time.year, 0);
    uint16_t motor = tagdb::FindTag(*table, "Motor1Run");
    ASSERT_NE(motor, 0);
    ASSERT_TRUE(tagdb::ReadPoint(*table, motor, 138, &v));
    EXPECT_STREQ(v.text, "Running");
    EXPECT_EQ(tagdb::TagAt(*table, tagdb::FindTag(*table, "Pump2"))->quality, 24);
}

}  // namespace
}  // namespace vesk
