/*
 * This file contains the simulator's console: a thread that reads standard
 * input line by line and hands each line to the window's thread, and the
 * commands those lines (and the lines of a script) give. All commands run on
 * the window's thread, so the tag table has one writer.
 */
#include <stdlib.h>
#include <string.h>

#include <deque>
#include <vector>

#include "testbed/ostrel/simulator.h"

namespace vesk {
namespace ostrel {

namespace {

const char kHelp[] =
    "commands:\n"
    "  set POINT VALUE   set a tag (Tag) or one of its fields (Tag.Field); a text may be quoted\n"
    "  show [POINT]      show every tag, one tag, or one point\n"
    "  down              mark the database unavailable and send rdbNotOkMsg\n"
    "  up                mark the database available again\n"
    "  status            database state, connections and their activations\n"
    "  alarms            the alarm-buffer entries received\n"
    "  sleep MS          hold the following commands for MS milliseconds\n"
    "  echo TEXT         print TEXT (a marker for scripts)\n"
    "  help              this list\n"
    "  quit              leave (marks the database unavailable first)";

/* The longest console line; a longer one is refused whole. */
constexpr size_t kLongestLine = 65536;

/* What the reader thread hands the window's thread: whole lines, and
 * whether the input has ended. The message that tells the window carries
 * none of it, so no other process can hand it anything. */
struct ConsoleInput {
    CRITICAL_SECTION lock;
    std::deque<std::string> lines;
    bool ended = false;
};
// Shared by two threads: the reader fills it through HandOver and the window's thread empties it
// in TakeConsoleInput. Its lock has to be initialized before the reader starts, which
// StartConsoleReader does.
ConsoleInput g_input;

// Called on the reader thread. The line and the end flag change under one hold of the lock, and
// the message is posted after the lock is released, so the window's thread does not wake only to
// wait for it. TakeConsoleInput takes everything that is there, so a later message may find
// nothing left, which does no harm.
void HandOver(std::string* line, bool ended) {
    EnterCriticalSection(&g_input.lock);
    if (line) g_input.lines.push_back(std::move(*line));
    if (ended) g_input.ended = true;
    LeaveCriticalSection(&g_input.lock);
    PostMessageA(g_sim.window, kConsoleInputMessage, 0, 0);
}

// Has a thread of its own because ReadFile can block without limit while the window must keep
// answering clients. A line may span several reads, so `line` and `overlong` live outside the
// loop.
DWORD WINAPI ReadInput(LPVOID) {
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    std::string line;
    bool overlong = false; /* the line under way is past kLongestLine: its rest is dropped */
    char buffer[4096];
    for (;;) {
        DWORD got = 0;
        if (!input || input == INVALID_HANDLE_VALUE ||
            !ReadFile(input, buffer, sizeof buffer, &got, nullptr) || got == 0) {
            // Reached without a usable handle, on a failed read such as a broken pipe, and on a
            // read of zero bytes, the end of a file. All three count as the end of input.
            break;
        }
        for (DWORD i = 0; i < got;) {
            const char* newline = static_cast<const char*>(memchr(buffer + i, '\n', got - i));
            DWORD end = newline ? static_cast<DWORD>(newline - buffer) : got;
            if (!overlong) {
                line.append(buffer + i, end - i);
                /* One character past the limit is kept, so the command
                 * refuses the line instead of running a part of it. */
                if (line.size() > kLongestLine) {
                    // This leaves 65537 characters, which Run's test against 65536 refuses.
                    // However long the line goes on, no more of it is stored.
                    line.resize(kLongestLine + 1);
                    overlong = true;
                }
            }
            i = end;
            if (newline) {
                // HandOver moves the string's contents away, so the clear after it is what makes
                // `line` a known empty string again.
                HandOver(&line, false);
                line.clear();
                overlong = false;
                ++i;
            }
        }
    }
    // A last line without a newline still counts. It goes over together with the end flag, so the
    // window's thread cannot see the end and quit while that line is outstanding.
    HandOver(line.empty() ? nullptr : &line, true);
    return 0;
}

/* Splits off the first word of `rest`, leaving `rest` at what follows. */
std::string FirstWord(std::string& rest) {
    // For example, "  Pump.Value  5" gives the word "Pump.Value" and leaves "  5". The blanks
    // before the remainder stay, so callers pass it to Trim or to FirstWord again.
    size_t begin = rest.find_first_not_of(" \t");
    if (begin == std::string::npos) {
        rest.clear();
        return std::string();
    }
    size_t end = rest.find_first_of(" \t", begin);
    std::string word =
        rest.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
    rest = end == std::string::npos ? std::string() : rest.substr(end);
    return word;
}

// Strips the carriage return too, so input with CRLF line ends works the same as input with plain
// newlines.
std::string Trim(const std::string& s) {
    size_t begin = s.find_first_not_of(" \t\r");
    if (begin == std::string::npos) return std::string();
    size_t end = s.find_last_not_of(" \t\r");
    return s.substr(begin, end - begin + 1);
}

// Takes its text by value because FirstWord consumes it. What follows the point's name is the
// value, inner blanks included, so a text need not be quoted.
void Set(std::string rest) {
    std::string point = FirstWord(rest);
    std::string value = Trim(rest);
    if (point.empty()) {
        Say("error: set needs a point and a value: set POINT VALUE");
        return;
    }
    // The size test keeps a single quote character from serving as both opening and closing quote.
    // Two quotes alone give an empty text, and quotes further inside are left as they are.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
    }
    tagdb::Outcome outcome = tagdb::SetPoint(*g_sim.table, point.c_str(), value.c_str(), Now());
    if (!outcome.applied) {
        Say("error: " + outcome.error);
        return;
    }
    // The time is noted before anything is printed or posted, so console output does not delay the
    // stamp. A set that applies without changing the tag prints its description but is neither
    // stamped nor reported.
    if (outcome.changed) NoteChangeTime(outcome.tagIndex);
    Say(outcome.description);
    if (outcome.changed) ReportChange(outcome.tagIndex);
}

void Show(std::string rest) {
    std::string point = FirstWord(rest);
    const tagdb::Table& table = *g_sim.table;
    if (point.empty()) {
        for (uint32_t i = 1; i <= table.tagCount; ++i)
            Say(tagdb::DescribeTag(table, static_cast<WORD>(i)));
        Say(std::to_string(table.tagCount) + " tags");
        return;
    }
    /* A tag whose own name has a dot (a remote reference) is found whole. */
    size_t dot = tagdb::FindTag(table, point.c_str()) != 0 ? std::string::npos : point.find('.');
    // With no dot to split at, substr takes the whole text. Otherwise the first dot splits: "A.B",
    // when no tag has that whole name, becomes tag "A" and field "B".
    std::string tagName = point.substr(0, dot);
    WORD index = tagdb::FindTag(table, tagName.c_str());
    if (index == 0) {
        Say("error: no tag named " + tagName);
        return;
    }
    if (dot == std::string::npos) {
        Say(tagdb::DescribeTag(table, index));
        return;
    }
    std::string fieldName = point.substr(dot + 1);
    std::string reason;
    WORD field = tagdb::FieldIdFromName(fieldName.c_str(), &reason);
    tagdb::Tag tag;
    tagdb::Value value;
    if (field == 0) {
        Say("error: " + reason);
    } else if (!tagdb::ReadTag(table, index, &tag) || !tagdb::ReadPoint(tag, field, &value)) {
        Say(point + " has no value");
    } else if (value.kind == static_cast<uint8_t>(tagdb::ValueKind::kText)) {
        std::string text;
        tagdb::AppendJsonString(text, value.text, sizeof value.text);
        Say(point + " = " + text);
    } else if (value.kind == static_cast<uint8_t>(tagdb::ValueKind::kDiscrete)) {
        Say(point + " = " + std::to_string(value.discrete));
    } else {
        Say(point + " = " + tagdb::FormatReal(value.analog));
    }
}

std::string Hex(DWORD value) {
    char text[16];
    snprintf(text, sizeof text, "0x%08lX", value);
    return text;
}

// The opening line is read without the mutex. The connections and their lists need it, because
// HALSPT changes them from the clients' processes; it is held until the function returns.
void Status() {
    sim::Shared& s = *g_sim.shared;
    Say(std::string("database ") + (s.available ? "up" : "down") + ", " +
        std::to_string(g_sim.table->tagCount) + " tags, " + std::to_string(s.commandsHandled) +
        " commands handled, not-OK window " + Hex(s.notOkWindow) + ", remote-tag deletes " +
        std::to_string(s.remoteTagDeletes));
    sim::SharedLock lock(g_sim.mutex);
    for (const sim::Connection& c : s.connections) {
        if (c.id == 0) continue;
        std::string line = "connection " + Hex(c.id) + ": window " + Hex(c.clientWindow) +
                           ", process " + std::to_string(c.processId) + ", notification state " +
                           std::to_string(c.notifyState) + ", activations";
        if (c.activationCount == 0) line += " none";
        /* Oldest first, as they were made: the list holds the newest first. */
        std::vector<const sim::Activation*> activations;
        // Positions are kept + 1, so position 5 is activations[4] and 0 ends the list. The bounds
        // on the position and on the number collected keep the walk inside the pool and finite
        // even if a link is wrong.
        for (DWORD p = c.firstActivation;
             p != 0 && p <= sim::kActivationPool && activations.size() < c.activationCount;
             p = s.activations[p - 1].nextOfConnection) {
            activations.push_back(&s.activations[p - 1]);
        }
        for (auto it = activations.rbegin(); it != activations.rend(); ++it) {
            const sim::Activation& a = **it;
            const tagdb::TagRecord* tag = tagdb::TagAt(*g_sim.table, a.tagIndex);
            line += " ";
            line += tag ? tag->name : "#" + std::to_string(a.tagIndex);
            line += "/" + std::to_string(a.code);
            // A star marks an activation whose change report is held back by notification state 0.
            if (a.pending) line += "*";
        }
        Say(line);
    }
}

// The alarm buffer is a ring and alarmCount keeps counting past its size. With a size of N and a
// count of N + 3, the loop runs from 3 to N + 2, and the remainder puts entry N at index 0. The
// closing line gives the whole count, including overwritten entries.
void Alarms() {
    const tagdb::Table& table = *g_sim.table;
    uint32_t count = table.alarmCount;
    uint32_t first = count > static_cast<uint32_t>(tagdb::kAlarmBufferSize)
                         ? count - tagdb::kAlarmBufferSize
                         : 0;
    for (uint32_t n = first; n < count; ++n) {
        const tagdb::AlarmEntry& e = table.alarms[n % tagdb::kAlarmBufferSize];
        const tagdb::TagRecord* tag = tagdb::TagAt(table, e.tagIndex);
        Say("alarm " + std::to_string(e.seq) + ": " +
            (tag ? std::string(tag->name) : std::string("?")) + " view " +
            std::to_string(e.viewId) + " value " + std::to_string(e.entryValue) + " extra " +
            std::to_string(e.entryExtra));
    }
    Say(std::to_string(count) + " alarm-buffer entries");
}

// Does not block: it sets a flag that stops RunQueue and starts a timer, so the window goes on
// handling clients' commands meanwhile. WindowProc clears the flag and resumes the queue when the
// timer fires.
void SleepCommand(std::string rest) {
    std::string word = FirstWord(rest);
    char* end = nullptr;
    unsigned long ms = strtoul(word.c_str(), &end, 10);
    // An empty word needs its own test, since strtoul would stop at its terminator and look
    // successful. "-5" wraps to 4294967291 and so fails the upper limit.
    if (word.empty() || *end != '\0' || ms > 3600000ul) {
        Say("error: sleep needs milliseconds from 0 to 3600000");
        return;
    }
    g_sim.sleeping = true;
    SetTimer(g_sim.window, kSleepTimer, static_cast<UINT>(ms), nullptr);
}

/* Runs one console line. */
void Run(const std::string& raw) {
    if (raw.size() > kLongestLine) {
        Say("error: a line longer than " + std::to_string(kLongestLine) +
            " characters is refused whole");
        return;
    }
    std::string rest = Trim(raw);
    if (rest.empty() || rest[0] == '#') return;
    std::string command = FirstWord(rest);
    if (command == "set") {
        Set(rest);
    } else if (command == "show") {
        Show(rest);
    } else if (command == "down") {
        GoDown();
    } else if (command == "up") {
        GoUp();
    } else if (command == "status") {
        Status();
    } else if (command == "alarms") {
        Alarms();
    } else if (command == "sleep") {
        SleepCommand(rest);
    } else if (command == "echo") {
        Say(Trim(rest));
    } else if (command == "help") {
        Say(kHelp);
    } else if (command == "quit" || command == "exit") {
        // The quit message only ends the loop in Main later, so the queue is emptied to keep
        // RunQueue from running the lines behind this one.
        PostQuitMessage(0);
        g_sim.queue.clear();
    } else {
        Say("error: unknown command " + command + " (try help)");
    }
}

}  // namespace

// Called at start, on new input and after a sleep. Whatever stops it, one of these calls must come
// to resume the queue.
void RunQueue() {
    while (!g_sim.sleeping && !g_sim.queue.empty()) {
        // The line is moved out and popped before it runs, because quit clears the queue, which
        // would destroy a line still being used there.
        std::string line = std::move(g_sim.queue.front());
        g_sim.queue.pop_front();
        Run(line);
    }
    // Not reached while a sleep is under way, so input that ended early does not cut off the
    // commands still waiting; the sleep timer's call comes back here.
    if (!g_sim.sleeping && g_sim.queue.empty()) {
        if (g_sim.changeTimes) fflush(g_sim.changeTimes);
        if (g_sim.inputEnded && g_sim.exitOnEof) {
            PostQuitMessage(0);
        } else if (g_sim.interactive && !g_sim.inputEnded) {
            fputs("ostrel> ", stdout);
            fflush(stdout);
        }
    }
}

void TakeConsoleInput() {
    EnterCriticalSection(&g_input.lock);
    // New lines go behind those already queued, so a script's remaining lines run first. The lock
    // covers only the move, and the commands run after it is released, so a slow one does not hold
    // up the reader.
    for (std::string& line : g_input.lines) g_sim.queue.push_back(std::move(line));
    g_input.lines.clear();
    if (g_input.ended) g_sim.inputEnded = true;
    LeaveCriticalSection(&g_input.lock);
    RunQueue();
}

bool StartConsoleReader() {
    InitializeCriticalSection(&g_input.lock);
    DWORD mode = 0;
    // GetConsoleMode succeeds only on a console handle, so input from a file or pipe gets no
    // prompts.
    g_sim.interactive = GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
    // The window must exist by now, since the reader posts to it. Closing the handle below does
    // not stop the thread.
    HANDLE thread = CreateThread(nullptr, 0, ReadInput, nullptr, 0, nullptr);
    if (!thread) return false;
    CloseHandle(thread);
    return true;
}

}  // namespace ostrel
}  // namespace vesk
