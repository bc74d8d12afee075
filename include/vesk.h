/*
 * vesk.h - the client interface of VESK.dll.
 *
 * A client opens an access (ACCID) for one of its windows, turns point names
 * into handles (HPT), may activate them, reads values, timestamps and
 * qualities, and writes values, alarm-buffer entries and acknowledgements to
 * the runtime. Every function is __stdcall and exported under its plain name
 * at a fixed ordinal, so it can be declared from any language that calls
 * Windows DLLs.
 *
 * When the runtime's database goes down, the library posts the registered
 * window message "rdbNotOkMsg" (wParam 0, lParam 0) to every client window
 * that holds an ACCID; from then on that ACCID refuses work until the client
 * shuts it down and opens a new one.
 *
 * What the library promises the program it runs in:
 *  - No export raises a floating-point exception or changes the FPU control
 *    word, whatever control word the client runs with (Delphi's and
 *    C++Builder's 0x1332 with invalid operation, zero divide and overflow
 *    unmasked, Free Pascal's 0x1372, underflow and denormal operands unmasked
 *    as well, or the masked 0x027F and 0x037F): a NaN, an infinity, a
 *    subnormal or a value beyond the float range is read and written like
 *    any other value. (What the runtime's HALSPT.dll, which the reads call
 *    in the client's process, does under that control word is its own.)
 *  - Doubles travel bit for bit: a double written reaches the runtime as the
 *    same 8 bytes, a signalling NaN included. A read hands a signalling NaN
 *    back quiet (the same sign and payload with the quiet bit set), as the
 *    x87 return register would make of it; VeskReadR rounds to the nearest
 *    float, whatever rounding mode the client set.
 *  - Numbers become text in the "C" convention whatever the locale: a number
 *    written to a message point is sent as printf's "%.8f" gives it in the
 *    "C" locale ("5.00000000", never "5,00000000").
 *  - 16-bit results (VeskGetFieldType, VeskGetQuality) come zero-extended in
 *    the 32-bit result register, so a caller that declares them as a 32-bit
 *    integer (a VB6 Declare, a P/Invoke signature) reads the same number.
 *  - The header defines nothing of the client's Windows headers: it includes
 *    <windows.h> as the client configured it (WIN32_LEAN_AND_MEAN, STRICT,
 *    UNICODE are the client's) and compiles as C89 and later and as C++98 and
 *    later, before or after <windows.h>.
 */
#ifndef VESK_H
#define VESK_H

/* The library's version; string resource 1 of VESK.dll and its version
 * resource hold the same numbers, as VeskVersion's "MAJOR.MINOR.PATCH". */
#define VESK_VERSION_MAJOR 10
#define VESK_VERSION_MINOR 1
#define VESK_VERSION_PATCH 300

#ifndef RC_INVOKED

#ifdef _WIN32
#include <windows.h>
#else
/* Off Windows (the library's host build and its tests): the few Windows
 * types the header is written in, from the header beside this one. */
#include "vesk_host_types.h"
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* An open access to the runtime's database; null means none. */
typedef struct VeskAccess* ACCID;
/* A point handle: a tag, a field of a tag or a remote reference; null means none. */
typedef struct VeskPoint* HPT;

/* Value type codes, as VeskType gives them. A handle may also carry another
 * tag type code (for instance 7, 12 or 13); reads and writes treat every
 * code outside 1 to 4 as a type outside the four. */
#define VESK_DISCRETE 1
#define VESK_INTEGER 2
#define VESK_REAL 3
#define VESK_MESSAGE 4
#define VESK_ALARM_GROUP 7
#define VESK_TREND 12
#define VESK_TAG_REF 13

/* The view number that the plain (non-View) operations send. */
#define VESK_DEFAULT_VIEW 137

