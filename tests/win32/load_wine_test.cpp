/*
 * This file contains the load tests under Wine, against the runtime
 * simulator loaded with a full plant of 65,535 tags.
 *
 * Eight client processes (load-client.exe) run their cycles of open, ten
 * handles, activation, writes, reads back and shutdown at the same time, while this process holds
 * the first ACCID, whose hidden window is the one registered for the not-OK message, and dispatches
 * messages so the relay runs here. Half way through the simulator goes down and comes back up; the
 * clients shut down and open again. A ninth process holds one ACCID across it, so the relay's
 * message is certain to have a window of another process to reach: the cycling clients may all
 * have shut down theirs by the time the relay walks the list, which under load is the rule.
 *
 * At the end no ACCID is left in the shared section, the heap arena holds
 * nothing, and every write a client saw processed is in the simulator's
 * event log exactly once.
 *
 * Each client runs 500 cycles, or VESK_LOAD_CYCLES. The figures are
 * printed. Waits are bounded
 * only so that a hung process fails the test instead of stopping it.
 */
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/win32/load_util.h"
#include "vesk.h"

namespace {

constexpr int kClients = 8;
constexpr int kHandles = 10;
constexpr long kDefaultCycles = 500;
constexpr DWORD kBudgetMs = 900000; /* the whole run; only a hung one gets near it */
constexpr LONG kNotOkSlot = 16;

using namespace vesk_load;

class LoadAcrossProcesses : public ::testing::Test {
protected:
    void SetUp() override {
        const char* env = getenv("VESK_LOAD_CYCLES");
        cycles = env != nullptr && atol(env) > 0 ? atol(env) : kDefaultCycles;
        dir = vesk_test::MakeTempDir("vesk-load");
        /* Reports of every process go to one log of this run. */
        SetEnvironmentVariableA("QFDEBUG_LOG", (dir + "qfdebug.log").c_str());

        ASSERT_TRUE(WriteTagFile(dir + "tags.csv", LoadTagRows(kClients, kHandles)));
        /* The clients' tags, and a plant beside them that fills the table. */
        ASSERT_TRUE(StartSimulator(dir, &sim, vesk::tagdb::kMaxTags - kClients * kHandles))
            << testbed::ReadWholeFile(dir + "sim.txt");
        ASSERT_EQ(HeapStats().blockCount, 0u) << "the arena is not fresh:\n" << LiveListing();

        window = MakeCountingWindow();
        ASSERT_NE(window, nullptr);
    }

    void TearDown() override {
        for (Process& c : clients) c.Finish(0);
        watcher.Finish(0);
        if (keeper != nullptr) VeskShutdown(keeper);
        sim.Stop(30000);
        if (progress != nullptr) UnmapViewOfFile(const_cast<LONG*>(progress));
        if (mapping != nullptr) CloseHandle(mapping);
        if (window != nullptr) DestroyWindow(window);
        if (!HasFailure())
            vesk_test::RemoveTempDir(dir);
        else
            printf("files of the run kept in %s\n", dir.c_str());
    }

    long Done() const {
        long n = 0;
        for (int i = 0; i < kClients; ++i) n += progress[i];
        return n;
    }

    long cycles = kDefaultCycles;
    std::string dir;
    Simulator sim;
    std::vector<Process> clients;
    Process watcher;
    HWND window = nullptr;
    ACCID keeper = nullptr;
    HANDLE mapping = nullptr;
    LONG volatile* progress = nullptr;
};

TEST_F(LoadAcrossProcesses, EightClientsCycleThroughARelayAndLeaveNothing) {
    keeper = VeskInit(window, 0);
    ASSERT_NE(keeper, nullptr);
    vesk::SharedSection* shared = Shared();
    ASSERT_NE(shared, nullptr);

    const std::string mappingName = Named("vesk.loadtest.progress");
    mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096,
                                 mappingName.c_str());
    ASSERT_NE(mapping, nullptr);
    progress = static_cast<LONG volatile*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    ASSERT_NE(progress, nullptr);

    const std::string watchBase = Named("vesk.loadtest.watch");
    HANDLE watchOpened = CreateEventA(nullptr, TRUE, FALSE, (watchBase + ".opened").c_str());
    HANDLE watchStop = CreateEventA(nullptr, TRUE, FALSE, (watchBase + ".stop").c_str());
    ASSERT_NE(watchOpened, nullptr);
    ASSERT_NE(watchStop, nullptr);
    ASSERT_TRUE(watcher.Start("load-client.exe", "watch " + watchBase, OutputTo(dir + "watch.txt")))
        << GetLastError();
    ASSERT_EQ(WaitForSingleObject(watchOpened, 60000), WAIT_OBJECT_0)
        << testbed::ReadWholeFile(watcher.outputFile());

