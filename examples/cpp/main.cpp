// This file contains a small C++ client of VESK.dll through the SDK's
// wrapper vesk.hpp: it opens an access for a window of its own, reads a real
// tag in two types, its units and quality, writes a limit and reads it back,
// shows the errors of a name that does not resolve and of a text written to
// a real point, reads a discrete tag, and shuts down.
//
//   vesk-cpp-example [TAG] [--wait-down SECONDS]      (default Pump1)
//
// With --wait-down it then waits for the runtime to go down (the library's
// not-OK message to the window), shows that reads now refuse, waits for the
// runtime to come back, reopens the access and reads again.
//
// Exit code 0 when all went as described, 1 when the runtime is not
// available, 2 when a point does not resolve or a value does not come back,
// 3 when a wait for the runtime ran out.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vesk.hpp>

namespace {

bool g_notOk = false;

LRESULT CALLBACK ClientProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == vesk::notOkMessage()) {
        g_notOk = true;
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

// Dispatches what is waiting, so the library's hidden window sees its messages.
void Pump() {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

// Pumps messages until done() or the time runs out.
template <class Done>
bool PumpUntil(Done done, int seconds) {
    for (int i = 0; i < seconds * 20; i++) {
        Pump();
        if (done()) return true;
        Sleep(50);
    }
    return false;
}

int Run(HWND window, const std::string& tag, int waitDown) {
    std::printf("library %s\n", VeskVersion());
    vesk::Result<vesk::Access> opened = vesk::Access::open(window);
    if (!opened) {
        std::fprintf(stderr, "vesk-cpp-example: %s\n", opened.error().what());
        return 1;
    }
    vesk::Access access = std::move(opened).value();

    // Throws vesk::Error when the point does not resolve.
    vesk::Point value = access.point(tag).value();
    vesk::Point limit = access.point(tag + ".HiLimit").value();
    vesk::Point units = access.point(tag + ".EngUnits").value();
    std::printf("%s = %.3f %s (as float %.3f, quality 0x%04X)\n", tag.c_str(),
                value.read<double>().value(), units.readText().value_or("?").c_str(),
                value.read<float>().value(), value.quality().value());

    std::printf("%s was %.3f\n", limit.name().c_str(), limit.read<float>().value());
    limit.write(42.5f).value();
    float readBack = limit.read<float>().value();
    std::printf("%s is now %.3f\n", limit.name().c_str(), readBack);
    if (readBack != 42.5f) return 2;

    // Errors as values.
    vesk::Result<vesk::Point> missing = access.point("NoSuchTag");
    std::printf("NoSuchTag: %s\n", missing ? "resolves" : missing.error().what());
    vesk::Result<void> text = value.write("warm");
    std::printf("%s = \"warm\": %s\n", tag.c_str(), text ? "sent" : text.error().what());
    if (vesk::Result<vesk::Point> motor = access.point("Motor1Run")) {
        std::printf("Motor1Run is %s\n", motor->read<bool>().value() ? "on" : "off");
    }

    if (waitDown > 0) {
        std::printf("waiting for the runtime to go down\n");
        std::fflush(stdout);
        if (!PumpUntil([] { return g_notOk; }, waitDown)) return 3;
        vesk::Result<double> refused = value.read<double>();
        std::printf("not-OK message; access ok: %d; read: %s\n", access.ok() ? 1 : 0,
                    refused ? "a value" : refused.error().what());
        std::fflush(stdout);
        bool back = PumpUntil([&] { return access.reopen().ok(); }, waitDown);
        if (!back) return 3;
        std::printf("reopened; old point: %s\n",
                    value.read<double>() ? "a value" : value.read<double>().error().what());
        std::printf("%s = %.3f\n", tag.c_str(), access.point(tag).value().read<double>().value());
    }
    Pump();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string tag = "Pump1";
    int waitDown = 0;
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--wait-down") == 0 && i + 1 < argc) {
            waitDown = std::atoi(argv[++i]);
        } else {
            tag = argv[i];
        }
    }

    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = ClientProc;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = "VeskCppExampleClient";
    RegisterClassA(&windowClass);
    HWND window = CreateWindowExA(0, "VeskCppExampleClient", "vesk C++ example", WS_POPUP, 0, 0, 0,
                                  0, nullptr, nullptr, windowClass.hInstance, nullptr);
    int code;
    try {
        code = Run(window, tag, waitDown);
    } catch (const vesk::Error& error) {
        std::fprintf(stderr, "vesk-cpp-example: %s\n", error.what());
        code = 2;
    }
    DestroyWindow(window);
    return code;
}
