/*
 * The host replacements of the platform, as tests drive them.
 *
 * Everything the library calls (system services, HALSPT, QFHEAP) is modelled
 * in process: windows and their posted messages, registered messages,
 * registry values, a logger library that can be present or absent, message
 * boxes answered by the test, a tag database, heaps that count live blocks.
 * Every call of HALSPT and QFHEAP, and the system calls that matter to the
 * library's contracts, is recorded in order. Each call that can fail has a
 * fault site; a test can make the Nth call of a site fail, or the Nth
 * injectable call overall (for sweeps over every failure path).
 *
 * Reset() gives a fresh machine: one process, no windows, no heaps, empty
 * shared section.
 */
#ifndef VESK_PLATFORM_HOST_HOST_H
#define VESK_PLATFORM_HOST_HOST_H

#include <stdint.h>

#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "catalogue/shared_section.h"
#include "platform/system.h"
#include "platform/types.h"

namespace vesk {
namespace host {

/* ---- machine and processes ---- */

/* A fresh machine: clears every model, the call log, the faults, the shared
 * section, and gives process 1 fresh per-process state (not yet loaded). */
void Reset();

/* Loads the library into the current process: DllMain(process attach). */
void LoadLibraryIntoProcess();

/* One simulated process: its own copy of the library's per-process state
 * (opaque bytes here, platform/process.h) and its own process id (window
 * classes and windows belong to a process). */
struct Process {
    DWORD pid;
    DWORD start; /* when it was created, in the machine's own ticks */
    bool alive;
    std::vector<unsigned char> libraryState;
};

/* Makes a new process (not yet current). */
Process* NewProcess();
/* Makes a new process that gets the id of one that ended (a later start). */
Process* ReuseProcessId(const Process* ended);
/* Ends a process as if it was killed: its windows and timers go with it,
 * and the library's records of it stay where they are. */
void KillProcess(Process* p);

/* What a process killed in the middle of a call of the library throws: the
 * stack unwinds (a lock it held is left, as an ended holder leaves one)
 * and the test goes on as another process. */
struct ProcessDied {};
/* The nth recorded platform call from now (1-based) does not happen: the
 * current process is killed just before it and ProcessDied is thrown.
 * 0 stops it. */
void DieAtCall(int n);
/* Recorded platform calls made since Reset or the last ClearCalls, counted
 * also while the call log is cleared; what DieAtCall counts. */
int RecordedCalls();
/* Makes `p` the current process: the library's per-process state in force is its own. */
void SwitchTo(Process* p);
Process* CurrentProcess();
/* The module instance the library receives in DllMain. */
HINSTANCE LibraryInstance();

/* ---- fault injection ---- */

enum class Fault {
    kClassRegister,   /* sys::RegisterWindowClass (error from FailWith, default 8) */
    kClassUnregister, /* sys::UnregisterWindowClass */
    kMessageRegister, /* sys::RegisterMessage gives 0 */
    kWindowCreate,    /* sys::CreateHiddenWindow gives null */
    kPost,            /* sys::PostToWindow gives 0 */
    kOpenStation,     /* sys::OpenWindowStationForBox gives null */
    kOpenDesktop,     /* sys::OpenDesktopForBox gives null */
    kTimeConvert,     /* either time conversion gives 0 */
    kHeapStartup,     /* QFHEAP 35 gives 0 */
    kHeapCreate,      /* QFHEAP 33 gives 0 */
    kAlloc,           /* QFHEAP 28 gives 0 */
    kRdbAvailable,    /* HALSPT 143 gives 0 */
    kAttach,          /* HALSPT 124 gives 0 */
    kRegisterNotOk,   /* HALSPT 429 gives 0 */
    kTagLookup,       /* HALSPT 144 gives 0 */
    kActivate,        /* HALSPT 128 gives 0 */
    kCommandProcess,  /* HALSPT 437 leaves the block unmarked */
    kCount
};
const char* FaultName(Fault f);

/* The nth call (1-based, counted from now) of the site fails; with
 * `everyAfter`, that call and every later one fail. */
void FailNth(Fault site, int n, bool everyAfter = false);
/* The error number a failing class (un)registration leaves as last error. */
void FailWith(Fault site, DWORD error);
/* Stops all failing of the site. */
void StopFailing(Fault site);
/* The nth injectable call overall (any site, counted from now) fails. */
void FailNthCall(int n);
/* Number of injectable calls made since Reset or the last ClearFaults. */
int InjectableCalls();
void ClearFaults();

/* Used by the replacements themselves: whether this call of the site fails. */
bool ShouldFail(Fault site);

/* ---- the call log ---- */

struct Call {
    std::string name;
    std::vector<uint64_t> args;
    bool operator==(const Call& o) const { return name == o.name && args == o.args; }
};
std::ostream& operator<<(std::ostream& os, const Call& c);

const std::vector<Call>& Calls();
void ClearCalls();
/* Only the calls whose names start with `prefix` ("Hal", "QfHeap", "Sys"). */
std::vector<Call> CallsStartingWith(const std::string& prefix);
std::vector<std::string> CallNames(const std::string& prefix = "");
void Record(const std::string& name, std::vector<uint64_t> args = {});

template <typename T>
uint64_t Arg(T* p) {
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p));
}

