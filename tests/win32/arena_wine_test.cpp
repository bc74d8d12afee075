/*
 * This file contains the test under Wine of what clients that die leave in
 * the heap library's arena when no other process holds VESK.dll: this
 * program does not load it, so the library's shared section, with its ACCID
 * list, goes with each client. Six clients in turn each make up to 100,000
 * handles and are killed; a seventh must then make its 100,000.
 *
 * Waits are bounded only so that a hung process fails the test instead of
 * stopping it; the figures printed are measured, not asserted.
 */
#include <gtest/gtest.h>
#include <stdio.h>
#include <windows.h>

#include <string>

#include "tests/win32/load_util.h"

namespace {

using namespace vesk_load;

constexpr DWORD kBudgetMs = 300000;
constexpr int kDeadClients = 6;
constexpr unsigned long kHandles = 100000;

TEST(Arena, SixClientsDyingInTurnLeaveRoomForTheSeventhsHandles) {
    ASSERT_EQ(GetModuleHandleA("VESK.dll"), nullptr) << "this program must not hold the library";
    /* The heap library only, to read its figures. */
    ASSERT_NE(LoadLibraryA("QFHEAP.dll"), nullptr);
    const std::string dir = vesk_test::MakeTempDir("vesk-arena");
    ASSERT_TRUE(WriteTagFile(dir + "tags.csv", LoadTagRows(1, 10)));
    Simulator sim;
    ASSERT_TRUE(StartSimulator(dir, &sim)) << testbed::ReadWholeFile(dir + "sim.txt");
    ASSERT_EQ(HeapStats().blockCount, 0u) << "the arena is not fresh:\n" << LiveListing();

    const std::string eventName = Named("vesk.arenatest.filled");
    HANDLE filled = CreateEventA(nullptr, FALSE, FALSE, eventName.c_str());
    ASSERT_NE(filled, nullptr);
    unsigned long mostLeft = 0;
    for (int i = 0; i < kDeadClients; ++i) {
        SCOPED_TRACE("dead client " + std::to_string(i + 1));
        Process client;
        const std::string out = dir + "fill" + std::to_string(i) + ".txt";
        ASSERT_TRUE(client.Start("load-client.exe",
                                 "fill " + std::to_string(kHandles) + " " + eventName,
                                 OutputTo(out)));
        HANDLE both[2] = {filled, client.handle()};
        ASSERT_EQ(WaitForMultipleObjects(2, both, FALSE, kBudgetMs), WAIT_OBJECT_0)
            << testbed::ReadWholeFile(out);
        client.Kill();
        client.Finish(0);
        const unsigned long left = HeapStats().blockCount;
        if (left > mostLeft) mostLeft = left;
        printf("[ arena    ] dead client %d made %ld handles; %lu blocks left in the arena\n",
               i + 1, KeyValues(testbed::ReadWholeFile(out))["made"], left);
    }
    CloseHandle(filled);

    Process seventh;
    const std::string out = dir + "seventh.txt";
    ASSERT_TRUE(
        seventh.Start("load-client.exe", "fill " + std::to_string(kHandles) + " -", OutputTo(out)));
    ASSERT_TRUE(seventh.WaitFor(kBudgetMs));
    const DWORD exitCode = seventh.Finish(0);
    const std::string output = testbed::ReadWholeFile(out);
    EXPECT_EQ(KeyValues(output)["made"], static_cast<long>(kHandles)) << output;
    EXPECT_EQ(exitCode, 0ul) << output;

    /* The seventh shut its ACCID down: nothing is left but what the heap
     * library could not know had ended. */
    const QfHeapStats after = HeapStats();
    EXPECT_EQ(after.blockCount, 0u) << LiveListing();
    EXPECT_EQ(after.heapCount, 0u) << LiveListing();
    printf(
        "[ arena    ] most blocks left by the dead: %lu; after the seventh: %lu blocks, %lu "
        "heaps; %lu heaps reclaimed\n",
        mostLeft, after.blockCount, after.heapCount, after.reclaimedHeaps);
    sim.Stop(30000);
    if (!::testing::Test::HasFailure()) vesk_test::RemoveTempDir(dir);
}

}  // namespace
