/*
 * This file contains the Win32 binding of the system services declared in
 * platform/system.h. Each function is a thin forward to the Windows call
 * that the contract in system.h names; nothing here decides anything.
 */
#include "platform/system.h"

#include <sddl.h>

#include <algorithm>
#include <utility>

namespace vesk {
namespace sys {

namespace {

/* A failed call whose last error is 0 still has to read as a failure to a
 * caller that takes 0 for success. */
DWORD LastErrorOfFailure() {
    DWORD error = ::GetLastError();
    return error != 0 ? error : ERROR_GEN_FAILURE;
}

}  // namespace

/* ---- windows and messages ---- */

DWORD RegisterWindowClass(HINSTANCE instance, const char* className, WNDPROC proc) {
    WNDCLASSA wc = {};
    wc.style = 0;
    wc.lpfnWndProc = proc;
    wc.cbClsExtra = 0;
    wc.cbWndExtra = 0;
    wc.hInstance = instance;
    wc.hIcon = nullptr;
    wc.hCursor = ::LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
    wc.hbrBackground = static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH));
    wc.lpszMenuName = nullptr;
    wc.lpszClassName = className;
    return ::RegisterClassA(&wc) != 0 ? 0 : LastErrorOfFailure();
}

DWORD UnregisterWindowClass(const char* className, HINSTANCE instance) {
    return ::UnregisterClassA(className, instance) ? 0 : LastErrorOfFailure();
}

UINT RegisterMessage(const char* name) {
    return ::RegisterWindowMessageA(name);
}

HWND CreateHiddenWindow(const char* className, const char* title, HINSTANCE instance) {
    return ::CreateWindowExA(0, className, title, WS_POPUP, CW_USEDEFAULT, CW_USEDEFAULT,
                             CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, instance, nullptr);
}

void DestroyWindow(HWND window) {
    ::DestroyWindow(window);
}

LRESULT DefaultWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return ::DefWindowProcA(window, message, wParam, lParam);
}

BOOL PostToWindow(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return ::PostMessageA(window, message, wParam, lParam);
}

HWND FocusWindow() {
    return ::GetFocus();
}

bool WindowExists(HWND window) {
    return window != nullptr && ::IsWindow(window) != 0;
}

namespace {
constexpr char kWindowMarkName[] = "Vesk.Mark";
}  // namespace

void SetWindowMark(HWND window, bool on) {
    if (on) {
        ::SetPropA(window, kWindowMarkName, reinterpret_cast<HANDLE>(1));
    } else {
        ::RemovePropA(window, kWindowMarkName);
    }
}

bool WindowMarked(HWND window) {
    return ::GetPropA(window, kWindowMarkName) != nullptr;
}

/* ---- module and process ---- */

int LoadStringResource(HINSTANCE instance, UINT id, char* buffer, int size) {
    return ::LoadStringA(instance, id, buffer, size);
}

DWORD CurrentProcessId() {
    return ::GetCurrentProcessId();
}

void BreakIntoDebugger() {
    ::DebugBreak();
}

void EndProcessNow() {
    /* At once: no DLL detach notifications, no atexit handlers. */
    ::TerminateProcess(::GetCurrentProcess(), 3);
    ::ExitProcess(3);
}

/* ---- registry ---- */

RegistryRead ReadMachineRegistryValue(const char* subKey, const char* name, void* buffer,
                                      DWORD size, DWORD* bytesRead) {
    HKEY key = nullptr;
    if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, subKey, 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return RegistryRead::kAbsent;
    }
    DWORD got = size;
    LONG status = ::RegQueryValueExA(key, name, nullptr, nullptr, static_cast<BYTE*>(buffer), &got);
    ::RegCloseKey(key);
    if (status == ERROR_SUCCESS) {
        *bytesRead = got;
        return RegistryRead::kRead;
    }
    return status == ERROR_MORE_DATA ? RegistryRead::kTooLong : RegistryRead::kAbsent;
}

/* ---- run-time libraries ---- */

void* LoadLibraryAt(const char* path) {
    return reinterpret_cast<void*>(::LoadLibraryA(path));
}

