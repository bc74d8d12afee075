/*
 * The library's state: what every process on the machine shares, and what
 * each process keeps for itself.
 *
 * SharedSection lies in the .qfdata section, which Windows maps once for all
 * processes that load VESK.dll (platform/win32/shared_section.cpp); the host
 * build keeps it in ordinary memory so that a test can run several
 * "processes" (ProcessState values) over one SharedSection.
 */
#ifndef VESK_DATABASE_STATE_H
#define VESK_DATABASE_STATE_H

#include "platform/types.h"

struct VeskAccess;

namespace vesk {

/* Machine-wide members, in the order they lie in the section. */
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

constexpr int kVersionBufferSize = 40;
constexpr int kScratchTextSize = 500;

/* Per-process members. */
struct ProcessState {
    HINSTANCE instance;                 /* the library's module instance */
    int ready;                          /* window class and both messages registered */
    char version[kVersionBufferSize];   /* filled by VeskVersion */
    char scratchText[kScratchTextSize]; /* point names cut by handle creation, numbers as text */
};

/* The state in force. Windows points these at the shared section and at the
 * process's own copy once; the host build lets tests swap them. */
extern SharedSection* g_shared;
extern ProcessState* g_process;

/* Source name that every heap call and the library's assertion reports carry. */
constexpr const char* kSourceName = "database/vesk/vesk";

}  // namespace vesk

#endif
