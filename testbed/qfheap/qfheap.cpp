/*
 * This file contains the testbed QFHEAP.dll: heaps whose blocks every
 * process sees at the same address.
 *
 * Each process that loads the DLL maps one named, page-file backed arena at
 * QFHEAP_ARENA_BASE. The arena begins with a header, followed by chunks that
 * tile the rest of it: free chunks, heap records, and blocks, each block
 * linked into the list of its heap. Every chunk records the size of the one
 * before it, so a freed chunk merges with free neighbours on both sides
 * without a search; free chunks sit on doubly linked lists by size class,
 * so taking and freeing cost the same however many chunks the arena holds.
 * Links are offsets from the arena's base, so the arena would read the same
 * even at another address. Every change happens under one machine-wide
 * lock that lives in the arena itself (see ArenaLock). A
 * block records the file and line it was taken at; a new block is filled
 * with 0xCD (unless flag 0x0008 asks for zeros) and a freed one with 0xDD,
 * so a reader that relies on either shows up.
 */
#include "platform/qfheap.h"

#include <stdio.h>
#include <string.h>

#include "testbed/qfheap/qfheap_report.h"

namespace {

constexpr DWORD kArenaMagic = 0x41484651u; /* "QFHA" */
constexpr DWORD kArenaLayout = 4;
constexpr DWORD kChunkFree = 0x45455246u;  /* "FREE" */
constexpr DWORD kChunkBlock = 0x4B4C4F42u; /* "BLOK" */
constexpr DWORD kChunkHeap = 0x50414548u;  /* "HEAP" */
constexpr DWORD kAlign = 16;
constexpr DWORD kZeroFlag = 0x0008;
constexpr int kFileSize = 56; /* what the chunk header has room for */

struct Chunk {
    DWORD magic;
    DWORD size;     /* the whole chunk, this header included; a multiple of kAlign */
    DWORD prevSize; /* size of the chunk just below this one; 0 for the first */
    DWORD next;     /* free: next of its class; block: next block of its heap; heap: next heap */
    DWORD prev; /* free: previous of its class; block: previous of its heap; heap: previous heap */
    DWORD heap; /* block: offset of its heap's chunk */
    DWORD requested;
    DWORD flags;
    DWORD line;
    DWORD serial; /* order of taking, machine-wide */
    char file[kFileSize];
};
static_assert(sizeof(Chunk) % kAlign == 0, "chunk payloads stay aligned");
static_assert(sizeof(Chunk) == 96, "the chunk header is as the README describes it");

struct HeapRecord {
    DWORD blockHead;
    DWORD blockCount;
    DWORD bytes;
    DWORD options;
};

/* Free chunks by size class. Below kExactLimit a class holds one chunk
 * size only, so its first chunk always fits; above it each power of two is
 * cut into kSteps classes. */
constexpr DWORD kExactLimit = 2048;
constexpr int kExactClasses = kExactLimit / kAlign;
constexpr int kStepBits = 2;
constexpr int kSteps = 1 << kStepBits;
constexpr int kLimitBit = 11;
constexpr int kSizeBits = 26; /* every chunk is smaller than 1 << kSizeBits */
constexpr int kClasses = kExactClasses + (kSizeBits - kLimitBit) * kSteps;
constexpr int kMapWords = (kClasses + 31) / 32;
static_assert(kExactLimit == 1u << kLimitBit, "the exact classes end at a power of two");
static_assert(QFHEAP_ARENA_SIZE <= 1u << kSizeBits, "every chunk size has a class");

/* The machine-wide lock: the holder's process id in `owner` (0: free),
 * taken with an interlocked exchange. A caller that finds it taken spins
 * for about as long as the calls of several others take; only then does it
 * count itself in `parked` and sleep on a named event, and the releaser
 * sets the event only when someone is parked. So neither an uncontended
 * call nor a short wait makes a call into the system's server, and a woken
 * sleeper spins again before it parks again instead of queueing behind
 * every release. A sleeper that sleeps long looks whether the holder's
 * process still runs, and takes the lock over from one that died. A fresh
 * arena is all zeros, so the lock works before the arena is laid out, and
 * laying it out leaves the lock as it is. */
struct LockWord {
    LONG owner;
    LONG parked;      /* callers asleep on the event, or about to be */
    DWORD waits;      /* acquisitions that had to sleep */
    DWORD recoveries; /* locks taken over from a holder that died */
    /* A cache line of its own: the callers spinning on `owner` do not slow
     * the holder's work on the arena's header. */
    BYTE unused[48];
};
static_assert(sizeof(LockWord) == 64, "the lock fills one cache line");

struct ArenaHeader {
    LockWord lock;
    DWORD magic;
    DWORD layout;
    DWORD size;
    DWORD freeHeads[kClasses]; /* first free chunk of each class */
    DWORD freeMap[kMapWords];  /* bit c set: class c is not empty */
    DWORD heapHead;
    LONG startCount;
    DWORD heapCount;
    DWORD blockCount;
    DWORD bytesInUse;
    DWORD badCalls;
    DWORD serial;
    DWORD startupClient;
    char lastBadCall[160];
};

constexpr DWORD kFirstChunk = (sizeof(ArenaHeader) + kAlign - 1) / kAlign * kAlign;
constexpr DWORD kSmallestSplit = sizeof(Chunk) + 4 * kAlign;

BYTE* g_base; /* the arena, or null when it could not be mapped */
HANDLE g_mapping;
HANDLE g_wake; /* auto-reset: set by a release while someone is parked */
char g_suffix[80];
char g_mapError[160];

ArenaHeader* Header() {
    return reinterpret_cast<ArenaHeader*>(g_base);
}
Chunk* ChunkAt(DWORD offset) {
    return reinterpret_cast<Chunk*>(g_base + offset);
}
DWORD OffsetOf(const void* p) {
    return static_cast<DWORD>(static_cast<const BYTE*>(p) - g_base);
}

/* Tries before a caller sleeps. A heap call holds the lock for a
 * microsecond or less, so this outlasts the calls of several others; giving
 * the processor away between tries (SwitchToThread) made 64 processes that
 * open at once several times slower under Wine. */
constexpr int kSpins = 4000;
constexpr DWORD kHolderCheckMs = 50; /* how often a sleeper looks whether the holder lives */

/* True while the process `id` runs. */
bool ProcessRuns(DWORD id) {
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, id);
    if (!process) return GetLastError() == ERROR_ACCESS_DENIED; /* there, but not ours to see */
    bool runs = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return runs;
}

