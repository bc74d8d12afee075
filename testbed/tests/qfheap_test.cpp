/*
 * This file contains the Wine tests of the testbed QFHEAP.dll: blocks mean
 * the same address and content in two processes, a destroyed heap takes its
 * blocks with it, blocks freed in any order merge back into one free piece,
 * a full arena gives null and recovers, blocks record where they were
 * taken, bad calls are refused and counted instead of corrupting the
 * arena, and a startup takes back the heaps of processes that ended.
 */
#include "platform/qfheap.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "testbed/qfheap/qfheap_report.h"
#include "testbed/tests/support/wine_test_support.h"

namespace {

// One executable plays several parts: main runs the tests, or, given --child, --stress or --hold,
// becomes a worker process whose return value is the exit code the parent test reads through Wait.
// The tests drive the QfHeap calls and judge them by counters: they take a snapshot with Stats, do
// their work, and compare with SameTotals. The arena outlives a single test and is shared with the
// workers, so heaps and blocks have to be given back before a test ends. The merge test asserts an
// empty arena at its start, and ArenaEmptyAtTheEnd checks for leftovers after the last test.
constexpr const char* kSource = "testbed/tests/qfheap_test";

QfHeapStats Stats() {
    QfHeapStats stats;
    QfHeapGetStats(&stats);
    return stats;
}

std::string Listing() {
    // 64 KiB of text; a longer listing arrives cut, as the short-buffer test shows. The result
    // ends at the first zero byte, not at the buffer's size.
    std::vector<char> buffer(1 << 16);
    QfHeapReportLive(buffer.data(), static_cast<DWORD>(buffer.size()));
    return buffer.data();
}

/* The arena's totals, compared before and after a test's work. */
bool SameTotals(const QfHeapStats& a, const QfHeapStats& b) {
    // largestFree is what reveals failed merging: the same bytesFree split into two pieces gives a
    // smaller largestFree. badCalls and the lock counters are left out because freeing memory does
    // not take them back; tests compare those separately.
    return a.heapCount == b.heapCount && a.blockCount == b.blockCount &&
           a.bytesInUse == b.bytesInUse && a.bytesFree == b.bytesFree &&
           a.largestFree == b.largestFree;
}

/* The block a child reads and answers through, and what it writes back. */
struct Exchange {
    char fromParent[32];
    char fromChild[32];
    // A raw pointer can cross between the processes only because both see the arena at the same
    // address.
    void* childBlock; /* a block the child took from the parent's heap */
};

/* Runs in the child process: finds the parent's block at the address given
 * on the command line, answers in it, and leaves a block of its own. */
int ChildMain(const char* blockText, const char* heapText) {
    // Base 16 matches the %p text the parent wrote, with or without a 0x prefix.
    auto* exchange = reinterpret_cast<Exchange*>(strtoul(blockText, nullptr, 16));
    HANDLE heap = reinterpret_cast<HANDLE>(strtoul(heapText, nullptr, 16));
    // Separate codes for separate steps: 3 for no arena, 4 for wrong content, 5 for a refused
    // block. The parent expects 0, so its failure message tells how far the child got.
    if (!Stats().mapped) return 3;
    if (strcmp(exchange->fromParent, "hello from the parent") != 0) return 4;
    snprintf(exchange->fromChild, sizeof exchange->fromChild, "hello from the child");
    void* own = QfHeapAlloc(heap, 0x2042, 64, kSource, __LINE__);
    if (!own) return 5;
    // 14 bytes are the 13 characters and the terminator, which the parent needs to read the block
    // as a string.
    memcpy(own, "child's block", 14);
    // The block is deliberately not freed: it must outlive this process so that the parent can
    // read and free it.
    exchange->childBlock = own;
    return 0;
}

/* Runs in a stress process: takes and frees blocks of random sizes in the
 * parent's heap once the start event is set, all at once, each filled with
 * a pattern of this process, and checks
 * every pattern before freeing its block. Exits with 0 when no block was
 * refused or found changed. */
int StressMain(const char* eventName, const char* heapText, const char* seedText,
               const char* cyclesText) {
    // The parent must create the event before it starts this process, or opening it fails.
    // SYNCHRONIZE is the right needed for waiting.
    HANDLE go = OpenEventA(SYNCHRONIZE, FALSE, eventName);
    if (!go || WaitForSingleObject(go, 60000) != WAIT_OBJECT_0) return 3;
    HANDLE heap = reinterpret_cast<HANDLE>(strtoul(heapText, nullptr, 16));
    unsigned seed = static_cast<unsigned>(atoi(seedText));
    int cycles = atoi(cyclesText);
    std::mt19937 random(seed);
    struct Live {
        unsigned char* block;
        DWORD size;
        unsigned char fill;
    };
    std::vector<Live> live;
    int result = 0;
    for (int i = 0; i < cycles; ++i) {
        // Takes a block when none is live, frees one when 16 are, and otherwise lets a random bit
        // decide, so the number held stays between 0 and 16.
        if (live.size() < 16 && (live.empty() || random() % 2)) {
            // Sizes run from 0 to 2999. A block of size 0 must still get an address, since null
            // counts as refused.
            DWORD size = random() % 3000;
            auto* block =
                static_cast<unsigned char*>(QfHeapAlloc(heap, 0, size, kSource, __LINE__));
            if (!block) return 5;
            // The low byte of seed * 31 + i: seed 2 at cycle 200 gives 262, stored as 6. With
            // seeds 1 to 6, two processes in the same cycle use different bytes, so a block handed
            // to both is likely to show.
            unsigned char fill = static_cast<unsigned char>(seed * 31 + i);
            memset(block, fill, size);
            live.push_back({block, size, fill});
        } else {
            size_t at = random() % live.size();
            Live l = live[at];
            // The check has to come before the free, since afterwards another process may take and
            // fill the same memory. A mismatch only sets the result, so the run goes on and still
            // gives back its blocks.
            for (DWORD b = 0; b < l.size; ++b) {
                if (l.block[b] != l.fill) result = 6;
            }
            QfHeapFree(heap, l.block, kSource, __LINE__);
            live.erase(live.begin() + static_cast<long>(at));
        }
    }
    // Without this the parent would find up to 16 leftover blocks per process in its totals.
    for (const Live& l : live) QfHeapFree(heap, l.block, kSource, __LINE__);
    return result;
}

/* Runs in a process that leaves a heap with three blocks behind when it
 * ends; prints the heap's address. */
int LeaveMain() {
    HANDLE heap = QfHeapCreate(0, kSource, __LINE__);
    if (!heap) return 3;
    for (int i = 0; i < 3; ++i) {
        if (!QfHeapAlloc(heap, 0, 100, kSource, __LINE__)) return 4;
    }
    printf("heap=%p\n", heap);
    fflush(stdout);
    return 0;
}

/* Runs in a holder process: takes the arena's lock, says so through the
 * event, and holds it until it is killed. */
int HoldMain(const char* eventName) {
    HANDLE held = OpenEventA(EVENT_MODIFY_STATE, FALSE, eventName);
    if (!held) return 3;
    // The parent kills this process long before the hold runs out. Returning from here gives exit
    // code 0, which the parent treats as a failure because it expects the code set by Kill.
    QfHeapHoldLock(120000, held);
    return 0;
}

// Pointers passed between processes depend on this base address. The suffix checked here is also
// appended to the event names of the lock tests.
TEST(Qfheap, ArenaIsAtItsFixedAddress) {
    QfHeapStats stats = Stats();
    EXPECT_TRUE(stats.mapped) << stats.mapError;
    EXPECT_EQ(stats.arenaBase, QFHEAP_ARENA_BASE);
    EXPECT_EQ(stats.arenaSize, QFHEAP_ARENA_SIZE);
    EXPECT_EQ(std::string(QfHeapInstanceSuffix()), std::string(".qfheap_test"));
}

TEST(Qfheap, TwoProcessesSeeTheSameBlockAtTheSameAddress) {
    QfHeapStats before = Stats();
    HANDLE heap = QfHeapCreate(0, kSource, __LINE__);
    auto* exchange =
        static_cast<Exchange*>(QfHeapAlloc(heap, 0x2002, sizeof(Exchange), kSource, __LINE__));
    ASSERT_NE(exchange, nullptr);
    // If the child fails before answering, fromChild stays empty and childBlock null, so the
    // checks below fail cleanly instead of reading leftover bytes.
    memset(exchange, 0, sizeof *exchange);
    snprintf(exchange->fromParent, sizeof exchange->fromParent, "hello from the parent");

    char arguments[64];
    snprintf(arguments, sizeof arguments, "--child %p %p", static_cast<void*>(exchange), heap);
    testbed::Process child;
    EXPECT_TRUE(child.Start("qfheap_test.exe", arguments));
    // Waiting for the exit is the only synchronisation on the exchange block; it must not be read
    // before this.
    EXPECT_EQ(child.Wait(), 0ul);

    EXPECT_EQ(std::string(exchange->fromChild), std::string("hello from the child"));
    EXPECT_TRUE(exchange->childBlock != nullptr);
    if (exchange->childBlock) {
        EXPECT_EQ(std::string(static_cast<char*>(exchange->childBlock)),
                  std::string("child's block"));
        // Two more than before: the exchange block and the one the child left behind after its
        // exit.
        EXPECT_EQ(Stats().blockCount, before.blockCount + 2);
        /* A block the other process took is freed here like any other. */
        QfHeapFree(heap, exchange->childBlock, kSource, __LINE__);
    }
    QfHeapFree(heap, exchange, kSource, __LINE__);
    QfHeapDestroy(heap, kSource, __LINE__);
    EXPECT_TRUE(SameTotals(before, Stats()));
    EXPECT_EQ(Stats().badCalls, before.badCalls);
}

// Two heaps share the arena, so the test can tell freeing one heap's blocks from freeing
// everything. Sizes 0, 29, 58 up to 2987 make 104 blocks in the doomed heap, against one survivor
// in the other.
TEST(Qfheap, DestroyingAHeapFreesEveryBlockInIt) {
    QfHeapStats before = Stats();
    HANDLE kept = QfHeapCreate(0, kSource, __LINE__);
    HANDLE doomed = QfHeapCreate(0, kSource, __LINE__);
    void* survivor = QfHeapAlloc(kept, 0, 100, kSource, __LINE__);
    std::vector<char*> blocks;
    for (DWORD size = 0; size < 3000; size += 29) {
        char* p = static_cast<char*>(QfHeapAlloc(doomed, 0x2042, size, kSource, __LINE__));
        EXPECT_TRUE(p != nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
        // Matters most for size 0, which must get an address of its own too, not one shared with a
        // neighbour.
        for (char* other : blocks) EXPECT_TRUE(other != p);
        blocks.push_back(p);
    }
    EXPECT_EQ(Stats().blockCount, before.blockCount + 1 + blocks.size());
    EXPECT_EQ(Stats().heapCount, before.heapCount + 2);

    QfHeapDestroy(doomed, kSource, __LINE__);
    QfHeapStats after = Stats();
    EXPECT_EQ(after.blockCount, before.blockCount + 1);
    EXPECT_EQ(after.heapCount, before.heapCount + 1);
    /* The destroyed heap's handle is dead: using it is refused, not obeyed. */
    EXPECT_TRUE(QfHeapAlloc(doomed, 0, 8, kSource, __LINE__) == nullptr);
    EXPECT_EQ(Stats().badCalls, before.badCalls + 1);

    QfHeapFree(kept, survivor, kSource, __LINE__);
    QfHeapDestroy(kept, kSource, __LINE__);
    after = Stats();
    EXPECT_TRUE(SameTotals(before, after)); /* freed space merged back into one piece */
}

/* A block a test took. Its first word holds its index, so a free that
 * clobbered a live neighbour shows up. */
struct Taken {
    // Kept because a free must name the heap the block came from; a different one is refused.
    HANDLE heap;
    // 0 means there is no room for the index word, so the block is neither written nor checked.
    DWORD size;
    DWORD* block;
};

TEST(Qfheap, BlocksFreedInARandomOrderMergeBackIntoOnePiece) {
    QfHeapStats before = Stats();
    /* Only in an otherwise empty arena does one free piece mean every
     * neighbour merged. */
    ASSERT_TRUE(before.heapCount == 0 && before.blockCount == 0) << Listing();
    HANDLE heap = QfHeapCreate(0, kSource, __LINE__);
    HANDLE doomed = QfHeapCreate(0, kSource, __LINE__);
    // A fixed seed repeats the same sizes and the same freeing order on each run of this program,
    // so a failure can be reproduced.
    std::mt19937 random(20261222);
    std::vector<Taken> taken;
    DWORD bytes = 0;
    // The first matching rule wins: i = 61 gives 4 to 65539 bytes, i = 97 gives 0, and i = 5917, a
    // multiple of both, gives a large block. Sizes other than 0 start at 4, so the index word
    // fits.
    for (DWORD i = 0; i < 20000; ++i) {
        /* Mostly small sizes, some up to 64 KiB, some of nothing. */
        DWORD size = i % 61 == 0 ? 4 + random() % 65536 : i % 97 == 0 ? 0 : 4 + random() % 600;
        // Every third block goes to the doomed heap, so destroying it later removes blocks taken
        // in between those that must survive.
        HANDLE owner = i % 3 == 0 ? doomed : heap;
        auto* block = static_cast<DWORD*>(QfHeapAlloc(owner, 0, size, kSource, __LINE__));
        ASSERT_TRUE(block != nullptr) << i;
        if (size) *block = i;
        taken.push_back({owner, size, block});
        bytes += size;
    }
    EXPECT_EQ(Stats().blockCount, taken.size());
    // Demands that bytesInUse adds up the sizes asked for, without rounding or bookkeeping. An
    // exact match is possible because the arena was empty at the start.
    EXPECT_EQ(Stats().bytesInUse, bytes);

    std::vector<DWORD> order(taken.size());
    for (DWORD i = 0; i < order.size(); ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), random);
    std::vector<bool> live(taken.size(), true);
    size_t blocks = taken.size();
    // From here live, blocks and bytes are the test's own model of the arena, updated with each
    // free and compared with the reported totals.
    for (size_t n = 0; n < order.size() / 2; ++n) {
        const Taken& t = taken[order[n]];
        QfHeapFree(t.heap, t.block, kSource, __LINE__);
        live[order[n]] = false;
        --blocks;
        bytes -= t.size;
    }
    QfHeapStats half = Stats();
    EXPECT_EQ(half.blockCount, blocks);
    EXPECT_EQ(half.bytesInUse, bytes);
    int clobbered = 0;
    // Skips freed blocks, whose memory may hold anything by now. Summing into one counter gives a
    // single failure instead of thousands.
    for (DWORD i = 0; i < taken.size(); ++i) {
        clobbered += live[i] && taken[i].size && *taken[i].block != i;
    }
    EXPECT_EQ(clobbered, 0);

    /* The doomed heap's blocks, some freed already, go with it. */
    QfHeapDestroy(doomed, kSource, __LINE__);
    // Updates the model for what the destroy did: blocks of that heap already freed above must not
    // be subtracted a second time.
    for (DWORD i = 0; i < taken.size(); ++i) {
        if (live[i] && taken[i].heap == doomed) {
            live[i] = false;
            --blocks;
            bytes -= taken[i].size;
        }
    }
    EXPECT_EQ(Stats().blockCount, blocks);
    EXPECT_EQ(Stats().bytesInUse, bytes);
    EXPECT_EQ(Stats().heapCount, 1u);
    // Blocks that went with the doomed heap are skipped; freeing them again would be counted as
    // bad calls and break the badCalls check below.
    for (size_t n = order.size() / 2; n < order.size(); ++n) {
        const Taken& t = taken[order[n]];
        if (!live[order[n]]) continue;
        clobbered += t.size && *t.block != order[n];
        QfHeapFree(t.heap, t.block, kSource, __LINE__);
    }
    EXPECT_EQ(clobbered, 0);
    QfHeapStats after = Stats();
    EXPECT_EQ(after.blockCount, 0u);
    EXPECT_EQ(after.bytesInUse, 0u);
    EXPECT_EQ(after.badCalls, before.badCalls);

    /* One piece: a block of the largest size takes all that is free. */
    void* all = QfHeapAlloc(heap, 0, after.largestFree, kSource, __LINE__);
    EXPECT_TRUE(all != nullptr);
    // Nothing may remain beside the block just taken; a second free piece, however small, would
    // show up here.
    EXPECT_EQ(Stats().bytesFree, 0u);
    QfHeapFree(heap, all, kSource, __LINE__);
    QfHeapDestroy(heap, kSource, __LINE__);
    EXPECT_TRUE(SameTotals(before, Stats()));
}

// The blocks' addresses are not kept: destroying the heap is the only way they are given back,
// which also tests that path on a full arena.
TEST(Qfheap, AFullArenaGivesNullAndRecovers) {
    QfHeapStats before = Stats();
    HANDLE heap = QfHeapCreate(0, kSource, __LINE__);
    // The limit of 200 ends the loop even if the arena never refuses. Between 51 and 63 blocks of
    // 1 MiB have to fit.
    int taken = 0;
    while (taken < 200 && QfHeapAlloc(heap, 0, 1u << 20, kSource, __LINE__)) ++taken;
    EXPECT_TRUE(taken > 50);
    EXPECT_TRUE(taken < 64);
    /* Fill what is left with ever smaller blocks until not even the
     * smallest fits; then no heap fits either. */
    for (DWORD size : {65536u, 1024u, 16u}) {
        // If one piece is left after the larger size was refused, at most 16 blocks of 64 KiB fit
        // in it, then 64 of 1024 bytes, then 64 of 16 bytes. Reaching 100 therefore means that
        // memory is not running out as it should.
        int more = 0;
        while (more < 100 && QfHeapAlloc(heap, 0, size, kSource, __LINE__)) ++more;
        EXPECT_TRUE(more < 100) << std::to_string(size);
    }
    EXPECT_TRUE(QfHeapAlloc(heap, 0, 1, kSource, __LINE__) == nullptr);
    EXPECT_TRUE(QfHeapCreate(0, kSource, __LINE__) == nullptr);
    EXPECT_TRUE(Stats().largestFree < 16);
    QfHeapDestroy(heap, kSource, __LINE__);
    EXPECT_TRUE(SameTotals(before, Stats()));

    /* Sizes no arena can hold, also ones whose rounding would wrap. */
    heap = QfHeapCreate(0, kSource, __LINE__);
    // In 32 bits, 0xFFFFFFF0 + 16 is 0, and rounding 0xFFFFFFFF up to a multiple of 16 also gives
    // 0. A size wrapped like that would look tiny and be granted.
    for (DWORD size : {QFHEAP_ARENA_SIZE, 0xFFFFFFFFu, 0xFFFFFFF0u, 0x80000000u}) {
        EXPECT_TRUE(QfHeapAlloc(heap, 0, size, kSource, __LINE__) == nullptr)
            << std::to_string(size);
    }
    QfHeapDestroy(heap, kSource, __LINE__);
    QfHeapStats after = Stats();
    EXPECT_TRUE(SameTotals(before, after));
    // Running out of room is an ordinary null result, not misuse, so it must leave badCalls alone.
    EXPECT_EQ(after.badCalls, before.badCalls);
}

TEST(Qfheap, BlocksRecordWhereTheyWereTaken) {
    // Literal names and line numbers are used instead of kSource and __LINE__ so that the expected
    // listing text stays fixed when this source changes.
    HANDLE heap = QfHeapCreate(0, "database/vesk/vesk", 77);
    void* record = QfHeapAlloc(heap, 0x2042, 40, "database/vesk/vesk", 1234);
    void* longName =
        QfHeapAlloc(heap, 0x2002, 160,
                    "a/very/long/path/that/goes/on/and/on/to/the/source/command_heap.cpp", 9);
    void* unnamed = QfHeapAlloc(heap, 0, 1, nullptr, 5);
    std::string listing = Listing();
    EXPECT_TRUE(testbed::Contains(listing, "created at database/vesk/vesk:77")) << listing;
    EXPECT_TRUE(
        testbed::Contains(listing, "40 bytes, flags 0x2042, taken at database/vesk/vesk:1234"))
        << listing;
    // The long name is checked in two parts, before and after the path, because the test does not
    // fix where its front is cut.
    EXPECT_TRUE(testbed::Contains(listing, "flags 0x2002, taken at ")) << listing;
    EXPECT_TRUE(testbed::Contains(listing, "/to/the/source/command_heap.cpp:9"))
        << listing; /* the tail is kept */
    EXPECT_TRUE(testbed::Contains(listing, "taken at (no file):5")) << listing;
    // With no buffer the call writes nothing and serves as a plain count of live blocks.
    EXPECT_EQ(QfHeapReportLive(nullptr, 0), Stats().blockCount);

    /* A short buffer is cut, terminated, and says so. */
    char small[120];
    // Filling with x leaves no zero byte that could pass for a terminator the report failed to
    // write.
    memset(small, 'x', sizeof small);
    QfHeapReportLive(small, sizeof small);
    EXPECT_TRUE(strlen(small) < sizeof small);
    EXPECT_TRUE(testbed::Contains(small, "(listing cut)")) << small;

    QfHeapFree(heap, record, kSource, __LINE__);
    QfHeapFree(heap, longName, kSource, __LINE__);
    QfHeapFree(heap, unnamed, kSource, __LINE__);
    QfHeapDestroy(heap, kSource, __LINE__);
    EXPECT_TRUE(!testbed::Contains(Listing(), "database/vesk/vesk:1234")) << Listing();
}

TEST(Qfheap, NewBlocksHoldAFillPatternUnlessZerosAreAskedFor) {
    HANDLE heap = QfHeapCreate(0, kSource, __LINE__);
    auto* filled = static_cast<unsigned char*>(QfHeapAlloc(heap, 0x2042, 64, kSource, __LINE__));
    auto* zeroed = static_cast<unsigned char*>(QfHeapAlloc(heap, 0x0008, 64, kSource, __LINE__));
    // Counting matches and comparing with 64 checks the whole block while reporting at most one
    // failure for it.
    int cd = 0, zero = 0;
    for (int i = 0; i < 64; ++i) {
        cd += filled[i] == 0xCD;
        zero += zeroed[i] == 0;
    }
    EXPECT_EQ(cd, 64);
    EXPECT_EQ(zero, 64);
    QfHeapDestroy(heap, kSource, __LINE__);
}

// One row of the table of misuse. The description becomes part of a test name, so it must be
// unique and made of letters, digits and underscores.
struct BadCall {
    const char* description;
    // A plain function pointer, so the lambdas in the table cannot capture; they get the live heap
    // and block as arguments, and other data has to be global.
    void (*call)(HANDLE heap, void* block);
    const char* reason;
};

char g_notInArena[64];

// Each row must cause exactly one bad call and leave the totals as they were, since the test
// checks both. The reason has to appear in lastBadCall, though it need not be the whole text.
const BadCall kBadCalls[] = {
    {"alloc_from_null_heap", [](HANDLE, void*) { QfHeapAlloc(nullptr, 0, 8, kSource, 1); },
     "allocation from an unknown heap"},
    {"alloc_from_a_block_address",
     [](HANDLE, void* block) { QfHeapAlloc(static_cast<HANDLE>(block), 0, 8, kSource, 2); },
     "allocation from an unknown heap"},
    {"alloc_from_memory_outside",
     [](HANDLE, void*) { QfHeapAlloc(g_notInArena, 0, 8, kSource, 3); },
     "allocation from an unknown heap"},
    {"free_of_memory_outside",
     [](HANDLE heap, void*) { QfHeapFree(heap, g_notInArena, kSource, 4); },
     "free of a block that is not live"},
    {"free_of_an_address_inside_a_block",
     [](HANDLE heap, void* block) { QfHeapFree(heap, static_cast<char*>(block) + 16, kSource, 5); },
     "free of a block that is not live"},
    {"free_to_another_heap",
     [](HANDLE, void* block) {
         // The second heap is created and destroyed within the call, so the totals balance and the
         // free in between is the only refusal counted.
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
    {"shutdown_without_startup", [](HANDLE, void*) { QfHeapShutdown(kSource, 9); },
     "shutdown without a startup"},
};

class QfheapBadCall : public testing::TestWithParam<BadCall> {};

TEST_P(QfheapBadCall, IsRefusedCountedAndHarmless) {
    const BadCall& bad = GetParam();
    HANDLE heap = QfHeapCreate(0, kSource, __LINE__);
    void* block = QfHeapAlloc(heap, 0, 32, kSource, __LINE__);
    memset(block, 0x5A, 32);
    // Taken after the heap and block exist, so the comparison covers the bad call alone.
    QfHeapStats before = Stats();
    bad.call(heap, block);
    QfHeapStats after = Stats();
    EXPECT_TRUE(SameTotals(before, after));
    EXPECT_EQ(after.badCalls, before.badCalls + 1);
    EXPECT_TRUE(testbed::Contains(after.lastBadCall, bad.reason)) << after.lastBadCall;
    EXPECT_EQ(static_cast<unsigned char*>(block)[31], 0x5A);
    QfHeapDestroy(heap, kSource, __LINE__);
}

INSTANTIATE_TEST_SUITE_P(Calls, QfheapBadCall, testing::ValuesIn(kBadCalls),
                         [](const testing::TestParamInfo<BadCall>& info) {
                             return std::string(info.param.description);
                         });

TEST(Qfheap, ASecondFreeOfABlockIsRefused) {
    HANDLE heap = QfHeapCreate(0, kSource, __LINE__);
    void* block = QfHeapAlloc(heap, 0, 32, kSource, __LINE__);
    QfHeapFree(heap, block, kSource, __LINE__);
    QfHeapStats before = Stats();
    // The odd line number shows that the message names the refused second free, not the place of
    // the first one or of the allocation.
    QfHeapFree(heap, block, kSource, 4321);
    EXPECT_TRUE(SameTotals(before, Stats()));
    EXPECT_EQ(Stats().badCalls, before.badCalls + 1);
    EXPECT_TRUE(testbed::Contains(Stats().lastBadCall, "qfheap_test:4321")) << Stats().lastBadCall;
    QfHeapFree(heap, nullptr, kSource, __LINE__); /* freeing null is no call at all */
    EXPECT_EQ(Stats().badCalls, before.badCalls + 1);
    QfHeapDestroy(heap, kSource, __LINE__);
}

TEST(Qfheap, StartupsAndShutdownsKeepACount) {
    // Counts are compared relative to this value, so the test does not depend on starting from
    // zero.
    LONG start = Stats().startCount;
    HWND client = reinterpret_cast<HWND>(0x1234);
    EXPECT_TRUE(QfHeapStartup(client, &client, kSource, __LINE__));
    EXPECT_TRUE(QfHeapStartup(client, &client, kSource, __LINE__));
    EXPECT_EQ(Stats().startCount, start + 2);
    // Both startups must be undone: the shutdown_without_startup case expects a refusal, and a
    // leftover startup would make that shutdown valid.
    QfHeapShutdown(kSource, __LINE__);
    QfHeapShutdown(kSource, __LINE__);
    EXPECT_EQ(Stats().startCount, start);
}

/* A startup destroys what the heaps of processes that ended hold, and
 * leaves the heaps of live ones, this one's among them. */
TEST(Qfheap, StartupTakesBackTheHeapsOfProcessesThatEnded) {
    const QfHeapStats before = Stats();
    HANDLE kept = QfHeapCreate(0, kSource, __LINE__);
    ASSERT_NE(QfHeapAlloc(kept, 0, 64, kSource, __LINE__), nullptr);
    for (int i = 0; i < 2; ++i) {
        testbed::Process child;
        ASSERT_TRUE(child.Start("qfheap_test.exe", "--leave"));
        EXPECT_EQ(child.Wait(), 0ul);
    }
    EXPECT_EQ(Stats().heapCount, before.heapCount + 3);
    EXPECT_EQ(Stats().blockCount, before.blockCount + 1 + 2 * 3);

    HWND client = reinterpret_cast<HWND>(0x1234);
    ASSERT_TRUE(QfHeapStartup(client, &client, kSource, __LINE__));
    const QfHeapStats after = Stats();
    EXPECT_EQ(after.heapCount, before.heapCount + 1) << Listing();
    EXPECT_EQ(after.blockCount, before.blockCount + 1) << Listing();
    EXPECT_EQ(after.reclaimedHeaps, before.reclaimedHeaps + 2);
    EXPECT_EQ(after.badCalls, before.badCalls) << after.lastBadCall;
    EXPECT_NE(QfHeapAlloc(kept, 0, 32, kSource, __LINE__), nullptr) << "a live heap went";
    QfHeapShutdown(kSource, __LINE__);
    QfHeapDestroy(kept, kSource, __LINE__);
    EXPECT_TRUE(SameTotals(before, Stats())) << Listing();
}

// The tool is a separate process, so finding this block proves that it reads the shared arena.
// With --expect-empty it must exit with 1 while something is held.
TEST(Qfheap, TheReportToolSeesWhatThisProcessHolds) {
    HANDLE heap = QfHeapCreate(0, kSource, __LINE__);
    void* block = QfHeapAlloc(heap, 0, 48, "reported/here", 31);
    testbed::Process tool;
    EXPECT_TRUE(tool.Start("qfheap-report.exe", "--expect-empty"));
    // Read to the end before waiting: a tool blocked on a full pipe would never exit.
    std::string output = tool.RestOfOutput();
    EXPECT_EQ(tool.Wait(), 1ul);
    EXPECT_TRUE(testbed::Contains(output, "48 bytes, flags 0x0000, taken at reported/here:31"))
        << output;
    QfHeapFree(heap, block, kSource, __LINE__);
    QfHeapDestroy(heap, kSource, __LINE__);
}

/* After every test, whatever order they ran in: nothing is left. */
class ArenaEmptyAtTheEnd : public testing::Environment {
public:
    // Checks twice, from this process and through the report tool, which without an option exits
    // with 0.
    void TearDown() override {
        QfHeapStats stats = Stats();
        EXPECT_TRUE(stats.heapCount == 0 && stats.blockCount == 0) << Listing();
        testbed::Process tool;
        EXPECT_TRUE(tool.Start("qfheap-report.exe", ""));
        std::string output = tool.RestOfOutput();
        EXPECT_EQ(tool.Wait(), 0ul);
        EXPECT_TRUE(testbed::Contains(output, "0 heaps, 0 blocks, 0 bytes")) << output;
    }
};

}  // namespace

TEST(QfheapLock, ProcessesTakingAndFreingAtOnceLeaveTheArenaSound) {
    QfHeapStats before = Stats();
    HANDLE heap = QfHeapCreate(0, kSource, __LINE__);
    ASSERT_NE(heap, nullptr);
    // Two baselines: the children must bring the arena back to this one, with the heap still
    // alive, and the destroy must bring it back to before.
    QfHeapStats withHeap = Stats();
    char eventName[96];
    snprintf(eventName, sizeof eventName, "vesk.test.stress%s", QfHeapInstanceSuffix());
    // Manual reset, so a single SetEvent releases all six processes, and one that starts late
    // still finds the event set.
    HANDLE go = CreateEventA(nullptr, TRUE, FALSE, eventName);
    ASSERT_NE(go, nullptr);
    constexpr int kProcesses = 6;
    std::vector<std::unique_ptr<testbed::Process>> children;
    for (int i = 0; i < kProcesses; ++i) {
        children.emplace_back(new testbed::Process);
        char arguments[160];
        // Seeds 1 to 6 give the processes different sequences of 20000 cycles each. With the
        // program name this makes the six arguments main expects for --stress.
        snprintf(arguments, sizeof arguments, "--stress %s %p %d 20000", eventName, heap, i + 1);
        EXPECT_TRUE(children.back()->Start("qfheap_test.exe", arguments));
    }
    // Only raises the chance that the processes collide; the result does not depend on it.
    Sleep(500); /* the processes start up and wait */
    SetEvent(go);
    for (int i = 0; i < kProcesses; ++i) EXPECT_EQ(children[i]->Wait(), 0ul) << "process " << i;
    CloseHandle(go);
    QfHeapStats after = Stats();
    EXPECT_TRUE(SameTotals(withHeap, after)) << Listing();
    EXPECT_EQ(after.badCalls, before.badCalls) << after.lastBadCall;
    // Printed but not checked, because how often calls have to wait depends on timing.
    printf("%lu of the calls slept on the lock\n", after.lockWaits - before.lockWaits);
    QfHeapDestroy(heap, kSource, __LINE__);
    EXPECT_TRUE(SameTotals(before, Stats()));
}

// Carries the heap into the thread and the block back out. The test reads block only after the
// thread has ended, so no lock is needed.
struct AllocateCall {
    HANDLE heap;
    void* block;
};

DWORD WINAPI AllocateOnce(LPVOID argument) {
    auto* call = static_cast<AllocateCall*>(argument);
    call->block = QfHeapAlloc(call->heap, 0, 64, kSource, __LINE__);
    return 0;
}

TEST(QfheapLock, AHolderThatDiesLeavesNothingLocked) {
    QfHeapStats before = Stats();
    HANDLE heap = QfHeapCreate(0, kSource, __LINE__);
    ASSERT_NE(heap, nullptr);
    char eventName[96];
    snprintf(eventName, sizeof eventName, "vesk.test.held%s", QfHeapInstanceSuffix());
    HANDLE held = CreateEventA(nullptr, TRUE, FALSE, eventName);
    ASSERT_NE(held, nullptr);
    testbed::Process holder;
    ASSERT_TRUE(holder.Start("qfheap_test.exe", std::string("--hold ") + eventName));
    // Without this wait the allocation below could get the lock before the holder does and would
    // not be blocked.
    ASSERT_EQ(WaitForSingleObject(held, 30000), WAIT_OBJECT_0);

    /* A call made meanwhile waits for the holder. */
    AllocateCall call = {heap, nullptr};
    // The call has to run on a thread of its own, since this one must stay free to kill the
    // holder.
    HANDLE caller = CreateThread(nullptr, 0, AllocateOnce, &call, 0, nullptr);
    ASSERT_NE(caller, nullptr);
    // A timeout is the expected result: after half a second the allocation must still be waiting.
    EXPECT_EQ(WaitForSingleObject(caller, 500), static_cast<DWORD>(WAIT_TIMEOUT));

    holder.Kill();
    // 9 is the code Kill passes, so this proves the holder died while holding the lock; a normal
    // return would give 0.
    EXPECT_EQ(holder.Wait(), 9ul);
    /* Bounded only so that a lock left held fails the test. */
    ASSERT_EQ(WaitForSingleObject(caller, 30000), WAIT_OBJECT_0) << "the lock stayed held";
    CloseHandle(caller);
    CloseHandle(held);
    EXPECT_NE(call.block, nullptr);
    QfHeapStats after = Stats();
    // Exactly one recovery, by the waiting call, which then completed and added the one block
    // checked next.
    EXPECT_EQ(after.lockRecoveries, before.lockRecoveries + 1);
    EXPECT_EQ(after.blockCount, before.blockCount + 1);
    /* And the arena goes on as before. */
    EXPECT_NE(QfHeapAlloc(heap, 0, 32, kSource, __LINE__), nullptr);
    QfHeapDestroy(heap, kSource, __LINE__);
    EXPECT_TRUE(SameTotals(before, Stats())) << Listing();
}

int main(int argc, char** argv) {
    if (argc == 4 && strcmp(argv[1], "--child") == 0) return ChildMain(argv[2], argv[3]);
    if (argc == 6 && strcmp(argv[1], "--stress") == 0)
        return StressMain(argv[2], argv[3], argv[4], argv[5]);
    if (argc == 3 && strcmp(argv[1], "--hold") == 0) return HoldMain(argv[2]);
    if (argc == 2 && strcmp(argv[1], "--leave") == 0) return LeaveMain();
    testing::InitGoogleTest(&argc, argv);
    testing::AddGlobalTestEnvironment(new ArenaEmptyAtTheEnd);
    return RUN_ALL_TESTS();
}
