/*
 * This file contains the Wine tests of ostrel-sim.exe as a program: the
 * arguments and tag files it refuses, its console's answers to good and bad
 * commands, scripts and the end of standard input, its timers, the refusal
 * of a second simulator, and a new simulator publishing its own tags to a
 * client that still holds the old simulator's state.
 */
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include "platform/halspt.h"
#include "testbed/halspt/sim_shared.h"
#include "testbed/qfheap/qfheap_report.h"
#include "testbed/tests/support/wine_test_support.h"

namespace {

const char kTags[] =
    "name,type,value,HiLimit,EngUnits\n"
    "Level,real,1.5,80,m\n"
    "Note,message,idle,,\n"
    "Pump,discrete,0,,\n";

/* ---- refusals at start ---- */

struct StartRefusal {
    const char* description;
    const char* csv;       /* written to a file named by --tags, or null */
    const char* arguments; /* further arguments */
    const char* reason;    /* a part of what the simulator writes to standard error */
};

class SimulatorStart : public testing::TestWithParam<StartRefusal> {};

TEST_P(SimulatorStart, IsRefusedWithAReasonAndExitCode2) {
    const StartRefusal& c = GetParam();
    std::string arguments = c.arguments;
    if (c.csv) arguments = "--tags \"" + testbed::WriteTempFile("bad", c.csv) + "\" " + arguments;
    testbed::Process sim;
    ASSERT_TRUE(sim.Start("ostrel-sim.exe", arguments));
    sim.CloseInput();
    EXPECT_EQ(sim.Wait(), 2ul);
    std::string error = sim.ErrorOutput();
    EXPECT_TRUE(testbed::Contains(error, c.reason)) << error;
    EXPECT_FALSE(HalRdbAvailable());
}

const StartRefusal kStartRefusals[] = {
    {"bad_tag_file_names_file_and_line", "name,type,value\n# ok\nTank,float,1\n", "",
     ":3: unknown tag type float"},
    {"duplicate_tag", "name,type,value\nA,real,1\na,real,2\n", "", ":3: tag a is already defined"},
    {"missing_tag_file", nullptr, "--tags C:\\nonexistent\\tags.csv", "cannot open the file"},
    {"unknown_argument", nullptr, "--frobnicate", "unknown argument --frobnicate"},
    {"argument_without_value", nullptr, "--log", "--log needs a value"},
    {"bad_milliseconds", nullptr, "--down-after soon", "--down-after needs milliseconds"},
    {"missing_script", nullptr, "--script C:\\nonexistent\\script.txt", "cannot open the script"},
    {"plant_of_none", nullptr, "--plant 0", "--plant needs a number of tags from 1 to 65535"},
    {"plant_too_large", nullptr, "--plant 65536", "--plant needs a number of tags"},
    {"plant_without_number", nullptr, "--plant", "--plant needs a value"},
    {"plant_and_file_past_the_limit", "name,type,value\nA,real,1\n", "--plant 65535",
     "--plant 65535:65536: the table is full (65535 tags)"},
};

INSTANTIATE_TEST_SUITE_P(Cases, SimulatorStart, testing::ValuesIn(kStartRefusals),
                         [](const testing::TestParamInfo<StartRefusal>& info) {
                             return std::string(info.param.description);
                         });

/* ---- the console ---- */

struct ConsoleCase {
    const char* description;
    const char* line;
    const char* answer; /* a part of the first line of the answer; "" for no answer */
};

class SimulatorConsole : public testing::TestWithParam<ConsoleCase> {
protected:
    static void SetUpTestSuite() {
        sim_ = new testbed::Simulator;
        ASSERT_TRUE(sim_->Start(kTags));
    }
    static void TearDownTestSuite() {
        /* After every bad command the simulator still quits cleanly. */
        EXPECT_EQ(sim_->Quit(), 0ul);
        delete sim_;
    }
    static testbed::Simulator* sim_;
};

testbed::Simulator* SimulatorConsole::sim_;

TEST_P(SimulatorConsole, AnswersEachCommand) {
    const ConsoleCase& c = GetParam();
    sim_->process().Send(c.line);
    std::vector<std::string> answer = sim_->process().Sync();
    if (*c.answer == '\0') {
        EXPECT_TRUE(answer.empty()) << answer[0];
    } else {
        ASSERT_FALSE(answer.empty());
        EXPECT_TRUE(testbed::Contains(answer[0], c.answer)) << answer[0];
    }
}

const ConsoleCase kConsoleCases[] = {
    {"show_tag", "show Level",
     "Level (real) = 1.5  quality 192  time -  changes 0  HiLimit=80  EngUnits=\"m\""},
    {"show_field", "show Level.HiLimit", "Level.HiLimit = 80"},
    {"show_text_field", "show level.engunits", "level.engunits = \"m\""},
    {"show_all", "show", "Level (real)"},
    {"set_real", "set Level 2.25", "Level = 2.25"},
    {"set_quoted_text", "set Note \"two  blanks\"", "Note = \"two  blanks\""},
    {"set_text_unquoted", "set Note  running fast ", "Note = \"running fast\""},
    {"set_discrete_word", "set Pump on", "Pump = 1"},
    {"set_new_field", "set Level.LoLimit 3", "Level.LoLimit = 3"},
    {"status", "status", "database up, 3 tags, 0 commands handled"},
    {"alarms", "alarms", "0 alarm-buffer entries"},
    {"help", "help", "commands:"},
    {"comment", "# a remark", ""},
    {"blank", "   ", ""},
    {"unknown_tag", "set Nope 1", "error: no tag named Nope"},
    {"unknown_field", "set Level.Colour 1", "error: no field named Colour"},
    {"bad_number", "set Level high", "error: not a number: high"},
    {"bad_discrete", "set Pump 256", "error: not a discrete value"},
    {"fixed_name", "set Level.Name other", "error: the Name field of Level cannot be set"},
    {"set_without_point", "set", "error: set needs a point and a value"},
    {"show_unknown_tag", "show Nope", "error: no tag named Nope"},
    {"show_unknown_field", "show Level.Colour", "error: no field named Colour"},
    /* Fields are named as in a point name of the library: a field id is
     * refused with the name to write, and 17 is the bit field 17. */
    {"show_field_by_number", "show Level.117",
     "error: field 117: name fields by name, for instance Quality"},
    {"set_field_by_number", "set Level.5 1",
     "error: field 5: name fields by name, for instance Value"},
    {"set_bit_field_17", "set Level.17 1", "Level.17 = 1"},
    {"set_catalogue_field", "set Level.AlarmUserDefStr check", "Level.AlarmUserDefStr = \"check\""},
    {"unknown_command", "frobnicate now", "error: unknown command frobnicate (try help)"},
    {"bad_sleep", "sleep soon", "error: sleep needs milliseconds"},
    {"format_text_is_not_a_format", "set Note %s%n%x", "Note = \"%s%n%x\""},
};

INSTANTIATE_TEST_SUITE_P(Commands, SimulatorConsole, testing::ValuesIn(kConsoleCases),
                         [](const testing::TestParamInfo<ConsoleCase>& info) {
                             return std::string(info.param.description);
                         });

/* ---- scripts, end of input, timers, a second simulator ---- */

/* The lines of `output` in which the `parts` appear, in this order. */
bool InOrder(const std::string& output, const std::vector<std::string>& parts) {
    size_t at = 0;
    for (const std::string& part : parts) {
        at = output.find(part, at);
        if (at == std::string::npos) return false;
        at += part.size();
    }
    return true;
}

TEST(Simulator, RunsItsScriptThenItsInputAndQuitsAtTheEnd) {
    std::string tags = testbed::WriteTempFile("tags", kTags);
    std::string script =
        testbed::WriteTempFile("script", "set Level 9\r\nsleep 50\necho scripted\n");
    testbed::Process sim;
    ASSERT_TRUE(sim.Start("ostrel-sim.exe",
                          "--exit-on-eof --tags \"" + tags + "\" --script \"" + script + "\""));
    sim.Send("show Level");
    sim.Send("set Pump 1"); /* the last line has no line end */
    sim.CloseInput();
    std::string output = sim.RestOfOutput();
    EXPECT_EQ(sim.Wait(), 0ul);
    EXPECT_TRUE(InOrder(output, {"ready: 3 tags, database up", "Level = 9", "scripted",
                                 "Level (real) = 9", "Pump = 1", "quit"}))
        << output;
    EXPECT_FALSE(testbed::Contains(output, "ostrel>")) << "no prompt on a pipe";
}

TEST(Simulator, AnOverlongLineIsRefusedAndTheConsoleGoesOn) {
    testbed::Simulator sim;
    ASSERT_TRUE(sim.Start(kTags));
    sim.process().Send("set Note " + std::string(200000, 'x'));
    std::vector<std::string> answer = sim.process().Sync();
    ASSERT_FALSE(answer.empty());
    EXPECT_EQ(answer[0].rfind("error: ", 0), 0u) << answer[0].substr(0, 80);
    sim.process().Send("show Note");
    answer = sim.process().Sync();
    ASSERT_FALSE(answer.empty());
    EXPECT_TRUE(testbed::Contains(answer.back(), "Note (message) = \"idle\""))
        << answer.back().substr(0, 80);
    EXPECT_EQ(sim.Quit(), 0ul);
}

TEST(Simulator, NoPartOfAnOverlongLineRuns) {
    testbed::Simulator sim;
    ASSERT_TRUE(sim.Start(kTags));
    /* Wherever the reader's chunks end, the part behind any cut is "down". */
    sim.process().Send("echo" + std::string(140000, ' ') + "down");
    std::vector<std::string> answer = sim.process().Sync();
    ASSERT_EQ(answer.size(), 1u); /* the refusal alone */
    EXPECT_EQ(answer[0].rfind("error: a line longer than 65536 characters", 0), 0u)
        << answer[0].substr(0, 80);
    sim.process().Send("status");
    answer = sim.process().Sync();
    ASSERT_FALSE(answer.empty());
    EXPECT_EQ(answer[0].rfind("database up", 0), 0u) << answer[0];
    EXPECT_EQ(sim.Quit(), 0ul);
}

/* The simulator's window, as the simulator published it. */
HWND PublishedWindow() {
    return testbed::ReadPublished().commandWindow;
}

TEST(Simulator, PrivateMessagesFromAnotherProcessCarryNothingItActsOn) {
    testbed::Simulator sim;
    ASSERT_TRUE(sim.Start(kTags, "--exit-on-eof"));
    HWND window = PublishedWindow();
    ASSERT_NE(window, nullptr);
    /* Numbers another process could pass, pointers or not, on every
     * private message the window might have; none may crash or end it. */
    for (UINT message = WM_APP; message < WM_APP + 8; ++message) {
        for (LPARAM lParam : {LPARAM(0), LPARAM(1), LPARAM(0x30000000), LPARAM(0xDEADBEEF)})
            EXPECT_TRUE(PostMessageA(window, message, 0x1234, lParam));
    }
    sim.process().Send("set Level 4");
    std::vector<std::string> answer = sim.process().Sync();
    ASSERT_FALSE(answer.empty());
    EXPECT_EQ(answer[0], "Level = 4");
    EXPECT_TRUE(sim.process().running());
    EXPECT_EQ(sim.Quit(), 0ul);
}

TEST(Simulator, WithoutExitOnEofOutlivesItsInputAndClosesOnWmClose) {
    testbed::Simulator sim;
    ASSERT_TRUE(sim.Start(kTags));
    sim.process().CloseInput();
    EXPECT_TRUE(HalRdbAvailable());
    /* This instance's own simulator: a search by class could find the
     * simulator of another test running beside this one. */
    HWND window = PublishedWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(HalRdbAvailable()); /* still there after its input ended */
    PostMessageA(window, WM_CLOSE, 0, 0);
    std::string output = sim.process().RestOfOutput();
    EXPECT_EQ(sim.process().Wait(), 0ul);
    EXPECT_TRUE(testbed::Contains(output, "quit")) << output;
    EXPECT_FALSE(HalRdbAvailable());
}

TEST(Simulator, StartDownAndTimersMoveTheDatabase) {
    testbed::Simulator sim;
    ASSERT_TRUE(sim.Start(kTags, "--start-down --up-after 0"));
    sim.process().ReadUntil("up");
    EXPECT_TRUE(HalRdbAvailable());
    EXPECT_EQ(sim.Quit(), 0ul);

    testbed::Simulator again;
    ASSERT_TRUE(again.Start(kTags, "--down-after 0"));
    again.process().ReadUntil("down: no window registered");
    EXPECT_FALSE(HalRdbAvailable());
    EXPECT_EQ(again.Quit(), 0ul);
}

TEST(Simulator, ASecondSimulatorIsRefusedWhileTheFirstRuns) {
    testbed::Simulator first;
    ASSERT_TRUE(first.Start(kTags));
    testbed::Process second;
    ASSERT_TRUE(second.Start("ostrel-sim.exe", ""));
    second.CloseInput();
    EXPECT_EQ(second.Wait(), 2ul);
    EXPECT_TRUE(testbed::Contains(second.ErrorOutput(), "another simulator runs"));
    EXPECT_TRUE(HalRdbAvailable()); /* the first is untouched */
    EXPECT_EQ(first.Quit(), 0ul);
}

TEST(Simulator, ANewSimulatorPublishesItsOwnTagsToAClientOfTheOldOne) {
    testbed::Simulator first;
    ASSERT_TRUE(first.Start(kTags));
    EXPECT_EQ(HalTagLookup("Note"), 2ul);
    EXPECT_EQ(first.Quit(), 0ul);

    /* This process keeps the old state mapped; the new simulator lays the
     * same mapping out again. */
    testbed::Simulator second;
    ASSERT_TRUE(second.Start("name,type,value\nOther,integer,5\nNote,message,new\n"));
    EXPECT_TRUE(HalRdbAvailable());
    EXPECT_EQ(HalTagLookup("Level"), 0ul);
    EXPECT_EQ(HalTagLookup("Note"), 2ul);
    EXPECT_STREQ(HalReadMessage(2), "new");
    EXPECT_EQ(HalReadAnalog(1), 5.0);
    EXPECT_EQ(second.Quit(), 0ul);

    /* Simulators of every size, one after the other: each table is mapped
     * afresh at its own size, and the old ones are let go. */
    for (int tags : {65535, 3, 40000, 1}) {
        testbed::Simulator next;
        ASSERT_TRUE(next.Start("name,type,value\n", "--plant " + std::to_string(tags)));
        char last[16];
        snprintf(last, sizeof last, "Plant%05d", tags);
        EXPECT_EQ(HalTagLookup(last), static_cast<DWORD>(tags)) << last;
        EXPECT_EQ(HalTagLookup("Note"), 0ul);
        EXPECT_EQ(next.Quit(), 0ul);
    }
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