bool TryTake(LockWord& lock, LONG self) {
    return lock.owner == 0 && InterlockedCompareExchange(&lock.owner, self, 0) == 0;
}

/* Spins for the lock for a while; true when it was had. */
bool SpinFor(LockWord& lock, LONG self) {
    for (int i = 0; i < kSpins; ++i) {
        if (TryTake(lock, self)) return true;
        YieldProcessor();
    }
    return false;
}

void AcquireArena() {
    LockWord& lock = Header()->lock;
    const LONG self = static_cast<LONG>(GetCurrentProcessId());
    bool slept = false;
    while (!SpinFor(lock, self)) {
        /* Counted in `parked` before this try: a release that came first
         * left the lock free, one that comes later sets the event. */
        InterlockedIncrement(&lock.parked);
        const LONG holder = InterlockedCompareExchange(&lock.owner, self, 0);
        if (holder == 0) {
            InterlockedDecrement(&lock.parked);
            break;
        }
        slept = true;
        const bool timedOut = WaitForSingleObject(g_wake, kHolderCheckMs) == WAIT_TIMEOUT;
        InterlockedDecrement(&lock.parked);
        if (timedOut && holder != self && !ProcessRuns(static_cast<DWORD>(holder))) {
            /* The holder died inside a call. The arena is as its last whole
             * change left it, since a call changes it in an order that
             * leaves it sound between steps, as an abandoned mutex would. */
            if (InterlockedCompareExchange(&lock.owner, self, holder) == holder) {
                ++lock.recoveries;
                break;
            }
        }
    }
    if (slept) ++lock.waits;
}

