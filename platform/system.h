/*
 * The system services the library uses, named for what the library wants.
 *
 * The logic in database/ and diagnostics/ calls nothing of Windows directly;
 * it calls these. platform/win32/system.cpp binds them to Win32, and
 * platform/host/system.cpp to in-process replacements that record every call
 * and can be told to fail. The build picks one of the two; no source above
 * this layer knows which.
 */
#ifndef VESK_PLATFORM_SYSTEM_H
#define VESK_PLATFORM_SYSTEM_H

#include "catalogue/shared_section.h"
#include "platform/types.h"

namespace vesk {

/* The machine-wide section in force: each binding keeps the storage and
 * points this at it before the library runs (Windows: the shared data
 * section; the host: its simulated machine's). */
extern SharedSection* g_shared;

namespace sys {

/* ---- windows and messages ---- */

/* Registers a window class of the library with the fixed settings it uses:
 * style 0, no extra bytes, no icon, the arrow cursor, the stock white brush,
 * no menu. Returns 0 on success, else the thread's last error. */
DWORD RegisterWindowClass(HINSTANCE instance, const char* className, WNDPROC proc);

/* Unregisters a class of this module. Returns 0 on success, else the last error. */
DWORD UnregisterWindowClass(const char* className, HINSTANCE instance);

/* Registers a window message by name; 0 on failure. */
UINT RegisterMessage(const char* name);

/* Creates a hidden pop-up window of the class (extended style 0, WS_POPUP,
 * not visible, CW_USEDEFAULT position and size, no parent, no menu, no
 * creation data), owned by the calling thread. Null on failure. */
HWND CreateHiddenWindow(const char* className, const char* title, HINSTANCE instance);

void DestroyWindow(HWND window);

LRESULT DefaultWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

/* Posts a message to a window of any process; nonzero when queued. A null
 * window is no refusal: the message goes to the calling thread's own queue,
 * as a thread message. */
BOOL PostToWindow(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

/* The calling thread's focus window, or null. */
HWND FocusWindow();

/* Whether the window exists now, whichever process it belongs to. */
bool WindowExists(HWND window);

/* One mark kept with a window of the calling process, set or cleared
 * only by that process: what a window's procedure needs to know of its
 * own state when a message that anyone may post arrives. A window that
 * is gone reads as unmarked. */
void SetWindowMark(HWND window, bool on);
bool WindowMarked(HWND window);

/* ---- module and process ---- */

/* Loads string resource `id` of the module into `buffer` (at most `size`
 * bytes with the terminating NUL); returns the number of characters. */
int LoadStringResource(HINSTANCE instance, UINT id, char* buffer, int size);

DWORD CurrentProcessId();

/* Raises a debugger breakpoint. */
void BreakIntoDebugger();

/* Ends the calling process at once; does not return. */
[[noreturn]] void EndProcessNow();

/* ---- registry ---- */

enum class RegistryRead {
    kRead,    /* the value was read */
    kAbsent,  /* no such key or no such value */
    kTooLong, /* the value does not fit the buffer; nothing usable was read */
};

/* Opens HKEY_LOCAL_MACHINE\subKey for reading (KEY_READ) and reads the value
 * `name`, whatever its type, into `buffer` of `size` bytes. On kRead,
 * `*bytesRead` is the number of bytes stored, which need not include a
 * terminating NUL. */
RegistryRead ReadMachineRegistryValue(const char* subKey, const char* name, void* buffer,
                                      DWORD size, DWORD* bytesRead);

/* ---- run-time libraries ---- */

void* LoadLibraryAt(const char* path);
void* FindEntryPoint(void* library, const char* name);

/* ---- message boxes, window stations and desktops ---- */

HWINSTA ProcessWindowStation();
HWINSTA OpenWindowStationForBox(const char* name); /* not inheritable, MAXIMUM_ALLOWED */
bool SetProcessWindowStation(HWINSTA station);
void CloseWindowStation(HWINSTA station);
HDESK ThreadDesktop();
HDESK OpenDesktopForBox(const char* name); /* no flags, not inheritable, MAXIMUM_ALLOWED */
bool SetThreadDesktop(HDESK desktop);
void CloseDesktop(HDESK desktop);

/* Shows a message box on the caller's current station and desktop and
 * returns its answer, or 0 when it cannot be shown. */
int ShowMessageBox(HWND owner, const char* text, const char* caption, UINT type);

/* ---- processes ---- */

/* Who a process is, in a way that survives the reuse of its id: the id
 * and the time the process was created. */
struct ProcessIdentity {
    DWORD id;
    DWORD startLow;
    DWORD startHigh;
};

/* The calling process's identity. */
ProcessIdentity CurrentProcessIdentity();

/* True only when the process is known to have ended: no process has the
 * id, the one that has it was created at another time, or it has exited.
 * A process that exists but may not be asked counts as alive. Asked with
 * or without the ACCID list lock, from any thread. */
bool ProcessEnded(const ProcessIdentity& process);

/* The same question of `count` processes, each given once, answered in
 * `ended[i]` for `processes[i]` all together: a process asked about
 * before costs next to nothing, as does any number of them at once (Win32:
 * one wait for up to 64 handles kept from earlier questions). */
void ProcessesEnded(const ProcessIdentity* processes, int count, bool* ended);

/* Sets the calling thread's last error, for the caller of an export. */
void SetLastErrorCode(DWORD code);

/* ---- timers ---- */

/* Asks for WM_TIMER with wParam `id` on the window, of the calling
 * thread, every `milliseconds` until stopped; starting it again restarts
 * it. */
void StartTimer(HWND window, WPARAM id, UINT milliseconds);
void StopTimer(HWND window, WPARAM id);

/* ---- the machine-wide lock ---- */

enum class LockResult {
    kTaken,    /* held now; give it back with UnlockAccidList */
    kTimedOut, /* another thread or process held it for the whole wait */
    kUnusable, /* no lock can be had: its name is taken by another object */
};

/* One lock for the whole machine, every thread of every process, that holds
 * opens, shutdowns and the relay's walk of the ACCID list apart. Taking it
 * waits at most `waitMilliseconds` and dispatches no messages meanwhile; a
 * holder may take it again, and must give it back as often. A lock left
 * behind by a thread or process that ended while holding it is taken over. */
LockResult LockAccidList(DWORD waitMilliseconds);
void UnlockAccidList();

/* ---- text and time ---- */

/* Whether the Windows-1252 character is a letter or a digit. */
BOOL IsCharAlphaNumeric(char c);

BOOL SystemTimeToFileTime(const SYSTEMTIME* systemTime, FILETIME* fileTime);
BOOL LocalFileTimeToFileTime(const FILETIME* localTime, FILETIME* utcTime);

/* Milliseconds since a moment fixed for the machine, wrapping after 2^32:
 * what a wait in more than one part measures the time it has had by. */
DWORD TickMilliseconds();

}  // namespace sys
}  // namespace vesk

#endif
