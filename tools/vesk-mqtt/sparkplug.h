/*
 * This file contains the interface of the bridge's Sparkplug B 3.0 edge
 * node: the payload (encoded and decoded through nanopb from
 * sparkplug_b.proto), the topic namespace spBv1.0/<group>/<type>/<node>[/
 * <device>], and the session rules of one edge node whose one device is the
 * runtime: the birth/death sequence number (bdSeq) that ties each
 * connection's will to the births after it, the message sequence number
 * (seq) that a host checks for gaps, the births with every metric's name,
 * alias, datatype and quality, the data by alias, and the commands a host
 * sends (a rebirth, writes).
 *
 * Nothing here talks to a broker or to the runtime: the bridge hands in
 * readings and the time, and sends the messages it gets back. Names and
 * texts travel as UTF-8, turned from and into the runtime's code page.
 */
#ifndef VESK_TOOLS_VESK_MQTT_SPARKPLUG_H
#define VESK_TOOLS_VESK_MQTT_SPARKPLUG_H

#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

#include "tools/kit/reading.h"
#include "tools/vesk-mqtt/bridge_state.h"

namespace vesk {
namespace mqtt {
namespace sparkplug {

/* The datatype codes of metrics and properties that the bridge uses or
 * reads. */
enum DataType : uint32_t {
    kInt8 = 1,
    kInt16 = 2,
    kInt32 = 3,
    kInt64 = 4,
    kUInt8 = 5,
    kUInt16 = 6,
    kUInt32 = 7,
    kUInt64 = 8,
    kFloat = 9,
    kDouble = 10,
    kBoolean = 11,
    kString = 12,
    kDateTime = 13,
    kText = 14,
};

/* One value as the payload carries it: which field of the value's oneof is
 * set, and its content. */
struct Value {
    enum Kind { kNone, kInt, kLong, kFloat, kDouble, kBool, kString } kind = kNone;
    uint32_t intValue = 0;
    uint64_t longValue = 0;
    float floatValue = 0;
    double doubleValue = 0;
    bool boolValue = false;
    std::string stringValue;
};

struct Property {
    std::string key;
    uint32_t type = 0;
    Value value;
};

struct Metric {
    bool hasName = false;
    std::string name;
    bool hasAlias = false;
    uint64_t alias = 0;
    bool hasTimestamp = false;
    uint64_t timestamp = 0;
    bool hasDatatype = false;
    uint32_t datatype = 0;
    bool isNull = false;
    std::vector<Property> properties;
    Value value;
};

struct Payload {
    bool hasTimestamp = false;
    uint64_t timestamp = 0;
    bool hasSeq = false;
    uint64_t seq = 0;
    std::vector<Metric> metrics;
};

/* The payload's bytes. False with `error` when nanopb refuses it. */
bool EncodePayload(const Payload& payload, std::string* out, std::string* error);

/* The payload in `bytes`. False with `error` for bytes that are no such
 * payload (a wrong wire type, a cut message, a name with a zero byte). */
bool DecodePayload(const std::string& bytes, Payload* out, std::string* error);

/* ---- names ---- */

/* The name of the metric that asks for a rebirth, and of the birth/death
 * sequence number. */
extern const char kRebirthMetric[];
extern const char kBdSeqMetric[];
/* The property that carries a metric's quality (Int32, the runtime's
 * quality word). */
extern const char kQualityProperty[];

/* spBv1.0/<group>/<type>/<node>, and /<device> after it when one is given. */
std::string Topic(const std::string& group, const std::string& type, const std::string& node,
                  const std::string& device = "");

/* spBv1.0/STATE/<host>, where a primary host tells whether it is online. */
std::string StateTopic(const std::string& host);

/* Whether a STATE payload ({"online":true,"timestamp":...}) says online;
 * false for one that says offline or cannot be read. */
bool StateSaysOnline(const std::string& payload);

/* Milliseconds since the epoch of a FILETIME (100 ns units since 1601);
 * 0 for one before the epoch. */
uint64_t FileTimeToEpochMs(uint64_t fileTime);

/* ---- the session ---- */

struct EdgeConfig {
    std::string group;
    std::string node;
    std::string device = "runtime";
};

/* One write a DCMD asks for: the point (an index into the edge node's
 * points) and the value as the bridge's set path takes it. */
struct Write {
    size_t point = 0;
    std::string value;
};

struct Command {
    bool rebirth = false;             /* an NCMD asked for a rebirth */
    std::vector<Write> writes;        /* a DCMD's writes, in the message's order */
    std::vector<std::string> refused; /* why a metric of the command was not taken */
    bool hasTimestamp = false;        /* the payload's timestamp: when the host sent it */
    uint64_t timestamp = 0;           /* ms since the epoch */
};

/* The largest command message the bridge reads; a larger one is refused. */
constexpr size_t kMaxCommandPayload = 64 * 1024;

class EdgeNode {
public:
    /* `points` are the bridge's own list of what it publishes; a point's
     * alias is its place in that list plus one, so it stays the same across
     * rebirths and reconnections whatever the runtime's tag indexes are. */
    EdgeNode(EdgeConfig config, std::vector<std::string> points);