void* FindEntryPoint(void* library, const char* name) {
    return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(library), name));
}

/* ---- message boxes, window stations and desktops ---- */

HWINSTA ProcessWindowStation() {
    return ::GetProcessWindowStation();
}

HWINSTA OpenWindowStationForBox(const char* name) {
    return ::OpenWindowStationA(name, FALSE, MAXIMUM_ALLOWED);
}

bool SetProcessWindowStation(HWINSTA station) {
    return ::SetProcessWindowStation(station) != 0;
}

void CloseWindowStation(HWINSTA station) {
    ::CloseWindowStation(station);
}

HDESK ThreadDesktop() {
    return ::GetThreadDesktop(::GetCurrentThreadId());
}

HDESK OpenDesktopForBox(const char* name) {
    return ::OpenDesktopA(name, 0, FALSE, MAXIMUM_ALLOWED);
}

bool SetThreadDesktop(HDESK desktop) {
    return ::SetThreadDesktop(desktop) != 0;
}

void CloseDesktop(HDESK desktop) {
    ::CloseDesktop(desktop);
}

int ShowMessageBox(HWND owner, const char* text, const char* caption, UINT type) {
    return ::MessageBoxA(owner, text, caption, type);
}

/* ---- processes ---- */

namespace {

bool CreationTime(HANDLE process, FILETIME* created) {
    FILETIME exited, kernel, user;
    return ::GetProcessTimes(process, created, &exited, &kernel, &user) != 0;
}

}  // namespace

ProcessIdentity CurrentProcessIdentity() {
    /* Fixed for the life of the process, so asked once. */
    static ProcessIdentity self = [] {
        FILETIME created = {};
        CreationTime(::GetCurrentProcess(), &created);
        return ProcessIdentity{::GetCurrentProcessId(), created.dwLowDateTime,
                               created.dwHighDateTime};
    }();
    return self;
}

namespace {

/* Processes asked about before, each with a handle that this process keeps
 * open: while it is open the id cannot go to another process, so asking
 * again needs only a wait of no time, and one wait answers for up to 64 of
 * them. The least recently asked goes when the table is full. Threads of
 * this process may ask at once, with or without the ACCID list lock, so
 * the table has a lock of its own, held while a question is answered and
 * never while another lock is waited for. */
struct WatchedProcess {
    ProcessIdentity who;
    HANDLE handle;
    DWORD lastAsked;
};
constexpr int kWatched = 128;
WatchedProcess g_watched[kWatched];
int g_watchedCount = 0;
DWORD g_asked = 0;
SRWLOCK g_watchedLock = SRWLOCK_INIT;

bool Same(const ProcessIdentity& a, const ProcessIdentity& b) {
    return a.id == b.id && a.startLow == b.startLow && a.startHigh == b.startHigh;
}

void Forget(HANDLE handle) {
    for (int i = 0; i < g_watchedCount; ++i) {
        if (g_watched[i].handle == handle) {
            ::CloseHandle(handle);
            g_watched[i] = g_watched[--g_watchedCount];
            return;
        }
    }
}

void Watch(const ProcessIdentity& who, HANDLE handle) {
    if (g_watchedCount == kWatched) {
        int oldest = 0;
        for (int i = 1; i < kWatched; ++i) {
            if (g_watched[i].lastAsked < g_watched[oldest].lastAsked) oldest = i;
        }
        Forget(g_watched[oldest].handle);
    }
    g_watched[g_watchedCount++] = WatchedProcess{who, handle, g_asked};
}

/* A handle of the process that can be waited on, when the process runs or
 * may have ended since: one watched already, else one opened now. Null
 * when the process is known to have ended. *fresh says that the handle
 * was opened now. */
HANDLE HandleToWaitOn(const ProcessIdentity& process, bool* fresh) {
    for (int i = 0; i < g_watchedCount; ++i) {
        if (Same(g_watched[i].who, process)) {
            g_watched[i].lastAsked = g_asked;
            *fresh = false;
            return g_watched[i].handle;
        }
    }
    *fresh = true;
    HANDLE handle =
        ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, process.id);
    if (handle == nullptr) {
        /* No process has the id; any other refusal (access denied) is a
         * process that exists, and one that cannot be watched. */
        return ::GetLastError() == ERROR_INVALID_PARAMETER ? nullptr : INVALID_HANDLE_VALUE;
    }
    /* A process that exited stays openable while someone holds a handle
     * of it, which the wait then tells; one created at another time reuses
     * the id. */
    FILETIME created = {};
    if (CreationTime(handle, &created) && (created.dwLowDateTime != process.startLow ||
                                           created.dwHighDateTime != process.startHigh)) {
        ::CloseHandle(handle);
        return nullptr;
    }
    return handle;
}

