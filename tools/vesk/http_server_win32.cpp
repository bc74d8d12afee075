/*
 * This file contains the HTTP port of `vesk serve --http` on cpp-httplib.
 * Every request passes HttpGate before its handler; the handlers only turn
 * HTTP into request lines of the JSON-lines protocol and back, so what the
 * page may read, write and watch is what a JSON-lines client may. Nothing
 * here logs a request: the token and the session cookie stay out of every
 * log.
 */
/* Long enough for a stream of the most points one subscribe takes. */
#define CPPHTTPLIB_REQUEST_URI_MAX_LENGTH (64 * 1024)
#include <httplib.h>
/* httplib.h brings in windows.h and winsock2.h. */
#include <bcrypt.h>

#include <thread>

#include "tools/kit/json.h"
#include "tools/kit/tag_list.h"
#include "tools/kit/text.h"
#include "tools/vesk/http_bridge.h"
#include "tools/vesk/http_gate.h"
#include "tools/vesk/http_server_win32.h"
#include "tools/vesk/page_assets.h"

namespace vesk {
namespace cli {
namespace {

/* Streams open at once: each holds one of the server's threads. */
constexpr size_t kMaxStreams = 8;
/* Threads beside the streams', for the page and the API calls. */
constexpr size_t kSpareThreads = 8;
/* A stream with nothing to send sends a comment this often, so that a
 * closed page is noticed and its thread freed. */
constexpr unsigned kStreamBeatMs = 5000;

// The browser refuses whatever this list does not name, and 'self' covers only files fetched from
// the page's own origin. Inline scripts and styles therefore do not run, so the page's code has to
// stay in the .js and .css files that Routes serves. connect-src is what lets the page fetch the
// API and hold the event stream.
const char kPagePolicy[] =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
    "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// Makes a session id of 64 hex digits out of 32 random bytes; a byte 0x3F becomes "3f". It returns
// an empty string when the system gives no random bytes.
std::string RandomHex() {
    unsigned char bytes[32];
    if (!BCRYPT_SUCCESS(
            BCryptGenRandom(nullptr, bytes, sizeof bytes, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
        // HttpGate::Login takes an empty id as a refusal, so a failed random source opens no
        // session instead of one with a guessable id.
        return "";
    }
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 15]);
    }
    // A plain memset of a buffer that is not read again may be optimized away; this call is not.
    SecureZeroMemory(bytes, sizeof bytes);
    return out;
}

// Splits at commas and drops empty pieces: "a,,b," gives "a" and "b", and an empty list gives no
// names. Blanks are kept, so "a, b" names " b".
std::vector<std::string> SplitNames(const std::string& list) {
    std::vector<std::string> names;
    size_t at = 0;
    while (at <= list.size() && !list.empty()) {
        size_t end = list.find(',', at);
        if (end == std::string::npos) end = list.size();
        if (end > at) names.push_back(list.substr(at, end - at));
        at = end + 1;
    }
    return names;
}

// no-store keeps readings and login answers out of the browser's cache, and nosniff holds it to
// the declared content type.
void SetCommon(httplib::Response& res) {
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("Referrer-Policy", "no-referrer");
    res.set_header("Cache-Control", "no-store");
}

void SendJson(httplib::Response& res, int status, const std::string& body) {
    SetCommon(res);
    res.status = status;
    res.set_content(body + "\n", "application/json");
}

// Builds the shape that StatusOf also looks for in the protocol's answers, an "ok" of false and an
// "error" with "code" and "message", so a client reads the errors of both layers alike.
void SendError(httplib::Response& res, int status, const std::string& code,
               const std::string& message) {
    JsonObject o;
    o.Bool("ok", false);
    o.Raw("error", JsonObject().Text("code", code).Text("message", message).Str());
    SendJson(res, status, o.Str());
}

/* The HTTP status of an answer line of the protocol. */
int StatusOf(const std::string& answer) {
    JsonValue v;
    std::string why;
    // An answer that is not a JSON object is no fault of the request, hence 500 rather than a 4xx.
    if (!ParseJson(answer, &v, &why) || v.type != JsonValue::kObject) return 500;
    const JsonValue* ok = v.Find("ok");
    if (ok != nullptr && ok->type == JsonValue::kBool && ok->boolean) return 200;
    const JsonValue* error = v.Find("error");
    const JsonValue* code = error ? error->Find("code") : nullptr;
    // A missing or non-text code becomes the empty string, which matches none of the cases below
    // and ends as 400.
    const std::string c = code && code->type == JsonValue::kString ? code->text : "";
    if (c == "runtime-down" || c == "too-many-connections") return 503;
    if (c == "forbidden") return 403;
    if (c == "unknown-point") return 404;
    return 400;
}

}  // namespace

// Holds all that needs httplib.h, so the header stays free of it. The gate and the bridge are null
// until Start has bound the port, and the handlers use them without a check; the listening thread
// must therefore start after both are set.
struct HttpFront::Impl {
    httplib::Server server;
    std::unique_ptr<HttpGate> gate;
    std::unique_ptr<HttpBridge> bridge;
    // Filled in Start before the listening thread exists and not changed afterwards, which is why
    // the handlers read it without a lock.
    std::vector<std::string> tags;
    std::thread thread;
    // 0 before Start, -1 after a failed bind.
    int port = 0;

