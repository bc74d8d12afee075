/*
 * The ACCID record: one client's access to the runtime's database. Records
 * of every process on the machine form one list whose head and count lie in
 * the shared section; they live in the heap library's shared memory, so any
 * process may walk the list and read or write any record.
 */
#ifndef VESK_DATABASE_ACCESS_H
#define VESK_DATABASE_ACCESS_H

#include <stddef.h>

#include "platform/system.h"
#include "platform/types.h"

struct VeskPoint;

/* Fields in this order, each 32 bits wide on the i686 build. What follows
 * `ok` is the library's own bookkeeping; every field before it keeps its
 * offset. */
struct VeskAccess {
    VeskAccess* next;                 /* older record; null at the tail */
    VeskAccess* prev;                 /* newer record; null at the head */
    DWORD connId;                     /* connection id from HALSPT's attach; never 0 */
    HANDLE hHeap;                     /* the ACCID's own heap: this record and all its handles */
    VeskPoint* hptList;               /* newest handle first */
    void* rdbCmd;                     /* the command block, from the machine-wide command heap */
    HWND hWndClient;                  /* the client window given at open */
    HWND hWndOwn;                     /* hidden window of class "Vesk"; null for VeskInit_AS */
    LONG extraBytes;                  /* client bytes carried by every handle */
    DWORD ok;                         /* nonzero while the runtime's database counts as available */
    vesk::sys::ProcessIdentity owner; /* the process that opened it */
    DWORD orphaned; /* nonzero once shut down, or given up, and not yet freed: the next
                     * open or shutdown on the machine frees it */
};

namespace vesk {
using AccessRecord = VeskAccess;

/* Flags the heap library gets for records and handles, and for command blocks. */
constexpr DWORD kRecordAllocFlags = 0x2042;
constexpr DWORD kCommandAllocFlags = 0x2002;

/* The test every operation on a point makes before it needs the runtime:
 * an ACCID, a handle, and the ACCID still OK. */
inline bool Usable(const AccessRecord* accid, const VeskPoint* hpt) {
    return accid != nullptr && hpt != nullptr && accid->ok != 0;
}

/* The rest runs only while the caller holds the machine-wide lock
 * (list_lock.h). */

/* Puts the list right before anything else looks at it: mends the back
 * links and the count, frees what a holder that died left outside the
 * list, and frees every record whose process ended or that was given up,
 * reporting each once; then keeps a hidden window registered with the
 * runtime while any is listed. */
void ReapEnded();

/* Run by a hidden window's watch: when the registered window is gone,
 * its process ended, or none is registered while a listed ACCID has a
 * window, reaps and hands the registration on, to `self` (a hidden window
 * of a listed ACCID) when the reaper's choice did not take. True when a
 * window other than the one before is now registered. */
bool TakeOverRegistration(HWND self);

/* Marks every listed ACCID not OK and posts the not-OK message to the
 * client of each that is not shut down. */
void RelayNotOk();

/* Whether the record is in the list. */
bool Listed(const AccessRecord* a);

/* Shuts a listed record down and frees it; `ownWindow` when its hidden
 * window belongs to the calling thread and is destroyed here. The result
 * of VeskShutdown: 0 when the cancellation of the registration failed. */
BOOL TearDown(AccessRecord* a, bool ownWindow);

/* Reports that the lock could not be had for `operation`. */
void ReportLockRefused(sys::LockResult result, const char* operation);
}  // namespace vesk

#ifdef _WIN32
static_assert(offsetof(VeskAccess, next) == 0, "next");
static_assert(offsetof(VeskAccess, prev) == 4, "prev");
static_assert(offsetof(VeskAccess, connId) == 8, "connId");
static_assert(offsetof(VeskAccess, hHeap) == 12, "hHeap");
static_assert(offsetof(VeskAccess, hptList) == 16, "hptList");
static_assert(offsetof(VeskAccess, rdbCmd) == 20, "rdbCmd");
static_assert(offsetof(VeskAccess, hWndClient) == 24, "hWndClient");
static_assert(offsetof(VeskAccess, hWndOwn) == 28, "hWndOwn");
static_assert(offsetof(VeskAccess, extraBytes) == 32, "extraBytes");
static_assert(offsetof(VeskAccess, ok) == 36, "ok");
static_assert(offsetof(VeskAccess, owner) == 40, "owner after ok");
static_assert(sizeof(VeskAccess) == 56, "ten 32-bit fields, then the bookkeeping");
#endif

#endif
