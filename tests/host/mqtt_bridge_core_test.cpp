/*
 * The bridge's core on the host library, without a broker: what goes out
 * when the broker connects, a change report read by its tag index alone,
 * and the set messages it answers without writing.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixture.h"
#include "recording_bridge.h"

namespace vesk {
namespace {

class BridgeCoreTest : public testing::LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        pump = host::AddTag("Pump1", VESK_REAL);
        host::TagAt(pump).analog = 12.5;
        /* Far from the first, so an index cut to one byte finds nothing. */
        tank = host::AddTagAt("Tank1", VESK_REAL, 0x0301);
        host::TagAt(tank).analog = 60;
        other = host::AddTag("Other", VESK_REAL);
        std::string error;
        ASSERT_TRUE(mqtt::ParseBridgeConfig(
            "broker = mqtt://127.0.0.1\nnode = n1\npublish = Pump1, Tank1\nwritable = Tank1\n"
            "retain = yes\n",
            [](const std::string&, std::string*) { return false; }, &config, &error))
            << error;
        VeskRecoveryOptions options = {};
        options.clientWindow = client;
        recovery = VeskRecoveryCreate(&options, 0);
        bridge.reset(new testing::RecordingBridge(config));
        bridge->SetRecovery(recovery);
        for (const std::string& name : config.publish) ASSERT_TRUE(bridge->AddPublished(name));
        bridge->IndexPoints();
    }
    void TearDown() override {
        bridge.reset();
        VeskRecoveryDestroy(recovery);
        LibraryTest::TearDown();
    }

    WORD pump = 0, tank = 0, other = 0;
    mqtt::BridgeConfig config;
    VeskRecovery* recovery = nullptr;
    std::unique_ptr<testing::RecordingBridge> bridge;
};

TEST_F(BridgeCoreTest, ABrokerConnectionGetsTheStateAndEveryPoint) {
    bridge->OnBrokerConnected();
    ASSERT_EQ(bridge->published.size(), 3u);
    EXPECT_EQ(bridge->published[0].topic, mqtt::StateTopic(config));
    EXPECT_EQ(bridge->published[0].payload, "online");
    EXPECT_TRUE(bridge->published[0].retain);
    EXPECT_EQ(bridge->published[1].topic, mqtt::PointTopic(config, "Pump1"));
    EXPECT_EQ(bridge->published[1].payload.rfind("{\"value\":12.5,", 0), 0u)
        << bridge->published[1].payload;
    EXPECT_EQ(bridge->published[2].topic, mqtt::PointTopic(config, "Tank1"));
    bridge->published.clear();
    bridge->OnBrokerConnected();
    EXPECT_EQ(bridge->published.size(), 3u) << "a new connection gets them all again";
}

TEST_F(BridgeCoreTest, AChangeReportReadsThePointsOfItsTagAlone) {
    bridge->Scan(true);
    bridge->published.clear();
    host::TagAt(pump).analog = 13;
    host::TagAt(tank).analog = 61;
    EXPECT_TRUE(bridge->CheckReported(tank));
    EXPECT_EQ(bridge->TakeTopics(), std::vector<std::string>{mqtt::PointTopic(config, "Tank1")});
    /* A report of no published tag, or of none at all, is something else:
     * the shell reads every point then. */
    EXPECT_FALSE(bridge->CheckReported(other));
    EXPECT_FALSE(bridge->CheckReported(0));
    EXPECT_FALSE(bridge->CheckReported(0x10000u + tank));
    EXPECT_TRUE(bridge->TakeTopics().empty());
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
        bridge->ApplySet(c.topic, c.payload, c.oversized, 0);
        EXPECT_TRUE(host::SentCommands().empty());
        if (c.result == nullptr) {
            EXPECT_TRUE(bridge->published.empty());
            continue;
        }
        ASSERT_EQ(bridge->published.size(), 1u);
        const std::string point = std::string(c.topic).substr(8, 5);
        EXPECT_EQ(bridge->published[0].topic, mqtt::ResultTopic(config, point));
        EXPECT_EQ(bridge->published[0].payload,
                  "{\"point\":\"" + point + "\",\"ok\":false,\"error\":\"" + c.result + "\"}");
        EXPECT_FALSE(bridge->published[0].retain) << "a result is never retained";
        bridge->published.clear();
    }
}

}  // namespace
}  // namespace vesk
