/*
 * This file contains the fuzz target of the door of `vesk serve --http`: a
 * request's method, path, Host, Origin, Authorization and Cookie, and its
 * body's size, all from the input. Whatever they are, a request lets on
 * only to a path the server has, under one of its own Host names, and past
 * the token only with the token or an opened session; a change by cookie
 * only from the page's own origin; and no refusal shows the token.
 */
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "fuzz/fuzz_machine.h"
#include "tools/vesk/http_gate.h"

using namespace vesk;

namespace {
constexpr size_t kMaxInput = 4096;
const std::string kToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxInput) size = kMaxInput;
    std::string input(reinterpret_cast<const char*>(data), size);
    /* Fields separated by newlines; the first byte picks the body size
     * and whether a session is opened first. */
    std::vector<std::string> fields;
    size_t at = 1;
    while (at <= input.size() && fields.size() < 6) {
        size_t end = input.find('\n', at);
        if (end == std::string::npos) end = input.size();
        fields.push_back(input.substr(at, end - at));
        at = end + 1;
    }
    fields.resize(6);
    const unsigned char pick = input.empty() ? 0 : static_cast<unsigned char>(input[0]);

    cli::HttpGate gate(8123, kToken, (pick & 1) != 0, 1024);
    const bool session = (pick & 2) != 0;
    if (session) VESK_FUZZ_CHECK(!gate.Login(kToken, "s3ss10n").empty());
    /* A login with anything but the token opens nothing. */
    const bool other = !gate.Login(fields[4], "other").empty();
    VESK_FUZZ_CHECK(!other || fields[4].find(kToken) != std::string::npos);

    cli::HttpAsk ask;
    ask.method = fields[0];
    ask.path = fields[1];
    ask.host = fields[2];
    ask.origin = fields[3];
    ask.authorization = fields[4];
    ask.cookie = fields[5];
    ask.bodySize = static_cast<size_t>(pick >> 2) * 32;
    cli::HttpVerdict v = gate.Check(ask);

    VESK_FUZZ_CHECK(v.message.find(kToken) == std::string::npos);
    if (v.status != 0) return 0;
    VESK_FUZZ_CHECK(ask.host == "127.0.0.1:8123" || ask.host == "localhost:8123");
    VESK_FUZZ_CHECK(ask.bodySize <= 1024);
    const bool api = ask.path.compare(0, 5, "/api/") == 0;
    if (!api) {
        VESK_FUZZ_CHECK(ask.path == "/" || ask.path == "/app.js" || ask.path == "/app.css" ||
                        ask.path == "/uplot.js" || ask.path == "/uplot.css" ||
                        ask.path == "/login");
        return 0;
    }
    const bool byToken = ask.authorization.find(kToken) != std::string::npos;
    const bool byCookie =
        (session && ask.cookie.find("vesk_session=s3ss10n") != std::string::npos) ||
        (other && ask.cookie.find("vesk_session=other") != std::string::npos);
    VESK_FUZZ_CHECK(byToken || byCookie);
    if (ask.method != "GET") {
        VESK_FUZZ_CHECK(ask.path == "/api/write" && (pick & 1) != 0);
        VESK_FUZZ_CHECK(byToken || ask.origin == "http://" + ask.host);
    }
    return 0;
}
