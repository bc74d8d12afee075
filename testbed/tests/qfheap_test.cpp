/*
 * This file contains the Wine tests of the testbed QFHEAP.dll: blocks mean
 * the same address and content in two processes, a destroyed heap takes its
 * blocks with it, a full arena gives null and recovers, blocks record where
 * they were taken, and bad calls are refused and counted instead of
 * corrupting the arena.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "platform/qfheap.h"
#include "testbed/qfheap/qfheap_report.h"
#include "testbed/tests/testbed_check.h"

namespace {

constexpr const char* kSource = "testbed/tests/qfheap_test";

QfHeapStats Stats() {
    QfHeapStats stats;
    QfHeapGetStats(&stats);
    return stats;
}

std::string Listing() {
    std::vector<char> buffer(1 << 16);
    QfHeapReportLive(buffer.data(), static_cast<DWORD>(buffer.size()));
    return buffer.data();
}

/* The arena's totals, compared before and after a test's work. */
bool SameTotals(const QfHeapStats& a, const QfHeapStats& b) {
    return a.heapCount == b.heapCount && a.blockCount == b.blockCount && a.bytesInUse == b.bytesInUse &&
           a.bytesFree == b.bytesFree && a.largestFree == b.largestFree;
}

/* The block a child reads and answers through, and what it writes back. */
struct Exchange {
    char fromParent[32];
    char fromChild[32];
    void* childBlock; /* a block the child took from the parent's heap */
};

/* Runs in the child process: finds the parent's block at the address given
 * on the command line, answers in it, and leaves a block of its own. */
int ChildMain(const char* blockText, const char* heapText) {
    auto* exchange = reinterpret_cast<Exchange*>(strtoul(blockText, nullptr, 16));
    HANDLE heap = reinterpret_cast<HANDLE>(strtoul(heapText, nullptr, 16));
    if (!Stats().mapped) return 3;
    if (strcmp(exchange->fromParent, "hello from the parent") != 0) return 4;
    snprintf(exchange->fromChild, sizeof exchange->fromChild, "hello from the child");
    void* own = QfHeapAlloc(heap, 0x2042, 64, kSource, __LINE__);
    if (!own) return 5;
    memcpy(own, "child's block", 14);
    exchange->childBlock = own;
    return 0;
}

TESTBED_CASE(arena_is_at_its_fixed_address) {
    QfHeapStats stats = Stats();
    CHECK_MSG(stats.mapped, stats.mapError);
    CHECK_EQ(stats.arenaBase, QFHEAP_ARENA_BASE);
    CHECK_EQ(stats.arenaSize, QFHEAP_ARENA_SIZE);
    CHECK_EQ(std::string(QfHeapInstanceSuffix()), std::string(".qfheap_test"));
}

TESTBED_CASE(two_processes_see_the_same_block_at_the_same_address) {
    QfHeapStats before = Stats();
    HANDLE heap = QfHeapCreate(0, kSource, __LINE__);
    auto* exchange = static_cast<Exchange*>(QfHeapAlloc(heap, 0x2002, sizeof(Exchange), kSource, __LINE__));
    if (!CHECK(exchange != nullptr)) return;
    memset(exchange, 0, sizeof *exchange);
    snprintf(exchange->fromParent, sizeof exchange->fromParent, "hello from the parent");

    char arguments[64];
    snprintf(arguments, sizeof arguments, "--child %p %p", static_cast<void*>(exchange), heap);
    testbed::Process child;
    CHECK(child.Start("qfheap_test.exe", arguments));
    CHECK_EQ(child.Wait(), 0ul);

    CHECK_EQ(std::string(exchange->fromChild), std::string("hello from the child"));
    CHECK(exchange->childBlock != nullptr);
    if (exchange->childBlock) {
        CHECK_EQ(std::string(static_cast<char*>(exchange->childBlock)), std::string("child's block"));
        CHECK_EQ(Stats().blockCount, before.blockCount + 2);
        /* A block the other process took is freed here like any other. */
        QfHeapFree(heap, exchange->childBlock, kSource, __LINE__);
    }
    QfHeapFree(heap, exchange, kSource, __LINE__);
    QfHeapDestroy(heap, kSource, __LINE__);
    CHECK(SameTotals(before, Stats()));
    CHECK_EQ(Stats().badCalls, before.badCalls);
}

