/*
 * This file contains the Win32 tests of the library frame across
 * processes, run under Wine. The program plays two roles: run plainly it is
 * the GoogleTest suite; run with a --child-... argument it is the second
 * process that a test starts, which loads VESK.dll with LoadLibrary (a fresh
 * load, so DllMain's process attach runs in it), does one thing and prints
 * what it saw.
 *
 * These tests change machine-wide state — the shared section of VESK.dll
 * and the registry value HKLM\Software\Quenfeld\qfdebug "Dir" — and restore
 * it afterwards; ctest runs them alone (RUN_SERIAL) so that no other test
 * sees the change.
 */
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "database/vesk/state.h"
#include "tests/win32/win32_test_util.h"

namespace {

using testbed::ChildResult;
using testbed::RunSelf;
using vesk_test::LoggerDirValue;

typedef BOOL(WINAPI* DllMainFn)(HINSTANCE, DWORD, LPVOID);

constexpr DWORD kParentMarker = 0x5EC7ED01;
constexpr DWORD kChildMarker = 0xC41D0002;

vesk::SharedSection* SharedOf(HMODULE module) {
    const IMAGE_SECTION_HEADER* section = vesk_test::FindSection(module, ".qfdata");
    return section == nullptr
               ? nullptr
               : static_cast<vesk::SharedSection*>(vesk_test::SectionAddress(module, section));
}

/* ---- the child's roles ---- */

/* Loads the library, prints the shared section as this process sees it,
 * then leaves its own marker in cmdHeap for the parent to find. */
int ChildShared() {
    HMODULE module = LoadLibraryA("VESK.dll");
    if (module == nullptr) {
        printf("load failed %lu\n", GetLastError());
        return 2;
    }
    vesk::SharedSection* shared = SharedOf(module);
    if (shared == nullptr) {
        printf("no .qfdata\n");
        return 3;
    }
    printf("notok=%u cmd=%u count=%lx\n", shared->rdbNotOkMsgId, shared->rdbCmdMsgId,
           static_cast<unsigned long>(shared->accidCount));
    fflush(stdout);
    shared->cmdHeap = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(kChildMarker));
    FreeLibrary(module);
    return 0;
}

/* Loads the library (process attach starts diagnostics and so finds the
 * logger) and calls its DllMain, by ordinal 42, with the unknown reason 4. */
int ChildLogger() {
    HMODULE module = LoadLibraryA("VESK.dll");
    if (module == nullptr) {
        printf("load failed %lu\n", GetLastError());
        return 2;
    }
    auto dllMain = vesk_test::EntryAs<DllMainFn>(GetProcAddress(module, MAKEINTRESOURCEA(42)));
    if (dllMain == nullptr) {
        printf("no ordinal 42\n");
        return 3;
    }
    BOOL result = dllMain(module, 4, nullptr);
    printf("result=%d\n", result);
    FreeLibrary(module);
    return result == TRUE ? 0 : 4;
}

/* Loads the library and unloads it again in a way that makes the detach's
 * class unregistration meet `how`: "gone" unregisters the class first
 * (error 1411, which counts as done); "windows" leaves a window of the
 * class (error 1412, which is reported). Ends at once after the unload, so
 * no message reaches the window whose procedure went with the DLL. */
int ChildDetach(const char* how) {
    HMODULE module = LoadLibraryA("VESK.dll");
    if (module == nullptr) {
        printf("load failed %lu\n", GetLastError());
        return 2;
    }
    if (strcmp(how, "gone") == 0) {
        if (!UnregisterClassA("Vesk", module)) {
            printf("unregister failed %lu\n", GetLastError());
            return 3;
        }
    } else if (testbed::MakeHiddenWindow("Vesk", nullptr, "", module) == nullptr) {
        printf("window failed %lu\n", GetLastError());
        return 3;
    }
    printf("unloaded=%d\n", FreeLibrary(module) ? 1 : 0);
    fflush(stdout);
    TerminateProcess(GetCurrentProcess(), 0);
    return 0;
}

/* ---- the shared section ---- */

TEST(SharedSection, SecondProcessSeesTheSameBytes) {
    HMODULE module = LoadLibraryA("VESK.dll");
    ASSERT_NE(module, nullptr);
    vesk::SharedSection* shared = SharedOf(module);
    ASSERT_NE(shared, nullptr);
    const vesk::SharedSection saved = *shared;
    WORD notOk = static_cast<WORD>(RegisterWindowMessageA("rdbNotOkMsg"));
    WORD command = static_cast<WORD>(RegisterWindowMessageA("rdbCmdMsg"));
    ASSERT_NE(notOk, 0);
    ASSERT_NE(command, 0);
    EXPECT_EQ(shared->rdbNotOkMsgId, notOk);
    EXPECT_EQ(shared->rdbCmdMsgId, command);

    /* A marker in a member that process attach leaves alone: the child can
     * only see it if the section is one for both processes. */
    shared->accidCount = kParentMarker;
    ChildResult child = RunSelf("--child-shared");
    HANDLE childMarker = shared->cmdHeap;
    *shared = saved;

    ASSERT_TRUE(child.started);
    EXPECT_EQ(child.exitCode, 0u) << child.output;
    char expected[96];
    snprintf(expected, sizeof expected, "notok=%u cmd=%u count=%lx", notOk, command,
             static_cast<unsigned long>(kParentMarker));
    EXPECT_EQ(vesk_test::Lines(child.output), std::vector<std::string>{expected});
    EXPECT_EQ(childMarker, reinterpret_cast<HANDLE>(static_cast<uintptr_t>(kChildMarker)));
    FreeLibrary(module);
}

