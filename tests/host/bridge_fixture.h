/*
 * The host tests' fixture of the bridge's core: the library with a client
 * window, a recovery layer on it and a recording bridge of a configuration
 * text, its points added and indexed.
 */
#ifndef VESK_TESTS_HOST_BRIDGE_FIXTURE_H
#define VESK_TESTS_HOST_BRIDGE_FIXTURE_H

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "fixture.h"
#include "recording_bridge.h"
#include "tools/vesk-mqtt/bridge_config.h"
#include "vesk_recovery.h"

namespace vesk {
namespace testing {

class BridgeTest : public LibraryTest {
protected:
    void TearDown() override {
        bridge.reset();
        if (recovery != nullptr) VeskRecoveryDestroy(recovery);
        LibraryTest::TearDown();
    }

    /* The bridge of the configuration `text` (no environment) on a recovery
     * layer of its own, every configured point added. */
    void StartBridge(const std::string& text) {
        std::string error;
        ASSERT_TRUE(mqtt::ParseBridgeConfig(
            text, [](const std::string&, std::string*) { return false; }, &config, &error))
            << error;
        VeskRecoveryOptions options = {};
        options.clientWindow = client;
        recovery = VeskRecoveryCreate(&options, 0);
        bridge.reset(new RecordingBridge(config));
        bridge->SetRecovery(recovery);
        for (const std::string& name : config.publish) ASSERT_TRUE(bridge->AddPublished(name));
        bridge->IndexPoints();
    }

    mqtt::BridgeConfig config;
    VeskRecovery* recovery = nullptr;
    std::unique_ptr<RecordingBridge> bridge;
};

}  // namespace testing
}  // namespace vesk

#endif
