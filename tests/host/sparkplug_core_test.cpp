/*
 * The bridge's core as a Sparkplug B edge node on the host library, without
 * a broker: the births at a connection and the data, deaths and births
 * again that follow the runtime, seq without gaps across them, the will's
 * bdSeq in the NBIRTH after it, the commands a host sends (a rebirth,
 * writes through the set path's checks), and births that wait for the
 * primary host.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bridge_fixture.h"
#include "tools/vesk-mqtt/sparkplug.h"

namespace vesk {
namespace {

namespace sp = mqtt::sparkplug;

constexpr uint64_t kNow = 1798761600000ull; /* the commands' time, ms since 1970 */
const char kDcmd[] = "spBv1.0/Plant1/DCMD/hmi1/runtime";
const char kNcmd[] = "spBv1.0/Plant1/NCMD/hmi1";

sp::Payload Decoded(const testing::RecordingBridge::Publication& p) {
    sp::Payload payload;
    std::string error;
    EXPECT_TRUE(sp::DecodePayload(p.payload, &payload, &error)) << p.topic << ": " << error;
    return payload;
}

const sp::Metric* Find(const sp::Payload& p, const std::string& name) {
    for (const sp::Metric& m : p.metrics) {
        if (m.hasName && m.name == name) return &m;
    }
    return nullptr;
}

/* A command's bytes, sent `ageMs` before kNow. */
std::string CommandBytes(const std::vector<sp::Metric>& metrics, uint64_t ageMs = 0) {
    sp::Payload p;
    p.hasTimestamp = true;
    p.timestamp = kNow - ageMs;
    p.metrics = metrics;
    std::string bytes, error;
    EXPECT_TRUE(sp::EncodePayload(p, &bytes, &error)) << error;
    return bytes;
}

sp::Metric Write(uint64_t alias, uint32_t datatype, sp::Value value) {
    sp::Metric m;
    m.hasAlias = true;
    m.alias = alias;
    m.hasDatatype = true;
    m.datatype = datatype;
    m.value = value;
    return m;
}

sp::Value Bool(bool b) {
    sp::Value v;
    v.kind = sp::Value::kBool;
    v.boolValue = b;
    return v;
}

sp::Value Int(uint32_t i) {
    sp::Value v;
    v.kind = sp::Value::kInt;
    v.intValue = i;
    return v;
}

sp::Value Double(double d) {
    sp::Value v;
    v.kind = sp::Value::kDouble;
    v.doubleValue = d;
    return v;
}

class SparkplugCoreTest : public testing::BridgeTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        pump = host::AddTag("Pump1", VESK_REAL);
        host::TagAt(pump).analog = 12.5;
        motor = host::AddTagAt("Motor1Run", VESK_DISCRETE, 0x0302);
    }
    void Start(const std::string& extra = "") {
        StartBridge(
            "broker = mqtt://127.0.0.1\nnode = hmi1\npublish = Pump1, Motor1Run\n"
            "writable = Motor1Run\npayload = sparkplug\ngroup = Plant1\n" +
            extra);
    }
    void Command(const char* topic, const std::string& bytes, bool retained = false) {
        mqtt::SetRequest request;
        request.topic = topic;
        request.payload = bytes;
        request.retained = retained;
        bridge->Receive(request, 0, kNow);
    }
    bool Logged(const std::string& text) const {
        for (const std::string& line : bridge->logged) {
            if (line.find(text) != std::string::npos) return true;
        }
        return false;
    }

    WORD pump = 0, motor = 0;
};

/* NBIRTH and DBIRTH at a connection, then only what changed by alias, a
 * DDEATH while the runtime is down and a DBIRTH when it is back; seq runs
 * on without a gap, nothing is retained, and a new connection starts again
 * from an NBIRTH with seq 0 and the bdSeq of its will. */