/*
 * Threads, the message loop and rdbNotOkMsg
 *
 * The library creates no threads and runs every call on the caller's
 * thread. VeskInit, VeskInit_AS, VeskShutdown, VeskShutdownAllAssociated
 * and the not-OK relay take one lock that is shared by every process on the
 * machine, so a call of these may wait while another thread or process
 * opens or shuts down an access. Nothing else locks; the caller keeps to
 * these rules:
 *   - The calls that change an access or use its command block (handle
 *     creations and deletions, activations, writes and requests) are made
 *     through one ACCID by one thread at a time. While VeskHandleActivate
 *     or VeskActivate runs, no other thread calls through that ACCID: its
 *     notifications are held off meanwhile. The reads keep no state and may
 *     run in any thread, while their handle and access live.
 *   - Handle creation (VeskHandleCreate, VeskActivate...) and the writes of
 *     numbers to message points share one text area per process: one thread
 *     of a process at a time makes them.
 *   - VeskInit gives the access a hidden window owned by the calling thread.
 *     That thread shuts the access down (only it can destroy the window) and
 *     dispatches window messages (GetMessage/DispatchMessage, or PeekMessage
 *     in a loop), since its window may be the registered one (below).
 *
 * When the runtime's database goes down, the runtime sends the registered
 * window message "rdbNotOkMsg" to the one window the library registered
 * with it: the hidden window of one access that VeskInit opened (the first
 * on the machine, or the one that took its place), in whichever process
 * that is. That
 * window's procedure (VeskWndProc) marks every access on the machine not OK
 * and posts "rdbNotOkMsg", wParam 0, lParam 0, to the client window of each
 * one: once per access, so a window with two accesses gets two posts; an
 * access with a null client window gets none. A client finds the number
 * with RegisterWindowMessageA("rdbNotOkMsg"), and its own thread receives
 * the post when it dispatches messages.
 *
 * The message does not arrive:
 *   - while the thread that owns the registered window dispatches no
 *     messages; the relay runs in that thread's message loop;
 *   - while no access on the machine has a hidden window (all were opened
 *     with VeskInit_AS). Otherwise one hidden window is always registered:
 *     when the registered access is shut down, the hidden window of another
 *     access takes its place at once;
 *   - when the runtime ends without sending it.
 * Every hidden window looks once a second, from a timer of its own and
 * without ever waiting for the machine-wide lock, whether the registered
 * window is still a live window of a live process. When it is not (its
 * process was killed), the window takes the registration over, first
 * taking back what the ended process left, and asks the runtime whether
 * the database is available; when it is not, it marks and tells every
 * access at once. So a down that is still in force when that look is made
 * reaches every survivor within about a second of the registered client's
 * death plus the relay's own time, with no open or shutdown needed. A down
 * followed by an up within that second cannot be seen afterwards through
 * the runtime's entry points, which keep no count of downs: a client that
 * must not miss one uses the recovery layer's probe (vesk_recovery.h).
 * VeskOK asks the runtime and answers 0 once the database is down; a client
 * that must not rely on the message calls it now and then.
 *
 * Who can end the accesses. The message carries no sender, and the relay
 * takes it as it comes: it cannot ask the runtime first, since a down
 * followed at once by an up (a restarted runtime, whose connections are
 * new) must still reach every client, and by the time the message is
 * handled the runtime already answers that the database is available. So
 * any program on the machine that can post to a window of the class
 * "Vesk" can mark every access not OK and have every client told, as a
 * real down would. A plain client then shuts down and opens again once
 * VeskOK's runtime is back; a client on the recovery layer does so by
 * itself and comes back at once.
 *
 * A not-OK access stays not OK. Every call that tests the OK flag refuses
 * with its fixed result (given below with each function); the deletions,
 * the extra-data calls, VeskGetFieldType, VeskGetTagIndex, VeskACCIDFromHPT
 * and VeskShutdown keep working. The client shuts the access down and, once
 * the runtime is back, opens a new one and creates its handles again.
 *
 * No function returns an error code: a refusal is an ordinary value of the
 * result's type. Trouble worth a look is reported, in the fixed English
 * texts given below, to the maker's logger QFDEBUG.DLL (in the folder that
 * HKLM\Software\Quenfeld\qfdebug, value "Dir", names, or on the search path),
 * under the identity "VESK"; without the logger nothing is recorded.
 * Handles are checked for null only: an ACCID or HPT that is shut down,
 * deleted or never was one is not detected. Texts are NUL-terminated byte
 * strings, passed as they are.
 */

/* ---- the library ---- */
/*
 * DllMain (ordinal 42) is the library's entry point. It is exported for the
 * loader and not declared here. Loading registers the window class "Vesk"
 * and the messages "rdbNotOkMsg" and "rdbCmdMsg"; it never refuses the load.
 * When a registration fails it reports one of
 *   "Cannot register window class, ERROR:%d"   (the system's error number)
 *   "Cannot register window message"
 * and every VeskInit and VeskInit_AS of that process returns null.
 * Unloading unregisters the class, reporting a failure as
 *   "WindowClass could not be unregistered, ERROR:%d"
 * and shuts down nothing: shut down every access first. A call for a reason
 * the library does not know is reported as "Unknown reason( %d, %x )." with
 * the reason and the process id.
 */

