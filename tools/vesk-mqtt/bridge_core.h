/*
 * This file contains the interface of the bridge's core: the points it
 * publishes and how it reads them, what it publishes when (a change, a
 * change report, a recovery, a new connection to the broker), and the
 * handling of a value that arrives on a point's set topic. It runs on the
 * thread that owns the access and knows no broker: what it publishes and
 * logs goes to the shell's Publish and Log, so it runs on the host as in
 * vesk-mqtt.exe.
 */
#ifndef VESK_TOOLS_VESK_MQTT_BRIDGE_CORE_H
#define VESK_TOOLS_VESK_MQTT_BRIDGE_CORE_H

#include <stdint.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "tools/vesk-mqtt/bridge_config.h"
#include "tools/vesk-mqtt/bridge_state.h"
#include "vesk.h"
#include "vesk_recovery.h"

namespace vesk {
namespace mqtt {

/* A message that arrived on a set topic, as the broker gave it. */
struct SetRequest {
    std::string topic;
    std::string payload;
    bool oversized = false;    /* the payload was too large to keep */
    bool retained = false;     /* it came with the retain flag: a stored command */
    std::string responseTopic; /* MQTT 5: where the result goes; empty: the result topic */
    std::string correlation;   /* MQTT 5: the correlation data the result carries back */
};

/* A set's result, for the shell to send through its own queue. */
struct SetReply {
    std::string topic;
    std::string payload;
    std::string correlation;
};

class BridgeCore {
public:
    explicit BridgeCore(const BridgeConfig& config) : config_(config) {}
    virtual ~BridgeCore() = default;
    BridgeCore(const BridgeCore&) = delete;
    BridgeCore& operator=(const BridgeCore&) = delete;

    /* The recovery layer that owns the access; the caller's, set before
     * anything else is called. */
    void SetRecovery(VeskRecovery* recovery) { recovery_ = recovery; }
    /* What tells this run of the bridge from another in every payload: its
     * start in milliseconds since 1970. */
    void SetSession(uint64_t session) { session_ = session; }

    /* Adds a point to publish, activated for change reports; false when it
     * does not resolve while the runtime is up. */
    bool AddPublished(const std::string& name);
    /* The runtime's tag list read again (the tags file's text): the globs
     * to publish are matched against it, and what they match now that was
     * not published is added and published. A point that left it stays. */
    void AddFromTags(const std::string& tagsText);
    /* Notes which published points belong to which tag index. */
    void IndexPoints();

    /* Reads every published point and publishes those that changed (all
     * when `all`). */
    void Scan(bool all);
    /* Reads the published points of the tag at `tagIndex`. False when there
     * are none or none of them moved: then the report said something else. */
    bool CheckReported(uintptr_t tagIndex);

    /* A down or recovered event of the recovery layer: the state is
     * published; after a recovery the points are indexed again and every
     * point is published at the next Scan. */
    void OnRecovery(int event);
    /* The broker connected: the state and every point go out afresh. */
    void OnBrokerConnected();
    void PublishState();

    /* A message on a set topic: applied to the point when the
     * configuration lets it and it is fresh (not retained, and no older
     * than set_max_age by its "ts"), and answered on the point's result
     * topic, or the response topic it names. Messages on other topics are
     * ignored. `nowMs` is the tick count, `epochMs` the time since 1970. */
    void ApplySet(const SetRequest& request, DWORD nowMs, uint64_t epochMs);
    /* A plain set, neither retained nor of MQTT 5, with no time of its own. */
    void ApplySet(const std::string& topic, const std::string& payload, bool oversized,
                  DWORD nowMs) {
        SetRequest request;
        request.topic = topic;
        request.payload = payload;
        request.oversized = oversized;
        ApplySet(request, nowMs, 0);
    }

protected:
    /* What the core publishes, and what it logs, go through the shell. */
    virtual void Publish(const std::string& topic, const std::string& payload, bool retain) = 0;
    virtual void PublishResult(const SetReply& reply) = 0;
    virtual void Log(const std::string& text) = 0;

    const BridgeConfig& config() const { return config_; }
    VeskRecovery* recovery() const { return recovery_; }

private:
    struct Point {
        std::string name;
        int id = -1;
        bool published = false;
        bool writable = false;
        PointHistory history;
    };

    bool Check(Point& point, ACCID accid, bool force, bool* gone);
    void Result(const SetRequest& request, const std::string& point, const std::string& idJson,
                bool ok, bool processed, const std::string& error);
    Point* FindPoint(const std::string& name);

    BridgeConfig config_;
    VeskRecovery* recovery_ = nullptr;
    uint64_t session_ = 0;
    std::vector<Point> points_;
    /* The published points of each tag index, by their place in points_. */
    std::unordered_map<WORD, std::vector<size_t>> pointsOfTag_;
};

}  // namespace mqtt
}  // namespace vesk

#endif