/* Up to MAXIMUM_WAIT_OBJECTS processes; see ProcessesEnded. */
void AskSome(const ProcessIdentity* processes, int count, bool* ended) {
    const ProcessIdentity self = CurrentProcessIdentity();
    HANDLE handles[MAXIMUM_WAIT_OBJECTS];
    int asked[MAXIMUM_WAIT_OBJECTS]; /* which process each handle is of */
    bool fresh[MAXIMUM_WAIT_OBJECTS];
    DWORD waiting = 0;
    ++g_asked;
    for (int i = 0; i < count; ++i) {
        const ProcessIdentity& p = processes[i];
        ended[i] = false;
        if (p.id == self.id) {
            ended[i] = p.startLow != self.startLow || p.startHigh != self.startHigh;
            continue;
        }
        bool opened = false;
        HANDLE handle = HandleToWaitOn(p, &opened);
        if (handle == nullptr) {
            ended[i] = true;
        } else if (handle != INVALID_HANDLE_VALUE) {
            handles[waiting] = handle;
            asked[waiting] = i;
            fresh[waiting] = opened;
            ++waiting;
        }
    }

    /* One wait of no time for all: each that it finds ended is moved past
     * the ones still waited on, and the wait asked again without it. */
    DWORD running = waiting;
    while (running > 0) {
        const DWORD result = ::WaitForMultipleObjects(running, handles, FALSE, 0);
        if (result >= WAIT_OBJECT_0 + running || result < WAIT_OBJECT_0) {
            if (result == WAIT_FAILED) {
                for (DWORD k = 0; k < running; ++k) {
                    ended[asked[k]] = ::WaitForSingleObject(handles[k], 0) == WAIT_OBJECT_0;
                }
            }
            break;
        }
        const DWORD k = result - WAIT_OBJECT_0;
        ended[asked[k]] = true;
        --running;
        std::swap(handles[k], handles[running]);
        std::swap(asked[k], asked[running]);
        std::swap(fresh[k], fresh[running]);
    }

    /* Ended ones are let go first, so that a new watch never pushes out a
     * handle that is still to be closed. */
    for (DWORD k = 0; k < waiting; ++k) {
        if (!ended[asked[k]]) continue;
        if (fresh[k]) {
            ::CloseHandle(handles[k]);
        } else {
            Forget(handles[k]);
        }
    }
    for (DWORD k = 0; k < waiting; ++k) {
        if (!ended[asked[k]] && fresh[k]) Watch(processes[asked[k]], handles[k]);
    }
}

}  // namespace

void ProcessesEnded(const ProcessIdentity* processes, int count, bool* ended) {
    ::AcquireSRWLockExclusive(&g_watchedLock);
    for (int first = 0; first < count; first += MAXIMUM_WAIT_OBJECTS) {
        AskSome(processes + first, std::min(count - first, MAXIMUM_WAIT_OBJECTS), ended + first);
    }
    ::ReleaseSRWLockExclusive(&g_watchedLock);
}

bool ProcessEnded(const ProcessIdentity& process) {
    bool ended = false;
    ProcessesEnded(&process, 1, &ended);
    return ended;
}

void SetLastErrorCode(DWORD code) {
    ::SetLastError(code);
}

/* ---- timers ---- */

void StartTimer(HWND window, WPARAM id, UINT milliseconds) {
    ::SetTimer(window, id, milliseconds, nullptr);
}

void StopTimer(HWND window, WPARAM id) {
    ::KillTimer(window, id);
}