/*
 * VeskVersion - the library's version text, "10.1.300" in this release.
 * Returns the address of a 40-byte buffer of the process, which each call
 * fills again with string resource 1 of VESK.dll; every call returns the
 * same address. Do not free or change it. Reports nothing.
 */
const char* WINAPI VeskVersion(void);

/* ---- accesses ----
 *
 * VeskInit and VeskInit_AS return null when no access can be opened; the
 * calling thread's last error (GetLastError) then says why, as one of the
 * VESK_ERROR_ codes below (application codes: bit 29 set).
 *
 * The ACCIDs of every process on the machine form one list. Before each
 * open and shutdown the library takes back what processes that ended
 * without shutting down left in it. A process whose hidden window (an
 * ACCID of VeskInit) receives the runtime's not-OK message for the machine
 * dispatches its messages; when that ACCID goes, another ACCID's hidden
 * window takes its place.
 *
 * That list, and what it knows of the heap library's heaps, lives in the
 * library's shared section, which ends with the last process that has the
 * library loaded. What the processes that ended left in the heap library's
 * shared memory then has nothing in the library pointing at it, and the
 * library alone cannot take it back: the heap library's six entry points
 * give no way to find a heap again, or to ask whether a handle still names
 * a live heap, so a handle the library kept anywhere that outlives the
 * section (a file, the registry) could not be checked before use. The heap
 * library's memory may have been made anew since, and the old handle may
 * then name another program's heap, whose destruction would end that
 * program. The heap library must do it: the testbed's QFHEAP.dll records
 * the process that made each heap and, whenever the library starts it for
 * the first access on the machine, destroys the heaps of processes that
 * ended. With a heap library that does not, the memory of clients that
 * died while no other process held the library stays used until the
 * runtime restarts.
 *
 * VeskShutdown acts only on an ACCID that is open, and only in the process
 * that opened it: a second shutdown of the same ACCID returns 0 and touches
 * nothing, and so does a shutdown of another live process's ACCID. An ACCID is the address of
 * its record, so once a later open got the same address, the old value
 * names the new ACCID: do not keep an ACCID past its shutdown. No open or
 * shutdown waits more than VESK_LOCK_WAIT_MS for another process; an open
 * that cannot get the library's machine-wide lock in that time fails; a
 * shutdown then finishes what belongs to its own thread, returns 1 and
 * leaves the rest to the next open or shutdown on the machine; and
 * VeskShutdownAllAssociated, which cannot find the ACCIDs without the lock,
 * shuts nothing down. */
#define VESK_LOCK_WAIT_MS 5000

#define VESK_ERROR_NOT_READY 0x20560001UL     /* the library did not start in this process */
#define VESK_ERROR_LOCK_TIMEOUT 0x20560002UL  /* another process held the machine-wide lock */
#define VESK_ERROR_LOCK_UNUSABLE 0x20560003UL /* the lock's name is taken by another object */
#define VESK_ERROR_HEAP_LIBRARY 0x20560004UL  /* the heap library did not start */
#define VESK_ERROR_NOT_AVAILABLE 0x20560005UL /* the runtime's database is not available */
#define VESK_ERROR_ATTACH 0x20560006UL        /* the runtime refused a connection */
#define VESK_ERROR_NO_MEMORY 0x20560007UL     /* the heap library is out of memory */
#define VESK_ERROR_WINDOW 0x20560008UL        /* the hidden window was not created */
#define VESK_ERROR_REGISTRATION 0x20560009UL  /* the runtime refused the not-OK registration */

/*
 * VeskInit - opens an access to the runtime's database for a client window.
 * hWndClient  the window that receives "rdbNotOkMsg" for this access; it is
 *             also handed to the runtime, which may notify it (null: no
 *             post reaches the client).
 * extraBytes  bytes of client data in every handle of this access, for
 *             VeskSetExtraLong and its kin; 0 or more (a negative count
 *             gives handles without such data).
 * Returns the new ACCID, which is OK. Creates its hidden window, owned by
 * the calling thread (see the rules above); the first access on the machine
 * registers that window with the runtime for "rdbNotOkMsg".
 * Returns null, and nothing is left open, when the library could not
 * register its class or messages in this process, the heap library does not
 * start, the runtime's database is not available, the runtime refuses the
 * attach, or another process held the machine-wide lock for
 * VESK_LOCK_WAIT_MS; the calling thread's last error then holds the
 * VESK_ERROR_ code of the cause. Among these reports go with it:
 *   "Not enough memory for heap"
 *   "Not enough memory for ACCID"
 *   "Not enough memory for RDB CMD"
 *   "Cannot create window"
 *   "Cannot register with RDB"   (the first access on the machine only)
 */
