/*
 * This file contains the core of `vesk serve`: request lines in, answer and
 * event lines out. Every request is checked whole before anything is sent
 * to the runtime, so a bad request changes nothing; every answer is one
 * line, an error object when the request could not be served.
 */
#include "tools/vesk/serve.h"

#include <string.h>

#include "tools/kit/field_catalogue.h"
#include "tools/kit/names.h"
#include "tools/kit/text.h"
#include "tools/kit/write.h"
#include "tools/vesk/commands.h"

namespace vesk {
namespace cli {

const char kServeHelp[] =
    "usage: vesk serve [--port N] [--token-file PATH] [--allow-write PATTERN...]\n"
    "                  [--max-connections N] [--max-subscriptions N] [--max-line BYTES]\n"
    "                  [--log FILE] [--exit-on-eof] [--http PORT [--tags FILE]]\n"
    "\n"
    "Serves the runtime's points to other programs on this machine: JSON lines\n"
    "over TCP on 127.0.0.1 only, port 47117 unless --port says otherwise (0\n"
    "picks a free one and prints it). At start it writes a new random token to\n"
    "the token file (by default %LOCALAPPDATA%\\Vesk\\serve-token), readable by\n"
    "this user only; each connection first sends {\"op\":\"auth\",\"token\":...},\n"
    "within 2 s. Connections yet to show the token have 8 places of their own,\n"
    "apart from the --max-connections places of those that showed it.\n"
    "Writes and acknowledgements are refused unless the point's name matches one\n"
    "of the --allow-write patterns (* and ? as wildcards, case counting). The\n"
    "access to the runtime recovers by itself; subscribers see \"down\" and\n"
    "\"recovered\" events. --exit-on-eof ends the server when standard input\n"
    "ends. --log FILE appends a time-stamped line for each connection, refused\n"
    "token (never the token itself) and write. Requests: auth, read, write,\n"
    "ack, subscribe, unsubscribe, fields, ping; the guide\n"
    "(share/doc/vesk/guide.md in the SDK, \"The serve protocol\") gives each with\n"
    "its answer, the events and the error codes.\n"
    "--http PORT also serves, on 127.0.0.1:PORT only, a live view of the points\n"
    "in the browser and its HTTP API; the page asks for the token once. --tags\n"
    "FILE gives it the names to pick from (the first cell of each line).\n";

namespace {

bool ParseCount(const std::string& text, long long min, long long max, long long* out) {
    return ParseBoundedInt(text, min, max, out);
}

/* The request's id as JSON, to echo: a number, string, bool or null. */
std::string IdJson(const JsonValue* id) {
    if (id == nullptr) return "";
    switch (id->type) {
        case JsonValue::kNumber:
            // Echoing the number's own text rather than a converted value keeps every digit, so an
            // id such as 12345678901234567890 comes back unchanged instead of rounded to a double.
            return id->numberText;
        case JsonValue::kString:
            return JsonString(id->text);
        case JsonValue::kBool:
            return id->boolean ? "true" : "false";
        default:
            // JSON null ends up here. Arrays and objects would too, but Line refuses those as ids
            // before an answer is built.
            return "null";
    }
}

JsonObject Answer(const JsonValue* id) {
    JsonObject o;
    // A request without an id gets an answer without one; a request with "id": null gets "id":
    // null back, since a null pointer and a JSON null are different things here.
    if (id != nullptr) o.Raw("id", IdJson(id));
    o.Bool("ok", true);
    return o;
}

/* Equal strings in time that depends on their lengths only. */
bool SameSecret(const std::string& a, const std::string& b) {
    // Starting at 1 for unequal lengths keeps a matching prefix from passing: "ab" against "abc"
    // finds no differing byte in the two rounds of the loop, yet diff stays 1. The loop has no
    // early exit, as leaving at the first mismatch would make the time tell how many bytes were
    // right.
    unsigned char diff = a.size() == b.size() ? 0 : 1;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    }
    return diff == 0;
}

/* The view number a request gives, or the default when it gives none; false
 * when it gives one that is not a whole number from 0 to 65535. */
bool ViewOf(const JsonValue* view, int* viewId) {
    // The output is left untouched when the request gives no view, so callers must set it to
    // VESK_DEFAULT_VIEW before the call.
    if (view == nullptr) return true;
    long long number = 0;
    if (view->type != JsonValue::kNumber || !ParseBoundedInt(view->numberText, 0, 65535, &number)) {
        return false;
    }
    *viewId = static_cast<int>(number);
    return true;
}

/* A point name as a request gives it, or why it is not one. */
bool PointName(const JsonValue* v, std::string* name, std::string* why) {
    if (v == nullptr || v->type != JsonValue::kString) {
        *why = "a point name is a string";
        return false;
    }
    // The text was converted to the code page, so a name that does not fit it could end up as some
    // other point's name; it is refused rather than looked up.
    if (!v->representable) {
        *why = "the point name has characters outside the code page";
        return false;
    }
    // NUL is refused because the name goes to the library through c_str(), which ends at the first
    // NUL, while WriteAllowed matches the whole string. Without the check the name tested against
    // the patterns and the name resolved could differ.
    if (v->text.empty() || v->text.size() > kMaxPointName ||
        v->text.find('\0') != std::string::npos) {
        *why = "a point name has 1 to 499 characters and no NUL";
        return false;
    }
    *name = v->text;
    return true;
}

/* A request's value as a log shows it: quoted, cut short, on one line. */
std::string LogText(const JsonValue* v) {
    if (v == nullptr) return "(none)";
    switch (v->type) {
        case JsonValue::kString: {
            std::string t = v->text.size() > 140 ? v->text.substr(0, 140) + "..." : v->text;
            return JsonString(t);
        }
        case JsonValue::kNumber:
            return v->numberText.size() > 40 ? v->numberText.substr(0, 40) + "..." : v->numberText;
        case JsonValue::kBool:
            return v->boolean ? "true" : "false";
        case JsonValue::kNull:
            return "null";
        default:
            return "(not a value)";
    }
}

}  // namespace

bool ParseServeArguments(const std::vector<std::string>& args, ServeConfig* config, bool* help,
                         std::string* error) {
    *config = ServeConfig();
    *help = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--help" || arg == "-h") {
            *help = true;
            return true;
        }
        if (arg == "--exit-on-eof") {
            config->exitOnEof = true;
            continue;
        }
        if (arg == "--allow-write") {
            size_t before = config->allowWrite.size();
            while (i + 1 < args.size() && args[i + 1].compare(0, 2, "--") != 0) {
                if (args[i + 1].empty()) {
                    *error = "--allow-write takes non-empty patterns";
                    return false;
                }
                config->allowWrite.push_back(args[++i]);
            }
            if (config->allowWrite.size() == before) {
                *error = "--allow-write needs at least one pattern";
                return false;
            }
            continue;
        }
        if (i + 1 >= args.size() || (arg != "--port" && arg != "--token-file" && arg != "--log" &&
                                     arg != "--max-connections" && arg != "--max-subscriptions" &&
                                     arg != "--max-line" && arg != "--http" && arg != "--tags")) {
            *error = arg.compare(0, 2, "--") == 0 && i + 1 >= args.size()
                         ? arg + " needs a value, or is not an option of serve"
                         : "unknown argument '" + arg + "' for serve";
            return false;
        }
        const std::string& value = args[++i];
        long long number = 0;
        if (arg == "--token-file") {
            if (value.empty()) {
                *error = "--token-file needs a path";
                return false;
            }
            config->tokenFile = value;
        } else if (arg == "--log") {
            if (value.empty()) {
                *error = "--log needs a path";
                return false;
            }
            config->logFile = value;
        } else if (arg == "--tags") {
            if (value.empty()) {
                *error = "--tags needs a path";
                return false;
            }
            config->tagsFile = value;
        } else if (arg == "--http") {
            if (!ParseCount(value, 0, 65535, &number)) {
                *error = "--http takes a port from 0 to 65535, not '" + value + "'";
                return false;
            }
            config->httpPort = static_cast<int>(number);
        } else if (arg == "--port") {
            if (!ParseCount(value, 0, 65535, &number)) {
                *error = "--port takes a port from 0 to 65535, not '" + value + "'";
                return false;
            }
            config->port = static_cast<int>(number);
        } else if (arg == "--max-connections") {
            if (!ParseCount(value, 1, 1000, &number)) {
                *error = "--max-connections takes 1 to 1000, not '" + value + "'";
                return false;
            }
            config->limits.maxConnections = static_cast<int>(number);
        } else if (arg == "--max-subscriptions") {
            if (!ParseCount(value, 1, 1000, &number)) {
                *error = "--max-subscriptions takes 1 to 1000, not '" + value + "'";
                return false;
            }
            config->limits.maxSubscriptions = static_cast<int>(number);
        } else {
            if (!ParseCount(value, 1024, 16 * 1024 * 1024, &number)) {
                *error = "--max-line takes 1024 to 16777216 bytes, not '" + value + "'";
                return false;
            }
            config->limits.maxLine = static_cast<size_t>(number);
        }
    }
    if (!config->tagsFile.empty() && config->httpPort < 0) {
        *error = "--tags goes with --http";
        return false;
    }
    return true;
}

