/*
 * The recovery layer over the host library: each sign of a lost access
 * takes it down, the reopen backs off with jitter up to its cap, and the
 * recovery makes every remembered point again in its own mode, leaving no
 * heap, block or handle behind.
 */
#include <set>
#include <string>
#include <vector>

#include "tests/host/fixture.h"
#include "vesk_recovery.h"

namespace vesk {
namespace {

using testing::LibraryTest;

// One callback of the layer, kept as the raw numbers it passed. The equality lets a test compare a
// whole vector of events, so a missing, extra or reordered event fails.
struct Event {
    int event;
    int cause;
    bool operator==(const Event& o) const { return event == o.event && cause == o.cause; }
};
// Lets a failed comparison print the two numbers rather than the bytes of the struct.
std::ostream& operator<<(std::ostream& os, const Event& e) {
    return os << "{" << e.event << ", " << e.cause << "}";
}

// Holds one recovery object, a clock that the tests move by hand and the events reported so far.
// Nothing sleeps: time passes when a test changes `now` and hands it to a call.
class RecoveryTest : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        for (const char* name : {"Pump1", "Pump2", "Valve", "Level"}) {
            host::AddTag(name, VESK_REAL);
        }
        // Counted after the tags are added and before Make(), so the tags belong to the baseline
        // and what the recovery object takes does not.
        heapsBefore = host::LiveHeaps();
        blocksBefore = host::LiveBlocks();
    }
    void TearDown() override {
        // The object has to go before the counts are compared, and the comparison has to come
        // before the base class takes the library down. A test that never called Make() passes
        // null here, which the call accepts.
        VeskRecoveryDestroy(r);
        EXPECT_EQ(host::LiveHeaps(), heapsBefore);
        EXPECT_EQ(host::LiveBlocks(), blocksBefore);
        LibraryTest::TearDown();
    }

    // Creation tries the first open itself: with the runtime available the layer is up on return,
    // otherwise it is down and retrying. Neither outcome is reported as an event, so `events`
    // starts empty.
    void Make(DWORD first = 100, DWORD max = 800) {
        VeskRecoveryOptions o = {};
        o.clientWindow = client;
        o.firstDelayMs = first;
        o.maxDelayMs = max;
        o.probeIntervalMs = 1000;
        o.seed = 12345;
        // The lambda captures nothing so that it can serve as a plain function pointer; the
        // fixture reaches it through `context`.
        o.callback = [](void* self, int event, int cause) {
            static_cast<RecoveryTest*>(self)->events.push_back({event, cause});
        };
        o.context = this;
        r = VeskRecoveryCreate(&o, now);
        ASSERT_NE(r, nullptr);
    }

    /* Polls when the layer asks to, until `done` or `limit` polls. */
    template <typename Done>
    void PollUntil(Done done, int limit = 100) {
        // The wait returned by one poll sets the time of the next. Running out of polls is not
        // reported here, so callers check the state afterwards.
        for (int i = 0; i < limit && !done(); ++i) {
            now += VeskRecoveryPoll(r, now);
        }
    }

    // The recorded activations in call order, which lets a test match them to points by index.
    std::vector<host::Call> Activations() {
        std::vector<host::Call> out;
        for (const host::Call& c : host::Calls()) {
            if (c.name == "HalActivate") out.push_back(c);
        }
        return out;
    }

    VeskRecovery* r = nullptr;
    // Starts 4096 ms before the 32-bit wrap, so times are to be compared by unsigned difference,
    // not by which is larger.
    DWORD now = 0xFFFFF000u; /* the clock wraps during the tests */
    std::vector<Event> events;
    int heapsBefore = 0;
    int blocksBefore = 0;
};

/* Each way the access can be lost, made to happen on an open access. */
struct Sign {
    const char* description;
    int cause;
    // A plain function pointer, so each case works through its arguments and the host's switches.
    // It expects point 0 to exist already.
    void (*happen)(VeskRecovery* r, DWORD now);
};
void PrintTo(const Sign& s, std::ostream* os) {
    *os << s.description;
}