ACCID WINAPI VeskInit(HWND hWndClient, LONG extraBytes);

/*
 * VeskInit_AS - opens an access as VeskInit does, but without a hidden
 * window, so the calling thread needs no message loop. While no access on
 * the machine has a hidden window, no window is registered for
 * "rdbNotOkMsg" and no access gets the message (use VeskOK); the next
 * VeskInit's window takes the registration. Results and reports as for
 * VeskInit, but for the report "Cannot create window".
 */
ACCID WINAPI VeskInit_AS(HWND hWndClient, LONG extraBytes);

/*
 * VeskShutdown - closes an access. Detaches it from the runtime when it is
 * OK and the database is available; frees every handle of it (the points
 * are not deactivated), its command block and the access itself; destroys
 * its hidden window. The last access on the machine cancels the not-OK
 * registration and stops the heap library. Works on a not-OK access too.
 * Call it on the thread that opened the access, before the program ends or
 * unloads the library. The ACCID and its handles are invalid afterwards.
 * Returns 1. Returns 0 for a null accid, with nothing done; 0 when the
 * cancellation of the registration fails, reported as
 *   "RDBRegisterNotOK() failed"
 * and the access is closed all the same; 0 with one report, nothing
 * touched, for an ACCID that is not open (one already shut down); and 0
 * with one report, nothing touched, for an ACCID of another process that
 * still runs (its hidden window belongs to that process's thread, so no
 * other process can shut it down whole), reported as
 *   "VeskShutdown: ACCID <address> belongs to process <id>, which runs; it is left open"
 * An ACCID of a process that ended is taken back before any shutdown, so
 * it counts as not open. Within one process, an address that a later
 * VeskInit has handed out again cannot be told from the old ACCID: a second
 * shutdown through a kept copy then closes the new access. Clear your
 * copies of an ACCID when you shut it down.
 */
BOOL WINAPI VeskShutdown(ACCID accid);

/*
 * VeskShutdownAllAssociated - closes every access on the machine whose
 * client window is hWndClient, in any process, newest first, each as
 * VeskShutdown does (and with its reports); the others stay open. A window
 * that no access names changes nothing. The hidden window of an access that
 * another thread or process opened stays, since only its own thread can
 * destroy it: call this on the thread that opened the accesses. No result;
 * a caller that declares one reads 0.
 */
void WINAPI VeskShutdownAllAssociated(HWND hWndClient);

/*
 * VeskOK - whether the access still works. For an OK access it asks the
 * runtime whether the database is available and keeps the answer. Returns
 * nonzero while OK; 0 once the access is not OK, which is final (the runtime
 * is not asked again, even when it is back); 0 for a null accid. Reports
 * nothing.
 */
BOOL WINAPI VeskOK(ACCID accid);

/*
 * VeskWndProc - the window procedure of the class "Vesk", exported at its
 * fixed ordinal; clients have no need to call it. For "rdbNotOkMsg" it
 * marks every access on the machine not OK, posts the message (wParam 0,
 * lParam 0) to each non-null client window, passing over a post that fails,
 * and returns 1. WM_TIMER of the window's own timers is the library's: the
 * once-a-second look at the registration (wParam 0x5646, above), and the
 * relay's retry (wParam 0x5645), which runs the relay only while one that
 * could not get the lock is due; it returns 0 for both. Every other
 * message, a retry's WM_TIMER with none due among them, goes to
 * DefWindowProcA, whose result it returns. Reports nothing.
 */
LRESULT CALLBACK VeskWndProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam);

/* ---- point handles ---- */
/*
 * VeskHandleCreate - makes a handle for a point of the runtime's database.
 * pointName  a tag ("Pump1"), a field of a tag ("Pump1.HiLimit"; the field
 *            name after the first "." in any letter case, as `vesk fields`
 *            lists them), or a remote reference: a name with a ":" whose
 *            first character is a letter, a digit or one of ! # $ % & - @ \ _,
 *            which goes whole to the runtime, dots included ("PLC1:N7.5").
 *            At most 499 characters.
 * Returns the new handle, whose value type (VeskType) comes from the field,
 * or from the tag for a tag or remote reference. The point is not activated.
 * Returns null for a null accid, an access that is not OK, a null or too
 * long name, a field name the library does not know ("Pump1.", "A.B.C"), a
 * tag the runtime does not know, a field that does not apply to the tag's
 * type, and when memory runs out. Reports nothing. A field of a tag whose
 * type the library does not know also shows, before the null, a Yes/No box
 * captioned "Assertion Error - Make note of error" with the text
 * "File database/vesk/vesk Line 1073" and "Continue?"; No ends the process.
 */
