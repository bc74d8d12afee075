/*
 * The bridge's core on the host library, without a broker: what goes out
 * when the broker connects, a change report read by its tag index alone,
 * and the set messages it answers without writing.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bridge_fixture.h"

namespace vesk {
namespace {

/* The time of the tests' sets, ms since 1970. */
constexpr uint64_t kNow = 1798761600000ull;

// Sets up four tags and one bridge for the tests below. Pump1 is only published, Tank1 is
// published and writable, Note is only writable and Other is neither, so a test picks a tag by the
// permission it needs. The tests call the bridge directly, then read what it sent to the broker
// from published and what it wrote to the runtime from SentCommands.
class BridgeCoreTest : public testing::BridgeTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        pump = host::AddTag("Pump1", VESK_REAL);
        host::TagAt(pump).analog = 12.5;
        /* Far from the first, so an index cut to one byte finds nothing. */
        tank = host::AddTagAt("Tank1", VESK_REAL, 0x0301);
        host::TagAt(tank).analog = 60;
        other = host::AddTag("Other", VESK_REAL);
        note = host::AddTag("Note", VESK_MESSAGE);
        // The order Pump1, Tank1 matters, as tests index published by it. No set_max_age is given,
        // so the default of 10 seconds applies, on which the freshness test relies.
        StartBridge(
            "broker = mqtt://127.0.0.1\nnode = n1\npublish = Pump1, Tank1\n"
            "writable = Tank1, Note\nretain = yes\n");
    }

    WORD pump = 0, tank = 0, other = 0, note = 0;
};

// The state goes out first, then the points in the order of the publish line. The ASSERT on the
// size stops the test before the indexing below could run past the end.
TEST_F(BridgeCoreTest, ABrokerConnectionGetsTheStateAndEveryPoint) {
    bridge->OnBrokerConnected();
    ASSERT_EQ(bridge->published.size(), 3u);
    EXPECT_EQ(bridge->published[0].topic, mqtt::StateTopic(config));
    EXPECT_EQ(bridge->published[0].payload, "online");
    EXPECT_TRUE(bridge->published[0].retain);
    EXPECT_EQ(bridge->published[1].topic, mqtt::PointTopic(config, "Pump1"));
    // rfind with position 0 can match only at the start, so this checks a prefix and leaves the
    // rest of the payload open.
    EXPECT_EQ(bridge->published[1].payload.rfind("{\"value\":12.5,", 0), 0u)
        << bridge->published[1].payload;
    EXPECT_EQ(bridge->published[2].topic, mqtt::PointTopic(config, "Tank1"));
    // No tag changes between the two connections, so the second set of messages cannot come from
    // change detection.
    bridge->published.clear();
    bridge->OnBrokerConnected();
    EXPECT_EQ(bridge->published.size(), 3u) << "a new connection gets them all again";
}

TEST_F(BridgeCoreTest, AChangeReportReadsThePointsOfItsTagAlone) {
    // Gives both points a reading to compare with; what it publishes is cleared, so only the
    // changes below count.
    bridge->Scan(true);
    bridge->published.clear();
    // Both tags move but only Tank1 is reported, so a report that read more than its own tag would
    // show up as an extra topic.
    host::TagAt(pump).analog = 13;
    host::TagAt(tank).analog = 61;
    EXPECT_TRUE(bridge->CheckReported(tank));
    // TakeTopics also empties the list: nothing clears it between here and the check for an empty
    // one below.
    EXPECT_EQ(bridge->TakeTopics(), std::vector<std::string>{mqtt::PointTopic(config, "Tank1")});
    /* A report of no published tag, or of none at all, is something else:
     * the shell reads every point then. */
    EXPECT_FALSE(bridge->CheckReported(other));
    EXPECT_FALSE(bridge->CheckReported(0));
    // 0x10000 + 0x0301 is 0x10301, which cut to 16 bits would be Tank1's index again. The report
    // must be turned down before such a cut.
    EXPECT_FALSE(bridge->CheckReported(0x10000u + tank));
    EXPECT_TRUE(bridge->TakeTopics().empty());
    // Pump1's move to 13 is still pending, because the report read Tank1 alone. Tank1 stays
    // silent, as its 61 has already gone out.
    bridge->Scan(false);
    EXPECT_EQ(bridge->TakeTopics(), std::vector<std::string>{mqtt::PointTopic(config, "Pump1")});
}