const Sign kSigns[] = {
    {"NotOkMessage", VESK_RECOVERY_CAUSE_NOT_OK_MESSAGE,
     [](VeskRecovery* r, DWORD now) { VeskRecoveryNotOk(r, now); }},
    {"VeskOkAnswersZero", VESK_RECOVERY_CAUSE_NOT_OK,
     [](VeskRecovery* r, DWORD now) {
         host::SetRdbAvailable(false);
         VeskRecoveryPoll(r, now);
     }},
    /* The runtime that restarted knows neither the block nor the points. */
    {"CommandCameBackUnprocessedOnAStaleConnection", VESK_RECOVERY_CAUSE_UNPROCESSED,
     [](VeskRecovery* r, DWORD now) {
         host::FailNth(host::Fault::kCommandProcess, 1);
         host::FailNth(host::Fault::kActivate, 1);
         ACCID a = VeskRecoveryAccess(r);
         EXPECT_FALSE(VeskRecoveryCommandSent(r, VeskWriteA(a, VeskRecoveryPoint(r, 0), 1.0), now));
     }},
    {"ActivationOfAKnownPointRefused", VESK_RECOVERY_CAUSE_STALE,
     [](VeskRecovery* r, DWORD now) {
         // The probe activates a known point again, and the refusal of that call is the sign. The
         // 1000 ms equal the probe interval set in Make().
         host::FailNth(host::Fault::kActivate, 1);
         VeskRecoveryPoll(r, now + 1000); /* the probe is due */
     }},
};

class LostAccess : public RecoveryTest, public ::testing::WithParamInterface<Sign> {};

TEST_P(LostAccess, GoesDownRetriesAndMakesEveryPointAgainInItsMode) {
    Make();
    const int modes[] = {VESK_RECOVERY_ACTIVATE, VESK_RECOVERY_ACTIVATE_AND_NOTIFY,
                         VESK_RECOVERY_ACTIVATE_AND_SEND, VESK_RECOVERY_HANDLE_ONLY};
    const char* names[] = {"Pump1", "Pump2", "Valve", "Level"};
    for (int i = 0; i < 4; ++i) ASSERT_EQ(VeskRecoveryAddPoint(r, names[i], modes[i]), i);
    // Taken with all four points made; the recovery must come back to exactly these counts.
    const int heapsUp = host::LiveHeaps();
    const int blocksUp = host::LiveBlocks();

    GetParam().happen(r, now);
    EXPECT_EQ(events, (std::vector<Event>{{VESK_RECOVERY_DOWN, GetParam().cause}}));
    EXPECT_FALSE(VeskRecoveryIsUp(r));
    EXPECT_EQ(VeskRecoveryAccess(r), nullptr);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(VeskRecoveryPoint(r, i), nullptr);
    EXPECT_EQ(host::LiveHeaps(), heapsBefore) << "the lost ACCID was shut down";
    EXPECT_EQ(host::LiveBlocks(), blocksBefore);

    /* The runtime stays away for a few attempts. */
    host::SetRdbAvailable(false);
    // A fault still armed by the sign must not disturb the reopening.
    host::ClearFaults();
    VeskRecoveryStats stats;
    PollUntil([&] {
        VeskRecoveryGetStats(r, &stats);
        return stats.failedOpens >= 3;
    });
    EXPECT_EQ(events.size(), 1u) << "no event while retrying";

    host::SetRdbAvailable(true);
    // Drops the activations made when the points were added, leaving those of the recovery to be
    // counted.
    host::ClearCalls();
    PollUntil([&] { return VeskRecoveryIsUp(r); });
    ASSERT_TRUE(VeskRecoveryIsUp(r));
    EXPECT_EQ(events.back(), (Event{VESK_RECOVERY_RECOVERED, 0}));
    ACCID a = VeskRecoveryAccess(r);
    std::vector<host::Call> activations = Activations();
    ASSERT_EQ(activations.size(), 3u) << "the handle-only point is not activated";
    // The codes follow the order of the ids: Pump1 and Pump2 both give 40, Valve gives 41. Since
    // the first two modes share a code, the HalExchange count below is what tells them apart.
    const uint64_t codes[] = {40, 40, 41};
    for (int i = 0; i < 3; ++i) {
        HPT p = VeskRecoveryPoint(r, i);
        ASSERT_NE(p, nullptr) << names[i];
        EXPECT_EQ(activations[i].args[3], host::Arg(p)) << names[i];
        EXPECT_EQ(activations[i].args[4], codes[i]) << names[i];
    }
    EXPECT_NE(VeskRecoveryPoint(r, 3), nullptr);
    EXPECT_EQ(VeskRecoveryFindPoint(r, VeskRecoveryPoint(r, 2)), 2);
    /* Mode 0 switches the connection's notifications off around its call. */
    EXPECT_EQ(host::CallNames("HalExchange").size(), 2u);
    EXPECT_EQ(host::LiveHeaps(), heapsUp);
    EXPECT_EQ(host::LiveBlocks(), blocksUp);
    EXPECT_EQ(VeskReadA(a, VeskRecoveryPoint(r, 0)), VeskReadA(a, VeskRecoveryPoint(r, 0)));
}

