/*
 * This file contains the interface of the core of `vesk serve`: the
 * protocol (JSON lines), the connections' state, subscriptions and their
 * change stream, over one access that the recovery layer keeps open. The
 * transport (sockets, the message loop, the token file) lives beside it in
 * serve_win32.cpp; this part only sees bytes in and lines out.
 */
#ifndef VESK_TOOLS_VESK_SERVE_H
#define VESK_TOOLS_VESK_SERVE_H

#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "tools/vesk/json.h"
#include "tools/vesk/reading.h"
#include "vesk.h"
#include "vesk_recovery.h"

namespace vesk {
namespace cli {

/* The port `vesk serve` listens on when --port is not given. */
constexpr int kServeDefaultPort = 47117;

struct ServeLimits {
    size_t maxLine = 64 * 1024;          /* bytes of one request line */
    int maxConnections = 32;             /* open at once */
    int maxSubscriptions = 16;           /* per connection */
    size_t maxPointsPerRequest = 2000;   /* names in one read or subscribe */
    size_t maxPending = 8 * 1024 * 1024; /* unsent bytes before a connection is dropped */
    size_t maxCachedPoints = 10000;      /* read handles kept between requests */
    DWORD authWaitMs = 10000;            /* for the token, before the connection is closed */
};

struct ServeConfig {
    int port = kServeDefaultPort;
    std::string tokenFile; /* empty: the default place */
    std::vector<std::string> allowWrite;
    bool exitOnEof = false;
    int httpPort = -1;    /* --http: the page and its API; -1 when not asked */
    std::string tagsFile; /* --tags: the names the page offers to pick */
    ServeLimits limits;
};

/* Parses the arguments after "serve". False with `error` set on a usage
 * error; `help` set for --help. */
bool ParseServeArguments(const std::vector<std::string>& args, ServeConfig* config, bool* help,
                         std::string* error);

extern const char kServeHelp[];

/* Runs `vesk serve` with the arguments after "serve" until Ctrl-C (or the
 * end of standard input with --exit-on-eof); the exit code. Windows only. */
int ServeMain(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

class Server {
public:
    /* `recovery` stays the caller's; the clock is the caller's too. */
    Server(const ServeConfig& config, const std::string& token, VeskRecovery* recovery);
    ~Server();

    /* A new connection, opened at `nowMs`: its id, or -1 when the limit is
     * reached (send RefusalLine() and close). */
    int Open(DWORD nowMs);
    std::string RefusalLine() const;
    void Close(int id);

    /* Bytes that arrived on the connection; answers go to its outbox. */
    void Receive(int id, const char* data, size_t size, DWORD nowMs);
    std::string* Outbox(int id);
    /* The connection is to be closed once its outbox is sent. */
    bool Closing(int id) const;
    /* The connection is to be closed at once (it fell too far behind). */
    bool Dropped(int id) const;

    /* Closes, with an error line, the connections that have not
     * presented the token within authWaitMs of opening, so that idle
     * connections cannot hold every place of the limit. */
    void Expire(DWORD nowMs);
    /* Reads every subscribed point and sends the changes. */
    void Scan(DWORD nowMs);
    /* A down or recovered event of the recovery layer. */
    void OnRecoveryEvent(int event, int cause, DWORD nowMs);

    size_t SubscribedPoints() const { return watched_.size(); }

private:
    struct Subscription {
        std::vector<std::string> names;
    };
    struct Connection {
        std::string inbox;
        std::string outbox;
        bool authorized = false;
        DWORD openedMs = 0;
        bool discarding = false; /* the rest of a line that was too long */
        bool closing = false;
        bool dropped = false;
        unsigned long long seq = 0;
        std::map<long long, Subscription> subscriptions;
        long long nextSubscription = 1;
    };
    struct Watched {
        int point = -1; /* the recovery layer's id */
        int refs = 0;
        bool known = false;
        Reading last;
    };

    void Line(int id, Connection& c, const std::string& line, DWORD nowMs);
    void Send(Connection& c, const std::string& line);
    void Event(Connection& c, JsonObject& o);
    std::string Error(const JsonValue* requestId, const char* code,
                      const std::string& message) const;
    bool Up(DWORD nowMs);

    std::string Auth(Connection& c, const JsonValue& request, const JsonValue* rid);
    std::string Read(const JsonValue& request, const JsonValue* rid, DWORD nowMs);
    std::string Write(const JsonValue& request, const JsonValue* rid, DWORD nowMs);
    std::string Ack(const JsonValue& request, const JsonValue* rid, DWORD nowMs);
    std::string Subscribe(Connection& c, const JsonValue& request, const JsonValue* rid,
                          DWORD nowMs);
    std::string Unsubscribe(Connection& c, const JsonValue& request, const JsonValue* rid);
    std::string Fields(const JsonValue& request, const JsonValue* rid);

    /* A handle of `name` for reading or writing, kept in the cache; null
     * when it does not resolve. `temporary` set when it must be deleted
     * after use (the cache is full). */
    HPT Handle(const std::string& name, bool* temporary);
    bool WriteAllowed(const std::string& name) const;
    void Release(const std::string& name);

    ServeConfig config_;
    std::string token_;
    VeskRecovery* recovery_;
    std::map<int, Connection> connections_;
    int nextConnection_ = 1;
    std::map<std::string, int> cache_;       /* read handles by name */
    std::map<std::string, Watched> watched_; /* subscribed points by name */
};

}  // namespace cli
}  // namespace vesk

#endif
