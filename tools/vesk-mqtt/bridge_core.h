/*
 * This file contains the interface of the bridge's core: the points it
 * publishes and how it reads them, what it publishes when (a change, a
 * change report, a recovery, a new connection to the broker), and the
 * handling of a value that arrives on a point's set topic; or, with
 * payload = sparkplug, the Sparkplug B edge node (sparkplug.h) whose one
 * device is the runtime: its births, data, deaths and commands. It runs on
 * the thread that owns the access and knows no broker: what it publishes
 * and logs goes to the shell's Publish and Log, so it runs on the host as
 * in vesk-mqtt.exe.
 */
#ifndef VESK_TOOLS_VESK_MQTT_BRIDGE_CORE_H
#define VESK_TOOLS_VESK_MQTT_BRIDGE_CORE_H

#include <stdint.h>

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tools/vesk-mqtt/bridge_config.h"
#include "tools/vesk-mqtt/bridge_state.h"
#include "tools/vesk-mqtt/sparkplug.h"
#include "vesk.h"
#include "vesk_recovery.h"

namespace vesk {
namespace mqtt {

/* A message that arrived on a subscribed topic, as the broker gave it. */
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
    explicit BridgeCore(const BridgeConfig& config);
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
    /* The broker connected: the state and every point go out afresh. An
     * edge node sends its births (PublishBirths), or with primary_host
     * waits for that host's STATE online. */
    void OnBrokerConnected();
    /* The connection to the broker is lost: an edge node's births are
     * owed to the next one. */
    void OnBrokerLost();
    void PublishState();

    /* The topic filters to subscribe to at each connection: the set topics,
     * or an edge node's NCMD and DCMD and the primary host's STATE. */
    std::vector<std::string> Subscriptions() const;
    /* The largest message Receive takes; the shell marks a larger one
     * oversized and keeps none of it. */
    size_t MaxMessage() const;
    /* The last will for the next connection: the offline state, or an edge
     * node's NDEATH with the next bdSeq (which the NBIRTH after that
     * connection carries). Safe on any thread. */
    Outgoing WillForNextConnection();
    /* The last message of a clean stop, before the disconnection: the
     * offline state, or the NDEATH of the connection in force. Safe on any
     * thread. */
    Outgoing LastMessage();
    bool edgeNode() const { return edge_ != nullptr; }

    /* A message on a subscribed topic: with the JSON topics a set
     * (ApplySet); as an edge node the primary host's STATE, an NCMD
     * rebirth or a DCMD's writes. */
    void Receive(const SetRequest& request, DWORD nowMs, uint64_t epochMs);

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
    /* An edge node's NBIRTH and DBIRTH: they go before anything queued for
     * the connection, which they supersede (they carry every point as it
     * is). Published in turn unless the shell does better. */
    virtual void PublishBirths(const std::vector<Outgoing>& births) {
        for (const Outgoing& b : births) Publish(b.topic, b.payload, b.retain);
    }
    /* The time, ms since 1970, that an edge node's messages carry. */
    virtual uint64_t EpochMs() const;

    const BridgeConfig& config() const { return config_; }
    VeskRecovery* recovery() const { return recovery_; }

private:
    struct Point {
        std::string name;
        int id = -1;
        bool published = false;
        bool writable = false;
        size_t metric = kNoMetric; /* an edge node's: its place among the metrics */
        PointHistory history;
    };
    static constexpr size_t kNoMetric = static_cast<size_t>(-1);

    bool Check(Point& point, ACCID accid, bool force, bool* gone);
    Outgoing OfflineState() const;
    /* The edge node's part. */
    void Births(bool node);
    void FlushData();
    void DeviceDeath();
    void ApplyCommand(const SetRequest& request, DWORD nowMs, uint64_t epochMs);
    void OnHostState(const SetRequest& request);
    void Result(const SetRequest& request, const std::string& point, const std::string& idJson,
                bool ok, bool processed, const std::string& error);
    Point* FindPoint(const std::string& name);

    BridgeConfig config_;
    VeskRecovery* recovery_ = nullptr;
    uint64_t session_ = 0;
    std::vector<Point> points_;
    /* The published points of each tag index, by their place in points_. */
    std::unordered_map<WORD, std::vector<size_t>> pointsOfTag_;

    /* Sparkplug B: the edge node (null with the JSON topics), under
     * edgeMutex_ for the will the shell may make on another thread; its
     * metrics are the published points, in points_'s order. */
    std::unique_ptr<sparkplug::EdgeNode> edge_;
    std::mutex edgeMutex_;
    std::vector<size_t> edgePoint_; /* each metric's place in points_ */
    bool brokerUp_ = false;         /* connected to a broker */
    bool birthed_ = false;          /* this connection's births went out */
    bool deviceUp_ = false;         /* the last device message was a DBIRTH */
    bool hostOnline_ = false;       /* primary_host said online */
    std::vector<std::pair<size_t, cli::Reading>> changes_; /* for the next DDATA */
};

}  // namespace mqtt
}  // namespace vesk

#endif
