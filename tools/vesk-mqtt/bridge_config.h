/*
 * This file contains the interface of vesk-mqtt's configuration: the
 * settings of the bridge between the runtime's points and an MQTT broker,
 * read from a configuration file of "key = value" lines, and the topics the
 * bridge publishes and subscribes to.
 *
 * A password comes from the file itself or from an environment variable the
 * file names, never from the command line; Summary() shows whether one is
 * set, never what it is.
 */
#ifndef VESK_TOOLS_VESK_MQTT_BRIDGE_CONFIG_H
#define VESK_TOOLS_VESK_MQTT_BRIDGE_CONFIG_H

#include <functional>
#include <string>
#include <vector>

#include "tools/kit/tag_list.h"

namespace vesk {
namespace mqtt {

/* One broker = line. */
struct BrokerAddress {
    bool tls = false;
    std::string host;
    int port = 0;
};

/* What the bridge publishes: its own JSON topics, or a Sparkplug B edge node. */
enum class PayloadKind { kJson, kSparkplug };

struct BridgeConfig {
    /* broker = mqtt://HOST[:PORT] (loopback only) or mqtts://HOST[:PORT];
     * given more than once, the bridge connects to the first that answers
     * and moves to the next when one fails. tls, host and port are the
     * first's; `brokers` holds every one, in the file's order. */
    std::vector<BrokerAddress> brokers;
    bool tls = false;
    std::string host;
    int port = 0;          /* 1883 for mqtt://, 8883 for mqtts:// unless given */
    std::string tlsCaFile; /* tls_ca: the CA certificates that verify the broker;
                              needed with mqtts:// */

    std::string clientId; /* client_id; "vesk-<node>" unless given */
    std::string username; /* empty: none */
    std::string password; /* from "password" or the variable "password_env" names */
    bool hasPassword = false;

    std::string node; /* the <node> of vesk/<node>/... */

    std::vector<std::string> publish;  /* point names, and globs matched against `tags` */
    std::vector<std::string> writable; /* point names and globs that /set may write */
    std::string tagsFile; /* tags: the runtime's tag names, one a line, for publish's globs */

    int qos = 1;
    bool retain = true;
    double deadband = 0;          /* a real changes only when it moves by more */
    double refreshSeconds = 0;    /* every point published again this often; 0: never */
    size_t queueLimit = 10000;    /* QoS 1 changes held while the broker is away */
    double setMaxAgeSeconds = 10; /* set_max_age: a set whose "ts" is older is refused;
                                     0: no limit */
    int protocol = 5;             /* the protocol level: protocol = 5 (MQTT 5, and 3.1.1 where the
                                     broker speaks no more) or 4 from protocol = 3.1.1 (3.1.1 only) */

    PayloadKind payload = PayloadKind::kJson; /* payload = json | sparkplug */
    /* With payload = sparkplug: the edge node `node` of group `group`, the
     * runtime its device `device`; with primary_host, births wait for that
     * host's STATE online. */
    std::string group;
    std::string device = "runtime";
    std::string primaryHost;
};

/* The value of an environment variable; false when it is not set. */
using EnvLookup = std::function<bool(const std::string& name, std::string* value)>;

/* Parses a configuration file's text. Lines are "key = value"; blank lines
 * and lines starting with "#" are skipped; "publish" and "writable" may be
 * given more than once and take comma-separated lists, and "broker" may
 * be given more than once. False with `error`
 * set to "line N: reason" (or a reason for the file as a whole) on the
 * first fault: an unknown key, a key given twice, a value out of range, a
 * plain mqtt:// broker that is not on this machine, an mqtts:// broker
 * without tls_ca, a point name that cannot stand in a topic, a glob to
 * publish without a tags file to match it against or with a glob after its
 * dot (the field part is a plain name). */
bool ParseBridgeConfig(const std::string& text, const EnvLookup& env, BridgeConfig* out,
                       std::string* error);

/* The tags file's names, read as the other tools read it. */
using cli::ParseTagList;

/* What to publish: the configuration's names as they are, and each glob
 * replaced by the names of `tags` it matches (case ignored), in the tags'
 * order; a glob with a field, such as "Pump*.HiLimit", matches the tag part
 * and keeps the field. Each point once, the first spelling kept, and none
 * of `known` (the points already published). The globs that matched
 * nothing go to `unmatched`, the tag names that cannot stand in a topic to
 * `unusable`. */
std::vector<std::string> PointsToPublish(const BridgeConfig& config,
                                         const std::vector<std::string>& tags,
                                         std::vector<std::string>* unmatched,
                                         std::vector<std::string>* unusable,
                                         const std::vector<std::string>& known = {});

/* The settings, one "key: value" line each, for the log; the password
 * shows only as "(set)". */
std::string Summary(const BridgeConfig& config);

/* True when `name` may be published: it is a point the configuration
 * lists to publish, by name or glob (case ignored, as the runtime ignores
 * it). */
bool IsPublished(const BridgeConfig& config, const std::string& name);

/* True when a set request may write the point: it is listed as writable, by
 * name or glob with letter case counting, as vesk serve's --allow-write
 * counts it, so a write permission is never wider than it reads. */
bool IsWritable(const BridgeConfig& config, const std::string& name);

/* ---- topics ---- */

std::string PointTopic(const BridgeConfig& config, const std::string& point);
std::string StateTopic(const BridgeConfig& config); /* vesk/<node>/$state */
std::string SetFilter(const BridgeConfig& config);  /* vesk/<node>/+/set */
std::string ResultTopic(const BridgeConfig& config, const std::string& point);

/* The point a topic of the form vesk/<node>/<point>/set names; false for
 * any other topic. */
bool PointOfSetTopic(const BridgeConfig& config, const std::string& topic, std::string* point);

/* True when `text` can be one level of a topic: not empty, and no "/",
 * "+", "#" or control character. */
bool IsTopicLevel(const std::string& text);

}  // namespace mqtt
}  // namespace vesk

#endif
