/*
 * This file contains the child processes of the Wine tests and timing
 * programs: a program of the build started with its standard streams on
 * pipes, in a file or on NUL, fed console lines, read line by line, and
 * waited for or ended; and a program run to its end with its output kept.
 */
#ifndef VESK_TESTBED_TESTS_SUPPORT_PROCESS_H
#define VESK_TESTBED_TESTS_SUPPORT_PROCESS_H

#include <windows.h>

#include <string>
#include <vector>

namespace testbed {

/* Any one wait of a test on a child; only a broken run gets near it. */
constexpr DWORD kChildBudgetMs = 60000;

/* The full path of the running program, and its folder with a trailing
 * backslash. */
std::string ProgramPath();
std::string ProgramDir();

/* Where a child's standard output and error go. */
enum class Output {
    kPipes,      /* a pipe each: ReadUntil, Available and ErrorOutput read them */
    kMergedPipe, /* both into one pipe, read as the output */
    kOutputPipe, /* output on a pipe, errors to this program's own standard error */
    kFile,       /* both into the file named in the options (created anew) */
    kDiscard,    /* output to NUL, errors to this program's own standard error */
};

struct StartOptions {
    Output output = Output::kPipes;
    std::string outputFile; /* for Output::kFile */
    bool pipeInput = true;  /* a pipe that Send writes, else NUL */
    /* The child's working directory: the program's folder, or this
     * process's own. */
    bool inProgramDir = false;
};

/* Output and error to `file`, input from a pipe or NUL, in the program's
 * folder: a child whose output the test reads afterwards, or on failure. */
StartOptions OutputTo(const std::string& file, bool pipeInput = false);

/* A program of the build run with its standard streams redirected. Ends
 * the child, if still running, when destroyed: its input is closed, then
 * it gets the budget to end before it is forced to. */
class Process {
public:
    Process() = default;
    ~Process();
    Process(Process&& other) noexcept;
    Process& operator=(Process&& other) noexcept;
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    /* Starts `program` (a name in ProgramDir, or a full path) with
     * `arguments`; false when it could not be started. */
    bool Start(const std::string& program, const std::string& arguments,
               const StartOptions& options = StartOptions());

    /* Writes `line` and a line end to its standard input. */
    void Send(const std::string& line);

    /* Closes its standard input (a program that ends at the end of its
     * input then ends). */
    void CloseInput();

    /* Reads standard output up to and including a line that contains
     * `part`; returns every line read, or stops (a failed check) at the end
     * of output. */
    std::vector<std::string> ReadUntil(const std::string& part);

    /* Sends "echo MARKER" and reads up to it: every line the commands sent
     * before it printed. */
    std::vector<std::string> Sync();

    /* What it has written to its output pipe so far; never blocks. */
    std::string Available();

    /* True while the process runs. */
    bool Alive() const;

    /* Waits at most `ms` for the process to end; true when it has. */
    bool WaitFor(DWORD ms) const;

    /* Waits for the process to end and closes it; its exit code, or -1
     * when it was not started. */
    DWORD Wait();

    /* Ends the process at once, as a crash would (exit code 9), and waits
     * until it has ended. */
    void Kill();

    /* Closes its input, gives it `budgetMs` to end (0: none), forces it
     * (exit code 99) when it did not, and closes every handle; its exit
     * code. */
    DWORD Finish(DWORD budgetMs = kChildBudgetMs);

    /* All that is left on standard output as it was written, up to its
     * end (which comes when the process and what it started have ended). */
    std::string ReadAll();

    /* All that is left on standard output (whole lines, "\n" ends) and
     * standard error, after the process ended. */
    std::string RestOfOutput();
    std::string ErrorOutput();

    /* True from a successful Start until Wait or Finish. */
    bool running() const { return process_ != nullptr; }
    HANDLE handle() const { return process_; }
    DWORD id() const { return id_; }
    /* The exit code once it has ended (STILL_ACTIVE before). */
    DWORD ExitCode() const;
    const std::string& outputFile() const { return outputFile_; }

private:
    bool ReadLine(std::string* line);
    void CloseAll();

    HANDLE process_ = nullptr;
    DWORD id_ = 0;
    HANDLE input_ = nullptr;
    HANDLE output_ = nullptr;
    HANDLE error_ = nullptr;
    std::string buffered_;
    std::string outputFile_;
    int markers_ = 0;
};

/* What a program run to its end left behind. */
struct ChildResult {
    bool started = false;
    DWORD pid = 0;
    DWORD exitCode = 0;
    std::string output; /* everything the child wrote to stdout and stderr */
};

/* Runs this program again with `arguments`, with the environment of this
 * process, and waits for it (at most `timeoutMs` once its output ended). */
ChildResult RunSelf(const std::string& arguments, DWORD timeoutMs = kChildBudgetMs);

}  // namespace testbed

#endif
