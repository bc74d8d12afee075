/*
 * This file contains the tests of the diagnostic reports: the start of the
 * facility (the identity, finding the logger through the registry), error,
 * fatal and assertion reports with their boxes, the switch to the
 * interactive station and desktop, and the process ending after No.
 *
 * Each test starts from a fresh machine with the library not loaded, so the
 * facility is in the state a process starts with.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "diagnostics/debug.h"
#include "platform/host/host.h"
#include "platform/system.h"

namespace vesk {
namespace {

using Strings = std::vector<std::string>;

// Drives the four report functions against a simulated machine, then reads back what that machine
// recorded: library loads, reports handed to the logger, boxes shown and system calls made. The
// first start settles the identity, the logger path and whether the logger is ready, so tests put
// the logger choice and the registry value in place before it. A box takes its answer from a list
// queued with AnswerBoxes, which is therefore filled before the report that shows it. The fixtures
// build on one another: the base one resets the machine, and the fatal one also starts the
// facility and clears the call log.
constexpr const char kKey[] = "Software\\Quenfeld\\qfdebug";
// Four letters and twelve blanks fill the sixteen places in front of the slash, so the text is 17
// characters long. The length checks below count on that number.
constexpr const char kVeskIdentity[] = "VESK            /";
constexpr const char kUnknownIdentity[] = "UNKNOWN         /";
// Two newlines and nine characters make 11, or 12 with the terminating null. The limits in the
// long text tests are built from these two numbers.
constexpr const char kQuestion[] = "\n\nContinue?";

class Diagnostics : public ::testing::Test {
protected:
    // The logger is present by default. A test that wants another state calls SetLogger again
    // before its first start or report, because later changes have no effect on a started
    // facility.
    void SetUp() override {
        host::Reset();
        host::SetLogger(host::LoggerLibrary::kPresent);
    }
};

/* ---- the identity ---- */

struct IdentityCase {
    const char* description;
    const char* name;
    const char* identity;
};

// GoogleTest finds PrintTo through the namespace of the type and uses it to show the parameter in
// messages. Without it a row would be printed as its raw bytes.
void PrintTo(const IdentityCase& row, std::ostream* os) {
    *os << row.description;
}

class DiagnosticsIdentity : public Diagnostics,
                            public ::testing::WithParamInterface<IdentityCase> {};

// The identity is checked twice, in the facility's own state and as the logger received it with a
// report, so both the building and the passing on are covered.
TEST_P(DiagnosticsIdentity, IsSixteenCharactersAndASlash) {
    DebugStart(GetParam().name);
    EXPECT_STREQ(g_diagnostics->identity, GetParam().identity);
    EXPECT_EQ(strlen(g_diagnostics->identity), 17u);
    EXPECT_EQ(DebugError("x"), 1);
    ASSERT_EQ(host::Reports().size(), 1u);
    EXPECT_EQ(host::Reports()[0].identity, GetParam().identity);
}

// Shorter names are padded with blanks and longer ones cut at sixteen: the twenty-character name
// loses its last four letters, QRST. A null name and an empty one both fall back to the unknown
// identity.
INSTANTIATE_TEST_SUITE_P(
    Names, DiagnosticsIdentity,
    ::testing::Values(IdentityCase{"Vesk", "VESK", kVeskIdentity},
                      IdentityCase{"SixteenCharacters", "ABCDEFGHIJKLMNOP", "ABCDEFGHIJKLMNOP/"},
                      IdentityCase{"TwentyCharacters", "ABCDEFGHIJKLMNOPQRST", "ABCDEFGHIJKLMNOP/"},
                      IdentityCase{"Null", nullptr, kUnknownIdentity},
                      IdentityCase{"Empty", "", kUnknownIdentity}),
    [](const auto& info) { return std::string(info.param.description); });

/* ---- where the logger is loaded from ---- */

struct PathCase {
    const char* description;
    bool hasValue;
    std::string value;  /* the value's bytes, as stored in the registry */
    std::string loaded; /* the path loaded; empty: nothing is loaded */
};

void PrintTo(const PathCase& row, std::ostream* os) {
    *os << row.description;
}

