/*
 * This file contains the helpers of the testbed's Wine tests: running
 * ostrel-sim.exe (or any program of the build) through pipes, temporary
 * files, and a window that keeps the messages it is sent.
 */
#ifndef VESK_TESTBED_TESTS_TESTBED_UTIL_H
#define VESK_TESTBED_TESTS_TESTBED_UTIL_H

#include <windows.h>

#include <string>
#include <vector>

namespace testbed {

/* The directory of the running program, with a trailing backslash. */
std::string ProgramDir();

/* Writes `text` to a new file in the temporary directory; returns its path. */
std::string WriteTempFile(const std::string& stem, const std::string& text);

/* The whole of a file, or empty. */
std::string ReadWholeFile(const std::string& path);

/* True when `text` contains `part`. */
bool Contains(const std::string& text, const std::string& part);

/* The first of `lines` that contains `part`, or empty. */
std::string LineWith(const std::vector<std::string>& lines, const std::string& part);

/* A program of the build run with pipes on its standard streams. */
class Process {
public:
    Process() = default;
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    /* Starts `program` (a name in ProgramDir) with `arguments`. */
    bool Start(const std::string& program, const std::string& arguments);

    /* Writes a line to its standard input. */
    void Send(const std::string& line);

    /* Closes its standard input. */
    void CloseInput();

    /* Reads standard output up to and including a line that contains
     * `part`; returns every line read, or stops at the end of output. */
    std::vector<std::string> ReadUntil(const std::string& part);

    /* Sends "echo MARKER" and reads up to it: every line the commands sent
     * before it printed. */
    std::vector<std::string> Sync();

    /* Waits for the process to end; its exit code. */
    DWORD Wait();

    /* Ends the process at once, as a crash would (exit code 9). */
    void Kill();

    /* All that is left on standard output and standard error, after Wait. */
    std::string RestOfOutput();
    std::string ErrorOutput();

    bool running() const { return process_ != nullptr; }

private:
    bool ReadLine(std::string* line);

    HANDLE process_ = nullptr;
    HANDLE input_ = nullptr;
    HANDLE output_ = nullptr;
    HANDLE error_ = nullptr;
    std::string buffered_;
    int markers_ = 0;
};

/* A simulator started with a tag file and a log, waited for until ready. */
class Simulator {
public:
    /* Starts ostrel-sim.exe with the tags in `csv` and `extraArguments`;
     * false (and a failed check) when it did not come up. */
    bool Start(const std::string& csv, const std::string& extraArguments = std::string());

    /* Sends "quit" and waits; the exit code. */
    DWORD Quit();

    /* The event log's lines so far. */
    std::vector<std::string> LogLines() const;

    Process& process() { return process_; }
    const std::string& logPath() const { return logPath_; }

private:
    Process process_;
    std::string logPath_;
};

/* A hidden window of this thread that keeps the messages it is sent. */
class MessageWindow {
public:
    MessageWindow();
    ~MessageWindow();
    HWND hwnd() const { return hwnd_; }

    struct Received {
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
    };

    /* Dispatches what is queued for this thread now and returns the
     * messages of number `message` that arrived, oldest first. */
    std::vector<Received> Take(UINT message);

private:
    HWND hwnd_;
};

}  // namespace testbed

#endif
