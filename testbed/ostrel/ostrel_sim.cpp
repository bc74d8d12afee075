/*
 * This file contains ostrel-sim.exe, the stand-in for the Ostrel runtime:
 * it loads a tag file, publishes the tag table and the database's state for
 * HALSPT.dll, and owns a hidden window that handles the command blocks
 * clients send with "rdbCmdMsg", logs each one, and reports changed tags to
 * the clients that activated them. It goes down (sending "rdbNotOkMsg") and
 * up again on console command or timer.
 */
#include <fcntl.h>
#include <io.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <memory>
#include <vector>

#include "catalogue/command_block.h"
#include "testbed/ostrel/simulator.h"
#include "testbed/qfheap/qfheap_report.h"

namespace vesk {
namespace ostrel {

// Used almost wholly on the window's thread. The console reader and the console-break handler run
// on other threads and take only `window` from it, to post messages.
Simulator g_sim;

namespace {

constexpr char kWindowClass[] = "VeskOstrelSimulator";

const char kUsage[] =
    "usage: ostrel-sim [options]\n"
    "  --tags FILE        tag file to load (CSV: name,type,value[,quality][,time][,generator]\n"
    "                     [,fields...])\n"
    "  --plant N          add a synthetic plant of N tags (Plant00001 ...) of mixed types,\n"
    "                     a tenth of them changing by themselves\n"
    "  --log FILE         event log: one JSON object per line for each command handled\n"
    "  --change-times FILE  a line \"MICROSECONDS TAG\" for each change a console set makes,\n"
    "                     stamped as it is applied (microseconds since 1970, UTC)\n"
    "  --script FILE      console commands to run first, before standard input\n"
    "  --exit-on-eof      quit once standard input has ended and every command has run\n"
    "  --start-down       publish the database as unavailable until 'up'\n"
    "  --down-after MS    go down MS milliseconds after start\n"
    "  --up-after MS      come up MS milliseconds after start\n"
    "  --echo-commands    print a line on standard output for each command handled\n"
    "  --help             this text\n"
    "The environment variable VESK_TESTBED_INSTANCE keeps simulators (and their clients)\n"
    "apart: every shared object's name carries it.\n";

// The delays start at -1 for "not given", because 0 is a valid delay. A plant of 0 means none, as
// the option itself accepts only 1 and up.
struct Options {
    std::string tags;
    std::string log;
    std::string changeTimes;
    std::string script;
    bool exitOnEof = false;
    bool startDown = false;
    bool echoCommands = false;
    long downAfter = -1;
    long upAfter = -1;
    long plant = 0;
};

// Returns the exit code for a failed start, so callers can print and leave in one statement.
int Fail(const std::string& message) {
    fprintf(stderr, "ostrel-sim: %s\n", message.c_str());
    return 2;
}

// Accepts a whole number up to one day. "12x" fails because strtol stops at the x, and a number
// too large for a long is clamped to the largest one and fails the limit. On failure `*out` keeps
// its value.
bool ParseMilliseconds(const char* text, long* out) {
    char* end = nullptr;
    long v = strtol(text, &end, 10);
    if (!*text || *end != '\0' || v < 0 || v > 86400000L) return false;
    *out = v;
    return true;
}

/* 0 when the arguments are good, else the process's exit code. */
int ParseOptions(int argc, char** argv, Options* options) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // An option that takes a value but stands last fails its own branch for lack of one and
        // falls to the final branch, which tells it apart from an unknown argument.
        bool hasValue = i + 1 < argc;
        if (arg == "--help" || arg == "-h") {
            fputs(kUsage, stdout);
            // Help is not a failure, but parsing must still stop the start. Main turns this 1 into
            // exit code 0.
            return 1;
        } else if (arg == "--exit-on-eof") {
            options->exitOnEof = true;
        } else if (arg == "--start-down") {
            options->startDown = true;
        } else if (arg == "--echo-commands") {
            options->echoCommands = true;
        } else if ((arg == "--tags" || arg == "--log" || arg == "--script" ||
                    arg == "--change-times") &&
                   hasValue) {
            std::string& target = arg == "--tags"           ? options->tags
                                  : arg == "--log"          ? options->log
                                  : arg == "--change-times" ? options->changeTimes
                                                            : options->script;
            target = argv[++i];
        } else if (arg == "--plant" && hasValue) {
            char* end = nullptr;
            const char* text = argv[++i];
            options->plant = strtol(text, &end, 10);
            if (!*text || *end != '\0' || options->plant < 1 ||
                options->plant > static_cast<long>(tagdb::kMaxTags)) {
                return Fail("--plant needs a number of tags from 1 to " +
                            std::to_string(tagdb::kMaxTags));
            }
        } else if ((arg == "--down-after" || arg == "--up-after") && hasValue) {
            long* target = arg == "--down-after" ? &options->downAfter : &options->upAfter;
            if (!ParseMilliseconds(argv[++i], target)) {
                return Fail(arg + " needs milliseconds from 0 to 86400000");
            }
        } else {
            bool takesValue = arg == "--tags" || arg == "--log" || arg == "--script" ||
                              arg == "--change-times" || arg == "--down-after" ||
                              arg == "--up-after" || arg == "--plant";
            Fail(takesValue ? arg + " needs a value" : "unknown argument " + arg);
            fputs(kUsage, stderr);
            return 2;
        }
    }
    return 0;
}

// Widens a handle kept as 32 bits in the shared state back to a window handle.
HWND WindowOf(DWORD value) {
    return static_cast<HWND>(ULongToHandle(value));
}

void WriteLog(const std::string& line) {
    if (!g_sim.log) return;
    fwrite(line.data(), 1, line.size(), g_sim.log);
    fputc('\n', g_sim.log);
    fflush(g_sim.log); /* tests read the log while the simulator runs */
}

/* Handles the command block at `address`; nonzero when it was processed. */
LRESULT HandleCommand(WPARAM address, LPARAM clientProcess) {
    sim::Shared& s = *g_sim.shared;
    // Counts every command message that arrives, also those refused below or while the database is
    // down.
    ++s.commandsHandled;
    /* Only a block in the shared arena means the same here as in the client. */
    if (address < QFHEAP_ARENA_BASE ||
        address > QFHEAP_ARENA_BASE + QFHEAP_ARENA_SIZE - sizeof(RdbCommand)) {
        // The upper bound leaves room for a whole RdbCommand, so a block that starts inside the
        // arena but runs past its end is refused too. The size is subtracted from the bound rather
        // than added to the address, which could wrap round. The block's memory is not touched on
        // this path.
        char where[16];
        snprintf(where, sizeof where, "0x%08lX", static_cast<unsigned long>(address));
        WriteLog(
            std::string("{\"opcode\":null,\"address\":\"") + where +
            "\",\"client\":" + std::to_string(static_cast<long>(clientProcess)) +
            ",\"processed\":false,\"error\":\"the block lies outside the shared heap arena\"}");
        if (g_sim.echoCommands) {
            Say(std::string("command refused: the block at ") + where +
                " lies outside the shared heap arena");
        }
        return 0;
    }
    auto* block = reinterpret_cast<RdbCommand*>(address);
    // The block stays in memory the client can write. Working from one copy makes the command that
    // is applied and the command that is logged the same.
    RdbCommand copy;
    memcpy(&copy, block, sizeof copy);
    tagdb::Outcome outcome;
    // A command that comes while the database is down is not applied but is still logged, with
    // this reason.
    if (!s.available) {
        outcome.error = "the database is down";
    } else {
        outcome = tagdb::ApplyCommand(*g_sim.table, copy, Now());
    }
    // Written to the client's own block, not the copy, so the client can see it there. A refused
    // command leaves the block as it was.
    if (outcome.applied) block->processed = 1;
    WriteLog(tagdb::CommandLogLine(*g_sim.table, copy, outcome));
    if (g_sim.echoCommands) {
        Say(outcome.applied ? "command: " + outcome.description
                            : "command refused: " + outcome.error);
    }
    // The change reports are posted before this function returns, so they are on their way before
    // a sender waiting on the message gets its answer.
    if (outcome.changed) ReportChange(outcome.tagIndex);
    return outcome.applied ? 1 : 0;
}

/* Moves every generated tag to its value now and reports the changes. */
void RunGenerators() {
    // Each generator is given the time since the start rather than a count of ticks, so timer
    // messages that come late or are merged do not add up to a drift. One `now` serves the whole
    // pass, so all its changes carry the same time.
    ULONGLONG elapsed = GetTickCount64() - g_sim.startTick;
    tagdb::TagTime now = Now();
    std::vector<WORD> changed;
    for (tagdb::Generator& generator : g_sim.generators) {
        tagdb::Outcome outcome = tagdb::RunGenerator(*g_sim.table, generator, elapsed, now);
        if (outcome.changed) changed.push_back(outcome.tagIndex);
    }
    // The changes are collected first so that the mutex is taken once for all of them, and not at
    // all on a tick that changed nothing. This calls the sim function directly, as the local
    // ReportChange would take the mutex for each tag.
    if (changed.empty()) return;
    sim::SharedLock lock(g_sim.mutex);
    for (WORD tagIndex : changed)
        sim::ReportChange(*g_sim.shared, tagIndex, g_sim.pointChangedMessage);
}

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // The number comes from RegisterWindowMessageA at run time, so it cannot be a case label. The
    // test against 0 keeps WM_NULL from being taken for a command when no number was obtained.
    if (message == g_sim.commandMessage && message != 0) return HandleCommand(wParam, lParam);
    switch (message) {
        case kConsoleInputMessage:
            TakeConsoleInput();
            return 0;
        case WM_TIMER:
            // This timer is left running and ticks until the window goes. The others are one-shot
            // and are killed below on their first tick.
            if (wParam == kGeneratorTimer) {
                RunGenerators();
                return 0;
            }
            // Killed before the work is done: RunQueue may reach another sleep command, which
            // starts the same timer id again, and a kill afterwards would cancel that new sleep
            // and leave the queue stopped.
            KillTimer(window, wParam);
            if (wParam == kSleepTimer) {
                g_sim.sleeping = false;
                RunQueue();
            } else if (wParam == kDownTimer) {
                GoDown();
            } else if (wParam == kUpTimer) {
                GoUp();
            }
            return 0;
        // Leaves the window in place and only ends the message loop, since Main still needs to go
        // down and clear the shared state before destroying it.
        case WM_CLOSE:
            PostQuitMessage(0);
            return 0;
        default:
            return DefWindowProcA(window, message, wParam, lParam);
    }
}