TEST_F(SparkplugCoreTest, TheSessionFollowsTheBrokerAndTheRuntime) {
    Start();
    EXPECT_EQ(bridge->Subscriptions(), (std::vector<std::string>{kNcmd, kDcmd}));
    const mqtt::Outgoing will = bridge->WillForNextConnection();
    EXPECT_EQ(will.topic, "spBv1.0/Plant1/NDEATH/hmi1");
    bridge->OnBrokerConnected();
    ASSERT_EQ(bridge->published.size(), 2u);
    EXPECT_EQ(bridge->published[0].topic, "spBv1.0/Plant1/NBIRTH/hmi1");
    EXPECT_EQ(bridge->published[1].topic, "spBv1.0/Plant1/DBIRTH/hmi1/runtime");
    sp::Payload willPayload;
    std::string error;
    ASSERT_TRUE(sp::DecodePayload(will.payload, &willPayload, &error)) << error;
    const sp::Metric* willBdSeq = Find(willPayload, sp::kBdSeqMetric);
    const sp::Payload firstBirth = Decoded(bridge->published[0]);
    const sp::Metric* birthBdSeq = Find(firstBirth, sp::kBdSeqMetric);
    ASSERT_TRUE(willBdSeq && birthBdSeq);
    EXPECT_EQ(willBdSeq->value.longValue, birthBdSeq->value.longValue);
    sp::Payload dbirth = Decoded(bridge->published[1]);
    const sp::Metric* pumpMetric = Find(dbirth, "Pump1");
    ASSERT_NE(pumpMetric, nullptr);
    EXPECT_EQ(pumpMetric->alias, 1u);
    EXPECT_EQ(pumpMetric->value.doubleValue, 12.5);
    ASSERT_NE(Find(dbirth, "Motor1Run"), nullptr);
    EXPECT_EQ(Find(dbirth, "Motor1Run")->alias, 2u);

    host::TagAt(pump).analog = 13;
    EXPECT_TRUE(bridge->CheckReported(pump));
    bridge->Scan(false); /* nothing moved since */
    bridge->OnRecovery(VESK_RECOVERY_DOWN);
    host::TagAt(pump).analog = 14;
    bridge->Scan(false); /* the device is dead: nothing */
    bridge->OnRecovery(VESK_RECOVERY_RECOVERED);
    ASSERT_EQ(bridge->published.size(), 5u);
    EXPECT_EQ(bridge->published[2].topic, "spBv1.0/Plant1/DDATA/hmi1/runtime");
    sp::Payload data = Decoded(bridge->published[2]);
    ASSERT_EQ(data.metrics.size(), 1u) << "only what changed";
    EXPECT_FALSE(data.metrics[0].hasName) << "by alias alone";
    EXPECT_EQ(data.metrics[0].alias, 1u);
    EXPECT_EQ(data.metrics[0].value.doubleValue, 13);
    EXPECT_EQ(bridge->published[3].topic, "spBv1.0/Plant1/DDEATH/hmi1/runtime");
    EXPECT_EQ(bridge->published[4].topic, "spBv1.0/Plant1/DBIRTH/hmi1/runtime");
    EXPECT_EQ(Find(Decoded(bridge->published[4]), "Pump1")->value.doubleValue, 14);
    for (size_t i = 0; i < bridge->published.size(); ++i) {
        EXPECT_FALSE(bridge->published[i].retain) << bridge->published[i].topic;
        EXPECT_EQ(Decoded(bridge->published[i]).seq, i) << bridge->published[i].topic;
    }

    /* The broker lost: nothing goes out until the next connection's births. */
    bridge->published.clear();
    bridge->OnBrokerLost();
    host::TagAt(pump).analog = 15;
    bridge->Scan(false);
    EXPECT_TRUE(bridge->published.empty());
    const mqtt::Outgoing nextWill = bridge->WillForNextConnection();
    bridge->OnBrokerConnected();
    ASSERT_EQ(bridge->published.size(), 2u);
    sp::Payload nbirth = Decoded(bridge->published[0]);
    EXPECT_EQ(nbirth.seq, 0u);
    ASSERT_TRUE(sp::DecodePayload(nextWill.payload, &willPayload, &error)) << error;
    EXPECT_EQ(Find(willPayload, sp::kBdSeqMetric)->value.longValue,
              Find(nbirth, sp::kBdSeqMetric)->value.longValue);
    EXPECT_EQ(Find(nbirth, sp::kBdSeqMetric)->value.longValue, birthBdSeq->value.longValue + 1);
    EXPECT_EQ(Find(Decoded(bridge->published[1]), "Pump1")->value.doubleValue, 15);
}

/* An NCMD rebirth has the births again; a DCMD write reaches the runtime
 * only through the set path's checks, each refusal logged. */