INSTANTIATE_TEST_SUITE_P(Signs, LostAccess, ::testing::ValuesIn(kSigns),
                         [](const auto& info) { return std::string(info.param.description); });

/* The delay between two attempts doubles from the first delay up to the
 * cap, and each is a pick from the upper half of its step. A second outage
 * starts again from the first delay. */
TEST_F(RecoveryTest, BackoffDoublesToItsCapWithJitterInTheUpperHalf) {
    Make(100, 800);
    ASSERT_TRUE(VeskRecoveryIsUp(r));
    const DWORD steps[] = {100, 200, 400, 800, 800, 800, 800, 800, 800, 800};
    for (int outage = 0; outage < 2; ++outage) {
        VeskRecoveryNotOk(r, now);
        host::SetRdbAvailable(false);
        std::vector<DWORD> delays;
        DWORD last = now;
        VeskRecoveryStats stats;
        VeskRecoveryGetStats(r, &stats);
        for (int polls = 0; polls < 200 && delays.size() < 10; ++polls) {
            DWORD wait = VeskRecoveryPoll(r, now);
            VeskRecoveryStats after;
            VeskRecoveryGetStats(r, &after);
            if (after.openAttempts != stats.openAttempts) {
                delays.push_back(now - last);
                last = now;
            }
            stats = after;
            now += wait == 0 ? 1 : wait;
        }
        ASSERT_EQ(delays.size(), 10u);
        std::set<DWORD> capped;
        for (size_t i = 0; i < delays.size(); ++i) {
            EXPECT_GE(delays[i], steps[i] / 2) << "outage " << outage << " attempt " << i;
            EXPECT_LE(delays[i], steps[i]) << "outage " << outage << " attempt " << i;
            if (steps[i] == 800) capped.insert(delays[i]);
        }
        EXPECT_GT(capped.size(), 1u) << "the capped delays are jittered";
        EXPECT_EQ(stats.failedOpens, 10u * (outage + 1));
        host::SetRdbAvailable(true);
        PollUntil([&] { return VeskRecoveryIsUp(r); });
        ASSERT_TRUE(VeskRecoveryIsUp(r));
    }
}

// Alternates two ways of losing the access, ten cycles each, and compares the counts after every
// recovery, so a leak shows in the cycle that made it.
TEST_F(RecoveryTest, TwentyCyclesOfAHundredPointsLeaveNothingBehind) {
    std::vector<std::string> names;
    for (int i = 0; i < 100; ++i) {
        names.push_back("Tag" + std::to_string(i));
        host::AddTag(names.back(), VESK_INTEGER);
    }
    Make(10, 40);
    for (const std::string& n : names) {
        ASSERT_GE(VeskRecoveryAddPoint(r, n.c_str(), VESK_RECOVERY_ACTIVATE_AND_NOTIFY), 0);
    }
    const int heapsUp = host::LiveHeaps();
    const int blocksUp = host::LiveBlocks();
    for (int cycle = 0; cycle < 20; ++cycle) {
        if (cycle % 2 == 0) {
            VeskRecoveryNotOk(r, now);
        } else {
            host::SetRdbAvailable(false);
            VeskRecoveryPoll(r, now);
            // Available again before the polling starts, or no attempt could succeed.
            host::SetRdbAvailable(true);
        }
        ASSERT_FALSE(VeskRecoveryIsUp(r)) << cycle;
        PollUntil([&] { return VeskRecoveryIsUp(r); });
        ASSERT_TRUE(VeskRecoveryIsUp(r)) << cycle;
        for (int i = 0; i < 100; ++i) ASSERT_NE(VeskRecoveryPoint(r, i), nullptr) << i;
        EXPECT_EQ(host::LiveHeaps(), heapsUp) << cycle;
        EXPECT_EQ(host::LiveBlocks(), blocksUp) << cycle;
    }
    VeskRecoveryStats stats;
    VeskRecoveryGetStats(r, &stats);
    EXPECT_EQ(stats.downs, 20u);
    EXPECT_EQ(stats.recoveries, 20u);
}