HPT WINAPI VeskHandleCreate(ACCID accid, const char* pointName);

/*
 * VeskHandleDelete - frees a handle of the access. The point is not
 * deactivated first; use VeskHandleDeactivate for that. Works on a not-OK
 * access. Returns 1; 0 for a null accid or hpt, with nothing done. hpt must
 * be a live handle made on accid; that is not checked.
 */
int WINAPI VeskHandleDelete(ACCID accid, HPT hpt);

/*
 * VeskDelete - the same as VeskHandleDelete, with the same results.
 */
int WINAPI VeskDelete(ACCID accid, HPT hpt);

/*
 * VeskHandleAndRTagDelete - frees a handle as VeskHandleDelete does and asks
 * the runtime to delete the remote tag behind it; the runtime decides
 * whether the tag is one it may drop. Works on a not-OK access. Returns 1;
 * 0 for a null accid or hpt, with nothing done.
 */
int WINAPI VeskHandleAndRTagDelete(ACCID accid, HPT hpt);

/* ---- activation ---- */
/*
 * VeskHandleActivate - activates the point: registers it with the runtime
 * under the access's connection, with notification code 40, while the
 * connection's notifications are held off (they are restored before the
 * call returns). What the runtime reports for an active point, and how, is
 * the runtime's. Each activation first deactivates the point, so an active
 * point may be activated again. Returns 1 when the runtime activated it;
 * 0 when it refused, and 0 with nothing asked for a null accid or hpt or an
 * access that is not OK. Reports nothing.
 */
int WINAPI VeskHandleActivate(ACCID accid, HPT hpt);

/*
 * VeskHandleActivateAndNotify - activates as VeskHandleActivate does, with
 * notification code 40 and the connection's notifications left as they are.
 * Same results.
 */
int WINAPI VeskHandleActivateAndNotify(ACCID accid, HPT hpt);

/*
 * VeskHandleActivateAndSndNotify - activates as VeskHandleActivate does,
 * with notification code 41 and the connection's notifications left as
 * they are. Same results.
 */
int WINAPI VeskHandleActivateAndSndNotify(ACCID accid, HPT hpt);

/*
 * VeskActivate - VeskHandleCreate and VeskHandleActivate in one call.
 * Returns the new, active handle; null for a null accid or an access that
 * is not OK, when the name gives no handle (VeskHandleCreate), and when the
 * runtime refuses the activation, in which case the handle is freed again.
 */
HPT WINAPI VeskActivate(ACCID accid, const char* pointName);

/*
 * VeskActivateAndNotify - VeskHandleCreate and VeskHandleActivateAndNotify
 * in one call; results as for VeskActivate.
 */
HPT WINAPI VeskActivateAndNotify(ACCID accid, const char* pointName);

/*
 * VeskActivateAndSendNotify - VeskHandleCreate and
 * VeskHandleActivateAndSndNotify in one call; results as for VeskActivate.
 */
HPT WINAPI VeskActivateAndSendNotify(ACCID accid, const char* pointName);

/*
 * VeskHandleDeactivate - withdraws the point's activation; the runtime may
 * delete a remote tag that no one uses any more. The handle stays. Returns
 * 1 once the request is passed on, whatever the runtime made of it (a point
 * never activated included); 0, with nothing asked, for a null accid or hpt
 * or an access that is not OK. Reports nothing.
 */
int WINAPI VeskHandleDeactivate(ACCID accid, HPT hpt);

/*
 * VeskDeactivate - the same as VeskHandleDeactivate, with the same results.
 */
int WINAPI VeskDeactivate(ACCID accid, HPT hpt);

/*
 * VeskHandleDeactivateNoRTagDelete - withdraws the activation as
 * VeskHandleDeactivate does, but the runtime keeps a remote tag. Same
 * results.
 */
int WINAPI VeskHandleDeactivateNoRTagDelete(ACCID accid, HPT hpt);

/* ---- handle queries and client data ---- */
/*
 * VeskType - the point's value type: VESK_DISCRETE, VESK_INTEGER, VESK_REAL,
 * VESK_MESSAGE, or another tag type code such as VESK_ALARM_GROUP,
 * VESK_TREND or VESK_TAG_REF. Returns 1 for a null accid or hpt or an access
 * that is not OK, which cannot be told from a discrete point. Reports
 * nothing.
 */
int WINAPI VeskType(ACCID accid, HPT hpt);

/*
 * VeskGetFieldType - the id of the handle's field (3 to 212, as `vesk
 * fields` lists them); 0 for a handle of a tag or a remote reference;
 * 0xFFFF for a null hpt. The result is zero-extended to 32 bits. Does not
 * test the OK flag. Reports nothing.
 */