Server::Server(const ServeConfig& config, const std::string& token, VeskRecovery* recovery,
               ServeLog log)
    : config_(config), token_(token), recovery_(recovery), log_(std::move(log)) {}

Server::~Server() {
    for (const auto& entry : cache_) VeskRecoveryRemovePoint(recovery_, entry.second.point);
    for (const auto& entry : watched_) VeskRecoveryRemovePoint(recovery_, entry.second.kept.point);
}

int Server::Count(bool authorized) const {
    int n = 0;
    for (const auto& entry : connections_) {
        const Connection& c = entry.second;
        if (c.authorized == authorized && !c.closing && !c.dropped) ++n;
    }
    return n;
}

int Server::Open(DWORD nowMs, const std::string& peer) {
    const std::string from = peer.empty() ? "" : " from " + peer;
    if (Count(false) >= config_.limits.maxUnauthorized) {
        /* The oldest of those yet to show the token makes way, unless even
         * it is too young to have been given its chance. */
        int oldest = -1;
        for (const auto& entry : connections_) {
            const Connection& c = entry.second;
            if (c.authorized || c.closing || c.dropped) continue;
            if (oldest < 0 || nowMs - c.openedMs > nowMs - connections_[oldest].openedMs) {
                oldest = entry.first;
            }
        }
        if (oldest < 0 || nowMs - connections_[oldest].openedMs < config_.limits.evictAfterMs) {
            Log("connection" + from +
                " refused: every place for a connection without the token "
                "is taken");
            return -1;
        }
        Connection& old = connections_[oldest];
        Send(old, Error(nullptr, "too-many-connections",
                        "no token yet, and a newer connection needed the place; the connection "
                        "is closed"));
        old.closing = true;
        Log("connection " + std::to_string(oldest) + " closed without the token: a newer one " +
            "took its place");
    }
    int id = nextConnection_++;
    Connection& c = connections_[id];
    c.openedMs = nowMs;
    c.peer = peer;
    Log("connection " + std::to_string(id) + " opened" + from);
    return id;
}