void ReleaseArena() {
    LockWord& lock = Header()->lock;
    InterlockedExchange(&lock.owner, 0);
    if (InterlockedCompareExchange(&lock.parked, 0, 0) > 0) SetEvent(g_wake);
}

class ArenaLock {
public:
    ArenaLock() { AcquireArena(); }
    ~ArenaLock() { ReleaseArena(); }
    ArenaLock(const ArenaLock&) = delete;
    ArenaLock& operator=(const ArenaLock&) = delete;
};

void CopySourceName(char* to, const char* file) {
    if (!file) file = "(no file)";
    size_t length = strlen(file);
    /* The end of a long path says more than its beginning. */
    if (length > kFileSize - 1) file += length - (kFileSize - 1);
    snprintf(to, kFileSize, "%s", file);
}

void NoteBadCall(const char* what, const void* address, const char* file, int line) {
    ArenaHeader* h = Header();
    ++h->badCalls;
    char where[kFileSize];
    CopySourceName(where, file);
    snprintf(h->lastBadCall, sizeof h->lastBadCall, "%s %p at %s:%d", what, address, where, line);
}

/* The offset of a chunk header when `p` points at a valid one of `magic`,
 * else 0. */
DWORD ValidChunk(const void* p, DWORD magic) {
    if (!p) return 0;
    const BYTE* b = static_cast<const BYTE*>(p);
    if (b < g_base + kFirstChunk || b >= g_base + QFHEAP_ARENA_SIZE - sizeof(Chunk)) return 0;
    DWORD offset = OffsetOf(b);
    if ((offset - kFirstChunk) % kAlign != 0) return 0;
    const Chunk* c = ChunkAt(offset);
    if (c->magic != magic || c->size < sizeof(Chunk) || c->size > QFHEAP_ARENA_SIZE - offset)
        return 0;
    return offset;
}

HeapRecord* RecordOf(Chunk* heap) {
    return reinterpret_cast<HeapRecord*>(heap + 1);
}

int ClassOf(DWORD size) {
    if (size < kExactLimit) return static_cast<int>(size / kAlign);
    int bit = 31 - __builtin_clz(size);
    return kExactClasses + (bit - kLimitBit) * kSteps +
           static_cast<int>((size >> (bit - kStepBits)) & (kSteps - 1));
}

void LinkFree(DWORD offset) {
    ArenaHeader* h = Header();
    Chunk* c = ChunkAt(offset);
    int k = ClassOf(c->size);
    c->magic = kChunkFree;
    c->prev = 0;
    c->next = h->freeHeads[k];
    if (c->next) ChunkAt(c->next)->prev = offset;
    h->freeHeads[k] = offset;
    h->freeMap[k / 32] |= 1u << (k % 32);
}

void UnlinkFree(DWORD offset) {
    ArenaHeader* h = Header();
    Chunk* c = ChunkAt(offset);
    int k = ClassOf(c->size);
    if (c->prev) {
        ChunkAt(c->prev)->next = c->next;
    } else {
        h->freeHeads[k] = c->next;
        if (!c->next) h->freeMap[k / 32] &= ~(1u << (k % 32));
    }
    if (c->next) ChunkAt(c->next)->prev = c->prev;
    c->next = c->prev = 0;
}

/* The first class from `k` on that holds a chunk, or -1. */
int NonEmptyClassFrom(int k) {
    const ArenaHeader* h = Header();
    for (int word = k / 32; word < kMapWords; ++word) {
        DWORD bits = h->freeMap[word];
        if (word == k / 32) bits &= ~0u << (k % 32);
        if (bits) return word * 32 + __builtin_ctz(bits);
    }
    return -1;
}

