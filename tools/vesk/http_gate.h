/*
 * This file contains the interface of the door of `vesk serve --http`: what
 * each request must show before its handler runs (the Host it was sent to,
 * the session cookie or the bearer token, the Origin of a change made by
 * cookie, a body within bounds, a path the server knows), and the sessions
 * that POST /login opens. It sees a request as its method, path and a few
 * headers only, so it is the same on every platform and for every HTTP
 * library.
 */
#ifndef VESK_TOOLS_VESK_HTTP_GATE_H
#define VESK_TOOLS_VESK_HTTP_GATE_H

#include <deque>
#include <mutex>
#include <string>

namespace vesk {
namespace cli {

/* What the door looks at of one request. */
struct HttpAsk {
    std::string method;
    std::string path; /* without the query */
    std::string host;
    std::string origin;        /* empty when the request has none */
    std::string authorization; /* the Authorization header */
    std::string cookie;        /* the Cookie header */
    size_t bodySize = 0;
};

/* 0 in `status` lets the request on; otherwise its refusal. */
struct HttpVerdict {
    int status = 0;
    std::string code;
    std::string message;
};

/* The cookie that carries a session. */
extern const char kHttpSessionCookie[];
/* Sessions kept at once; a new one beyond them ends the oldest. */
constexpr size_t kHttpMaxSessions = 32;

class HttpGate {
public:
    /* `port` is the one the server listens on; `writes` whether it was
     * started to allow writes at all; `maxBody` the largest body taken. */
    HttpGate(int port, const std::string& token, bool writes, size_t maxBody);
    ~HttpGate();

    /* Whether `ask` may go on to its handler. Safe from any thread. */
    HttpVerdict Check(const HttpAsk& ask) const;

    /* The body of POST /login, the token: when it is right, `sessionId`
     * (a fresh random value of the caller's) becomes a session and the
     * value of the Set-Cookie header comes back; empty when it is wrong. */
    std::string Login(const std::string& body, const std::string& sessionId);

    /* The origin of the page, "http://" and the request's Host, when the
     * Host is one of the server's own names; empty otherwise. */
    std::string OwnOrigin(const std::string& host) const;

private:
    bool HasSession(const std::string& cookieHeader) const;

    int port_;
    std::string token_;
    bool writes_;
    size_t maxBody_;
    mutable std::mutex mutex_;
    std::deque<std::string> sessions_;
};

/* Equal strings in time that depends on their lengths only. */
bool SameSecretText(const std::string& a, const std::string& b);

}  // namespace cli
}  // namespace vesk

#endif