void Server::Expire(DWORD nowMs) {
    for (auto& entry : connections_) {
        Connection& c = entry.second;
        if (c.authorized || c.closing || c.dropped) continue;
        if (nowMs - c.openedMs < config_.limits.authWaitMs) continue;
        Send(c, Error(nullptr, "auth-timeout",
                      "no auth request within " + std::to_string(config_.limits.authWaitMs) +
                          " ms; the connection is closed"));
        c.closing = true;
        Log("connection " + std::to_string(entry.first) + " closed: no token in time");
    }
}

std::string Server::RefusalLine() const {
    return Error(nullptr, "too-many-connections",
                 "the server takes " + std::to_string(config_.limits.maxUnauthorized) +
                     " connections without the token at once; try again") +
           "\n";
}

void Server::Close(int id) {
    auto it = connections_.find(id);
    if (it == connections_.end()) return;
    for (const auto& s : it->second.subscriptions) {
        for (const std::string& name : s.second.names) Release(name);
    }
    connections_.erase(it);
    Log("connection " + std::to_string(id) + " closed");
}

// The pointer leads into the connection's own entry and is valid until Close(id). The caller takes
// out of this string what it has written to the peer.
std::string* Server::Outbox(int id) {
    auto it = connections_.find(id);
    return it == connections_.end() ? nullptr : &it->second.outbox;
}

// An unknown id counts as closing, and in Dropped as dropped, so a caller that lost track of a
// connection lets go of it. Closing leaves the queued answer in the outbox; dropped means the
// outbox was discarded.
bool Server::Closing(int id) const {
    auto it = connections_.find(id);
    return it == connections_.end() || it->second.closing;
}

bool Server::Dropped(int id) const {
    auto it = connections_.find(id);
    return it == connections_.end() || it->second.dropped;
}

void Server::Send(Connection& c, const std::string& line) {
    if (c.dropped) return;
    // The 1 is for the line end. With 10 bytes of room left, a line of 9 bytes still fits and one
    // of 10 drops the connection.
    if (c.outbox.size() + line.size() + 1 > config_.limits.maxPending) {
        /* A reader this far behind would only grow the server without end. */
        c.dropped = true;
        c.outbox.clear();
        return;
    }
    c.outbox += line;
    c.outbox += '\n';
}

// Numbers are per connection and go up by one for each event, across all its subscriptions, so a
// client can tell a gap. The number is added last, which is why callers pass an object they have
// otherwise finished.
void Server::Event(Connection& c, JsonObject& o) {
    o.Integer("seq", static_cast<long long>(++c.seq));
    Send(c, o.Str());
}

std::string Server::Error(const JsonValue* requestId, const char* code,
                          const std::string& message) const {
    JsonObject o;
    if (requestId != nullptr) o.Raw("id", IdJson(requestId));
    o.Bool("ok", false);
    o.Raw("error", JsonObject().Text("code", code).Text("message", message).Str());
    return o.Str();
}

