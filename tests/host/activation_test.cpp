/*
 * Activation and deactivation of point handles: the exact calls each
 * flavour makes into the tag database, the restore of the notification
 * state, refusals, and the name forms that delete a handle they could not
 * activate.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fixture.h"

namespace vesk {
namespace {

using host::Arg;
using host::Call;

// Nonzero on purpose: the Quiet flavour first writes 0, so only a real restore of the earlier
// state puts 7 in the last exchange.
constexpr DWORD kHeldState = 7; /* what the connection's notification state was before */

// One row holds both entry points of a flavour, because the handle form and the name form are held
// to the same list from ActivationCalls.
struct ActivationCase {
    const char* description;
    int(WINAPI* activateHandle)(ACCID, HPT);
    HPT(WINAPI* activateName)(ACCID, const char*);
    bool holdsNotifications; /* switches the state off around the activation */
    // Last argument of HalActivate. Quiet and Notify both pass 40 and differ only in the exchange
    // calls around it; SendNotify passes 41.
    DWORD code;
};

// Lets a failing case be printed by its description instead of as raw bytes.
std::ostream& operator<<(std::ostream& os, const ActivationCase& c) {
    return os << c.description;
}

class Activation : public testing::LibraryTest,
                   public ::testing::WithParamInterface<ActivationCase> {
protected:
    // The base SetUp has to run first. The notification state is set before any activation, so the
    // first exchange finds kHeldState to hand back.
    void SetUp() override {
        LibraryTest::SetUp();
        tag = host::AddTag("Pump1", 3);
        host::SetInitialNotifyState(kHeldState);
        accid = Open(4);
    }

    /* The calls an activation of `hpt` makes, as the flavour defines them. */
    std::vector<Call> ActivationCalls(HPT hpt) const {
        // For Quiet this gives four calls: exchange to 0, HalDeactivate, HalActivate with 40,
        // exchange to 7. The other two flavours give just the middle pair. The handle is used only
        // as a number here, so a handle that has already been freed may be passed.
        const ActivationCase& c = GetParam();
        std::vector<Call> calls;
        DWORD conn = accid->connId;
        if (c.holdsNotifications) calls.push_back({"HalExchangeNotifyState", {conn, 0}});
        // Expected on a first activation too: the library withdraws the point without asking
        // whether it was active.
        calls.push_back({"HalDeactivate", {conn, tag, 0, Arg(hpt)}});
        calls.push_back({"HalActivate", {conn, tag, 0, Arg(hpt), c.code}});
        if (c.holdsNotifications) calls.push_back({"HalExchangeNotifyState", {conn, kHeldState}});
        return calls;
    }

    WORD tag = 0;
    ACCID accid = nullptr;
};

TEST_P(Activation, HandleFormMakesTheFlavoursCallsInOrder) {
    HPT h = testing::LibraryTest::MakePoint(accid, tag, 0, 3);
    // Making the point leaves calls of its own in the record; they must go, since the whole record
    // is compared and not just a part of it.
    host::ClearCalls();
    EXPECT_EQ(GetParam().activateHandle(accid, h), 1);
    EXPECT_EQ(host::Calls(), ActivationCalls(h));
    /* Activating again is allowed and withdraws the point first, the same way. */
    host::ClearCalls();
    EXPECT_EQ(GetParam().activateHandle(accid, h), 1);
    EXPECT_EQ(host::Calls(), ActivationCalls(h));
    EXPECT_TRUE(host::Reports().empty());
}

TEST_P(Activation, RefusedActivationStillRestoresTheNotificationState) {
    HPT h = testing::LibraryTest::MakePoint(accid, tag, 0, 3);
    host::ClearCalls();
    // Only the next activation is refused. The expected list is the same as for a success, so for
    // Quiet the closing exchange to 7 must follow the refused HalActivate; without it the
    // connection would stay with notifications off.
    host::FailNth(host::Fault::kActivate, 1);
    EXPECT_EQ(GetParam().activateHandle(accid, h), 0);
    EXPECT_EQ(host::Calls(), ActivationCalls(h));
    EXPECT_TRUE(host::Reports().empty());
}

TEST_P(Activation, NameFormCreatesThenActivates) {
    HPT h = GetParam().activateName(accid, "Pump1.HiLimit");
    ASSERT_NE(h, nullptr);
    // A new handle becomes the head of the connection's list.
    EXPECT_EQ(accid->hptList, h);
    EXPECT_EQ(h->fieldType, 17);
    // Heap calls are filtered out. The record is not cleared beforehand, so this also requires
    // that opening the connection left no Hal call in it.
    auto hal = host::CallsStartingWith("Hal");
    std::vector<Call> expected = {
        {"HalTagLookup Pump1", {}}, {"HalTagType", {tag}}, {"HalTagType", {tag}}};
    // The handle carries field type 17, yet the activation calls still have 0 as their third
    // argument, so that argument is not the field type.
    for (const Call& c : ActivationCalls(h)) expected.push_back(c);
    EXPECT_EQ(hal, expected);
}

