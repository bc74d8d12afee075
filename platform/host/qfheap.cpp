/*
 * This file contains the host replacement of the heap library: heaps that
 * keep their blocks side by side in chunks of their own, as the real
 * library keeps them in its arena, count what is still allocated, and fill
 * new blocks with a marker byte so nothing relies on their content. Calls
 * with a heap or block the library does not know are refused, as the real
 * library refuses them. Under AddressSanitizer every block's header, the
 * gap behind it and every freed block are poisoned, so an overrun of a
 * handle's extra area or a use after free is still caught.
 */
#include "platform/qfheap.h"

#include <stdlib.h>
#include <string.h>

#include "platform/host/machine.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define VESK_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define VESK_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define VESK_POISON(p, n) ((void)(p), (void)(n))
#define VESK_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

using namespace vesk::host;

namespace {

constexpr size_t kGranule = 16;
constexpr size_t kChunkSize = size_t{1} << 20;
constexpr size_t kLargest = 4096; /* bigger blocks are taken one by one */
constexpr uint32_t kLiveMark = 0x4556494Cu;
constexpr uint32_t kFreeMark = 0x45455246u;

/* Precedes every block. */
struct alignas(kGranule) Header {
    Heap* heap;
    uint32_t sizeClass; /* payload granules; 0 for a large block */
    uint32_t mark;
};
static_assert(sizeof(Header) == kGranule, "one granule of header");

/* Granules of payload, with at least one granule of gap behind the block
 * for the sanitizer to watch. */
size_t SizeClass(DWORD size) {
    return (size + kGranule - 1) / kGranule + 1;
}

Header* HeaderOf(void* block) {
    return static_cast<Header*>(block) - 1;
}

uint64_t Line(int line) {
    return static_cast<uint64_t>(line);
}

Heap* FindHeap(HANDLE handle) {
    auto it = M().heaps.find(handle);
    return it == M().heaps.end() ? nullptr : &it->second;
}

/* Whether `block` is where a block of this heap begins. */
bool Owns(Heap& heap, void* block) {
    char* p = static_cast<char*>(block);
    if (heap.large.count(p - sizeof(Header)) != 0) return true;
    for (char* chunk : heap.chunks) {
        if (p > chunk && p < chunk + kChunkSize &&
            (static_cast<size_t>(p - chunk) % kGranule) == 0) {
            return true;
        }
    }
    return false;
}

void* Take(Heap& heap, DWORD size) {
    size_t cls = SizeClass(size);
    size_t bytes = sizeof(Header) + cls * kGranule;
    char* raw = nullptr;
    if (cls * kGranule > kLargest) {
        raw = static_cast<char*>(aligned_alloc(kGranule, bytes));
        if (raw == nullptr) return nullptr;
        heap.large.insert(raw);
        cls = 0;
    } else if (cls < heap.freeLists.size() && heap.freeLists[cls] != nullptr) {
        void* block = heap.freeLists[cls];
        VESK_UNPOISON(HeaderOf(block), bytes);
        heap.freeLists[cls] = *static_cast<void**>(block);
        raw = reinterpret_cast<char*>(HeaderOf(block));
    } else {
        if (heap.cursor == nullptr || heap.end - heap.cursor < static_cast<ptrdiff_t>(bytes)) {
            char* chunk = static_cast<char*>(aligned_alloc(kGranule, kChunkSize));
            if (chunk == nullptr) return nullptr;
            VESK_POISON(chunk, kChunkSize);
            heap.chunks.push_back(chunk);
            heap.cursor = chunk;
            heap.end = chunk + kChunkSize;
        }
        raw = heap.cursor;
        heap.cursor += bytes;
        VESK_UNPOISON(raw, bytes);
    }
    auto* header = reinterpret_cast<Header*>(raw);
    header->heap = &heap;
    header->sizeClass = static_cast<uint32_t>(cls);
    header->mark = kLiveMark;
    void* block = header + 1;
    memset(block, kFreshBlockByte, size);
    /* Only the bytes asked for may be touched. */
    VESK_POISON(header, sizeof(Header));
    VESK_POISON(static_cast<char*>(block) + size, bytes - sizeof(Header) - size);
    ++heap.live;
    return block;
}

/* Whether the granule before `block` can be a block's header: under the
 * sanitizer every header is poisoned, so an address in the middle of a
 * live block is refused without its bytes being touched. */
bool MayBeHeader(const Header* header) {
#if defined(__SANITIZE_ADDRESS__)
    return __asan_region_is_poisoned(const_cast<Header*>(header), sizeof(Header)) == header;
#else
    (void)header;
    return true;
#endif
}

void Give(Heap& heap, void* block) {
    Header* header = HeaderOf(block);
    if (!MayBeHeader(header)) return;
    VESK_UNPOISON(header, sizeof(Header));
    if (header->heap != &heap || header->mark != kLiveMark) {
        VESK_POISON(header, sizeof(Header));
        return; /* not a live block of this heap: refused */
    }
    --heap.live;
    if (header->sizeClass == 0) {
        heap.large.erase(reinterpret_cast<char*>(header));
        free(header);
        return;
    }
    size_t cls = header->sizeClass;
    header->mark = kFreeMark;
    size_t bytes = sizeof(Header) + cls * kGranule;
    VESK_UNPOISON(block, bytes - sizeof(Header));
    if (heap.freeLists.size() <= cls) heap.freeLists.resize(cls + 1, nullptr);
    *static_cast<void**>(block) = heap.freeLists[cls];
    heap.freeLists[cls] = block;
    /* The free list's link stays readable to the heap alone. */
    VESK_POISON(header, bytes);
}

}  // namespace

