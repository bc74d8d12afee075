/*
 * This file contains the parser of vesk-mqtt's configuration file and the
 * topic scheme: vesk/<node>/<point> for a point's value, vesk/<node>/$state
 * for the bridge's state, vesk/<node>/<point>/set for writes and
 * vesk/<node>/<point>/set/result for their results.
 */
#include "tools/vesk-mqtt/bridge_config.h"

#include <set>

#include "tools/kit/field_catalogue.h"
#include "tools/kit/text.h"

namespace vesk {
namespace mqtt {

namespace {

const char kStateLevel[] = "$state";
constexpr size_t kMaxBrokers = 8;

// The carriage return is in the set so that a file with CRLF line ends reads the same as one with
// LF alone; the line feed is not, as the callers pass text of a single line. Text of blanks only
// gives an empty string.
std::string Trim(const std::string& text) {
    size_t begin = text.find_first_not_of(" \t\r");
    if (begin == std::string::npos) return "";
    size_t end = text.find_last_not_of(" \t\r");
    return text.substr(begin, end - begin + 1);
}

// Folds A to Z only and leaves other bytes, such as those of UTF-8 letters, as they are, so the
// result does not depend on the locale.
std::string Lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// The digits-only test comes first, so that a sign, a blank or a fraction is refused whatever
// ParseBoundedInt would take: "+5" and "1.5" both fail here.
bool ParseWhole(const std::string& text, long long min, long long max, long long* out) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
    return cli::ParseBoundedInt(text, min, max, out);
}

bool ParseNonNegative(const std::string& text, double* out) {
    // A NaN fails this comparison too, so neither deadband nor refresh can become one.
    return cli::ParseReal(text, out) && *out >= 0;
}

bool ParseBool(const std::string& text, bool* out) {
    std::string t = Lower(text);
    if (t == "true" || t == "yes" || t == "on" || t == "1") {
        *out = true;
    } else if (t == "false" || t == "no" || t == "off" || t == "0") {
        *out = false;
    } else {
        return false;
    }
    return true;
}

// Decides by the text alone, with no name lookup: another name that resolves to this machine does
// not count. ParseBroker relies on the answer to let a broker go without TLS.
bool IsLoopback(const std::string& host) {
    if (host == "localhost" || host == "::1") return true;
    /* 127.0.0.0/8, written as four decimal numbers */
    if (host.compare(0, 4, "127.") != 0) return false;
    int parts = 0;
    size_t start = 0;
    // The <= lets an empty last part be seen: "127.0.0." comes round once more with start at the
    // end, and ParseWhole refuses the empty part.
    while (start <= host.size()) {
        size_t dot = host.find('.', start);
        std::string part =
            host.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        long long value;
        if (!ParseWhole(part, 0, 255, &value)) return false;
        ++parts;
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    // "127.1" has its parts in range but only two of them. A host name such as 127.example.com has
    // already failed at its second part.
    return parts == 4;
}

bool ParseBroker(const std::string& uri, BrokerAddress* out, std::string* reason) {
    std::string rest;
    if (uri.compare(0, 7, "mqtt://") == 0) {
        out->tls = false;
        rest = uri.substr(7);
    } else if (uri.compare(0, 8, "mqtts://") == 0) {
        out->tls = true;
        rest = uri.substr(8);
    } else {
        *reason = "broker must be mqtt://HOST[:PORT] or mqtts://HOST[:PORT]";
        return false;
    }
    std::string host = rest;
    long long port = out->tls ? 8883 : 1883;
    if (!rest.empty() && rest[0] == '[') { /* [::1]:PORT */
        size_t close = rest.find(']');
        if (close == std::string::npos) {
            *reason = "broker: unclosed [ in the host";
            return false;
        }
        host = rest.substr(1, close - 1);
        rest = rest.substr(close + 1);
        if (!rest.empty() && (rest[0] != ':' || !ParseWhole(rest.substr(1), 1, 65535, &port))) {
            *reason = "broker: the port must be a number from 1 to 65535";
            return false;
        }
    } else {
        size_t colon = rest.rfind(':');
        if (colon != std::string::npos) {
            host = rest.substr(0, colon);
            if (!ParseWhole(rest.substr(colon + 1), 1, 65535, &port)) {
                *reason = "broker: the port must be a number from 1 to 65535";
                return false;
            }
        }
    }
    if (host.empty() || host.find_first_of("/?#@ ") != std::string::npos) {
        *reason = "broker: no host, or a host with a path, user or blank in it";
        return false;
    }
    if (!out->tls && !IsLoopback(host)) {
        *reason =
            "broker: plain mqtt:// is for a broker on this machine only (127.0.0.1, "
            "localhost, ::1); use mqtts:// for " +
            host;
        return false;
    }
    out->host = host;
    out->port = static_cast<int>(port);
    return true;
}

// Appends to what the list already holds, which is how repeated publish and writable lines add up.
// On a fault the names before it are in the list already, so the caller has to drop the whole
// list.
bool ParsePoints(const std::string& value, std::vector<std::string>* points, std::string* reason) {
    size_t start = 0;
    // With <=, a comma at the end yields one more, empty name: "A," gives A and then the error. An
    // empty value fails the same way.
    while (start <= value.size()) {
        size_t comma = value.find(',', start);
        std::string point = Trim(
            value.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (point.empty()) {
            *reason = "an empty point name in the list";
            return false;
        }
        // Globs pass this test, as * and ? are ordinary characters in a topic level.
        if (!IsTopicLevel(point) || point == kStateLevel) {
            *reason = "point " + point + " cannot stand in a topic (no /, + or #, and not " +
                      kStateLevel + ")";
            return false;
        }
        points->push_back(point);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return true;
}

bool IsGlob(const std::string& text) {
    return text.find_first_of("*?") != std::string::npos;
}

// An empty list matches nothing, so without a writable line IsWritable refuses every name.
bool Listed(const std::vector<std::string>& patterns, const std::string& name, bool ignoreCase) {
    for (const std::string& pattern : patterns) {
        if (cli::MatchesGlob(pattern, name, ignoreCase)) return true;
    }
    return false;
}

}  // namespace

bool IsTopicLevel(const std::string& text) {
    if (text.empty()) return false;
    // The bytes are taken as unsigned, so that those of UTF-8 text, 0x80 and above, do not count
    // as control characters where char is signed.
    for (unsigned char c : text) {
        if (c == '/' || c == '+' || c == '#' || c < 0x20 || c == 0x7F) return false;
    }
    return true;
}

bool ParseBridgeConfig(const std::string& text, const EnvLookup& env, BridgeConfig* out,
                       std::string* error) {
    BridgeConfig config;
    std::set<std::string> seen;
    std::string passwordEnv;
    bool clientIdGiven = false, haveBroker = false;
    size_t firstGlobLine = 0;
    size_t lineNumber = 0, start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        std::string line =
            Trim(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        start = end == std::string::npos ? text.size() : end + 1;
        ++lineNumber;
        if (line.empty() || line[0] == '#') continue;
        const std::string where = "line " + std::to_string(lineNumber) + ": ";
        size_t equals = line.find('=');
        if (equals == std::string::npos) {
            *error = where + "expected key = value";
            return false;
        }
        std::string key = Lower(Trim(line.substr(0, equals)));
        std::string value = Trim(line.substr(equals + 1));
        bool repeatable = key == "publish" || key == "writable" || key == "broker";
        if (!repeatable && !seen.insert(key).second) {
            *error = where + key + " is given twice";
            return false;
        }
        std::string reason;
        long long whole = 0;
        bool ok = true;
        if (key == "broker") {
            BrokerAddress broker;
            ok = ParseBroker(value, &broker, &reason);
            if (ok && config.brokers.size() >= kMaxBrokers) {
                ok = false;
                reason = "at most " + std::to_string(kMaxBrokers) + " brokers";
            }
            if (ok) config.brokers.push_back(broker);
            haveBroker = ok;
        } else if (key == "tls_ca") {
            config.tlsCaFile = value;
            ok = !value.empty();
            reason = "tls_ca needs a file";
        } else if (key == "client_id") {
            clientIdGiven = true;
            config.clientId = value;
            ok = !value.empty() && value.size() <= 64 && value.find(' ') == std::string::npos;
            reason = "client_id must be 1 to 64 characters without blanks";
        } else if (key == "username") {
            config.username = value;
        } else if (key == "password") {
            config.password = value;
            config.hasPassword = true;
        } else if (key == "password_env") {
            passwordEnv = value;
            ok = !value.empty();
            reason = "password_env needs the name of an environment variable";
        } else if (key == "node") {
            config.node = value;
            ok = IsTopicLevel(value) && value[0] != '$' && value.size() <= 64;
            reason = "node must be 1 to 64 characters, no /, + or #, not starting with $";
        } else if (key == "publish") {
            std::vector<std::string> points;
            ok = ParsePoints(value, &points, &reason);
            for (const std::string& point : points) {
                size_t dot = point.find('.');
                if (ok && dot != std::string::npos && IsGlob(point.substr(dot + 1))) {
                    ok = false;
                    reason = "publish: the field after the dot is a name, not a pattern: " + point;
                }
                /* The library cannot list the runtime's tags; a glob is
                 * matched against the names of the tags file. */
                if (ok && IsGlob(point) && firstGlobLine == 0) firstGlobLine = lineNumber;
                config.publish.push_back(point);
            }
        } else if (key == "tags") {
            config.tagsFile = value;
            ok = !value.empty();
            reason = "tags needs a file";
        } else if (key == "writable") {
            ok = ParsePoints(value, &config.writable, &reason);
        } else if (key == "qos") {
            ok = ParseWhole(value, 0, 1, &whole);
            config.qos = static_cast<int>(whole);
            reason = "qos must be 0 or 1";
        } else if (key == "retain") {
            ok = ParseBool(value, &config.retain);
            reason = "retain must be true or false";
        } else if (key == "deadband") {
            ok = ParseNonNegative(value, &config.deadband);
            reason = "deadband must be a number of 0 or more";
        } else if (key == "refresh") {
            ok = ParseNonNegative(value, &config.refreshSeconds);
            reason = "refresh must be a number of seconds, 0 for never";
        } else if (key == "payload") {
            std::string kind = Lower(value);
            ok = kind == "json" || kind == "sparkplug";
            config.payload = kind == "sparkplug" ? PayloadKind::kSparkplug : PayloadKind::kJson;
            reason = "payload must be json or sparkplug";
        } else if (key == "group" || key == "device" || key == "primary_host") {
            ok = IsTopicLevel(value) && value.size() <= 64;
            reason = key + " must be 1 to 64 characters, no /, + or #";
            (key == "group"    ? config.group
             : key == "device" ? config.device
                               : config.primaryHost) = value;
        } else if (key == "queue") {
            ok = ParseWhole(value, 1, 1000000, &whole);
            config.queueLimit = static_cast<size_t>(whole);
            reason = "queue must be a number from 1 to 1000000";
        } else if (key == "set_max_age") {
            ok = ParseNonNegative(value, &config.setMaxAgeSeconds);
            reason = "set_max_age must be a number of seconds, 0 for no limit";
        } else if (key == "protocol") {
            ok = value == "5" || value == "3.1.1";
            config.protocol = value == "3.1.1" ? 4 : 5;
            reason = "protocol must be 5 or 3.1.1";
        } else {
            ok = false;
            reason = "unknown key " + key;
        }
        if (!ok) {
            *error = where + reason;
            return false;
        }
    }
    if (!haveBroker) {
        *error = "no broker given";
        return false;
    }
    if (config.node.empty()) {
        *error = "no node given";
        return false;
    }
    if (config.publish.empty()) {
        *error = "no point to publish";
        return false;
    }
    if (firstGlobLine && config.tagsFile.empty()) {
        *error = "line " + std::to_string(firstGlobLine) +
                 ": a pattern to publish needs tags, a file of the runtime's tag names to match "
                 "it against";
        return false;
    }
    if (config.payload == PayloadKind::kSparkplug) {
        if (config.group.empty()) {
            *error = "payload = sparkplug needs group, the edge node's group";
            return false;
        }
        if (seen.count("retain") && config.retain) {
            *error =
                "Sparkplug messages are never retained: retain = true with payload = sparkplug";
            return false;
        }
        config.retain = false;
    } else {
        for (const char* key : {"group", "device", "primary_host"}) {
            if (seen.count(key)) {
                *error = std::string(key) + " is for payload = sparkplug";
                return false;
            }
        }
    }
    config.tls = config.brokers[0].tls;
    config.host = config.brokers[0].host;
    config.port = config.brokers[0].port;
    bool anyTls = false;
    for (const BrokerAddress& broker : config.brokers) anyTls = anyTls || broker.tls;
    if (!passwordEnv.empty()) {
        if (config.hasPassword) {
            *error = "password and password_env are both given";
            return false;
        }
        if (!env || !env(passwordEnv, &config.password)) {
            *error = "password_env names " + passwordEnv + ", which is not set";
            return false;
        }
        config.hasPassword = true;
    }
    if (config.hasPassword && config.username.empty()) {
        *error = "a password without a username";
        return false;
    }
    if (!config.tlsCaFile.empty() && !anyTls) {
        *error = "tls_ca is for an mqtts:// broker";
        return false;
    }
    if (anyTls && config.tlsCaFile.empty()) {
        *error = "an mqtts:// broker needs tls_ca, the CA certificates that verify it";
        return false;
    }
    if (!clientIdGiven) config.clientId = "vesk-" + config.node;
    *out = config;
    return true;
}

std::vector<std::string> PointsToPublish(const BridgeConfig& config,
                                         const std::vector<std::string>& tags,
                                         std::vector<std::string>* unmatched,
                                         std::vector<std::string>* unusable,
                                         const std::vector<std::string>& known) {
    std::vector<std::string> points;
    std::set<std::string> have; /* lower case */
    // Starting from the known points means that a later call, with a longer tag list, returns only
    // what is new.
    for (const std::string& point : known) have.insert(Lower(point));
    auto add = [&](const std::string& point) {
        // The set decides by the lower-case form while the list keeps the spelling given: after
        // Pump1, PUMP1 adds nothing.
        if (have.insert(Lower(point)).second) points.push_back(point);
    };
    std::set<std::string> refused;
    for (const std::string& entry : config.publish) {
        if (!IsGlob(entry)) {
            add(entry);
            continue;
        }
        size_t dot = entry.find('.');
        std::string tagPattern = entry.substr(0, dot);
        // The field keeps its dot, so that it can be appended as it is: "Pump*.HiLimit" splits
        // into "Pump*" and ".HiLimit", and the tag Pump1 gives Pump1.HiLimit.
        std::string field = dot == std::string::npos ? "" : entry.substr(dot);
        bool matched = false;
        for (const std::string& tag : tags) {
            if (!cli::MatchesGlob(tagPattern, tag, true)) continue;
            if (!IsTopicLevel(tag + field) || tag == kStateLevel) {
                // The set keeps a tag that several globs match from being reported twice. Such a
                // tag does not count as a match, so a glob that meets no other tag goes to
                // unmatched too.
                if (refused.insert(tag).second && unusable) unusable->push_back(tag);
                continue;
            }
            // Set even if add then finds the point already there, so a glob whose points are all
            // known is not reported as unmatched.
            matched = true;
            add(tag + field);
        }
        if (!matched && unmatched) unmatched->push_back(entry);
    }
    return points;
}

std::string Summary(const BridgeConfig& config) {
    std::string text;
    auto line = [&text](const std::string& key, const std::string& value) {
        text += key + ": " + value + "\n";
    };
    bool anyTls = false;
    for (const BrokerAddress& b : config.brokers) {
        line("broker",
             std::string(b.tls ? "mqtts://" : "mqtt://") + b.host + ":" + std::to_string(b.port));
        anyTls = anyTls || b.tls;
    }
    if (anyTls) line("tls_ca", config.tlsCaFile);
    line("client_id", config.clientId);
    line("username", config.username.empty() ? "(none)" : config.username);
    line("password", config.hasPassword ? "(set)" : "(none)");
    line("node", config.node);
    std::string list;
    for (const std::string& p : config.publish) list += (list.empty() ? "" : ", ") + p;
    line("publish", list);
    if (!config.tagsFile.empty()) line("tags", config.tagsFile);
    list.clear();
    for (const std::string& p : config.writable) list += (list.empty() ? "" : ", ") + p;
    line("writable", list.empty() ? "(none)" : list);
    line("qos", std::to_string(config.qos));
    line("retain", config.retain ? "true" : "false");
    line("protocol", config.protocol == 4 ? "3.1.1" : "5");
    if (config.payload == PayloadKind::kSparkplug) {
        line("payload", "sparkplug");
        line("group", config.group);
        line("device", config.device);
        if (!config.primaryHost.empty()) line("primary_host", config.primaryHost);
    }
    return text;
}

bool IsPublished(const BridgeConfig& config, const std::string& name) {
    return Listed(config.publish, name, true);
}

bool IsWritable(const BridgeConfig& config, const std::string& name) {
    return Listed(config.writable, name, false);
}

std::string PointTopic(const BridgeConfig& config, const std::string& point) {
    return "vesk/" + config.node + "/" + point;
}

std::string StateTopic(const BridgeConfig& config) {
    return "vesk/" + config.node + "/" + kStateLevel;
}

// The + stands for exactly one level, so this filter takes in vesk/<node>/P1/set but not
// vesk/<node>/P1/set/result, and the bridge's own results do not come back through it.
std::string SetFilter(const BridgeConfig& config) {
    return "vesk/" + config.node + "/+/set";
}

std::string ResultTopic(const BridgeConfig& config, const std::string& point) {
    return PointTopic(config, point) + "/set/result";
}

bool PointOfSetTopic(const BridgeConfig& config, const std::string& topic, std::string* point) {
    const std::string prefix = "vesk/" + config.node + "/";
    const std::string suffix = "/set";
    // The <= also refuses an empty point: for node "n" the prefix has 7 characters and the suffix
    // 4, and "vesk/n//set" has just 11. It also keeps the two from overlapping, as they would in
    // "vesk/n/set".
    if (topic.size() <= prefix.size() + suffix.size()) return false;
    if (topic.compare(0, prefix.size(), prefix) != 0) return false;
    if (topic.compare(topic.size() - suffix.size(), suffix.size(), suffix) != 0) return false;
    std::string middle = topic.substr(prefix.size(), topic.size() - prefix.size() - suffix.size());
    // The middle may hold further slashes at this point; IsTopicLevel refuses them, so
    // "vesk/n/a/b/set" names no point.
    if (!IsTopicLevel(middle) || middle == kStateLevel) return false;
    *point = middle;
    return true;
}

}  // namespace mqtt
}  // namespace vesk
