/*
 * This file contains the interface of the subcommands of vesk: each runs
 * against VESK.dll through its public header only, on a client window and
 * an event source that the program's platform part provides.
 */
#ifndef VESK_TOOLS_VESK_COMMANDS_H
#define VESK_TOOLS_VESK_COMMANDS_H

#include <ostream>

#include "tools/vesk/options.h"
#include "vesk.h"

namespace vesk {
namespace cli {

/* What the program's platform part gives the commands. */
class Platform {
public:
    enum class Event {
        kTimeout,   /* the wait ran out */
        kNotified,  /* a change notification or another wake-up arrived */
        kNotOk,     /* the registered message "rdbNotOkMsg" arrived */
        kInterrupt, /* the user asked to stop (Ctrl-C) */
    };
    virtual ~Platform() = default;
    /* The client window the accesses are opened for. */
    virtual HWND ClientWindow() = 0;
    /* Dispatches window messages until something happens or `milliseconds`
     * have passed. */
    virtual Event Wait(int milliseconds) = 0;
    /* A monotonic clock in seconds. */
    virtual double Now() = 0;
    /* The calling thread's last error, read right after a failed open for
     * the library's reason (a VESK_ERROR_ code); 0 when not known. */
    virtual unsigned long LastError() { return 0; }
};

/* How often a watch reads its points when no notification wakes it, in
 * milliseconds; notifications make changes show sooner. */
constexpr int kWatchPollMilliseconds = 200;

/* The text of vesk's own version. */
extern const char kVeskVersion[];

/* Runs the parsed invocation; results go to `out`, errors to `err`.
 * Returns the exit code. */
int Run(const Invocation& invocation, Platform& platform, std::ostream& out, std::ostream& err);

/* Parses and runs; the usage errors of the parser get exit code 2. */
int Main(const std::vector<std::string>& args, Platform& platform, std::ostream& out,
         std::ostream& err);

}  // namespace cli
}  // namespace vesk

#endif
