/*
 * This file contains the hand-over between the HTTP threads of `vesk serve
 * --http` and the thread that owns the access.
 */
#include "tools/vesk/http_bridge.h"

#include <chrono>

#include "tools/kit/json.h"

namespace vesk {
namespace cli {

std::string JsonUtf8String(const std::string& text) {
    static const char kHex[] = "0123456789abcdef";
    std::string out = "\"";
    for (char ch : text) {
        unsigned char c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c < 0x20) {
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += ch;
        }
    }
    return out + "\"";
}

namespace {

/* The first line of `text`, without its newline; the rest stays. */
bool NextLine(std::string* text, std::string* line) {
    size_t end = text->find('\n');
    if (end == std::string::npos) return false;
    line->assign(*text, 0, end);
    text->erase(0, end + 1);
    return true;
}

constexpr char kSubscribeId[] = "\"http-stream\"";

}  // namespace

HttpBridge::HttpBridge(const std::string& token, std::function<void()> wake, size_t maxStreams)
    : token_(token), wake_(std::move(wake)), maxStreams_(maxStreams) {}

HttpBridge::~HttpBridge() {
    std::fill(token_.begin(), token_.end(), '\0');
}

std::string HttpBridge::AuthLine() const {
    return "{\"op\":\"auth\",\"token\":" + JsonUtf8String(token_) + "}\n";
}

std::string HttpBridge::SubscribeLine(const Stream& s) const {
    std::string line =
        "{\"op\":\"subscribe\",\"id\":" + std::string(kSubscribeId) + ",\"points\":[";
    for (size_t i = 0; i < s.names.size(); ++i) line += (i ? "," : "") + JsonUtf8String(s.names[i]);
    return line + "]}\n";
}

bool HttpBridge::Call(const std::string& line, std::string* answer) {
    /* One call is one request: a line break would make it two. */
    if (line.find_first_of("\r\n") != std::string::npos) {
        *answer =
            "{\"ok\":false,\"error\":{\"code\":\"bad-request\",\"message\":"
            "\"a request is one line\"}}";
        return true;
    }
    auto job = std::make_shared<Job>();
    job->line = line;
    std::unique_lock<std::mutex> lock(mutex_);
    if (stopped_) return false;
    jobs_.push_back(job);
    lock.unlock();
    wake_();
    lock.lock();
    changed_.wait(lock, [&] { return job->done || stopped_; });
    if (!job->done) return false;
    *answer = job->answer;
    return true;
}

int HttpBridge::OpenStream(const std::vector<std::string>& names) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (stopped_ || streams_.size() >= maxStreams_) return -1;
    int id = nextStream_++;
    streams_[id].names = names;
    lock.unlock();
    wake_();
    return id;
}

bool HttpBridge::Take(int stream, std::string* lines, unsigned waitMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    auto ready = [&] {
        auto it = streams_.find(stream);
        return stopped_ || it == streams_.end() || it->second.ended || !it->second.lines.empty();
    };
    changed_.wait_for(lock, std::chrono::milliseconds(waitMs), ready);
    auto it = streams_.find(stream);
    if (it == streams_.end()) return false;
    lines->append(it->second.lines);
    it->second.lines.clear();
    return !stopped_ && !it->second.ended;
}

void HttpBridge::CloseStream(int stream) {
    std::unique_lock<std::mutex> lock(mutex_);
    auto it = streams_.find(stream);
    if (it == streams_.end()) return;
    it->second.closing = true;
    lock.unlock();
    wake_();
}

void HttpBridge::Feed(Server& server, Stream& s, DWORD nowMs) {
    std::string* outbox = server.Outbox(s.connection);
    if (outbox == nullptr || server.Dropped(s.connection)) {
        s.ended = true;
        return;
    }
    std::string pending;
    pending.swap(*outbox);
    std::string line;
    bool resubscribe = false;
    while (NextLine(&pending, &line)) {
        JsonValue v;
        std::string why;
        if (ParseJson(line, &v, &why) && v.type == JsonValue::kObject) {
            const JsonValue* id = v.Find("id");
            const JsonValue* ok = v.Find("ok");
            const JsonValue* event = v.Find("event");
            if (id != nullptr && id->type == JsonValue::kString && id->text == "http-stream" &&
                ok != nullptr && ok->type == JsonValue::kBool) {
                s.subscribed = ok->boolean;
            }
            /* A subscription refused while the runtime was away is asked
             * for again once it is back. */
            if (event != nullptr && event->type == JsonValue::kString &&
                event->text == "recovered" && !s.subscribed && !s.names.empty()) {
                resubscribe = true;
            }
        }
        s.lines += line;
        s.lines += '\n';
    }
    if (resubscribe) {
        const std::string again = SubscribeLine(s);
        server.Receive(s.connection, again.data(), again.size(), nowMs);
        Feed(server, s, nowMs);
    }
}

void HttpBridge::Serve(Server& server, DWORD nowMs) {
    std::vector<std::shared_ptr<Job>> jobs;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        jobs.swap(jobs_);
    }
    const std::string auth = AuthLine();
    for (const auto& job : jobs) {
        int id = server.Open(nowMs);
        std::string answer;
        if (id < 0) {
            answer = server.RefusalLine();
        } else {
            std::string in = auth + job->line + "\n";
            server.Receive(id, in.data(), in.size(), nowMs);
            answer = *server.Outbox(id);
            server.Close(id);
            std::string first;
            NextLine(&answer, &first); /* the answer to the token */
            /* A token refused (no place left for it) is the call's answer:
             * the connection is closed before the call is read. */
            if (first.find("\"ok\":true") == std::string::npos) answer = first;
        }
        if (!answer.empty() && answer.back() == '\n') answer.pop_back();
        job->answer = answer;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& job : jobs) job->done = true;
    for (auto it = streams_.begin(); it != streams_.end();) {
        Stream& s = it->second;
        if (s.closing) {
            if (s.connection > 0) server.Close(s.connection);
            it = streams_.erase(it);
            continue;
        }
        if (s.connection == 0) {
            s.connection = server.Open(nowMs);
            if (s.connection < 0) {
                s.lines = server.RefusalLine();
                s.ended = true;
            } else {
                std::string in = auth + (s.names.empty() ? "" : SubscribeLine(s));
                server.Receive(s.connection, in.data(), in.size(), nowMs);
            }
        }
        if (s.connection > 0 && !s.ended) Feed(server, s, nowMs);
        ++it;
    }
    changed_.notify_all();
}

void HttpBridge::Stop(Server& server) {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
    for (auto& entry : streams_) {
        if (entry.second.connection > 0) server.Close(entry.second.connection);
        entry.second.connection = -1;
        entry.second.ended = true;
    }
    changed_.notify_all();
}

}  // namespace cli
}  // namespace vesk
