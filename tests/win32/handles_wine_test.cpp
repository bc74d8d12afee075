/*
 * This file contains the point handle test under Wine against the runtime
 * simulator loaded with the sample tag file: plain and field names resolve
 * to the simulator's own tag indexes with the value types of their tags and
 * fields, and a point activated through the library has its changes
 * reported to the client window, while a point never activated, or
 * deactivated, does not. The ACCID's own hidden window is checked as the
 * system sees it.
 *
 * Waits are bounded only so that a broken run ends instead of hanging; no
 * result depends on how long anything took.
 */
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "database/vesk/access.h"
#include "database/vesk/point.h"
#include "testbed/halspt/sim_shared.h"
#include "testbed/tests/support/wine_test_support.h"
#include "vesk.h"

namespace {

constexpr DWORD kBudgetMs = 60000;

struct Report {
    WPARAM tagIndex;
    LPARAM connId;
};

UINT g_pointChanged = 0;
std::vector<Report> g_reports;

LRESULT CALLBACK ClientProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == g_pointChanged) {
        g_reports.push_back({wParam, lParam});
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

void Drain() {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

/* Dispatches this thread's messages until `done` holds; false when the
 * budget runs out first. */
bool PumpUntil(const std::function<bool()>& done) {
    DWORD start = GetTickCount();
    for (;;) {
        Drain();
        if (done()) return true;
        if (GetTickCount() - start > kBudgetMs) return false;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
    }
}

/* The tag names of a tag file in file order: tag N of the file is the
 * simulator's tag index N. */
std::vector<std::string> TagNamesOf(const std::string& path) {
    std::vector<std::string> names;
    std::ifstream in(path);
    std::string line;
    bool header = true;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        if (header) {
            header = false;
            continue;
        }
        names.push_back(line.substr(0, line.find(',')));
    }
    return names;
}

class HandlesAgainstSimulator : public ::testing::Test {
protected:
    void SetUp() override {
        const char* tags = getenv("VESK_SAMPLE_TAGS");
        ASSERT_NE(tags, nullptr) << "VESK_SAMPLE_TAGS names the sample tag file";
        tagNames = TagNamesOf(tags);
        ASSERT_FALSE(tagNames.empty()) << tags;

        g_pointChanged = RegisterWindowMessageA(vesk::sim::kPointChangedMessage);
        g_reports.clear();

        ASSERT_TRUE(
            sim.StartWith(std::string("--tags \"") + tags + "\"",
                          testbed::OutputTo(testbed::ProgramDir() + "handles_wine_test.sim.txt")))
            << "the simulator did not get ready\n"
            << sim.ConsoleOutput();

        window =
            testbed::MakeHiddenWindow("VeskHandlesTestClient", ClientProc, "handles test client");
        ASSERT_NE(window, nullptr);
        accid = VeskInit(window, 8);
        ASSERT_NE(accid, nullptr);
    }

    void TearDown() override {
        if (accid != nullptr) {
            EXPECT_EQ(VeskShutdown(accid), TRUE);
        }
        sim.Stop(kBudgetMs);
        if (window != nullptr) DestroyWindow(window);
        if (HasFailure()) printf("simulator output:\n%s\n", sim.ConsoleOutput().c_str());
    }

    WORD IndexOf(const std::string& tag) const {
        for (size_t i = 0; i < tagNames.size(); ++i) {
            if (tagNames[i] == tag) return static_cast<WORD>(i + 1);
        }
        return 0;
    }

    /* Sets a tag through the console, then waits for the report of `marker`,
     * an active tag set afterwards: the simulator posts in order, so by then
     * every report of the first change has arrived too. */
    bool SetAndWaitBehind(const std::string& tag, const std::string& value,
                          const std::string& marker, const std::string& markerValue) {
        sim.Send("set " + tag + " " + value);
        sim.Send("set " + marker + " " + markerValue);
        WORD m = IndexOf(marker);
        return PumpUntil([m] {
            for (const Report& r : g_reports) {
                if (r.tagIndex == m) return true;
            }
            return false;
        });
    }

    size_t ReportsOf(WORD tagIndex) const {
        size_t n = 0;
        for (const Report& r : g_reports) n += r.tagIndex == tagIndex ? 1 : 0;
        return n;
    }

    std::vector<std::string> tagNames;
    testbed::Simulator sim;
    HWND window = nullptr;
    ACCID accid = nullptr;
};

TEST_F(HandlesAgainstSimulator, NamesResolveToTheSimulatorsTags) {
    struct Case {
        const char* name;
        const char* tag; /* null: no handle */
        WORD fieldType;
        int valueType;
    };
    const Case cases[] = {
        {"Pump1", "Pump1", 0, 1},
        {"BatchCount", "BatchCount", 0, 2},
        {"Tank1Level", "Tank1Level", 0, 3},
        {"OperatorNote", "OperatorNote", 0, 4},
        {"Area1Alarms", "Area1Alarms", 0, 7},
        {"Trend1", "Trend1", 0, 12},
        {"Tank1Level.HiLimit", "Tank1Level", 17, 3},
        {"BatchCount.hilimit", "BatchCount", 17, 2},
        {"Tank1Level.MinorDevPct", "Tank1Level", 20, 3},
        {"Pump1.OnMsg", "Pump1", 138, 4},
        {"Tank1Ref.Value", "Tank1Ref", 5, 13},
        {"Trend1.Pen1", "Trend1", 28, 13},
        {"PLC1:N7.5", "PLC1:N7.5", 0, 2}, /* a remote reference goes whole, dot and all */
        {"_Node2:Flow", "_Node2:Flow", 0, 3},
        {"Pump1.HiLimit", nullptr, 0, 0}, /* a limit does not apply to a discrete tag */
        {"Trend1.Value", nullptr, 0, 0},  /* nor a value to a trend */
        {"Tank1Level.NoSuchField", nullptr, 0, 0},
        {"Tank1Level.", nullptr, 0, 0},
        {"NoSuchTag", nullptr, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HPT h = VeskHandleCreate(accid, c.name);
        if (c.tag == nullptr) {
            EXPECT_EQ(h, nullptr);
            continue;
        }
        ASSERT_NE(h, nullptr);
        ASSERT_NE(IndexOf(c.tag), 0) << "the sample tag file lacks " << c.tag;
        EXPECT_EQ(h->tagIndex, IndexOf(c.tag));
        EXPECT_EQ(VeskGetFieldType(h), c.fieldType);
        EXPECT_EQ(VeskType(accid, h), c.valueType);
        EXPECT_EQ(VeskACCIDFromHPT(h), accid);
        EXPECT_EQ(VeskHandleDelete(accid, h), 1);
    }
    EXPECT_EQ(accid->hptList, nullptr);
}

BOOL CALLBACK CollectVeskWindow(HWND w, LPARAM out) {
    char cls[16] = {0};
    GetClassNameA(w, cls, sizeof cls);
    if (strcmp(cls, "Vesk") == 0) reinterpret_cast<std::vector<HWND>*>(out)->push_back(w);
    return TRUE;
}

/* The top-level windows of the class "Vesk" that this thread owns. */
std::vector<HWND> VeskWindowsOfThisThread() {
    std::vector<HWND> found;
    EnumThreadWindows(GetCurrentThreadId(), CollectVeskWindow, reinterpret_cast<LPARAM>(&found));
    return found;
}

/* The ACCID's window is a hidden top-level pop-up of the library's class,
 * with no parent and no owner, belonging to the thread that opened the
 * ACCID; it lives as long as the ACCID. An ACCID opened without a window
 * adds none. */
TEST_F(HandlesAgainstSimulator, AccidHasAHiddenTopLevelPopUpOfClassVesk) {
    HWND w = accid->hWndOwn;
    ASSERT_EQ(VeskWindowsOfThisThread(), std::vector<HWND>{w});
    char text[32] = {0};
    GetClassNameA(w, text, sizeof text);
    EXPECT_STREQ(text, "Vesk");
    GetWindowTextA(w, text, sizeof text);
    EXPECT_STREQ(text, "Vesk DLL");
    /* The system may add WS_CLIPSIBLINGS to a top-level window of its own accord. */
    const LONG style = GetWindowLongA(w, GWL_STYLE);
    EXPECT_EQ(static_cast<DWORD>(style) & ~DWORD{WS_CLIPSIBLINGS}, DWORD{WS_POPUP})
        << std::hex << style;
    EXPECT_EQ(GetWindowLongA(w, GWL_EXSTYLE), 0);
    EXPECT_FALSE(IsWindowVisible(w));
    EXPECT_EQ(GetParent(w), nullptr);
    EXPECT_EQ(GetWindow(w, GW_OWNER), nullptr);
    EXPECT_EQ(GetAncestor(w, GA_PARENT), GetDesktopWindow());
    EXPECT_EQ(reinterpret_cast<HMODULE>(GetWindowLongPtrA(w, GWLP_HINSTANCE)),
              GetModuleHandleA("VESK.dll"));
    DWORD process = 0;
    EXPECT_EQ(GetWindowThreadProcessId(w, &process), GetCurrentThreadId());
    EXPECT_EQ(process, GetCurrentProcessId());

    ACCID windowless = VeskInit_AS(window, 0);
    ASSERT_NE(windowless, nullptr);
    EXPECT_EQ(windowless->hWndOwn, nullptr);
    EXPECT_EQ(VeskWindowsOfThisThread(), std::vector<HWND>{w});
    EXPECT_EQ(VeskShutdown(windowless), TRUE);

    EXPECT_EQ(VeskShutdown(accid), TRUE);
    accid = nullptr;
    EXPECT_FALSE(IsWindow(w));
    EXPECT_TRUE(VeskWindowsOfThisThread().empty());
}

TEST_F(HandlesAgainstSimulator, ActivatedPointsReportTheirChangesToTheClientWindow) {
    WORD level = IndexOf("Tank1Level"), temp = IndexOf("Tank1Temp"), valve = IndexOf("Valve7"),
         count = IndexOf("BatchCount");
    ASSERT_TRUE(level && temp && valve && count);

    /* The quiet activation holds reports off only while it runs. */
    HPT levelPoint = VeskActivate(accid, "Tank1Level");
    ASSERT_NE(levelPoint, nullptr);
    HPT tempPoint = VeskHandleCreate(accid, "Tank1Temp.HiLimit");
    ASSERT_NE(tempPoint, nullptr);
    EXPECT_EQ(VeskHandleActivateAndNotify(accid, tempPoint), 1);
    Drain();
    EXPECT_TRUE(g_reports.empty()) << "activation with code 40 reports nothing by itself";

    /* A change of a point never activated is not reported; the next one is. */
    ASSERT_TRUE(SetAndWaitBehind("Valve7", "1", "Tank1Level", "80")) << sim.ConsoleOutput();
    EXPECT_EQ(ReportsOf(valve), 0u);
    ASSERT_EQ(ReportsOf(level), 1u);
    EXPECT_EQ(static_cast<DWORD>(g_reports.back().connId), accid->connId);

    /* A field's change reports its tag. */
    g_reports.clear();
    sim.Send("set Tank1Temp.HiLimit 65");
    ASSERT_TRUE(PumpUntil([&] { return ReportsOf(temp) == 1; })) << sim.ConsoleOutput();

    /* Deactivated, the level is no longer reported. */
    EXPECT_EQ(VeskHandleDeactivate(accid, levelPoint), 1);
    g_reports.clear();
    ASSERT_TRUE(SetAndWaitBehind("Tank1Level", "81", "Tank1Temp", "19")) << sim.ConsoleOutput();
    EXPECT_EQ(ReportsOf(level), 0u);

    /* Code 41 reports the point at once. */
    g_reports.clear();
    HPT countPoint = VeskActivateAndSendNotify(accid, "BatchCount");
    ASSERT_NE(countPoint, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return ReportsOf(count) == 1; }));

    EXPECT_EQ(VeskHandleAndRTagDelete(accid, countPoint), 1);
    EXPECT_EQ(VeskHandleDeactivateNoRTagDelete(accid, tempPoint), 1);
}

}  // namespace
