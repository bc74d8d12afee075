/*
 * This file contains the host tests of vesk-mqtt's portable part: the
 * configuration file with its refusals, where a password may come from and
 * that the summary never shows it, which points are published and writable,
 * the topic scheme, when a reading counts as a change, the payload, the
 * bounded queue and the set messages.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <string>

#include "tools/vesk-mqtt/bridge_config.h"
#include "tools/vesk-mqtt/bridge_state.h"

namespace vesk {
namespace mqtt {
namespace {

const char kBase[] = "broker = mqtt://127.0.0.1:1883\nnode = hmi1\npublish = Pump1\n";

// Stands in for the process environment, so no test depends on the variables of the machine it
// runs on. The lambda holds its own copy of the map and may outlive the call. For an unknown name
// it returns false and leaves value alone.
EnvLookup Env(std::map<std::string, std::string> vars) {
    return [vars](const std::string& name, std::string* value) {
        auto it = vars.find(name);
        if (it == vars.end()) return false;
        *value = it->second;
        return true;
    };
}

// Port, client id, qos and retain differ from the defaults checked in the next test, so a line
// that was read but not applied would show.
TEST(MqttConfig, AFullFileGivesEverySetting) {
    const char text[] =
        "# the plant's bridge\n"
        "broker = mqtts://broker.plant.example:8884\n"
        "tls_ca = C:\\certs\\plant-ca.pem\n"
        "client_id = hmi1-bridge\n"
        "username = hmi1\n"
        "password_env = VESK_MQTT_PASSWORD\n"
        "node = hmi1\n"
        "publish = Pump1, Tank1Level\n"
        "publish = Motor1Run\n"
        "writable = Pump1.HiLimit\n"
        "qos = 0\n"
        "retain = no\n"
        "deadband = 0.25\n"
        "refresh = 60\n"
        "queue = 500\n";
    BridgeConfig c;
    std::string error;
    ASSERT_TRUE(ParseBridgeConfig(text, Env({{"VESK_MQTT_PASSWORD", "s3cret"}}), &c, &error))
        << error;
    EXPECT_TRUE(c.tls);
    EXPECT_EQ(c.host, "broker.plant.example");
    EXPECT_EQ(c.port, 8884);
    EXPECT_EQ(c.tlsCaFile, "C:\\certs\\plant-ca.pem");
    EXPECT_EQ(c.clientId, "hmi1-bridge");
    EXPECT_EQ(c.username, "hmi1");
    EXPECT_EQ(c.password, "s3cret");
    EXPECT_EQ(c.node, "hmi1");
    // A repeated publish line adds to the list in file order, whereas a repeated node is refused
    // as given twice.
    EXPECT_EQ(c.publish, (std::vector<std::string>{"Pump1", "Tank1Level", "Motor1Run"}));
    EXPECT_EQ(c.writable, (std::vector<std::string>{"Pump1.HiLimit"}));
    EXPECT_EQ(c.qos, 0);
    EXPECT_FALSE(c.retain);
    EXPECT_EQ(c.deadband, 0.25);
    EXPECT_EQ(c.refreshSeconds, 60);
    EXPECT_EQ(c.queueLimit, 500u);

    std::string summary = Summary(c);
    EXPECT_EQ(summary.find("s3cret"), std::string::npos) << summary;
    // The summary still has to say that a password is set, so leaving the entry out altogether
    // would not pass.
    EXPECT_NE(summary.find("password: (set)"), std::string::npos) << summary;
}

TEST(MqttConfig, DefaultsFillWhatTheFileLeavesOut) {
    BridgeConfig c;
    std::string error;
    ASSERT_TRUE(ParseBridgeConfig("broker = mqtt://localhost\nnode = n1\npublish = A\n", Env({}),
                                  &c, &error))
        << error;
    EXPECT_FALSE(c.tls);
    EXPECT_EQ(c.port, 1883);
    // The client id is built from the node: n1 gives vesk-n1.
    EXPECT_EQ(c.clientId, "vesk-n1");
    EXPECT_EQ(c.qos, 1);
    EXPECT_TRUE(c.retain);
    EXPECT_FALSE(c.hasPassword);
    EXPECT_TRUE(c.writable.empty());
    EXPECT_EQ(c.setMaxAgeSeconds, 10);
    EXPECT_EQ(c.protocol, 5);
    ASSERT_TRUE(ParseBridgeConfig(std::string(kBase) + "protocol = 3.1.1\nset_max_age = 2.5\n",
                                  Env({}), &c, &error))
        << error;
    EXPECT_EQ(c.protocol, 4) << "the protocol level of 3.1.1";
    // Seconds may have a fraction, so the field is not a whole number.
    EXPECT_EQ(c.setMaxAgeSeconds, 2.5);
}

// One file that must be refused. The field error holds the start of the expected message, not
// necessarily all of it.
struct RefusedCase {
    const char* description;
    std::string text;
    const char* error;
};

TEST(MqttConfig, BadFilesAreRefusedWithTheLineAndTheReason) {
    const std::string base = kBase;
    const RefusedCase cases[] = {
        {"no broker", "node = a\npublish = P\n", "no broker given"},
        {"no node", "broker = mqtt://127.0.0.1\npublish = P\n", "no node given"},
        {"nothing to publish", "broker = mqtt://127.0.0.1\nnode = a\n", "no point to publish"},
        {"plain TCP to another machine", "broker = mqtt://10.1.2.3:1883\n" + base.substr(31),
         "line 1: broker: plain mqtt:// is for a broker on this machine only"},
        {"plain TCP to a name", "broker = mqtt://broker.plant\nnode = a\npublish = P\n",
         "line 1: broker: plain mqtt:// is for a broker on this machine only"},
        {"unknown scheme", "broker = tcp://127.0.0.1\nnode = a\npublish = P\n",
         "line 1: broker must be mqtt://HOST[:PORT] or mqtts://HOST[:PORT]"},
        {"port out of range", "broker = mqtt://127.0.0.1:70000\nnode = a\npublish = P\n",
         "line 1: broker: the port must be a number from 1 to 65535"},
        {"a user in the URI", "broker = mqtts://me@broker\nnode = a\npublish = P\n",
         "line 1: broker: no host, or a host with a path, user or blank in it"},
        {"unknown key", base + "colour = red\n", "line 4: unknown key colour"},
        {"a key twice", base + "node = b\n", "line 4: node is given twice"},
        {"no equals sign", base + "qos 1\n", "line 4: expected key = value"},
        {"qos 2", base + "qos = 2\n", "line 4: qos must be 0 or 1"},
        {"negative deadband", base + "deadband = -1\n", "line 4: deadband must be a number"},
        {"deadband not a number", base + "deadband = nan\n", "line 4: deadband must be a number"},
        {"queue of 0", base + "queue = 0\n", "line 4: queue must be a number from 1 to 1000000"},
        {"a wildcard in a point", base + "publish = Tank#1\n",
         "line 4: point Tank#1 cannot stand in a topic"},
        {"a slash in a point", base + "writable = A/B\n",
         "line 4: point A/B cannot stand in a topic"},
        {"the state topic as a point", base + "publish = $state\n",
         "line 4: point $state cannot stand in a topic"},
        {"an empty list item", base + "publish = A,,B\n", "line 4: an empty point name"},
        {"a pattern to publish without tags", base + "publish = Motor1Run\npublish = Tank*\n",
         "line 5: a pattern to publish needs tags"},
        {"patterns on two lines without tags", base + "publish = Tank*\npublish = Valve*\n",
         "line 4: a pattern to publish needs tags"},
        {"protocol 3", base + "protocol = 3\n", "line 4: protocol must be 5 or 3.1.1"},
        {"a negative set_max_age", base + "set_max_age = -1\n",
         "line 4: set_max_age must be a number of seconds"},
        {"a pattern in the field", base + "tags = t.csv\npublish = Pump1.Hi*\n",
         "line 5: publish: the field after the dot is a name, not a pattern: Pump1.Hi*"},
        {"tags without a file", base + "tags =\n", "line 4: tags needs a file"},
        {"a node with a slash", "broker = mqtt://127.0.0.1\nnode = a/b\npublish = P\n",
         "line 2: node must be"},
        {"a node that starts with $", "broker = mqtt://127.0.0.1\nnode = $SYS\npublish = P\n",
         "line 2: node must be"},
        {"password twice over", base + "username = u\npassword = p\npassword_env = PW\n",
         "password and password_env are both given"},
        {"password variable not set", base + "username = u\npassword_env = NOT_SET\n",
         "password_env names NOT_SET, which is not set"},
        {"password without user", base + "password = p\n", "a password without a username"},
        {"CA file with plain TCP", base + "tls_ca = ca.pem\n", "tls_ca is for an mqtts:// broker"},
        {"TLS without a CA file", "broker = mqtts://broker.plant\nnode = a\npublish = P\n",
         "an mqtts:// broker needs tls_ca"},
    };
    for (const RefusedCase& c : cases) {
        BridgeConfig config;
        std::string error;
        // PW can be looked up and NOT_SET cannot. The case with both kinds of password therefore
        // fails because both are given, not because the variable is missing.
        EXPECT_FALSE(ParseBridgeConfig(c.text, Env({{"PW", "x"}}), &config, &error))
            << c.description;
        // Compares only the length of the expected text, so a message may go on after it.
        EXPECT_EQ(error.compare(0, strlen(c.error), c.error), 0) << c.description << ": " << error;
    }
}

// The full-file test takes its password from the environment; this one takes it from the file, the
// other way one can get in.
TEST(MqttConfig, AnInlinePasswordNeverShowsInTheSummary) {
    BridgeConfig c;
    std::string error;
    ASSERT_TRUE(ParseBridgeConfig(std::string(kBase) + "username = u\npassword = hunter2\n",
                                  Env({}), &c, &error))
        << error;
    EXPECT_EQ(Summary(c).find("hunter2"), std::string::npos);
}

TEST(MqttConfig, LoopbackHostsTakePlainTcp) {
    for (const char* broker :
         {"mqtt://127.0.0.1", "mqtt://127.1.2.3:1884", "mqtt://localhost:9", "mqtt://[::1]:1883"}) {
        BridgeConfig c;
        std::string error;
        EXPECT_TRUE(ParseBridgeConfig(
            std::string("broker = ") + broker + "\nnode = a\npublish = P\n", Env({}), &c, &error))
            << broker << ": " << error;
    }
    // A host must be a complete address to count as loopback: three parts, five parts or a part of
    // 256 are refused, though each starts with 127. After a closing bracket only a colon and a
    // port may follow, so a stray x, a missing colon and an empty port are refused too.
    for (const char* broker :
         {"mqtt://127.0.0", "mqtt://127.0.0.256", "mqtt://127.0.0.1.5", "mqtt://[::2]",
          "mqtt://[::1]x1883", "mqtt://[::1]1883", "mqtt://[::1]:"}) {
        BridgeConfig c;
        std::string error;
        EXPECT_FALSE(ParseBridgeConfig(
            std::string("broker = ") + broker + "\nnode = a\npublish = P\n", Env({}), &c, &error))
            << broker;
    }
}

TEST(MqttConfig, PublishedAndWritableTakeWholeNamesAndGlobsOnly) {
    BridgeConfig c;
    std::string error;
    // Valve*.Open is accepted without a tags file, unlike a pattern to publish. A writable pattern
    // is only tested against a name that arrives, while a published one has to be turned into a
    // list of points.
    ASSERT_TRUE(ParseBridgeConfig(
        std::string(kBase) +
            "publish = Tank1Level, Motor1Run\nwritable = Pump1.HiLimit, Valve*.Open\n",
        Env({}), &c, &error))
        << error;
    // Pump1 comes from the base text; the appended publish line adds to it and does not replace
    // it.
    EXPECT_TRUE(IsPublished(c, "Pump1"));
    EXPECT_TRUE(IsPublished(c, "pump1"));   /* the runtime ignores case */
    EXPECT_FALSE(IsPublished(c, "Pump10")); /* a name is whole, not a part */
    EXPECT_TRUE(IsPublished(c, "Tank1Level"));
    EXPECT_FALSE(IsPublished(c, "Tank12Level"));
    EXPECT_FALSE(IsPublished(c, "Motor1"));
    EXPECT_TRUE(IsPublished(c, "Motor1Run"));
    EXPECT_TRUE(IsWritable(c, "Pump1.HiLimit"));
    EXPECT_FALSE(IsWritable(c, "Pump1"));
    EXPECT_FALSE(IsWritable(c, "Pump1.HiLimitX"));
    EXPECT_FALSE(IsWritable(c, "pump1.hilimit")) << "write permissions count letter case";
    // The star stands for the 3, and the field after the dot has to match as well.
    EXPECT_TRUE(IsWritable(c, "Valve3.Open"));
}