class DiagnosticsLoggerPath : public Diagnostics, public ::testing::WithParamInterface<PathCase> {};

TEST_P(DiagnosticsLoggerPath, IsTheDirectoryOneBackslashAndTheFileName) {
    const PathCase& c = GetParam();
    // The value must be in the registry before DebugStart, since the path is built and the library
    // loaded during that call. The row without a value leaves the registry untouched, which
    // differs from a value that holds no bytes.
    if (c.hasValue) host::SetRegistryValue(kKey, "Dir", c.value);
    DebugStart("VESK");
    // An empty expected path means that no load is even attempted. The facility then stays started
    // but not ready, and a report gives 0 instead of 1.
    EXPECT_EQ(host::LibraryLoads(), c.loaded.empty() ? Strings{} : Strings{c.loaded});
    EXPECT_EQ(g_diagnostics->loggerReady, c.loaded.empty() ? 0 : 1);
    EXPECT_EQ(DebugError("x"), c.loaded.empty() ? 0 : 1);
}

// 243 characters, one backslash and the 11 of the file name make 255, or 256 with the terminating
// null. One more character in the directory means nothing is loaded; the path is not cut.
const std::string kDir243(243, 'd');

// Rows with a null inside give the length explicitly, because building the string from the literal
// alone would stop at the first null. The 9 bytes of EndsAtFirstNul are four of path, the null and
// four that must be ignored. The table copies kDir243 and so has to stay below it, as objects in
// one file are initialised in order.
const PathCase kPathCases[] = {
    {"NoValue", false, "", "QFDEBUG.DLL"},
    {"Directory", true, std::string("C:\\Logs\0", 8), "C:\\Logs\\QFDEBUG.DLL"},
    {"TrailingBackslash", true, std::string("C:\\Logs\\\0", 9), "C:\\Logs\\QFDEBUG.DLL"},
    {"NotTerminated", true, "C:\\Logs", "C:\\Logs\\QFDEBUG.DLL"},
    {"EndsAtFirstNul", true, std::string("C:\\A\0junk", 9), "C:\\A\\QFDEBUG.DLL"},
    {"EmptyText", true, std::string("\0", 1), "QFDEBUG.DLL"},
    {"NoBytes", true, "", "QFDEBUG.DLL"},
    {"LongestThatFits", true, kDir243, kDir243 + "\\QFDEBUG.DLL"},
    {"LongestThatFitsWithBackslash", true, kDir243 + "\\", kDir243 + "\\QFDEBUG.DLL"},
    {"OneTooLong", true, kDir243 + "d", ""},
    {"FillsTheBuffer", true, std::string(255, 'd') + std::string("\0", 1), ""},
    {"LongerThanTheBuffer", true, std::string(400, 'd'), ""},
};

INSTANTIATE_TEST_SUITE_P(DirValues, DiagnosticsLoggerPath, ::testing::ValuesIn(kPathCases),
                         [](const auto& info) { return std::string(info.param.description); });

/* ---- the facility starts once ---- */

struct SecondStart {
    const char* description;
    host::LoggerLibrary atFirstStart;
    int errorResult; /* what a report gives after the second start */
};

void PrintTo(const SecondStart& row, std::ostream* os) {
    *os << row.description;
}

class DiagnosticsSecondStart : public Diagnostics,
                               public ::testing::WithParamInterface<SecondStart> {};

