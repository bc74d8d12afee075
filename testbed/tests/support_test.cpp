/*
 * This file contains the tests of the Wine test support library: where a
 * child's standard streams go in each output mode, a child that does not
 * end when asked is forced to, and RunSelf keeps everything a child wrote.
 * The program starts itself as the child.
 */
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "testbed/tests/support/wine_test_support.h"

namespace {

/* The child: one line on each standard stream, then, for "echo", every line
 * of its input back until its end, or, for "hang", a wait that only a
 * forced end stops. */
int ChildMain(const char* mode) {
    fputs("to-output\n", stdout);
    fputs("to-error\n", stderr);
    fflush(stdout);
    fflush(stderr);
    if (strcmp(mode, "hang") == 0) {
        Sleep(INFINITE);
    } else if (strcmp(mode, "echo") == 0) {
        char line[256];
        while (fgets(line, sizeof line, stdin) != nullptr) {
            fputs(line, stdout);
            fflush(stdout);
        }
    }
    return 7;
}

struct OutputCase {
    const char* name;
    testbed::Output output;
    bool outputOnPipe; /* "to-output" is read from the pipe */
    bool errorOnPipe;  /* "to-error" is read from the output pipe */
    bool inFile;       /* both are in the file */
};

class OutputModes : public ::testing::TestWithParam<OutputCase> {};

TEST_P(OutputModes, EachStreamGoesWhereTheModeSays) {
    const OutputCase& c = GetParam();
    testbed::StartOptions options;
    options.output = c.output;
    if (c.output == testbed::Output::kFile) {
        options = testbed::OutputTo(testbed::WriteTempFile("support", ""));
    }
    testbed::Process child;
    ASSERT_TRUE(child.Start(testbed::ProgramPath(), "--child plain", options));
    EXPECT_NE(child.id(), 0u);
    EXPECT_TRUE(child.WaitFor(testbed::kChildBudgetMs));
    EXPECT_EQ(child.ExitCode(), 7u);
    std::string piped = child.ReadAll();
    EXPECT_EQ(testbed::Contains(piped, "to-output"), c.outputOnPipe) << piped;
    EXPECT_EQ(testbed::Contains(piped, "to-error"), c.errorOnPipe) << piped;
    if (c.output == testbed::Output::kPipes) {
        std::string errors = child.ErrorOutput();
        EXPECT_TRUE(testbed::Contains(errors, "to-error")) << errors;
        EXPECT_FALSE(testbed::Contains(errors, "to-output")) << errors;
    }
    std::string file = testbed::ReadWholeFile(child.outputFile());
    EXPECT_EQ(testbed::Contains(file, "to-output") && testbed::Contains(file, "to-error"), c.inFile)
        << file;
    EXPECT_EQ(child.Finish(), 7u);
    EXPECT_FALSE(child.running());
}

INSTANTIATE_TEST_SUITE_P(
    Support, OutputModes,
    ::testing::Values(OutputCase{"Pipes", testbed::Output::kPipes, true, false, false},
                      OutputCase{"MergedPipe", testbed::Output::kMergedPipe, true, true, false},
                      OutputCase{"OutputPipe", testbed::Output::kOutputPipe, true, false, false},
                      OutputCase{"File", testbed::Output::kFile, false, false, true},
                      OutputCase{"Discard", testbed::Output::kDiscard, false, false, false}),
    [](const ::testing::TestParamInfo<OutputCase>& info) { return info.param.name; });

TEST(Support, ConsoleLinesGoInAndComeBackInOrder) {
    testbed::Process child;
    ASSERT_TRUE(child.Start(testbed::ProgramPath(), "--child echo"));
    child.Send("first");
    child.Send("second");
    std::vector<std::string> lines = child.ReadUntil("second");
    EXPECT_EQ(lines, (std::vector<std::string>{"to-output", "first", "second"}));
    /* The end of its input ends it. */
    EXPECT_EQ(child.Finish(), 7u);
}

TEST(Support, AChildThatDoesNotEndIsForcedTo) {
    testbed::Process child;
    ASSERT_TRUE(child.Start(testbed::ProgramPath(), "--child hang"));
    EXPECT_EQ(child.ReadUntil("to-output").size(), 1u);
    EXPECT_TRUE(child.Alive());
    EXPECT_EQ(child.Finish(200), 99u);
    EXPECT_FALSE(child.Alive());

    ASSERT_TRUE(child.Start(testbed::ProgramPath(), "--child hang"));
    child.Kill();
    EXPECT_EQ(child.Wait(), 9u);
}

TEST(Support, RunSelfKeepsBothStreamsAndTheExitCode) {
    testbed::ChildResult r = testbed::RunSelf("--child plain");
    ASSERT_TRUE(r.started);
    EXPECT_NE(r.pid, 0u);
    EXPECT_EQ(r.exitCode, 7u);
    EXPECT_TRUE(testbed::Contains(r.output, "to-output\r\n") ||
                testbed::Contains(r.output, "to-output\n"))
        << r.output;
    EXPECT_TRUE(testbed::Contains(r.output, "to-error")) << r.output;
}

TEST(Support, AProgramThatCannotStartIsReportedSo) {
    testbed::Process child;
    EXPECT_FALSE(child.Start("no-such-program.exe", ""));
    EXPECT_FALSE(child.running());
    EXPECT_EQ(child.Wait(), static_cast<DWORD>(-1));
}

int g_countedPings = 0;

LRESULT CALLBACK CountPings(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_APP + 1) return ++g_countedPings;
    return DefWindowProcA(window, message, wParam, lParam);
}