// Takes bytes as they arrive, with no regard to line ends: one call may hold half a request or
// several. Complete lines go to Line in order, and the unfinished tail waits in c.inbox for the
// next call. The loop stops as soon as a request closes or drops the connection, so requests
// behind a failed auth are not served.
void Server::Receive(int id, const char* data, size_t size, DWORD nowMs) {
    auto it = connections_.find(id);
    if (it == connections_.end()) return;
    Connection& c = it->second;
    size_t start = 0;
    for (size_t i = 0; i < size && !c.closing && !c.dropped; ++i) {
        if (data[i] != '\n') continue;
        // This line end closes an overlong line whose refusal was already sent. The rest of that
        // line is thrown away instead of being parsed as a request of its own.
        if (c.discarding) {
            c.discarding = false;
        } else {
            c.inbox.append(data + start, i - start);
            std::string line;
            // Swapping takes the whole line and leaves the inbox empty before the request runs,
            // ready for the next line.
            line.swap(c.inbox);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            // Blank lines, also those of a lone carriage return, are passed over without an answer
            // and do not use up the single request an unauthorized connection has.
            if (!line.empty()) Line(id, c, line, nowMs);
        }
        start = i + 1;
    }
    if (c.closing || c.dropped || start >= size) return;
    if (c.discarding) return;
    c.inbox.append(data + start, size - start);
    // Line checks the length of complete lines; this check is for a line whose end has not come
    // yet, which could otherwise grow the inbox without bound.
    if (c.inbox.size() > config_.limits.maxLine) {
        c.inbox.clear();
        // clear alone would keep the large buffer allocated for as long as the connection lives.
        c.inbox.shrink_to_fit();
        c.discarding = true;
        Send(c, Error(nullptr, "line-too-long",
                      "a request line has at most " + std::to_string(config_.limits.maxLine) +
                          " bytes; the rest of this line is skipped"));
        if (!c.authorized) c.closing = true;
    }
}

void Server::Line(int id, Connection& c, const std::string& line, DWORD nowMs) {
    if (line.size() > config_.limits.maxLine) {
        Send(c, Error(nullptr, "line-too-long",
                      "a request line has at most " + std::to_string(config_.limits.maxLine) +
                          " bytes"));
        if (!c.authorized) c.closing = true;
        return;
    }
    JsonValue request;
    std::string why;
    std::string answer;
    const JsonValue* rid = nullptr;
    if (!ParseJson(line, &request, &why)) {
        answer = Error(nullptr, "bad-json", why);
    } else if (request.type != JsonValue::kObject) {
        answer = Error(nullptr, "bad-request", "a request is a JSON object");
    } else {
        rid = request.Find("id");
        const JsonValue* op = request.Find("op");
        if (rid != nullptr && (rid->type == JsonValue::kArray || rid->type == JsonValue::kObject ||
                               (rid->type == JsonValue::kString && !rid->representable))) {
            rid = nullptr;
            answer = Error(nullptr, "bad-request", "\"id\" is a number, a string, a bool or null");
        } else if (op == nullptr || op->type != JsonValue::kString) {
            answer = Error(rid, "bad-request", "a request names its \"op\" as a string");
        } else if (op->text == "auth") {
            answer = Auth(id, c, request, rid);
        } else if (!c.authorized) {
            answer = Error(rid, "unauthorized", "the connection has not presented the token");
        } else if (op->text == "read") {
            answer = Read(request, rid, nowMs);
        } else if (op->text == "write") {
            answer = Write(request, rid, nowMs);
            LogCommand(id, op->text, request, answer);
        } else if (op->text == "ack") {
            answer = Ack(request, rid, nowMs);
            LogCommand(id, op->text, request, answer);
        } else if (op->text == "subscribe") {
            answer = Subscribe(c, request, rid, nowMs);
        } else if (op->text == "unsubscribe") {
            answer = Unsubscribe(c, request, rid);
        } else if (op->text == "fields") {
            answer = Fields(request, rid);
        } else if (op->text == "ping") {
            answer = Answer(rid).Bool("up", VeskRecoveryIsUp(recovery_) != 0).Str();
        } else {
            answer = Error(rid, "unknown-op", "no request named " + JsonString(op->text));
        }
    }
    Send(c, answer);
    /* A connection that has not shown the token gets one answer only. */
    if (!c.authorized) c.closing = true;
}

std::string Server::Auth(int id, Connection& c, const JsonValue& request, const JsonValue* rid) {
    const JsonValue* token = request.Find("token");
    if (token == nullptr || token->type != JsonValue::kString || !token->representable ||
        !SameSecret(token->text, token_)) {
        c.authorized = false;
        /* What was sent stays out of the log: it may be a token of another
         * server, or this one's mistyped. */
        Log("connection " + std::to_string(id) + ": token refused (" +
            (token == nullptr ? "none given" : "wrong") + ")");
        return Error(rid, "unauthorized", "the token is missing or wrong");
    }
    if (!c.authorized && Count(true) >= config_.limits.maxConnections) {
        Log("connection " + std::to_string(id) + " refused: " +
            std::to_string(config_.limits.maxConnections) + " authorized connections already");
        return Error(rid, "too-many-connections",
                     "the server takes " + std::to_string(config_.limits.maxConnections) +
                         " connections at once");
    }
    if (!c.authorized) Log("connection " + std::to_string(id) + " authorized");
    c.authorized = true;
    return Answer(rid)
        .Text("server", "vesk serve")
        .Text("version", kVeskVersion)
        .Bool("up", VeskRecoveryIsUp(recovery_) != 0)
        .Bool("writes", !config_.allowWrite.empty())
        .Str();
}