TEST_F(RecoveryTest, PointsAddedWhileDownAreMadeAtTheRecovery) {
    // Set before Make() so that the first open fails and the layer starts out down.
    host::SetRdbAvailable(false);
    Make();
    EXPECT_FALSE(VeskRecoveryIsUp(r)) << "the first open failed";
    EXPECT_EQ(VeskRecoveryAddPoint(r, "Pump1", VESK_RECOVERY_ACTIVATE_AND_NOTIFY), 0);
    EXPECT_EQ(VeskRecoveryAddPoint(r, "NoSuchTag", VESK_RECOVERY_ACTIVATE_AND_NOTIFY), 1)
        << "while down a name is only remembered";
    host::SetRdbAvailable(true);
    PollUntil([&] { return VeskRecoveryIsUp(r); });
    // No down event comes first, because the access was never up. The name that does not resolve
    // does not hold the recovery back either.
    EXPECT_EQ(events, (std::vector<Event>{{VESK_RECOVERY_RECOVERED, 0}}));
    EXPECT_NE(VeskRecoveryPoint(r, 0), nullptr);
    EXPECT_EQ(VeskRecoveryPoint(r, 1), nullptr) << "a name that does not resolve has no handle";

    /* While up, a bad name or mode is refused at once and not remembered. */
    EXPECT_EQ(VeskRecoveryAddPoint(r, "NoSuchTag", VESK_RECOVERY_ACTIVATE), -1);
    EXPECT_EQ(VeskRecoveryAddPoint(r, "Pump2", 7), -1);
    EXPECT_EQ(VeskRecoveryAddPoint(r, "", VESK_RECOVERY_ACTIVATE), -1);
    EXPECT_EQ(VeskRecoveryAddPoint(r, nullptr, VESK_RECOVERY_ACTIVATE), -1);
    // A point without a handle still occupies its id until it is removed; the second removal finds
    // nothing and returns false.
    EXPECT_TRUE(VeskRecoveryRemovePoint(r, 1));
    EXPECT_FALSE(VeskRecoveryRemovePoint(r, 1));
    EXPECT_EQ(VeskRecoveryAddPoint(r, "Pump2", VESK_RECOVERY_ACTIVATE), 1) << "the id is reused";
    EXPECT_EQ(VeskRecoveryPoint(r, 2), nullptr) << "the refused name left a free slot";
}

/* A refused command on a connection that still works is that command's
 * refusal: no loss, no event, every handle kept. Only a probe that fails
 * makes it a loss. */
struct Unprocessed {
    const char* description;
    void (*runtime)(); /* what else is wrong besides the unprocessed block */
    std::vector<Event> events;
};
void PrintTo(const Unprocessed& u, std::ostream* os) {
    *os << u.description;
}

const Unprocessed kUnprocessed[] = {
    {"RefusedByAWorkingRuntime", [] {}, {}},
    {"ConnectionStale",
     [] { host::FailNth(host::Fault::kActivate, 1); },
     {{VESK_RECOVERY_DOWN, VESK_RECOVERY_CAUSE_UNPROCESSED}}},
    {"DatabaseDown",
     [] { host::SetRdbAvailable(false); },
     {{VESK_RECOVERY_DOWN, VESK_RECOVERY_CAUSE_NOT_OK}}},
};

class UnprocessedCommand : public RecoveryTest,
                           public ::testing::WithParamInterface<Unprocessed> {};