/* The first window of a class registers it with its procedure; a later one
 * of that class shares it (its own procedure is not taken); no procedure
 * means the default one; a system class is used as it is. None is shown. */
TEST(Support, HiddenWindowsRegisterTheirClassOnceAndStayHidden) {
    HWND first = testbed::MakeHiddenWindow("SupportTestCounting", CountPings, "first");
    HWND second = testbed::MakeHiddenWindow("SupportTestCounting", nullptr, "second");
    HWND plain = testbed::MakeHiddenWindow("SupportTestPlain", nullptr, "plain");
    HWND fromSystem = testbed::MakeHiddenWindow("STATIC", CountPings, "static");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(fromSystem, nullptr);
    EXPECT_NE(first, second);

    EXPECT_EQ(SendMessageA(first, WM_APP + 1, 0, 0), 1);
    EXPECT_EQ(SendMessageA(second, WM_APP + 1, 0, 0), 2) << "the class's procedure, not null";
    EXPECT_EQ(SendMessageA(plain, WM_APP + 1, 0, 0), 0);
    EXPECT_EQ(SendMessageA(fromSystem, WM_APP + 1, 0, 0), 0) << "STATIC kept its procedure";
    EXPECT_EQ(g_countedPings, 2);

    struct Expected {
        HWND window;
        const char* className;
        const char* title;
    };
    const Expected expected[] = {{first, "SupportTestCounting", "first"},
                                 {second, "SupportTestCounting", "second"},
                                 {plain, "SupportTestPlain", "plain"},
                                 {fromSystem, "STATIC", "static"}};
    for (const Expected& e : expected) {
        char text[64] = "";
        GetClassNameA(e.window, text, sizeof text);
        EXPECT_EQ(lstrcmpiA(text, e.className), 0) << text;
        GetWindowTextA(e.window, text, sizeof text);
        EXPECT_STREQ(text, e.title);
        EXPECT_FALSE(IsWindowVisible(e.window)) << e.title;
        EXPECT_NE(GetWindowLongA(e.window, GWL_STYLE) & WS_POPUP, 0) << e.title;
        EXPECT_EQ(GetParent(e.window), nullptr) << e.title;
        DestroyWindow(e.window);
    }
}

TEST(Support, TheSimulatorStartsPublishesAndStops) {
    testbed::Simulator sim;
    ASSERT_TRUE(sim.StartWith("", testbed::OutputTo(testbed::WriteTempFile("sim", ""))));
    testbed::Published published = testbed::ReadPublished();
    EXPECT_TRUE(published.mapped);
    EXPECT_EQ(published.processId, sim.process().id());
    EXPECT_NE(published.commandWindow, nullptr);
    EXPECT_EQ(sim.Stop(), 0u);
    EXPECT_EQ(sim.Stop(), static_cast<DWORD>(-1)) << "a second stop does nothing";
    EXPECT_TRUE(testbed::Contains(sim.ConsoleOutput(), "ready:")) << sim.ConsoleOutput();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && strcmp(argv[1], "--child") == 0) return ChildMain(argv[2]);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