void Server::LogCommand(int id, const std::string& op, const JsonValue& request,
                        const std::string& answer) const {
    if (!log_) return;
    std::string result = "answered";
    JsonValue a;
    std::string why;
    if (ParseJson(answer, &a, &why) && a.type == JsonValue::kObject) {
        const JsonValue* ok = a.Find("ok");
        const JsonValue* processed = a.Find("processed");
        const JsonValue* error = a.Find("error");
        const JsonValue* code = error ? error->Find("code") : nullptr;
        if (ok && ok->boolean && processed) {
            result = processed->boolean ? "processed" : "not processed";
        } else if (code && code->type == JsonValue::kString) {
            result = "refused (" + code->text + ")";
        }
    }
    Log("connection " + std::to_string(id) + ": " + op + " " + LogText(request.Find("point")) +
        " " + LogText(request.Find(op == "ack" ? "text" : "value")) + ": " + result);
}

// The quick path asks nothing of the recovery while the access is fine; otherwise one poll gives
// it the chance to come back within this request. Because the poll may replace the access, callers
// fetch the ACCID and the handles after this call, not before.
bool Server::Up(DWORD nowMs) {
    ACCID a = VeskRecoveryAccess(recovery_);
    if (a != nullptr && VeskOK(a)) return true;
    VeskRecoveryPoll(recovery_, nowMs);
    return VeskRecoveryIsUp(recovery_) != 0;
}

HPT Server::Current(ACCID accid, Kept* k) {
    HPT p = VeskRecoveryPoint(recovery_, k->point);
    if (p == k->handle) return p;
    k->handle = nullptr;
    if (p == nullptr) return nullptr;
    k->type = VeskType(accid, p);
    k->tag = VeskGetTagIndex(p);
    /* On an access that went meanwhile the type is a fixed result: it is
     * asked for again the next time. */
    if (VeskOK(accid)) k->handle = p;
    return p;
}

HPT Server::Handle(const std::string& name, bool* temporary, int* type) {
    *temporary = false;
    ACCID a = VeskRecoveryAccess(recovery_);
    Kept* k = nullptr;
    auto it = cache_.find(name);
    auto w = it == cache_.end() ? watched_.find(name) : watched_.end();
    if (it != cache_.end()) {
        k = &it->second;
    } else if (w != watched_.end()) {
        k = &w->second.kept;
    } else if (cache_.size() >= config_.limits.maxCachedPoints) {
        std::string why;
        HPT made = ResolvePoint(a, name, &why);
        *temporary = made != nullptr;
        *type = made != nullptr ? VeskType(a, made) : 0;
        return made;
    } else {
        int id = VeskRecoveryAddPoint(recovery_, name.c_str(), VESK_RECOVERY_HANDLE_ONLY);
        if (id < 0) return nullptr;
        k = &cache_[name];
        k->point = id;
    }
    HPT p = Current(a, k);
    *type = k->type;
    return p;
}

// With no patterns the loop does not run and the answer is no, so writes and acknowledgements are
// off unless the command line turned them on.
bool Server::WriteAllowed(const std::string& name) const {
    for (const std::string& pattern : config_.allowWrite) {
        if (MatchesGlob(pattern, name, false)) return true;
    }
    return false;
}

std::string Server::Read(const JsonValue& request, const JsonValue* rid, DWORD nowMs) {
    const JsonValue* points = request.Find("points");
    if (points == nullptr || points->type != JsonValue::kArray || points->items.empty()) {
        return Error(rid, "bad-request", "\"points\" is a non-empty array of point names");
    }
    if (points->items.size() > config_.limits.maxPointsPerRequest) {
        return Error(rid, "too-many-points",
                     "at most " + std::to_string(config_.limits.maxPointsPerRequest) +
                         " points in one request");
    }
    std::vector<std::string> names;
    for (const JsonValue& item : points->items) {
        std::string name, why;
        if (!PointName(&item, &name, &why)) return Error(rid, "bad-request", why);
        names.push_back(name);
    }
    if (!Up(nowMs)) return Error(rid, "runtime-down", "the runtime is not available");
    ACCID a = VeskRecoveryAccess(recovery_);
    /* The answer is made in one string: the members of each reading are
     * appended where they go. */
    std::string out = Answer(rid).Str();
    out.pop_back();
    out.reserve(out.size() + 96 * names.size() + 16);
    out += ",\"values\":[";
    for (size_t i = 0; i < names.size(); ++i) {
        Target t(recovery_);
        t.accid = a;
        t.point = Handle(names[i], &t.temporary, &t.type);
        if (i) out += ',';
        if (t.point == nullptr) {
            out += JsonObject()
                       .Text("point", names[i])
                       .Raw("error", JsonObject()
                                         .Text("code", "unknown-point")
                                         .Text("message", "no point of that name")
                                         .Str())
                       .Str();
            continue;
        }
        const Reading r = ReadPoint(a, t.point, t.type);
        /* A read of an access that went down meanwhile gives fixed values. */
        if (r.down) return Error(rid, "runtime-down", "the runtime went down during the read");
        out += '{';
        AppendReadingMembers(names[i], r, &out);
        out += '}';
    }
    if (!VeskOK(a)) return Error(rid, "runtime-down", "the runtime went down during the read");
    out += "]}";
    return out;
}