TEST(MqttConfig, PatternsToPublishAreMatchedAgainstTheTagsFile) {
    /* The simulator's tag file serves as it is: a header, comments,
     * quoted cells, Windows line ends. */
    const std::vector<std::string> tags = ParseTagList(
        "# the plant\r\nname,type,value\r\nPump1,real,1\r\n\"Pump2\",real,\"a, b\"\r\n"
        "  Tank1Level , real,3\r\nTank12Level,real,4\r\nMotor1Run,discrete,on\r\n"
        "\"Odd\"\"Name\",real,0\r\nBad/Name,real,0\r\nname,real,0\r\n");
    // Only the first cell of a row is taken. Blanks around Tank1Level are cut, and a doubled quote
    // inside a quoted cell becomes one. Bad/Name is kept here although it fits no topic:
    // PointsToPublish sorts it out later.
    EXPECT_EQ(tags, (std::vector<std::string>{"Pump1", "Pump2", "Tank1Level", "Tank12Level",
                                              "Motor1Run", "Odd\"Name", "Bad/Name", "name"}))
        << "only the first line is a header";

    // The points are expected in order. The field unmatched holds the patterns that fit no tag, so
    // that a mistyped one can be reported.
    struct Case {
        const char* publish;
        std::vector<std::string> points;
        std::vector<std::string> unmatched;
    };
    // Plain names stand as written, even without a tag, as Status does. A pattern adds tags in
    // file order and skips points already listed, ignoring case: after PUMP1, the pattern Pump?
    // adds only Pump2. A question mark is exactly one character, so Tank?Level leaves out
    // Tank12Level. With a field, the pattern is matched against the tag and the field is added:
    // Pump*.HiLimit gives Pump1.HiLimit and Pump2.HiLimit.
    const Case cases[] = {
        {"pump*", {"Pump1", "Pump2"}, {}},
        {"Tank?Level", {"Tank1Level"}, {}},
        {"Pump*.HiLimit", {"Pump1.HiLimit", "Pump2.HiLimit"}, {}},
        {"Status, Pump1, *1*", {"Status", "Pump1", "Tank1Level", "Tank12Level", "Motor1Run"}, {}},
        {"PUMP1, Pump?", {"PUMP1", "Pump2"}, {}},
        {"Valve*, Motor*", {"Motor1Run"}, {"Valve*"}},
    };
    for (const Case& c : cases) {
        BridgeConfig config;
        std::string error;
        ASSERT_TRUE(ParseBridgeConfig(
            std::string("broker = mqtt://127.0.0.1\nnode = n\ntags = plant.csv\npublish = ") +
                c.publish + "\n",
            Env({}), &config, &error))
            << error;
        std::vector<std::string> unmatched, unusable;
        EXPECT_EQ(PointsToPublish(config, tags, &unmatched, &unusable), c.points) << c.publish;
        EXPECT_EQ(unmatched, c.unmatched) << c.publish;
    }
    BridgeConfig config;
    std::string error;
    ASSERT_TRUE(ParseBridgeConfig(std::string(kBase) + "tags = plant.csv\npublish = *Name\n",
                                  Env({}), &config, &error));
    std::vector<std::string> unmatched, unusable;
    // Pump1 comes from the base text. The pattern *Name also takes the tag called name, since the
    // star may stand for nothing and case is ignored.
    EXPECT_EQ(PointsToPublish(config, tags, &unmatched, &unusable),
              (std::vector<std::string>{"Pump1", "Odd\"Name", "name"}));
    EXPECT_EQ(unusable, (std::vector<std::string>{"Bad/Name"})) << "a tag that is no topic level";
    // Both lists may be null when the caller does not want them. The last argument holds points to
    // leave out, and it removes the plain name Pump1 as well as tags found by the pattern.
    EXPECT_EQ(PointsToPublish(config, tags, nullptr, nullptr, {"pump1", "ODD\"NAME"}),
              (std::vector<std::string>{"name"}))
        << "the points already published, case ignored, are left out";
}

