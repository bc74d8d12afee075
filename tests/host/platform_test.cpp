/*
 * The host replacements must classify and convert as Windows does, or the
 * library's tests would pass against a platform that does not exist.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/host/host.h"
#include "platform/qfheap.h"
#include "platform/system.h"

namespace vesk {
namespace {

/* The upper half of Windows-1252 that IsCharAlphaNumericA accepts, as read
 * off Windows (Wine, code page 1252). */
const char kUpperAlnum[] =
    "83 88 8A 8C 8E 9A 9C 9E 9F AA B2 B3 B5 B9 BA C0 C1 C2 C3 C4 C5 C6 C7 C8 C9 CA CB CC CD CE "
    "CF D0 D1 D2 D3 D4 D5 D6 D8 D9 DA DB DC DD DE DF E0 E1 E2 E3 E4 E5 E6 E7 E8 E9 EA EB EC ED "
    "EE EF F0 F1 F2 F3 F4 F5 F6 F8 F9 FA FB FC FD FE FF ";

TEST(HostPlatform, CharClassificationMatchesWindows1252) {
    std::string upper;
    for (int i = 128; i < 256; ++i) {
        if (sys::IsCharAlphaNumeric(static_cast<char>(i))) {
            char hex[4];
            snprintf(hex, sizeof hex, "%02X ", i);
            upper += hex;
        }
    }
    EXPECT_EQ(upper, kUpperAlnum);
    for (int i = 0; i < 128; ++i) {
        bool expected = isalnum(i) != 0;
        EXPECT_EQ(sys::IsCharAlphaNumeric(static_cast<char>(i)) != 0, expected) << i;
    }
}

/* PostMessage with a null window posts a thread message to the caller's own
 * queue and succeeds; only a window that is gone is refused. A message loop
 * takes the thread message off the queue without calling any procedure. */
TEST(HostPlatform, PostToNullWindowIsAThreadMessageOfTheCaller) {
    host::Reset();
    HWND gone = host::NewClientWindow();
    host::KillWindow(gone);
    EXPECT_EQ(sys::PostToWindow(nullptr, 0xC123, 4, 5), TRUE);
    EXPECT_EQ(sys::PostToWindow(gone, 0xC123, 0, 0), FALSE);
    std::vector<host::Posted> posts = host::AllPosts();
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].window, nullptr);
    EXPECT_EQ(posts[0].message, 0xC123u);
    EXPECT_EQ(posts[0].wParam, 4u);
    EXPECT_EQ(posts[0].lParam, 5);
    EXPECT_EQ(host::PumpMessages(), 0);
    EXPECT_TRUE(host::AllPosts().empty());
    host::Reset();
}

}  // namespace
}  // namespace vesk

namespace vesk {
namespace {

/* Handles live side by side in a heap's chunks, as in the real arena; the
 * heap must still refuse what is not one of its live blocks, give a freed
 * block back for reuse, and (under the sanitizer) catch a write past the
 * bytes asked for. */
TEST(HostHeap, BlocksAreCountedReusedAndGuarded) {
    host::Reset();
    HANDLE heap = QfHeapCreate(0, "test", __LINE__);
    void* a = QfHeapAlloc(heap, 0, 20, "test", __LINE__);
    void* b = QfHeapAlloc(heap, 0, 20, "test", __LINE__);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(static_cast<unsigned char*>(a)[19], host::kFreshBlockByte);
    EXPECT_EQ(host::LiveBlocksIn(heap), 2);
    QfHeapFree(heap, static_cast<char*>(a) + 16, "test", __LINE__);     /* inside a block */
    QfHeapFree(QfHeapCreate(0, "test", __LINE__), b, "test", __LINE__); /* another heap */
    EXPECT_EQ(host::LiveBlocksIn(heap), 2);
    QfHeapFree(heap, a, "test", __LINE__);
    QfHeapFree(heap, a, "test", __LINE__); /* twice */
    EXPECT_EQ(host::LiveBlocksIn(heap), 1);
    EXPECT_EQ(QfHeapAlloc(heap, 0, 24, "test", __LINE__), a);
    void* big = QfHeapAlloc(heap, 0, 100000, "test", __LINE__);
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(host::LiveBlocksIn(heap), 3);
    QfHeapDestroy(heap, "test", __LINE__);
    EXPECT_EQ(host::LiveBlocksIn(heap), 0);
#if defined(__SANITIZE_ADDRESS__)
    EXPECT_DEATH(
        {
            HANDLE h = QfHeapCreate(0, "test", __LINE__);
            volatile char* p = static_cast<char*>(QfHeapAlloc(h, 0, 20, "test", __LINE__));
            p[20] = 1;
        },
        "use-after-poison");
#endif
    host::Reset();
}

}  // namespace
}  // namespace vesk