bool Server::Aim(const JsonValue& request, const JsonValue* rid, Target* t, std::string* error) {
    std::string why;
    if (!PointName(request.Find("point"), &t->name, &why)) {
        *error = Error(rid, "bad-request", why);
        return false;
    }
    t->view = VESK_DEFAULT_VIEW;
    if (!ViewOf(request.Find("view"), &t->view)) {
        *error = Error(rid, "bad-request", "\"view\" is a whole number from 0 to 65535");
        return false;
    }
    return true;
}

bool Server::Reach(Target* t, const JsonValue* rid, DWORD nowMs, std::string* error) {
    /* Permission first: a name outside the patterns learns nothing more. */
    if (!WriteAllowed(t->name)) {
        *error =
            Error(rid, "forbidden", "the server was not started to allow writes to " + t->name);
        return false;
    }
    if (!Up(nowMs)) {
        *error = Error(rid, "runtime-down", "the runtime is not available");
        return false;
    }
    t->point = Handle(t->name, &t->temporary, &t->type);
    if (t->point == nullptr) {
        *error = Error(rid, "unknown-point", "no point named " + JsonString(t->name));
        return false;
    }
    t->accid = VeskRecoveryAccess(recovery_);
    return true;
}

Server::Target::~Target() {
    /* A handle made for this request alone goes with it, unless a command
     * came back unprocessed and the access, with its handles, went too. */
    if (temporary && point != nullptr && VeskRecoveryAccess(recovery) == accid) {
        VeskHandleDelete(accid, point);
    }
}

std::string Server::Write(const JsonValue& request, const JsonValue* rid, DWORD nowMs) {
    Target t(recovery_);
    std::string error;
    if (!Aim(request, rid, &t, &error)) return error;
    const JsonValue* value = request.Find("value");
    const JsonValue* as = request.Find("as");
    if (value == nullptr) return Error(rid, "bad-request", "a write needs a \"value\"");
    char asked = 0;
    if (as != nullptr) {
        if (as->type != JsonValue::kString || as->text.size() != 1 ||
            std::string("DIRAM").find(as->text[0]) == std::string::npos) {
            return Error(rid, "bad-request", "\"as\" is one of \"D\", \"I\", \"R\", \"A\", \"M\"");
        }
        asked = as->text[0];
    }
    /* The value as the text every door writes: a string as it is, a number
     * as written, a bool as true or false. */
    std::string text;
    switch (value->type) {
        case JsonValue::kString:
            if (!value->representable) {
                return Error(rid, "bad-value", "the text has characters outside the code page");
            }
            text = value->text;
            break;
        case JsonValue::kNumber:
            text = value->numberText;
            break;
        case JsonValue::kBool:
            text = value->boolean ? "true" : "false";
            break;
        default:
            return Error(rid, "bad-value", "a write's value is a string, a number or a bool");
    }
    if (!Reach(&t, rid, nowMs, &error)) return error;
    /* JSON tells a number from a text: a message point takes a string. */
    if (value->type != JsonValue::kString &&
        (asked == 'M' || (asked == 0 && t.type == VESK_MESSAGE))) {
        return Error(rid, "bad-value", "an M write takes a string");
    }
    const WriteResult w = WritePoint(t.accid, t.point, t.type, asked, text, t.view);
    switch (w.status) {
        case WriteStatus::kSent:
            break;
        case WriteStatus::kNotWritable:
            return Error(rid, "not-writable", w.error);
        case WriteStatus::kBadValue:
            return Error(rid, "bad-value", w.error);
        default:
            return Error(rid, "runtime-down", w.error);
    }
    const bool processed = VeskRecoveryCommandSent(recovery_, 1, nowMs) != 0;
    return Answer(rid)
        .Text("point", t.name)
        .Text("as", std::string(1, w.as))
        .Integer("view", t.view)
        .Bool("processed", processed)
        .Str();
}

std::string Server::Ack(const JsonValue& request, const JsonValue* rid, DWORD nowMs) {
    Target t(recovery_);
    std::string error;
    if (!Aim(request, rid, &t, &error)) return error;
    const JsonValue* text = request.Find("text");
    if (text == nullptr || text->type != JsonValue::kString || !text->representable ||
        text->text.size() > kMaxWriteText) {
        return Error(rid, "bad-value",
                     "\"text\" is a string of at most 131 characters of the code page");
    }
    if (!Reach(&t, rid, nowMs, &error)) return error;
    const int sent = VeskViewAckRemote(t.accid, t.point, t.view, text->text.c_str(), 0);
    if (sent == 0) return Error(rid, "runtime-down", "the runtime is not available");
    const bool processed = VeskRecoveryCommandSent(recovery_, sent, nowMs) != 0;
    return Answer(rid)
        .Text("point", t.name)
        .Integer("view", t.view)
        .Bool("processed", processed)
        .Str();
}

