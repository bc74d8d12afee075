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
 */
#ifndef VESK_H
#define VESK_H

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include "platform/types.h"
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

/* ---- the library ---- */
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
 * VeskShutdown acts only on an ACCID that is open: a second shutdown of
 * the same ACCID returns 0 and touches nothing. An ACCID is the address of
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

ACCID WINAPI VeskInit(HWND hWndClient, LONG extraBytes);
ACCID WINAPI VeskInit_AS(HWND hWndClient, LONG extraBytes);
BOOL WINAPI VeskShutdown(ACCID accid);
void WINAPI VeskShutdownAllAssociated(HWND hWndClient);
BOOL WINAPI VeskOK(ACCID accid);
LRESULT CALLBACK VeskWndProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam);

/* ---- point handles ---- */
HPT WINAPI VeskHandleCreate(ACCID accid, const char* pointName);
int WINAPI VeskHandleDelete(ACCID accid, HPT hpt);
int WINAPI VeskDelete(ACCID accid, HPT hpt);
int WINAPI VeskHandleAndRTagDelete(ACCID accid, HPT hpt);

/* ---- activation ---- */
int WINAPI VeskHandleActivate(ACCID accid, HPT hpt);
int WINAPI VeskHandleActivateAndNotify(ACCID accid, HPT hpt);
int WINAPI VeskHandleActivateAndSndNotify(ACCID accid, HPT hpt);
HPT WINAPI VeskActivate(ACCID accid, const char* pointName);
HPT WINAPI VeskActivateAndNotify(ACCID accid, const char* pointName);
HPT WINAPI VeskActivateAndSendNotify(ACCID accid, const char* pointName);
int WINAPI VeskHandleDeactivate(ACCID accid, HPT hpt);
int WINAPI VeskDeactivate(ACCID accid, HPT hpt);
int WINAPI VeskHandleDeactivateNoRTagDelete(ACCID accid, HPT hpt);

/* ---- handle queries and client data ---- */
int WINAPI VeskType(ACCID accid, HPT hpt);
WORD WINAPI VeskGetFieldType(HPT hpt);
ACCID WINAPI VeskACCIDFromHPT(HPT hpt);
LONG WINAPI VeskSetExtraLong(ACCID accid, HPT hpt, LONG offset, LONG value);
LONG WINAPI VeskGetExtraLong(ACCID accid, HPT hpt, LONG offset);
int WINAPI VeskSetExtraInt(ACCID accid, HPT hpt, int offset, int value);
int WINAPI VeskGetExtraInt(ACCID accid, HPT hpt, int offset);

/* ---- reads ---- */
int WINAPI VeskReadD(ACCID accid, HPT hpt);
LONG WINAPI VeskReadI(ACCID accid, HPT hpt);
float WINAPI VeskReadR(ACCID accid, HPT hpt);
double WINAPI VeskReadA(ACCID accid, HPT hpt);
char* WINAPI VeskReadM(ACCID accid, HPT hpt, char* buffer, int length);
BOOL WINAPI VeskGetTime(ACCID accid, HPT hpt, FILETIME* time);
WORD WINAPI VeskGetQuality(ACCID accid, HPT hpt);

/* ---- writes ---- */
int WINAPI VeskWriteD(ACCID accid, HPT hpt, int value);
int WINAPI VeskWriteI(ACCID accid, HPT hpt, int value);
int WINAPI VeskWriteR(ACCID accid, HPT hpt, float value);
int WINAPI VeskWriteA(ACCID accid, HPT hpt, double value);
int WINAPI VeskWriteM(ACCID accid, HPT hpt, const char* text);
int WINAPI VeskViewWriteD(ACCID accid, HPT hpt, int value, int viewId);
int WINAPI VeskViewWriteI(ACCID accid, HPT hpt, int value, int viewId);
int WINAPI VeskViewWriteR(ACCID accid, HPT hpt, float value, int viewId);
int WINAPI VeskViewWriteA(ACCID accid, HPT hpt, double value, int viewId);
int WINAPI VeskViewWriteM(ACCID accid, HPT hpt, const char* text, int viewId);

/* ---- alarm-buffer entries and remote acknowledgements ---- */
int WINAPI VeskAlmBufAddEntry(ACCID accid, HPT hpt, DWORD entryValue, DWORD entryExtra);
int WINAPI VeskViewAlmBufAddEntry(ACCID accid, HPT hpt, int viewId, DWORD entryValue,
                                  DWORD entryExtra);
int WINAPI VeskAckRemote(ACCID accid, HPT hpt, const char* text, DWORD unused);
int WINAPI VeskViewAckRemote(ACCID accid, HPT hpt, int viewId, const char* text, DWORD unused);

#ifdef __cplusplus
}
#endif

#endif
