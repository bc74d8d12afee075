/*
 * This file contains the interface of the command-line parser of vesk: the
 * subcommands, their operands and options, and the help text of each.
 */
#ifndef VESK_TOOLS_VESK_OPTIONS_H
#define VESK_TOOLS_VESK_OPTIONS_H

#include <string>
#include <vector>

#include "vesk.h"

namespace vesk {
namespace cli {

/* Exit codes of the program. */
enum ExitCode {
    kExitDone = 0,
    kExitRuntime = 1,      /* runtime not available, or not OK */
    kExitUsage = 2,        /* usage error, or a value that does not parse for the point */
    kExitUnresolved = 3,   /* a point name that does not resolve */
    kExitNotProcessed = 4, /* a write was sent but the runtime did not process it */
};

/* kServe is named here for its help; `vesk serve` has its own parser and
 * main (ServeMain), which vesk.exe calls before this parser. */
enum class Command { kNone, kRead, kWrite, kWatch, kAck, kAlarm, kFields, kVersion, kHelp, kServe };

/* The view number a command carries when --view is not given. */
constexpr int kDefaultView = VESK_DEFAULT_VIEW;

struct Invocation {
    Command command = Command::kNone;
    std::vector<std::string> operands;
    bool json = false;
    bool help = false;      /* --help: print the command's help and do nothing else */
    char as = 0;            /* --as, 0 when not given */
    int view = -1;          /* --view, -1 when not given */
    long long count = -1;   /* --count, -1 when not given */
    double seconds = -1;    /* --seconds, -1 when not given */
    bool reconnect = false; /* --reconnect: a watch that recovers when the runtime comes back */
};

/* Parses the arguments after the program's name. False with `error` set on
 * a usage error (an unknown command or option, an option the command does
 * not take, a bad option value, the wrong number of operands). An operand
 * that starts with "-" and a digit or "." is a number, not an option; "--"
 * makes every later argument an operand. */
bool ParseArguments(const std::vector<std::string>& args, Invocation* out, std::string* error);

/* The command's name as typed ("read" ...), "" for kNone. */
const char* CommandName(Command command);

/* The command named `name`, or kNone. */
Command CommandFromName(const std::string& name);

/* Help text of one command; for kNone or kHelp, the overview of all. */
std::string HelpText(Command command);

}  // namespace cli
}  // namespace vesk

#endif