/* Sets the size below of the chunk above `offset`, if there is one. */
void TellNeighbourAbove(DWORD offset) {
    DWORD above = offset + ChunkAt(offset)->size;
    if (above < QFHEAP_ARENA_SIZE) ChunkAt(above)->prevSize = ChunkAt(offset)->size;
}

void InitArena() {
    ArenaHeader* h = Header();
    memset(reinterpret_cast<BYTE*>(h) + sizeof h->lock, 0, sizeof *h - sizeof h->lock);
    h->magic = kArenaMagic;
    h->layout = kArenaLayout;
    h->size = QFHEAP_ARENA_SIZE;
    Chunk* first = ChunkAt(kFirstChunk);
    memset(first, 0, sizeof *first);
    first->size = QFHEAP_ARENA_SIZE - kFirstChunk;
    LinkFree(kFirstChunk);
}

/* Takes a free chunk of at least `size` bytes (header included) and splits
 * off the rest; 0 when none is large enough. */
DWORD TakeChunk(DWORD size) {
    /* No chunk is that large, and ClassOf has no class for it. */
    if (size > QFHEAP_ARENA_SIZE - kFirstChunk) return 0;
    ArenaHeader* h = Header();
    int k = ClassOf(size);
    DWORD offset = h->freeHeads[k];
    if (!offset || ChunkAt(offset)->size < size) {
        /* Every chunk of a higher class fits. Only when there is none does
         * the own class get searched, so a last fitting chunk is still
         * found when the arena runs full. */
        int higher = k + 1 < kClasses ? NonEmptyClassFrom(k + 1) : -1;
        if (higher >= 0) {
            offset = h->freeHeads[higher];
        } else {
            while (offset && ChunkAt(offset)->size < size) offset = ChunkAt(offset)->next;
        }
    }
    if (!offset) return 0;
    UnlinkFree(offset);
    Chunk* c = ChunkAt(offset);
    if (c->size - size >= kSmallestSplit) {
        Chunk* rest = ChunkAt(offset + size);
        memset(rest, 0, sizeof *rest);
        rest->size = c->size - size;
        rest->prevSize = size;
        c->size = size;
        TellNeighbourAbove(offset + size);
        LinkFree(offset + size);
    }
    c->heap = 0;
    return offset;
}

/* Gives a chunk back and merges it with free neighbours on both sides. */
void ReleaseChunk(DWORD offset) {
    Chunk* c = ChunkAt(offset);
    memset(reinterpret_cast<BYTE*>(c) + sizeof(Chunk), 0xDD, c->size - sizeof(Chunk));
    c->heap = c->prev = c->next = 0;
    DWORD above = offset + c->size;
    if (above < QFHEAP_ARENA_SIZE && ChunkAt(above)->magic == kChunkFree) {
        UnlinkFree(above);
        c->size += ChunkAt(above)->size;
        ChunkAt(above)->magic = 0;
    }
    if (c->prevSize && ChunkAt(offset - c->prevSize)->magic == kChunkFree) {
        DWORD below = offset - c->prevSize;
        UnlinkFree(below);
        ChunkAt(below)->size += c->size;
        c->magic = 0;
        offset = below;
    }
    TellNeighbourAbove(offset);
    LinkFree(offset);
}

void Stamp(Chunk* c, DWORD requested, DWORD flags, const char* file, int line) {
    c->requested = requested;
    c->flags = flags;
    c->line = static_cast<DWORD>(line);
    c->serial = ++Header()->serial;
    CopySourceName(c->file, file);
}

