/*
 * This file contains the host tests of the bridge's Sparkplug B edge node:
 * the payload through nanopb and back, the topics, and the session rules a
 * host relies on: seq from NBIRTH on without gaps and wrapping, bdSeq in
 * each will matching the NBIRTH after it, the births' and data's metrics,
 * and the commands read into rebirths and writes; and the configuration's
 * keys for Sparkplug and for several brokers.
 */
#include "tools/vesk-mqtt/sparkplug.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/vesk-mqtt/bridge_config.h"
#include "vesk.h"

namespace vesk {
namespace mqtt {
namespace sparkplug {
namespace {

const uint64_t kNow = 1798761600123ULL; /* 2027-01-01T00:00:00.123Z */

cli::Reading Real(double value, uint16_t quality = 0xC0) {
    cli::Reading r;
    r.type = VESK_REAL;
    r.kind = cli::Reading::kReal;
    r.real = value;
    r.quality = quality;
    return r;
}

// Serves discrete and integer points alike: the type says which, while the value sits in the same
// field.
cli::Reading Integer(int type, long long value) {
    cli::Reading r;
    r.type = type;
    r.kind = cli::Reading::kInteger;
    r.integer = value;
    r.quality = 0xC0;
    return r;
}

cli::Reading Text(const std::string& text) {
    cli::Reading r;
    r.type = VESK_MESSAGE;
    r.kind = cli::Reading::kText;
    r.text = text;
    r.quality = 0xC0;
    return r;
}

// A failed decode is recorded but does not stop the test, so the caller goes on with whatever was
// filled in.
Payload Decoded(const Outgoing& message) {
    Payload p;
    std::string error;
    EXPECT_TRUE(DecodePayload(message.payload, &p, &error)) << error;
    return p;
}

// The result points into p, so the payload must be kept in a variable for as long as the metric is
// used. Metrics sent by alias alone are passed over, even if their name string happened to match.
const Metric* Find(const Payload& p, const std::string& name) {
    for (const Metric& m : p.metrics) {
        if (m.hasName && m.name == name) return &m;
    }
    return nullptr;
}

// The order of the names matters to the tests below: places 0 to 3 are what readings and writes
// refer to, and the aliases are 1 to 4.
EdgeNode Plant() {
    return EdgeNode({"Plant1", "hmi1", "runtime"}, {"Pump1", "Motor1Run", "Count", "Banner"});
}

TEST(Sparkplug, APayloadComesBackAsItWent) {
    Payload in;
    in.hasTimestamp = true;
    in.timestamp = kNow;
    in.hasSeq = true;
    // 255 is the highest seq before it wraps to 0.
    in.seq = 255;
    Metric m;
    m.hasName = true;
    m.name = "Tank 1/Level";
    m.hasAlias = true;
    m.alias = 7;
    m.hasDatatype = true;
    m.datatype = kDouble;
    m.value.kind = Value::kDouble;
    m.value.doubleValue = -0.125;
    m.properties.push_back({"Quality", kInt32, {}});
    m.properties.back().value.kind = Value::kInt;
    m.properties.back().value.intValue = 0xC0;
    in.metrics.push_back(m);
    Metric n;
    n.hasAlias = true;
    n.alias = 8;
    // A metric can be null and carry no value; it must come back as null with kind kNone, not as a
    // zero.
    n.isNull = true;
    in.metrics.push_back(n);

    std::string bytes, error;
    ASSERT_TRUE(EncodePayload(in, &bytes, &error)) << error;
    Payload out;
    ASSERT_TRUE(DecodePayload(bytes, &out, &error)) << error;
    EXPECT_EQ(out.timestamp, kNow);
    ASSERT_TRUE(out.hasSeq);
    EXPECT_EQ(out.seq, 255u);
    ASSERT_EQ(out.metrics.size(), 2u);
    EXPECT_EQ(out.metrics[0].name, "Tank 1/Level");
    EXPECT_EQ(out.metrics[0].alias, 7u);
    EXPECT_EQ(out.metrics[0].datatype, uint32_t(kDouble));
    EXPECT_EQ(out.metrics[0].value.kind, Value::kDouble);
    EXPECT_EQ(out.metrics[0].value.doubleValue, -0.125);
    ASSERT_EQ(out.metrics[0].properties.size(), 1u);
    EXPECT_EQ(out.metrics[0].properties[0].key, "Quality");
    EXPECT_EQ(out.metrics[0].properties[0].value.intValue, 0xC0u);
    EXPECT_FALSE(out.metrics[1].hasName);
    EXPECT_TRUE(out.metrics[1].isNull);
    EXPECT_EQ(out.metrics[1].value.kind, Value::kNone);
}

TEST(Sparkplug, BytesThatAreNoPayloadAreRefused) {
    /* A good payload to cut, and bytes of the wrong wire types. */
    Payload in;
    in.hasTimestamp = true;
    in.timestamp = kNow;
    Metric m;
    m.hasName = true;
    m.name = "Pump1";
    in.metrics.push_back(m);
    std::string good, error;
    ASSERT_TRUE(EncodePayload(in, &good, &error));
    // The first case loses its last two bytes, so the metric's length runs past the end. The lone
    // 0xff has its continuation bit set with no byte after it.
    const std::string cases[] = {
        good.substr(0, good.size() - 2),
        std::string("\x12\x7f", 2),     /* metrics: a length past the end */
        std::string("\x0d\x01\x02", 3), /* timestamp as a fixed32 */
        std::string("\xff", 1),
    };
    for (const std::string& bytes : cases) {
        Payload out;
        EXPECT_FALSE(DecodePayload(bytes, &out, &error));
        EXPECT_FALSE(error.empty());
    }
}

TEST(Sparkplug, TopicsAndState) {
    EdgeNode node = Plant();
    EXPECT_EQ(node.WillForNextConnection(kNow).topic, "spBv1.0/Plant1/NDEATH/hmi1");
    EXPECT_EQ(node.NodeBirth(kNow).topic, "spBv1.0/Plant1/NBIRTH/hmi1");
    EXPECT_EQ(node.DeviceBirth({}, kNow).topic, "spBv1.0/Plant1/DBIRTH/hmi1/runtime");
    EXPECT_EQ(node.DeviceData({}, kNow).topic, "spBv1.0/Plant1/DDATA/hmi1/runtime");
    EXPECT_EQ(node.DeviceDeath(kNow).topic, "spBv1.0/Plant1/DDEATH/hmi1/runtime");
    EXPECT_EQ(node.NodeCommandTopic(), "spBv1.0/Plant1/NCMD/hmi1");
    EXPECT_EQ(node.DeviceCommandTopic(), "spBv1.0/Plant1/DCMD/hmi1/runtime");
    EXPECT_EQ(StateTopic("scada1"), "spBv1.0/STATE/scada1");

    // Key order and spaces do not matter. Text that is not JSON, nothing at all and a cut object
    // count as offline, so births waiting for a host are not released by a message that cannot be
    // read.
    const struct {
        const char* payload;
        bool online;
    } states[] = {
        {"{\"online\":true,\"timestamp\":1798761600123}", true},
        {"{ \"timestamp\": 1, \"online\" : true }", true},
        {"{\"online\":false,\"timestamp\":1798761600123}", false},
        {"OFFLINE", false},
        {"", false},
        {"{\"online\"", false},
    };
    for (const auto& s : states) EXPECT_EQ(StateSaysOnline(s.payload), s.online) << s.payload;
}

TEST(Sparkplug, NothingIsRetainedAndEveryMessageIsStamped) {
    EdgeNode node = Plant();
    // The elements of a braced list are evaluated from left to right, so the will is made before
    // the birth that carries its bdSeq.
    std::vector<Outgoing> all = {node.WillForNextConnection(kNow),
                                 node.NodeBirth(kNow),
                                 node.DeviceBirth({Real(12.5)}, kNow),
                                 node.DeviceData({{0, Real(13)}}, kNow),
                                 node.DeviceDeath(kNow),
                                 node.NodeDeath(kNow)};
    for (const Outgoing& o : all) {
        EXPECT_FALSE(o.retain) << o.topic;
        Payload p = Decoded(o);
        EXPECT_TRUE(p.hasTimestamp) << o.topic;
        EXPECT_EQ(p.timestamp, kNow) << o.topic;
    }
}

/* seq: NBIRTH 0, then every message the next, wrapping after 255; NDEATH
 * none and it takes no number; a rebirth starts at 0 again. */
TEST(Sparkplug, SeqRunsWithoutGapsFromEachNodeBirth) {
    EdgeNode node = Plant();
    node.WillForNextConnection(kNow);
    Payload birth = Decoded(node.NodeBirth(kNow));
    ASSERT_TRUE(birth.hasSeq);
    EXPECT_EQ(birth.seq, 0u);
    // The NBIRTH has used 0, so the first device message must carry 1.
    uint64_t expected = 1;
    // Message i must carry (i + 1) % 256, so 600 messages pass the wrap twice, at i = 255 and i =
    // 511. The four cases take turns so that births, data and deaths are shown to draw on one
    // shared counter.
    for (int i = 0; i < 600; ++i) {
        Outgoing o;
        switch (i % 4) {
            case 0:
                o = node.DeviceBirth({Real(i)}, kNow);
                break;
            case 1:
                o = node.DeviceData({{0, Real(i)}}, kNow);
                break;
            case 2:
                o = node.DeviceDeath(kNow);
                break;
            default:
                /* An NDEATH between them takes no number. */
                EXPECT_FALSE(Decoded(node.NodeDeath(kNow)).hasSeq);
                // Comes straight after the NDEATH and must still have the next number. Data
                // without a metric uses up a number too.
                o = node.DeviceData({}, kNow);
                break;
        }
        Payload p = Decoded(o);
        ASSERT_TRUE(p.hasSeq) << o.topic;
        ASSERT_EQ(p.seq, expected) << "message " << i << " " << o.topic;
        expected = (expected + 1) % 256;
    }
    // Without a restart the next number here would be 601 % 256 = 89. The birth must give 0
    // instead, and the device birth after it 1.
    EXPECT_EQ(Decoded(node.NodeBirth(kNow)).seq, 0u);
    EXPECT_EQ(Decoded(node.DeviceBirth({}, kNow)).seq, 1u);
}

uint64_t BdSeqOf(const Outgoing& o) {
    Payload p = Decoded(o);
    const Metric* m = Find(p, kBdSeqMetric);
    EXPECT_NE(m, nullptr) << o.topic;
    // EXPECT_NE does not end the function, so the null metric must be caught here. The value
    // returned instead lies outside 0 to 255 and so fails the caller's comparison as well.
    if (!m) return ~0ULL;
    EXPECT_EQ(m->datatype, uint32_t(kInt64));
    EXPECT_EQ(m->value.kind, Value::kLong);
    return m->value.longValue;
}

/* Each connection's will has a new bdSeq, 0 for the first and wrapping
 * after 255; the NBIRTH after it and a clean stop's NDEATH carry the same. */
TEST(Sparkplug, EachWillsBdSeqMatchesTheNodeBirthAfterIt) {
    EdgeNode node = Plant();
    // 260 connections go past the wrap: connection 255 has bdSeq 255, connection 256 has 0 again
    // and the last one has 3.
    for (uint64_t connection = 0; connection < 260; ++connection) {
        Outgoing will = node.WillForNextConnection(kNow);
        EXPECT_EQ(will.topic, "spBv1.0/Plant1/NDEATH/hmi1");
        EXPECT_FALSE(Decoded(will).hasSeq);
        uint64_t bdSeq = BdSeqOf(will);
        ASSERT_EQ(bdSeq, connection % 256);
        // Making the will is what moves bdSeq on; births and the node's death merely repeat it. If
        // a birth moved it, a host could not match a later NDEATH to the session it ends.
        ASSERT_EQ(BdSeqOf(node.NodeBirth(kNow)), bdSeq);
        /* A rebirth on the same connection keeps it. */
        ASSERT_EQ(BdSeqOf(node.NodeBirth(kNow)), bdSeq);
        ASSERT_EQ(BdSeqOf(node.NodeDeath(kNow)), bdSeq);
    }
}

TEST(Sparkplug, NodeBirthCarriesRebirthControl) {
    EdgeNode node = Plant();
    node.WillForNextConnection(kNow);
    Payload p = Decoded(node.NodeBirth(kNow));
    const Metric* rebirth = Find(p, kRebirthMetric);
    ASSERT_NE(rebirth, nullptr);
    EXPECT_EQ(rebirth->datatype, uint32_t(kBoolean));
    EXPECT_EQ(rebirth->value.kind, Value::kBool);
    // The birth announces the control as false; a host asks for a rebirth by writing true to the
    // same name, as the NodeCommandRebirth test does.
    EXPECT_FALSE(rebirth->value.boolValue);
}

/* DBIRTH: every point, in the bridge's order, with name, alias (place + 1),
 * datatype by the point's type, value and quality property. */
TEST(Sparkplug, DeviceBirthHasEveryMetricWithNameAliasTypeQualityAndValue) {
    EdgeNode node = Plant();
    // The quality differs from the helper's default of 0xC0, so the check below shows that it
    // comes from the reading.
    cli::Reading pump = Real(12.5, 0x18);
    pump.hasTime = true;
    // A FILETIME counts 100 ns steps from 1601, so milliseconds since 1970 are multiplied by 10000
    // and the distance between the two starts is added.
    pump.time = 116444736000000000ULL + 1798761600123ULL * 10000; /* FILETIME of kNow */
    // The message is stamped 5 ms later than the pump's own time, which lets the checks tell the
    // two sources of a metric's timestamp apart.
    Payload p = Decoded(node.DeviceBirth(
        {pump, Integer(VESK_DISCRETE, 1), Integer(VESK_INTEGER, -42), Text("Line A up")},
        kNow + 5));
    ASSERT_EQ(p.metrics.size(), 4u);
    const struct {
        const char* name;
        uint32_t datatype;
        Value::Kind kind;
        uint32_t quality;
    } want[] = {
        {"Pump1", kDouble, Value::kDouble, 0x18},
        {"Motor1Run", kUInt8, Value::kInt, 0xC0},
        {"Count", kInt32, Value::kInt, 0xC0},
        {"Banner", kString, Value::kString, 0xC0},
    };
    for (size_t i = 0; i < 4; ++i) {
        const Metric& m = p.metrics[i];
        EXPECT_EQ(m.name, want[i].name);
        EXPECT_TRUE(m.hasAlias);
        EXPECT_EQ(m.alias, i + 1);
        EXPECT_EQ(m.datatype, want[i].datatype) << m.name;
        EXPECT_EQ(m.value.kind, want[i].kind) << m.name;
        ASSERT_EQ(m.properties.size(), 1u);
        EXPECT_EQ(m.properties[0].key, kQualityProperty);
        EXPECT_EQ(m.properties[0].type, uint32_t(kInt32));
        EXPECT_EQ(m.properties[0].value.intValue, want[i].quality) << m.name;
        EXPECT_TRUE(m.hasTimestamp);
    }
    EXPECT_EQ(p.metrics[0].value.doubleValue, 12.5);
    EXPECT_EQ(p.metrics[0].timestamp, kNow); /* the point's own time */
    EXPECT_EQ(p.metrics[1].value.intValue, 1u);
    // Signed integers travel in the unsigned 32-bit field as two's complement: -42 is sent as
    // 4294967254 and needs the cast to be read back.
    EXPECT_EQ(static_cast<int32_t>(p.metrics[2].value.intValue), -42);
    EXPECT_EQ(p.metrics[2].timestamp, kNow + 5); /* none of its own: the message's */
    EXPECT_EQ(p.metrics[3].value.stringValue, "Line A up");
}

TEST(Sparkplug, AliasesStayWhenPointsAreAdded) {
    EdgeNode node = Plant();
    // New points go to the end of the list. Since an alias is the place plus one, inserting before
    // existing points would give a host's known aliases to other points.
    node.AddPoints({"Tank1Level"});
    // No readings are passed, yet the birth still lists the five points, so a host learns the
    // names and aliases even of points that have no value.
    Payload p = Decoded(node.DeviceBirth({}, kNow));
    ASSERT_EQ(p.metrics.size(), 5u);
    EXPECT_EQ(p.metrics[0].name, "Pump1");
    EXPECT_EQ(p.metrics[0].alias, 1u);
    EXPECT_EQ(p.metrics[4].name, "Tank1Level");
    EXPECT_EQ(p.metrics[4].alias, 5u);
    /* No reading yet: null, with the quality it has. */
    EXPECT_TRUE(p.metrics[4].isNull);
}

TEST(Sparkplug, DeviceDataCarriesOnlyTheChangesByAlias) {
    EdgeNode node = Plant();
    // The first number of each pair is the place in the point list, not the alias: place 2 becomes
    // alias 3 and place 0 alias 1. The metrics keep the order in which the changes were given.
    Payload p = Decoded(node.DeviceData({{2, Integer(VESK_INTEGER, 7)}, {0, Real(13.25)}}, kNow));
    ASSERT_EQ(p.metrics.size(), 2u);
    EXPECT_FALSE(p.metrics[0].hasName);
    EXPECT_EQ(p.metrics[0].alias, 3u);
    EXPECT_EQ(p.metrics[0].value.intValue, 7u);
    EXPECT_FALSE(p.metrics[1].hasName);
    EXPECT_EQ(p.metrics[1].alias, 1u);
    EXPECT_EQ(p.metrics[1].value.doubleValue, 13.25);
    /* A point outside the list is no metric. */
    EXPECT_TRUE(Decoded(node.DeviceData({{9, Real(1)}}, kNow)).metrics.empty());
}

// Encodes the metrics as a host's command would arrive, with a timestamp but no seq.
std::string CommandBytes(std::vector<Metric> metrics) {
    Payload p;
    p.hasTimestamp = true;
    p.timestamp = kNow;
    p.metrics = std::move(metrics);
    std::string bytes, error;
    EXPECT_TRUE(EncodePayload(p, &bytes, &error)) << error;
    return bytes;
}

// The datatype and the value are set independently, so a test can pair them wrongly or leave the
// value out altogether.
Metric ByAlias(uint64_t alias, uint32_t datatype, Value value) {
    Metric m;
    m.hasAlias = true;
    m.alias = alias;
    m.hasDatatype = true;
    m.datatype = datatype;
    m.value = value;
    return m;
}

Value Bool(bool b) {
    Value v;
    v.kind = Value::kBool;
    v.boolValue = b;
    return v;
}

// One 32-bit unsigned field serves the integer types up to 32 bits; a negative number is passed in
// as its cast, and the datatype later decides how it is read.
Value Int(uint32_t i) {
    Value v;
    v.kind = Value::kInt;
    v.intValue = i;
    return v;
}

Value Double(double d) {
    Value v;
    v.kind = Value::kDouble;
    v.doubleValue = d;
    return v;
}

Value String(const std::string& s) {
    Value v;
    v.kind = Value::kString;
    v.stringValue = s;
    return v;
}

TEST(Sparkplug, NodeCommandRebirth) {
    EdgeNode node = Plant();
    Metric rebirth;
    rebirth.hasName = true;
    rebirth.name = kRebirthMetric;
    rebirth.hasDatatype = true;
    rebirth.datatype = kBoolean;
    const struct {
        Value value;
        bool rebirth;
        size_t refused;
    } cases[] = {{Bool(true), true, 0}, {Bool(false), false, 0}, {Int(1), false, 1}};
    for (const auto& c : cases) {
        rebirth.value = c.value;
        Command command;
        std::string error;
        // ReadCommand still succeeds when a metric is refused; the refusal is listed in the
        // command.
        ASSERT_TRUE(
            node.ReadCommand("spBv1.0/Plant1/NCMD/hmi1", CommandBytes({rebirth}), &command, &error))
            << error;
        EXPECT_EQ(command.rebirth, c.rebirth);
        EXPECT_EQ(command.refused.size(), c.refused);
        EXPECT_TRUE(command.writes.empty());
    }
}

/* DCMD metrics into the set path's value texts, by alias or by name. */
TEST(Sparkplug, DeviceCommandWritesGoToTheSetPathAsText) {
    EdgeNode node = Plant();
    Metric byName;
    byName.hasName = true;
    byName.name = "Banner";
    byName.value = String("Line B down");
    // The point is the place, one less than the alias. The datatype decides the sign: -5 arrives
    // as 4294967291 and becomes "-5" under kInt32, while 4000000000 under kUInt32 must not turn
    // negative. Doubles become short text, so 0.1 stays "0.1". Ranges are not checked at this
    // stage: 200 for the discrete point is passed on as it is. The Banner metric has no datatype
    // and is still taken.
    const struct {
        Metric metric;
        size_t point;
        const char* text;
    } cases[] = {
        {ByAlias(2, kBoolean, Bool(true)), 1, "1"},
        {ByAlias(2, kBoolean, Bool(false)), 1, "0"},
        {ByAlias(2, kUInt8, Int(200)), 1, "200"},
        {ByAlias(3, kInt32, Int(static_cast<uint32_t>(-5))), 2, "-5"},
        {ByAlias(3, kUInt32, Int(4000000000u)), 2, "4000000000"},
        {ByAlias(1, kDouble, Double(42.5)), 0, "42.5"},
        {ByAlias(1, kDouble, Double(0.1)), 0, "0.1"},
        {byName, 3, "Line B down"},
    };
    for (const auto& c : cases) {
        Command command;
        std::string error;
        ASSERT_TRUE(node.ReadCommand("spBv1.0/Plant1/DCMD/hmi1/runtime", CommandBytes({c.metric}),
                                     &command, &error))
            << error;
        // ASSERT, because the lines below index writes[0].
        ASSERT_EQ(command.writes.size(), 1u) << c.text;
        EXPECT_EQ(command.writes[0].point, c.point);
        EXPECT_EQ(command.writes[0].value, c.text);
        EXPECT_TRUE(command.refused.empty());
    }
}

TEST(Sparkplug, DeviceCommandMetricsItCannotTakeAreRefusedTheRestTaken) {
    EdgeNode node = Plant();
    Metric unknownName;
    unknownName.hasName = true;
    unknownName.name = "pump1"; /* names count letter case */
    // A null metric and, further down, one that has no value but is not marked null: two separate
    // ways to carry nothing to write.
    Metric null = ByAlias(1, kDouble, Value());
    null.isNull = true;
    Command command;
    std::string error;
    // Aliases start at 1 and Plant has four points, so 0 and 5 both miss. With the wrong letter
    // case, the null and the missing value, that makes five refusals. The good write stands last,
    // which shows that the refusals before it do not end the reading.
    ASSERT_TRUE(node.ReadCommand(
        "spBv1.0/Plant1/DCMD/hmi1/runtime",
        CommandBytes({ByAlias(0, kDouble, Double(1)), ByAlias(5, kDouble, Double(1)), unknownName,
                      null, ByAlias(1, kDouble, Value()), ByAlias(1, kDouble, Double(3))}),
        &command, &error))
        << error;
    ASSERT_EQ(command.writes.size(), 1u);
    EXPECT_EQ(command.writes[0].value, "3");
    EXPECT_EQ(command.refused.size(), 5u);
}

TEST(Sparkplug, CommandsOfOtherTopicsOrBadBytesAreRefused) {
    EdgeNode node = Plant();
    const struct {
        const char* topic;
        std::string payload;
    } cases[] = {
        {"spBv1.0/Plant1/DCMD/hmi2/runtime", CommandBytes({})},
        {"spBv1.0/Plant2/NCMD/hmi1", CommandBytes({})},
        {"spBv1.0/Plant1/DDATA/hmi1/runtime", CommandBytes({})},
        {"spBv1.0/Plant1/DCMD/hmi1/runtime", std::string("\x12\x7f", 2)},
        {"spBv1.0/Plant1/DCMD/hmi1/runtime", std::string(70000, '\0')},
    };
    for (const auto& c : cases) {
        Command command;
        std::string error;
        EXPECT_FALSE(node.ReadCommand(c.topic, c.payload, &command, &error)) << c.topic;
        EXPECT_FALSE(error.empty());
    }
}

/* Names and texts travel as UTF-8; the host build's code page is
 * Windows-1252. */
TEST(Sparkplug, TextsBetweenTheCodePageAndUtf8) {
    // The table is read in both directions. Length can change on the way: the single byte 0x80 is
    // the euro sign in Windows-1252 and takes three bytes in UTF-8. Some literals are split
    // because a hex escape takes in as many hex digits as follow, and the "b" and "e" of the next
    // letters would count as digits.
    const struct {
        std::string codePage, utf8;
    } both[] = {
        {"Pump1", "Pump1"},
        {"\xdc"
         "bersicht",
         "\xc3\x9c"
         "bersicht"},
        {"\x80 5", "\xe2\x82\xac 5"},
        {"", ""},
    };
    for (const auto& c : both) {
        EXPECT_EQ(cli::Utf8Of(c.codePage), c.utf8);
        std::string back;
        EXPECT_TRUE(cli::CodePageOfUtf8(c.utf8, &back)) << c.utf8;
        EXPECT_EQ(back, c.codePage);
    }
    const char* refused[] = {
        "\xe6\xbc\xa2",     /* a character Windows-1252 lacks */
        "\xc3",             /* cut */
        "\xc0\xaf",         /* overlong */
        "\xed\xa0\x80",     /* a surrogate */
        "\xf4\x90\x80\x80", /* past U+10FFFF */
        "a\x9c"
        "b", /* a continuation byte alone */
    };
    for (const char* utf8 : refused) {
        // A refused text must leave the output as it was, so a caller never sees half a
        // conversion.
        std::string out = "kept";
        EXPECT_FALSE(cli::CodePageOfUtf8(utf8, &out)) << utf8;
        EXPECT_EQ(out, "kept");
    }

    // The node is given its point names in the code page, as the library uses them; conversion
    // happens when a payload is made or read.
    EdgeNode node({"Plant1", "hmi1", "runtime"}, {"Zul\xe4uft", "Banner"});
    Payload birth = Decoded(node.DeviceBirth({Real(1), Text("Gr\xfc\xdf"
                                                            "e")},
                                             kNow));
    EXPECT_EQ(birth.metrics[0].name, "Zul\xc3\xa4uft");
    EXPECT_EQ(birth.metrics[1].value.stringValue,
              "Gr\xc3\xbc\xc3\x9f"
              "e");

    Metric byName;
    byName.hasName = true;
    // The host sends back the UTF-8 name it saw in the birth. It has to be converted before it is
    // compared with the point list, or it would match no point.
    byName.name = "Zul\xc3\xa4uft";
    byName.value = Double(2);
    Metric text = ByAlias(2, kString, String("\xe2\x82\xac 5"));
    // Valid UTF-8 that the code page cannot hold: it is refused with a reason, not written with a
    // replacement character, and the two writes beside it still go through.
    Metric lacking = ByAlias(2, kString, String("\xe6\xbc\xa2"));
    Command command;
    std::string error;
    ASSERT_TRUE(node.ReadCommand("spBv1.0/Plant1/DCMD/hmi1/runtime",
                                 CommandBytes({byName, text, lacking}), &command, &error))
        << error;
    ASSERT_EQ(command.writes.size(), 2u);
    EXPECT_EQ(command.writes[0].point, 0u);
    EXPECT_EQ(command.writes[1].value, "\x80 5");
    ASSERT_EQ(command.refused.size(), 1u);
    EXPECT_NE(command.refused[0].find("code page"), std::string::npos) << command.refused[0];
}

TEST(Sparkplug, FileTimesToEpochMilliseconds) {
    EXPECT_EQ(FileTimeToEpochMs(116444736000000000ULL), 0u);
    // 12345678 steps of 100 ns are 1234.5678 ms; the fraction is cut off, not rounded.
    EXPECT_EQ(FileTimeToEpochMs(116444736000000000ULL + 12345678), 1234u);
    // A time before 1970 gives 0. A plain unsigned subtraction would wrap round to a huge number.
    EXPECT_EQ(FileTimeToEpochMs(0), 0u);
}

const char kSparkplugBase[] =
    "broker = mqtt://127.0.0.1:1883\nnode = hmi1\npublish = Pump1\npayload = sparkplug\n"
    "group = Plant1\n";

bool Parse(const std::string& text, BridgeConfig* c, std::string* error) {
    return ParseBridgeConfig(text, EnvLookup(), c, error);
}

TEST(SparkplugConfig, TheKeysOfAnEdgeNode) {
    BridgeConfig c;
    std::string error;
    ASSERT_TRUE(Parse(kSparkplugBase, &c, &error)) << error;
    EXPECT_EQ(c.payload, PayloadKind::kSparkplug);
    EXPECT_EQ(c.group, "Plant1");
    EXPECT_EQ(c.device, "runtime");
    EXPECT_TRUE(c.primaryHost.empty());
    // Nothing in the text sets retain: its default follows the payload kind, off for Sparkplug and
    // on for JSON, as the end of this test shows.
    EXPECT_FALSE(c.retain);
    // The same config object is parsed into again. An explicit "retain = no" is allowed with
    // Sparkplug because it agrees with the default; "yes" is among the refused settings below.
    ASSERT_TRUE(
        Parse(std::string(kSparkplugBase) + "device = line2\nprimary_host = scada1\nretain = no\n",
              &c, &error))
        << error;
    EXPECT_EQ(c.device, "line2");
    EXPECT_EQ(c.primaryHost, "scada1");
    std::string summary = Summary(c);
    EXPECT_NE(summary.find("payload: sparkplug\n"), std::string::npos) << summary;
    EXPECT_NE(summary.find("group: Plant1\n"), std::string::npos) << summary;
    EXPECT_NE(summary.find("primary_host: scada1\n"), std::string::npos) << summary;

    /* The JSON topics stay the default. */
    ASSERT_TRUE(Parse("broker = mqtt://127.0.0.1\nnode = hmi1\npublish = Pump1\n", &c, &error));
    // The object last held a Sparkplug configuration, so these checks also show that payload and
    // retain do not linger from an earlier parse.
    EXPECT_EQ(c.payload, PayloadKind::kJson);
    EXPECT_TRUE(c.retain);
}

TEST(SparkplugConfig, RefusedSettings) {
    // The error needs to contain the given text, not equal it. Rows that hold just one or two keys
    // still expect the error of the bad line, so a bad value is reported ahead of the required
    // keys that are absent. In a name, a slash would add a topic level, and + and # are MQTT
    // wildcards. An unencrypted broker is taken on the loopback address but refused on another
    // host.
    const struct {
        std::string text;
        const char* error;
    } cases[] = {
        {"broker = mqtt://127.0.0.1\nnode = hmi1\npublish = Pump1\npayload = sparkplug\n",
         "payload = sparkplug needs group"},
        {std::string(kSparkplugBase) + "retain = yes\n", "never retained"},
        {std::string(kSparkplugBase) + "group = Plant2\n", "line 6: group is given twice"},
        {"broker = mqtt://127.0.0.1\nnode = hmi1\npublish = Pump1\ngroup = Plant1\n",
         "group is for payload = sparkplug"},
        {"broker = mqtt://127.0.0.1\nnode = hmi1\npublish = Pump1\nprimary_host = h\n",
         "primary_host is for payload = sparkplug"},
        {"payload = protobuf\n", "line 1: payload must be json or sparkplug"},
        {"payload = sparkplug\ngroup = Plant/1\n", "line 2: group must be"},
        {"device = line+2\n", "line 1: device must be"},
        {"primary_host = #\n", "line 1: primary_host must be"},
        {std::string(kSparkplugBase) + "broker = mqtt://10.0.0.1\n", "line 6: broker: plain"},
        {std::string(kSparkplugBase) + "broker = mqtts://broker.plant.example\n", "needs tls_ca"},
    };
    for (const auto& c : cases) {
        BridgeConfig config;
        std::string error;
        EXPECT_FALSE(Parse(c.text, &config, &error)) << c.text;
        // Comparing the text makes sure that the setting was refused for the intended reason and
        // not for some other one.
        EXPECT_NE(error.find(c.error), std::string::npos) << error << " / " << c.text;
    }
}

TEST(SparkplugConfig, SeveralBrokersInTheFilesOrder) {
    BridgeConfig c;
    std::string error;
    ASSERT_TRUE(
        Parse("broker = mqtt://127.0.0.1:1884\nbroker = mqtts://b.plant.example\n"
              "broker = mqtt://[::1]:1885\ntls_ca = ca.pem\nnode = hmi1\n"
              "publish = Pump1\n",
              &c, &error))
        << error;
    // The order of the file is kept. The second broker names no port and gets 8883, the usual one
    // for MQTT over TLS; the third loses the brackets around its IPv6 address.
    ASSERT_EQ(c.brokers.size(), 3u);
    EXPECT_FALSE(c.brokers[0].tls);
    EXPECT_EQ(c.brokers[0].port, 1884);
    EXPECT_TRUE(c.brokers[1].tls);
    EXPECT_EQ(c.brokers[1].host, "b.plant.example");
    EXPECT_EQ(c.brokers[1].port, 8883);
    EXPECT_EQ(c.brokers[2].host, "::1");
    EXPECT_EQ(c.brokers[2].port, 1885);
    /* The first is the one of a single-broker file. */
    EXPECT_FALSE(c.tls);
    // The single-broker fields repeat the first entry of the list, so the two must be kept in
    // step.
    EXPECT_EQ(c.host, "127.0.0.1");
    EXPECT_EQ(c.port, 1884);
    std::string summary = Summary(c);
    // The summary shows the port in use, so the 8883 that the file left out is written in full.
    EXPECT_NE(summary.find("broker: mqtt://127.0.0.1:1884\nbroker: mqtts://b.plant.example:8883\n"
                           "broker: mqtt://::1:1885\ntls_ca: ca.pem\n"),
              std::string::npos)
        << summary;

    // Nine broker lines, one over the limit. The ninth is the one reported, and the remaining
    // required keys follow so that nothing else is amiss.
    std::string many;
    for (int i = 0; i < 9; ++i)
        many += "broker = mqtt://127.0.0.1:" + std::to_string(1880 + i) + "\n";
    EXPECT_FALSE(Parse(many + "node = hmi1\npublish = Pump1\n", &c, &error));
    EXPECT_NE(error.find("line 9: at most 8 brokers"), std::string::npos) << error;
}

// The topic alone is set; it serves as the message's identity when the order is compared.
Outgoing Message(const std::string& topic) {
    Outgoing o;
    o.topic = topic;
    return o;
}

/* What a failed broker had not acknowledged goes back before what waits,
 * in the order sent; past the limit the oldest are dropped and counted. */
TEST(SeveralBrokers, UnacknowledgedMessagesGoBackToTheQueuesFront) {
    // In the fourth row four messages meet a limit of 3, so the oldest, "a", is dropped and
    // counted. In the last row the waiting messages already fill the queue, and both returned ones
    // are lost: what was sent first is the oldest and goes first.
    const struct {
        size_t limit;
        std::vector<std::string> waiting, unacked;
        std::vector<std::string> after;
        uint64_t dropped;
    } cases[] = {
        {10, {"c", "d"}, {"a", "b"}, {"a", "b", "c", "d"}, 0},
        {10, {}, {"a", "b"}, {"a", "b"}, 0},
        {10, {"c"}, {}, {"c"}, 0},
        {3, {"c", "d"}, {"a", "b"}, {"b", "c", "d"}, 1},
        {2, {"c", "d"}, {"a", "b"}, {"c", "d"}, 2},
    };
    for (const auto& c : cases) {
        OutgoingQueue queue(c.limit);
        // No row has more waiting messages than its limit, so the drops counted below come from
        // PushFront.
        for (const std::string& t : c.waiting) queue.Push(Message(t));
        std::vector<Outgoing> unacked;
        for (const std::string& t : c.unacked) unacked.push_back(Message(t));
        queue.PushFront(unacked);
        std::vector<std::string> after;
        // Front is read before the loop's Pop removes the message.
        for (; !queue.Empty(); queue.Pop()) after.push_back(queue.Front().topic);
        EXPECT_EQ(after, c.after);
        // Read after the queue was emptied, so it also shows that Pop does not count as a drop.
        EXPECT_EQ(queue.Dropped(), c.dropped);
    }
}

}  // namespace
}  // namespace sparkplug
}  // namespace mqtt
}  // namespace vesk