    // Runs on an HTTP thread and blocks it until the owning thread has served the line or the
    // bridge stops.
    void Call(const std::string& line, httplib::Response& res) {
        std::string answer;
        if (!bridge->Call(line, &answer)) {
            SendError(res, 503, "stopping", "the server is stopping");
            return;
        }
        SendJson(res, StatusOf(answer), answer);
    }
    void Routes();
};

void HttpFront::Impl::Routes() {
    // The library calls this before it looks for a route and before it reads the body, so a
    // refused request costs no body read. A verdict of status 0 returns Unhandled, which lets the
    // request go on to its route.
    server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        HttpAsk ask;
        ask.method = req.method;
        ask.path = req.path;
        ask.host = req.get_header_value("Host");
        ask.origin = req.get_header_value("Origin");
        ask.authorization = req.get_header_value("Authorization");
        ask.cookie = req.get_header_value("Cookie");
        // The body has not been read yet, so the gate judges the declared length; a request
        // without the header counts as 0 bytes.
        long long length = 0;
        const std::string declared = req.get_header_value("Content-Length");
        if (!declared.empty() && !ParseBoundedInt(declared, 0, 1LL << 40, &length))
            length = 1LL << 40;
        ask.bodySize = static_cast<size_t>(length);
        HttpVerdict v = gate->Check(ask);
        if (v.status == 0) return httplib::Server::HandlerResponse::Unhandled;
        SendError(res, v.status, v.code, v.message);
        // The refused request's body may still be unread on this connection, so the client is told
        // not to send another request over it.
        res.set_header("Connection", "close");
        return httplib::Server::HandlerResponse::Handled;
    });
    server.set_error_handler([](const httplib::Request&, httplib::Response& res) {
        // The library calls this handler for its own refusals and for error answers set above or
        // in a route. Those already have a body, which must not be replaced.
        if (!res.body.empty()) return;
        SendError(res, res.status, res.status == 413 ? "too-large" : "bad-request",
                  "the request was refused");
    });

    auto asset = [](const httplib::Request& req, httplib::Response& res) {
        const PageAsset* a = FindPageAsset(req.path);
        if (a == nullptr) {
            SendError(res, 404, "unknown-path", "nothing here");
            return;
        }
        SetCommon(res);
        res.set_header("Content-Security-Policy", kPagePolicy);
        res.set_header("X-Frame-Options", "DENY");
        // The size is passed along because an asset may hold zero bytes, where a plain C string
        // would end.
        res.set_content(std::string(a->data, a->size), a->type);
    };
    // These paths must match the open routes of kRoutes in http_gate.cpp: one that is listed only
    // here is answered with 404 by the gate before this handler is reached.
    for (const char* path : {"/", "/app.js", "/app.css", "/uplot.js", "/uplot.css"}) {
        server.Get(path, asset);
    }

    // The request body is the bare token, not JSON. The gate compares it and, when it is right,
    // stores the new id and returns the whole Set-Cookie value.
    server.Post("/login", [this](const httplib::Request& req, httplib::Response& res) {
        std::string cookie = gate->Login(req.body, RandomHex());
        if (cookie.empty()) {
            SendError(res, 401, "unauthorized", "the token is wrong");
            return;
        }
        res.set_header("Set-Cookie", cookie);
        SendJson(res, 200, JsonObject().Bool("ok", true).Str());
    });

    server.Get("/api/points", [this](const httplib::Request& req, httplib::Response& res) {
        // "names=Pump1,Pump2" becomes {"op":"read","points":["Pump1","Pump2"]}. Each name passes
        // JsonUtf8String, so a quote in it cannot end the string and add members to the request
        // line.
        std::string line = "{\"op\":\"read\",\"points\":[";
        std::vector<std::string> names = SplitNames(req.get_param_value("names"));
        for (size_t i = 0; i < names.size(); ++i) {
            line += (i ? "," : "") + JsonUtf8String(names[i]);
        }
        Call(line + "]}", res);
    });

    // Answered from memory without the bridge, so it works without a turn of the owning thread.
    // Without a tags file the list is empty.
    server.Get("/api/tags", [this](const httplib::Request&, httplib::Response& res) {
        std::string list = "[";
        for (size_t i = 0; i < tags.size(); ++i) list += (i ? "," : "") + JsonUtf8String(tags[i]);
        SendJson(res, 200, JsonObject().Bool("ok", true).Raw("tags", list + "]").Str());
    });

    server.Post("/api/write", [this](const httplib::Request& req, httplib::Response& res) {
        JsonValue body;
        std::string why;
        // The members are pasted behind an "op" of our own, so an "op" in the body would give the
        // line two of them. An empty object would leave a comma before the closing brace.
        if (!ParseJson(req.body, &body, &why) || body.type != JsonValue::kObject ||
            body.members.empty() || body.Find("op") != nullptr || body.Find("id") != nullptr) {
            SendError(res, 400, "bad-request",
                      "the body is a JSON object with the write's \"point\" and \"value\"");
            return;
        }
        /* The members as they came, after the op. A line break outside a
         * string is white space, and one inside a string is not JSON. */
        std::string line = req.body.substr(req.body.find('{') + 1);
        // HttpBridge::Call refuses a line with a line break in it, so a body written over several
        // lines has to be flattened first.
        for (char& c : line) {
            if (c == '\n' || c == '\r') c = ' ';
        }
        // {"point":"Pump1","value":1} goes out as {"op":"write","point":"Pump1","value":1}; the
        // value keeps the spelling the client gave it.
        Call("{\"op\":\"write\"," + line, res);
    });

    server.Get("/api/events", [this](const httplib::Request& req, httplib::Response& res) {
        int stream = bridge->OpenStream(SplitNames(req.get_param_value("names")));
        if (stream < 0) {
            SendError(res, 503, "too-many-streams",
                      "the server holds " + std::to_string(kMaxStreams) + " streams at once");
            return;
        }
        SetCommon(res);
        // The provider runs after this handler has returned, so it keeps the bridge's address and
        // the stream's id by value. The bridge outlives it, as Impl is destroyed only after the
        // listening thread has been joined.
        HttpBridge* b = bridge.get();
        // The library calls the first function again and again until it returns false. The second
        // runs when the response is over, also after a lost connection, and gives the stream's
        // place back.
        res.set_chunked_content_provider(
            "text/event-stream",
            [b, stream](size_t, httplib::DataSink& sink) {
                std::string lines;
                bool open = b->Take(stream, &lines, kStreamBeatMs);
                std::string out;
                size_t at = 0;
                // Each line becomes one server-sent event, "data: " plus the line and an empty
                // line. Text behind the last line break would be dropped, so Take has to hand over
                // whole lines.
                for (size_t end; (end = lines.find('\n', at)) != std::string::npos; at = end + 1) {
                    out += "data: " + lines.substr(at, end - at) + "\n\n";
                }
                // A line that starts with ":" is a comment to the browser and raises no event, but
                // writing it shows whether the peer is still there.
                if (out.empty() && open) out = ": still here\n\n";
                if (!out.empty() && !sink.write(out.data(), out.size())) return false;
                // Lines that came with the end of the stream have been written by now; done then
                // closes the chunked body properly.
                if (!open) sink.done();
                return open;
            },
            [b, stream](bool) { b->CloseStream(stream); });
    });
}

