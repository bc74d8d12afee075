/*
 * The bridge's core with what it publishes and logs kept, for the host
 * tests that drive it without a broker.
 */
#ifndef VESK_TESTS_HOST_RECORDING_BRIDGE_H
#define VESK_TESTS_HOST_RECORDING_BRIDGE_H

#include <string>
#include <vector>

#include "tools/vesk-mqtt/bridge_core.h"

namespace vesk {
namespace testing {

class RecordingBridge : public mqtt::BridgeCore {
public:
    using BridgeCore::BridgeCore;
    struct Publication {
        std::string topic, payload;
        bool retain;
    };
    std::vector<Publication> published;    /* results among them, never retained */
    std::vector<std::string> correlations; /* of each result, in order */
    std::vector<std::string> logged;

    /* The topics published since the last call, in order. */
    std::vector<std::string> TakeTopics() {
        std::vector<std::string> topics;
        for (const Publication& p : published) topics.push_back(p.topic);
        published.clear();
        return topics;
    }

protected:
    void Publish(const std::string& topic, const std::string& payload, bool retain) override {
        published.push_back({topic, payload, retain});
    }
    void PublishResult(const mqtt::SetReply& reply) override {
        published.push_back({reply.topic, reply.payload, false});
        correlations.push_back(reply.correlation);
    }
    void Log(const std::string& text) override { logged.push_back(text); }
};

}  // namespace testing
}  // namespace vesk

#endif
