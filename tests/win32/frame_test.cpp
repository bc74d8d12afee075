/*
 * This file contains the Win32 tests of the library frame in one process,
 * run under Wine: the test program links VESK.dll through the client import
 * library libvesk.a, so the DLL is loaded by the Windows loader at start-up
 * (DllMain, process attach) before any test runs.
 *
 * What it pins: the DLL's name and exports (by plain name and by ordinal,
 * none decorated), the version text from string resource 1, the window
 * class that process attach registers, the .qfdata section and the layout
 * of SharedSection in it, and a report of DllMain for an unknown reason
 * reaching QFDEBUG.DLL.
 */
#include <gtest/gtest.h>
#include <stddef.h>

#include <string>

#include "database/vesk/state.h"
#include "tests/win32/win32_test_util.h"
#include "vesk.h"

/* The import slot that libvesk.a gives a client for VeskVersion (the
 * compiler's __stdcall name, "@0" and all); the loader fills it from the
 * plain export "VeskVersion". */
extern "C" FARPROC g_importSlotVeskVersion __asm__("__imp__VeskVersion@0");

namespace {

using vesk_test::FindSection;

typedef BOOL(WINAPI* DllMainFn)(HINSTANCE, DWORD, LPVOID);
typedef const char*(WINAPI* VersionFn)(void);

HMODULE Vesk() {
    return GetModuleHandleA("VESK.dll");
}

FARPROC ByOrdinal(WORD ordinal) {
    return GetProcAddress(Vesk(), MAKEINTRESOURCEA(ordinal));
}

/* ---- the module ---- */

TEST(Module, IsLoadedAsVeskDllAndLoadLibraryGivesTheSameModule) {
    HMODULE module = Vesk();
    ASSERT_NE(module, nullptr);
    HMODULE again = LoadLibraryA("VESK.dll");
    EXPECT_EQ(again, module);
    FreeLibrary(again);
    char path[MAX_PATH] = {0};
    ASSERT_GT(GetModuleFileNameA(module, path, sizeof path), 0u);
    std::string name(path);
    EXPECT_EQ(name.substr(name.find_last_of('\\') + 1), "VESK.dll");
}

/* ---- exports ---- */

struct Export {
    const char* name;
    WORD ordinal;
};

void PrintTo(const Export& e, std::ostream* out) {
    *out << e.name << " @" << e.ordinal;
}

class Exports : public ::testing::TestWithParam<Export> {};

TEST_P(Exports, PlainNameAndOrdinalGiveTheSameEntryPoint) {
    FARPROC byName = GetProcAddress(Vesk(), GetParam().name);
    ASSERT_NE(byName, nullptr) << GetParam().name;
    EXPECT_EQ(ByOrdinal(GetParam().ordinal), byName);
}

INSTANTIATE_TEST_SUITE_P(Frame, Exports,
                         ::testing::Values(Export{"VeskVersion", 2}, Export{"DllMain", 42}),
                         [](const ::testing::TestParamInfo<Export>& info) {
                             return std::string(info.param.name);
                         });

TEST(Exports, NoDecoratedNames) {
    for (const char* name : {"VeskVersion@0", "_VeskVersion@0", "_VeskVersion", "DllMain@12",
                             "_DllMain@12", "_DllMain"}) {
        EXPECT_EQ(GetProcAddress(Vesk(), name), nullptr) << name;
    }
}

TEST(Exports, OrdinalOneIsNotAssigned) {
    EXPECT_EQ(ByOrdinal(1), nullptr);
}

TEST(Exports, ImportLibraryBindsTheStdcallNameToThePlainExport) {
    EXPECT_EQ(g_importSlotVeskVersion, GetProcAddress(Vesk(), "VeskVersion"));
}

/* ---- version ---- */

TEST(Version, IsTenOneThreeHundredAtTheSameAddressEveryCall) {
    const char* first = VeskVersion();
    const char* second = VeskVersion();
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first, "10.1.300");
    EXPECT_EQ(first, second);
    auto byOrdinal = vesk_test::EntryAs<VersionFn>(ByOrdinal(2));
    ASSERT_NE(byOrdinal, nullptr);
    EXPECT_EQ(byOrdinal(), first);
}

TEST(Version, IsStringResourceOne) {
    char text[64] = {0};
    ASSERT_GT(LoadStringA(Vesk(), 1, text, sizeof text), 0);
    EXPECT_STREQ(text, "10.1.300");
}

/* ---- window class ---- */

