/*
 * This file contains the door of `vesk serve --http`. The order of its
 * checks is the order of what a refusal tells: a request sent to a name that
 * is not this machine's learns nothing of the paths, one without a session
 * learns nothing of whether writes are allowed.
 */
#include "tools/vesk/http_gate.h"

#include <algorithm>

namespace vesk {
namespace cli {

const char kHttpSessionCookie[] = "vesk_session";

namespace {

enum class Door {
    kOpen,    /* the page and its files: nothing secret in them */
    kLogin,   /* takes the token */
    kSession, /* needs the cookie or the bearer token */
    kChange,  /* the same, and changes the plant */
};

struct Route {
    const char* method;
    const char* path;
    Door door;
};

const Route kRoutes[] = {
    {"GET", "/", Door::kOpen},
    {"GET", "/app.js", Door::kOpen},
    {"GET", "/app.css", Door::kOpen},
    {"GET", "/uplot.js", Door::kOpen},
    {"GET", "/uplot.css", Door::kOpen},
    {"POST", "/login", Door::kLogin},
    {"GET", "/api/points", Door::kSession},
    {"GET", "/api/events", Door::kSession},
    {"GET", "/api/tags", Door::kSession},
    {"POST", "/api/write", Door::kChange},
};

HttpVerdict Refuse(int status, const char* code, const std::string& message) {
    HttpVerdict v;
    v.status = status;
    v.code = code;
    v.message = message;
    return v;
}

std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

}  // namespace

bool SameSecretText(const std::string& a, const std::string& b) {
    unsigned char diff = a.size() == b.size() ? 0 : 1;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    }
    return diff == 0;
}

HttpGate::HttpGate(int port, const std::string& token, bool writes, size_t maxBody)
    : port_(port), token_(token), writes_(writes), maxBody_(maxBody) {}

HttpGate::~HttpGate() {
    std::fill(token_.begin(), token_.end(), '\0');
}

std::string HttpGate::OwnOrigin(const std::string& host) const {
    const std::string port = ":" + std::to_string(port_);
    if (host == "127.0.0.1" + port || host == "localhost" + port) return "http://" + host;
    return "";
}

bool HttpGate::HasSession(const std::string& cookieHeader) const {
    const std::string key = std::string(kHttpSessionCookie) + "=";
    size_t at = 0;
    while (at < cookieHeader.size()) {
        size_t end = cookieHeader.find(';', at);
        if (end == std::string::npos) end = cookieHeader.size();
        std::string part = Trim(cookieHeader.substr(at, end - at));
        at = end + 1;
        if (part.compare(0, key.size(), key) != 0) continue;
        std::string value = part.substr(key.size());
        std::lock_guard<std::mutex> lock(mutex_);
        for (const std::string& s : sessions_) {
            if (SameSecretText(s, value)) return true;
        }
    }
    return false;
}

HttpVerdict HttpGate::Check(const HttpAsk& ask) const {
    /* A page of another site that a DNS name of its own points here sends
     * that name: refused before anything else, as nothing here is its. */
    const std::string own = OwnOrigin(ask.host);
    if (own.empty()) {
        return Refuse(403, "foreign-host",
                      "the server answers to 127.0.0.1:" + std::to_string(port_) +
                          " and localhost:" + std::to_string(port_) + " only");
    }
    const Route* route = nullptr;
    bool pathKnown = false;
    for (const Route& r : kRoutes) {
        if (ask.path != r.path) continue;
        pathKnown = true;
        if (ask.method == r.method) route = &r;
    }
    if (route == nullptr) {
        return pathKnown ? Refuse(405, "bad-method", "not a method of " + ask.path)
                         : Refuse(404, "unknown-path", "nothing here");
    }
    if (ask.bodySize > maxBody_) {
        return Refuse(413, "too-large",
                      "a request body has at most " + std::to_string(maxBody_) + " bytes");
    }
    if (route->door == Door::kOpen) return HttpVerdict();
    /* A change, and the login itself, must come from the page's own
     * origin when the browser says where it comes from. */
    if (route->door == Door::kLogin) {
        if (!ask.origin.empty() && ask.origin != own) {
            return Refuse(403, "foreign-origin", "a login from another page is refused");
        }
        return HttpVerdict();
    }
    const std::string bearer = "Bearer ";
    bool byToken = ask.authorization.compare(0, bearer.size(), bearer) == 0 &&
                   SameSecretText(Trim(ask.authorization.substr(bearer.size())), token_);
    if (!byToken && !ask.authorization.empty()) {
        return Refuse(401, "unauthorized", "the token is wrong");
    }
    if (!byToken && !HasSession(ask.cookie)) {
        return Refuse(401, "unauthorized", "log in first, or send the token as a bearer token");
    }
    if (route->door == Door::kChange) {
        /* A browser sends the cookie with a request another page makes
         * it send; the Origin it adds tells them apart. */
        if (!byToken && ask.origin != own) {
            return Refuse(403, "foreign-origin", "a change by cookie comes from the page itself");
        }
        if (!writes_) {
            return Refuse(403, "writes-off", "the server was started without --allow-write");
        }
    }
    return HttpVerdict();
}

std::string HttpGate::Login(const std::string& body, const std::string& sessionId) {
    if (!SameSecretText(Trim(body), token_) || sessionId.empty()) return "";
    std::lock_guard<std::mutex> lock(mutex_);
    sessions_.push_back(sessionId);
    if (sessions_.size() > kHttpMaxSessions) sessions_.pop_front();
    return std::string(kHttpSessionCookie) + "=" + sessionId +
           "; Path=/; HttpOnly; SameSite=Strict";
}

}  // namespace cli
}  // namespace vesk