WORD WINAPI VeskGetFieldType(HPT hpt);

/*
 * VeskACCIDFromHPT - the access on which the handle was made; null for a
 * null hpt. Does not test the OK flag. Reports nothing.
 */
ACCID WINAPI VeskACCIDFromHPT(HPT hpt);

/*
 * VeskSetExtraLong - stores value at byte offset of the handle's extra area.
 * The handle's extra area has the extraBytes bytes that VeskInit was given,
 * holding what the client left there (nothing is stored at creation). A value
 * takes 4 bytes at any byte offset, least significant first; values at
 * overlapping offsets share bytes. Offsets 0 to extraBytes - 4 are
 * accepted, extraBytes being accid's (and the handle's own access's, should
 * that be another). Does not test the OK flag.
 * Returns the 4 bytes the offset held before. Returns 0 for a null accid or
 * hpt; for an offset out of bounds returns 0, stores nothing and reports
 * "VeskSetExtraLong( %d ) limit %d" with offset and extraBytes.
 */
LONG WINAPI VeskSetExtraLong(ACCID accid, HPT hpt, LONG offset, LONG value);

/*
 * VeskGetExtraLong - the 4 bytes at byte offset of the handle's extra area,
 * as VeskSetExtraLong stored them. Returns 0 for a null accid or hpt; for
 * an offset out of bounds returns 0 and reports, with offset and extraBytes,
 *   "VeskGetExtraLong( %d ) limit %d"
 * Does not test the OK flag.
 */
LONG WINAPI VeskGetExtraLong(ACCID accid, HPT hpt, LONG offset);

/*
 * VeskSetExtraInt - the same as VeskSetExtraLong (4 bytes, the same area),
 * reporting "VeskSetExtraInt( %d ) limit %d" for an offset out of bounds.
 */
int WINAPI VeskSetExtraInt(ACCID accid, HPT hpt, int offset, int value);

/*
 * VeskGetExtraInt - the same as VeskGetExtraLong (4 bytes, the same area),
 * reporting "VeskGetExtraInt( %d ) limit %d" for an offset out of bounds.
 */
int WINAPI VeskGetExtraInt(ACCID accid, HPT hpt, int offset);

/* ---- reads ---- */
/*
 * The reads go straight to the runtime's tables: no command, no message, no
 * report, and the point need not be activated. The letter names the type of
 * the result; the point's own type picks what is read and how it is
 * converted (a handle of a field reads the field). A refusal (a null accid
 * or hpt, or an access that is not OK) gives the fixed result that each
 * read names, and so does a point whose type is outside 1 to 4; nothing
 * else marks a read as refused.
 */

/*
 * VeskReadD - the point's value as a discrete value. Discrete point: its
 * raw byte, 0 to 255, unchanged. Integer, real and message points: 1 when
 * the value is not 0, else 0 (-0.0 and NaN give 0). Returns 0 when refused
 * and for a point of another type.
 */
int WINAPI VeskReadD(ACCID accid, HPT hpt);

/*
 * VeskReadI - the point's value as a 32-bit integer. Discrete point: its
 * raw byte, 0 to 255. Integer point: the value truncated toward zero to 64
 * bits, of which the low 32 are returned (so 3e9 reads as 3e9 - 2^32; NaN
 * and magnitudes of 2^63 or more read as 0). Real and message points: the
 * runtime's own real-to-integer conversion. Returns 0 when refused, but
 * 0x7FFFFFFF (2147483647) for a point of another type.
 */
LONG WINAPI VeskReadI(ACCID accid, HPT hpt);

/*
 * VeskReadR - the point's value as a 4-byte real. Discrete point: its raw
 * byte. Integer, real and message points: the value rounded to the nearest
 * float (beyond the float range, an infinity). Returns 3.4028235e38
 * (FLT_MAX, bits 0x7F7FFFFF) when refused and for a point of another type.
 */
float WINAPI VeskReadR(ACCID accid, HPT hpt);

/*
 * VeskReadA - the point's value as an 8-byte real. Discrete point: its raw
 * byte. Integer, real and message points: the value as the runtime holds
 * it. Returns 3.4028234663852886e38 when refused and for a point of another
 * type: FLT_MAX as a double (bits 0x47EFFFFFE0000000), not DBL_MAX.
 */
double WINAPI VeskReadA(ACCID accid, HPT hpt);

