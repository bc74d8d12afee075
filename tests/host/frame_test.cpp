/*
 * Loading and unloading the library in a process: the window class, the two
 * registered messages, the ready flag, the unknown-reason report and the
 * version text.
 */
#include "database/vesk/frame.h"

#include <gtest/gtest.h>

#include "database/vesk/state.h"
#include "platform/host/host.h"
#include "vesk.h"

namespace vesk {
namespace {

// The library is not loaded in SetUp, unlike LibraryTest, so a test can arm faults first and then
// watch the load itself through Attach.
class Frame : public ::testing::Test {
protected:
    // Reset comes first so that faults, reports and registrations of an earlier test do not leak
    // into this one.
    void SetUp() override {
        host::Reset();
        host::SetLogger(host::LoggerLibrary::kPresent);
    }
    // Loading again after a detach is allowed; DetachReportsUnregistrationErrorsButNot1411 relies
    // on that to get its class back.
    void Attach() { host::LoadLibraryIntoProcess(); }
};

// Both stored numbers must equal what the machine gives for the two names, be different from each
// other and not be zero. A zero would mean that a registration had failed.
TEST_F(Frame, AttachRegistersClassAndBothMessagesAndSetsReady) {
    Attach();
    EXPECT_EQ(g_process->ready, 1);
    EXPECT_TRUE(host::ClassRegistered("Vesk"));
    EXPECT_EQ(g_shared->rdbNotOkMsgId, host::MessageNumber("rdbNotOkMsg"));
    EXPECT_EQ(g_shared->rdbCmdMsgId, host::MessageNumber("rdbCmdMsg"));
    EXPECT_NE(g_shared->rdbNotOkMsgId, 0);
    EXPECT_NE(g_shared->rdbNotOkMsgId, g_shared->rdbCmdMsgId);
    EXPECT_EQ(g_process->instance, host::LibraryInstance());
    EXPECT_TRUE(host::Reports().empty());
}

// ERROR_CLASS_ALREADY_EXISTS is the one class error that counts as success: the load goes on to
// register both messages, sets ready and reports nothing. Any other code, such as the 5 used
// below, ends the load unready.
TEST_F(Frame, ClassAlreadyRegisteredStillEndsReady) {
    // FailNth picks which call at the site fails and FailWith the error code it leaves; both must
    // be armed before Attach.
    host::FailNth(host::Fault::kClassRegister, 1);
    host::FailWith(host::Fault::kClassRegister, ERROR_CLASS_ALREADY_EXISTS);
    Attach();
    EXPECT_EQ(g_process->ready, 1);
    EXPECT_NE(g_shared->rdbNotOkMsgId, 0);
    EXPECT_NE(g_shared->rdbCmdMsgId, 0);
    EXPECT_TRUE(host::Reports().empty());
}

// One registration step that is made to fail, and the single report expected from it. The nth
// count starts at 1 and is per fault site, so the second message registration is nth 2 of
// kMessageRegister.
struct RegistrationFailure {
    const char* description;
    host::Fault site;
    int nth;
    const char* report;
};

class FrameRegistrationFailure : public Frame,
                                 public ::testing::WithParamInterface<RegistrationFailure> {};

// A failed step leaves ready at 0, and both open functions then return null even for a good
// window.
TEST_P(FrameRegistrationFailure, LeavesReadyZeroAndReports) {
    const RegistrationFailure& c = GetParam();
    host::FailNth(c.site, c.nth);
    // The code is set in each case but shows only when the class registration is the step that
    // fails; the message report carries no error number.
    host::FailWith(host::Fault::kClassRegister, 5);
    Attach();
    EXPECT_EQ(g_process->ready, 0);
    // Comparing the whole vector also proves that one failure gives one report, with no second one
    // from a later step.
    EXPECT_EQ(host::ReportTexts(), std::vector<std::string>{c.report});
    // With the faults gone, the null results below can only come from the ready flag, not from
    // another injected failure.
    host::ClearFaults();
    EXPECT_EQ(VeskInit(host::NewClientWindow(), 0), nullptr);
    EXPECT_EQ(VeskInit_AS(host::NewClientWindow(), 0), nullptr);
}

// The messages are registered with the not-OK one first and the command one second. Both share one
// report text, so the report alone does not tell which failed.
INSTANTIATE_TEST_SUITE_P(
    EveryStep, FrameRegistrationFailure,
    ::testing::Values(RegistrationFailure{"ClassRegistration", host::Fault::kClassRegister, 1,
                                          "Cannot register window class, ERROR:5"},
                      RegistrationFailure{"NotOkMessage", host::Fault::kMessageRegister, 1,
                                          "Cannot register window message"},
                      RegistrationFailure{"CommandMessage", host::Fault::kMessageRegister, 2,
                                          "Cannot register window message"}),
    [](const auto& info) { return std::string(info.param.description); });

/* A process whose message registration fails (an exhausted atom table)
 * must not take the machine down with it: the numbers every other process
 * uses stay as they were, and only that process stays unready. */
class FrameLaterProcessRegistrationFailure
    : public Frame,
      public ::testing::WithParamInterface<RegistrationFailure> {};

// The numbers live in g_shared, which every process sees, while ready lives in g_process, which
// follows SwitchTo. A failure in the second process may therefore touch only the latter.
TEST_P(FrameLaterProcessRegistrationFailure, KeepsTheStoredNumbersAndLeavesOnlyItselfUnready) {
    const RegistrationFailure& c = GetParam();
    Attach();
    // Taken before the second process loads, so that the later comparison is with the good values
    // and not with whatever the failure left.
    const WORD notOk = g_shared->rdbNotOkMsgId;
    const WORD cmd = g_shared->rdbCmdMsgId;
    host::Process* first = host::CurrentProcess();
    const HWND firstClient = host::NewClientWindow();

    host::Process* second = host::NewProcess();
    host::SwitchTo(second);
    host::ClearReports();
    host::FailNth(c.site, c.nth);
    // DllMain is called directly to see its result: it returns TRUE although the registration
    // failed, so the process keeps running with the library loaded but unready.
    EXPECT_EQ(DllMain(host::LibraryInstance(), DLL_PROCESS_ATTACH, nullptr), TRUE);
    EXPECT_EQ(g_shared->rdbNotOkMsgId, notOk);
    EXPECT_EQ(g_shared->rdbCmdMsgId, cmd);
    EXPECT_EQ(g_process->ready, 0);
    EXPECT_EQ(host::ReportTexts(), std::vector<std::string>{c.report});
    host::ClearFaults();
    EXPECT_EQ(VeskInit(host::NewClientWindow(), 0), nullptr);
    EXPECT_EQ(VeskInit_AS(host::NewClientWindow(), 0), nullptr);

    /* The first process still opens and sends with the good number. */
    host::SwitchTo(first);
    // The window was made while the first process was current, so the open here uses that
    // process's own client.
    ACCID a = VeskInit(firstClient, 0);
    ASSERT_NE(a, nullptr);
    host::AddTag("Level", 3);
    HPT p = VeskHandleCreate(a, "Level");
    ASSERT_NE(p, nullptr);
    // Empties the list so that the write below is its sole entry and index 0 is certain to be that
    // command.
    host::ClearSentCommands();
    EXPECT_EQ(VeskWriteA(a, p, 1.5), 1);
    ASSERT_EQ(host::SentCommands().size(), 1u);
    EXPECT_EQ(host::SentCommands()[0].msgId, cmd);
    EXPECT_EQ(VeskShutdown(a), TRUE);
}

// Class registration is left out because it is per process and stores no shared number.
INSTANTIATE_TEST_SUITE_P(
    EitherMessage, FrameLaterProcessRegistrationFailure,
    ::testing::Values(RegistrationFailure{"NotOkMessage", host::Fault::kMessageRegister, 1,
                                          "Cannot register window message"},
                      RegistrationFailure{"CommandMessage", host::Fault::kMessageRegister, 2,
                                          "Cannot register window message"}),
    [](const auto& info) { return std::string(info.param.description); });

// The standard reasons run from 0 to 3, so 4 is the first value outside them. It is reported, yet
// the result is still TRUE.
TEST_F(Frame, UnknownReasonIsReportedWithPidInHex) {
    EXPECT_EQ(DllMain(host::LibraryInstance(), 4, nullptr), TRUE);
    char expected[64];
    // The process number is raised by 0x1000 and printed in hex without a prefix: a pid of 1 would
    // give "Unknown reason( 4, 1001 )."
    snprintf(expected, sizeof expected, "Unknown reason( 4, %x ).",
             static_cast<unsigned>(host::CurrentProcess()->pid + 0x1000));
    ASSERT_EQ(host::Reports().size(), 1u);
    EXPECT_EQ(host::Reports()[0].text, expected);
    EXPECT_EQ(host::Reports()[0].identity, "VESK            /");
}

// The log is cleared after Attach because the load makes calls of its own; from there on, both
// thread reasons must leave it empty.
TEST_F(Frame, ThreadReasonsDoNothing) {
    Attach();
    host::ClearCalls();
    EXPECT_EQ(DllMain(host::LibraryInstance(), DLL_THREAD_ATTACH, nullptr), TRUE);
    EXPECT_EQ(DllMain(host::LibraryInstance(), DLL_THREAD_DETACH, nullptr), TRUE);
    EXPECT_TRUE(host::Calls().empty());
    EXPECT_TRUE(host::Reports().empty());
}

// The count of 3 is a marker with no ACCIDs behind it: it shows that detaching neither resets nor
// lowers shared state. The ready flag also stays 1 after the class is gone.
TEST_F(Frame, DetachUnregistersTheClassOnlyAndKeepsReady) {
    Attach();
    g_shared->accidCount = 3; /* left as it is */
    EXPECT_EQ(DllMain(host::LibraryInstance(), DLL_PROCESS_DETACH, nullptr), TRUE);
    EXPECT_FALSE(host::ClassRegistered("Vesk"));
    EXPECT_EQ(g_process->ready, 1);
    EXPECT_EQ(g_shared->accidCount, 3u);
    EXPECT_TRUE(host::Reports().empty());
}

// Error 1411 says the class does not exist, which is harmless at unload and stays silent. Error
// 1412, a class that still has windows, is reported with its number.
TEST_F(Frame, DetachReportsUnregistrationErrorsButNot1411) {
    Attach();
    DllMain(host::LibraryInstance(), DLL_PROCESS_DETACH, nullptr);
    DllMain(host::LibraryInstance(), DLL_PROCESS_DETACH, nullptr); /* class already gone */
    EXPECT_TRUE(host::Reports().empty());

    // The class has to exist again, so that the injected 1412 is what the unregistration meets.
    Attach();
    host::FailNth(host::Fault::kClassUnregister, 1);
    host::FailWith(host::Fault::kClassUnregister, 1412);
    DllMain(host::LibraryInstance(), DLL_PROCESS_DETACH, nullptr);
    EXPECT_EQ(host::ReportTexts(),
              std::vector<std::string>{"WindowClass could not be unregistered, ERROR:1412"});
}

// A window class belongs to one process, so the second starts without it and must register its
// own. Registered message numbers are machine-wide, so the same names give the same numbers and
// storing them again changes nothing.
TEST_F(Frame, SecondProcessRegistersItsOwnClassAndTheSameNumbers) {
    Attach();
    WORD notOk = g_shared->rdbNotOkMsgId, cmd = g_shared->rdbCmdMsgId;
    // A marker for shared state: a second load must not start the count again from zero.
    g_shared->accidCount = 2;
    host::Process* second = host::NewProcess();
    host::SwitchTo(second);
    EXPECT_FALSE(host::ClassRegistered("Vesk"));
    Attach();
    EXPECT_TRUE(host::ClassRegistered("Vesk"));
    EXPECT_EQ(g_process->ready, 1);
    EXPECT_EQ(g_shared->rdbNotOkMsgId, notOk);
    EXPECT_EQ(g_shared->rdbCmdMsgId, cmd);
    EXPECT_EQ(g_shared->accidCount, 2u);
}

// The pointers are compared as well as the text: each call returns the buffer in the process
// state, so a caller's earlier pointer stays good after a later call.
TEST_F(Frame, VersionIsTheStringResourceAtOneAddress) {
    Attach();
    const char* first = VeskVersion();
    const char* second = VeskVersion();
    EXPECT_STREQ(first, "10.1.300");
    EXPECT_EQ(first, second);
    EXPECT_EQ(first, g_process->version);
}

}  // namespace
}  // namespace vesk