TEST(MqttConfig, TopicsNameTheNodeAndThePoint) {
    BridgeConfig c;
    std::string error;
    ASSERT_TRUE(ParseBridgeConfig(kBase, Env({}), &c, &error)) << error;
    EXPECT_EQ(PointTopic(c, "PLC1:N7.5"), "vesk/hmi1/PLC1:N7.5");
    EXPECT_EQ(StateTopic(c), "vesk/hmi1/$state");
    // The plus sign stands for exactly one topic level, so one subscription covers the sets of all
    // points of this node.
    EXPECT_EQ(SetFilter(c), "vesk/hmi1/+/set");
    EXPECT_EQ(ResultTopic(c, "Pump1"), "vesk/hmi1/Pump1/set/result");

    struct Case {
        const char* topic;
        const char* point; /* null: not a set topic */
    };
    // The filter's plus sign also matches an empty level and $state, so a broker can deliver those
    // two topics and PointOfSetTopic has to turn them down itself. The others fail on the node, on
    // the number of levels or on the ending.
    const Case cases[] = {
        {"vesk/hmi1/Pump1.HiLimit/set", "Pump1.HiLimit"},
        {"vesk/hmi1/Pump1/set/result", nullptr},
        {"vesk/hmi1//set", nullptr},
        {"vesk/hmi1/$state/set", nullptr},
        {"vesk/hmi2/Pump1/set", nullptr},
        {"vesk/hmi1/a/b/set", nullptr},
        {"vesk/hmi1/set", nullptr},
        {"vesk/hmi1/Pump1", nullptr},
    };
    for (const Case& t : cases) {
        std::string point;
        bool ok = PointOfSetTopic(c, t.topic, &point);
        EXPECT_EQ(ok, t.point != nullptr) << t.topic;
        if (ok && t.point) {
            EXPECT_EQ(point, t.point) << t.topic;
        }
    }
}