// Windows calls this on a thread of its own, where PostQuitMessage would not reach the window's
// thread, so a close message is posted instead. Returning TRUE keeps the default handler from
// ending the process before Main has shut down in order.
BOOL WINAPI OnConsoleBreak(DWORD) {
    PostMessageA(g_sim.window, WM_CLOSE, 0, 0);
    return TRUE;
}

/* Creates or reopens the published state; empty string on success. */
std::string OpenShared() {
    // Each create call opens the object if its name already exists, so state left by an earlier
    // simulator may be found here. Main checks and clears it. On failure the handles already
    // opened are left to the end of the process.
    char name[128];
    sim::ObjectName(name, sizeof name, sim::kMutexName);
    g_sim.mutex = CreateMutexA(nullptr, FALSE, name);
    if (!g_sim.mutex) return std::string("cannot create the mutex ") + name;
    sim::ObjectName(name, sizeof name, sim::kMappingName);
    // Backed by the paging file, so a newly created mapping starts as zeros and its magic does not
    // match until Main sets it.
    g_sim.mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                       sizeof(sim::Shared), name);
    if (!g_sim.mapping) return std::string("cannot create the mapping ") + name;
    void* view = MapViewOfFile(g_sim.mapping, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(sim::Shared));
    if (!view) return std::string("cannot map ") + name;
    g_sim.shared = static_cast<sim::Shared*>(view);
    sim::ObjectName(name, sizeof name, sim::kReadyEventName);
    // A manual-reset event, so it stays signalled for every waiter until Main resets it. A failure
    // here is not an error: Main tests the handle before each use.
    g_sim.readyEvent = CreateEventA(nullptr, TRUE, FALSE, name);
    return std::string();
}

