/*
 * The ACCID record: one client's access to the runtime's database. Records
 * of every process on the machine form one list whose head and count lie in
 * the shared section; they live in the heap library's shared memory, so any
 * process may walk the list and read or write any record.
 */
#ifndef VESK_DATABASE_ACCESS_H
#define VESK_DATABASE_ACCESS_H

#include "platform/types.h"

struct VeskPoint;

/* Fields in this order, each 32 bits wide on the i686 build. */
struct VeskAccess {
    VeskAccess* next;   /* older record; null at the tail */
    VeskAccess* prev;   /* newer record; null at the head */
    DWORD connId;       /* connection id from HALSPT's attach; never 0 */
    HANDLE hHeap;       /* the ACCID's own heap: this record and all its handles */
    VeskPoint* hptList; /* newest handle first */
    void* rdbCmd;       /* the command block, from the machine-wide command heap */
    HWND hWndClient;    /* the client window given at open */
    HWND hWndOwn;       /* hidden window of class "Vesk"; null for VeskInit_AS */
    LONG extraBytes;    /* client bytes carried by every handle */
    DWORD ok;           /* nonzero while the runtime's database counts as available */
};

namespace vesk {
using AccessRecord = VeskAccess;

/* Flags the heap library gets for records and handles, and for command blocks. */
constexpr DWORD kRecordAllocFlags = 0x2042;
constexpr DWORD kCommandAllocFlags = 0x2002;
}  // namespace vesk

#ifdef _WIN32
static_assert(sizeof(VeskAccess) == 40, "ten 32-bit fields");
#endif

#endif