    const DWORD start = GetTickCount();
    clients.resize(kClients);
    for (int i = 0; i < kClients; ++i) {
        ASSERT_TRUE(clients[i].Start(
            "load-client.exe",
            "cycles " + std::to_string(i) + " " + std::to_string(cycles) + " " + mappingName,
            OutputTo(dir + "client" + std::to_string(i) + ".txt")))
            << GetLastError();
    }
    std::vector<HANDLE> handles;
    for (Process& c : clients) handles.push_back(c.handle());

    /* Dispatch (the relay runs here) until every client has ended; take the
     * runtime down half way and bring it back once the clients noticed. */
    enum { kBefore, kDown, kUp } phase = kBefore;
    bool hung = false;
    DWORD downAt = 0;
    for (;;) {
        Drain();
        if (phase == kBefore && Done() >= kClients * cycles / 2) {
            sim.Send("down");
            phase = kDown;
            downAt = GetTickCount();
        }
        if (phase == kDown) {
            int noticed = 0, running = 0;
            for (int i = 0; i < kClients; ++i) {
                noticed += progress[kNotOkSlot + i] != 0;
                running += WaitForSingleObject(handles[i], 0) == WAIT_TIMEOUT;
            }
            if ((g_notOkCount > 0 && noticed >= running) || GetTickCount() - downAt > 10000) {
                sim.Send("up");
                phase = kUp;
            }
        }
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
        bool allEnded = true;
        for (HANDLE h : handles) allEnded = allEnded && WaitForSingleObject(h, 0) == WAIT_OBJECT_0;
        if (allEnded) break;
        if (GetTickCount() - start > kBudgetMs) {
            hung = true;
            break;
        }
    }
    const DWORD elapsed = GetTickCount() - start;
    ASSERT_FALSE(hung) << "a client did not finish; cycles done " << Done();
    if (phase == kDown) sim.Send("up");
    Drain();

    /* What each client says it did. */
    std::map<std::string, long> processedByTag;
    long reopens = 0, notOk = 0;
    for (int i = 0; i < kClients; ++i) {
        DWORD code = 99;
        GetExitCodeProcess(clients[i].handle(), &code);
        const std::string out = testbed::ReadWholeFile(clients[i].outputFile());
        EXPECT_EQ(code, 0u) << "client " << i << ":\n" << out;
        std::map<std::string, long> kv = KeyValues(out);
        EXPECT_EQ(kv["cycles"], cycles) << out;
        EXPECT_EQ(kv["mismatches"], 0) << out;
        EXPECT_EQ(kv.count("gaveUp"), 0u) << out;
        reopens += kv["reopens"];
        notOk += kv["notOk"];
        for (int j = 0; j < kHandles; ++j) {
            std::string tag = "L" + std::to_string(i) + "_" + std::to_string(j);
            processedByTag[tag] = kv[tag];
        }
    }
    SetEvent(watchStop);
    ASSERT_EQ(WaitForSingleObject(watcher.handle(), 60000), WAIT_OBJECT_0);
    const std::string watched = testbed::ReadWholeFile(watcher.outputFile());
    CloseHandle(watchOpened);
    CloseHandle(watchStop);
    EXPECT_GT(g_notOkCount, 0) << "the relay never ran";
    EXPECT_GT(KeyValues(watched)["notOk"], 0)
        << "the relayed message did not reach the other process's window:\n"
        << watched;

    /* This process's ACCID is the last; after it nothing is left. */
    EXPECT_EQ(VeskOK(keeper), FALSE);
    EXPECT_EQ(VeskShutdown(keeper), TRUE);
    keeper = nullptr;
    EXPECT_EQ(shared->accidCount, 0u);
    EXPECT_EQ(shared->accidList, nullptr);
    EXPECT_EQ(shared->cmdHeap, nullptr);
    QfHeapStats stats = HeapStats();
    EXPECT_EQ(stats.heapCount, 0u) << LiveListing();
    EXPECT_EQ(stats.blockCount, 0u) << LiveListing();
    EXPECT_EQ(stats.startCount, 0);
    EXPECT_EQ(stats.badCalls, 0u) << stats.lastBadCall;

    /* The simulator's log: every processed write once, no value twice. */
    sim.Send("quit");
    ASSERT_EQ(WaitForSingleObject(sim.process().handle(), 60000), WAIT_OBJECT_0);
    std::map<std::string, long> logged;
    std::set<std::string> values;
    long duplicates = 0, commands = 0;
    for (const std::string& line : vesk_test::Lines(testbed::ReadWholeFile(dir + "events.jsonl"))) {
        if (line.find("\"processed\":true") == std::string::npos) continue;
        ++commands;
        const std::string tag = Member(line, "tag");
        ++logged[tag];
        if (Member(line, "command") != "SetDiscrete" &&
            !values.insert(tag + "=" + Member(line, "value")).second) {
            ++duplicates;
        }
    }
    EXPECT_EQ(duplicates, 0);
    long written = 0;
    for (const auto& [tag, n] : processedByTag) {
        EXPECT_EQ(logged[tag], n) << tag;
        written += n;
    }
    EXPECT_EQ(commands, written);

