/*
 * This file contains the interface of the core of `vesk serve`: the
 * protocol (JSON lines), the connections' state, subscriptions and their
 * change stream, over one access that the recovery layer keeps open. The
 * transport (sockets, the message loop, the token file) lives beside it in
 * serve_win32.cpp; this part only sees bytes in and lines out.
 */
#ifndef VESK_TOOLS_VESK_SERVE_H
#define VESK_TOOLS_VESK_SERVE_H

#include <stdint.h>

#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "tools/kit/json.h"
#include "tools/kit/reading.h"
#include "vesk.h"
#include "vesk_recovery.h"

namespace vesk {
namespace cli {

/* The port `vesk serve` listens on when --port is not given. */
constexpr int kServeDefaultPort = 47117;

struct ServeLimits {
    size_t maxLine = 64 * 1024;          /* bytes of one request line */
    int maxConnections = 32;             /* authorized connections at once */
    int maxUnauthorized = 8;             /* connections yet to show the token, apart */
    int maxSubscriptions = 16;           /* per connection */
    size_t maxPointsPerRequest = 2000;   /* names in one read or subscribe */
    size_t maxPending = 8 * 1024 * 1024; /* unsent bytes before a connection is dropped */
    size_t maxCachedPoints = 10000;      /* read handles kept between requests */
    DWORD authWaitMs = 2000;             /* for the token, before the connection is closed */
    /* When every unauthorized place is taken, the oldest connection
     * without the token gives its place to a newcomer if it is at least
     * this old (0: always). */
    DWORD evictAfterMs = 0;
};

struct ServeConfig {
    int port = kServeDefaultPort;
    std::string tokenFile; /* empty: the default place */
    std::vector<std::string> allowWrite;
    std::string logFile; /* empty: no log */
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

/* Where the server tells what happened (a connection, a refused token, a
 * write): one line of text without its end, the time stamp the sink's. */
using ServeLog = std::function<void(const std::string&)>;

class Server {
public:
    /* `recovery` stays the caller's; the clock is the caller's too. */
    Server(const ServeConfig& config, const std::string& token, VeskRecovery* recovery,
           ServeLog log = ServeLog());
    ~Server();

    /* A new connection, opened at `nowMs`, as yet unauthorized: its id, or
     * -1 when every unauthorized place is taken by a connection too young
     * to give it up (send RefusalLine() and close). When they are all
     * taken the oldest that has had evictAfterMs gives its place up: it
     * is closed with an error line. Authorized connections have places of
     * their own (maxConnections), which no unauthorized one takes. */
    int Open(DWORD nowMs, const std::string& peer = std::string());
    std::string RefusalLine() const;
    /* The most connections to take in one turn of the loop, so that a
     * newcomer's token is read before enough newer connections came to
     * push it out (half the unauthorized places). */
    int AcceptsPerTurn() const {
        return config_.limits.maxUnauthorized > 1 ? config_.limits.maxUnauthorized / 2 : 1;
    }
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
    /* A change report that names a tag index (as the testbed's sends it in
     * wParam): the subscribed points of that tag alone are read and their
     * changes sent. False when none of them has that index or none moved:
     * then the report said something else, and the caller scans. */
    bool ScanReported(uintptr_t tagIndex, DWORD nowMs);
    /* A down or recovered event of the recovery layer. */
    void OnRecoveryEvent(int event, int cause, DWORD nowMs);

    size_t SubscribedPoints() const { return watched_.size(); }

private:
    struct Subscription {
        std::vector<std::string> names;
    };
    struct Connection {
        std::string peer; /* for the log */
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
    /* A handle of the recovery layer's and what stays true of it for its
     * life: the type and the tag index. The layer may remake the handle
     * (a new HPT); then both are asked for again. */
    struct Kept {
        int point = -1; /* the recovery layer's id */
        HPT handle = nullptr;
        int type = 0;
        uintptr_t tag = 0;
    };
    struct Watched {
        Kept kept;
        int refs = 0;
        bool known = false;
        Reading last;
    };

    void Line(int id, Connection& c, const std::string& line, DWORD nowMs);
    void Log(const std::string& line) const {
        if (log_) log_(line);
    }
    int Count(bool authorized) const;
    void Send(Connection& c, const std::string& line);
    void Event(Connection& c, JsonObject& o);
    std::string Error(const JsonValue* requestId, const char* code,
                      const std::string& message) const;
    bool Up(DWORD nowMs);
    /* Reads the subscribed points of the tag `tagIndex` (every one for 0)
     * and sends the changes; true when one changed. */
    bool ScanTag(uintptr_t tagIndex, DWORD nowMs);
    /* The current handle of `k`, its type and tag index brought up to
     * date; null when the layer has none. */
    HPT Current(ACCID accid, Kept* k);
    /* A change event: the members of the reading, encoded once for every
     * subscription that shows it, between this connection's own. */
    void SendChange(Connection& c, long long subscription, const std::string& members);

    /* The point of a request, its view and its handle. The handle of a
     * full cache is made for the request alone and goes when the Target
     * does (unless the access it was made on went meanwhile). */
    struct Target {
        explicit Target(VeskRecovery* r) : recovery(r) {}
        ~Target();
        Target(const Target&) = delete;
        Target& operator=(const Target&) = delete;
        VeskRecovery* recovery;
        std::string name;
        int view = VESK_DEFAULT_VIEW;
        ACCID accid = nullptr;
        HPT point = nullptr;
        int type = 0;
        bool temporary = false;
    };
    /* The point's name and the view, from the request; false with the
     * error line's text. */
    bool Aim(const JsonValue& request, const JsonValue* rid, Target* t, std::string* error);
    /* The permission, the runtime and the handle of the point. */
    bool Reach(Target* t, const JsonValue* rid, DWORD nowMs, std::string* error);

    std::string Auth(int id, Connection& c, const JsonValue& request, const JsonValue* rid);
    /* One log line for a write or an acknowledgement and its answer. */
    void LogCommand(int id, const std::string& op, const JsonValue& request,
                    const std::string& answer) const;
    std::string Read(const JsonValue& request, const JsonValue* rid, DWORD nowMs);
    std::string Write(const JsonValue& request, const JsonValue* rid, DWORD nowMs);
    std::string Ack(const JsonValue& request, const JsonValue* rid, DWORD nowMs);
    std::string Subscribe(Connection& c, const JsonValue& request, const JsonValue* rid,
                          DWORD nowMs);
    std::string Unsubscribe(Connection& c, const JsonValue& request, const JsonValue* rid);
    std::string Fields(const JsonValue& request, const JsonValue* rid);

    /* A handle of `name` for reading or writing, kept in the cache, and
     * its type; null when it does not resolve. `temporary` set when it
     * must be deleted after use (the cache is full). */
    HPT Handle(const std::string& name, bool* temporary, int* type);
    bool WriteAllowed(const std::string& name) const;
    void Release(const std::string& name);

    ServeConfig config_;
    std::string token_;
    VeskRecovery* recovery_;
    ServeLog log_;
    std::map<int, Connection> connections_;
    int nextConnection_ = 1;
    std::unordered_map<std::string, Kept> cache_; /* read handles by name */
    std::map<std::string, Watched> watched_;      /* subscribed points by name */
    std::string line_;                            /* an event line as it is made */
};

}  // namespace cli
}  // namespace vesk

#endif