TEST_F(BridgeCoreTest, SetsTheConfigurationRefusesAreAnsweredAndWriteNothing) {
    struct Case {
        const char* topic;
        std::string payload;
        bool oversized;
        const char* result; /* null: not a set topic, nothing is answered */
    };
    // The two middle refusals share a topic and an empty payload, so the oversized flag alone
    // decides between them, and it has to be looked at before the empty payload is.
    const Case cases[] = {
        {"vesk/n1/Pump1/set", "1", false, "the point is not writable"},
        {"vesk/n1/Tank1/set", "", true, "the message is too large"},
        {"vesk/n1/Tank1/set", "", false, "the message is empty"},
        {"vesk/n1/Tank1", "1", false, nullptr},
        {"vesk/n2/Tank1/set", "1", false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.topic);
        host::ClearSentCommands();
        mqtt::SetRequest request;
        request.topic = c.topic;
        request.payload = c.payload;
        request.oversized = c.oversized;
        bridge->ApplySet(request, 0, kNow);
        EXPECT_TRUE(host::SentCommands().empty());
        if (c.result == nullptr) {
            // Holds only because each answered case clears published at the end of the loop.
            EXPECT_TRUE(bridge->published.empty());
            continue;
        }
        ASSERT_EQ(bridge->published.size(), 1u);
        // Skips the 8 characters of "vesk/n1/" and takes 5, so a point in an answered case needs a
        // name of five letters, as Pump1 and Tank1 have.
        const std::string point = std::string(c.topic).substr(8, 5);
        EXPECT_EQ(bridge->published[0].topic, mqtt::ResultTopic(config, point));
        EXPECT_EQ(bridge->published[0].payload,
                  "{\"point\":\"" + point + "\",\"ok\":false,\"error\":\"" + c.result + "\"}");
        // The configuration says retain = yes, so this shows that the setting does not reach
        // results.
        EXPECT_FALSE(bridge->published[0].retain) << "a result is never retained";
        bridge->published.clear();
    }
}

}  // namespace
}  // namespace vesk