void FreeBlock(Chunk* heap, DWORD blockOffset) {
    Chunk* block = ChunkAt(blockOffset);
    HeapRecord* record = RecordOf(heap);
    if (block->prev) {
        ChunkAt(block->prev)->next = block->next;
    } else {
        record->blockHead = block->next;
    }
    if (block->next) ChunkAt(block->next)->prev = block->prev;
    --record->blockCount;
    record->bytes -= block->requested;
    --Header()->blockCount;
    Header()->bytesInUse -= block->requested;
    ReleaseChunk(blockOffset);
}

void MapArena() {
    const char* instance = nullptr;
    char value[64];
    DWORD n = GetEnvironmentVariableA("VESK_TESTBED_INSTANCE", value, sizeof value);
    if (n > 0 && n < sizeof value) instance = value;
    if (instance) snprintf(g_suffix, sizeof g_suffix, ".%s", instance);

    char name[128];
    snprintf(name, sizeof name, "vesk.qfheap.wake%s", g_suffix);
    g_wake = CreateEventA(nullptr, FALSE, FALSE, name);
    snprintf(name, sizeof name, "vesk.qfheap.arena%s", g_suffix);
    g_mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                   QFHEAP_ARENA_SIZE, name);
    if (!g_wake || !g_mapping) {
        snprintf(g_mapError, sizeof g_mapError, "cannot create %s (error %lu)", name,
                 GetLastError());
        return;
    }
    void* view = MapViewOfFileEx(g_mapping, FILE_MAP_ALL_ACCESS, 0, 0, QFHEAP_ARENA_SIZE,
                                 reinterpret_cast<void*>(QFHEAP_ARENA_BASE));
    if (!view) {
        snprintf(g_mapError, sizeof g_mapError,
                 "cannot map %s at 0x%08X (error %lu): the address is taken in this process", name,
                 QFHEAP_ARENA_BASE, GetLastError());
        return;
    }
    g_base = static_cast<BYTE*>(view);
    bool laidOut;
    {
        ArenaLock lock;
        /* A new mapping is all zeros; the first process to see it lays it out. */
        if (Header()->magic == 0) InitArena();
        laidOut = Header()->magic == kArenaMagic && Header()->layout == kArenaLayout &&
                  Header()->size == QFHEAP_ARENA_SIZE;
    }
    if (!laidOut) {
        snprintf(g_mapError, sizeof g_mapError, "%s holds an arena of another layout", name);
        UnmapViewOfFile(view);
        g_base = nullptr;
    }
}

void UnmapArena() {
    if (g_base) UnmapViewOfFile(g_base);
    g_base = nullptr;
    if (g_mapping) CloseHandle(g_mapping);
    if (g_wake) CloseHandle(g_wake);
    g_mapping = g_wake = nullptr;
}

void Append(char* buffer, DWORD size, DWORD* used, bool* cut, const char* line) {
    if (*cut || size == 0) return;
    size_t length = strlen(line);
    static const char kCut[] = "... (listing cut)\n";
    if (*used + length + sizeof kCut > size) {
        *cut = true;
        if (*used + sizeof kCut <= size) {
            memcpy(buffer + *used, kCut, sizeof kCut);
            *used += sizeof kCut - 1;
        }
        return;
    }
    memcpy(buffer + *used, line, length + 1);
    *used += static_cast<DWORD>(length);
}

}  // namespace

extern "C" {

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_ATTACH) MapArena();
    /* At process exit the system takes the view back itself. */
    if (reason == DLL_PROCESS_DETACH && reserved == nullptr) UnmapArena();
    return TRUE;
}

BOOL VESK_STDCALL QfHeapStartup(HWND client, HWND*, const char*, int) {
    if (!g_base) return FALSE;
    ArenaLock lock;
    ++Header()->startCount;
    Header()->startupClient = HandleToULong(client);
    return TRUE;
}

void VESK_STDCALL QfHeapShutdown(const char* file, int line) {
    if (!g_base) return;
    ArenaLock lock;
    if (Header()->startCount > 0) {
        --Header()->startCount;
    } else {
        NoteBadCall("shutdown without a startup", nullptr, file, line);
    }
}