/*
 * VeskReadM - the text of a message point, into the caller's buffer of
 * length bytes. Every one of the length bytes is written: the text cut to
 * length - 1 characters, then zero bytes. Returns buffer. The text is the
 * point's message, or the first of these that applies:
 *   "VeskReadM NULL accID"            a null accid
 *   "VeskReadM NULL hPt"              a null hpt
 *   "VeskReadM Ostrel not running"    an access that is not OK
 *   "VeskReadM called for discrete"   a discrete point
 *   "VeskReadM called for integer"    an integer point
 *   "VeskReadM called for real"       a real point
 *   "VeskReadM called for unknown"    a point of another type
 * A null buffer or a length below 1 writes nothing and returns buffer.
 */
char* WINAPI VeskReadM(ACCID accid, HPT hpt, char* buffer, int length);

/*
 * VeskGetTime - the timestamp of the point's tag (a handle of a field gives
 * its tag's) as a UTC FILETIME. The runtime keeps local time; it is turned
 * into UTC with the zone's offset in effect at the call, not at the stamp.
 * *time is set to 0 first. Returns 1 with the time in *time; 0, with *time
 * left 0, for a null accid or hpt, an access that is not OK, a point with
 * no time, and a time that cannot be converted. A null time gives 0 and
 * nothing is written. Reports nothing.
 */
BOOL WINAPI VeskGetTime(ACCID accid, HPT hpt, FILETIME* time);

/*
 * VeskGetQuality - the quality word of the point's tag, bit for bit as the
 * runtime gives it, zero-extended to 32 bits. Returns 0 for a null accid or
 * hpt or an access that is not OK, which cannot be told from a quality of
 * 0. Reports nothing.
 */
WORD WINAPI VeskGetQuality(ACCID accid, HPT hpt);

/* ---- writes ---- */
/*
 * The writes. A write converts the value to the point's own type and hands
 * it to the runtime in the access's command block; the runtime handles the
 * block during the call. The View variants take the view number
 * last (its low 16 bits are sent); the plain ones send VESK_DEFAULT_VIEW.
 * A handle of a field writes that field, any other handle its tag.
 *
 *   value      discrete point      integer or real point   message point
 *   D (int)    the low 8 bits      the int as a double     "%.8f" text
 *   I (int)    1 if nonzero        the int, integer write  "%.8f" text
 *   R (float)  1 if nonzero        widened to double       "%.8f" text
 *   A (double) 1 if nonzero        the double              "%.8f" text
 *   M (text)   refused             refused                 the text
 *
 * So VeskWriteD sends 256 as 0 and -1 as 255, VeskWriteI sends both as 1, a
 * NaN counts as 0, VeskWriteR of 0.1f sends 0.10000000149011612, and 5 goes
 * to a message point as "5.00000000".
 *
 * Returns 1 once the command is sent, also when the runtime did not process
 * it, which is reported with the command's code in hexadecimal:
 *   "DBG: RDB Command %02X not processed ... Ostrel shutdown? old version of Ostrel?"
 * Returns 0, with nothing sent and nothing reported, for a null accid or
 * hpt, an access that is not OK, a point whose type is outside 1 to 4, and
 * a text for a point that is not a message point. A text of more than 131
 * characters is reported (two spaces before "String") as
 *   "Attempt to set string value having more than 131 characters.  String truncated."
 * and its first 131 characters are sent; a null text is sent empty.
 */

/*
 * VeskWriteD - writes a discrete value: its low 8 bits, unchanged, to a
 * discrete point. Results as above.
 */
int WINAPI VeskWriteD(ACCID accid, HPT hpt, int value);

/*
 * VeskWriteI - writes an integer; an integer or real point gets it with the
 * runtime's integer write. Results as above.
 */
int WINAPI VeskWriteI(ACCID accid, HPT hpt, int value);

/*
 * VeskWriteR - writes a 4-byte real, widened exactly to a double. Results
 * as above.
 */
int WINAPI VeskWriteR(ACCID accid, HPT hpt, float value);

/*
 * VeskWriteA - writes an 8-byte real. Results as above.
 */
int WINAPI VeskWriteA(ACCID accid, HPT hpt, double value);

/*
 * VeskWriteM - writes a text (null: empty) to a message point; refused for
 * every other point. Results as above.
 */
int WINAPI VeskWriteM(ACCID accid, HPT hpt, const char* text);

/*
 * VeskViewWriteD - VeskWriteD with the caller's view number viewId, of
 * which the low 16 bits are sent. Results as above.
 */
int WINAPI VeskViewWriteD(ACCID accid, HPT hpt, int value, int viewId);