TEST(WindowClass, ProcessAttachRegisteredVeskWithTheFixedSettings) {
    WNDCLASSEXA wc = {};
    wc.cbSize = sizeof wc;
    ASSERT_TRUE(GetClassInfoExA(Vesk(), "Vesk", &wc));
    EXPECT_EQ(wc.style, 0u);
    EXPECT_EQ(wc.cbClsExtra, 0);
    EXPECT_EQ(wc.cbWndExtra, 0);
    EXPECT_EQ(wc.hInstance, Vesk());
    EXPECT_EQ(wc.hIcon, nullptr);
    EXPECT_EQ(wc.hCursor, LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW)));
    EXPECT_EQ(wc.hbrBackground, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    EXPECT_EQ(wc.lpszMenuName, nullptr);
    if (FARPROC proc = GetProcAddress(Vesk(), "VeskWndProc")) {
        EXPECT_EQ(vesk_test::EntryAs<FARPROC>(wc.lpfnWndProc), proc);
    }
}

/* ---- the shared section ---- */

TEST(SharedSection, LayoutIsTheFixedOne) {
    EXPECT_EQ(offsetof(vesk::SharedSection, accidList), 0u);
    EXPECT_EQ(offsetof(vesk::SharedSection, rdbNotOkMsgId), 4u);
    EXPECT_EQ(offsetof(vesk::SharedSection, rdbCmdMsgId), 6u);
    EXPECT_EQ(offsetof(vesk::SharedSection, cmdHeap), 8u);
    EXPECT_EQ(offsetof(vesk::SharedSection, accidCount), 12u);
    /* The library's own bookkeeping follows the five. */
    EXPECT_EQ(offsetof(vesk::SharedSection, notOkWindow), 16u);
    EXPECT_EQ(sizeof(vesk::SharedSection), 32u);
}

TEST(SharedSection, QfdataIsReadableWritableAndShared) {
    const IMAGE_SECTION_HEADER* section = FindSection(Vesk(), ".qfdata");
    ASSERT_NE(section, nullptr);
    DWORD wanted = IMAGE_SCN_MEM_READ | IMAGE_SCN_MEM_WRITE | IMAGE_SCN_MEM_SHARED;
    EXPECT_EQ(section->Characteristics & wanted, wanted);
    EXPECT_GE(section->Misc.VirtualSize, sizeof(vesk::SharedSection));
}

TEST(SharedSection, HoldsBothRegisteredMessageNumbers) {
    const IMAGE_SECTION_HEADER* section = FindSection(Vesk(), ".qfdata");
    ASSERT_NE(section, nullptr);
    const auto* shared =
        static_cast<const vesk::SharedSection*>(vesk_test::SectionAddress(Vesk(), section));
    UINT notOk = RegisterWindowMessageA("rdbNotOkMsg");
    UINT command = RegisterWindowMessageA("rdbCmdMsg");
    ASSERT_NE(notOk, 0u);
    ASSERT_NE(command, 0u);
    EXPECT_EQ(shared->rdbNotOkMsgId, static_cast<WORD>(notOk));
    EXPECT_EQ(shared->rdbCmdMsgId, static_cast<WORD>(command));
}

/* ---- DllMain ---- */

TEST(DllMain, ThreadAttachAndDetachReturnOne) {
    auto dllMain = vesk_test::EntryAs<DllMainFn>(ByOrdinal(42));
    ASSERT_NE(dllMain, nullptr);
    EXPECT_EQ(dllMain(Vesk(), DLL_THREAD_ATTACH, nullptr), TRUE);
    EXPECT_EQ(dllMain(Vesk(), DLL_THREAD_DETACH, nullptr), TRUE);
}

TEST(DllMain, UnknownReasonIsReportedToTheLoggerAndReturnsOne) {
    /* No registry "Dir" here, so process attach loaded QFDEBUG.DLL from the
     * program's folder by the bare name; the logger takes its log path from
     * QFDEBUG_LOG at every report. */
    std::string dir = vesk_test::MakeTempDir("vesk-frame");
    std::string log = dir + "qfdebug.log";
    ASSERT_TRUE(SetEnvironmentVariableA("QFDEBUG_LOG", log.c_str()));
    auto dllMain = vesk_test::EntryAs<DllMainFn>(ByOrdinal(42));
    ASSERT_NE(dllMain, nullptr);
    EXPECT_EQ(dllMain(Vesk(), 4, nullptr), TRUE);
    SetEnvironmentVariableA("QFDEBUG_LOG", nullptr);

    std::string expected =
        "VESK            /Unknown reason( 4, " + vesk_test::Hex(GetCurrentProcessId()) + " ).";
    std::vector<std::string> lines = vesk_test::Lines(testbed::ReadWholeFile(log));
    EXPECT_EQ(lines, std::vector<std::string>{expected});
    vesk_test::RemoveTempDir(dir);
}

}  // namespace