namespace vesk {
namespace host {

void ReleaseHeapMemory(Heap& heap) {
    for (char* chunk : heap.chunks) {
        VESK_UNPOISON(chunk, kChunkSize);
        free(chunk);
    }
    for (char* raw : heap.large) free(raw);
    heap = Heap{};
}

int HeapStarts() {
    return M().heapStarts;
}
int LiveHeaps() {
    return static_cast<int>(M().heaps.size());
}
int LiveBlocks() {
    int n = 0;
    for (auto& [h, heap] : M().heaps) n += heap.live;
    return n;
}
int LiveBlocksIn(HANDLE heap) {
    Heap* h = FindHeap(heap);
    return h == nullptr ? 0 : h->live;
}

}  // namespace host
}  // namespace vesk

extern "C" {

BOOL VESK_STDCALL QfHeapStartup(HWND client, HWND* clientWord, const char* file, int line) {
    Guard guard;
    Record("QfHeapStartup", {Arg(client), Arg(clientWord), Line(line)});
    if (file == nullptr || clientWord == nullptr || *clientWord != client) return FALSE;
    if (ShouldFail(Fault::kHeapStartup)) return FALSE;
    ++M().heapStarts;
    return TRUE;
}

void VESK_STDCALL QfHeapShutdown(const char* /*file*/, int line) {
    Guard guard;
    Record("QfHeapShutdown", {Line(line)});
    --M().heapStarts;
}

HANDLE VESK_STDCALL QfHeapCreate(DWORD options, const char* /*file*/, int line) {
    Guard guard;
    Record("QfHeapCreate", {options, Line(line)});
    if (ShouldFail(Fault::kHeapCreate)) return nullptr;
    HANDLE h = reinterpret_cast<HANDLE>(M().nextHeap);
    M().nextHeap += 0x10;
    M().heaps[h];
    return h;
}

void VESK_STDCALL QfHeapDestroy(HANDLE heap, const char* /*file*/, int line) {
    Guard guard;
    Record("QfHeapDestroy", {Arg(heap), Line(line)});
    auto it = M().heaps.find(heap);
    if (it == M().heaps.end()) return;
    ReleaseHeapMemory(it->second);
    M().heaps.erase(it);
}

void* VESK_STDCALL QfHeapAlloc(HANDLE heap, DWORD flags, DWORD size, const char* /*file*/,
                               int line) {
    Guard guard;
    Record("QfHeapAlloc", {Arg(heap), flags, size, Line(line)});
    if (ShouldFail(Fault::kAlloc)) return nullptr;
    Heap* h = FindHeap(heap);
    return h == nullptr ? nullptr : Take(*h, size);
}

void VESK_STDCALL QfHeapFree(HANDLE heap, void* block, const char* /*file*/, int line) {
    Guard guard;
    Record("QfHeapFree", {Arg(heap), Arg(block), Line(line)});
    Heap* h = FindHeap(heap);
    if (h == nullptr || block == nullptr || !Owns(*h, block)) return;
    Give(*h, block);
}

}  // extern "C"