    const EdgeConfig& config() const { return config_; }
    const std::vector<std::string>& points() const { return points_; }
    /* Appends points (a tags file read again matched new ones); the
     * aliases of the points before stay. A new DBIRTH must follow. */
    void AddPoints(const std::vector<std::string>& points);

    /* The NDEATH to set as the will of the next connection: the bdSeq is
     * advanced (0 for the first connection, wrapping after 255) and the
     * NBIRTH after that connection carries the same. */
    Outgoing WillForNextConnection(uint64_t nowMs);
    /* The NDEATH of the connection in force, for a clean stop. */
    Outgoing NodeDeath(uint64_t nowMs) const;
    /* NBIRTH: seq 0, with bdSeq and Node Control/Rebirth. */
    Outgoing NodeBirth(uint64_t nowMs);
    /* DBIRTH: every point, readings[i] being points()[i]'s, with its name,
     * alias, datatype, quality and value. */
    Outgoing DeviceBirth(const std::vector<cli::Reading>& readings, uint64_t nowMs);
    /* DDATA: the changed points, by alias alone. */
    Outgoing DeviceData(const std::vector<std::pair<size_t, cli::Reading>>& changes,
                        uint64_t nowMs);
    /* DDEATH: the runtime is down. */
    Outgoing DeviceDeath(uint64_t nowMs);

    /* The topics the edge node subscribes to. */
    std::string NodeCommandTopic() const;
    std::string DeviceCommandTopic() const;

    /* Reads an NCMD or DCMD of this edge node. False with `error` for a
     * topic that is neither or a payload that cannot be decoded; a metric
     * it cannot take (an unknown alias or name, a value of no use) goes to
     * the command's `refused` and the rest are taken. */
    bool ReadCommand(const std::string& topic, const std::string& payload, Command* out,
                     std::string* error) const;

    uint8_t bdSeq() const { return bdSeq_; }
    /* The seq the next message after NBIRTH carries. */
    uint8_t nextSeq() const { return seq_; }

private:
    /* The message of `type` with the next seq, and without one. */
    Outgoing Sequenced(const std::string& type, bool device, Payload payload);
    Outgoing Make(const std::string& type, bool device, const Payload& payload) const;

    EdgeConfig config_;
    std::vector<std::string> points_;
    bool connected_ = false; /* a will was made, so bdSeq_ is in use */
    uint8_t bdSeq_ = 0;
    uint8_t seq_ = 0;
};

/* The metric of a reading: its datatype from the point's type (UInt8 for a
 * discrete, Int32 for an integer, Double for a real, String for a
 * message), its value, its quality as a property and its time. */
Metric MetricOfReading(const cli::Reading& reading);

/* The value text the bridge's set path takes for a command's metric: a
 * Boolean as 1 or 0, a number as its decimal text, a string in the
 * runtime's code page (refused when it is no UTF-8 or holds a character
 * the code page lacks).
 * False with `reason` for a null value, one with no value, or bytes. */
bool WriteTextOfMetric(const Metric& metric, std::string* text, std::string* reason);

}  // namespace sparkplug
}  // namespace mqtt
}  // namespace vesk

#endif
