/*
 * This file contains the host replacement of the heap library: heaps that
 * know their blocks, so tests can count what is still allocated, and new
 * blocks filled with a marker byte so nothing relies on their content.
 */
#include <stdlib.h>
#include <string.h>

#include "platform/host/machine.h"
#include "platform/qfheap.h"

using namespace vesk::host;

namespace vesk {
namespace host {
int HeapStarts() { return M().heapStarts; }
int LiveHeaps() { return static_cast<int>(M().heaps.size()); }
int LiveBlocks() {
    int n = 0;
    for (auto& [h, heap] : M().heaps) n += static_cast<int>(heap.blocks.size());
    return n;
}
int LiveBlocksIn(HANDLE heap) {
    auto it = M().heaps.find(heap);
    return it == M().heaps.end() ? 0 : static_cast<int>(it->second.blocks.size());
}
}  // namespace host
}  // namespace vesk

namespace {
uint64_t Line(int line) { return static_cast<uint64_t>(line); }
}  // namespace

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
    for (void* b : it->second.blocks) free(b);
    M().heaps.erase(it);
}

void* VESK_STDCALL QfHeapAlloc(HANDLE heap, DWORD flags, DWORD size, const char* /*file*/,
                               int line) {
    Guard guard;
    Record("QfHeapAlloc", {Arg(heap), flags, size, Line(line)});
    if (ShouldFail(Fault::kAlloc)) return nullptr;
    auto it = M().heaps.find(heap);
    if (it == M().heaps.end()) return nullptr;
    void* b = malloc(size == 0 ? 1 : size);
    if (b == nullptr) return nullptr;
    memset(b, kFreshBlockByte, size);
    it->second.blocks.insert(b);
    return b;
}

void VESK_STDCALL QfHeapFree(HANDLE heap, void* block, const char* /*file*/, int line) {
    Guard guard;
    Record("QfHeapFree", {Arg(heap), Arg(block), Line(line)});
    auto it = M().heaps.find(heap);
    if (it == M().heaps.end() || it->second.blocks.erase(block) == 0) return;
    free(block);
}

}  // extern "C"