/* Copies `table` into a new mapping named by `serial`; empty string on
 * success. */
std::string PublishTable(const tagdb::Table& table, DWORD serial) {
    char name[128];
    sim::TableMappingName(name, sizeof name, serial);
    g_sim.tableMapping =
        CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, table.bytes, name);
    if (!g_sim.tableMapping) return std::string("cannot create the mapping ") + name;
    // An existing mapping gives a valid handle too, and only the last error tells the difference.
    // So this must stay ahead of any other call that could change that error. An existing one may
    // have another size and other readers, so it is not reused.
    if (GetLastError() == ERROR_ALREADY_EXISTS)
        return std::string("the mapping ") + name + " exists already";
    void* view = MapViewOfFile(g_sim.tableMapping, FILE_MAP_ALL_ACCESS, 0, 0, table.bytes);
    if (!view) return std::string("cannot map ") + name;
    memcpy(view, &table, table.bytes);
    // From here on the simulator works on the published copy itself, so changes to a tag are seen
    // by clients that have mapped it without a further copy.
    g_sim.table = static_cast<tagdb::Table*>(view);
    return std::string();
}

std::string DescribeWindow(DWORD window) {
    char text[32];
    snprintf(text, sizeof text, "0x%08lX", window);
    return text;
}

}  // namespace

