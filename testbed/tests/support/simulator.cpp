/*
 * This file contains the simulator's lifetime and the testbed's instance
 * names for the Wine tests, declared in simulator.h.
 */
#include "testbed/tests/support/simulator.h"

#include <gtest/gtest.h>

#include "testbed/halspt/sim_shared.h"
#include "testbed/tests/support/util.h"

namespace testbed {

// Links a test to one simulator instance: the instance suffix goes on the names of the shared
// mapping and the ready event, so both are looked up under this instance's own names. The
// simulator comes up by one of two paths, either reading its console until the ready line or
// waiting on the event. Shutdown follows the same split, since Quit reads the echo from the output
// pipe while Stop reads nothing and also works with output in a file.
std::string Named(const char* base) {
    return std::string(base) + vesk::sim::InstanceSuffix();
}

// Copies the values out before the view is unmapped, so the result stays usable after the
// simulator has gone.
Published ReadPublished() {
    Published out;
    HANDLE m = OpenFileMappingA(FILE_MAP_READ, FALSE, Named(vesk::sim::kMappingName).c_str());
    if (m == nullptr) return out;
    auto* shared = static_cast<const vesk::sim::Shared*>(MapViewOfFile(m, FILE_MAP_READ, 0, 0, 0));
    if (shared != nullptr) {
        out.mapped = true;
        out.processId = shared->simProcessId;
        out.available = shared->available != 0;
        out.commandWindow = static_cast<HWND>(ULongToHandle(shared->commandWindow));
        out.notOkWindow = static_cast<HWND>(ULongToHandle(shared->notOkWindow));
        UnmapViewOfFile(shared);
    }
    CloseHandle(m);
    return out;
}

bool Simulator::Start(const std::string& csv, const std::string& extraArguments) {
    std::string tags = WriteTempFile("tags", csv);
    logPath_ = WriteTempFile("log", "");
    if (!process_.Start("ostrel-sim.exe",
                        "--tags \"" + tags + "\" --log \"" + logPath_ + "\" " + extraArguments)) {
        ADD_FAILURE() << "cannot start ostrel-sim.exe: error " << GetLastError();
        return false;
    }
    // ReadUntil also returns when the output ends early, so the last line is checked again, after
    // the test for an empty list that back() needs.
    std::vector<std::string> lines = process_.ReadUntil("ready:");
    bool ready = !lines.empty() && Contains(lines.back(), "ready:");
    EXPECT_TRUE(ready) << process_.ErrorOutput();
    return ready;
}

bool Simulator::StartWith(const std::string& arguments, const StartOptions& options) {
    /* The event exists before the simulator looks for it, so that its
     * setting is not missed. */
    HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, Named(vesk::sim::kReadyEventName).c_str());
    if (ready == nullptr) return false;
    StartOptions console = options;
    // OutputTo gives NUL input by default, but Send and Stop need a pipe to write to.
    console.pipeInput = true;
    bool up = false;
    if (process_.Start("ostrel-sim.exe", arguments, console)) {
        // Waiting on the process too makes an early exit end the wait at once, with index 1
        // instead of 0. If both are signalled the lower index wins, so ready still counts.
        HANDLE both[2] = {ready, process_.handle()};
        up = WaitForMultipleObjects(2, both, FALSE, kChildBudgetMs) == WAIT_OBJECT_0;
    }
    CloseHandle(ready);
    return up;
}

DWORD Simulator::Quit() {
    process_.Send("quit");
    process_.ReadUntil("quit");
    return process_.Wait();
}

DWORD Simulator::Stop(DWORD budgetMs) {
    if (!process_.running()) return static_cast<DWORD>(-1);
    process_.Send("quit");
    return process_.Finish(budgetMs);
}

std::vector<std::string> Simulator::LogLines() const {
    std::vector<std::string> lines;
    std::string text = ReadWholeFile(logPath_);
    size_t start = 0, end;
    // Only text closed by a newline counts: "a\nb" gives just "a", which leaves out a line still
    // being written.
    while ((end = text.find('\n', start)) != std::string::npos) {
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::string Simulator::ConsoleOutput() const {
    return ReadWholeFile(process_.outputFile());
}

}  // namespace testbed