TEST_P(UnprocessedCommand, IsALossOnlyWhenTheConnectionIsGone) {
    Make();
    /* The handle-only point comes first: the probe must pass over it. */
    ASSERT_EQ(VeskRecoveryAddPoint(r, "Level", VESK_RECOVERY_HANDLE_ONLY), 0);
    ASSERT_EQ(VeskRecoveryAddPoint(r, "Pump1", VESK_RECOVERY_ACTIVATE_AND_NOTIFY), 1);
    const HPT level = VeskRecoveryPoint(r, 0);
    const HPT pump = VeskRecoveryPoint(r, 1);
    host::ClearCalls();
    host::FailNth(host::Fault::kCommandProcess, 1);
    GetParam().runtime();
    EXPECT_FALSE(VeskRecoveryCommandSent(r, VeskWriteA(VeskRecoveryAccess(r), pump, 1.0), now));
    EXPECT_EQ(events, GetParam().events);
    EXPECT_EQ(static_cast<bool>(VeskRecoveryIsUp(r)), GetParam().events.empty());
    for (const host::Call& c : Activations()) {
        EXPECT_NE(c.args[3], host::Arg(level)) << "the handle-only point was activated";
    }
    if (GetParam().events.empty()) {
        EXPECT_EQ(VeskRecoveryPoint(r, 0), level);
        EXPECT_EQ(VeskRecoveryPoint(r, 1), pump);
        EXPECT_EQ(Activations().size(), 1u) << "one probe";
        /* The next write goes through on the same access. */
        EXPECT_TRUE(VeskRecoveryCommandSent(r, VeskWriteA(VeskRecoveryAccess(r), pump, 2.0), now));
    }
}

INSTANTIATE_TEST_SUITE_P(Runtime, UnprocessedCommand, ::testing::ValuesIn(kUnprocessed),
                         [](const auto& info) { return std::string(info.param.description); });

/* The probe asks one activated point, whichever comes first after the
 * handle-only ones, at the first poll after each interval and at no other. */
TEST_F(RecoveryTest, ProbesOnceAnIntervalAndNeverAHandleOnlyPoint) {
    Make();
    ASSERT_EQ(VeskRecoveryAddPoint(r, "Level", VESK_RECOVERY_HANDLE_ONLY), 0);
    ASSERT_EQ(VeskRecoveryAddPoint(r, "Pump1", VESK_RECOVERY_ACTIVATE_AND_NOTIFY), 1);
    host::ClearCalls();
    const DWORD start = now;
    for (DWORD t = 10; t <= 3000; t += 10) VeskRecoveryPoll(r, start + t);
    EXPECT_EQ(Activations().size(), 3u);
    for (const host::Call& c : Activations()) {
        EXPECT_EQ(c.args[3], host::Arg(VeskRecoveryPoint(r, 1)));
    }
    EXPECT_TRUE(events.empty());

    /* The connection goes stale: the first due probe tells. */
    host::FailNth(host::Fault::kActivate, 1, true);
    VeskRecoveryPoll(r, start + 3990);
    EXPECT_TRUE(events.empty()) << "no probe before the interval is up";
    VeskRecoveryPoll(r, start + 4000);
    EXPECT_EQ(events, (std::vector<Event>{{VESK_RECOVERY_DOWN, VESK_RECOVERY_CAUSE_STALE}}));
}

/* The runtime goes away while the layer opens again: the attempt fails, no
 * RECOVERED is told, and the layer tries again until it is back. */
struct GoneDuringOpen {
    const char* description;
    void (*fail)(); /* from the second call of a site on */
};
void PrintTo(const GoneDuringOpen& g, std::ostream* os) {
    *os << g.description;
}

const GoneDuringOpen kGoneDuringOpen[] = {
    /* VeskInit asks the database once; the open's last VeskOK is the second. */
    {"DatabaseDownOnceThePointsAreMade",
     [] { host::FailNth(host::Fault::kRdbAvailable, 2, true); }},
    {"ActivationsRefused", [] { host::FailNth(host::Fault::kActivate, 2, true); }},
    {"NamesStopResolvingAndTheAccessIsNotOk",
     [] {
         host::FailNth(host::Fault::kTagLookup, 2, true);
         host::FailNth(host::Fault::kRdbAvailable, 2, true);
     }},
};

class GoneDuringTheOpen : public RecoveryTest,
                          public ::testing::WithParamInterface<GoneDuringOpen> {};