/*
 * VeskViewWriteI - VeskWriteI with the caller's view number viewId, of
 * which the low 16 bits are sent. Results as above.
 */
int WINAPI VeskViewWriteI(ACCID accid, HPT hpt, int value, int viewId);

/*
 * VeskViewWriteR - VeskWriteR with the caller's view number viewId, of
 * which the low 16 bits are sent. Results as above.
 */
int WINAPI VeskViewWriteR(ACCID accid, HPT hpt, float value, int viewId);

/*
 * VeskViewWriteA - VeskWriteA with the caller's view number viewId, of
 * which the low 16 bits are sent. Results as above.
 */
int WINAPI VeskViewWriteA(ACCID accid, HPT hpt, double value, int viewId);

/*
 * VeskViewWriteM - VeskWriteM with the caller's view number viewId, of
 * which the low 16 bits are sent. Results as above.
 */
int WINAPI VeskViewWriteM(ACCID accid, HPT hpt, const char* text, int viewId);

/* ---- alarm-buffer entries and remote acknowledgements ---- */
/*
 * Alarm-buffer entries and remote acknowledgements go, like the writes, to
 * the runtime in the access's command block, for the tag of any point: the
 * point's type and field are not looked at. The View variants take the view
 * number third, right after hpt (its low 16 bits are sent); the plain ones
 * send VESK_DEFAULT_VIEW. Each returns 1 once the command is sent, also when
 * the runtime did not process it, which is reported with 12 for an entry and
 * 11 for an acknowledgement as the command's code:
 *   "DBG: RDB Command %02X not processed ... Ostrel shutdown? old version of Ostrel?"
 * Each returns 0, with nothing sent and nothing reported, for a null accid
 * or hpt or an access that is not OK.
 */

/*
 * VeskAlmBufAddEntry - adds an entry for the point's tag to the runtime's
 * alarm buffer. entryValue and entryExtra go to the runtime unchanged; what
 * they mean is the runtime's. Results as above.
 */
int WINAPI VeskAlmBufAddEntry(ACCID accid, HPT hpt, DWORD entryValue, DWORD entryExtra);

/*
 * VeskViewAlmBufAddEntry - VeskAlmBufAddEntry with the caller's view number
 * viewId, which comes third. Results as above.
 */
int WINAPI VeskViewAlmBufAddEntry(ACCID accid, HPT hpt, int viewId, DWORD entryValue,
                                  DWORD entryExtra);

/*
 * VeskAckRemote - sends the runtime a remote acknowledgement of the point's
 * tag with text (null: empty) in a field of 132 characters: a longer text
 * is cut to 132 without a report, and one of 132 or more fills the field
 * with no terminating zero. unused has no effect. Results as above.
 */
int WINAPI VeskAckRemote(ACCID accid, HPT hpt, const char* text, DWORD unused);

/*
 * VeskViewAckRemote - VeskAckRemote with the caller's view number viewId,
 * which comes third. Results as above.
 */
int WINAPI VeskViewAckRemote(ACCID accid, HPT hpt, int viewId, const char* text, DWORD unused);

/* ---- extensions (ordinals after 50) ---- */

/* Whether the runtime processed the last command sent through this ACCID:
 * 1 when it marked the block processed, 0 when it did not. A write returns 1
 * once its command is sent, processed or not; ask this right after it. After
 * a write, alarm-buffer entry or acknowledgement that was refused before
 * anything was sent (null handle, not-OK ACCID, wrong type) it answers 0,
 * and so it does before the first command and for a null ACCID. */
BOOL WINAPI VeskLastCommandProcessed(ACCID accid);

/*
 * VeskGetTagIndex - the runtime's index of the handle's tag, 1 to 65535,
 * zero-extended; 0 for a null hpt. A handle of a field gives its tag's
 * index. Works on a not-OK access and asks the runtime nothing.
 *
 * How a change reaches a client: the runtime posts its report of an active
 * point's change to the client window the access was opened for (the
 * window given to VeskInit), as a message registered by name; the library
 * has no part in it. The testbed's simulator registers
 * "vesk.sim.pointChanged" and sends the changed tag's index in wParam (the
 * connection in lParam), so a client of it can match wParam against
 * VeskGetTagIndex of its handles and read just those points. A real
 * runtime's reports are its own choice of message and parameters: for any
 * report it does not recognise so, a client reads all its points again.
 * The index is the runtime's for as long as the access lives; after the
 * runtime restarts, the handles of a new access may carry other indexes.
 */
DWORD WINAPI VeskGetTagIndex(HPT hpt);

#ifdef __cplusplus
}
#endif

#endif /* RC_INVOKED */

#endif
