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

/* ---- accesses ---- */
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

/* ---- extensions (ordinals after 50) ---- */

/* Whether the runtime processed the last command sent through this ACCID:
 * 1 when it marked the block processed, 0 when it did not. A write returns 1
 * once its command is sent, processed or not; ask this right after it. After
 * a write, alarm-buffer entry or acknowledgement that was refused before
 * anything was sent (null handle, not-OK ACCID, wrong type) it answers 0,
 * and so it does before the first command and for a null ACCID. */
BOOL WINAPI VeskLastCommandProcessed(ACCID accid);

#ifdef __cplusplus
}
#endif

#endif
