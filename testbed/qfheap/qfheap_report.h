/*
 * This file contains the testbed QFHEAP.dll's own named exports, beyond the
 * maker's ordinals: what the shared arena holds, for tests and for
 * qfheap-report.exe. Windows only.
 */
#ifndef VESK_TESTBED_QFHEAP_REPORT_H
#define VESK_TESTBED_QFHEAP_REPORT_H

#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The fixed address every process maps the arena at, and its size. */
#define QFHEAP_ARENA_BASE 0x30000000u
#define QFHEAP_ARENA_SIZE (64u << 20)

typedef struct QfHeapStats {
    DWORD mapped;    /* nonzero when this process has the arena at its fixed address */
    DWORD arenaBase; /* QFHEAP_ARENA_BASE when mapped */
    DWORD arenaSize;
    LONG startCount;       /* startups not yet matched by a shutdown, machine-wide */
    DWORD heapCount;       /* heaps not destroyed */
    DWORD blockCount;      /* blocks not freed, in all heaps */
    DWORD bytesInUse;      /* bytes asked for by those blocks */
    DWORD bytesFree;       /* bytes left for new blocks, their bookkeeping included */
    DWORD largestFree;     /* the largest block that can still be had */
    DWORD badCalls;        /* calls refused: unknown heap, foreign or freed block, ... */
    char lastBadCall[160]; /* what the last refused call was, and where it came from */
    char mapError[160];    /* why the arena is not mapped, when it is not */
    DWORD lockWaits;       /* calls that found the arena's lock taken and slept, machine-wide */
    DWORD lockRecoveries;  /* times the lock was taken over from a holder that died */
    DWORD reclaimedHeaps;  /* heaps of ended processes destroyed at a startup, machine-wide */
} QfHeapStats;

/* Fills `stats`; FALSE when `stats` is null. */
BOOL __stdcall QfHeapGetStats(QfHeapStats* stats);

/* Writes a listing of every live heap and block (address, size, flags and
 * the file and line it was taken at) into `buffer` (at most `size` bytes,
 * always terminated when `size` > 0) and returns the number of live blocks.
 * The listing is cut, with a last line saying so, when the buffer is short. */
DWORD __stdcall QfHeapReportLive(char* buffer, DWORD size);

/* Takes the arena's machine-wide lock, sets `heldEvent` (when not null),
 * holds the lock for `milliseconds`, and lets it go: so a test can show what
 * waiting for it, or its holder dying while it holds it, does to the other
 * processes. FALSE when the arena is not mapped. */
BOOL __stdcall QfHeapHoldLock(DWORD milliseconds, HANDLE heldEvent);

/* The name suffix in force: empty, or "." and the value of the environment
 * variable VESK_TESTBED_INSTANCE, which keeps parallel test runs apart. */
const char* __stdcall QfHeapInstanceSuffix(void);

#ifdef __cplusplus
}
#endif

#endif
