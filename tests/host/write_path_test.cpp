/*
 * The one write path seen through its three doors: vesk write, `vesk
 * serve`'s write request and vesk-mqtt's set topic. Every value of the
 * table goes through all three on the host library: each door accepts it
 * and sends the same command, or each refuses it with the same reason and
 * sends nothing.
 */
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "fixture.h"
#include "recording_bridge.h"
#include "scripted_platform.h"
#include "tools/kit/json.h"
#include "tools/vesk/commands.h"
#include "tools/vesk/serve.h"

namespace vesk {
namespace {

/* What a door made of one value. */
struct Outcome {
    bool accepted = false;
    std::string reason; /* why it was refused */
    std::vector<std::vector<uint8_t>> sent;
};

// Each door function builds its own client side from scratch, clears the recorded commands just
// before the value goes in and collects them right after. An Outcome therefore holds only what its
// own value caused, and the three can be compared directly.
class WritePathTest : public testing::LibraryTest {
protected:
    // The table's point names must exist here, one tag for each kind of value it tries. AddTag
    // gives the index that TagAt takes. Area1 is there to be refused, since an alarm group takes
    // no writes, and field 17 of Pump1 gives its limit a value other than zero before the write to
    // Pump1.HiLimit.
    void SetUp() override {
        LibraryTest::SetUp();
        WORD motor = host::AddTag("Motor1Run", VESK_DISCRETE);
        host::TagAt(motor).discrete = 1;
        WORD pump = host::AddTag("Pump1", VESK_REAL);
        host::TagAt(pump).analog = 12.5;
        host::TagAt(pump).fields[17].analog = 80;
        host::AddTag("Count", VESK_INTEGER);
        WORD status = host::AddTag("Status", VESK_MESSAGE);
        host::TagAt(status).message = "idle";
        host::AddTag("Area1", VESK_ALARM_GROUP);
    }

    // Copies each command's whole block, so a later comparison covers every byte of it and not
    // just the value. It empties the record as it goes: a second call without a write in between
    // gives an empty list.
    static std::vector<std::vector<uint8_t>> Sent() {
        std::vector<std::vector<uint8_t>> blocks;
        for (const host::SentCommand& c : host::SentCommands()) {
            blocks.emplace_back(c.bytes, c.bytes + sizeof c.bytes);
        }
        host::ClearSentCommands();
        return blocks;
    }

    // The command line reports a refusal as text on its error stream, so the program name, the
    // point and the final newline are stripped to leave the bare reason. "vesk write: Count: R"
    // and a newline become "R", the form in which the other two doors give it.
    Outcome ThroughCli(const std::string& point, const std::string& value) {
        testing::ScriptedPlatform platform(client);
        std::ostringstream out, err;
        Outcome o;
        host::ClearSentCommands();
        o.accepted = cli::Main({"write", point, value}, platform, out, err) == cli::kExitDone;
        const std::string prefix = "vesk write: " + point + ": ";
        std::string line = err.str();
        // A line that starts differently is kept whole, so an unexpected message shows up as a
        // differing reason instead of being lost.
        if (line.compare(0, prefix.size(), prefix) == 0) line = line.substr(prefix.size());
        if (!line.empty() && line.back() == '\n') line.pop_back();
        o.reason = line;
        o.sent = Sent();
        return o;
    }

    // Sends the authentication and the write as two lines in one Receive, then reads the second
    // answer. Point and value are quoted by JsonString, so quotes or control characters in them
    // cannot break the request line.
    Outcome ThroughServe(const std::string& point, const std::string& value) {
        VeskRecoveryOptions options = {};
        options.clientWindow = client;
        VeskRecovery* recovery = VeskRecoveryCreate(&options, 0);
        cli::ServeConfig config;
        // All points are opened to writing, so that a refusal comes from the value or the kind of
        // point and not from this configuration.
        config.allowWrite = {"*"};
        Outcome o;
        {
            // The inner block ends the server before the recovery it was given is destroyed.
            cli::Server server(config, "secret", recovery);
            int id = server.Open(0);
            const std::string lines =
                "{\"op\":\"auth\",\"token\":\"secret\"}\n"
                "{\"op\":\"write\",\"point\":" +
                cli::JsonString(point) + ",\"value\":" + cli::JsonString(value) + "}\n";
            host::ClearSentCommands();
            server.Receive(id, lines.data(), lines.size(), 0);
            o.sent = Sent();
            std::string answer = *server.Outbox(id);
            // When there is no newline, find gives npos and adding 1 wraps to 0, so the whole text
            // is kept and parsed instead of substr throwing.
            answer = answer.substr(answer.find('\n') + 1); /* past the auth's answer */
            cli::JsonValue v;
            std::string error;
            EXPECT_TRUE(cli::ParseJson(answer.substr(0, answer.find('\n')), &v, &error)) << answer;
            const cli::JsonValue* ok = v.Find("ok");
            // A missing "ok", or one that is not a boolean, counts as a refusal.
            o.accepted = ok != nullptr && ok->type == cli::JsonValue::kBool && ok->boolean;
            // Here the error is an object with the reason in its message; the bridge's result has
            // the reason as the error itself.
            if (const cli::JsonValue* e = v.Find("error")) {
                if (const cli::JsonValue* m = e->Find("message")) o.reason = m->text;
            }
        }
        VeskRecoveryDestroy(recovery);
        return o;
    }

