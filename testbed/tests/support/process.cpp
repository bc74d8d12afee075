/*
 * This file contains the child processes of the Wine tests, declared in
 * process.h.
 */
#include "testbed/tests/support/process.h"

#include <gtest/gtest.h>

#include <utility>

namespace testbed {

namespace {

// Runs a child program with its standard streams redirected and lets a test talk to it and collect
// its exit code. Start connects the streams to pipes, a file or NUL, then closes the child's ends
// here, so that reads can see the end of output. The output readers share buffered_, which holds
// bytes read past the last line returned, so they can be mixed without losing text. Wait leaves
// the output readable, while Finish, also used by the destructor and a new Start, closes
// everything.
HANDLE OpenNul(DWORD access, SECURITY_ATTRIBUTES* inherit) {
    return CreateFileA("NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, inherit, OPEN_EXISTING, 0,
                       nullptr);
}

/* A pipe whose far end the child inherits; ours does not. */
bool ChildPipe(HANDLE* ours, HANDLE* childs, bool childReads, SECURITY_ATTRIBUTES* inherit) {
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, inherit, 0)) return false;
    *ours = childReads ? writeEnd : readEnd;
    *childs = childReads ? readEnd : writeEnd;
    // If the child inherited our end of its own input pipe, closing ours would never give it an
    // end of input.
    SetHandleInformation(*ours, HANDLE_FLAG_INHERIT, 0);
    return true;
}

// Accepts both empty values, since CreateFileA fails with INVALID_HANDLE_VALUE while unused
// handles here are null. Resetting to null makes a repeated call harmless.
void CloseIfOpen(HANDLE* h) {
    if (*h != nullptr && *h != INVALID_HANDLE_VALUE) CloseHandle(*h);
    *h = nullptr;
}

}  // namespace

std::string ProgramPath() {
    char path[MAX_PATH] = {0};
    DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    return std::string(path, n);
}

