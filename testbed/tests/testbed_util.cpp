/*
 * This file contains the process, file and window helpers of the testbed's
 * Wine tests, declared in testbed_util.h.
 */
#include "testbed/tests/testbed_util.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

namespace testbed {

namespace {

// Runs a program of the build through three pipes, exchanges lines with it, and collects window
// messages for tests to look at. A Process is started, then driven with Send and ReadUntil or
// Sync; Wait collects its exit code, and output still in the pipes can be read afterwards.
// Simulator adds a tag file and a log file to a Process and waits for a "ready:" line before a
// test goes on. The window procedure and MessageWindow::Take meet in one inbox shared by the
// windows of this process: a message is stored on dispatch and handed out later.
std::vector<MessageWindow::Received>& Inbox() {
    static std::vector<MessageWindow::Received> inbox;
    return inbox;
}

LRESULT CALLBACK KeepMessages(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // The bound that counts is WM_APP (0x8000), which lies below the registered messages at
    // 0xC000. Lower numbers, those from WM_USER included, go to the default procedure and cannot
    // be taken later.
    if (message >= 0xC000 || message >= WM_APP) {
        Inbox().push_back({message, wParam, lParam});
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

}  // namespace

std::string ProgramDir() {
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    std::string dir(path, n);
    size_t slash = dir.find_last_of("\\/");
    return slash == std::string::npos ? std::string() : dir.substr(0, slash + 1);
}

std::string WriteTempFile(const std::string& stem, const std::string& text) {
    static int counter;
    char dir[MAX_PATH];
    GetTempPathA(sizeof dir, dir);
    // GetTempPathA leaves a trailing backslash, so the name follows directly. The process id keeps
    // test programs that run side by side apart, and the counter does so for calls with the same
    // stem.
    std::string path = std::string(dir) + "vesk-" + stem + "-" +
                       std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++counter);
    FILE* f = fopen(path.c_str(), "wb");
    EXPECT_NE(f, nullptr) << path;
    if (f) {
        fwrite(text.data(), 1, text.size(), f);
        fclose(f);
    }
    return path;
}

std::string ReadWholeFile(const std::string& path) {
    std::string text;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return text;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    fclose(f);
    return text;
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

std::string LineWith(const std::vector<std::string>& lines, const std::string& part) {
    for (const std::string& line : lines) {
        if (Contains(line, part)) return line;
    }
    return std::string();
}

// Closing the input first lets a program that reads it to the end finish; Wait has no time limit.
Process::~Process() {
    if (process_) {
        CloseInput();
        Wait();
    }
    for (HANDLE h : {output_, error_}) {
        if (h) CloseHandle(h);
    }
}

bool Process::Start(const std::string& program, const std::string& arguments) {
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE childIn, childOut, childErr;
    if (!CreatePipe(&childIn, &input_, &inherit, 0) ||
        !CreatePipe(&output_, &childOut, &inherit, 0) ||
        !CreatePipe(&error_, &childErr, &inherit, 0)) {
        return false;
    }
    // The three pipe ends kept here must not reach the child: a copy of the write end of its own
    // standard input would keep it from ever seeing the end of that input.
    SetHandleInformation(input_, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(output_, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(error_, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = childIn;
    startup.hStdOutput = childOut;
    startup.hStdError = childErr;
    std::string commandLine = "\"" + ProgramDir() + program + "\" " + arguments;
    std::vector<char> mutableLine(commandLine.begin(), commandLine.end());
    mutableLine.push_back('\0');
    PROCESS_INFORMATION info;
    BOOL started = CreateProcessA(nullptr, mutableLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                  nullptr, &startup, &info);
    // Close the child's ends here, whether or not it started. An open write end in this process
    // would keep ReadFile on output_ from reporting the end once the child is gone.
    CloseHandle(childIn);
    CloseHandle(childOut);
    CloseHandle(childErr);
    if (!started) return false;
    CloseHandle(info.hThread);
    process_ = info.hProcess;
    return true;
}

void Process::Send(const std::string& line) {
    if (!input_) return;
    std::string text = line + "\n";
    DWORD written = 0;
    WriteFile(input_, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

void Process::CloseInput() {
    if (input_) CloseHandle(input_);
    input_ = nullptr;
}

// Serves lines from buffered_ and reads up to 4096 more bytes when it holds no newline. With
// "a\r\nb" buffered and the pipe ended, three calls give "a", then the unfinished "b", then false.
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
        if (Contains(line, part)) return lines;
    }
    ADD_FAILURE() << "the output ended before a line with \"" << part << "\"";
    return lines;
}

std::vector<std::string> Process::Sync() {
    std::string marker = "sync-marker-" + std::to_string(++markers_);
    Send("echo " + marker);
    std::vector<std::string> lines = ReadUntil(marker);
    // Drop the marker's own line, but keep it when it holds other text too, such as output printed
    // before it without a newline.
    if (!lines.empty() && lines.back() == marker) lines.pop_back();
    return lines;
}

DWORD Process::Wait() {
    if (!process_) return static_cast<DWORD>(-1);
    WaitForSingleObject(process_, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process_, &code);
    CloseHandle(process_);
    process_ = nullptr;
    CloseInput();
    return code;
}

void Process::Kill() {
    // process_ stays set, so a later Wait, or the destructor, still collects the exit code and
    // closes the handle.
    if (process_) TerminateProcess(process_, 9);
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
    while (error_ && ReadFile(error_, buffer, sizeof buffer, &got, nullptr) && got > 0)
        text.append(buffer, got);
    return text;
}

bool Simulator::Start(const std::string& csv, const std::string& extraArguments) {
    std::string tags = WriteTempFile("tags", csv);
    logPath_ = WriteTempFile("log", "");
    if (!process_.Start("ostrel-sim.exe",
                        "--tags \"" + tags + "\" --log \"" + logPath_ + "\" " + extraArguments)) {
        ADD_FAILURE() << "cannot start ostrel-sim.exe: error " << GetLastError();
        return false;
    }
    std::vector<std::string> lines = process_.ReadUntil("ready:");
    bool ready = !lines.empty() && Contains(lines.back(), "ready:");
    // ErrorOutput reads until the stream ends, so it matters that the check evaluates it only when
    // ready is false.
    EXPECT_TRUE(ready) << process_.ErrorOutput();
    return ready;
}

DWORD Simulator::Quit() {
    process_.Send("quit");
    process_.ReadUntil("quit");
    return process_.Wait();
}

std::vector<std::string> Simulator::LogLines() const {
    std::vector<std::string> lines;
    std::string text = ReadWholeFile(logPath_);
    size_t start = 0, end;
    // A tail without a newline is left out, so a line still being written is not returned:
    // "one\ntw" gives just "one".
    while ((end = text.find('\n', start)) != std::string::npos) {
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

MessageWindow::MessageWindow() {
    static ATOM atom;
    if (!atom) {
        WNDCLASSA windowClass = {};
        windowClass.lpfnWndProc = KeepMessages;
        windowClass.hInstance = GetModuleHandleA(nullptr);
        windowClass.lpszClassName = "TestbedMessageWindow";
        atom = RegisterClassA(&windowClass);
    }
    hwnd_ = CreateWindowExA(0, "TestbedMessageWindow", "testbed", WS_POPUP, 0, 0, 10, 10, nullptr,
                            nullptr, GetModuleHandleA(nullptr), nullptr);
    EXPECT_NE(hwnd_, nullptr);
}

MessageWindow::~MessageWindow() {
    if (hwnd_) DestroyWindow(hwnd_);
    // The window procedure never keeps message 0, so this call serves to dispatch what is still
    // queued before the inbox is cleared.
    Take(0);
    Inbox().clear(); /* nothing this window kept reaches the next one */
}

std::vector<MessageWindow::Received> MessageWindow::Take(UINT message) {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    std::vector<Received> taken;
    std::vector<Received>& inbox = Inbox();
    // The index stands still after an erase because the next element has moved into its place;
    // messages with other numbers stay for a later Take.
    for (size_t i = 0; i < inbox.size();) {
        if (inbox[i].message == message) {
            taken.push_back(inbox[i]);
            inbox.erase(inbox.begin() + static_cast<long>(i));
        } else {
            ++i;
        }
    }
    return taken;
}

}  // namespace testbed