// Between the two starts the logger becomes present and the registry names another directory, so a
// second start that did any work would show up as a second load or a changed identity. A first
// start that failed is final too: the logger is not looked for again.
TEST_P(DiagnosticsSecondStart, ChangesNothing) {
    host::SetLogger(GetParam().atFirstStart);
    DebugStart("VESK");
    host::SetLogger(host::LoggerLibrary::kPresent);
    host::SetRegistryValue(kKey, "Dir", "D:\\Other");
    DebugStart("OTHER");
    // The load log also holds attempts that failed, which is why this one expectation serves the
    // rows with an absent logger as well.
    EXPECT_EQ(host::LibraryLoads(), Strings{"QFDEBUG.DLL"});
    EXPECT_EQ(DebugError("x"), GetParam().errorResult);
    if (GetParam().errorResult) {
        EXPECT_EQ(host::Reports().at(0).identity, kVeskIdentity);
    } else {
        EXPECT_TRUE(host::Reports().empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    AfterFirst, DiagnosticsSecondStart,
    ::testing::Values(SecondStart{"Succeeded", host::LoggerLibrary::kPresent, 1},
                      SecondStart{"LoggerAbsent", host::LoggerLibrary::kAbsent, 0},
                      SecondStart{"EntryPointMissing", host::LoggerLibrary::kMissingEntryPoint, 0}),
    [](const auto& info) { return std::string(info.param.description); });

// A report made too early starts the facility by itself, and that counts as the one start. The
// later DebugStart can no longer give the process its name, so a program has to call it before
// anything may report.
TEST_F(Diagnostics, ReportBeforeAnyStartStartsWithUnknownIdentity) {
    EXPECT_EQ(DebugError("early %d", 1), 1);
    ASSERT_EQ(host::Reports().size(), 1u);
    EXPECT_EQ(host::Reports()[0].identity, kUnknownIdentity);
    EXPECT_EQ(host::Reports()[0].text, "early 1");
    EXPECT_EQ(host::LibraryLoads(), Strings{"QFDEBUG.DLL"});

    DebugStart("VESK");
    EXPECT_STREQ(g_diagnostics->identity, kUnknownIdentity);
    EXPECT_EQ(host::LibraryLoads().size(), 1u);
}

/* ---- fatal reports and their box ---- */

/* The calls that move the process and thread between stations and
 * desktops, with each handle named as the one in use before ("old") or the
 * one opened for the box ("new"). */
Strings StationCalls(HWINSTA oldStation, HDESK oldDesktop, HWND focus) {
    Strings out;
    // The log is reduced to the calls whose names begin with Sys and kept in order, so a test can
    // compare the whole sequence at once. Calls that open something keep their recorded name,
    // which already includes what was opened.
    for (const host::Call& c : host::CallsStartingWith("Sys")) {
        std::string s = c.name;
        // Handle values differ from run to run, so they are replaced by their role. Whatever is
        // not the handle in use before the report is written as new.
        if (c.name == "SysSetStation" || c.name == "SysCloseStation") {
            s += c.args.at(0) == host::Arg(oldStation) ? "(old)" : "(new)";
        } else if (c.name == "SysSetDesktop" || c.name == "SysCloseDesktop") {
            s += c.args.at(0) == host::Arg(oldDesktop) ? "(old)" : "(new)";
        } else if (c.name == "SysMessageBox") {
            s += c.args.at(0) == host::Arg(focus) ? "(focus, " : "(other, ";
            // The second argument is the box type in decimal: 0x1114 appears as 4372.
            s += std::to_string(c.args.at(1)) + ")";
        }
        out.push_back(s);
    }
    return out;
}

class DiagnosticsFatal : public Diagnostics {
protected:
    // The station and desktop are noted before any report, to be compared with those in use
    // afterwards. The call log is cleared last, so the expected sequences hold only what the
    // report itself does.
    void SetUp() override {
        Diagnostics::SetUp();
        DebugStart("VESK");
        focus = host::NewClientWindow();
        host::SetFocus(focus);
        oldStation = sys::ProcessWindowStation();
        oldDesktop = sys::ThreadDesktop();
        host::ClearCalls();
    }

    HWND focus = nullptr;
    HWINSTA oldStation = nullptr;
    HDESK oldDesktop = nullptr;
};

struct Answer {
    const char* description;
    int answer;
};

void PrintTo(const Answer& row, std::ostream* os) {
    *os << row.description;
}

class DiagnosticsFatalAnswer : public DiagnosticsFatal,
                               public ::testing::WithParamInterface<Answer> {};

// Any answer but No lets the program go on. The row with 0 stands for a message box that could not
// be displayed, which must not be taken for a No.
TEST_P(DiagnosticsFatalAnswer, ShowsTheBoxOnTheInteractiveDesktopAndReturnsOne) {
    host::AnswerBoxes({GetParam().answer});
    EXPECT_EQ(DebugFatal("Unknown fieldType: %d", 77), 1);

    ASSERT_EQ(host::Reports().size(), 1u);
    EXPECT_EQ(host::Reports()[0].identity, kVeskIdentity);
    EXPECT_EQ(host::Reports()[0].format, "Unknown fieldType: %d");
    EXPECT_EQ(host::Reports()[0].text, "Unknown fieldType: 77");

    ASSERT_EQ(host::Boxes().size(), 1u);
    const host::Box box = host::Boxes()[0];
    EXPECT_EQ(box.text, "VESK            /Unknown fieldType: 77\n\nContinue?");
    EXPECT_EQ(box.caption, "Internal Error");
    EXPECT_EQ(box.type, 0x1114u);
    EXPECT_EQ(box.owner, focus);
    EXPECT_TRUE(box.onInteractiveDesktop);

    // The order matters on both ways. A desktop is opened within the station the process is using,
    // so the station is switched first. Windows does not close a station or desktop that is still
    // in use, so both are switched back before the new handles are closed.
    EXPECT_EQ(StationCalls(oldStation, oldDesktop, focus),
              (Strings{"SysOpenStation WinSta0", "SysSetStation(new)", "SysOpenDesktop Default",
                       "SysSetDesktop(new)", "SysMessageBox(focus, 4372)", "SysSetDesktop(old)",
                       "SysSetStation(old)", "SysCloseDesktop(new)", "SysCloseStation(new)"}));
    EXPECT_EQ(sys::ProcessWindowStation(), oldStation);
    EXPECT_EQ(sys::ThreadDesktop(), oldDesktop);
    EXPECT_EQ(host::DebugBreaks(), 0);
}

INSTANTIATE_TEST_SUITE_P(NotNo, DiagnosticsFatalAnswer,
                         ::testing::Values(Answer{"Yes", IDYES}, Answer{"BoxNotShown", 0}),
                         [](const auto& info) { return std::string(info.param.description); });

struct BoxPlaceFailure {
    const char* description;
    host::Fault site;
    // The exact calls expected, showing that only the steps already taken are undone.
    Strings calls;
};

void PrintTo(const BoxPlaceFailure& row, std::ostream* os) {
    *os << row.description;
}

class DiagnosticsNoBoxPlace : public DiagnosticsFatal,
                              public ::testing::WithParamInterface<BoxPlaceFailure> {};

// The result is still 1 because it tells that the logger took the report, not that a box was seen.
// If the desktop cannot be opened, the station has already been switched and must be put back and
// closed; if the station cannot be opened, there is nothing to undo.
TEST_P(DiagnosticsNoBoxPlace, ShowsNoBoxAndReturnsOne) {
    host::FailNth(GetParam().site, 1);
    host::AnswerBoxes({IDNO}); /* would end the process if a box were shown */
    EXPECT_EQ(DebugFatal("Unknown fieldType: %d", 77), 1);
    EXPECT_TRUE(host::Boxes().empty());
    EXPECT_EQ(host::Reports().size(), 1u);
    EXPECT_EQ(StationCalls(oldStation, oldDesktop, focus), GetParam().calls);
    EXPECT_EQ(sys::ProcessWindowStation(), oldStation);
    EXPECT_EQ(sys::ThreadDesktop(), oldDesktop);
    EXPECT_EQ(host::DebugBreaks(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DiagnosticsNoBoxPlace,
    ::testing::Values(
        BoxPlaceFailure{"StationNotOpened", host::Fault::kOpenStation, {"SysOpenStation WinSta0"}},
        BoxPlaceFailure{"DesktopNotOpened",
                        host::Fault::kOpenDesktop,
                        {"SysOpenStation WinSta0", "SysSetStation(new)", "SysOpenDesktop Default",
                         "SysSetStation(old)", "SysCloseStation(new)"}}),
    [](const auto& info) { return std::string(info.param.description); });

TEST_F(DiagnosticsFatal, LoggerGetsFormatAndArgumentsAndTheBoxAnIntactList) {
    /* The logger's formatting consumes the list it is given; the box must
     * still see every argument. Outside text stays an argument. */
    EXPECT_EQ(DebugFatal("%s=%d (%x) %s", "speed", 77, 0xBEEFu, "100%d"), 1);
    ASSERT_EQ(host::Reports().size(), 1u);
    EXPECT_EQ(host::Reports()[0].format, "%s=%d (%x) %s");
    EXPECT_EQ(host::Reports()[0].text, "speed=77 (beef) 100%d");
    ASSERT_EQ(host::Boxes().size(), 1u);
    // The last argument contains %d itself. It has to come through unchanged, so the finished
    // message must not be used as a format a second time: that would read an argument nobody
    // passed.
    EXPECT_EQ(host::Boxes()[0].text,
              std::string(kVeskIdentity) + "speed=77 (beef) 100%d" + kQuestion);
}

TEST_F(DiagnosticsFatal, ErrorReportShowsNoBox) {
    EXPECT_EQ(DebugError("Cannot create window"), 1);
    EXPECT_EQ(host::ReportTexts(), Strings{"Cannot create window"});
    EXPECT_TRUE(host::Boxes().empty());
    // An error report leaves the station and desktop alone, so it can be made without disturbing
    // the caller's thread.
    EXPECT_TRUE(host::CallsStartingWith("Sys").empty());
}

struct LongFatal {
    const char* description;
    size_t messageLength;
};

void PrintTo(const LongFatal& row, std::ostream* os) {
    *os << row.description;
}

class DiagnosticsLongFatal : public DiagnosticsFatal,
                             public ::testing::WithParamInterface<LongFatal> {};

/* The box buffer holds 2048 bytes: the identity and the message are cut so
 * that the question always fits. */
TEST_P(DiagnosticsLongFatal, IsCutToKeepTheQuestion) {
    std::string message(GetParam().messageLength, 'm');
    DebugFatal("%s", message.c_str());
    ASSERT_EQ(host::Boxes().size(), 1u);
    // Of the 2048 bytes, 12 go to the question with its null and 17 to the identity, leaving 2019
    // for the message. A message of 2019 is kept whole and one of 2020 loses its last character;
    // either way the text is 17 + 2019 + 11 = 2047 long.
    size_t kept = std::min(message.size(), size_t{2048 - 12 - 17});
    const std::string text = host::Boxes()[0].text;
    EXPECT_EQ(text.size(), 17 + kept + 11);
    EXPECT_TRUE(text == kVeskIdentity + message.substr(0, kept) + kQuestion);
    /* The logger formats the whole message itself. */
    EXPECT_EQ(host::Reports().at(0).format, "%s");
}

INSTANTIATE_TEST_SUITE_P(Lengths, DiagnosticsLongFatal,
                         ::testing::Values(LongFatal{"JustFits", 2019}, LongFatal{"OneOver", 2020},
                                           LongFatal{"FarOver", 10000}),
                         [](const auto& info) { return std::string(info.param.description); });

// EXPECT_EXIT runs the block in a child process, so the end of that process does not stop the test
// run. The answer is queued inside the block, next to the call that uses it. If DebugFatal
// returned, the test would fail; the last argument is matched against the child's error output.
TEST_F(DiagnosticsFatal, NoEndsTheProcessAfterADebuggerBreak) {
    EXPECT_EXIT(
        {
            host::AnswerBoxes({IDNO});
            DebugFatal("Unknown fieldType: %d", 77);
        },
        ::testing::ExitedWithCode(host::kEndProcessExitCode), "host: debugger break");
}

/* ---- without a logger ---- */

struct NoLogger {
    const char* description;
    host::LoggerLibrary logger;
};

void PrintTo(const NoLogger& row, std::ostream* os) {
    *os << row.description;
}

class DiagnosticsNoLogger : public Diagnostics, public ::testing::WithParamInterface<NoLogger> {};

TEST_P(DiagnosticsNoLogger, ErrorAndFatalDoNothingButTheAssertionBoxShows) {
    // This replaces the fixture's choice and must come before DebugStart, which decides once
    // whether there is a logger.
    host::SetLogger(GetParam().logger);
    DebugStart("VESK");
    HWND focus = host::NewClientWindow();
    host::SetFocus(focus);
    host::ClearCalls();

    EXPECT_EQ(DebugError("Cannot create window"), 0);
    // No is queued although no box is expected: a box shown here by mistake would end the process
    // instead of passing unnoticed.
    host::AnswerBoxes({IDNO});
    EXPECT_EQ(DebugFatal("Unknown fieldType: %d", 77), 0);
    EXPECT_TRUE(host::Reports().empty());
    EXPECT_TRUE(host::Boxes().empty());
    EXPECT_TRUE(host::CallsStartingWith("Sys").empty());

    // An assertion does not depend on the logger, so its box does appear now. The answer is set to
    // Yes first, since No would end the process.
    host::AnswerBoxes({IDYES});
    DebugAssert("database/vesk/vesk", 1073);
    ASSERT_EQ(host::Boxes().size(), 1u);
    const host::Box box = host::Boxes()[0];
    EXPECT_EQ(box.text, "File database/vesk/vesk Line 1073\n\nContinue?");
    EXPECT_EQ(box.caption, "Assertion Error - Make note of error");
    EXPECT_EQ(box.type, 0x1114u);
    EXPECT_EQ(box.owner, focus);
    /* The assertion box stays on the caller's own station and desktop. */
    EXPECT_FALSE(box.onInteractiveDesktop);
    EXPECT_EQ(host::CallNames("Sys"), Strings{"SysMessageBox"});
    EXPECT_EQ(host::DebugBreaks(), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, DiagnosticsNoLogger,
                         ::testing::Values(NoLogger{"Absent", host::LoggerLibrary::kAbsent},
                                           NoLogger{"EntryPointMissing",
                                                    host::LoggerLibrary::kMissingEntryPoint}),
                         [](const auto& info) { return std::string(info.param.description); });

/* ---- assertions ---- */

struct AssertCase {
    const char* description;
    int pathLength; /* -1: a null path */
    int line;
};

void PrintTo(const AssertCase& row, std::ostream* os) {
    *os << row.description;
}

class DiagnosticsAssert : public Diagnostics, public ::testing::WithParamInterface<AssertCase> {};

/* The box buffer holds 1024 bytes; the question always fits. Needs no
 * started facility. */
TEST_P(DiagnosticsAssert, BoxTextNamesFileAndLine) {
    const AssertCase& c = GetParam();
    std::string path(c.pathLength < 0 ? 0 : static_cast<size_t>(c.pathLength), 'p');
    DebugAssert(c.pathLength < 0 ? nullptr : path.c_str(), c.line);
    ASSERT_EQ(host::Boxes().size(), 1u);
    std::string full = "File " + path + " Line " + std::to_string(c.line);
    const std::string text = host::Boxes()[0].text;
    // The text before the question may take 1024 - 12 = 1012 characters. It is cut from the end,
    // so a long path costs the line number first.
    EXPECT_EQ(text.size(), std::min(full.size(), size_t{1024 - 12}) + 11);
    EXPECT_TRUE(text == full.substr(0, 1024 - 12) + kQuestion) << text.substr(0, 80);
}

// With a one-digit line the words, blanks and digit take 5 + 6 + 1 = 12 characters. A path of 1000
// therefore gives exactly 1012, and one of 1001 pushes out the digit 7.
INSTANTIATE_TEST_SUITE_P(Paths, DiagnosticsAssert,
                         ::testing::Values(AssertCase{"Short", 3, 1073},
                                           AssertCase{"NullPath", -1, 5},
                                           AssertCase{"JustFits", 1012 - 12, 7},
                                           AssertCase{"OneOver", 1012 - 11, 7},
                                           AssertCase{"FarOver", 5000, -3}),
                         [](const auto& info) { return std::string(info.param.description); });

// The facility is never started here, so the ending after No does not rely on it either.
TEST_F(Diagnostics, AssertionNoEndsTheProcessAfterADebuggerBreak) {
    EXPECT_EXIT(
        {
            host::AnswerBoxes({IDNO});
            DebugAssert("database/vesk/vesk", 1073);
        },
        ::testing::ExitedWithCode(host::kEndProcessExitCode), "host: debugger break");
}

}  // namespace
}  // namespace vesk