/* ---- the logger, found through the registry ---- */

/* Where the child's report must land, given how the logger is configured. */
enum class LoggerSetup {
    kDirWithBackslash,    /* Dir = a folder holding a copy of QFDEBUG.DLL, "...\" */
    kDirWithoutBackslash, /* the same without the trailing backslash */
    kNoDirValue,          /* no Dir: the bare name, found in the program's folder */
};

struct LoggerCase {
    const char* description;
    LoggerSetup setup;
};

void PrintTo(const LoggerCase& c, std::ostream* out) {
    *out << c.description;
}

class Logger : public ::testing::TestWithParam<LoggerCase> {};

TEST_P(Logger, UnknownReasonReportLandsInTheLogWithTheVeskIdentity) {
    LoggerDirValue restore;
    std::string dir = vesk_test::MakeTempDir("vesk-logger");
    std::string log = dir + "qfdebug.log";
    if (GetParam().setup == LoggerSetup::kNoDirValue) {
        LoggerDirValue::Remove();
        /* The logger in the program's folder, told where to write. */
        ASSERT_TRUE(SetEnvironmentVariableA("QFDEBUG_LOG", log.c_str()));
    } else {
        /* A copy of the logger in a folder of its own, writing beside
         * itself: its log can only fill if the library loaded this copy. */
        std::string program_logger = testbed::ProgramDir() + "QFDEBUG.DLL";
        ASSERT_TRUE(CopyFileA(program_logger.c_str(), (dir + "QFDEBUG.DLL").c_str(), FALSE))
            << program_logger;
        std::string value = dir;
        if (GetParam().setup == LoggerSetup::kDirWithoutBackslash) value.pop_back();
        ASSERT_TRUE(LoggerDirValue::Set(value));
        SetEnvironmentVariableA("QFDEBUG_LOG", nullptr);
    }

    ChildResult child = RunSelf("--child-logger");
    SetEnvironmentVariableA("QFDEBUG_LOG", nullptr);

    ASSERT_TRUE(child.started);
    EXPECT_EQ(child.exitCode, 0u) << child.output;
    EXPECT_EQ(vesk_test::Lines(child.output), std::vector<std::string>{"result=1"});
    std::string expected =
        "VESK            /Unknown reason( 4, " + vesk_test::Hex(child.pid) + " ).";
    EXPECT_EQ(vesk_test::Lines(testbed::ReadWholeFile(log)), std::vector<std::string>{expected})
        << GetParam().description;
    vesk_test::RemoveTempDir(dir);
}

INSTANTIATE_TEST_SUITE_P(
    Frame, Logger,
    ::testing::Values(LoggerCase{"DirWithBackslash", LoggerSetup::kDirWithBackslash},
                      LoggerCase{"DirWithoutBackslash", LoggerSetup::kDirWithoutBackslash},
                      LoggerCase{"NoDirValueBareName", LoggerSetup::kNoDirValue}),
    [](const ::testing::TestParamInfo<LoggerCase>& info) {
        return std::string(info.param.description);
    });

/* ---- process detach ---- */

struct DetachCase {
    const char* description;
    const char* how;      /* the child's argument */
    const char* expected; /* the report after the identity, or "" for none */
};

void PrintTo(const DetachCase& c, std::ostream* out) {
    *out << c.description;
}

class Detach : public ::testing::TestWithParam<DetachCase> {};

TEST_P(Detach, ClassUnregistrationErrorIsReportedUnlessTheClassIsGone) {
    LoggerDirValue restore;
    LoggerDirValue::Remove();
    std::string dir = vesk_test::MakeTempDir("vesk-detach");
    std::string log = dir + "qfdebug.log";
    ASSERT_TRUE(SetEnvironmentVariableA("QFDEBUG_LOG", log.c_str()));
    ChildResult child = RunSelf(std::string("--child-detach ") + GetParam().how);
    SetEnvironmentVariableA("QFDEBUG_LOG", nullptr);

    ASSERT_TRUE(child.started);
    EXPECT_EQ(child.exitCode, 0u) << child.output;
    EXPECT_EQ(vesk_test::Lines(child.output), std::vector<std::string>{"unloaded=1"});
    std::vector<std::string> expected;
    if (GetParam().expected[0] != '\0') {
        expected.push_back(std::string("VESK            /") + GetParam().expected);
    }
    EXPECT_EQ(vesk_test::Lines(testbed::ReadWholeFile(log)), expected);
    vesk_test::RemoveTempDir(dir);
}

INSTANTIATE_TEST_SUITE_P(
    Frame, Detach,
    ::testing::Values(DetachCase{"ClassAlreadyGone1411", "gone", ""},
                      DetachCase{"ClassHasWindows1412", "windows",
                                 "WindowClass could not be unregistered, ERROR:1412"}),
    [](const ::testing::TestParamInfo<DetachCase>& info) {
        return std::string(info.param.description);
    });

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && strcmp(argv[1], "--child-shared") == 0) return ChildShared();
    if (argc == 2 && strcmp(argv[1], "--child-logger") == 0) return ChildLogger();
    if (argc == 3 && strcmp(argv[1], "--child-detach") == 0) return ChildDetach(argv[2]);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
