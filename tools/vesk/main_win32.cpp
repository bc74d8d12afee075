/*
 * This file contains the Windows part of vesk.exe: the hidden client window
 * the accesses are opened for, the message loop that a watch waits in
 * (change notifications, the relayed "rdbNotOkMsg", Ctrl-C), and main.
 */
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <iostream>
#include <string>
#include <vector>

#include "tools/kit/window_win32.h"
#include "tools/vesk/commands.h"
#include "tools/vesk/serve.h"

namespace {

constexpr char kWindowClass[] = "VeskCommandLineClient";
constexpr UINT kWakeMessage = WM_APP + 1;

UINT g_notOkMessage = 0;
volatile LONG g_interrupted = 0;
bool g_notified = false;
bool g_notOk = false;
HWND g_window = nullptr;

LRESULT CALLBACK ClientProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == g_notOkMessage && message != 0) {
        g_notOk = true;
        return 0;
    }
    /* Whatever else is posted to the client window (the runtime's change
     * notifications are registered messages) or the Ctrl-C wake-up makes a
     * watch read its points again. */
    if (message >= 0xC000 || message == kWakeMessage) {
        g_notified = true;
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

BOOL WINAPI OnConsoleBreak(DWORD) {
    InterlockedExchange(&g_interrupted, 1);
    if (g_window) PostMessageA(g_window, kWakeMessage, 0, 0);
    return TRUE;
}

class WindowsPlatform : public vesk::cli::Platform {
public:
    HWND ClientWindow() override { return g_window; }

    Event Wait(int milliseconds) override {
        DWORD start = GetTickCount();
        for (;;) {
            MSG msg;
            /* Every window of this thread, the library's hidden one too:
             * the relay of the not-OK message may run here. */
            while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
                TranslateMessage(&msg);
                DispatchMessageA(&msg);
            }
            if (g_interrupted) return Event::kInterrupt;
            if (g_notOk) {
                g_notOk = false;
                return Event::kNotOk;
            }
            if (g_notified) {
                g_notified = false;
                return Event::kNotified;
            }
            DWORD elapsed = GetTickCount() - start;
            if (milliseconds <= 0 || elapsed >= static_cast<DWORD>(milliseconds))
                return Event::kTimeout;
            MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(milliseconds) - elapsed,
                                      QS_ALLINPUT);
        }
    }

    unsigned long LastError() override { return GetLastError(); }

    double Now() override {
        LARGE_INTEGER count, frequency;
        QueryPerformanceCounter(&count);
        QueryPerformanceFrequency(&frequency);
        return static_cast<double>(count.QuadPart) / static_cast<double>(frequency.QuadPart);
    }
};

bool CreateClientWindow() {
    g_window = vesk::cli::CreateHiddenWindow(kWindowClass, ClientProc, "vesk");
    return g_window != nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    /* Plain "\n" line ends, so JSON lines read the same in a pipe. */
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    std::vector<std::string> args(argv + 1, argv + argc);
    if (!args.empty() && args[0] == "serve") {
        return vesk::cli::ServeMain(std::vector<std::string>(args.begin() + 1, args.end()),
                                    std::cout, std::cerr);
    }

    g_notOkMessage = RegisterWindowMessageA("rdbNotOkMsg");
    if (!CreateClientWindow()) {
        std::cerr << "vesk: cannot create the client window (error " << GetLastError() << ")\n";
        return vesk::cli::kExitRuntime;
    }
    SetConsoleCtrlHandler(OnConsoleBreak, TRUE);
    WindowsPlatform platform;
    int code = vesk::cli::Main(args, platform, std::cout, std::cerr);
    std::cout.flush();
    DestroyWindow(g_window);
    return code;
}