TEST_P(Activation, NameFormDeletesTheHandleItCouldNotActivate) {
    // An existing handle makes the unlinking visible: the failed one is put in front of it, so
    // both the list head and the older handle's prev must be set back.
    HPT older = testing::LibraryTest::MakePoint(accid, tag, 0, 3);
    // Counted after the older handle exists, so an equal count at the end means the failed
    // handle's block was given back.
    int blocks = host::LiveBlocks();
    host::ClearCalls();
    host::FailNth(host::Fault::kActivate, 1);
    EXPECT_EQ(GetParam().activateName(accid, "Pump1"), nullptr);
    EXPECT_EQ(accid->hptList, older);
    EXPECT_EQ(older->prev, nullptr);
    EXPECT_EQ(host::LiveBlocks(), blocks);

    /* The made handle went to the activation and was freed by the plain
     * deletion: no further deactivation, no remote-tag delete. */
    auto calls = host::Calls();
    auto alloc = std::find_if(calls.begin(), calls.end(),
                              [](const Call& c) { return c.name == "QfHeapAlloc"; });
    auto free = std::find_if(calls.begin(), calls.end(),
                             [](const Call& c) { return c.name == "QfHeapFree"; });
    ASSERT_NE(free, calls.end());
    // The free has to be the very last call, which rules out any clean-up call into the tag
    // database after it.
    ASSERT_EQ(free, calls.end() - 1);
    // The name form returned null, so the address of the handle is recovered from the arguments of
    // the free. The memory is gone by now; the pointer is compared but not dereferenced.
    HPT made = reinterpret_cast<HPT>(static_cast<uintptr_t>(free->args.at(1)));
    // Takes what lies strictly between allocation and free. The name lookup happens before the
    // allocation and is therefore not in the expected list.
    std::vector<Call> between(alloc + 1, free);
    std::vector<Call> expected = {{"HalTagType", {tag}}};
    for (const Call& c : ActivationCalls(made)) expected.push_back(c);
    EXPECT_EQ(between, expected);
}

TEST_P(Activation, NameThatDoesNotResolveActivatesNothing) {
    EXPECT_EQ(GetParam().activateName(accid, "Nobody"), nullptr);
    EXPECT_EQ(GetParam().activateName(accid, "Pump1.NoSuchField"), nullptr);
    // Only the unknown tag reaches the database. The unknown field is refused before Pump1 is
    // looked up, or a second lookup would be listed.
    EXPECT_EQ(host::CallNames("Hal"), std::vector<std::string>{"HalTagLookup Nobody"});
    EXPECT_EQ(accid->hptList, nullptr);
}

TEST_P(Activation, NullOrNotOkCallsNothing) {
    HPT h = testing::LibraryTest::MakePoint(accid, tag, 0, 3);
    host::ClearCalls();
    EXPECT_EQ(GetParam().activateHandle(nullptr, h), 0);
    EXPECT_EQ(GetParam().activateHandle(accid, nullptr), 0);
    EXPECT_EQ(GetParam().activateName(nullptr, "Pump1"), nullptr);
    // The handle and the name stay valid, so the cleared flag alone causes the two refusals that
    // follow.
    accid->ok = 0;
    EXPECT_EQ(GetParam().activateHandle(accid, h), 0);
    EXPECT_EQ(GetParam().activateName(accid, "Pump1"), nullptr);
    EXPECT_TRUE(host::Calls().empty());
}

INSTANTIATE_TEST_SUITE_P(
    EachFlavour, Activation,
    ::testing::Values(ActivationCase{"Quiet", VeskHandleActivate, VeskActivate, true, 40},
                      ActivationCase{"Notify", VeskHandleActivateAndNotify, VeskActivateAndNotify,
                                     false, 40},
                      ActivationCase{"SendNotify", VeskHandleActivateAndSndNotify,
                                     VeskActivateAndSendNotify, false, 41}),
    [](const auto& info) { return std::string(info.param.description); });

// Two of the entry points are expected to end in the same HalDeactivate; the third has its own
// call that keeps the remote tag.
struct DeactivationCase {
    const char* description;
    int(WINAPI* deactivate)(ACCID, HPT);
    const char* call;
};

class Deactivation : public testing::LibraryTest,
                     public ::testing::WithParamInterface<DeactivationCase> {};

TEST_P(Deactivation, PassesTheHandleOnWhetherOrNotItWasActive) {
    WORD tag = host::AddTag("Pump1", 3);
    ACCID accid = Open();
    // The point is never activated in this test, and deactivation must still reach the database
    // and return 1.
    HPT h = MakePoint(accid, tag, 0, 3);
    host::ClearCalls();
    EXPECT_EQ(GetParam().deactivate(accid, h), 1);
    EXPECT_EQ(host::Calls(),
              (std::vector<Call>{{GetParam().call, {accid->connId, tag, 0, Arg(h)}}}));
    /* The handle stays: deactivation does not delete. */
    EXPECT_EQ(accid->hptList, h);
}

TEST_P(Deactivation, NullOrNotOkCallsNothing) {
    ACCID accid = Open();
    HPT h = MakePoint(accid, 1, 0, 3);
    host::ClearCalls();
    EXPECT_EQ(GetParam().deactivate(nullptr, h), 0);
    EXPECT_EQ(GetParam().deactivate(accid, nullptr), 0);
    accid->ok = 0;
    EXPECT_EQ(GetParam().deactivate(accid, h), 0);
    EXPECT_TRUE(host::Calls().empty());
}

INSTANTIATE_TEST_SUITE_P(
    EachKind, Deactivation,
    ::testing::Values(DeactivationCase{"HandleDeactivate", VeskHandleDeactivate, "HalDeactivate"},
                      DeactivationCase{"Deactivate", VeskDeactivate, "HalDeactivate"},
                      DeactivationCase{"KeepRemoteTag", VeskHandleDeactivateNoRTagDelete,
                                       "HalDeactivateKeepRemote"}),
    [](const auto& info) { return std::string(info.param.description); });

}  // namespace
}  // namespace vesk
