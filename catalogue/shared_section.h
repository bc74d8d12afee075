/*
 * The layout of the machine-wide section: the members every process on the
 * machine shares, in the order they lie in VESK.dll's ".qfdata" section. The
 * library works on it; each binding keeps its storage (Windows: the shared
 * data section; the host: the simulated machine) and points g_shared at it
 * (platform/system.h).
 */
#ifndef VESK_CATALOGUE_SHARED_SECTION_H
#define VESK_CATALOGUE_SHARED_SECTION_H

#include <stddef.h>

#include "platform/types.h"

struct VeskAccess; /* the library's ACCID record; only pointed at here */

namespace vesk {

struct SharedSection {
    VeskAccess* accidList; /* newest ACCID first; null while there is none */
    WORD rdbNotOkMsgId;    /* registered "rdbNotOkMsg" */
    WORD rdbCmdMsgId;      /* registered "rdbCmdMsg" */
    HANDLE cmdHeap;        /* heap of every ACCID's command block; null while no ACCID */
    DWORD accidCount;      /* ACCIDs open on the machine */

    /* The library's own bookkeeping, after the members above, so that a
     * process that dies at any point of an open or shutdown leaves what
     * the next one needs to put the machine right. */
    HWND notOkWindow;   /* the hidden window registered with the runtime; null for none */
    DWORD heapStarted;  /* the heap library is started for the machine */
    HANDLE pendingHeap; /* an ACCID's heap while no listed record holds it */
    void* pendingBlock; /* a command block while no listed record holds it */
};

#if defined(_WIN32) && !defined(_WIN64)
/* Where each member lies in the i686 DLL's section. */
static_assert(offsetof(SharedSection, accidList) == 0, "accidList at 0");
static_assert(offsetof(SharedSection, rdbNotOkMsgId) == 4, "rdbNotOkMsgId at 4");
static_assert(offsetof(SharedSection, rdbCmdMsgId) == 6, "rdbCmdMsgId at 6");
static_assert(offsetof(SharedSection, cmdHeap) == 8, "cmdHeap at 8");
static_assert(offsetof(SharedSection, accidCount) == 12, "accidCount at 12");
static_assert(offsetof(SharedSection, notOkWindow) == 16, "notOkWindow at 16");
static_assert(offsetof(SharedSection, pendingBlock) == 28, "pendingBlock at 28");
static_assert(sizeof(SharedSection) == 32, "the section's members take 32 bytes");
#endif

}  // namespace vesk

#endif
