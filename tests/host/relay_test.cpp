/*
 * This file contains the tests of the not-OK relay: the procedure of the
 * library's windows passes every other message to the default procedure,
 * and on "rdbNotOkMsg" marks every ACCID on the machine not OK and posts the
 * message on to each client window.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "database/vesk/access.h"
#include "database/vesk/state.h"
#include "fixture.h"
#include "platform/host/host.h"
#include "vesk.h"

namespace vesk {
namespace {

class Relay : public testing::LibraryTest {
protected:
    UINT NotOk() const { return g_shared->rdbNotOkMsgId; }

    /* The windows posted to, in order; every post must carry the message
     * with wParam 0 and lParam 0. */
    std::vector<HWND> PostedWindows() {
        std::vector<HWND> out;
        for (const host::Posted& p : host::AllPosts()) {
            EXPECT_EQ(p.message, NotOk());
            EXPECT_EQ(p.wParam, 0u);
            EXPECT_EQ(p.lParam, 0);
            out.push_back(p.window);
        }
        return out;
    }
};

struct OtherMessage {
    const char* description;
    UINT message; /* 0 stands for the library's own command message */
    WPARAM wParam;
    LPARAM lParam;
};

void PrintTo(const OtherMessage& row, std::ostream* os) {
    *os << row.description;
}

class RelayPassesOn : public Relay, public ::testing::WithParamInterface<OtherMessage> {};

TEST_P(RelayPassesOn, OtherMessagesGoToTheDefaultProcedure) {
    ACCID a = Open();
    const OtherMessage& m = GetParam();
    UINT message = m.message == 0 ? g_shared->rdbCmdMsgId : m.message;
    EXPECT_EQ(VeskWndProc(a->hWndOwn, message, m.wParam, m.lParam),
              host::DefaultProcResult(a->hWndOwn, message, m.wParam, m.lParam));
    EXPECT_EQ(a->ok, 1u);
    EXPECT_TRUE(host::AllPosts().empty());
}

INSTANTIATE_TEST_SUITE_P(Messages, RelayPassesOn,
                         ::testing::Values(OtherMessage{"Create", WM_CREATE, 0, 0x1234},
                                           OtherMessage{"Destroy", WM_DESTROY, 0, 0},
                                           OtherMessage{"User", WM_USER + 7, 3, -9},
                                           OtherMessage{"CommandMessage", 0, 1, 2}),
                         [](const auto& info) { return std::string(info.param.description); });

/* The whole number is compared, not its low 16 bits. */
TEST_F(Relay, WholeNumberComparisonSeesOnlyTheRegisteredMessage) {
    ACCID a = Open();
    UINT widened = NotOk() | 0x10000u;
    EXPECT_EQ(VeskWndProc(a->hWndOwn, widened, 0, 0),
              host::DefaultProcResult(a->hWndOwn, widened, 0, 0));
    EXPECT_EQ(a->ok, 1u);
    EXPECT_EQ(VeskWndProc(a->hWndOwn, NotOk(), 0, 0), 1);
    EXPECT_EQ(a->ok, 0u);
}

TEST_F(Relay, EmptyListReturnsOneAndPostsNothing) {
    EXPECT_EQ(VeskWndProc(nullptr, NotOk(), 0, 0), 1);
    EXPECT_TRUE(host::AllPosts().empty());
    EXPECT_TRUE(host::CallNames("SysPost").empty());
}

TEST_F(Relay, RuntimeMessageMarksEveryAccidAndPostsOncePerAccid) {
    HWND other = host::NewClientWindow();
    ACCID a = Open();                  /* registered */
    ACCID b = VeskInit_AS(nullptr, 0); /* no client window: no post */
    ACCID c = VeskInit_AS(other, 0);
    ACCID d = VeskInit(client, 0); /* a second ACCID of the client */
    host::ClearCalls();

    /* The runtime's own wParam and lParam are not passed on. */
    EXPECT_EQ(host::SendToWindow(host::RegisteredNotOkWindow(), NotOk(), 5, 7), 1);
    EXPECT_EQ(PostedWindows(), (std::vector<HWND>{client, other, client}));
    for (ACCID x : {a, b, c, d}) EXPECT_EQ(x->ok, 0u);

    /* Nothing is shut down, and VeskOK no longer asks the runtime. */
    EXPECT_EQ(g_shared->accidCount, 4u);
    EXPECT_EQ(g_shared->accidList, d);
    host::ClearCalls();
    for (ACCID x : {a, b, c, d}) EXPECT_EQ(VeskOK(x), FALSE);
    EXPECT_TRUE(host::CallNames("Hal").empty());
    EXPECT_TRUE(host::Reports().empty());
}

/* A post to a null window would not fail: it would land in the relaying
 * thread's own queue. So an ACCID without a client window is only marked. */
TEST_F(Relay, AccidsWithoutClientWindowAreMarkedAndNothingIsPosted) {
    ACCID a = VeskInit(nullptr, 0); /* registered, and has no client window */
    ACCID b = VeskInit_AS(nullptr, 0);
    ASSERT_TRUE(a && b);
    host::ClearCalls();

    EXPECT_EQ(host::SendToWindow(host::RegisteredNotOkWindow(), NotOk(), 0, 0), 1);
    EXPECT_EQ(a->ok, 0u);
    EXPECT_EQ(b->ok, 0u);
    EXPECT_TRUE(host::AllPosts().empty());
    EXPECT_TRUE(host::CallNames("SysPost").empty());
}

TEST_F(Relay, FailedPostIsPassedOver) {
    HWND gone = host::NewClientWindow();
    ACCID a = Open();
    ACCID b = VeskInit(gone, 0);
    host::KillWindow(gone);
    ACCID c = VeskInit_AS(host::NewClientWindow(), 0);
    host::FailNth(host::Fault::kPost, 1); /* the post to c's window fails outright */

    EXPECT_EQ(VeskWndProc(a->hWndOwn, NotOk(), 0, 0), 1);
    EXPECT_EQ(host::CallNames("SysPost").size(), 3u);
    EXPECT_EQ(PostedWindows(), std::vector<HWND>{client});
    for (ACCID x : {a, b, c}) EXPECT_EQ(x->ok, 0u);
    EXPECT_TRUE(host::Reports().empty());
}

TEST_F(Relay, ClientThatShutsDownOnTheMessageCanOpenAgainOnceTheRuntimeIsBack) {
    ACCID a = Open();
    host::SetRdbAvailable(false);
    host::SendToWindow(a->hWndOwn, NotOk(), 0, 0);
    EXPECT_EQ(host::PostsTo(client).size(), 1u);
    EXPECT_EQ(VeskShutdown(a), TRUE);
    EXPECT_EQ(VeskInit(client, 0), nullptr);

    host::SetRdbAvailable(true);
    ACCID b = VeskInit(client, 0);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(VeskOK(b), TRUE);
    EXPECT_EQ(host::RegisteredNotOkWindow(), b->hWndOwn);
}

}  // namespace
}  // namespace vesk