TEST_P(GoneDuringTheOpen, IsNotARecovery) {
    Make();
    for (const char* name : {"Pump1", "Pump2", "Valve"}) {
        ASSERT_GE(VeskRecoveryAddPoint(r, name, VESK_RECOVERY_ACTIVATE_AND_NOTIFY), 0);
    }
    const int heapsUp = host::LiveHeaps();
    const int blocksUp = host::LiveBlocks();
    VeskRecoveryNotOk(r, now);
    GetParam().fail();
    VeskRecoveryStats stats;
    PollUntil([&] {
        VeskRecoveryGetStats(r, &stats);
        return stats.failedOpens >= 3;
    });
    EXPECT_EQ(stats.failedOpens, 3u);
    EXPECT_FALSE(VeskRecoveryIsUp(r));
    EXPECT_EQ(events,
              (std::vector<Event>{{VESK_RECOVERY_DOWN, VESK_RECOVERY_CAUSE_NOT_OK_MESSAGE}}));
    EXPECT_EQ(host::LiveHeaps(), heapsBefore) << "each failed open was shut down";

    host::ClearFaults();
    PollUntil([&] { return VeskRecoveryIsUp(r); });
    ASSERT_TRUE(VeskRecoveryIsUp(r));
    EXPECT_EQ(events.back(), (Event{VESK_RECOVERY_RECOVERED, 0}));
    for (int i = 0; i < 3; ++i) EXPECT_NE(VeskRecoveryPoint(r, i), nullptr) << i;
    EXPECT_EQ(host::LiveHeaps(), heapsUp);
    EXPECT_EQ(host::LiveBlocks(), blocksUp);
}

INSTANTIATE_TEST_SUITE_P(Runtime, GoneDuringTheOpen, ::testing::ValuesIn(kGoneDuringOpen),
                         [](const auto& info) { return std::string(info.param.description); });

/* A point whose activation the runtime alone refuses at a reopen does not
 * keep the other points down: the connection works (another point
 * activates again), so the layer recovers with that point without a handle
 * and makes it at the next recovery. */
TEST_F(RecoveryTest, APointRefusedAtTheReopenStaysOutAndTheRestRecover) {
    Make();
    for (const char* name : {"Pump1", "Pump2", "Valve"}) {
        ASSERT_GE(VeskRecoveryAddPoint(r, name, VESK_RECOVERY_ACTIVATE_AND_NOTIFY), 0);
    }
    VeskRecoveryNotOk(r, now);
    host::FailNth(host::Fault::kActivate, 2); /* Pump2's, at the reopen */
    PollUntil([&] { return VeskRecoveryIsUp(r); });
    ASSERT_TRUE(VeskRecoveryIsUp(r));
    VeskRecoveryStats stats;
    VeskRecoveryGetStats(r, &stats);
    EXPECT_EQ(stats.failedOpens, 0u);
    EXPECT_NE(VeskRecoveryPoint(r, 0), nullptr);
    EXPECT_EQ(VeskRecoveryPoint(r, 1), nullptr);
    EXPECT_NE(VeskRecoveryPoint(r, 2), nullptr);

    VeskRecoveryNotOk(r, now);
    PollUntil([&] { return VeskRecoveryIsUp(r); });
    for (int i = 0; i < 3; ++i) EXPECT_NE(VeskRecoveryPoint(r, i), nullptr) << i;
}

/* While the access is up, a point whose activation the runtime refuses is
 * not taken; it is remembered only when the probe shows the connection
 * gone, for then it is made at the recovery. */
TEST_F(RecoveryTest, AnActivationRefusedWhileUpIsNotKept) {
    Make();
    ASSERT_EQ(VeskRecoveryAddPoint(r, "Pump1", VESK_RECOVERY_ACTIVATE_AND_NOTIFY), 0);
    const int blocksUp = host::LiveBlocks();
    host::FailNth(host::Fault::kActivate, 1);
    EXPECT_EQ(VeskRecoveryAddPoint(r, "Pump2", VESK_RECOVERY_ACTIVATE_AND_NOTIFY), -1);
    EXPECT_EQ(VeskRecoveryLastPointError(r), VESK_POINT_MADE) << "the name itself was fine";
    EXPECT_EQ(VeskRecoveryPoint(r, 1), nullptr);
    EXPECT_EQ(host::LiveBlocks(), blocksUp) << "its handle was deleted";
    EXPECT_TRUE(VeskRecoveryIsUp(r));
    EXPECT_TRUE(events.empty());

    /* The connection is stale: every activation is refused. */
    host::FailNth(host::Fault::kActivate, 1, true);
    EXPECT_EQ(VeskRecoveryAddPoint(r, "Pump2", VESK_RECOVERY_ACTIVATE_AND_NOTIFY), 1)
        << "the slot was given back, and the point kept";
    EXPECT_EQ(events, (std::vector<Event>{{VESK_RECOVERY_DOWN, VESK_RECOVERY_CAUSE_STALE}}));
    host::ClearFaults();
    PollUntil([&] { return VeskRecoveryIsUp(r); });
    EXPECT_NE(VeskRecoveryPoint(r, 1), nullptr) << "made at the recovery";
}

