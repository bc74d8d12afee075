/*
 * The command-line client's window loop for the host tests: each wait runs
 * the next scripted step, and with none left nothing ever happens. The
 * clock moves by what each wait asked for.
 */
#ifndef VESK_TESTS_HOST_SCRIPTED_PLATFORM_H
#define VESK_TESTS_HOST_SCRIPTED_PLATFORM_H

#include <deque>
#include <functional>

#include "platform/host/host.h"
#include "tools/vesk/commands.h"

namespace vesk {
namespace testing {

class ScriptedPlatform : public cli::Platform {
public:
    explicit ScriptedPlatform(HWND window) : window_(window) {}
    HWND ClientWindow() override { return window_; }
    Event Wait(int milliseconds) override {
        clock_ += milliseconds / 1000.0;
        ++waits;
        if (steps.empty()) return Event::kTimeout;
        auto step = steps.front();
        steps.pop_front();
        return step();
    }
    double Now() override { return clock_; }
    unsigned long LastError() override { return host::LastErrorCode(); }

    std::deque<std::function<Event()>> steps;
    int waits = 0;

private:
    HWND window_;
    double clock_ = 1000;
};

}  // namespace testing
}  // namespace vesk

#endif