namespace vesk {
namespace {

TEST_F(BridgeCoreTest, OnlyAFreshSetIsAppliedAndItsResultEchoesTheSet) {
    struct Case {
        const char* description;
        std::string payload;
        bool retained;
        bool applied;
        const char* result; /* the result's payload after "point":"Tank1", */
    };
    // With a limit of 10 s, or 10000 ms, the first is one millisecond too old and the second has a
    // second to spare.
    const std::string old = std::to_string(kNow - 10001), recent = std::to_string(kNow - 9000);
    const Case cases[] = {
        {"a plain set", "7", false, true, "\"ok\":true,\"processed\":true}"},
        {"a retained set", "7", true, false,
         "\"ok\":false,\"error\":\"a retained set is never applied\"}"},
        {"a retained set in JSON, its id echoed", "{\"value\":7,\"id\":\"a1\"}", true, false,
         "\"id\":\"a1\",\"ok\":false,\"error\":\"a retained set is never applied\"}"},
        {"a set older than set_max_age", "{\"value\":7,\"id\":9,\"ts\":" + old + "}", false, false,
         "\"id\":9,\"ok\":false,\"error\":\"the set is older than set_max_age (10 s)\"}"},
        {"a set within set_max_age", "{\"value\":7,\"id\":\"b\",\"ts\":" + recent + "}", false,
         true, "\"id\":\"b\",\"ok\":true,\"processed\":true}"},
        {"a refusal of the write path keeps the id", "{\"value\":\"warm\",\"id\":3}", false, false,
         "\"id\":3,\"ok\":false,\"error\":\"the value does not parse"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.description);
        host::ClearSentCommands();
        bridge->published.clear();
        mqtt::SetRequest request;
        // The point is writable in every case, so a refusal can come only from the payload or the
        // retained flag.
        request.topic = "vesk/n1/Tank1/set";
        request.payload = c.payload;
        request.retained = c.retained;
        bridge->ApplySet(request, 0, kNow);
        EXPECT_EQ(host::SentCommands().size(), c.applied ? 1u : 0u);
        ASSERT_EQ(bridge->published.size(), 1u);
        EXPECT_EQ(bridge->published[0].topic, mqtt::ResultTopic(config, "Tank1"));
        const std::string want = std::string("{\"point\":\"Tank1\",") + c.result;
        // Compares only as many characters as want has. The last case relies on this, since its
        // expected error text stops partway.
        EXPECT_EQ(bridge->published[0].payload.compare(0, want.size(), want), 0)
            << bridge->published[0].payload;
    }
}

TEST_F(BridgeCoreTest, AResultGoesToTheResponseTopicWithTheCorrelationData) {
    mqtt::SetRequest request;
    request.topic = "vesk/n1/Tank1/set";
    request.payload = "8";
    request.responseTopic = "app/replies/17";
    // The length is given because the second byte is zero, which would otherwise end the string
    // after one byte.
    request.correlation = std::string("\x01\x00\xFF", 3);
    bridge->ApplySet(request, 0, kNow);
    ASSERT_EQ(bridge->published.size(), 1u);
    // The response topic takes the place of the point's own result topic: one message goes out,
    // not two.
    EXPECT_EQ(bridge->published[0].topic, "app/replies/17");
    EXPECT_EQ(bridge->correlations[0], request.correlation);
}

TEST_F(BridgeCoreTest, ASetsUtf8TextReachesTheRuntimeInItsCodePage) {
    mqtt::SetRequest request;
    request.topic = "vesk/n1/Note/set";
    request.payload = "caf\xC3\xA9";
    bridge->ApplySet(request, 0, kNow);
    ASSERT_EQ(host::SentCommands().size(), 1u);
    const host::SentCommand sent = host::SentCommands()[0];
    // The command is searched as raw bytes of its full size, since a zero byte in it would end a C
    // string early. The test thus depends on no layout.
    const char* bytes = reinterpret_cast<const char*>(sent.bytes);
    EXPECT_NE(std::string(bytes, sizeof sent.bytes).find("caf\xE9"), std::string::npos);
    EXPECT_EQ(std::string(bytes, sizeof sent.bytes).find("\xC3\xA9"), std::string::npos);

    bridge->published.clear();
    // Here 0xE9 would open a three-byte UTF-8 sequence, but the text ends after it.
    request.payload = "caf\xE9"; /* not UTF-8 */
    bridge->ApplySet(request, 0, kNow);
    // SentCommands was not cleared, so the count of 1 is still the first set.
    EXPECT_EQ(host::SentCommands().size(), 1u) << "nothing more was written";
    ASSERT_EQ(bridge->published.size(), 1u);
    EXPECT_EQ(bridge->published[0].payload,
              "{\"point\":\"Note\",\"ok\":false,\"error\":\"the message is not valid UTF-8\"}");
}

TEST_F(BridgeCoreTest, AScanOnAnAccessThatWentNotOkPublishesNothing) {
    bridge->OnBrokerConnected();
    bridge->published.clear();
    // Both values move, so a scan that missed the lost access would have something to publish.
    host::TagAt(pump).analog = 99;
    host::TagAt(tank).analog = 98;
    /* The runtime went away; the recovery layer has not heard of it yet. */
    ACCID accid = VeskRecoveryAccess(recovery);
    // Clears the flag on the access itself, so the bridge has to look at it on each read and
    // cannot wait for the recovery layer.
    accid->ok = 0;
    bridge->Scan(false);
    bridge->Scan(true);
    // False would send the shell on to read every point, which is useless here, so the report
    // counts as handled though nothing was read.
    EXPECT_TRUE(bridge->CheckReported(tank)) << "a report on a gone access asks for no scan";
    // The streamed text is evaluated only when the check fails, so published[0] is not touched
    // while the list is empty.
    EXPECT_TRUE(bridge->published.empty()) << bridge->published[0].payload;
}

TEST_F(BridgeCoreTest, PointPayloadsCarryTheSessionAndTheQualityAsANumber) {
    bridge->SetSession(1798761600123ull);
    // 0xC0 is 192 in decimal, the form the payload must show.
    host::TagAt(pump).quality = 0xC0;
    bridge->Scan(true);
    ASSERT_FALSE(bridge->published.empty());
    const std::string& payload = bridge->published[0].payload;
    EXPECT_NE(payload.find("\"quality\":192,"), std::string::npos) << payload;
    EXPECT_NE(payload.find("\"session\":1798761600123,\"seq\":"), std::string::npos) << payload;
}

}  // namespace
}  // namespace vesk