TESTBED_CASE(destroying_a_heap_frees_every_block_in_it) {
    QfHeapStats before = Stats();
    HANDLE kept = QfHeapCreate(0, kSource, __LINE__);
    HANDLE doomed = QfHeapCreate(0, kSource, __LINE__);
    void* survivor = QfHeapAlloc(kept, 0, 100, kSource, __LINE__);
    std::vector<char*> blocks;
    for (DWORD size = 0; size < 3000; size += 29) {
        char* p = static_cast<char*>(QfHeapAlloc(doomed, 0x2042, size, kSource, __LINE__));
        CHECK(p != nullptr);
        CHECK_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
        for (char* other : blocks) CHECK(other != p);
        blocks.push_back(p);
    }
    CHECK_EQ(Stats().blockCount, before.blockCount + 1 + blocks.size());
    CHECK_EQ(Stats().heapCount, before.heapCount + 2);

    QfHeapDestroy(doomed, kSource, __LINE__);
    QfHeapStats after = Stats();
    CHECK_EQ(after.blockCount, before.blockCount + 1);
    CHECK_EQ(after.heapCount, before.heapCount + 1);
    /* The destroyed heap's handle is dead: using it is refused, not obeyed. */
    CHECK(QfHeapAlloc(doomed, 0, 8, kSource, __LINE__) == nullptr);
    CHECK_EQ(Stats().badCalls, before.badCalls + 1);

    QfHeapFree(kept, survivor, kSource, __LINE__);
    QfHeapDestroy(kept, kSource, __LINE__);
    after = Stats();
    CHECK(SameTotals(before, after)); /* freed space merged back into one piece */
}

TESTBED_CASE(a_full_arena_gives_null_and_recovers) {
    QfHeapStats before = Stats();
    HANDLE heap = QfHeapCreate(0, kSource, __LINE__);
    int taken = 0;
    while (taken < 200 && QfHeapAlloc(heap, 0, 1u << 20, kSource, __LINE__)) ++taken;
    CHECK(taken > 50);
    CHECK(taken < 64);
    /* Fill what is left with ever smaller blocks until not even the
     * smallest fits; then no heap fits either. */
    for (DWORD size : {65536u, 1024u, 16u}) {
        int more = 0;
        while (more < 100 && QfHeapAlloc(heap, 0, size, kSource, __LINE__)) ++more;
        CHECK_MSG(more < 100, testbed::Show(size));
    }
    CHECK(QfHeapAlloc(heap, 0, 1, kSource, __LINE__) == nullptr);
    CHECK(QfHeapCreate(0, kSource, __LINE__) == nullptr);
    CHECK(Stats().largestFree < 16);
    QfHeapDestroy(heap, kSource, __LINE__);
    CHECK(SameTotals(before, Stats()));

    /* Sizes no arena can hold, also ones whose rounding would wrap. */
    heap = QfHeapCreate(0, kSource, __LINE__);
    for (DWORD size : {QFHEAP_ARENA_SIZE, 0xFFFFFFFFu, 0xFFFFFFF0u, 0x80000000u}) {
        CHECK_MSG(QfHeapAlloc(heap, 0, size, kSource, __LINE__) == nullptr, testbed::Show(size));
    }
    QfHeapDestroy(heap, kSource, __LINE__);
    QfHeapStats after = Stats();
    CHECK(SameTotals(before, after));
    CHECK_EQ(after.badCalls, before.badCalls);
}