void Say(const std::string& line) {
    // Written by length and flushed line by line, so a program reading the output through a pipe
    // sees each line at once.
    fwrite(line.data(), 1, line.size(), stdout);
    fputc('\n', stdout);
    fflush(stdout);
}

tagdb::TagTime Now() {
    // Local time, unlike the UTC stamps of NoteChangeTime. The copy relies on both types having
    // the same layout; the assertion checks only their size.
    SYSTEMTIME now;
    GetLocalTime(&now);
    tagdb::TagTime time;
    static_assert(sizeof time == sizeof now, "the same eight words");
    memcpy(&time, &now, sizeof time);
    return time;
}

void NoteChangeTime(WORD tagIndex) {
    if (!g_sim.changeTimes) return;
    /* The precise clock where the system has one (Windows 8, Wine): the
     * plain one ticks in milliseconds or coarser. */
    using PreciseTime = void(WINAPI*)(FILETIME*);
    // Looked up at run time because linking to it directly would keep the program from starting
    // where the system lacks it. Being static, the lookup is done once.
    static const PreciseTime precise = reinterpret_cast<PreciseTime>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleA("kernel32.dll"), "GetSystemTimePreciseAsFileTime")));
    FILETIME now;
    if (precise) {
        precise(&now);
    } else {
        GetSystemTimeAsFileTime(&now);
    }
    // A FILETIME counts 100-nanosecond steps since 1601. Taking off the steps from 1601 to 1970
    // and dividing by 10 gives microseconds since 1970, rounded down: 25 steps after the start of
    // 1970 print as 2.
    const unsigned long long ticks =
        (static_cast<unsigned long long>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    const tagdb::TagRecord* tag = tagdb::TagAt(*g_sim.table, tagIndex);
    /* Written when the console's queue has run dry (RunQueue), so a burst
     * of sets is not slowed by a write each. */
    fprintf(g_sim.changeTimes, "%llu %s\n", (ticks - 116444736000000000ull) / 10,
            tag ? tag->name : "?");
}

void GoDown() {
    sim::Shared& s = *g_sim.shared;
    // Makes a second call harmless: the not-OK message goes out once for each time the database
    // really goes down, whether by command, timer or quitting.
    if (!s.available) {
        Say("down (already)");
        return;
    }
    // Cleared before the message is posted, so a client that acts on the message already finds the
    // database unavailable.
    s.available = 0;
    // Read once into a local, so the test, the post and the printed line all concern the same
    // window.
    DWORD window = s.notOkWindow;
    // Posted rather than sent, so a client that does not answer cannot hold the simulator up. The
    // post fails if the window no longer exists, and that only changes the line printed.
    if (window && PostMessageA(WindowOf(window), g_sim.notOkMessage, 0, 0)) {
        Say("down: rdbNotOkMsg sent to window " + DescribeWindow(window));
    } else if (window) {
        Say("down: rdbNotOkMsg could not be sent to window " + DescribeWindow(window));
    } else {
        Say("down: no window registered for rdbNotOkMsg");
    }
}

void GoUp() {
    // No message is sent for this, so clients learn of it from the shared flag.
    g_sim.shared->available = 1;
    Say("up");
}