/* ---- the machine-wide lock ---- */

namespace {

/* The shared section spans every session of the machine, so the lock is a
 * global name that every user may wait on and release, as every user may
 * use the section; no one but its creator may change who else can, so no
 * client can lock the others out. Where a global name cannot be had for a
 * reason other than someone else's object holding it, the session's own
 * is the best left. */
constexpr char kAccidListLockName[] = "Global\\Vesk.AccidList";
constexpr char kAccidListLockSessionName[] = "Local\\Vesk.AccidList";

HANDLE volatile g_accidListLock = nullptr;

/* Whether a failed create means that the name is held by an object that is
 * not a mutex we may use: then no other name may stand in for it, or
 * processes that found the name free would lock apart from these. */
bool NameTaken(DWORD error) {
    return error == ERROR_INVALID_HANDLE || error == ERROR_ACCESS_DENIED;
}

/* The process's handle of the lock, made the first time it is needed; two
 * threads that race to make it keep the first. Null when none can be had,
 * and then asked again next time. */
HANDLE AccidListLock() {
    HANDLE lock = g_accidListLock;
    if (lock != nullptr) return lock;
    /* Everyone (WD): SYNCHRONIZE | MUTEX_MODIFY_STATE, nothing more. */
    PSECURITY_DESCRIPTOR waitAndRelease = nullptr;
    HANDLE made = nullptr;
    DWORD error = ERROR_GEN_FAILURE;
    if (::ConvertStringSecurityDescriptorToSecurityDescriptorA(
            "D:(A;;0x00100001;;;WD)", SDDL_REVISION_1, &waitAndRelease, nullptr)) {
        SECURITY_ATTRIBUTES attributes = {sizeof attributes, waitAndRelease, FALSE};
        /* Asking for no more than the descriptor grants, so that a process
         * that finds the lock already made opens it too. */
        made =
            ::CreateMutexExA(&attributes, kAccidListLockName, 0, SYNCHRONIZE | MUTEX_MODIFY_STATE);
        if (made == nullptr) error = ::GetLastError();
        ::LocalFree(waitAndRelease);
    }
    if (made == nullptr && NameTaken(error)) return nullptr;
    if (made == nullptr) made = ::CreateMutexA(nullptr, FALSE, kAccidListLockSessionName);
    if (made == nullptr) return nullptr;
    HANDLE first = ::InterlockedCompareExchangePointer(&g_accidListLock, made, nullptr);
    if (first != nullptr) {
        ::CloseHandle(made);
        return first;
    }
    return made;
}

}  // namespace

/* WAIT_ABANDONED means the holder ended without giving the lock back; the
 * lock is ours then all the same, so a killed client cannot stop the
 * machine. */
LockResult LockAccidList(DWORD waitMilliseconds) {
    HANDLE lock = AccidListLock();
    if (lock == nullptr) return LockResult::kUnusable;
    switch (::WaitForSingleObject(lock, waitMilliseconds)) {
        case WAIT_OBJECT_0:
        case WAIT_ABANDONED:
            return LockResult::kTaken;
        case WAIT_TIMEOUT:
            return LockResult::kTimedOut;
        default:
            return LockResult::kUnusable;
    }
}

void UnlockAccidList() {
    HANDLE lock = g_accidListLock;
    if (lock != nullptr) ::ReleaseMutex(lock);
}

/* ---- text and time ---- */

/* windows.h makes IsCharAlphaNumeric a macro for IsCharAlphaNumericA, in
 * the declaration in system.h as here, so this defines that name. */
BOOL IsCharAlphaNumeric(char c) {
    return ::IsCharAlphaNumericA(c);
}

BOOL SystemTimeToFileTime(const SYSTEMTIME* systemTime, FILETIME* fileTime) {
    return ::SystemTimeToFileTime(systemTime, fileTime);
}

BOOL LocalFileTimeToFileTime(const FILETIME* localTime, FILETIME* utcTime) {
    return ::LocalFileTimeToFileTime(localTime, utcTime);
}

DWORD TickMilliseconds() {
    return ::GetTickCount();
}

}  // namespace sys
}  // namespace vesk