TESTBED_CASE(blocks_record_where_they_were_taken) {
    HANDLE heap = QfHeapCreate(0, "database/vesk/vesk", 77);
    void* record = QfHeapAlloc(heap, 0x2042, 40, "database/vesk/vesk", 1234);
    void* longName = QfHeapAlloc(
        heap, 0x2002, 160, "a/very/long/path/that/goes/on/and/on/to/the/source/command_heap.cpp", 9);
    void* unnamed = QfHeapAlloc(heap, 0, 1, nullptr, 5);
    std::string listing = Listing();
    CHECK_MSG(testbed::Contains(listing, "created at database/vesk/vesk:77"), listing);
    CHECK_MSG(testbed::Contains(listing, "40 bytes, flags 0x2042, taken at database/vesk/vesk:1234"), listing);
    CHECK_MSG(testbed::Contains(listing, "flags 0x2002, taken at "), listing);
    CHECK_MSG(testbed::Contains(listing, "/to/the/source/command_heap.cpp:9"), listing); /* the tail is kept */
    CHECK_MSG(testbed::Contains(listing, "taken at (no file):5"), listing);
    CHECK_EQ(QfHeapReportLive(nullptr, 0), Stats().blockCount);

    /* A short buffer is cut, terminated, and says so. */
    char small[120];
    memset(small, 'x', sizeof small);
    QfHeapReportLive(small, sizeof small);
    CHECK(strlen(small) < sizeof small);
    CHECK_MSG(testbed::Contains(small, "(listing cut)"), small);

    QfHeapFree(heap, record, kSource, __LINE__);
    QfHeapFree(heap, longName, kSource, __LINE__);
    QfHeapFree(heap, unnamed, kSource, __LINE__);
    QfHeapDestroy(heap, kSource, __LINE__);
    CHECK_MSG(!testbed::Contains(Listing(), "database/vesk/vesk:1234"), Listing());
}

TESTBED_CASE(new_blocks_hold_a_fill_pattern_unless_zeros_are_asked_for) {
    HANDLE heap = QfHeapCreate(0, kSource, __LINE__);
    auto* filled = static_cast<unsigned char*>(QfHeapAlloc(heap, 0x2042, 64, kSource, __LINE__));
    auto* zeroed = static_cast<unsigned char*>(QfHeapAlloc(heap, 0x0008, 64, kSource, __LINE__));
    int cd = 0, zero = 0;
    for (int i = 0; i < 64; ++i) {
        cd += filled[i] == 0xCD;
        zero += zeroed[i] == 0;
    }
    CHECK_EQ(cd, 64);
    CHECK_EQ(zero, 64);
    QfHeapDestroy(heap, kSource, __LINE__);
}

struct BadCall {
    const char* description;
    void (*call)(HANDLE heap, void* block);
    const char* reason;
};

char g_notInArena[64];

const BadCall kBadCalls[] = {
    {"alloc_from_null_heap", [](HANDLE, void*) { QfHeapAlloc(nullptr, 0, 8, kSource, 1); }, "allocation from an unknown heap"},
    {"alloc_from_a_block_address",
     [](HANDLE, void* block) { QfHeapAlloc(static_cast<HANDLE>(block), 0, 8, kSource, 2); },
     "allocation from an unknown heap"},
    {"alloc_from_memory_outside", [](HANDLE, void*) { QfHeapAlloc(g_notInArena, 0, 8, kSource, 3); },
     "allocation from an unknown heap"},
    {"free_of_memory_outside", [](HANDLE heap, void*) { QfHeapFree(heap, g_notInArena, kSource, 4); },
     "free of a block that is not live"},
    {"free_of_an_address_inside_a_block",
     [](HANDLE heap, void* block) { QfHeapFree(heap, static_cast<char*>(block) + 16, kSource, 5); },
     "free of a block that is not live"},
    {"free_to_another_heap",
     [](HANDLE, void* block) {
         HANDLE other = QfHeapCreate(0, kSource, 6);
         QfHeapFree(other, block, kSource, 6);
         QfHeapDestroy(other, kSource, 6);
     },
     "free of a block to a heap it was not taken from"},
    {"free_to_a_null_heap", [](HANDLE, void* block) { QfHeapFree(nullptr, block, kSource, 7); },
     "free to an unknown heap"},
    {"destroy_of_a_block_address",
     [](HANDLE, void* block) { QfHeapDestroy(static_cast<HANDLE>(block), kSource, 8); },
     "destroy of an unknown heap"},
    {"shutdown_without_startup", [](HANDLE, void*) { QfHeapShutdown(kSource, 9); }, "shutdown without a startup"},
};

