/*
 * This file contains the host replacements of the system services in
 * platform/system.h: a small window and message model, registered messages,
 * registry values, a logger library, message boxes answered by the test,
 * and the two time conversions with Windows' rules.
 */
#include "platform/system.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>

#include "platform/host/machine.h"
#include "vesk.h"

namespace vesk {
namespace host {

namespace {

// An opaque number, never dereferenced: LoadLibraryAt hands it out and FindEntryPoint compares
// against it.
constexpr uint64_t kLoggerModule = 0x51F00000;

/* The host's machine is one real process, so the machine-wide lock is a
 * recursive mutex that all its threads share. */
std::recursive_timed_mutex g_accidListLock;
// Counted beside the mutex because a standard mutex cannot be asked who holds it. UnlockAccidList
// uses it to ignore a thread that holds nothing, and CountQuestion to see whether a question was
// asked under the lock.
thread_local int t_accidListDepth = 0;
/* How far sys::TickMilliseconds runs ahead of the real clock. */
std::atomic<DWORD> g_clockAhead{0};
thread_local DWORD t_lastError = 0;
// Raised only around the timed wait in LockAccidList; atomic so that another thread can read it
// while the waiter is blocked.
std::atomic<int> g_accidListWaiters{0};

// Keeps the raw format beside the expanded text, so either can be examined. vsnprintf cuts the
// text at 4095 characters and always terminates it.
int VESK_CDECL FakeAppDebug(const char* identity, const char* format, va_list args) {
    char text[4096];
    vsnprintf(text, sizeof text, format, args);
    M().reports.push_back(LoggedReport{identity, format, text});
    return 1;
}
void VESK_CDECL FakeStartLogger() {}
void VESK_CDECL FakeStartLoggerClient() {}

// Killed windows stay in the map with alive cleared, so a stale handle gives nullptr here just as
// an unknown one does.
Window* Find(HWND w) {
    auto it = M().windows.find(w);
    return it == M().windows.end() || !it->second.alive ? nullptr : &it->second;
}

// Handles start at 0x10000, step by 0x10 and are not reused, so an old handle cannot come to mean
// a newer window. The owner is the simulated pid without the 0x1000 that sys::CurrentProcessId
// adds.
HWND NewWindow(const std::string& cls, const std::string& title, WNDPROC proc) {
    Machine& m = M();
    HWND w = reinterpret_cast<HWND>(m.nextWindow);
    m.nextWindow += 0x10;
    m.windows[w] = Window{m.current->pid, cls, title, proc, true};
    return w;
}

}  // namespace

// Without a procedure the window is left out of LiveWindowCount, and PumpMessages leaves its posts
// in the queue for PostsTo to find.
HWND NewClientWindow() {
    return NewWindow("client", "", nullptr);
}

// Leaves the window's timers in place, unlike sys::DestroyWindow; FireTimers passes over them
// because Find no longer returns the window.
void KillWindow(HWND w) {
    if (Window* win = Find(w)) win->alive = false;
}

bool WindowAlive(HWND w) {
    return Find(w) != nullptr;
}

int LiveWindowCount() {
    int n = 0;
    for (auto& [h, w] : M().windows) n += w.alive && w.proc != nullptr;
    return n;
}

std::string WindowClass(HWND w) {
    return Find(w) ? Find(w)->cls : "";
}
std::string WindowTitle(HWND w) {
    return Find(w) ? Find(w)->title : "";
}
DWORD WindowOwner(HWND w) {
    return Find(w) ? Find(w)->owner : 0;
}

std::vector<Posted> PostsTo(HWND w) {
    std::vector<Posted> out;
    for (const Posted& p : M().posted) {
        if (p.window == w) out.push_back(p);
    }
    return out;
}

std::vector<Posted> AllPosts() {
    return {M().posted.begin(), M().posted.end()};
}
void ClearPosts() {
    M().posted.clear();
}

// Runs until the queue is empty, so messages posted by a procedure during the pump are delivered
// in the same call; a procedure that reposts on every message would keep it from returning. Posts
// to dead windows or windows without a procedure are kept in order and not counted. With one post
// to a hidden window, one to a client window and one thread message queued, it returns 1 and
// leaves the client's post.
int PumpMessages() {
    int delivered = 0;
    std::deque<Posted> keep;
    while (!M().posted.empty()) {
        // Copied and removed before the call, since the procedure may itself post and so change
        // the queue.
        Posted p = M().posted.front();
        M().posted.pop_front();
        if (p.window == nullptr) continue; /* a thread message: retrieved, no procedure */
        // Looked up at delivery, not at posting: a window destroyed by an earlier message of this
        // pump is no longer called.
        Window* w = Find(p.window);
        if (w != nullptr && w->proc != nullptr) {
            w->proc(p.window, p.message, p.wParam, p.lParam);
            ++delivered;
        } else {
            keep.push_back(p);
        }
    }
    // The loop ends only with an empty queue, so this assignment overwrites no message.
    M().posted = std::move(keep);
    return delivered;
}

// Calls the procedure directly, ahead of anything still queued for the window.
LRESULT SendToWindow(HWND w, UINT message, WPARAM wParam, LPARAM lParam) {
    Window* win = Find(w);
    if (win == nullptr || win->proc == nullptr) return 0;
    return win->proc(w, message, wParam, lParam);
}

// Mixes all four arguments into the result, so a caller can check that they were passed on as
// given. Window 0x10000, message 0x10, wParam 1 and lParam 0 give 0x10000 ^ 0x100 ^ 3 ^ 0x5A5A =
// 0x15B59.
LRESULT DefaultProcResult(HWND w, UINT message, WPARAM wParam, LPARAM lParam) {
    return static_cast<LRESULT>(reinterpret_cast<uintptr_t>(w) ^ (uintptr_t{message} << 4) ^
                                (wParam * 3) ^ static_cast<uintptr_t>(lParam * 5) ^ 0x5A5A);
}

bool ClassRegistered(const std::string& name) {
    return M().classes[M().current->pid].count(name) != 0;
}

// Looks up without registering; 0 cannot be mistaken for a registered message, as those numbers
// start at 0xC000.
UINT MessageNumber(const std::string& name) {
    auto it = M().messages.find(name);
    return it == M().messages.end() ? 0 : it->second;
}

void SetFocus(HWND w) {
    M().focus = w;
}

// The joined string must be built exactly as ReadMachineRegistryValue builds it, or the value is
// not found. The bytes may contain zeros, since their length is kept with them.
void SetRegistryValue(const std::string& key, const std::string& name, const std::string& bytes) {
    M().registry[key + "\\" + name] = bytes;
}
void ClearRegistry() {
    M().registry.clear();
}

void SetLogger(LoggerLibrary state) {
    M().logger = state;
}
std::vector<std::string> LibraryLoads() {
    return M().loads;
}
std::vector<LoggedReport> Reports() {
    return M().reports;
}
std::vector<std::string> ReportTexts() {
    std::vector<std::string> out;
    for (const auto& r : M().reports) out.push_back(r.text);
    return out;
}
void ClearReports() {
    M().reports.clear();
}

// Replaces any answers still unused; ShowMessageBox takes them from the front, one per box.
void AnswerBoxes(std::vector<int> answers) {
    M().answers.assign(answers.begin(), answers.end());
}
std::vector<Box> Boxes() {
    return M().boxes;
}
int DebugBreaks() {
    return M().debugBreaks;
}
void SetTimeZoneBias(LONG minutes) {
    M().bias = minutes;
}
void SetAccidListLock(bool enabled) {
    M().accidListLock = enabled;
}
void SetAccidListLockResult(sys::LockResult result) {
    M().lockResult = result;
}
void AdvanceClock(DWORD milliseconds) {
    g_clockAhead += milliseconds;
}

DWORD LastAccidListLockWait() {
    return M().lastLockWait;
}
int LiveTimers() {
    return static_cast<int>(M().timers.size());
}
// Each call delivers one round, whatever interval was asked for, and the timers stay set for the
// next. It walks a copy because a procedure may start or stop timers: one started during the round
// waits for the next, and one stopped during it is still delivered if its window lives.
int FireTimers() {
    int delivered = 0;
    auto timers = M().timers;
    for (const auto& [w, id] : timers) {
        Window* win = Find(w);
        if (win != nullptr && win->proc != nullptr) {
            win->proc(w, WM_TIMER, id, 0);
            ++delivered;
        }
    }
    return delivered;
}
DWORD LastErrorCode() {
    return t_lastError;
}
int AccidListLockDepth() {
    return t_accidListDepth;
}
int AccidListLockWaiters() {
    return g_accidListWaiters;
}
ProcessQuestions ProcessQuestionsAsked() {
    return M().processQuestions;
}
void ClearProcessQuestions() {
    M().processQuestions = ProcessQuestions{};
}

}  // namespace host

namespace sys {

using namespace host;

// Returns 0 or an error code. Classes are kept per simulated process, so two processes may
// register the same name; a second registration within one process keeps the first procedure.
DWORD RegisterWindowClass(HINSTANCE instance, const char* className, WNDPROC proc) {
    Record("SysRegisterWindowClass", {Arg(instance), Arg(reinterpret_cast<void*>(proc))});
    if (ShouldFail(Fault::kClassRegister)) return M().faults[int(Fault::kClassRegister)].error;
    auto& mine = M().classes[M().current->pid];
    if (!mine.emplace(className, proc).second) return ERROR_CLASS_ALREADY_EXISTS;
    return 0;
}

// Windows already created are unaffected, because each holds its own copy of the procedure.
DWORD UnregisterWindowClass(const char* className, HINSTANCE instance) {
    Record("SysUnregisterWindowClass", {Arg(instance)});
    if (ShouldFail(Fault::kClassUnregister)) {
        return M().faults[int(Fault::kClassUnregister)].error;
    }
    if (M().classes[M().current->pid].erase(className) == 0) return ERROR_CLASS_DOES_NOT_EXIST;
    return 0;
}

// Numbers are shared by all simulated processes: the first name gets 0xC000, the next 0xC001, and
// asking again for a known name returns its old number.
UINT RegisterMessage(const char* name) {
    Record("SysRegisterMessage " + std::string(name));
    if (ShouldFail(Fault::kMessageRegister)) return 0;
    Machine& m = M();
    auto it = m.messages.find(name);
    if (it != m.messages.end()) return it->second;
    return m.messages[name] = m.nextMessage++;
}

// The class must have been registered by the current process; a class of another process counts as
// absent and gives nullptr.
HWND CreateHiddenWindow(const char* className, const char* title, HINSTANCE instance) {
    Guard guard;
    Record("SysCreateHiddenWindow", {Arg(instance)});
    if (ShouldFail(Fault::kWindowCreate)) return nullptr;
    auto& mine = M().classes[M().current->pid];
    auto cls = mine.find(className);
    if (cls == mine.end()) return nullptr;
    return NewWindow(className, title, cls->second);
}

void DestroyWindow(HWND window) {
    Guard guard;
    Record("SysDestroyWindow", {Arg(window)});
    KillWindow(window);
    for (auto it = M().timers.begin(); it != M().timers.end();) {
        // Erasing invalidates the iterator, so the walk goes on from the one erase returns.
        it = it->first == window ? M().timers.erase(it) : std::next(it);
    }
}

LRESULT DefaultWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefaultProcResult(window, message, wParam, lParam);
}

/* As PostMessage: a null window posts a thread message to the calling
 * thread's own queue, which succeeds; any other window must be alive. */
BOOL PostToWindow(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    Guard guard;
    Record("SysPost", {Arg(window), message, wParam, static_cast<uint64_t>(lParam)});
    // The fault site is asked first, so it sees this call even when the window is dead.
    if (ShouldFail(Fault::kPost) || (window != nullptr && Find(window) == nullptr)) return FALSE;
    M().posted.push_back(Posted{window, message, wParam, lParam});
    return TRUE;
}

HWND FocusWindow() {
    return M().focus;
}

bool WindowExists(HWND window) {
    Guard guard;
    return Find(window) != nullptr;
}

void SetWindowMark(HWND window, bool on) {
    Guard guard;
    if (Window* w = Find(window)) w->marked = on;
}

// A dead window reads as unmarked, even if its mark was set while it lived.
bool WindowMarked(HWND window) {
    Guard guard;
    Window* w = Find(window);
    return w != nullptr && w->marked;
}

// Returns the length that fitted, not the length wanted: version 1.2.3 with size 4 leaves "1.2"
// and returns 3.
int LoadStringResource(HINSTANCE, UINT id, char* buffer, int size) {
    if (id != 1 || size <= 0) return 0;
    /* What VESK.dll's string resource holds, from the same numbers. */
    snprintf(buffer, static_cast<size_t>(size), "%d.%d.%d", VESK_VERSION_MAJOR, VESK_VERSION_MINOR,
             VESK_VERSION_PATCH);
    return static_cast<int>(strlen(buffer));
}

// Simulated process 1 appears as 0x1001. Ended adds the same offset when it matches an identity,
// so the two must change together.
DWORD CurrentProcessId() {
    return 0x1000 + M().current->pid;
}

/* Also written to stderr: a death test sees the break only in the output
 * of the process that ended. */
void BreakIntoDebugger() {
    ++M().debugBreaks;
    fputs("host: debugger break\n", stderr);
}

// _exit skips exit handlers and static destructors, so nothing of the library runs after this
// point.
void EndProcessNow() {
    _exit(kEndProcessExitCode);
}

RegistryRead ReadMachineRegistryValue(const char* subKey, const char* name, void* buffer,
                                      DWORD size, DWORD* bytesRead) {
    auto it = M().registry.find(std::string(subKey) + "\\" + name);
    if (it == M().registry.end()) return RegistryRead::kAbsent;
    // An exact fit is accepted and no terminator is added. On this return, as for an absent value,
    // buffer and bytesRead are left untouched.
    if (it->second.size() > size) return RegistryRead::kTooLong;
    memcpy(buffer, it->second.data(), it->second.size());
    *bytesRead = static_cast<DWORD>(it->second.size());
    return RegistryRead::kRead;
}

void* LoadLibraryAt(const char* path) {
    // Logged before any check, so failed attempts show up in LibraryLoads too.
    M().loads.push_back(path);
    if (M().logger == LoggerLibrary::kAbsent) return nullptr;
    size_t n = strlen(path);
    // Compares the last 11 characters, the length of the name, with case significant; the length
    // test keeps the pointer from starting before the path.
    if (n < 11 || strcmp(path + n - 11, "QFDEBUG.DLL") != 0) return nullptr;
    return reinterpret_cast<void*>(kLoggerModule);
}

void* FindEntryPoint(void* library, const char* name) {
    if (library != reinterpret_cast<void*>(kLoggerModule)) return nullptr;
    if (strcmp(name, "qfAppDebug") == 0) return reinterpret_cast<void*>(FakeAppDebug);
    if (strcmp(name, "qfDebugStartLogger") == 0) return reinterpret_cast<void*>(FakeStartLogger);
    // In the kMissingEntryPoint state only this name is lacking: the library still loads and the
    // other two are found.
    if (strcmp(name, "qfDebugStartLoggerClient") == 0 &&
        M().logger != LoggerLibrary::kMissingEntryPoint) {
        return reinterpret_cast<void*>(FakeStartLoggerClient);
    }
    return nullptr;
}

namespace {
HWINSTA const kOwnStation = reinterpret_cast<HWINSTA>(uintptr_t{0xA1});
HWINSTA const kInteractive = reinterpret_cast<HWINSTA>(uintptr_t{0xA2});
HDESK const kOwnDesktop = reinterpret_cast<HDESK>(uintptr_t{0xB1});
HDESK const kDefault = reinterpret_cast<HDESK>(uintptr_t{0xB2});
}  // namespace

HWINSTA ProcessWindowStation() {
    return M().onInteractiveStation ? kInteractive : kOwnStation;
}
HWINSTA OpenWindowStationForBox(const char* name) {
    Record("SysOpenStation " + std::string(name));
    return ShouldFail(Fault::kOpenStation) ? nullptr : kInteractive;
}
// Any handle but the interactive one, null included, puts the process back on its own station.
bool SetProcessWindowStation(HWINSTA station) {
    Record("SysSetStation", {Arg(station)});
    M().onInteractiveStation = station == kInteractive;
    return true;
}
void CloseWindowStation(HWINSTA station) {
    Record("SysCloseStation", {Arg(station)});
}
HDESK ThreadDesktop() {
    return M().onInteractiveDesktop ? kDefault : kOwnDesktop;
}
HDESK OpenDesktopForBox(const char* name) {
    Record("SysOpenDesktop " + std::string(name));
    return ShouldFail(Fault::kOpenDesktop) ? nullptr : kDefault;
}
bool SetThreadDesktop(HDESK desktop) {
    Record("SysSetDesktop", {Arg(desktop)});
    M().onInteractiveDesktop = desktop == kDefault;
    return true;
}
void CloseDesktop(HDESK desktop) {
    Record("SysCloseDesktop", {Arg(desktop)});
}

int ShowMessageBox(HWND owner, const char* text, const char* caption, UINT type) {
    Record("SysMessageBox", {Arg(owner), type});
    Machine& m = M();
    // The last field records whether both station and desktop were interactive when the box was
    // shown; one of them alone is not enough.
    m.boxes.push_back(
        Box{owner, text, caption, type, m.onInteractiveStation && m.onInteractiveDesktop});
    if (m.answers.empty()) return IDYES;
    int a = m.answers.front();
    m.answers.pop_front();
    return a;
}

BOOL IsCharAlphaNumeric(char c) {
    /* Windows-1252 as Windows classifies it: ASCII letters and digits, the
     * letters of the upper half (0x83, the modifier circumflex 0x88, 0x8A,
     * 0x8C, 0x8E, 0x9A, 0x9C, 0x9E, 0x9F, the ordinals, micro, and 0xC0-0xFF
     * but for the two signs) and the superscript digits 0xB2, 0xB3, 0xB9. */
    unsigned char u = static_cast<unsigned char>(c);
    if ((u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z')) return TRUE;
    switch (u) {
        case 0x83:
        case 0x88:
        case 0x8A:
        case 0x8C:
        case 0x8E:
        case 0x9A:
        case 0x9C:
        case 0x9E:
        case 0x9F:
        case 0xAA:
        case 0xB2:
        case 0xB3:
        case 0xB5:
        case 0xB9:
        case 0xBA:
            return TRUE;
        default:
            break;
    }
    // 0xD7 is the multiplication sign and 0xF7 the division sign. The comparison relies on u being
    // unsigned, as a signed char would make the upper half negative.
    return u >= 0xC0 && u != 0xD7 && u != 0xF7;
}

ProcessIdentity CurrentProcessIdentity() {
    return ProcessIdentity{CurrentProcessId(), M().current->start, 0};
}

namespace {

// A batch counts as one question about many processes: asking for five at once adds 1 to questions
// and 5 to processes. The locked count grows only if the asking thread itself holds the accid list
// lock.
void CountQuestion(int processes) {
    ProcessQuestions& q = M().processQuestions;
    ++q.questions;
    q.processes += processes;
    if (t_accidListDepth > 0) q.processesLocked += processes;
}

// The start value must match as well as the id, so a process that merely has the same id is not
// taken for the one asked about. An identity that matches no process counts as ended.
bool Ended(const ProcessIdentity& process) {
    for (const auto& p : M().processes) {
        if (0x1000 + p->pid == process.id && p->start == process.startLow &&
            process.startHigh == 0) {
            return !p->alive;
        }
    }
    return true;
}

}  // namespace

bool ProcessEnded(const ProcessIdentity& process) {
    Guard guard;
    CountQuestion(1);
    return Ended(process);
}

// Holds the guard across the whole batch, so in threaded mode the answers describe one state of
// the machine. `ended` needs room for `count` entries.
void ProcessesEnded(const ProcessIdentity* processes, int count, bool* ended) {
    Guard guard;
    CountQuestion(count);
    for (int i = 0; i < count; ++i) ended[i] = Ended(processes[i]);
}

void SetLastErrorCode(DWORD code) {
    t_lastError = code;
}

void StartTimer(HWND window, WPARAM id, UINT /*milliseconds*/) {
    Guard guard;
    Record("SysStartTimer", {Arg(window), id});
    // A set, so starting the same window and id again still leaves one timer.
    M().timers.insert({window, id});
}

void StopTimer(HWND window, WPARAM id) {
    Guard guard;
    Record("SysStopTimer", {Arg(window), id});
    M().timers.erase({window, id});
}

// The wait is noted first, so LastAccidListLockWait reports it even when the result is forced. A
// forced result, or a disabled lock, returns without touching the mutex or the depth.
LockResult LockAccidList(DWORD waitMilliseconds) {
    M().lastLockWait = waitMilliseconds;
    if (M().lockResult != LockResult::kTaken) return M().lockResult;
    if (!M().accidListLock) return LockResult::kTaken;
    ++g_accidListWaiters;
    // The mutex is recursive: a thread that already holds it gets it again at once, and must then
    // unlock as many times as it locked.
    bool taken = g_accidListLock.try_lock_for(std::chrono::milliseconds(waitMilliseconds));
    --g_accidListWaiters;
    if (!taken) return LockResult::kTimedOut;
    ++t_accidListDepth;
    return LockResult::kTaken;
}

void UnlockAccidList() {
    // Unlocking a mutex the thread does not own is undefined, hence the depth test. The lock must
    // not be disabled while held, since this return would then leave the mutex taken.
    if (!M().accidListLock || t_accidListDepth == 0) return;
    --t_accidListDepth;
    g_accidListLock.unlock();
}

namespace {

bool IsLeap(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// The month must be 1 to 12, as it indexes the table.
int DaysInMonth(int y, int m) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeap(y) ? 29 : days[m - 1];
}

/* Days from 1 January 1601 to the given date. */
int64_t DaysSince1601(int y, int m, int d) {
    int64_t years = y - 1601;
    // 1601 begins a 400-year cycle, so plain division counts the leap days of the years before y.
    // For 1 January 1605, years is 4 and the sum 1460 + 1 = 1461, with the leap day of 1604
    // included.
    int64_t days = years * 365 + years / 4 - years / 100 + years / 400;
    for (int i = 1; i < m; ++i) days += DaysInMonth(y, i);
    return days + d - 1;
}

// A FILETIME counts units of 100 nanoseconds.
constexpr int64_t kTicksPerSecond = 10000000;

}  // namespace

BOOL SystemTimeToFileTime(const SYSTEMTIME* st, FILETIME* ft) {
    if (ShouldFail(Fault::kTimeConvert)) return FALSE;
    // The month is tested before the day because DaysInMonth would otherwise index outside its
    // table. The upper year limit also keeps the tick count within a signed 64-bit integer.
    if (st->wYear < 1601 || st->wYear > 30827 || st->wMonth < 1 || st->wMonth > 12 ||
        st->wDay < 1 || st->wDay > DaysInMonth(st->wYear, st->wMonth) || st->wHour > 23 ||
        st->wMinute > 59 || st->wSecond > 59 || st->wMilliseconds > 999) {
        return FALSE;
    }
    // The day count is 64-bit, which widens the whole sum. One second past midnight on 2 January
    // 1601 gives 86401 seconds, or 864010000000 ticks.
    int64_t seconds = DaysSince1601(st->wYear, st->wMonth, st->wDay) * 86400 + st->wHour * 3600 +
                      st->wMinute * 60 + st->wSecond;
    uint64_t ticks =
        static_cast<uint64_t>(seconds * kTicksPerSecond + int64_t{st->wMilliseconds} * 10000);
    ft->dwLowDateTime = static_cast<DWORD>(ticks);
    ft->dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    return TRUE;
}

BOOL LocalFileTimeToFileTime(const FILETIME* local, FILETIME* utc) {
    if (ShouldFail(Fault::kTimeConvert)) return FALSE;
    uint64_t ticks = (uint64_t{local->dwHighDateTime} << 32) | local->dwLowDateTime;
    // UTC is local time plus the bias: 300 minutes add 180000000000 ticks, five hours. A negative
    // bias wraps when cast to unsigned, and the modular addition then subtracts it.
    ticks += static_cast<uint64_t>(int64_t{M().bias} * 60 * kTicksPerSecond);
    utc->dwLowDateTime = static_cast<DWORD>(ticks);
    utc->dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    return TRUE;
}

// The result wraps at 32 bits, after about 49.7 days, so elapsed time should be taken by unsigned
// subtraction rather than by comparing two readings.
DWORD TickMilliseconds() {
    const auto since = std::chrono::steady_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    return static_cast<DWORD>(ms) + g_clockAhead.load();
}

}  // namespace sys
}  // namespace vesk
