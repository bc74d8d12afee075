/*
 * This file contains the bridge's Sparkplug B 3.0 edge node: the payload
 * between its C++ form and nanopb's structures, the topics, and the session
 * (bdSeq, seq, births, data, deaths and commands).
 */
#include "tools/vesk-mqtt/sparkplug.h"

#include <pb_decode.h>
#include <pb_encode.h>
#include <string.h>

#include <memory>

#include "sparkplug_b.pb.h"
#include "vesk.h"

namespace vesk {
namespace mqtt {
namespace sparkplug {

// Turns the bridge's readings into encoded messages and a host's command bytes back into writes.
// Outbound, an EdgeNode method fills a Payload, Sequenced or Make adds seq and topic, and
// EncodePayload serialises it through Build. Inbound, ReadCommand checks the topic and size,
// decodes with DecodePayload and maps each metric to a point. bdSeq_, seq_ and the point list are
// the shared state, and a point's alias is its index plus one in both directions. For each
// connection the order is WillForNextConnection, NodeBirth, DeviceBirth, then data: the will fixes
// the bdSeq that the birth repeats, and NodeBirth restarts seq.
const char kRebirthMetric[] = "Node Control/Rebirth";
const char kBdSeqMetric[] = "bdSeq";
const char kQualityProperty[] = "Quality";

namespace {

using PbPayload = vesk_sparkplug_Payload;
using PbMetric = vesk_sparkplug_Payload_Metric;
using PbPropertyValue = vesk_sparkplug_Payload_PropertyValue;

const char kNamespace[] = "spBv1.0";

// nanopb's pointer fields are non-const, so constness is cast away here. The result points into
// `text`, which must outlive the encoding and must not be changed through this pointer.
char* Chars(const std::string& text) {
    return const_cast<char*>(text.c_str());
}

/* The nanopb structures that point into one Payload while it is encoded. */
struct Encoding {
    // Holds raw pointers into the three vectors below and into the strings of the Payload given to
    // Build. That Payload must therefore stay alive and unchanged until encoding ends, and a
    // copied Encoding would still point into the first one.
    PbPayload payload = vesk_sparkplug_Payload_init_zero;
    std::vector<PbMetric> metrics;
    // One inner list per metric, at the metric's own index; `values` is laid out the same way, so
    // key k and value k of metric i belong together.
    std::vector<std::vector<char*>> keys;
    std::vector<std::vector<PbPropertyValue>> values;
};

// Metrics and properties are different nanopb types with the same value field names but their own
// tag numbers, so the type is a template parameter and the tags come from the caller. The tag set
// in which_value decides which union member nanopb encodes, so tag and member must be set as a
// pair.
template <typename Pb>
void SetValue(const Value& v, Pb* out, pb_size_t intTag, pb_size_t longTag, pb_size_t floatTag,
              pb_size_t doubleTag, pb_size_t boolTag, pb_size_t stringTag) {
    switch (v.kind) {
        case Value::kNone:
            // Tag 0 selects no member of the union, so the encoder writes no value at all.
            out->which_value = 0;
            break;
        case Value::kInt:
            out->which_value = intTag;
            out->value.int_value = v.intValue;
            break;
        case Value::kLong:
            out->which_value = longTag;
            out->value.long_value = v.longValue;
            break;
        case Value::kFloat:
            out->which_value = floatTag;
            out->value.float_value = v.floatValue;
            break;
        case Value::kDouble:
            out->which_value = doubleTag;
            out->value.double_value = v.doubleValue;
            break;
        case Value::kBool:
            out->which_value = boolTag;
            out->value.boolean_value = v.boolValue;
            break;
        case Value::kString:
            out->which_value = stringTag;
            // No copy is made: the string stays owned by the caller's Value.
            out->value.string_value = Chars(v.stringValue);
            break;
    }
}

// The reverse of SetValue. A value whose tag is none of the six given comes back as kNone, which
// WriteTextOfMetric later refuses with a reason instead of failing the whole payload.
template <typename Pb>
Value GetValue(const Pb& in, pb_size_t intTag, pb_size_t longTag, pb_size_t floatTag,
               pb_size_t doubleTag, pb_size_t boolTag, pb_size_t stringTag) {
    Value v;
    if (in.which_value == intTag) {
        v.kind = Value::kInt;
        v.intValue = in.value.int_value;
    } else if (in.which_value == longTag) {
        v.kind = Value::kLong;
        v.longValue = in.value.long_value;
    } else if (in.which_value == floatTag) {
        v.kind = Value::kFloat;
        v.floatValue = in.value.float_value;
    } else if (in.which_value == doubleTag) {
        v.kind = Value::kDouble;
        v.doubleValue = in.value.double_value;
    } else if (in.which_value == boolTag) {
        v.kind = Value::kBool;
        v.boolValue = in.value.boolean_value;
    } else if (in.which_value == stringTag && in.value.string_value) {
        // The text is copied into a std::string, so the result stays valid after DecodePayload
        // releases nanopb's memory.
        v.kind = Value::kString;
        v.stringValue = in.value.string_value;
    }
    return v;
}

// The order must match the tag parameters of SetValue and GetValue: int, long, float, double,
// bool, string. All six share one type, so the compiler would not notice a swap.
#define VESK_METRIC_TAGS                                                                       \
    vesk_sparkplug_Payload_Metric_int_value_tag, vesk_sparkplug_Payload_Metric_long_value_tag, \
        vesk_sparkplug_Payload_Metric_float_value_tag,                                         \
        vesk_sparkplug_Payload_Metric_double_value_tag,                                        \
        vesk_sparkplug_Payload_Metric_boolean_value_tag,                                       \
        vesk_sparkplug_Payload_Metric_string_value_tag
#define VESK_PROPERTY_TAGS                                      \
    vesk_sparkplug_Payload_PropertyValue_int_value_tag,         \
        vesk_sparkplug_Payload_PropertyValue_long_value_tag,    \
        vesk_sparkplug_Payload_PropertyValue_float_value_tag,   \
        vesk_sparkplug_Payload_PropertyValue_double_value_tag,  \
        vesk_sparkplug_Payload_PropertyValue_boolean_value_tag, \
        vesk_sparkplug_Payload_PropertyValue_string_value_tag

// Links the nanopb structures to `in` without copying any text. `e` must be freshly made, because
// the property lists are appended to and not cleared.
void Build(const Payload& in, Encoding* e) {
    e->payload.has_timestamp = in.hasTimestamp;
    e->payload.timestamp = in.timestamp;
    e->payload.has_seq = in.hasSeq;
    e->payload.seq = in.seq;
    // All outer vectors get their final size before the loop, so the addresses stored in the
    // metrics are not moved by a later growth.
    e->metrics.assign(in.metrics.size(), PbMetric(vesk_sparkplug_Payload_Metric_init_zero));
    e->keys.resize(in.metrics.size());
    e->values.resize(in.metrics.size());
    for (size_t i = 0; i < in.metrics.size(); ++i) {
        const Metric& m = in.metrics[i];
        PbMetric& pb = e->metrics[i];
        pb.name = m.hasName ? Chars(m.name) : nullptr;
        pb.has_alias = m.hasAlias;
        pb.alias = m.alias;
        pb.has_timestamp = m.hasTimestamp;
        pb.timestamp = m.timestamp;
        pb.has_datatype = m.hasDatatype;
        pb.datatype = m.datatype;
        // The flag goes on the wire only when it is true; for an ordinary metric the field is left
        // out.
        pb.has_is_null = m.isNull;
        pb.is_null = m.isNull;
        if (!m.properties.empty()) {
            for (const Property& p : m.properties) {
                e->keys[i].push_back(Chars(p.key));
                PbPropertyValue value = vesk_sparkplug_Payload_PropertyValue_init_zero;
                value.has_type = true;
                value.type = p.type;
                SetValue(p.value, &value, VESK_PROPERTY_TAGS);
                e->values[i].push_back(value);
            }
            pb.has_properties = true;
            // The pointers are taken only after the last push_back for this metric, since a
            // growing vector moves its elements.
            pb.properties.keys_count = static_cast<pb_size_t>(e->keys[i].size());
            pb.properties.keys = e->keys[i].data();
            pb.properties.values_count = static_cast<pb_size_t>(e->values[i].size());
            pb.properties.values = e->values[i].data();
        }
        // A null metric carries is_null in place of a value, so its which_value stays 0 from the
        // zero initialiser.
        if (!m.isNull) SetValue(m.value, &pb, VESK_METRIC_TAGS);
    }
    e->payload.metrics_count = static_cast<pb_size_t>(e->metrics.size());
    e->payload.metrics = e->metrics.empty() ? nullptr : e->metrics.data();
}

/* Frees what nanopb allocated for a decoded payload, however decoding
 * ended. */
struct Release {
    PbPayload* payload;
    ~Release() { pb_release(&vesk_sparkplug_Payload_msg, payload); }
};

}  // namespace

// Works in two passes: the first measures the payload so that the string can be given its exact
// size, the second writes into it. On failure `out` may already have been resized, so its content
// counts only when the result is true.
bool EncodePayload(const Payload& payload, std::string* out, std::string* error) {
    Encoding e;
    Build(payload, &e);
    size_t size = 0;
    if (!pb_get_encoded_size(&size, &vesk_sparkplug_Payload_msg, &e.payload)) {
        *error = "the payload cannot be encoded";
        return false;
    }
    out->assign(size, '\0');
    pb_ostream_t stream =
        pb_ostream_from_buffer(reinterpret_cast<pb_byte_t*>(size ? &(*out)[0] : nullptr), size);
    if (!pb_encode(&stream, &vesk_sparkplug_Payload_msg, &e.payload)) {
        *error = std::string("the payload cannot be encoded: ") + PB_GET_ERROR(&stream);
        return false;
    }
    out->resize(stream.bytes_written);
    return true;
}

// Decodes into nanopb's own allocations, copies everything into C++ types and only then assigns
// `out`, so a failed decode leaves `out` as it was.
bool DecodePayload(const std::string& bytes, Payload* out, std::string* error) {
    PbPayload pb = vesk_sparkplug_Payload_init_zero;
    // Declared before the decode so that the memory is released on every return, including a
    // decode that stopped halfway. `pb` must be zeroed first, because the release follows its
    // pointers.
    Release release{&pb};
    pb_istream_t stream =
        pb_istream_from_buffer(reinterpret_cast<const pb_byte_t*>(bytes.data()), bytes.size());
    if (!pb_decode(&stream, &vesk_sparkplug_Payload_msg, &pb)) {
        *error = std::string("not a Sparkplug B payload: ") + PB_GET_ERROR(&stream);
        return false;
    }
    Payload p;
    p.hasTimestamp = pb.has_timestamp;
    p.timestamp = pb.timestamp;
    p.hasSeq = pb.has_seq;
    p.seq = pb.seq;
    for (pb_size_t i = 0; i < pb.metrics_count; ++i) {
        const PbMetric& m = pb.metrics[i];
        Metric metric;
        // A name that was absent is a null pointer, which keeps it apart from a name that is
        // present but empty.
        metric.hasName = m.name != nullptr;
        if (m.name) metric.name = m.name;
        metric.hasAlias = m.has_alias;
        metric.alias = m.alias;
        metric.hasTimestamp = m.has_timestamp;
        metric.timestamp = m.timestamp;
        metric.hasDatatype = m.has_datatype;
        metric.datatype = m.datatype;
        metric.isNull = m.has_is_null && m.is_null;
        if (m.has_properties) {
            // Keys and values are two independent lists on the wire and may differ in length. Only
            // complete pairs are taken: three keys with two values give two properties.
            pb_size_t n = m.properties.keys_count < m.properties.values_count
                              ? m.properties.keys_count
                              : m.properties.values_count;
            for (pb_size_t k = 0; k < n; ++k) {
                const PbPropertyValue& v = m.properties.values[k];
                Property property;
                property.key = m.properties.keys[k] ? m.properties.keys[k] : "";
                property.type = v.type;
                // A null property keeps its key and type, and its value stays kNone.
                if (!(v.has_is_null && v.is_null)) property.value = GetValue(v, VESK_PROPERTY_TAGS);
                metric.properties.push_back(property);
            }
        }
        if (!metric.isNull) metric.value = GetValue(m, VESK_METRIC_TAGS);
        p.metrics.push_back(std::move(metric));
    }
    *out = std::move(p);
    return true;
}

/* ---- names ---- */

std::string Topic(const std::string& group, const std::string& type, const std::string& node,
                  const std::string& device) {
    // For example, group "plant", type "DDATA", node "n1" and device "runtime" give
    // spBv1.0/plant/DDATA/n1/runtime. With an empty device the topic ends at n1, without a
    // trailing slash.
    std::string topic = std::string(kNamespace) + "/" + group + "/" + type + "/" + node;
    if (!device.empty()) topic += "/" + device;
    return topic;
}

std::string StateTopic(const std::string& host) {
    return std::string(kNamespace) + "/STATE/" + host;
}

bool StateSaysOnline(const std::string& payload) {
    // A search for the key and not a JSON parser: it looks at the first "online" in quotes,
    // wherever it stands in the text.
    size_t key = payload.find("\"online\"");
    if (key == std::string::npos) return false;
    // The quoted key is 8 characters long, so the search goes on right after its closing quote. In
    // {"online" : true} the key is at 1, the colon is found at 10 and the value at 12.
    size_t at = payload.find_first_not_of(" \t\r\n", key + 8);
    if (at == std::string::npos || payload[at] != ':') return false;
    at = payload.find_first_not_of(" \t\r\n", at + 1);
    return at != std::string::npos && payload.compare(at, 4, "true") == 0;
}

uint64_t FileTimeToEpochMs(uint64_t fileTime) {
    const uint64_t kEpoch = 116444736000000000ULL; /* 1970-01-01 in FILETIME units */
    // The test comes first because the subtraction is unsigned and would wrap to a huge time. One
    // millisecond is 10000 units, so 25000 units past the epoch give 2; the rest is dropped.
    return fileTime < kEpoch ? 0 : (fileTime - kEpoch) / 10000;
}

/* ---- metrics ---- */

Metric MetricOfReading(const cli::Reading& reading) {
    Metric m;
    m.hasDatatype = true;
    switch (reading.type) {
        case VESK_DISCRETE:
            m.datatype = kUInt8;
            m.value.kind = Value::kInt;
            // Only the low byte is kept, to fit the UInt8 datatype: 257 would travel as 1.
            m.value.intValue = static_cast<uint32_t>(reading.integer) & 0xFF;
            break;
        case VESK_INTEGER:
            m.datatype = kInt32;
            m.value.kind = Value::kInt;
            /* Int32 travels as its two's complement in the unsigned field. */
            m.value.intValue = static_cast<uint32_t>(static_cast<int32_t>(reading.integer));
            break;
        case VESK_REAL:
            m.datatype = kDouble;
            m.value.kind = Value::kDouble;
            m.value.doubleValue = reading.real;
            break;
        case VESK_MESSAGE:
            m.datatype = kString;
            m.value.kind = Value::kString;
            m.value.stringValue = cli::Utf8Of(reading.text);
            break;
        default:
            /* A point of no readable type: its quality and time, no value. */
            m.datatype = kString;
            // With isNull set, Build leaves the value out, so the kind can stay kNone.
            m.isNull = true;
            break;
    }
    // Added for every type, the null metric included, so a host can still see the quality of a
    // point that has no value.
    Property quality;
    quality.key = kQualityProperty;
    quality.type = kInt32;
    quality.value.kind = Value::kInt;
    quality.value.intValue = reading.quality;
    m.properties.push_back(quality);
    if (reading.hasTime) {
        m.hasTimestamp = true;
        m.timestamp = FileTimeToEpochMs(reading.time);
    }
    return m;
}

// Goes by the field that actually carries the value; the datatype only settles the sign and width
// of integers. On false, `reason` is set and `text` is not to be used.
bool WriteTextOfMetric(const Metric& metric, std::string* text, std::string* reason) {
    if (metric.isNull) {
        *reason = "a null value";
        return false;
    }
    const Value& v = metric.value;
    // The integer fields are unsigned on the wire, so the datatype must tell the sign. Without one
    // the value is read as signed: 4294967295 becomes -1, while as a UInt32 it stays 4294967295.
    bool isSigned = !metric.hasDatatype || metric.datatype == kInt8 || metric.datatype == kInt16 ||
                    metric.datatype == kInt32 || metric.datatype == kInt64;
    switch (v.kind) {
        case Value::kBool:
            *text = v.boolValue ? "1" : "0";
            return true;
        case Value::kInt:
            if (isSigned) {
                int32_t value = static_cast<int32_t>(v.intValue);
                // Narrow types are cut to their own width so that the sign bit is the right one:
                // an Int8 sent as 0xFF is -1, though the same bits read as an Int32 are 255.
                if (metric.datatype == kInt8) value = static_cast<int8_t>(v.intValue);
                if (metric.datatype == kInt16) value = static_cast<int16_t>(v.intValue);
                *text = std::to_string(value);
            } else {
                *text = std::to_string(v.intValue);
            }
            return true;
        case Value::kLong:
            *text = isSigned ? std::to_string(static_cast<int64_t>(v.longValue))
                             : std::to_string(v.longValue);
            return true;
        case Value::kFloat:
            *text = cli::FormatReal(v.floatValue);
            return true;
        case Value::kDouble:
            *text = cli::FormatReal(v.doubleValue);
            return true;
        case Value::kString:
            if (!cli::CodePageOfUtf8(v.stringValue, text)) {
                *reason = "a text the runtime's code page cannot hold";
                return false;
            }
            return true;
        case Value::kNone:
            break;
    }
    *reason = "no value the bridge can write";
    return false;
}

/* ---- the session ---- */

EdgeNode::EdgeNode(EdgeConfig config, std::vector<std::string> points)
    : config_(std::move(config)), points_(std::move(points)) {}

void EdgeNode::AddPoints(const std::vector<std::string>& points) {
    // Appending at the end keeps every earlier index, and with it every earlier alias. Duplicates
    // are not filtered out; a command by name goes to the first match.
    points_.insert(points_.end(), points.begin(), points.end());
}

// Takes the current seq and advances it, so after an NBIRTH with 0 the DBIRTH has 1 and the next
// DDATA 2. The number is used up even if the caller does not send the message, which a host would
// see as a gap.
Outgoing EdgeNode::Sequenced(const std::string& type, bool device, Payload payload) {
    payload.hasSeq = true;
    payload.seq = seq_;
    seq_ = static_cast<uint8_t>(seq_ + 1); /* 255 is followed by 0 */
    return Make(type, device, payload);
}

Outgoing EdgeNode::Make(const std::string& type, bool device, const Payload& payload) const {
    Outgoing out;
    // A node-level message gets an empty device, which makes Topic leave out the last segment.
    out.topic = Topic(config_.group, type, config_.node, device ? config_.device : "");
    out.retain = false;
    std::string error;
    /* Every payload made here has only bounded, encodable fields. */
    EncodePayload(payload, &out.payload, &error);
    return out;
}

namespace {

// Shared by the will, the NDEATH and the NBIRTH, so that all three carry the number in the same
// form for a host to compare.
Metric BdSeqMetric(uint8_t bdSeq, uint64_t nowMs) {
    Metric m;
    m.hasName = true;
    m.name = kBdSeqMetric;
    m.hasTimestamp = true;
    m.timestamp = nowMs;
    m.hasDatatype = true;
    m.datatype = kInt64;
    m.value.kind = Value::kLong;
    m.value.longValue = bdSeq;
    return m;
}

Payload Stamped(uint64_t nowMs) {
    Payload p;
    p.hasTimestamp = true;
    p.timestamp = nowMs;
    return p;
}

}  // namespace

Outgoing EdgeNode::WillForNextConnection(uint64_t nowMs) {
    // connected_ is false only before the first call, so the first will has bdSeq 0 and the next
    // ones 1, 2 and so on. Each later call advances it, even if the connection before it was never
    // made, so call this once per attempt and before NodeBirth.
    if (connected_) bdSeq_ = static_cast<uint8_t>(bdSeq_ + 1);
    connected_ = true;
    return NodeDeath(nowMs);
}

Outgoing EdgeNode::NodeDeath(uint64_t nowMs) const {
    Payload p = Stamped(nowMs);
    p.metrics.push_back(BdSeqMetric(bdSeq_, nowMs));
    /* An NDEATH carries no seq, and it does not advance the session's. */
    return Make("NDEATH", false, p);
}

Outgoing EdgeNode::NodeBirth(uint64_t nowMs) {
    // Every birth restarts the sequence, a rebirth within the same connection too; bdSeq_ is left
    // alone because the connection's will already carries it.
    seq_ = 0;
    Payload p = Stamped(nowMs);
    p.metrics.push_back(BdSeqMetric(bdSeq_, nowMs));
    Metric rebirth;
    rebirth.hasName = true;
    rebirth.name = kRebirthMetric;
    rebirth.hasTimestamp = true;
    rebirth.timestamp = nowMs;
    rebirth.hasDatatype = true;
    rebirth.datatype = kBoolean;
    rebirth.value.kind = Value::kBool;
    // The birth announces the metric as false; a host asks for a rebirth by writing true to it,
    // which ReadCommand picks up.
    rebirth.value.boolValue = false;
    p.metrics.push_back(rebirth);
    return Sequenced("NBIRTH", false, std::move(p));
}

Outgoing EdgeNode::DeviceBirth(const std::vector<cli::Reading>& readings, uint64_t nowMs) {
    Payload p = Stamped(nowMs);
    for (size_t i = 0; i < points_.size(); ++i) {
        // When `readings` is shorter than the point list, a default reading stands in, so every
        // point is still announced and its alias known to the host.
        Metric m = MetricOfReading(i < readings.size() ? readings[i] : cli::Reading());
        m.hasName = true;
        m.name = cli::Utf8Of(points_[i]);
        m.hasAlias = true;
        // Aliases start at 1. ReadCommand subtracts the same 1, so the two must change together.
        m.alias = i + 1;
        if (!m.hasTimestamp) {
            m.hasTimestamp = true;
            m.timestamp = nowMs;
        }
        p.metrics.push_back(std::move(m));
    }
    return Sequenced("DBIRTH", true, std::move(p));
}

Outgoing EdgeNode::DeviceData(const std::vector<std::pair<size_t, cli::Reading>>& changes,
                              uint64_t nowMs) {
    Payload p = Stamped(nowMs);
    for (const auto& change : changes) {
        // An index beyond the list has no alias announced in a birth, so the change is dropped. A
        // message is still made, and a seq used, when no change is left.
        if (change.first >= points_.size()) continue;
        Metric m = MetricOfReading(change.second);
        m.hasAlias = true;
        m.alias = change.first + 1;
        if (!m.hasTimestamp) {
            m.hasTimestamp = true;
            m.timestamp = nowMs;
        }
        p.metrics.push_back(std::move(m));
    }
    return Sequenced("DDATA", true, std::move(p));
}

Outgoing EdgeNode::DeviceDeath(uint64_t nowMs) {
    return Sequenced("DDEATH", true, Stamped(nowMs));
}

std::string EdgeNode::NodeCommandTopic() const {
    return Topic(config_.group, "NCMD", config_.node);
}

std::string EdgeNode::DeviceCommandTopic() const {
    return Topic(config_.group, "DCMD", config_.node, config_.device);
}

bool EdgeNode::ReadCommand(const std::string& topic, const std::string& payload, Command* out,
                           std::string* error) const {
    // The topic decides how every metric is read: an NCMD can only ask for a rebirth, a DCMD only
    // for writes.
    bool node = topic == NodeCommandTopic();
    if (!node && topic != DeviceCommandTopic()) {
        *error = "not a command topic of this edge node";
        return false;
    }
    // Checked before decoding, so that an oversized message does not make nanopb allocate memory
    // for it.
    if (payload.size() > kMaxCommandPayload) {
        *error = "a command of " + std::to_string(payload.size()) + " bytes is too large";
        return false;
    }
    Payload p;
    if (!DecodePayload(payload, &p, error)) return false;
    Command command;
    command.hasTimestamp = p.hasTimestamp;
    command.timestamp = p.timestamp;
    for (const Metric& m : p.metrics) {
        if (node) {
            if (m.hasName && m.name == kRebirthMetric) {
                if (m.value.kind == Value::kBool && !m.isNull) {
                    // A rebirth metric of false is valid and asks for nothing, so it is neither
                    // acted on nor refused.
                    if (m.value.boolValue) command.rebirth = true;
                } else {
                    command.refused.push_back(std::string(kRebirthMetric) + " is not a Boolean");
                }
            } else {
                command.refused.push_back("no node metric " +
                                          (m.hasName ? cli::Printable(m.name) : std::string("")));
            }
            continue;
        }
        // The size of the list is no valid index and serves as the mark for "not found".
        size_t point = points_.size();
        if (m.hasAlias) {
            // An alias takes precedence and the name is then not tried, even when the alias is
            // unknown. With five points, alias 3 gives index 2, while 0 and 6 are refused. The
            // range is checked before the narrowing to size_t.
            if (m.alias >= 1 && m.alias <= points_.size()) point = static_cast<size_t>(m.alias - 1);
        } else if (m.hasName) {
            for (size_t i = 0; i < points_.size(); ++i) {
                // The points are kept in the runtime's code page and the host sends UTF-8, so each
                // name is converted the way DeviceBirth announced it.
                if (cli::Utf8Of(points_[i]) == m.name) {
                    point = i;
                    break;
                }
            }
        }
        if (point == points_.size()) {
            command.refused.push_back(m.hasAlias ? "no metric with alias " + std::to_string(m.alias)
                                                 : "no metric " + cli::Printable(m.name));
            continue;
        }
        Write write;
        write.point = point;
        std::string reason;
        if (!WriteTextOfMetric(m, &write.value, &reason)) {
            // One bad metric does not stop the rest: it is listed with its point and the loop goes
            // on.
            command.refused.push_back(points_[point] + ": " + reason);
            continue;
        }
        command.writes.push_back(std::move(write));
    }
    *out = std::move(command);
    return true;
}

}  // namespace sparkplug
}  // namespace mqtt
}  // namespace vesk