void Server::Release(const std::string& name) {
    auto it = watched_.find(name);
    if (it == watched_.end() || --it->second.refs > 0) return;
    VeskRecoveryRemovePoint(recovery_, it->second.kept.point);
    watched_.erase(it);
}

std::string Server::Subscribe(Connection& c, const JsonValue& request, const JsonValue* rid,
                              DWORD nowMs) {
    const JsonValue* points = request.Find("points");
    if (points == nullptr || points->type != JsonValue::kArray || points->items.empty()) {
        return Error(rid, "bad-request", "\"points\" is a non-empty array of point names");
    }
    if (points->items.size() > config_.limits.maxPointsPerRequest) {
        return Error(rid, "too-many-points",
                     "at most " + std::to_string(config_.limits.maxPointsPerRequest) +
                         " points in one request");
    }
    if (c.subscriptions.size() >= static_cast<size_t>(config_.limits.maxSubscriptions)) {
        return Error(rid, "too-many-subscriptions",
                     "a connection holds at most " +
                         std::to_string(config_.limits.maxSubscriptions) + " subscriptions");
    }
    std::vector<std::string> names;
    std::set<std::string> seen;
    for (const JsonValue& item : points->items) {
        std::string name, why;
        if (!PointName(&item, &name, &why)) return Error(rid, "bad-request", why);
        if (seen.insert(name).second) names.push_back(name);
    }
    if (!Up(nowMs)) return Error(rid, "runtime-down", "the runtime is not available");
    /* All or nothing: the points taken so far are given back on a failure. */
    std::vector<std::string> taken;
    for (const std::string& name : names) {
        auto it = watched_.find(name);
        if (it == watched_.end()) {
            int id =
                VeskRecoveryAddPoint(recovery_, name.c_str(), VESK_RECOVERY_ACTIVATE_AND_NOTIFY);
            if (id < 0) {
                for (const std::string& t : taken) Release(t);
                bool down = !Up(nowMs);
                if (down) return Error(rid, "runtime-down", "the runtime is not available");
                /* The layer made no handle (the name does not resolve), or
                 * the runtime would not activate the one it made. */
                ACCID a = VeskRecoveryAccess(recovery_);
                std::string why;
                HPT probe = ResolvePoint(a, name, &why);
                if (probe != nullptr) VeskHandleDelete(a, probe);
                return probe == nullptr
                           ? Error(rid, "unknown-point",
                                   "no point named " + JsonString(name) +
                                       (why.empty() ? "" : ": " + why))
                           : Error(rid, "refused",
                                   "the runtime refused to activate " + JsonString(name));
            }
            it = watched_.emplace(name, Watched()).first;
            it->second.kept.point = id;
        }
        ++it->second.refs;
        taken.push_back(name);
    }
    ACCID a = VeskRecoveryAccess(recovery_);
    std::vector<Reading> readings(names.size());
    std::vector<bool> read(names.size(), false);
    for (size_t i = 0; i < names.size(); ++i) {
        Watched& w = watched_[names[i]];
        HPT p = Current(a, &w.kept);
        if (p == nullptr) continue;
        readings[i] = ReadPoint(a, p, w.kept.type);
        read[i] = true;
        /* No reading of an access that went meanwhile is shown. */
        if (readings[i].down) {
            for (const std::string& t : taken) Release(t);
            return Error(rid, "runtime-down", "the runtime went down during the subscribe");
        }
    }
    const long long sid = c.nextSubscription++;
    c.subscriptions[sid].names = names;
    std::string values = "[";
    for (size_t i = 0; i < names.size(); ++i) {
        Watched& w = watched_[names[i]];
        /* A point others watch keeps the reading they were last sent, so
         * that a change since reaches them too. */
        if (read[i] && !w.known) {
            w.last = readings[i];
            w.known = true;
        }
        if (i) values += ',';
        values += '{';
        AppendReadingMembers(names[i], readings[i], &values);
        values += '}';
    }
    values += "]";
    return Answer(rid)
        .Integer("subscription", sid)
        .Integer("seq", static_cast<long long>(c.seq))
        .Raw("values", values)
        .Str();
}

std::string Server::Unsubscribe(Connection& c, const JsonValue& request, const JsonValue* rid) {
    const JsonValue* sub = request.Find("subscription");
    long long sid = 0;
    if (sub == nullptr || sub->type != JsonValue::kNumber ||
        !ParseBoundedInt(sub->numberText, 1, 1LL << 53, &sid)) {
        return Error(rid, "bad-request", "\"subscription\" is the number subscribe gave");
    }
    auto it = c.subscriptions.find(sid);
    // Only this connection's own map is searched, so a client cannot end another's subscription by
    // guessing its number.
    if (it == c.subscriptions.end()) {
        return Error(rid, "bad-request", "no subscription " + std::to_string(sid) + " here");
    }
    for (const std::string& name : it->second.names) Release(name);
    c.subscriptions.erase(it);
    return Answer(rid).Integer("subscription", sid).Str();
}