void ReportChange(WORD tagIndex) {
    // The sim function walks lists that client processes also change and expects its caller to
    // hold the mutex.
    sim::SharedLock lock(g_sim.mutex);
    sim::ReportChange(*g_sim.shared, tagIndex, g_sim.pointChangedMessage);
}

int Main(int argc, char** argv) {
    _setmode(_fileno(stdout), _O_BINARY); /* plain \n line ends in pipes too */
    Options options;
    if (int code = ParseOptions(argc, argv, &options)) return code == 1 ? 0 : code;

    // HandleCommand reads clients' blocks at their own addresses, which works only if the arena is
    // mapped in this process as well. Without it no command could be handled, so the start fails
    // early.
    QfHeapStats heap;
    QfHeapGetStats(&heap);
    if (!heap.mapped)
        return Fail("the shared heap arena is not mapped: " + std::string(heap.mapError));

    // Both sources may be given together; the tag file comes first and the plant's tags after it.
    // Each carries a name beside its text.
    std::vector<tagdb::TagSource> sources;
    std::string error;
    if (!options.tags.empty()) {
        sources.emplace_back();
        if (!tagdb::ReadTagFile(options.tags, &sources.back(), &error)) return Fail(error);
    }
    if (options.plant > 0) {
        sources.push_back({tagdb::PlantText(static_cast<uint32_t>(options.plant)),
                           "--plant " + std::to_string(options.plant)});
    }
    // Built in private memory first. An error in the tags is found before any shared object is
    // touched, and the final size is known when the mapping is made.
    tagdb::TablePtr table;
    if (!tagdb::LoadTagSources(&table, sources, &error, &g_sim.generators)) return Fail(error);
    if (!table) return Fail("no memory for the tag table");

    std::vector<std::string> script;
    if (!options.script.empty()) {
        // Read whole before anything is published, so a missing script stops the start. It is
        // opened in binary mode, so the carriage returns of CRLF files are taken off by hand.
        std::ifstream in(options.script, std::ios::binary);
        if (!in) return Fail(options.script + ": cannot open the script");
        std::string text;
        while (std::getline(in, text)) {
            if (!text.empty() && text.back() == '\r') text.pop_back();
            script.push_back(text);
        }
    }
    if (!options.log.empty()) {
        // Any earlier log of this name is emptied. Binary mode keeps the line ends as plain
        // newlines.
        g_sim.log = fopen(options.log.c_str(), "wb");
        if (!g_sim.log) return Fail(options.log + ": cannot create the log");
    }
    if (!options.changeTimes.empty()) {
        g_sim.changeTimes = fopen(options.changeTimes.c_str(), "wb");
        if (!g_sim.changeTimes) return Fail(options.changeTimes + ": cannot create the file");
    }

    error = OpenShared();
    if (!error.empty()) return Fail(error);
    sim::Shared& s = *g_sim.shared;
    // The magic alone does not prove that a simulator runs, as it outlives one while a client
    // holds the mapping. So the window must still exist too, which lets a new simulator start
    // after one that ended without clearing its state.
    if (s.magic == sim::kSharedMagic && s.commandWindow && IsWindow(WindowOf(s.commandWindow)) &&
        s.simProcessId != GetCurrentProcessId()) {
        return Fail("another simulator runs (process " + std::to_string(s.simProcessId) + ")");
    }

    // Windows gives every process that registers the same text the same number, which is how
    // clients and simulator agree. This comes before the window is created, since WindowProc
    // compares against the command's number.
    g_sim.commandMessage = RegisterWindowMessageA(sim::kCommandMessage);
    g_sim.notOkMessage = RegisterWindowMessageA(sim::kNotOkMessage);
    g_sim.pointChangedMessage = RegisterWindowMessageA(sim::kPointChangedMessage);
    HINSTANCE instance = GetModuleHandleA(nullptr);
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = WindowProc;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = kWindowClass;
    if (!RegisterClassA(&windowClass)) return Fail("cannot register the window class");
    g_sim.window =
        CreateWindowExA(0, kWindowClass, "Ostrel simulator", WS_POPUP, CW_USEDEFAULT, CW_USEDEFAULT,
                        CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, instance, nullptr);
    if (!g_sim.window) return Fail("cannot create the window");

    /* The table goes into a mapping of its own size, under a serial that no
     * client of an earlier simulator still has mapped. */
    DWORD serial = s.tableSerial + 1;
    if (serial == 0) serial = 1;
    // The table must be in its mapping before magic is set, or a client could follow the serial to
    // a table that is not there yet.
    error = PublishTable(*table, serial);
    if (!error.empty()) return Fail(error);
    {
        /* Clients of an earlier simulator may still hold the mapping: lay it
         * out again with magic cleared, so they stop reading meanwhile. */
        sim::SharedLock lock(g_sim.mutex);
        __atomic_store_n(&s.magic, 0u, __ATOMIC_RELEASE);
        // Starts behind magic so that the field stays at the 0 just stored. The zeros free every
        // connection slot, empty the tags' lists and reset the pool, so connections made with an
        // earlier simulator are gone.
        memset(reinterpret_cast<BYTE*>(&s) + sizeof s.magic, 0, sizeof s - sizeof s.magic);
        s.tableSerial = serial;
        s.tableBytes = g_sim.table->bytes;
        s.layout = sim::kSharedLayout;
        s.simProcessId = GetCurrentProcessId();
        s.commandWindow = HandleToULong(g_sim.window);
        s.available = options.startDown ? 0 : 1;
        // The release order keeps the writes above from appearing after this one: a client that
        // reads the magic with acquire order also sees the finished layout.
        __atomic_store_n(&s.magic, sim::kSharedMagic, __ATOMIC_RELEASE);
    }
    // Frees the private copy. g_sim.table points into the mapping, so nothing below may use
    // `table` again.
    table.reset();

    g_sim.exitOnEof = options.exitOnEof;
    g_sim.echoCommands = options.echoCommands;
    // Set only once the window exists, as the handler posts to it.
    SetConsoleCtrlHandler(OnConsoleBreak, TRUE);
    if (options.downAfter >= 0)
        SetTimer(g_sim.window, kDownTimer, static_cast<UINT>(options.downAfter), nullptr);
    if (options.upAfter >= 0)
        SetTimer(g_sim.window, kUpTimer, static_cast<UINT>(options.upAfter), nullptr);
    // Taken before the generator timer starts, because RunGenerators measures from it.
    g_sim.startTick = GetTickCount64();
    if (!g_sim.generators.empty())
        SetTimer(g_sim.window, kGeneratorTimer, kGeneratorTickMs, nullptr);

    Say("ready: " + std::to_string(g_sim.table->tagCount) + " tags, database " +
        (s.available ? "up" : "down"));
    // Comes after the state is published, so a process waiting on the event can attach at once.
    if (g_sim.readyEvent) SetEvent(g_sim.readyEvent);
    // Queued before the reader starts, which puts the script ahead of anything typed or piped in.
    for (std::string& line : script) g_sim.queue.push_back(std::move(line));
    // Without a reader no end of input would ever be reported, so it is declared here; otherwise
    // --exit-on-eof could not take effect.
    if (!StartConsoleReader()) g_sim.inputEnded = true;
    // Starts the script, or prints the first prompt, without waiting for a message. A quit in the
    // script is kept as a quit message and ends the loop below.
    RunQueue();

    MSG msg;
    // The result is 0 for the quit message and -1 for an error, and both must end the loop.
    // Commands that other processes send to the window are also delivered inside this call.
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }

    // Goes down first, so the registered window is told as on a `down` command. Clearing the
    // window next tells clients that the simulator has quit and lets another one start.
    if (s.available) GoDown();
    s.commandWindow = 0;
    // Clients may keep the event alive after this process, and a signal left set would tell the
    // next waiter that a simulator is ready.
    if (g_sim.readyEvent) ResetEvent(g_sim.readyEvent);
    DestroyWindow(g_sim.window);
    if (g_sim.log) fclose(g_sim.log);
    if (g_sim.changeTimes) fclose(g_sim.changeTimes);
    Say("quit");
    /* The console reader may sit in a read of standard input; ending the
     * process ends it too. */
    fflush(stdout);
    ExitProcess(0);
    return 0;
}

}  // namespace ostrel
}  // namespace vesk

int main(int argc, char** argv) {
    return vesk::ostrel::Main(argc, argv);
}