HttpFront::HttpFront() : impl_(new Impl) {}

// Destroying a std::thread that is still joinable ends the process. After Stop the thread is
// already joined and nothing is left to do here.
HttpFront::~HttpFront() {
    if (impl_->thread.joinable()) {
        impl_->server.stop();
        impl_->thread.join();
    }
}

// The order matters: the port is bound first, then the gate, the bridge and the routes are made,
// and the thread starts last. Each failure returns before the thread exists.
bool HttpFront::Start(const ServeConfig& config, const std::string& token,
                      std::function<void()> wake, std::string* why) {
    if (!config.tagsFile.empty()) {
        FILE* f = fopen(config.tagsFile.c_str(), "rb");
        if (f == nullptr) {
            *why = "cannot read the tags file " + config.tagsFile;
            return false;
        }
        std::string text;
        char chunk[4096];
        for (size_t n; (n = fread(chunk, 1, sizeof chunk, f)) > 0;) text.append(chunk, n);
        fclose(f);
        impl_->tags = ParseTagList(text);
    }
    // Each stream is a connection of the core too, so its limit also caps the streams. With
    // maxConnections at 4 there are 4 streams and 12 threads; at 20 there are 8 and 16. The spare
    // threads keep API calls served while every stream is open.
    const size_t streams = std::min<size_t>(kMaxStreams, config.limits.maxConnections);
    const size_t threads = streams + kSpareThreads;
    // The library calls this when it starts listening, after Start may have returned, so the count
    // is captured by value.
    impl_->server.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
    impl_->server.set_payload_max_length(config.limits.maxLine);
    // An idle kept-alive connection holds one of the pool's threads, so it is let go after 2
    // seconds.
    impl_->server.set_keep_alive_timeout(2);
    impl_->server.set_tcp_nodelay(true);
    if (config.httpPort == 0) {
        impl_->port = impl_->server.bind_to_any_port("127.0.0.1");
    } else if (impl_->server.bind_to_port("127.0.0.1", config.httpPort)) {
        impl_->port = config.httpPort;
    } else {
        impl_->port = -1;
    }
    if (impl_->port <= 0) {
        *why = "cannot listen on 127.0.0.1:" + std::to_string(config.httpPort);
        return false;
    }
    impl_->gate.reset(
        new HttpGate(impl_->port, token, !config.allowWrite.empty(), config.limits.maxLine));
    impl_->bridge.reset(new HttpBridge(token, std::move(wake), streams));
    impl_->Routes();
    Impl* impl = impl_.get();
    impl_->thread = std::thread([impl] { impl->server.listen_after_bind(); });
    return true;
}

int HttpFront::Port() const {
    return impl_->port;
}

void HttpFront::Serve(Server& server, DWORD nowMs) {
    if (impl_->bridge) impl_->bridge->Serve(server, nowMs);
}

// The bridge must stop first. HTTP threads wait in it for this very thread, so joining the server
// before they are released would wait forever on a pending call.
void HttpFront::Stop(Server& server) {
    if (!impl_->bridge) return;
    impl_->bridge->Stop(server);
    impl_->server.stop();
    if (impl_->thread.joinable()) impl_->thread.join();
}

}  // namespace cli
}  // namespace vesk
