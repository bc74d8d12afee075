/*
 * This file contains the command-line parser of vesk and its help texts.
 */
#include "tools/vesk/options.h"

#include <stdint.h>

#include "tools/kit/text.h"
#include "tools/vesk/serve.h"

namespace vesk {
namespace cli {

namespace {

// Turns the words of a vesk command line into an Invocation, driven by one table whose rows give a
// command's name, its operand range, its options and its help. ParseArguments walks the words
// once, looks the command up as soon as it is named and checks each later option against its row.
// The number of operands is checked only after the walk, as options and operands may mix. The
// first mistake ends the parse with false and a message. HelpText and CommandName read the same
// table, so names and usage texts stay in step with what the parser accepts.
struct CommandInfo {
    Command command;
    const char* name;
    size_t minOperands;
    size_t maxOperands;  /* SIZE_MAX: any number */
    // Names without their dashes, parted by single spaces, as TakesOption searches for whole
    // words.
    const char* options; /* the options it takes besides --json and --help */
    const char* help;
};

// A command without a row here cannot be named on the command line and has no help of its own.
// main hands a line that starts with "serve" to ServeMain before this parser sees it, so the serve
// row mainly gives "vesk help serve" its text.
const CommandInfo kCommands[] = {
    {Command::kRead, "read", 1, SIZE_MAX, "",
     "usage: vesk read POINT... [--json]\n"
     "\n"
     "Reads each point: its value in the point's own type, its quality (hex)\n"
     "and its timestamp (ISO 8601, UTC). A point is a tag (Pump1), a field of\n"
     "a tag (Pump1.HiLimit) or a remote reference (PLC1:N7.5).\n"},
    {Command::kWrite, "write", 2, 2, "as view",
     "usage: vesk write POINT VALUE [--as D|I|R|A|M] [--view N] [--json]\n"
     "\n"
     "Writes VALUE to the point. --as chooses the write operation: D discrete,\n"
     "I integer, R 4-byte real, A 8-byte real, M message text. By default the\n"
     "one that fits the point: D for discrete, I for integer, A for real and M\n"
     "for message points. --view sends the view number N (0 to 65535) instead\n"
     "of 137. A negative number is written as it is (vesk write T -5); put\n"
     "\"--\" before a text that starts with \"-\". A discrete point holds one\n"
     "byte, 0 to 255 (0 off, 1 on); a D write of another number is refused.\n"},
    {Command::kWatch, "watch", 1, SIZE_MAX, "count seconds reconnect",
     "usage: vesk watch POINT... [--count N] [--seconds S] [--reconnect] [--json]\n"
     "\n"
     "Activates the points with notification, prints their values, then\n"
     "prints each change as it arrives, until N changes were printed, S\n"
     "seconds have passed or Ctrl-C. When the runtime's database goes down\n"
     "the watch ends with a line that says so and exit code 1. With --json\n"
     "each line carries an \"event\": \"value\" for the first reading of a\n"
     "point, \"change\" for a change, \"not-ok\" when the runtime went down.\n"
     "With --reconnect the watch goes on instead: it says \"down\" with the\n"
     "reason, opens a new access when the runtime is back (retrying with a\n"
     "growing, jittered delay), activates every point again, says\n"
     "\"recovered\" and shows every point afresh.\n"},
    {Command::kAck, "ack", 2, 2, "view",
     "usage: vesk ack POINT TEXT [--view N] [--json]\n"
     "\n"
     "Sends the runtime a remote acknowledgement of the point's tag with TEXT\n"
     "(at most 131 characters).\n"},
    {Command::kAlarm, "alarm", 3, 3, "view",
     "usage: vesk alarm POINT VALUE EXTRA [--view N] [--json]\n"
     "\n"
     "Adds an entry for the point's tag to the runtime's alarm buffer. VALUE\n"
     "and EXTRA are 32-bit words, decimal or 0x hex.\n"},
    {Command::kFields, "fields", 0, 1, "",
     "usage: vesk fields [PATTERN] [--json]\n"
     "\n"
     "Lists the fields a point name may name behind a \".\": the name, the id,\n"
     "the value type of the point (\"tag\": the tag's own type) and the tag\n"
     "classes the field applies to. PATTERN selects names, case ignored: * and\n"
     "? are wildcards; a pattern without them matches names that contain it.\n"},
    {Command::kVersion, "version", 0, 0, "",
     "usage: vesk version [--json]\n"
     "\n"
     "Prints the version of vesk and of the library it runs on.\n"},
    {Command::kServe, "serve", 0, SIZE_MAX, "", kServeHelp},
    {Command::kHelp, "help", 0, 1, "",
     "usage: vesk help [COMMAND]\n"
     "\n"
     "Prints the overview, or the help of one command.\n"},
};

// Written by hand, not built from kCommands: a new command or option has to be added here as well.
const char kOverview[] =
    "usage: vesk COMMAND [ARGUMENTS] [--json] [--help]\n"
    "\n"
    "Reads and writes the points of the running runtime through VESK.dll.\n"
    "\n"
    "commands:\n"
    "  read POINT...                 value, quality and timestamp of points\n"
    "  write POINT VALUE             write a value (--as D|I|R|A|M, --view N)\n"
    "  watch POINT...                print changes (--count N, --seconds S, --reconnect)\n"
    "  ack POINT TEXT                send a remote acknowledgement (--view N)\n"
    "  alarm POINT VALUE EXTRA       add an alarm-buffer entry (--view N)\n"
    "  fields [PATTERN]              the field names a point may use\n"
    "  serve [OPTIONS]               serve the points over TCP (vesk serve --help)\n"
    "  version                       versions of vesk and the library\n"
    "  help [COMMAND]                this text, or a command's help\n"
    "\n"
    "--json prints one JSON object per line instead of a table, and each\n"
    "error as a JSON object too.\n"
    "\n"
    "exit codes: 0 done; 1 runtime not available or not OK; 2 usage error or a\n"
    "value that does not parse or fit for the point; 3 a point name that does\n"
    "not resolve; 4 a write, acknowledgement or alarm entry the runtime did not\n"
    "process. Errors go to standard error.\n";

// Null for Command::kNone, which has no row; callers check for it.
const CommandInfo* Info(Command command) {
    for (const CommandInfo& info : kCommands) {
        if (info.command == command) return &info;
    }
    return nullptr;
}

// The blanks around both texts make only whole words match: in " as view " the option "view" is
// found, while "vie" is not.
bool TakesOption(const CommandInfo& info, const std::string& option) {
    std::string options = std::string(" ") + info.options + " ";
    return options.find(" " + option + " ") != std::string::npos;
}

// Only the second character is looked at, so "-5", "-.5" and also "-5abc" pass as operands;
// whether the text is a proper number is not decided here. "-h" and "-" do not match.
bool LooksLikeNumber(const std::string& arg) {
    return arg.size() > 1 && arg[0] == '-' && ((arg[1] >= '0' && arg[1] <= '9') || arg[1] == '.');
}

}  // namespace

const char* CommandName(Command command) {
    const CommandInfo* info = Info(command);
    return info ? info->name : "";
}

// The match is exact and minds the case: "Read" gives kNone.
Command CommandFromName(const std::string& name) {
    for (const CommandInfo& info : kCommands) {
        if (name == info.name) return info.command;
    }
    return Command::kNone;
}

// A command without a row gets the overview, and so does help itself, whose own row text is used
// for the usage error in ParseArguments.
std::string HelpText(Command command) {
    const CommandInfo* info = Info(command);
    if (!info || command == Command::kHelp) return kOverview;
    return info->help;
}

// `out` is reset first and filled on the way, so after false it may hold part of the line and only
// `error` counts.
bool ParseArguments(const std::vector<std::string>& args, Invocation* out, std::string* error) {
    *out = Invocation();
    std::vector<std::string> operands;
    bool optionsEnded = false;
    const CommandInfo* info = nullptr;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // A lone "-" is an operand, being one character long, while "--" counts as an option and
        // is handled below. Negative numbers are let through so that "write T -5" needs no "--".
        bool isOption = !optionsEnded && arg.size() > 1 && arg[0] == '-' && !LooksLikeNumber(arg);
        if (!isOption) {
            // The first word that is no option is the command, and those after it are its
            // operands. In "--json read Pump1" the command is "read" and "Pump1" the only operand.
            if (!info) {
                Command command = CommandFromName(arg);
                if (command == Command::kNone) {
                    *error = "unknown command '" + arg + "' (see vesk help)";
                    return false;
                }
                info = Info(command);
                out->command = command;
            } else {
                operands.push_back(arg);
            }
            continue;
        }
        // Only the first "--" is swallowed. From then on each word is taken as it is, so "write T
        // -- --" writes the text "--".
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        if (arg == "--json") {
            out->json = true;
            continue;
        }
        if (arg == "--reconnect") {
            // Which options are allowed depends on the command, so one that belongs to a command
            // has to follow it: "--reconnect watch T" is refused. --json and --help may come
            // first.
            if (!info || !TakesOption(*info, "reconnect")) {
                *error = info ? std::string("--reconnect is not an option of ") + info->name
                              : std::string("--reconnect comes before a command");
                return false;
            }
            out->reconnect = true;
            continue;
        }
        if (arg == "--help" || arg == "-h") {
            // The walk goes on after this, so a wrong option behind --help is still an error.
            out->help = true;
            continue;
        }
        /* The options with a value, as "--name VALUE" or "--name=VALUE". */
        std::string name = arg;
        std::string value;
        bool haveValue = false;
        // The split is at the first "=", so the value may contain more of them. "--json=1" did not
        // match the flag above, gets the name "--json" here and is refused as unknown.
        size_t equals = arg.find('=');
        if (arg.compare(0, 2, "--") == 0 && equals != std::string::npos) {
            name = arg.substr(0, equals);
            value = arg.substr(equals + 1);
            haveValue = true;
        }
        // A new option with a value needs its name here, a word in its command's row and a branch
        // below; without the branch it would fall into the last one and be read as seconds.
        static const char* const kValued[] = {"--as", "--view", "--count", "--seconds"};
        bool known = false;
        for (const char* valued : kValued) known = known || name == valued;
        if (!known) {
            *error = "unknown option '" + arg + "'";
            return false;
        }
        // Every name in kValued starts with "--", so cutting two characters leaves the word used
        // in the table.
        std::string bare = name.substr(2);
        if (!info || !TakesOption(*info, bare)) {
            *error = info ? name + " is not an option of " + info->name
                          : name + " comes before a command";
            return false;
        }
        if (!haveValue) {
            if (i + 1 >= args.size()) {
                *error = name + " needs a value";
                return false;
            }
            // The next word is taken whatever it looks like and skipped by the loop: "--view
            // --json" tries "--json" as the view number and fails. "--view=" has an empty value
            // and takes no further word.
            value = args[++i];
        }
        long long number = 0;
        if (bare == "as") {
            // Clearing bit 0x20 turns a small ASCII letter into its capital: 'd' (0x64) becomes
            // 'D' (0x44). The length is tested first, so value[0] exists.
            if (value.size() != 1 || std::string("DIRAM").find(static_cast<char>(
                                         value[0] & ~0x20)) == std::string::npos) {
                *error = "--as takes D, I, R, A or M, not '" + value + "'";
                return false;
            }
            out->as = static_cast<char>(value[0] & ~0x20);
        } else if (bare == "view") {
            if (!ParseBoundedInt(value, 0, 65535, &number)) {
                *error = "--view takes a view number from 0 to 65535, not '" + value + "'";
                return false;
            }
            out->view = static_cast<int>(number);
        } else if (bare == "count") {
            if (!ParseBoundedInt(value, 1, 1000000000, &number)) {
                *error = "--count takes a number of changes from 1 up, not '" + value + "'";
                return false;
            }
            out->count = number;
        } else {
            // Of the names in kValued only "--seconds" is left for this branch.
            if (!ParseSeconds(value, &out->seconds)) {
                *error = "--seconds takes a number of seconds above 0, not '" + value + "'";
                return false;
            }
        }
    }
    if (!info) {
        // "vesk --help" alone is the same as "vesk help". There can be no operands here, as the
        // first plain word would have become the command.
        if (out->help) {
            out->command = Command::kHelp;
            return true;
        }
        *error = "no command given (see vesk help)";
        return false;
    }
    out->operands = operands;
    // Returns before the count is checked, so "vesk read --help" works although read needs at
    // least one point.
    if (out->help) return true;
    // "vesk read" has 0 operands against a minimum of 1 and gets the usage text with the error.
    // For rows with SIZE_MAX the upper test cannot fail.
    if (operands.size() < info->minOperands || operands.size() > info->maxOperands) {
        *error = std::string("wrong number of arguments for ") + info->name + "\n" + info->help;
        return false;
    }
    // "vesk help foo" is refused here; otherwise HelpText would answer an unknown name with the
    // overview, as if nothing were wrong.
    if (out->command == Command::kHelp && !operands.empty() &&
        CommandFromName(operands[0]) == Command::kNone) {
        *error = "no command named '" + operands[0] + "'";
        return false;
    }
    return true;
}

}  // namespace cli
}  // namespace vesk
