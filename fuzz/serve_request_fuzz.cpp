/*
 * This file contains the fuzz target of `vesk serve`'s core: arbitrary bytes
 * arrive on an authorized connection, cut into pieces at places the input
 * chooses, and are answered. Whatever arrives, every line the server sends
 * must be one JSON object, and once the server is gone the handles it made
 * are gone too. Writes are allowed to every point, so they reach the
 * command block.
 */
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "fuzz/fuzz_machine.h"
#include "tools/kit/json.h"
#include "tools/vesk/serve.h"

using namespace vesk;

namespace {
constexpr size_t kMaxInput = 16 * 1024;

VeskRecovery* Recovery(HWND client) {
    static VeskRecovery* r = nullptr;
    if (r == nullptr) {
        VeskRecoveryOptions o = {};
        o.clientWindow = client;
        r = VeskRecoveryCreate(&o, 0);
        VESK_FUZZ_CHECK(VeskRecoveryIsUp(r));
    }
    return r;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Machine& m = fuzz::Setup();
    fuzz::ClearLogs();
    host::ClearSentCommands();
    if (size > kMaxInput) size = kMaxInput;
    VeskRecovery* recovery = Recovery(m.client);
    ACCID a = VeskRecoveryAccess(recovery);
    const int blocksBefore = host::LiveBlocksIn(a->hHeap);

    cli::ServeConfig config;
    config.allowWrite = {"*"};
    config.limits.maxLine = 2048;
    std::string outbox;
    {
        cli::Server server(config, "t", recovery);
        int id = server.Open(0);
        const std::string auth = "{\"op\":\"auth\",\"token\":\"t\"}\n";
        server.Receive(id, auth.data(), auth.size(), 0);
        /* The first byte chooses the piece size, so requests also arrive
         * split across reads. */
        size_t piece = size > 0 ? 1 + data[0] % 64 : 1;
        for (size_t at = size > 0 ? 1 : 0; at < size; at += piece) {
            size_t n = size - at < piece ? size - at : piece;
            server.Receive(id, reinterpret_cast<const char*>(data) + at, n, 0);
        }
        server.Scan(0);
        outbox = *server.Outbox(id);
    }
    size_t start = 0, end;
    while ((end = outbox.find('\n', start)) != std::string::npos) {
        cli::JsonValue v;
        std::string error;
        VESK_FUZZ_CHECK(cli::ParseJson(outbox.substr(start, end - start), &v, &error));
        VESK_FUZZ_CHECK(v.type == cli::JsonValue::kObject);
        start = end + 1;
    }
    VESK_FUZZ_CHECK(start == outbox.size());
    VESK_FUZZ_CHECK(host::LiveBlocksIn(a->hHeap) == blocksBefore);
    return 0;
}