TEST_F(SparkplugCoreTest, CommandsRebirthAndWriteThroughTheSetPathsChecks) {
    Start();
    bridge->OnBrokerConnected();
    bridge->published.clear();
    sp::Metric rebirth;
    rebirth.hasName = true;
    rebirth.name = sp::kRebirthMetric;
    rebirth.hasDatatype = true;
    rebirth.datatype = sp::kBoolean;
    rebirth.value = Bool(true);
    Command(kNcmd, CommandBytes({rebirth}));
    EXPECT_EQ(bridge->TakeTopics(),
              (std::vector<std::string>{"spBv1.0/Plant1/NBIRTH/hmi1",
                                        "spBv1.0/Plant1/DBIRTH/hmi1/runtime"}));

    const struct {
        const char* description;
        std::string bytes;
        bool retained;
        size_t sent;
        const char* logged; /* null: nothing refused */
    } cases[] = {
        {"a Boolean to a discrete", CommandBytes({Write(2, sp::kBoolean, Bool(true))}), false, 1,
         nullptr},
        {"a point not listed writable", CommandBytes({Write(1, sp::kDouble, Double(20))}), false, 0,
         "refused a write of Pump1: the point is not writable"},
        {"a value out of the point's range", CommandBytes({Write(2, sp::kUInt32, Int(300))}), false,
         0, "refused a write of Motor1Run: "},
        {"a retained command", CommandBytes({Write(2, sp::kBoolean, Bool(true))}), true, 0,
         "refused a command: it is retained"},
        {"a command older than set_max_age",
         CommandBytes({Write(2, sp::kBoolean, Bool(false))}, 10001), false, 0,
         "older than set_max_age (10 s)"},
        {"an unknown alias", CommandBytes({Write(3, sp::kBoolean, Bool(true))}), false, 0,
         "no metric with alias 3"},
        {"bytes that are no payload", std::string("\xFF\xFF\xFF", 3), false, 0,
         "refused a command: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        host::ClearSentCommands();
        bridge->logged.clear();
        Command(kDcmd, c.bytes, c.retained);
        EXPECT_EQ(host::SentCommands().size(), c.sent);
        if (c.logged) {
            EXPECT_TRUE(Logged(c.logged)) << (bridge->logged.empty() ? "" : bridge->logged[0]);
        } else {
            EXPECT_TRUE(bridge->logged.empty()) << bridge->logged[0];
        }
        EXPECT_TRUE(bridge->published.empty()) << "a command answers in the data, not at once";
    }
}

/* With primary_host the births wait for its STATE online (retained, as a
 * host publishes it), and come again each time it is back online. */
TEST_F(SparkplugCoreTest, BirthsWaitForThePrimaryHost) {
    Start("primary_host = scada1\n");
    ASSERT_EQ(bridge->Subscriptions().size(), 3u);
    EXPECT_EQ(bridge->Subscriptions()[2], "spBv1.0/STATE/scada1");
    auto state = [&](bool online) {
        mqtt::SetRequest request;
        request.topic = "spBv1.0/STATE/scada1";
        request.payload = std::string("{\"online\":") + (online ? "true" : "false") +
                          ",\"timestamp\":" + std::to_string(kNow) + "}";
        request.retained = true;
        bridge->Receive(request, 0, kNow);
    };
    bridge->OnBrokerConnected();
    host::TagAt(pump).analog = 13;
    bridge->Scan(false);
    EXPECT_TRUE(bridge->published.empty()) << bridge->published[0].topic;
    state(true);
    EXPECT_EQ(bridge->TakeTopics().size(), 2u);
    state(true);
    state(false);
    EXPECT_TRUE(bridge->published.empty()) << "a host going offline ends nothing";
    state(true);
    EXPECT_EQ(bridge->TakeTopics(),
              (std::vector<std::string>{"spBv1.0/Plant1/NBIRTH/hmi1",
                                        "spBv1.0/Plant1/DBIRTH/hmi1/runtime"}));
    /* A new connection waits for the host again. */
    bridge->OnBrokerLost();
    bridge->OnBrokerConnected();
    EXPECT_TRUE(bridge->published.empty());
    state(true);
    EXPECT_EQ(bridge->TakeTopics().size(), 2u);
}

}  // namespace
}  // namespace vesk