HANDLE VESK_STDCALL QfHeapCreate(DWORD options, const char* file, int line) {
    if (!g_base) return nullptr;
    ArenaLock lock;
    DWORD offset = TakeChunk(sizeof(Chunk) + kAlign);
    if (!offset) return nullptr;
    Chunk* heap = ChunkAt(offset);
    heap->magic = kChunkHeap;
    Stamp(heap, 0, options, file, line);
    HeapRecord* record = RecordOf(heap);
    memset(record, 0, sizeof *record);
    record->options = options;
    ArenaHeader* h = Header();
    heap->next = h->heapHead;
    heap->prev = 0;
    if (h->heapHead) ChunkAt(h->heapHead)->prev = offset;
    h->heapHead = offset;
    ++h->heapCount;
    return heap;
}

void VESK_STDCALL QfHeapDestroy(HANDLE handle, const char* file, int line) {
    if (!g_base) return;
    ArenaLock lock;
    DWORD offset = ValidChunk(handle, kChunkHeap);
    if (!offset) {
        NoteBadCall("destroy of an unknown heap", handle, file, line);
        return;
    }
    Chunk* heap = ChunkAt(offset);
    while (RecordOf(heap)->blockHead) FreeBlock(heap, RecordOf(heap)->blockHead);
    ArenaHeader* h = Header();
    if (heap->prev) {
        ChunkAt(heap->prev)->next = heap->next;
    } else {
        h->heapHead = heap->next;
    }
    if (heap->next) ChunkAt(heap->next)->prev = heap->prev;
    --h->heapCount;
    ReleaseChunk(offset);
}

void* VESK_STDCALL QfHeapAlloc(HANDLE handle, DWORD flags, DWORD size, const char* file, int line) {
    if (!g_base) return nullptr;
    ArenaLock lock;
    DWORD heapOffset = ValidChunk(handle, kChunkHeap);
    if (!heapOffset) {
        NoteBadCall("allocation from an unknown heap", handle, file, line);
        return nullptr;
    }
    if (size > QFHEAP_ARENA_SIZE) return nullptr; /* also keeps the sum below from wrapping */
    DWORD need = (sizeof(Chunk) + (size ? size : 1) + kAlign - 1) / kAlign * kAlign;
    DWORD offset = TakeChunk(need);
    if (!offset) return nullptr;
    Chunk* block = ChunkAt(offset);
    block->magic = kChunkBlock;
    block->heap = heapOffset;
    Stamp(block, size, flags, file, line);
    BYTE* payload = reinterpret_cast<BYTE*>(block + 1);
    memset(payload, (flags & kZeroFlag) ? 0 : 0xCD, block->size - sizeof(Chunk));
    HeapRecord* record = RecordOf(ChunkAt(heapOffset));
    block->next = record->blockHead;
    block->prev = 0;
    if (record->blockHead) ChunkAt(record->blockHead)->prev = offset;
    record->blockHead = offset;
    ++record->blockCount;
    record->bytes += size;
    ++Header()->blockCount;
    Header()->bytesInUse += size;
    return payload;
}

void VESK_STDCALL QfHeapFree(HANDLE handle, void* p, const char* file, int line) {
    if (!g_base || !p) return;
    ArenaLock lock;
    DWORD heapOffset = ValidChunk(handle, kChunkHeap);
    if (!heapOffset) {
        NoteBadCall("free to an unknown heap", handle, file, line);
        return;
    }
    Chunk* header = static_cast<Chunk*>(p) - 1;
    DWORD blockOffset = ValidChunk(header, kChunkBlock);
    if (!blockOffset) {
        NoteBadCall("free of a block that is not live", p, file, line);
        return;
    }
    if (header->heap != heapOffset) {
        NoteBadCall("free of a block to a heap it was not taken from", p, file, line);
        return;
    }
    FreeBlock(ChunkAt(heapOffset), blockOffset);
}