std::string ProgramDir() {
    std::string path = ProgramPath();
    size_t slash = path.find_last_of("\\/");
    // Keeps the separator so that a file name can be appended: C:\\t\\a.exe gives C:\\t\\. Without
    // a separator the result is empty.
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

Process::~Process() {
    // After Wait there is no process left to finish, but pipes may still be open, hence the
    // separate CloseAll.
    if (process_) Finish();
    CloseAll();
}

Process::Process(Process&& other) noexcept {
    *this = std::move(other);
}

Process& Process::operator=(Process&& other) noexcept {
    if (this != &other) {
        // The child held so far is ended first, or its handles would be overwritten and lost. The
        // exchanges then leave the source empty, so its destructor cannot end the child that moved
        // here.
        if (process_) Finish();
        CloseAll();
        process_ = std::exchange(other.process_, nullptr);
        id_ = std::exchange(other.id_, 0);
        input_ = std::exchange(other.input_, nullptr);
        output_ = std::exchange(other.output_, nullptr);
        error_ = std::exchange(other.error_, nullptr);
        buffered_ = std::move(other.buffered_);
        outputFile_ = std::move(other.outputFile_);
        markers_ = other.markers_;
    }
    return *this;
}

void Process::CloseAll() {
    for (HANDLE* h : {&process_, &input_, &output_, &error_}) CloseIfOpen(h);
}

bool Process::Start(const std::string& program, const std::string& arguments,
                    const StartOptions& options) {
    if (process_) Finish(); /* a second start ends the first child */
    CloseAll();
    buffered_.clear();
    outputFile_.clear();
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE childIn = nullptr, childOut = nullptr, childErr = nullptr;
    // Without an input pipe the child reads from NUL and meets the end of input at once.
    bool ready = options.pipeInput
                     ? ChildPipe(&input_, &childIn, true, &inherit)
                     : (childIn = OpenNul(GENERIC_READ, &inherit)) != INVALID_HANDLE_VALUE;
    switch (options.output) {
        case Output::kPipes:
            ready = ready && ChildPipe(&output_, &childOut, false, &inherit) &&
                    ChildPipe(&error_, &childErr, false, &inherit);
            break;
        case Output::kMergedPipe:
        // Both kinds build the same pipe; they differ only in where error output goes, decided
        // below.
        case Output::kOutputPipe:
            ready = ready && ChildPipe(&output_, &childOut, false, &inherit);
            break;
        case Output::kFile:
            outputFile_ = options.outputFile;
            // Sharing for reading lets the file be opened while the child is still writing to it.
            childOut = CreateFileA(options.outputFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                   &inherit, CREATE_ALWAYS, 0, nullptr);
            ready = ready && childOut != INVALID_HANDLE_VALUE;
            break;
        case Output::kDiscard:
            childOut = OpenNul(GENERIC_WRITE, &inherit);
            ready = ready && childOut != INVALID_HANDLE_VALUE;
            break;
    }
    BOOL started = FALSE;
    if (ready) {
        STARTUPINFOA startup = {};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = childIn;
        startup.hStdOutput = childOut;
        bool ourErrors =
            options.output == Output::kDiscard || options.output == Output::kOutputPipe;
        // kPipes uses the separate error pipe, kDiscard and kOutputPipe pass on our own error
        // stream, and kMergedPipe and kFile send errors where the output goes.
        startup.hStdError = childErr != nullptr ? childErr
                            : ourErrors         ? GetStdHandle(STD_ERROR_HANDLE)
                                                : childOut;
        bool fullPath = program.find_first_of("\\/:") != std::string::npos;
        // The program is quoted because its path may contain spaces. The arguments are appended as
        // given, so the caller must quote those that need it.
        std::string commandLine =
            "\"" + (fullPath ? program : ProgramDir() + program) + "\" " + arguments;
        // CreateProcessA takes a writable command line, so a string constant or c_str() will not
        // do.
        std::vector<char> mutableLine(commandLine.begin(), commandLine.end());
        mutableLine.push_back('\0');
        std::string directory = ProgramDir();
        PROCESS_INFORMATION info;
        started =
            CreateProcessA(nullptr, mutableLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                           options.inProgramDir ? directory.c_str() : nullptr, &startup, &info);
        if (started) {
            CloseHandle(info.hThread);
            process_ = info.hProcess;
            id_ = info.dwProcessId;
        }
    }
    // Saved before the handles are closed, since those calls may replace the error; the caller can
    // then still ask why the start failed.
    DWORD error = GetLastError();
    // While we hold a copy of the child's writing end, a read would never report the end of the
    // output.
    for (HANDLE* h : {&childIn, &childOut, &childErr}) CloseIfOpen(h);
    if (!started) CloseAll();
    SetLastError(error);
    return started != FALSE;
}

void Process::Send(const std::string& line) {
    if (!input_) return;
    std::string text = line + "\n";
    DWORD written = 0;
    WriteFile(input_, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

void Process::CloseInput() {
    CloseIfOpen(&input_);
}

// Blocks until a full line or the end arrives. Output ab\\r\\ncd gives ab, then cd without its
// newline, then false.
bool Process::ReadLine(std::string* line) {
    for (;;) {
        size_t end = buffered_.find('\n');
        if (end != std::string::npos) {
            *line = buffered_.substr(0, end);
            if (!line->empty() && line->back() == '\r') line->pop_back();
            buffered_.erase(0, end + 1);
            return true;
        }
        char buffer[4096];
        DWORD got = 0;
        if (!output_ || !ReadFile(output_, buffer, sizeof buffer, &got, nullptr) || got == 0) {
            if (buffered_.empty()) return false;
            *line = buffered_;
            buffered_.clear();
            return true;
        }
        buffered_.append(buffer, got);
    }
}

std::vector<std::string> Process::ReadUntil(const std::string& part) {
    std::vector<std::string> lines;
    std::string line;
    while (ReadLine(&line)) {
        lines.push_back(line);
        if (line.find(part) != std::string::npos) return lines;
    }
    // Records a failure without stopping the test, and still returns the lines collected so far.
    ADD_FAILURE() << "the output ended before a line with \"" << part << "\"";
    return lines;
}

// Needs a child that answers an echo command. The counter gives each call a new marker, so an
// earlier answer is not taken for this one.
std::vector<std::string> Process::Sync() {
    std::string marker = "sync-marker-" + std::to_string(++markers_);
    Send("echo " + marker);
    std::vector<std::string> lines = ReadUntil(marker);
    // A line that holds more than the marker is kept, since it carries other output too.
    if (!lines.empty() && lines.back() == marker) lines.pop_back();
    return lines;
}

std::string Process::Available() {
    std::string out;
    std::swap(out, buffered_);
    char buffer[4096];
    DWORD ready = 0, got = 0;
    // Peeking first keeps the read from blocking. With 5000 bytes waiting it reads 4096, then 904.
    while (
        output_ && PeekNamedPipe(output_, nullptr, 0, nullptr, &ready, nullptr) && ready > 0 &&
        ReadFile(output_, buffer, ready < sizeof buffer ? ready : sizeof buffer, &got, nullptr) &&
        got > 0) {
        out.append(buffer, got);
    }
    return out;
}

bool Process::Alive() const {
    return process_ != nullptr && WaitForSingleObject(process_, 0) == WAIT_TIMEOUT;
}

bool Process::WaitFor(DWORD ms) const {
    // No process counts as ended, so callers need not check first.
    return process_ == nullptr || WaitForSingleObject(process_, ms) == WAIT_OBJECT_0;
}

DWORD Process::ExitCode() const {
    DWORD code = STILL_ACTIVE;
    if (process_) GetExitCodeProcess(process_, &code);
    return code;
}

// Waits without a limit, so a child blocked on a full pipe must be read first. The output stays
// open for reading afterwards, but a second call returns -1 as a DWORD.
DWORD Process::Wait() {
    if (!process_) return static_cast<DWORD>(-1);
    WaitForSingleObject(process_, INFINITE);
    DWORD code = ExitCode();
    CloseIfOpen(&process_);
    CloseInput();
    return code;
}

void Process::Kill() {
    if (!process_) return;
    TerminateProcess(process_, 9);
    // TerminateProcess only starts the ending. process_ is kept, so a following Wait still returns
    // 9.
    WaitForSingleObject(process_, kChildBudgetMs);
}

DWORD Process::Finish(DWORD budgetMs) {
    if (!process_) return static_cast<DWORD>(-1);
    // A child that reads until its input ends can now exit by itself; only after the budget is it
    // ended with code 99.
    CloseInput();
    if (!WaitFor(budgetMs)) {
        TerminateProcess(process_, 99);
        WaitForSingleObject(process_, kChildBudgetMs);
    }
    DWORD code = ExitCode();
    CloseAll();
    return code;
}

// Returns the raw bytes, carriage returns included, where RestOfOutput drops those at line ends
// and gives the last line a newline.
std::string Process::ReadAll() {
    std::string text;
    std::swap(text, buffered_);
    char buffer[4096];
    DWORD got = 0;
    while (output_ && ReadFile(output_, buffer, sizeof buffer, &got, nullptr) && got > 0)
        text.append(buffer, got);
    return text;
}

std::string Process::RestOfOutput() {
    std::string text, line;
    while (ReadLine(&line)) text += line + "\n";
    return text;
}

std::string Process::ErrorOutput() {
    std::string text;
    char buffer[4096];
    DWORD got = 0;
    // Only kPipes opens error_; with the other kinds this returns an empty text.
    while (error_ && ReadFile(error_, buffer, sizeof buffer, &got, nullptr) && got > 0)
        text.append(buffer, got);
    return text;
}

// A relative file name is opened from our current directory, although the child itself runs in the
// program's directory.
StartOptions OutputTo(const std::string& file, bool pipeInput) {
    StartOptions options;
    options.output = Output::kFile;
    options.outputFile = file;
    options.pipeInput = pipeInput;
    options.inProgramDir = true;
    return options;
}

ChildResult RunSelf(const std::string& arguments, DWORD timeoutMs) {
    ChildResult result;
    Process child;
    StartOptions options;
    options.output = Output::kMergedPipe;
    options.pipeInput = false;
    if (!child.Start(ProgramPath(), arguments, options)) return result;
    result.started = true;
    result.pid = child.id();
    // Reading comes first so that a full pipe cannot block the child. The timeout therefore starts
    // only when the output has ended, and a child still running then gives STILL_ACTIVE as its
    // code.
    result.output = child.ReadAll();
    child.WaitFor(timeoutMs);
    result.exitCode = child.ExitCode();
    return result;
}

}  // namespace testbed