/* ---- windows and messages ---- */

struct Posted {
    HWND window; /* null for a thread message, posted to the caller's queue */
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

/* A client window of the current process (no procedure; posts are kept). */
HWND NewClientWindow();
/* Destroys a window as if its process ended; later posts to it fail. */
void KillWindow(HWND w);
bool WindowAlive(HWND w);
int LiveWindowCount();
/* Class name, title and owning process of a live window. */
std::string WindowClass(HWND w);
std::string WindowTitle(HWND w);
DWORD WindowOwner(HWND w);
/* Messages posted to a window and not yet pumped. */
std::vector<Posted> PostsTo(HWND w);
std::vector<Posted> AllPosts();
void ClearPosts();
/* Delivers every queued post to windows that have a procedure (the
 * library's own windows) and takes the thread messages off the queue, as a
 * message loop does; returns how many were delivered to a procedure. */
int PumpMessages();
/* Sends a message to a window's procedure at once, as the runtime does. */
LRESULT SendToWindow(HWND w, UINT message, WPARAM wParam, LPARAM lParam);
/* What the default window procedure returns for a message: a value derived
 * from the arguments, so a test can see it was passed through unchanged. */
LRESULT DefaultProcResult(HWND w, UINT message, WPARAM wParam, LPARAM lParam);
/* Whether the class is registered in the current process. */
bool ClassRegistered(const std::string& name);
UINT MessageNumber(const std::string& name);
void SetFocus(HWND w);
/* Timers started on the library's windows and not stopped. */
int LiveTimers();
/* Delivers WM_TIMER once to each window with a live timer; returns how
 * many were delivered. */
int FireTimers();
/* The calling thread's last error, as the library set it. */
DWORD LastErrorCode();

/* ---- registry, logger library, boxes ---- */

void SetRegistryValue(const std::string& key, const std::string& name, const std::string& bytes);
void ClearRegistry();

enum class LoggerLibrary { kAbsent, kPresent, kMissingEntryPoint };
void SetLogger(LoggerLibrary state);
/* Paths given to LoadLibraryAt, in order. */
std::vector<std::string> LibraryLoads();

struct LoggedReport {
    std::string identity;
    std::string format;
    std::string text; /* formatted by the logger from the list it was given */
};
std::vector<LoggedReport> Reports();
/* Only the formatted texts. */
std::vector<std::string> ReportTexts();
void ClearReports();

struct Box {
    HWND owner;
    std::string text;
    std::string caption;
    UINT type;
    bool onInteractiveDesktop; /* shown while the process was on WinSta0\Default */
};
/* Answers for the next boxes, in order; once used up a box answers IDYES. */
void AnswerBoxes(std::vector<int> answers);
std::vector<Box> Boxes();

/* ---- debugger and process end ---- */

int DebugBreaks();
/* EndProcessNow ends the (real) process with this exit code. */
constexpr int kEndProcessExitCode = 86;

/* ---- time ---- */

/* The local zone's current bias in minutes (UTC = local + bias), daylight
 * saving included, as the local-to-UTC conversion applies it. */
void SetTimeZoneBias(LONG minutes);

/* ---- threads and the machine-wide lock ---- */

/* Threaded mode, for stress tests and benchmarks: each replacement holds
 * one lock of the machine while it runs, as the real services are safe to
 * call from any thread, and the call log records nothing. Several threads
 * may then call the library at once, all in the current process. Off after
 * Reset. */
void SetThreaded(bool on);
/* With false, sys::LockAccidList and UnlockAccidList do nothing, to show
 * what the lock prevents. On after Reset. */
void SetAccidListLock(bool enabled);
/* Makes sys::LockAccidList give `result` at once, as when a foreign
 * process held the lock for the whole wait (kTimedOut) or squatted its
 * name (kUnusable); kTaken (after Reset) lets it work again. */
void SetAccidListLockResult(sys::LockResult result);
/* The wait the library asked for when it last took the lock. */
DWORD LastAccidListLockWait();
/* Moves sys::TickMilliseconds on, as though that much time had passed;
 * from any thread. */
void AdvanceClock(DWORD milliseconds);
/* How often the calling thread holds the ACCID list lock now. */
int AccidListLockDepth();
/* Threads waiting for the ACCID list lock at this moment. */
int AccidListLockWaiters();

/* What the library asked the system about processes since Reset or the
 * last ClearProcessQuestions: whether they ended (sys::ProcessEnded and
 * sys::ProcessesEnded). */
struct ProcessQuestions {
    int questions;       /* calls */
    int processes;       /* processes asked about, in all */
    int processesLocked; /* of those, asked while the ACCID list lock was held */
};
ProcessQuestions ProcessQuestionsAsked();
void ClearProcessQuestions();

/* ---- heap library ---- */

int HeapStarts(); /* QfHeapStartup calls that succeeded minus QfHeapShutdown calls */
int LiveHeaps();  /* heaps created and not destroyed */
int LiveBlocks(); /* blocks allocated and not freed (destroyed heaps take theirs) */
int LiveBlocksIn(HANDLE heap);
/* A new block is filled with this byte, so nothing relies on its content. */
constexpr uint8_t kFreshBlockByte = 0xCD;

/* ---- tag database ---- */

struct TagField {
    double analog = 0;
    DWORD discrete = 0;
    std::string text;
};

struct Tag {
    std::string name;
    BYTE type = 0;
    DWORD discrete = 0; /* what the discrete read returns (the library keeps the low byte) */
    double analog = 0;
    std::string message;
    SYSTEMTIME time{};
    DWORD quality = 0;
    std::map<WORD, TagField> fields;
};

/* Adds a tag after the highest index in use (1, 2, ... on a fresh
 * machine); returns its index, or 0 when 0xFFFF is taken. The lookup is
 * exact and finds the lowest index of a name. */
WORD AddTag(const std::string& name, BYTE type);
/* Adds a tag at a chosen index, 1 to 0xFFFF, in place of any tag there:
 * a TagIndex is 16 bits wide, so tests can place tags above 0xFF. Returns
 * the index, or 0 for index 0. */
WORD AddTagAt(const std::string& name, BYTE type, WORD index);
/* Makes the lookup of `name` answer `index` (remote references, odd names). */
void AliasTag(const std::string& name, WORD index);
Tag& TagAt(WORD index);

void SetRdbAvailable(bool available);
/* Connection ids handed out by attach start here and count up. */
void SetNextConnectionId(DWORD id);
/* The window currently registered for the not-OK message (null when none). */
HWND RegisteredNotOkWindow();
/* Returned by the notification-state exchange for a connection that was never set. */
void SetInitialNotifyState(DWORD state);
/* What the real-to-integer conversion returns; by default it rounds half
 * away from zero and saturates. */
void SetRealToInt(std::function<LONG(double)> convert);

/* Copies of every command block handed to the command send, in order. */
struct SentCommand {
    DWORD msgId;
    void* block;
    uint8_t bytes[160];
};
std::vector<SentCommand> SentCommands();
/* Forgets the blocks kept so far, so long runs do not grow the record. */
void ClearSentCommands();
/* Runs inside the command send, before the block is marked processed. */
void OnCommand(std::function<void(void* block)> handler);

}  // namespace host
}  // namespace vesk

#endif