BOOL __stdcall QfHeapHoldLock(DWORD milliseconds, HANDLE heldEvent) {
    if (!g_base) return FALSE;
    ArenaLock lock;
    if (heldEvent) SetEvent(heldEvent);
    Sleep(milliseconds);
    return TRUE;
}

BOOL __stdcall QfHeapGetStats(QfHeapStats* stats) {
    if (!stats) return FALSE;
    memset(stats, 0, sizeof *stats);
    snprintf(stats->mapError, sizeof stats->mapError, "%s", g_mapError);
    if (!g_base) return TRUE;
    ArenaLock lock;
    const ArenaHeader* h = Header();
    stats->mapped = 1;
    stats->arenaBase = QFHEAP_ARENA_BASE;
    stats->arenaSize = QFHEAP_ARENA_SIZE;
    stats->startCount = h->startCount;
    stats->heapCount = h->heapCount;
    stats->blockCount = h->blockCount;
    stats->bytesInUse = h->bytesInUse;
    stats->badCalls = h->badCalls;
    stats->lockWaits = h->lock.waits;
    stats->lockRecoveries = h->lock.recoveries;
    memcpy(stats->lastBadCall, h->lastBadCall, sizeof stats->lastBadCall);
    stats->lastBadCall[sizeof stats->lastBadCall - 1] = '\0';
    for (int k = 0; k < kClasses; ++k) {
        for (DWORD f = h->freeHeads[k]; f; f = ChunkAt(f)->next) {
            DWORD size = ChunkAt(f)->size;
            stats->bytesFree += size;
            DWORD payload = size - sizeof(Chunk);
            if (payload > stats->largestFree) stats->largestFree = payload;
        }
    }
    return TRUE;
}

DWORD __stdcall QfHeapReportLive(char* buffer, DWORD size) {
    if (buffer && size) buffer[0] = '\0';
    if (!buffer) size = 0;
    char line[256];
    DWORD used = 0;
    bool cut = false;
    if (!g_base) {
        snprintf(line, sizeof line, "arena not mapped: %s\n", g_mapError);
        Append(buffer, size, &used, &cut, line);
        return 0;
    }
    ArenaLock lock;
    const ArenaHeader* h = Header();
    snprintf(line, sizeof line, "arena 0x%08X: %lu heaps, %lu blocks, %lu bytes, start count %ld\n",
             QFHEAP_ARENA_BASE, h->heapCount, h->blockCount, h->bytesInUse, h->startCount);
    Append(buffer, size, &used, &cut, line);
    for (DWORD o = h->heapHead; o; o = ChunkAt(o)->next) {
        Chunk* heap = ChunkAt(o);
        const HeapRecord* record = RecordOf(heap);
        snprintf(line, sizeof line, "heap %p created at %.*s:%lu: %lu blocks, %lu bytes\n",
                 static_cast<void*>(heap), kFileSize, heap->file, heap->line, record->blockCount,
                 record->bytes);
        Append(buffer, size, &used, &cut, line);
        for (DWORD b = record->blockHead; b; b = ChunkAt(b)->next) {
            Chunk* block = ChunkAt(b);
            snprintf(line, sizeof line, "  block %p: %lu bytes, flags 0x%04lX, taken at %.*s:%lu\n",
                     static_cast<void*>(block + 1), block->requested, block->flags, kFileSize,
                     block->file, block->line);
            Append(buffer, size, &used, &cut, line);
        }
    }
    if (h->badCalls) {
        snprintf(line, sizeof line, "%lu refused calls, the last: %s\n", h->badCalls,
                 h->lastBadCall);
        Append(buffer, size, &used, &cut, line);
    }
    return h->blockCount;
}

const char* __stdcall QfHeapInstanceSuffix(void) {
    return g_suffix;
}

}  // extern "C"
