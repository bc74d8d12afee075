/*
 * This file contains the runtime simulator's lifetime for the Wine tests
 * and timing programs: ostrel-sim.exe started with its arguments, waited for
 * until ready, fed console lines, asked to quit or killed; the names of the
 * testbed's shared objects in this test's instance; and the state the
 * simulator publishes.
 */
#ifndef VESK_TESTBED_TESTS_SUPPORT_SIMULATOR_H
#define VESK_TESTBED_TESTS_SUPPORT_SIMULATOR_H

#include <windows.h>

#include <string>
#include <vector>

#include "testbed/tests/support/process.h"

namespace testbed {

/* `base` followed by "." and the test's instance name (VESK_TESTBED_INSTANCE)
 * when it has one, as the testbed names its shared objects. */
std::string Named(const char* base);

/* The head of the state the simulator publishes, read from its mapping;
 * all zero when it has published none. */
struct Published {
    bool mapped = false;
    DWORD processId = 0;
    BOOL available = FALSE;
    HWND commandWindow = nullptr;
    HWND notOkWindow = nullptr;
};
Published ReadPublished();

/* ostrel-sim.exe for one test. */
class Simulator {
public:
    /* Starts it with the tags in `csv` (written to a temporary file), an
     * event log of its own and `extraArguments`, with its console on pipes,
     * and reads up to its "ready:" line; false (and a failed check) when it
     * did not come up. */
    bool Start(const std::string& csv, const std::string& extraArguments = std::string());

    /* Starts it with `arguments` alone, its console output going as
     * `options` say (its input is always a pipe), and waits until it has
     * published its state (its ready event); false when it ended or could
     * not start first. */
    bool StartWith(const std::string& arguments, const StartOptions& options);

    /* Writes a console line. */
    void Send(const std::string& line) { process_.Send(line); }

    /* Sends "quit", reads up to its echo and waits; the exit code. With
     * the console on pipes only. */
    DWORD Quit();

    /* Sends "quit" and closes its input, gives it `budgetMs` to end and
     * forces it then; the exit code. Nothing happens when it was not
     * started or has stopped already. */
    DWORD Stop(DWORD budgetMs = kChildBudgetMs);

    /* Ends it at once, as a crash would. */
    void Kill() { process_.Kill(); }

    /* The event log's lines so far (after Start). */
    std::vector<std::string> LogLines() const;

    /* What it wrote to its console (after StartWith with Output::kFile). */
    std::string ConsoleOutput() const;

    Process& process() { return process_; }
    const std::string& logPath() const { return logPath_; }

private:
    Process process_;
    std::string logPath_;
};

}  // namespace testbed

#endif