    // Publishes nothing to a real broker: RecordingBridge keeps the messages, and the result
    // message is read for the verdict. Only Pump1 is published in this configuration, while the
    // wildcard makes the other points writable too.
    Outcome ThroughBridge(const std::string& point, const std::string& value) {
        mqtt::BridgeConfig config;
        std::string error;
        EXPECT_TRUE(mqtt::ParseBridgeConfig(
            "broker = mqtt://127.0.0.1\nnode = n1\npublish = Pump1\nwritable = *\n",
            [](const std::string&, std::string*) { return false; }, &config, &error))
            << error;
        VeskRecoveryOptions options = {};
        options.clientWindow = client;
        VeskRecovery* recovery = VeskRecoveryCreate(&options, 0);
        Outcome o;
        {
            testing::RecordingBridge bridge(config);
            bridge.SetRecovery(recovery);
            host::ClearSentCommands();
            bridge.ApplySet(mqtt::PointTopic(config, point) + "/set", value, false, 0);
            o.sent = Sent();
            // One result is due whether the value was accepted or refused. The check below keeps
            // the index valid when this expectation fails.
            EXPECT_EQ(bridge.published.size(), 1u);
            if (!bridge.published.empty()) {
                EXPECT_EQ(bridge.published[0].topic, mqtt::ResultTopic(config, point));
                cli::JsonValue v;
                EXPECT_TRUE(cli::ParseJson(bridge.published[0].payload, &v, &error));
                const cli::JsonValue* ok = v.Find("ok");
                o.accepted = ok != nullptr && ok->type == cli::JsonValue::kBool && ok->boolean;
                if (const cli::JsonValue* e = v.Find("error")) o.reason = e->text;
            }
        }
        VeskRecoveryDestroy(recovery);
        return o;
    }
};

struct DoorCase {
    const char* point;
    const char* value;   /* null: a text one longer than the runtime takes */
    const char* refusal; /* a part of the reason; null: accepted */
};

// The edges are chosen in pairs. A discrete command carries one byte: 255 fits, 256 would become 0
// and -1 would become 255, so both are refused. 0x7FFFFFFF is the largest signed 32-bit number,
// and 4294967296 is 2 to the 32nd, which needs a 33rd bit.
const DoorCase kDoorCases[] = {
    {"Motor1Run", "1", nullptr},
    {"Motor1Run", "off", nullptr},
    {"Motor1Run", "255", nullptr},
    {"Motor1Run", "256", "the command would carry 0"},
    {"Motor1Run", "-1", "the command would carry 255"},
    {"Motor1Run", "maybe", "does not parse as D (discrete)"},
    {"Count", "-7", nullptr},
    {"Count", "0x7FFFFFFF", nullptr},
    {"Count", "4294967296", "not a whole 32-bit number"},
    {"Count", "1.5", "does not parse as I (integer)"},
    {"Pump1.HiLimit", "42.5", nullptr},
    {"Pump1", "1e3", nullptr},
    {"Pump1", "warm", "does not parse as A (8-byte real)"},
    {"Pump1", "nan", "not a finite number"},
    {"Pump1", "1e999", "not a finite number"},
    {"Status", "Cleaning in progress", nullptr},
    {"Status", "42", nullptr},
    {"Status", nullptr, "the runtime takes at most 131"}, /* 132 characters */
    {"Area1", "1", "a alarmgroup point takes no writes"},
};

TEST_F(WritePathTest, EveryDoorAcceptsOrRefusesAValueAlike) {
    for (const DoorCase& c : kDoorCases) {
        const std::string value = c.value ? c.value : std::string(132, 'y');
        SCOPED_TRACE(std::string(c.point) + " = " + value.substr(0, 20));
        // A braced list is evaluated from left to right, so the doors run one after the other and
        // never mix their recorded commands.
        const Outcome doors[] = {ThroughCli(c.point, value), ThroughServe(c.point, value),
                                 ThroughBridge(c.point, value)};
        const char* names[] = {"vesk write", "vesk serve", "vesk-mqtt"};
        for (int d = 0; d < 3; ++d) {
            SCOPED_TRACE(names[d]);
            const Outcome& o = doors[d];
            if (c.refusal == nullptr) {
                EXPECT_TRUE(o.accepted) << o.reason;
                // This must stop the test rather than go on, because the next line indexes the
                // list. The first door is checked first, so its command is known to exist when the
                // others are compared with it.
                ASSERT_EQ(o.sent.size(), 1u);
                EXPECT_EQ(o.sent[0], doors[0].sent[0]) << "the same command from every door";
            } else {
                EXPECT_FALSE(o.accepted);
                EXPECT_NE(o.reason.find(c.refusal), std::string::npos) << o.reason;
                // For the first door this compares a reason with itself; the search for the
                // table's text above is what tests it.
                EXPECT_EQ(o.reason, doors[0].reason) << "the same reason from every door";
                EXPECT_TRUE(o.sent.empty()) << "a refused value sends nothing";
            }
        }
    }
}

}  // namespace
}  // namespace vesk
