/*
 * A field of a tag whose type has no fields (type 200 here) through every
 * door of the tools: vesk read, write and watch, `vesk serve`'s read,
 * write and subscribe, vesk-mqtt's publish list and set topic. Each
 * refuses it with a clear reason and goes on; none lets the library meet
 * it, so no assertion box ever shows.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "fixture.h"
#include "recording_bridge.h"
#include "scripted_platform.h"
#include "tools/vesk/commands.h"
#include "tools/vesk/serve.h"

namespace vesk {
namespace {

// Every test gets Pump1, a real that reads 12.5, beside Odd, so a refusal of Odd's field can be
// checked next to a point that still works. The check for boxes sits in TearDown, so it covers
// each test without being stated there.
class OddPointTest : public testing::LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        WORD pump = host::AddTag("Pump1", VESK_REAL);
        host::TagAt(pump).analog = 12.5;
        host::AddTag("Odd", 200);
        VeskRecoveryOptions options = {};
        options.clientWindow = client;
        recovery = VeskRecoveryCreate(&options, 0);
    }
    void TearDown() override {
        // The recovery goes before the check, so a box raised while it is destroyed still counts,
        // and before the base fixture's own teardown, since it was created with the base's client
        // window.
        VeskRecoveryDestroy(recovery);
        EXPECT_TRUE(host::Boxes().empty()) << "a door let the library meet the odd field";
        LibraryTest::TearDown();
    }
    VeskRecovery* recovery = nullptr;
};

TEST_F(OddPointTest, TheCommandLineSaysTheFieldDoesNotApply) {
    const std::vector<std::vector<std::string>> commands = {
        {"read", "Odd.HiLimit"},
        {"write", "Odd.HiLimit", "1"},
        {"watch", "Odd.HiLimit", "--count", "1"},
        {"watch", "Odd.HiLimit", "--count", "1", "--reconnect"},
        {"ack", "Odd.HiLimit", "seen"},
    };
    for (const std::vector<std::string>& args : commands) {
        // A new platform and new streams for each command, so the text found in err can only come
        // from that command.
        testing::ScriptedPlatform platform(client);
        std::ostringstream out, err;
        EXPECT_EQ(cli::Main(args, platform, out, err), cli::kExitUnresolved) << args[0];
        EXPECT_NE(err.str().find("field HiLimit does not apply to Odd, a type 200 tag"),
                  std::string::npos)
            << err.str();
    }
}

TEST_F(OddPointTest, ServeRefusesThePointAndAnswersTheNextRequest) {
    cli::ServeConfig config;
    // Writing is allowed for every point, so request 2 must fail because of the field and not for
    // lack of permission.
    config.allowWrite = {"*"};
    cli::Server server(config, "secret", recovery);
    int id = server.Open(0);
    // All five lines arrive in one Receive call. The auth line is answered first, so the answer to
    // request id n is got[n].
    const std::string lines =
        "{\"op\":\"auth\",\"token\":\"secret\"}\n"
        "{\"id\":1,\"op\":\"read\",\"points\":[\"Odd.HiLimit\",\"Pump1\"]}\n"
        "{\"id\":2,\"op\":\"write\",\"point\":\"Odd.HiLimit\",\"value\":1}\n"
        "{\"id\":3,\"op\":\"subscribe\",\"points\":[\"Pump1\",\"Odd.HiLimit\"]}\n"
        "{\"id\":4,\"op\":\"read\",\"points\":[\"Pump1\"]}\n";
    server.Receive(id, lines.data(), lines.size(), 0);
    std::istringstream answers(*server.Outbox(id));
    std::vector<std::string> got;
    for (std::string line; std::getline(answers, line);) got.push_back(line);
    ASSERT_EQ(got.size(), 5u) << *server.Outbox(id);
    // A read answers point by point: the odd field carries its own error inside the answer, and
    // Pump1 in the same request still gives its 12.5.
    EXPECT_NE(got[1].find("{\"point\":\"Odd.HiLimit\",\"error\":{\"code\":\"unknown-point\""),
              std::string::npos)
        << got[1];
    EXPECT_NE(got[1].find("{\"point\":\"Pump1\",\"type\":\"real\",\"value\":12.5"),
              std::string::npos)
        << got[1];
    EXPECT_NE(got[2].find("\"code\":\"unknown-point\""), std::string::npos) << got[2];
    EXPECT_NE(got[3].find("\"code\":\"unknown-point\""), std::string::npos) << got[3];
    EXPECT_NE(got[3].find("does not apply to Odd, a type 200 tag"), std::string::npos) << got[3];
    // Unlike the read, a subscribe is refused as a whole: Pump1 resolves and stands first in the
    // list, yet it is not kept either.
    EXPECT_EQ(server.SubscribedPoints(), 0u) << "a refused subscription keeps no point";
    EXPECT_NE(got[4].find("\"ok\":true"), std::string::npos) << got[4];
}

TEST_F(OddPointTest, TheBridgeLeavesThePointOutAndAnswersItsSet) {
    mqtt::BridgeConfig config;
    std::string error;
    ASSERT_TRUE(mqtt::ParseBridgeConfig(
        "broker = mqtt://127.0.0.1\nnode = n1\npublish = Pump1\nwritable = *\n",
        [](const std::string&, std::string*) { return false; }, &config, &error))
        << error;
    testing::RecordingBridge bridge(config);
    bridge.SetRecovery(recovery);
    // Only Pump1 is in the parsed publish list; the odd field is offered here by hand, and the
    // false result is how the bridge says it was left out.
    EXPECT_FALSE(bridge.AddPublished("Odd.HiLimit"));
    EXPECT_TRUE(bridge.AddPublished("Pump1"));
    bridge.ApplySet(mqtt::PointTopic(config, "Odd.HiLimit") + "/set", "1", false, 0);
    // The count runs from the bridge's construction, so it also shows that neither AddPublished
    // call published anything. The set is answered although its point was never accepted for
    // publishing.
    ASSERT_EQ(bridge.published.size(), 1u);
    EXPECT_EQ(bridge.published[0].payload,
              "{\"point\":\"Odd.HiLimit\",\"ok\":false,\"error\":\"the point does not resolve\"}");
    bridge.published.clear();
    bridge.OnBrokerConnected();
    // The whole list is compared, in order: the state topic, then Pump1. A topic for the refused
    // field would make it fail.
    EXPECT_EQ(bridge.TakeTopics(), (std::vector<std::string>{mqtt::StateTopic(config),
                                                             mqtt::PointTopic(config, "Pump1")}));
}

}  // namespace
}  // namespace vesk