/* The runtime goes away while a point is added: the point is remembered,
 * the loss told at once, and the point made at the recovery. */
TEST_F(RecoveryTest, APointAddedAsTheRuntimeGoesIsMadeAtTheRecovery) {
    Make();
    host::SetRdbAvailable(false);
    host::FailNth(host::Fault::kTagLookup, 1);
    EXPECT_EQ(VeskRecoveryAddPoint(r, "Pump2", VESK_RECOVERY_ACTIVATE_AND_NOTIFY), 0);
    EXPECT_EQ(events, (std::vector<Event>{{VESK_RECOVERY_DOWN, VESK_RECOVERY_CAUSE_NOT_OK}}));
    host::SetRdbAvailable(true);
    PollUntil([&] { return VeskRecoveryIsUp(r); });
    EXPECT_NE(VeskRecoveryPoint(r, 0), nullptr);
}

/* The layer makes its points through VeskPointCreate: a field of a tag
 * whose type has no fields is refused with its reason, before the library
 * can show its box, and never stops a recovery. */
TEST_F(RecoveryTest, AFieldOfATagWithoutFieldsNeverMeetsTheBox) {
    host::AddTag("Odd", 200);
    Make();
    EXPECT_EQ(VeskRecoveryAddPoint(r, "Odd.HiLimit", VESK_RECOVERY_HANDLE_ONLY), -1);
    EXPECT_EQ(VeskRecoveryLastPointError(r), VESK_POINT_NO_FIELDS);
    EXPECT_EQ(VeskRecoveryAddPoint(r, "Pump1.NoSuchField", VESK_RECOVERY_HANDLE_ONLY), -1);
    EXPECT_EQ(VeskRecoveryLastPointError(r), VESK_POINT_NOT_FOUND);
    EXPECT_EQ(VeskRecoveryAddPoint(r, "Odd", VESK_RECOVERY_ACTIVATE_AND_NOTIFY), 0);
    EXPECT_EQ(VeskRecoveryLastPointError(r), VESK_POINT_MADE);

    /* Remembered while down, met at the reopen. */
    VeskRecoveryNotOk(r, now);
    EXPECT_EQ(VeskRecoveryAddPoint(r, "Odd.Name", VESK_RECOVERY_ACTIVATE_AND_NOTIFY), 1);
    PollUntil([&] { return VeskRecoveryIsUp(r); });
    EXPECT_TRUE(VeskRecoveryIsUp(r));
    EXPECT_NE(VeskRecoveryPoint(r, 0), nullptr);
    EXPECT_EQ(VeskRecoveryPoint(r, 1), nullptr);
    EXPECT_TRUE(host::Boxes().empty());
}

// Needs no fixture, as no access is opened. Calls on a null object return their failure value: 0
// for the poll, -1 for the id, false for the command.
TEST(RecoveryOptions, RefusesWhatItCannotWorkWith) {
    EXPECT_EQ(VeskRecoveryCreate(nullptr, 0), nullptr);
    VeskRecoveryOptions o = {};
    EXPECT_EQ(VeskRecoveryCreate(&o, 0), nullptr) << "no client window";
    VeskRecoveryDestroy(nullptr);
    EXPECT_EQ(VeskRecoveryPoll(nullptr, 0), 0u);
    EXPECT_EQ(VeskRecoveryAddPoint(nullptr, "Pump1", 0), -1);
    EXPECT_FALSE(VeskRecoveryCommandSent(nullptr, 1, 0));
}

}  // namespace
}  // namespace vesk