TESTBED_CASE(bad_calls_are_refused_counted_and_harmless) {
    for (const BadCall& bad : kBadCalls) {
        HANDLE heap = QfHeapCreate(0, kSource, __LINE__);
        void* block = QfHeapAlloc(heap, 0, 32, kSource, __LINE__);
        memset(block, 0x5A, 32);
        QfHeapStats before = Stats();
        bad.call(heap, block);
        QfHeapStats after = Stats();
        CHECK_MSG(SameTotals(before, after), bad.description);
        CHECK_MSG(after.badCalls == before.badCalls + 1, bad.description);
        CHECK_MSG(testbed::Contains(after.lastBadCall, bad.reason),
                  std::string(bad.description) + ": " + after.lastBadCall);
        CHECK_MSG(static_cast<unsigned char*>(block)[31] == 0x5A, bad.description);
        QfHeapDestroy(heap, kSource, __LINE__);
    }
    /* A block freed twice: the second free is refused. */
    HANDLE heap = QfHeapCreate(0, kSource, __LINE__);
    void* block = QfHeapAlloc(heap, 0, 32, kSource, __LINE__);
    QfHeapFree(heap, block, kSource, __LINE__);
    QfHeapStats before = Stats();
    QfHeapFree(heap, block, kSource, 4321);
    CHECK(SameTotals(before, Stats()));
    CHECK_EQ(Stats().badCalls, before.badCalls + 1);
    CHECK_MSG(testbed::Contains(Stats().lastBadCall, "qfheap_test:4321"), Stats().lastBadCall);
    QfHeapFree(heap, nullptr, kSource, __LINE__); /* freeing null is no call at all */
    CHECK_EQ(Stats().badCalls, before.badCalls + 1);
    QfHeapDestroy(heap, kSource, __LINE__);
}

TESTBED_CASE(startups_and_shutdowns_keep_a_count) {
    LONG start = Stats().startCount;
    HWND client = reinterpret_cast<HWND>(0x1234);
    CHECK(QfHeapStartup(client, &client, kSource, __LINE__));
    CHECK(QfHeapStartup(client, &client, kSource, __LINE__));
    CHECK_EQ(Stats().startCount, start + 2);
    QfHeapShutdown(kSource, __LINE__);
    QfHeapShutdown(kSource, __LINE__);
    CHECK_EQ(Stats().startCount, start);
}

TESTBED_CASE(the_report_tool_sees_what_this_process_holds) {
    HANDLE heap = QfHeapCreate(0, kSource, __LINE__);
    void* block = QfHeapAlloc(heap, 0, 48, "reported/here", 31);
    testbed::Process tool;
    CHECK(tool.Start("qfheap-report.exe", "--expect-empty"));
    std::string output = tool.RestOfOutput();
    CHECK_EQ(tool.Wait(), 1ul);
    CHECK_MSG(testbed::Contains(output, "48 bytes, flags 0x0000, taken at reported/here:31"), output);
    QfHeapFree(heap, block, kSource, __LINE__);
    QfHeapDestroy(heap, kSource, __LINE__);
}

TESTBED_CASE(the_arena_holds_nothing_at_the_end) {
    QfHeapStats stats = Stats();
    CHECK_MSG(stats.heapCount == 0 && stats.blockCount == 0, Listing());
    testbed::Process tool;
    CHECK(tool.Start("qfheap-report.exe", ""));
    std::string output = tool.RestOfOutput();
    CHECK_EQ(tool.Wait(), 0ul);
    CHECK_MSG(testbed::Contains(output, "0 heaps, 0 blocks, 0 bytes"), output);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && strcmp(argv[1], "--child") == 0) return ChildMain(argv[2], argv[3]);
    return testbed::RunAll(argc, argv);
}