    printf(
        "[ load     ] %d clients x %ld cycles in %.1f s: %ld writes processed, %ld cycles cut "
        "short by the runtime going down and run again, %d relays to this window, %ld to the "
        "cycling clients\n",
        kClients, cycles, elapsed / 1000.0, written, reopens, g_notOkCount, notOk);
    ::testing::Test::RecordProperty("cycles", static_cast<int>(kClients * cycles));
    ::testing::Test::RecordProperty("milliseconds", static_cast<int>(elapsed));
}

/* Sixteen processes hold 64 ACCIDs each, the 1,024 connections the
 * runtime takes, all at once; then every ACCID writes and reads back. */
TEST_F(LoadAcrossProcesses, SixteenProcessesHold1024ConnectionsOnAFullPlant) {
    constexpr int kProcesses = 16;
    constexpr int kEach = vesk::sim::kMaxConnections / kProcesses;
    vesk::SharedSection* shared = Shared();
    ASSERT_NE(shared, nullptr);
    const std::string base = Named("vesk.loadtest.accids");
    HANDLE go = CreateEventA(nullptr, TRUE, FALSE, (base + ".go").c_str());
    ASSERT_NE(go, nullptr);
    std::vector<HANDLE> opened;
    clients.resize(kProcesses);
    for (int i = 0; i < kProcesses; ++i) {
        opened.push_back(
            CreateEventA(nullptr, TRUE, FALSE, (base + ".opened." + std::to_string(i)).c_str()));
        ASSERT_TRUE(clients[i].Start(
            "load-client.exe",
            "accids " + std::to_string(i) + " " + std::to_string(kEach) + " " + base,
            OutputTo(dir + "client" + std::to_string(i) + ".txt")))
            << GetLastError();
    }
    const DWORD start = GetTickCount();
    /* Bounded only so that a hung client fails the test. */
    ASSERT_EQ(WaitForMultipleObjects(kProcesses, opened.data(), TRUE, 600000), WAIT_OBJECT_0);
    const DWORD openedAfter = GetTickCount() - start;
    EXPECT_EQ(shared->accidCount, static_cast<DWORD>(vesk::sim::kMaxConnections));

    /* The runtime lists every one of them. */
    sim.Send("status\necho counted");
    std::string status;
    for (int wait = 0; wait < 200 && status.find("counted") == std::string::npos; ++wait) {
        Sleep(50);
        status = testbed::ReadWholeFile(dir + "sim.txt");
    }
    long connections = 0;
    for (const std::string& line : vesk_test::Lines(status))
        connections += line.rfind("connection 0x", 0) == 0 ? 1 : 0;
    EXPECT_EQ(connections, vesk::sim::kMaxConnections);

    SetEvent(go);
    std::vector<HANDLE> handles;
    for (Process& c : clients) handles.push_back(c.handle());
    ASSERT_EQ(WaitForMultipleObjects(kProcesses, handles.data(), TRUE, 600000), WAIT_OBJECT_0);
    const DWORD elapsed = GetTickCount() - start;
    for (int i = 0; i < kProcesses; ++i) {
        DWORD code = 99;
        GetExitCodeProcess(clients[i].handle(), &code);
        const std::string out = testbed::ReadWholeFile(clients[i].outputFile());
        EXPECT_EQ(code, 0u) << "client " << i << ":\n" << out;
        std::map<std::string, long> kv = KeyValues(out);
        EXPECT_EQ(kv["opened"], kEach) << out;
        EXPECT_EQ(kv["processed"], kEach) << out;
        EXPECT_EQ(kv["mismatches"], 0) << out;
    }
    for (HANDLE h : opened) CloseHandle(h);
    CloseHandle(go);
    EXPECT_EQ(shared->accidCount, 0u);
    EXPECT_EQ(shared->accidList, nullptr);
    QfHeapStats stats = HeapStats();
    EXPECT_EQ(stats.heapCount, 0u) << LiveListing();
    EXPECT_EQ(stats.blockCount, 0u) << LiveListing();
    EXPECT_EQ(stats.badCalls, 0u) << stats.lastBadCall;

    /* Every write in the log once. */
    sim.Send("quit");
    ASSERT_EQ(WaitForSingleObject(sim.process().handle(), 60000), WAIT_OBJECT_0);
    std::set<std::string> values;
    long writes = 0;
    for (const std::string& line : vesk_test::Lines(testbed::ReadWholeFile(dir + "events.jsonl"))) {
        if (line.find("\"processed\":true") == std::string::npos) continue;
        ++writes;
        values.insert(Member(line, "tag") + "=" + Member(line, "value"));
    }
    EXPECT_EQ(writes, vesk::sim::kMaxConnections);
    EXPECT_EQ(values.size(), static_cast<size_t>(vesk::sim::kMaxConnections));
    printf("[ load     ] %d processes x %d ACCIDs: all open after %.1f s, done in %.1f s\n",
           kProcesses, kEach, openedAfter / 1000.0, elapsed / 1000.0);
}

}  // namespace