TEST(MqttConfig, TheShippedExampleIsValid) {
    std::string path = __FILE__;
    // Finds the source tree from the path the compiler was given for this file. Without
    // "tests/host/" in it, rfind finds nothing, the whole path is kept and the open check below
    // fails.
    path = path.substr(0, path.rfind("tests/host/")) + "examples/vesk-mqtt.conf";
    std::ifstream in(path);
    ASSERT_TRUE(in) << path;
    std::stringstream text;
    text << in.rdbuf();
    BridgeConfig c;
    std::string error;
    // The environment is empty, so the example has to be valid without any password variable being
    // set.
    ASSERT_TRUE(ParseBridgeConfig(text.str(), Env({}), &c, &error)) << error;
    EXPECT_TRUE(IsWritable(c, "Pump1.HiLimit"));
    EXPECT_FALSE(IsWritable(c, "Pump1"));
}

// Builds a reading with a fixed quality and time, so that two of them differ only in what a case
// changes.
cli::Reading Real(double value, uint16_t quality = 0xC0, uint64_t time = 1) {
    cli::Reading r;
    r.type = VESK_REAL;
    r.kind = cli::Reading::kReal;
    r.real = value;
    r.quality = quality;
    r.hasTime = true;
    r.time = time;
    return r;
}

// Starts from Real(0), so quality and time match between integers and the real field stays 0. A
// comparison that used the real field would see no change at all.
cli::Reading Integer(long long value) {
    cli::Reading r = Real(0);
    r.type = VESK_INTEGER;
    r.kind = cli::Reading::kInteger;
    r.integer = value;
    return r;
}

