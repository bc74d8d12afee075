/*
 * This file contains the file, text and window helpers of the Wine tests,
 * declared in util.h.
 */
#include "testbed/tests/support/util.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include "testbed/tests/support/window.h"

namespace testbed {

namespace {

// Gives tests their files, text searches, heap reports and a window that records messages. The
// window procedure has no object to write to, so it appends to one inbox shared by every
// MessageWindow in the process. Take first pumps the thread's queue, which fills that inbox, then
// removes the messages asked for. Nothing locks the inbox, so windows and Take belong on one
// thread.
std::vector<MessageWindow::Received>& Inbox() {
    static std::vector<MessageWindow::Received> inbox;
    return inbox;
}

LRESULT CALLBACK KeepMessages(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // WM_APP is 0x8000, so messages from there up are kept; lower ones, WM_USER + 1 among them,
    // get default handling and never reach Take.
    if (message >= 0xC000 || message >= WM_APP) {
        Inbox().push_back({message, wParam, lParam});
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

}  // namespace

std::string WriteTempFile(const std::string& stem, const std::string& text) {
    static int counter;
    char dir[MAX_PATH];
    GetTempPathA(sizeof dir, dir);
    // The process id separates programs running at once and the counter separates calls, whatever
    // the stem: a third call with "log" in process 120 ends in "vesk-log-120-3".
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
    // Without FILE_SHARE_WRITE the open would fail while a child still holds the file open for
    // writing.
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::string();
    std::string text;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0)
        text.append(buffer, got);
    CloseHandle(file);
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

namespace {

/* An entry point of QFHEAP.dll by name, as a function of type Fn. */
template <typename Fn>
Fn HeapExport(const char* name) {
    // Finds the library only if it is already loaded; it neither loads it nor adds a reference.
    HMODULE heap = GetModuleHandleA("QFHEAP.dll");
    FARPROC proc = heap != nullptr ? GetProcAddress(heap, name) : nullptr;
    return reinterpret_cast<Fn>(reinterpret_cast<void (*)(void)>(proc));
}

}  // namespace

QfHeapStats HeapStats() {
    QfHeapStats stats{};
    auto fn = HeapExport<BOOL(WINAPI*)(QfHeapStats*)>("QfHeapGetStats");
    if (fn != nullptr) fn(&stats);
    return stats;
}

std::string LiveListing() {
    // Static to keep 16 KB off the stack; the return copies the text, so a later call does not
    // change an earlier result.
    static char listing[16384];
    auto fn = HeapExport<DWORD(WINAPI*)(char*, DWORD)>("QfHeapReportLive");
    if (fn == nullptr) return "(no listing)";
    fn(listing, sizeof listing);
    return listing;
}

MessageWindow::MessageWindow()
    : hwnd_(MakeHiddenWindow("TestbedMessageWindow", KeepMessages, "testbed")) {
    EXPECT_NE(hwnd_, nullptr);
}

MessageWindow::~MessageWindow() {
    if (hwnd_) DestroyWindow(hwnd_);
    // Message 0 is never kept, so this call only drains the queue; it must come before the clear,
    // because dispatching can still add to the inbox.
    Take(0);
    Inbox().clear(); /* nothing this window kept reaches the next one */
}

std::vector<MessageWindow::Received> MessageWindow::Take(UINT message) {
    MSG msg;
    // The null window takes messages for all of this thread's windows, not just this one.
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    std::vector<Received> taken;
    std::vector<Received>& inbox = Inbox();
    for (size_t i = 0; i < inbox.size();) {
        if (inbox[i].message == message) {
            taken.push_back(inbox[i]);
            // The next entry slides into this index, so i stays put. With A, B, A in the inbox,
            // taking A returns both and leaves B for a later call.
            inbox.erase(inbox.begin() + static_cast<long>(i));
        } else {
            ++i;
        }
    }
    return taken;
}

}  // namespace testbed
