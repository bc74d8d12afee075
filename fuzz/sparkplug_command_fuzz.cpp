/*
 * This file contains the fuzz target of the Sparkplug B edge node's
 * commands: any bytes as the payload of an NCMD or a DCMD (the first byte
 * picks which), read as the bridge reads what arrives from the broker. The
 * reading must end with a result, never a crash or a leak; every write it
 * gives names one of the edge node's points; a payload it takes must come
 * back from an encode and decode with as many metrics.
 */
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "tools/vesk-mqtt/sparkplug.h"

using namespace vesk::mqtt::sparkplug;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static const EdgeNode node({"Plant1", "hmi1", "runtime"}, {"Pump1", "Motor1Run", "Status"});
    std::string payload(reinterpret_cast<const char*>(data + 1), size - 1);
    std::string topic = data[0] & 1 ? node.NodeCommandTopic() : node.DeviceCommandTopic();
    Command command;
    std::string error;
    if (node.ReadCommand(topic, payload, &command, &error)) {
        for (const Write& w : command.writes) {
            if (w.point >= node.points().size()) __builtin_trap();
        }
    } else if (error.empty()) {
        __builtin_trap();
    }
    Payload decoded;
    if (DecodePayload(payload, &decoded, &error)) {
        std::string again;
        Payload back;
        if (!EncodePayload(decoded, &again, &error) || !DecodePayload(again, &back, &error) ||
            back.metrics.size() != decoded.metrics.size()) {
            __builtin_trap();
        }
    }
    return 0;
}