TEST(MqttBridgeState, ChangesPassTheDeadbandAndEveryOtherKindOfChange) {
    struct Case {
        const char* description;
        cli::Reading now;
        double deadband;
        bool published;
        // Most cases start from the real 10, so only the integer cases name an earlier reading.
        cli::Reading was = Real(10);
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Keeps the number 10 underneath, so only kind and type set it apart from the first reading.
    cli::Reading text = Real(10);
    text.kind = cli::Reading::kText;
    text.type = VESK_MESSAGE;
    // A value must move by more than the deadband: from 10 with 0.5, a move to 10.5 is held back
    // and one to 9.4, which is 0.6 away, goes out. With a deadband of 0 any difference passes. A
    // changed quality or kind passes whatever the deadband, but a new time alone does not, as the
    // first case shows.
    const Case cases[] = {
        {"same value", Real(10, 0xC0, 2), 0, false},
        {"any move without a deadband", Real(10.000001), 0, true},
        {"a move within the deadband", Real(10.4), 0.5, false},
        {"a move on the deadband", Real(10.5), 0.5, false},
        {"a move past the deadband", Real(9.4), 0.5, true},
        {"quality within the deadband", Real(10.1, 0x18), 0.5, true},
        {"NaN after a number", Real(nan), 0.5, true},
        {"another kind", text, 0.5, true},
        {"an integer within the deadband", Integer(11), 2, false, Integer(10)},
        {"an integer on the deadband", Integer(8), 2, false, Integer(10)},
        {"an integer past the deadband", Integer(13), 2, true, Integer(10)},
        {"an integer one off without a deadband", Integer(11), 0, true, Integer(10)},
    };
    for (const Case& c : cases) {
        // A new history for each case has nothing to compare with, so the first Offer passes and
        // sets the reading that the second is measured against.
        PointHistory history;
        std::string payload;
        ASSERT_TRUE(history.Offer(c.was, c.deadband, false, &payload)) << "the first one";
        EXPECT_EQ(history.Offer(c.now, c.deadband, false, &payload), c.published) << c.description;
        // The number rises only with a published reading, so one held back leaves no gap in the
        // sequence.
        EXPECT_EQ(history.seq(), c.published ? 2u : 1u) << c.description;
    }
    PointHistory history;
    std::string payload;
    history.Offer(Real(nan), 0, false, &payload);
    // NaN compares unequal even to itself, so a plain comparison would publish it again on each
    // scan.
    EXPECT_FALSE(history.Offer(Real(nan), 0, false, &payload)) << "NaN stays NaN";
    // The third argument forces a reading out though nothing has changed.
    EXPECT_TRUE(history.Offer(Real(nan), 0, true, &payload)) << "a refresh";
    // Drops the remembered reading, so the next one counts as the first again, even with the same
    // value.
    history.Forget();
    EXPECT_TRUE(history.Offer(Real(nan), 0, false, &payload)) << "after Forget";
}

TEST(MqttBridgeState, APayloadCarriesValueTypeQualityTimeSessionAndSeq) {
    // The time counts steps of 100 ns since 1601. It is 13300000000 s here; less the 11644473600 s
    // between 1601 and 1970, that leaves 1655526400 s, the date in the expected text.
    EXPECT_EQ(PointPayload(Real(18.25, 0xC0, 133000000000000000ull), 1798761600123ull, 7),
              "{\"value\":18.25,\"type\":\"real\",\"quality\":192,"
              "\"time\":\"2022-06-18T04:26:40.000Z\",\"session\":1798761600123,\"seq\":7}");
    // JSON has no way to write infinity, so the value becomes null while type and quality are
    // still given.
    cli::Reading none = Real(std::numeric_limits<double>::infinity(), 0x18);
    // The time field still holds 1, so the null in the payload has to come from this flag.
    none.hasTime = false;
    EXPECT_EQ(PointPayload(none, 5, 1),
              "{\"value\":null,\"type\":\"real\",\"quality\":24,\"time\":null,"
              "\"session\":5,\"seq\":1}");
}

TEST(MqttBridgeState, AFullQueueDropsTheOldestAndCountsIt) {
    OutgoingQueue queue(3);
    // With room for three, the fourth push drops 1 and the fifth drops 2, leaving 3, 4 and 5. The
    // newest message is always taken in.
    for (int i = 1; i <= 5; ++i) queue.Push({"t", std::to_string(i), false, ""});
    EXPECT_EQ(queue.Size(), 3u);
    EXPECT_EQ(queue.Dropped(), 2u);
    std::string order;
    // Front leaves the message in the queue and Pop removes it, so a sender can keep a message
    // until it has gone out.
    while (!queue.Empty()) {
        order += queue.Front().payload;
        queue.Pop();
    }
    EXPECT_EQ(order, "345");
}

TEST(MqttBridgeState, SetMessagesAreTextOrAJsonObjectInTheCodePage) {
    struct Case {
        const char* description;
        // A std::string and not a C string, because one case carries a zero byte in the middle and
        // gives its length of 3.
        std::string payload;
        const char* value;  /* null: refused */
        const char* result; /* the reason, or the id as JSON */
        // The value -1 means that no ts is expected, so a case with a ts has to use 0 or more.
        long long ts = -1;
    };
    // Text that does not parse as a JSON object is taken as the value itself, as {value is. An
    // object is unwrapped once, so one written inside a value stays text. Literals such as 80 and
    // 5 are split because a hex escape would otherwise swallow the digit after it. Control
    // characters are refused after JSON escapes are resolved, so an escaped line end does not slip
    // through. Broken UTF-8 and valid characters that the code page lacks get different reasons.
    const Case cases[] = {
        {"a number as text", "42.5", "42.5", ""},
        {"a word", "Cleaning in progress", "Cleaning in progress", ""},
        {"UTF-8 into the code page", "caf\xC3\xA9", "caf\xE9", ""},
        {"the euro sign of Windows-1252",
         "\xE2\x82\xAC"
         "5",
         "\x80"
         "5",
         ""},
        {"JSON with a number", "{\"value\": 42.5}", "42.5", ""},
        {"JSON with an id", "{\"value\":1,\"id\":\"w-7\"}", "1", "\"w-7\""},
        {"JSON with a number id and ts", "{\"id\":12,\"ts\":1798761600000,\"value\":\"on\"}", "on",
         "12", 1798761600000LL},
        {"JSON text in UTF-8", "{\"value\":\"caf\\u00e9\"}", "caf\xE9", ""},
        {"a bool", "{\"value\":true}", "true", ""},
        {"a text that is such an object, inside one", "{\"value\":\"{\\\"value\\\":1}\"}",
         "{\"value\":1}", ""},
        {"text that only starts like JSON", "{value", "{value", ""},
        {"empty", "", nullptr, "the message is empty"},
        {"a zero byte",
         std::string("4\0"
                     "2",
                     3),
         nullptr, "the message holds a control character"},
        {"a line end", "a\nb", nullptr, "the message holds a control character"},
        {"a line end in JSON", "{\"value\":\"a\\nb\"}", nullptr,
         "the message holds a control character"},
        {"invalid UTF-8", "caf\xE9", nullptr, "the message is not valid UTF-8"},
        {"an overlong form", "\xC0\xAF", nullptr, "the message is not valid UTF-8"},
        {"outside the code page", "\xE4\xB8\xAD", nullptr,
         "the text has characters outside the code page"},
        {"JSON without a value", "{\"id\":3}", nullptr, "a set in JSON carries \"value\""},
        {"JSON with a null value", "{\"value\":null}", nullptr,
         "a set's value is a string, a number or a bool"},
        {"JSON with another key", "{\"value\":1,\"vaule\":2}", nullptr,
         "a set takes \"value\", \"id\" and \"ts\", not \"vaule\""},
        {"a ts that is no whole number", "{\"value\":1,\"ts\":1.5}", nullptr,
         "\"ts\" is a whole number of milliseconds since 1970"},
        {"an id of another kind", "{\"value\":1,\"id\":[1]}", nullptr,
         "\"id\" is a string or a number"},
    };
    for (const Case& c : cases) {
        SetCommand command;
        std::string reason;
        bool ok = ParseSetPayload(c.payload, &command, &reason);
        EXPECT_EQ(ok, c.value != nullptr) << c.description << ": " << reason;
        if (c.value) {
            EXPECT_EQ(command.value, c.value) << c.description;
            // The id is kept as JSON, quotes included, so a result can echo it unchanged: "w-7"
            // stays quoted and 12 stays a bare number.
            EXPECT_EQ(command.idJson, c.result) << c.description;
            EXPECT_EQ(command.hasTs, c.ts >= 0) << c.description;
            if (c.ts >= 0) {
                EXPECT_EQ(command.tsMs, c.ts) << c.description;
            }
        } else {
            // The whole reason has to match here, not just its start as in the configuration test.
            EXPECT_EQ(reason, c.result) << c.description;
        }
    }
}

}  // namespace
}  // namespace mqtt
}  // namespace vesk