// Answers from the built-in catalogue without asking for the runtime, so it works while the
// runtime is down. A pattern that matches nothing gives an empty array, not an error.
std::string Server::Fields(const JsonValue& request, const JsonValue* rid) {
    std::string pattern = "*";
    if (const JsonValue* p = request.Find("pattern")) {
        if (p->type != JsonValue::kString || !p->representable) {
            return Error(rid, "bad-request", "\"pattern\" is a string");
        }
        pattern = p->text;
    }
    std::string rows = "[";
    bool first = true;
    for (const FieldRow& row : FieldRows()) {
        // Skipped rows are the reason the comma depends on a flag and not on a row index as in
        // Read.
        if (!MatchesPattern(pattern, row.name)) continue;
        rows += (first ? "" : ",") + JsonObject()
                                         .Text("name", row.name)
                                         .Integer("id", row.id)
                                         .Text("type", TypeName(row.valueType))
                                         .Raw("classes", JsonStringArray(ClassNames(row.classMask)))
                                         .Str();
        first = false;
    }
    rows += "]";
    return Answer(rid).Raw("fields", rows).Str();
}

void Server::Scan(DWORD nowMs) {
    ScanTag(0, nowMs);
}

bool Server::ScanReported(uintptr_t tagIndex, DWORD nowMs) {
    if (tagIndex == 0 || tagIndex > 0xFFFF) return false;
    return ScanTag(tagIndex, nowMs);
}

bool Server::ScanTag(uintptr_t tagIndex, DWORD nowMs) {
    if (watched_.empty()) return false;
    /* A change report comes from the runtime of the access at hand; the
     * readings tell whether it went meanwhile. */
    if (tagIndex == 0 && !Up(nowMs)) return false;
    ACCID a = VeskRecoveryAccess(recovery_);
    if (a == nullptr) return false;
    /* The members of each changed point's event, made once for all the
     * subscriptions that show it. */
    std::unordered_map<std::string, std::string> changed;
    for (auto& entry : watched_) {
        Watched& w = entry.second;
        HPT p = Current(a, &w.kept);
        if (p == nullptr || (tagIndex != 0 && w.kept.tag != tagIndex)) continue;
        Reading now = ReadPoint(a, p, w.kept.type);
        /* The access went: nothing of this scan is sent, and once it has
         * recovered every point is shown afresh. */
        if (now.down) return false;
        if (w.known && now == w.last) continue;
        /* Value, quality and time are three reads: read until two agree. */
        for (int tries = 0; tries < 5; ++tries) {
            Reading again = ReadPoint(a, p, w.kept.type);
            if (again.down) return false;
            if (again == now) break;
            now = again;
        }
        w.last = now;
        w.known = true;
        AppendReadingMembers(entry.first, now, &changed[entry.first]);
    }
    /* Each reading kept showed the access OK up to its end. */
    if (changed.empty()) return false;
    for (auto& entry : connections_) {
        Connection& c = entry.second;
        for (const auto& s : c.subscriptions) {
            for (const std::string& name : s.second.names) {
                auto it = changed.find(name);
                if (it != changed.end()) SendChange(c, s.first, it->second);
            }
        }
    }
    return true;
}

void Server::SendChange(Connection& c, long long subscription, const std::string& members) {
    line_.assign("{\"event\":\"change\",\"subscription\":");
    line_ += std::to_string(subscription);
    line_ += ',';
    line_ += members;
    line_ += ",\"seq\":";
    line_ += std::to_string(++c.seq);
    line_ += '}';
    Send(c, line_);
}

void Server::OnRecoveryEvent(int event, int cause, DWORD nowMs) {
    Log(event == VESK_RECOVERY_DOWN ? std::string("runtime down: ") + CauseText(cause)
                                    : std::string("runtime recovered"));
    for (auto& entry : connections_) {
        Connection& c = entry.second;
        if (!c.authorized) continue;
        JsonObject o;
        if (event == VESK_RECOVERY_DOWN) {
            o.Text("event", "down").Text("reason", CauseText(cause));
        } else {
            o.Text("event", "recovered");
        }
        Event(c, o);
    }
    /* The layer makes new handles for a new access: their types and tag
     * indexes are asked for again. */
    for (auto& entry : cache_) entry.second.handle = nullptr;
    for (auto& entry : watched_) entry.second.kept.handle = nullptr;
    if (event != VESK_RECOVERY_RECOVERED) return;
    /* Every subscribed point is shown afresh, changed or not. */
    for (auto& entry : watched_) entry.second.known = false;
    Scan(nowMs);
}

}  // namespace cli
}  // namespace vesk
