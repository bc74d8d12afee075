/*
 * This file contains vesk-mqtt, the bridge between the runtime's points and
 * an MQTT broker:
 *
 *   vesk-mqtt --config FILE
 *
 * It publishes each configured point to vesk/<node>/<point> (retained, as
 * configured) when it changes and at each refresh, keeps vesk/<node>/$state
 * at "online", "runtime-down" or "offline" (the last will), and applies a
 * value sent to vesk/<node>/<point>/set to the point when the configuration
 * lists it as writable, answering on vesk/<node>/<point>/set/result.
 *
 * One thread owns the access (through the recovery layer) and the points:
 * the main thread, which dispatches the client window's messages. The MQTT
 * client runs its network loop on a thread of its own; what it receives is
 * posted to the main thread. What is to be published goes into a bounded
 * queue. The main thread sends from it as it adds to it while fewer than
 * kMaxInflight publications wait for their acknowledgement; what is left
 * over when that window is full goes out from the sender thread, which
 * polls the window with Sleep(0) while there is a backlog and sleeps on an
 * event when there is none. Waking a thread for each acknowledgement, by a
 * message or an event, costs a round trip through the Wine server each,
 * and sending from the network thread's own callback keeps it from
 * reading while it sends: they ran a burst a quarter to a third slower.
 * While the broker is away the queue holds the changes, the oldest dropped
 * and counted when it is full; libmosquitto reconnects with backoff by
 * itself.
 *
 * A change report from the runtime whose wParam is the tag index of
 * published points (as the simulator sends it) has those points read
 * alone. Any other report, or one whose points show no change, has every
 * point read, once for however many such reports are waiting.
 *
 * With payload = sparkplug the bridge is instead a Sparkplug B edge node
 * (sparkplug.h): NBIRTH and DBIRTH at each connection, DDATA by alias with
 * what changed, DDEATH while the runtime is down, NDEATH as the will (set
 * anew, with the next bdSeq, before every connection, on the network
 * thread as libmosquitto reconnects) and at a clean stop; NCMD rebirths and
 * DCMD writes. Its session is clean, and what the queue held for the
 * connection before is dropped when the next one's births go out: they
 * carry every point's value as it is.
 *
 * With several brokers the bridge connects to the first, and moves to the
 * next when the connection is lost or has not come up within
 * kFailoverMilliseconds, with the same queue.
 *
 * An mqtts:// broker is reached over TLS through OpenSSL, its certificate
 * checked against the CA file of tls_ca and its name or address against the
 * certificate. OpenSSL's own configuration file is never read: its default
 * place on Windows is a folder any user may create.
 */
#include <mosquitto.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "database/vesk/point.h"
#include "sdk/recovery/vesk_recovery.h"
#include "tools/vesk-mqtt/bridge_config.h"
#include "tools/vesk-mqtt/bridge_state.h"
#include "tools/vesk-mqtt/sparkplug.h"
#include "tools/vesk/reading.h"
#include "tools/vesk/text.h"
#include "tools/vesk/window_win32.h"
#include "vesk.h"

namespace vesk {
namespace mqtt {
namespace {

constexpr char kWindowClass[] = "VeskMqttBridge";
constexpr UINT kConnectedMessage = WM_APP + 1; /* wParam: 1 connected, 0 lost; lParam: the client */
constexpr UINT kSetMessage = WM_APP + 2;       /* lParam: SetRequest*, ours to delete */
constexpr UINT kScanMessage = WM_APP + 4;      /* the points may have changed */
constexpr UINT kTagsMessage = WM_APP + 5;      /* the runtime is back: read the tags file again */
constexpr UINT_PTR kPollTimer = 1;
constexpr UINT_PTR kRefreshTimer = 2;
constexpr UINT_PTR kFailoverTimer = 3;
/* How long a broker has to answer before the next is tried. */
constexpr UINT kFailoverMilliseconds = 3000;
/* The largest command message a Sparkplug host's DCMD may be. */
constexpr size_t kMaxCommandPayload = 64 * 1024;
constexpr int kKeepAliveSeconds = 10;
constexpr unsigned kMaxInflight = 100;
/* How long the sender polls a full window before it polls it every
 * millisecond: a broker that stops acknowledging costs no whole core. */
constexpr DWORD kSpinMilliseconds = 20;

struct SetRequest {
    std::string topic;
    std::string payload;
    bool oversized = false;
    bool retained = false;
};

uint64_t NowMs() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return sparkplug::FileTimeToEpochMs((static_cast<uint64_t>(now.dwHighDateTime) << 32) |
                                        now.dwLowDateTime);
}

void Log(const std::string& text) {
    std::fprintf(stderr, "vesk-mqtt: %s\n", cli::Printable(text).c_str());
    std::fflush(stderr);
}

bool ReadFile(const std::string& path, std::string* text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream all;
    all << in.rdbuf();
    *text = all.str();
    return true;
}

/* True when `path` can be read and holds at least one PEM certificate;
 * otherwise false with the reason. */
bool CheckCaFile(const std::string& path, std::string* reason) {
    std::string text;
    errno = 0;
    if (!ReadFile(path, &text)) {
        *reason = "cannot read the CA file " + path +
                  (errno ? ": " + std::string(std::strerror(errno)) : "");
        return false;
    }
    int certificates = 0;
    BIO* bio = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
    while (bio) {
        X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
        if (!certificate) break;
        X509_free(certificate);
        ++certificates;
    }
    BIO_free(bio);
    ERR_clear_error();
    if (certificates == 0) {
        *reason = "the CA file " + path + " holds no PEM certificate";
        return false;
    }
    return true;
}

class Bridge {
public:
    /* `points`: what to publish, the configuration's globs matched against
     * the tags file. */
    Bridge(const BridgeConfig& config, std::vector<std::string> points)
        : config_(config), queue_(config.queueLimit), startPoints_(std::move(points)) {
        trackUnacked_ = config.brokers.size() > 1 && config.qos > 0;
        if (config.payload == PayloadKind::kSparkplug) {
            edge_.reset(new sparkplug::EdgeNode({config.group, config.node, config.device}, {}));
        }
    }

    bool Start();
    void Stop();
    LRESULT Handle(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    HWND window() const { return window_; }

private:
    struct Point {
        std::string name;
        int id = -1;
        bool published = false;
        bool writable = false;
        PointHistory history;
    };

    static void OnConnect(struct mosquitto*, void* self, int rc);
    static void OnDisconnect(struct mosquitto*, void* self, int rc);
    static void OnPublish(struct mosquitto*, void* self, int mid);
    static void OnMessage(struct mosquitto*, void* self, const struct mosquitto_message* message);
    static void OnLog(struct mosquitto*, void* self, int level, const char* text);
    static void OnRecovery(void* self, int event, int cause);

    bool Connect();
    void Disconnect();
    void NextBroker();
    void Births(bool node = true);
    void FlushData();
    void ApplyCommand(const SetRequest& request);
    void OnStateMessage(const SetRequest& request);
    void Publish(const std::string& topic, const std::string& payload, bool retain);
    bool Drain(unsigned* sent = nullptr);
    void SendLoop();
    void PublishState();
    void Scan(bool all);
    bool Check(Point& point, ACCID accid, bool force);
    bool CheckReported(WPARAM tagIndex);
    void IndexPoints();
    bool AddPublished(const std::string& name);
    void ReloadTags();
    void ApplySet(const SetRequest& request);
    void Result(const std::string& point, bool ok, bool processed, const std::string& error);
    Point* FindPoint(const std::string& name);

    BridgeConfig config_;
    HWND window_ = nullptr;
    UINT notOkMessage_ = 0;
    VeskRecovery* recovery_ = nullptr;
    struct mosquitto* mosq_ = nullptr;
    std::atomic<bool> connected_{false};
    std::mutex logMutex_;
    std::string lastLibraryError_; /* a failure that repeats at each retry is logged once */
    std::vector<Point> points_;
    /* The published points of each tag index, by their place in points_. */
    std::unordered_map<WORD, std::vector<size_t>> pointsOfTag_;
    std::mutex queueMutex_; /* the queue, and the sends that change inflight_ */
    OutgoingQueue queue_;
    std::atomic<unsigned> inflight_{0};
    HANDLE senderWake_ = nullptr; /* auto-reset: a backlog, a connection, or stop */
    bool senderIdle_ = false;     /* under queueMutex_: the sender waits on senderWake_ */
    std::atomic<bool> stopSender_{false};
    std::thread sender_;
    bool scanPosted_ = false;
    uint64_t droppedLogged_ = 0; /* the queue's drops the log has told of */
    std::vector<std::string> startPoints_;

    /* Sparkplug B: the edge node (null with JSON topics), under edgeMutex_
     * for the will the network thread sets; its points are points_'s
     * published ones, in order, edgePoint_ the place of each in points_. */
    std::unique_ptr<sparkplug::EdgeNode> edge_;
    std::mutex edgeMutex_;
    std::vector<size_t> edgePoint_;
    std::atomic<bool> linkUp_{false}; /* the network thread's word: connected now */
    bool birthed_ = false;            /* the births of this connection went out */
    bool deviceUp_ = false;           /* the last device message was a DBIRTH */
    bool hostOnline_ = false;         /* primary_host said online */
    std::vector<std::pair<size_t, cli::Reading>> changes_; /* for the next DDATA */
    size_t broker_ = 0; /* the place in config_.brokers connected to */
    /* With several brokers and QoS 1: what the broker in use has not
     * acknowledged, in the order sent, under queueMutex_; it goes back to
     * the queue's front when the bridge moves to the next broker. */
    bool trackUnacked_ = false;
    std::deque<std::pair<int, Outgoing>> unacked_;
};

Bridge* g_bridge = nullptr;

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (g_bridge) return g_bridge->Handle(window, message, wParam, lParam);
    return DefWindowProcA(window, message, wParam, lParam);
}

BOOL WINAPI OnConsoleBreak(DWORD) {
    if (g_bridge && g_bridge->window()) PostMessageA(g_bridge->window(), WM_CLOSE, 0, 0);
    return TRUE;
}

bool Bridge::Start() {
    window_ = cli::CreateHiddenWindow(kWindowClass, WindowProc, "vesk-mqtt");
    if (!window_) return false;
    notOkMessage_ = RegisterWindowMessageA("rdbNotOkMsg");

    VeskRecoveryOptions options = {};
    options.clientWindow = window_;
    options.callback = OnRecovery;
    options.context = this;
    recovery_ = VeskRecoveryCreate(&options, GetTickCount());
    if (!recovery_) return false;
    for (const std::string& name : startPoints_) AddPublished(name);
    IndexPoints();

    OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr);
    mosquitto_lib_init();
    if (!config_.tlsCaFile.empty()) {
        std::string reason;
        if (!CheckCaFile(config_.tlsCaFile, &reason)) {
            Log(reason);
            return false;
        }
    }
    /* The sender is there before the first connection wakes it. */
    senderWake_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (!senderWake_) return false;
    sender_ = std::thread(&Bridge::SendLoop, this);
    if (!Connect()) return false;

    SetTimer(window_, kPollTimer, 100, nullptr);
    if (config_.refreshSeconds > 0) {
        SetTimer(window_, kRefreshTimer, static_cast<UINT>(config_.refreshSeconds * 1000), nullptr);
    }
    /* Every point goes out once the broker is connected. */
    return true;
}

/* A client for config_.brokers[broker_], connecting in the background. */
bool Bridge::Connect() {
    const BrokerAddress& broker = config_.brokers[broker_];
    struct mosquitto* mosq = mosquitto_new(config_.clientId.c_str(), edge_ != nullptr, this);
    if (!mosq) return false;
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        mosq_ = mosq;
    }
    mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION,
                         config_.protocolVersion == 5 ? MQTT_PROTOCOL_V5 : MQTT_PROTOCOL_V311);
    mosquitto_max_inflight_messages_set(mosq_, kMaxInflight);
    mosquitto_reconnect_delay_set(mosq_, 1, 30, true);
    mosquitto_connect_callback_set(mosq_, OnConnect);
    mosquitto_disconnect_callback_set(mosq_, OnDisconnect);
    mosquitto_publish_callback_set(mosq_, OnPublish);
    mosquitto_message_callback_set(mosq_, OnMessage);
    mosquitto_log_callback_set(mosq_, OnLog);
    if (edge_) {
        std::lock_guard<std::mutex> lock(edgeMutex_);
        Outgoing will = edge_->WillForNextConnection(NowMs());
        mosquitto_will_set(mosq_, will.topic.c_str(), static_cast<int>(will.payload.size()),
                           will.payload.data(), 1, false);
    } else {
        const std::string will = "offline";
        mosquitto_will_set(mosq_, StateTopic(config_).c_str(), static_cast<int>(will.size()),
                           will.data(), 1, true);
    }
    if (!config_.username.empty()) {
        mosquitto_username_pw_set(mosq_, config_.username.c_str(),
                                  config_.hasPassword ? config_.password.c_str() : nullptr);
    }
    if (broker.tls) {
        int rc =
            mosquitto_tls_set(mosq_, config_.tlsCaFile.c_str(), nullptr, nullptr, nullptr, nullptr);
        if (rc == MOSQ_ERR_SUCCESS) {
            rc = mosquitto_tls_opts_set(mosq_, SSL_VERIFY_PEER, nullptr, nullptr);
        }
        if (rc != MOSQ_ERR_SUCCESS) {
            Log(std::string("TLS cannot be set up: ") + mosquitto_strerror(rc));
            return false;
        }
    }
    if (config_.brokers.size() > 1) {
        Log("connecting to broker " + std::to_string(broker_ + 1) + " of " +
            std::to_string(config_.brokers.size()) + ", " + broker.host + ":" +
            std::to_string(broker.port));
        SetTimer(window_, kFailoverTimer, kFailoverMilliseconds, nullptr);
    }
    int rc = mosquitto_connect_async(mosq_, broker.host.c_str(), broker.port, kKeepAliveSeconds);
    if (rc != MOSQ_ERR_SUCCESS) {
        Log(std::string("cannot reach the broker now (") + mosquitto_strerror(rc) +
            "); trying again");
    }
    if (mosquitto_loop_start(mosq_) != MOSQ_ERR_SUCCESS) return false;
    if (rc != MOSQ_ERR_SUCCESS) mosquitto_reconnect_async(mosq_);
    return true;
}

/* Ends the client of the broker in use; what waits stays in the queue. */
void Bridge::Disconnect() {
    linkUp_ = false;
    connected_ = false;
    struct mosquitto* mosq;
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        mosq = mosq_;
        mosq_ = nullptr;
        inflight_ = 0;
    }
    if (!mosq) return;
    mosquitto_disconnect(mosq);
    mosquitto_loop_stop(mosq, false);
    mosquitto_destroy(mosq);
    size_t again;
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        std::vector<Outgoing> items;
        for (auto& entry : unacked_) items.push_back(std::move(entry.second));
        unacked_.clear();
        again = items.size();
        queue_.PushFront(std::move(items));
    }
    if (again) {
        Log(std::to_string(again) + " messages the broker had not acknowledged wait to go again");
    }
}

/* The broker in use failed, or did not answer in time: the next one. */
void Bridge::NextBroker() {
    KillTimer(window_, kFailoverTimer);
    Disconnect();
    broker_ = (broker_ + 1) % config_.brokers.size();
    if (!Connect()) Log("cannot make a client for the next broker");
}

void Bridge::Stop() {
    if (sender_.joinable()) {
        stopSender_ = true;
        SetEvent(senderWake_);
        sender_.join();
    }
    if (senderWake_) CloseHandle(senderWake_);
    senderWake_ = nullptr;
    if (mosq_) {
        if (connected_) {
            Outgoing last;
            if (edge_) {
                std::lock_guard<std::mutex> lock(edgeMutex_);
                last = edge_->NodeDeath(NowMs());
            } else {
                last = {StateTopic(config_), "offline", true};
            }
            ++inflight_;
            mosquitto_publish(mosq_, nullptr, last.topic.c_str(),
                              static_cast<int>(last.payload.size()), last.payload.data(), 1,
                              last.retain);
            /* Give the last message and what is in flight a moment to leave. */
            for (int i = 0; i < 50 && inflight_ > 0; ++i) Sleep(20);
        }
        Disconnect();
        mosquitto_lib_cleanup();
    }
    VeskRecoveryDestroy(recovery_);
    recovery_ = nullptr;
}

/* ---- the MQTT client's thread: hand everything to the main thread ---- */

void Bridge::OnConnect(struct mosquitto* mosq, void* self, int rc) {
    Bridge* b = static_cast<Bridge*>(self);
    if (rc != 0) {
        Log(std::string("the broker refused the connection: ") + mosquitto_connack_string(rc));
        return;
    }
    {
        std::lock_guard<std::mutex> lock(b->logMutex_);
        b->lastLibraryError_.clear();
    }
    /* An edge node's queue is opened on the main thread, after its births. */
    b->linkUp_ = true;
    if (!b->edge_) b->connected_ = true;
    PostMessageA(b->window_, kConnectedMessage, 1, reinterpret_cast<LPARAM>(mosq));
    SetEvent(b->senderWake_); /* what waited for the broker can go */
}

/* libmosquitto's errors and warnings, such as why a TLS handshake failed. */
void Bridge::OnLog(struct mosquitto*, void* self, int level, const char* text) {
    if (!(level & (MOSQ_LOG_ERR | MOSQ_LOG_WARNING)) || !text) return;
    Bridge* b = static_cast<Bridge*>(self);
    std::lock_guard<std::mutex> lock(b->logMutex_);
    if (b->lastLibraryError_ == text) return;
    b->lastLibraryError_ = text;
    Log(std::string("libmosquitto: ") + text);
}

void Bridge::OnDisconnect(struct mosquitto* mosq, void* self, int) {
    Bridge* b = static_cast<Bridge*>(self);
    b->linkUp_ = false;
    b->connected_ = false;
    if (b->edge_) {
        /* libmosquitto reconnects with the will it has: the next bdSeq. */
        std::lock_guard<std::mutex> lock(b->edgeMutex_);
        Outgoing will = b->edge_->WillForNextConnection(NowMs());
        mosquitto_will_set(mosq, will.topic.c_str(), static_cast<int>(will.payload.size()),
                           will.payload.data(), 1, false);
    }
    PostMessageA(b->window_, kConnectedMessage, 0, reinterpret_cast<LPARAM>(mosq));
}

/* An acknowledgement makes room in the window; the sender, polling it
 * while there is a backlog, sees it. */
void Bridge::OnPublish(struct mosquitto*, void* self, int mid) {
    Bridge* b = static_cast<Bridge*>(self);
    if (b->trackUnacked_) {
        std::lock_guard<std::mutex> lock(b->queueMutex_);
        for (auto it = b->unacked_.begin(); it != b->unacked_.end(); ++it) {
            if (it->first == mid) {
                b->unacked_.erase(it);
                break;
            }
        }
    }
    unsigned n = b->inflight_.load();
    while (n > 0 && !b->inflight_.compare_exchange_weak(n, n - 1)) {
    }
}

void Bridge::OnMessage(struct mosquitto*, void* self, const struct mosquitto_message* message) {
    Bridge* b = static_cast<Bridge*>(self);
    SetRequest* request = new SetRequest;
    request->topic = message->topic ? message->topic : "";
    request->retained = message->retain;
    if (message->payloadlen > static_cast<int>(b->edge_ ? kMaxCommandPayload : kMaxSetPayload)) {
        request->oversized = true;
    } else if (message->payloadlen > 0) {
        request->payload.assign(static_cast<const char*>(message->payload),
                                static_cast<size_t>(message->payloadlen));
    }
    if (!PostMessageA(b->window_, kSetMessage, 0, reinterpret_cast<LPARAM>(request))) {
        delete request;
    }
}

/* ---- the main thread ---- */

/* Adds a point to publish, activated for change reports; false when it
 * does not resolve while the runtime is up. */
bool Bridge::AddPublished(const std::string& name) {
    Point point;
    point.name = name;
    point.published = true;
    point.writable = IsWritable(config_, name);
    point.id = VeskRecoveryAddPoint(recovery_, name.c_str(), VESK_RECOVERY_ACTIVATE_AND_NOTIFY);
    if (point.id < 0 && VeskRecoveryIsUp(recovery_)) {
        Log("point " + name + " does not resolve; it is left out");
        return false;
    }
    points_.push_back(point);
    return true;
}

/* The runtime may have come back with other tags, and the tags file with
 * them: the globs to publish are matched against it again, and what they
 * match now is added. A point that left the file stays. */
void Bridge::ReloadTags() {
    std::string text;
    if (!ReadFile(config_.tagsFile, &text)) {
        Log("cannot read the tags file " + config_.tagsFile +
            " again; the points stay as they are");
        return;
    }
    std::vector<std::string> known;
    for (const Point& p : points_) known.push_back(p.name);
    size_t added = 0;
    for (const std::string& name :
         PointsToPublish(config_, ParseTagList(text), nullptr, nullptr, known)) {
        if (AddPublished(name)) ++added;
    }
    if (added == 0) return;
    Log("the tags file " + config_.tagsFile + " gave " + std::to_string(added) +
        " new points to publish");
    IndexPoints();
    if (!edge_) {
        Scan(false); /* the new points' first publication */
    } else if (birthed_) {
        Births(false); /* a DBIRTH with the new metrics */
    }
}

void Bridge::OnRecovery(void* self, int event, int) {
    Bridge* b = static_cast<Bridge*>(self);
    if (event == VESK_RECOVERY_DOWN) {
        Log("the runtime went down");
    } else {
        Log("the runtime is back; every point is published again");
        /* The handles are new, and the runtime may have renumbered its tags. */
        b->IndexPoints();
        for (Point& p : b->points_) p.history.Forget();
        PostMessageA(b->window_, kScanMessage, 0, 0);
        b->scanPosted_ = true;
        if (!b->config_.tagsFile.empty()) PostMessageA(b->window_, kTagsMessage, 0, 0);
    }
    if (!b->edge_) {
        b->PublishState();
    } else if (b->birthed_ && event != VESK_RECOVERY_DOWN) {
        b->Births(false);
    } else if (b->birthed_ && event == VESK_RECOVERY_DOWN && b->deviceUp_) {
        b->changes_.clear();
        std::lock_guard<std::mutex> lock(b->edgeMutex_);
        Outgoing death = b->edge_->DeviceDeath(NowMs());
        b->deviceUp_ = false;
        b->Publish(death.topic, death.payload, false);
    }
}

void Bridge::Publish(const std::string& topic, const std::string& payload, bool retain) {
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        queue_.Push({topic, payload, retain});
    }
    Drain();
}

/* The sender: sends what the main thread left in the queue, as the window
 * makes room. */
void Bridge::SendLoop() {
    DWORD lastProgress = GetTickCount();
    while (!stopSender_) {
        unsigned sent = 0;
        if (Drain(&sent)) {
            if (sent) lastProgress = GetTickCount();
            Sleep(GetTickCount() - lastProgress < kSpinMilliseconds ? 0 : 1);
            continue;
        }
        bool idle;
        {
            std::lock_guard<std::mutex> lock(queueMutex_);
            idle = !connected_ || queue_.Empty();
            senderIdle_ = idle;
        }
        if (idle) WaitForSingleObject(senderWake_, 1000);
        {
            std::lock_guard<std::mutex> lock(queueMutex_);
            senderIdle_ = false;
        }
        lastProgress = GetTickCount();
    }
}

/* Sends from the queue while the broker is there and the window has room.
 * True when a backlog is left that waits for room in the window. Runs on
 * the main thread and the sender. */
bool Bridge::Drain(unsigned* sent) {
    std::lock_guard<std::mutex> lock(queueMutex_);
    while (connected_ && inflight_ < kMaxInflight && !queue_.Empty()) {
        const Outgoing& next = queue_.Front();
        int mid = 0;
        int rc = mosquitto_publish(mosq_, trackUnacked_ ? &mid : nullptr, next.topic.c_str(),
                                   static_cast<int>(next.payload.size()), next.payload.data(),
                                   config_.qos, next.retain);
        if (rc != MOSQ_ERR_SUCCESS) break; /* not connected after all: keep it queued */
        if (config_.qos > 0) ++inflight_;
        if (trackUnacked_) unacked_.push_back({mid, next});
        queue_.Pop();
        if (sent) ++*sent;
    }
    bool backlog = connected_ && !queue_.Empty();
    if (backlog && senderIdle_) {
        senderIdle_ = false;
        SetEvent(senderWake_);
    }
    return backlog;
}

void Bridge::PublishState() {
    Publish(StateTopic(config_), VeskRecoveryIsUp(recovery_) ? "online" : "runtime-down", true);
}

Bridge::Point* Bridge::FindPoint(const std::string& name) {
    for (Point& p : points_) {
        if (p.name == name) return &p;
    }
    return nullptr;
}

void Bridge::IndexPoints() {
    pointsOfTag_.clear();
    for (size_t i = 0; i < points_.size(); ++i) {
        if (!points_[i].published) continue;
        HPT hpt = VeskRecoveryPoint(recovery_, points_[i].id);
        if (hpt) pointsOfTag_[hpt->tagIndex].push_back(i);
    }
}

/* Reads the point and publishes it if it changed (always when `force`).
 * True when the reading differs from the one read before. */
bool Bridge::Check(Point& p, ACCID accid, bool force) {
    HPT hpt = VeskRecoveryPoint(recovery_, p.id);
    if (!hpt) return false;
    cli::Reading now = cli::ReadPoint(accid, hpt);
    std::string payload;
    if (edge_) {
        /* Before the births nothing is noted: they read every point. */
        if (!deviceUp_) return false;
        if (p.history.Offer(now, config_.deadband, force, &payload)) {
            size_t place = static_cast<size_t>(&p - points_.data());
            for (size_t i = 0; i < edgePoint_.size(); ++i) {
                if (edgePoint_[i] == place) changes_.push_back({i, now});
            }
        }
        return p.history.Saw(now);
    }
    if (p.history.Offer(now, config_.deadband, force, &payload)) {
        Publish(PointTopic(config_, p.name), payload, config_.retain);
    }
    return p.history.Saw(now);
}

void Bridge::Scan(bool all) {
    scanPosted_ = false;
    if (!VeskRecoveryIsUp(recovery_)) return;
    ACCID accid = VeskRecoveryAccess(recovery_);
    for (Point& p : points_) {
        if (p.published) Check(p, accid, all);
    }
    FlushData();
}

/* The changes noted since the last DDATA, in one. */
void Bridge::FlushData() {
    if (!edge_ || changes_.empty()) return;
    Outgoing data;
    {
        std::lock_guard<std::mutex> lock(edgeMutex_);
        data = edge_->DeviceData(changes_, NowMs());
    }
    changes_.clear();
    Publish(data.topic, data.payload, false);
}

/* NBIRTH, and DBIRTH with every point read when the runtime is up, at the
 * front of the queue; then the queue opens. What it held for the
 * connection before is dropped: the births supersede it. Without `node`
 * the DBIRTH alone, behind what is queued (the runtime is back, or new
 * points were found). */
void Bridge::Births(bool node) {
    std::vector<std::string> names;
    edgePoint_.clear();
    for (size_t i = 0; i < points_.size(); ++i) {
        if (!points_[i].published) continue;
        names.push_back(points_[i].name);
        edgePoint_.push_back(i);
    }
    changes_.clear();
    std::vector<cli::Reading> readings(names.size());
    bool up = VeskRecoveryIsUp(recovery_) != 0;
    if (up) {
        ACCID accid = VeskRecoveryAccess(recovery_);
        for (size_t i = 0; i < edgePoint_.size(); ++i) {
            Point& p = points_[edgePoint_[i]];
            HPT hpt = VeskRecoveryPoint(recovery_, p.id);
            if (!hpt) continue;
            readings[i] = cli::ReadPoint(accid, hpt);
            std::string payload;
            p.history.Forget();
            p.history.Offer(readings[i], config_.deadband, true, &payload);
            p.history.Saw(readings[i]);
        }
    }
    Outgoing nodeBirth, deviceBirth;
    {
        std::lock_guard<std::mutex> lock(edgeMutex_);
        /* The points' list only grows, so an alias keeps its point. */
        if (names.size() > edge_->points().size()) {
            edge_->AddPoints(
                std::vector<std::string>(names.begin() + edge_->points().size(), names.end()));
        }
        uint64_t now = NowMs();
        if (node) nodeBirth = edge_->NodeBirth(now);
        if (up) deviceBirth = edge_->DeviceBirth(readings, now);
    }
    if (!node) {
        deviceUp_ = up;
        if (up) Publish(deviceBirth.topic, deviceBirth.payload, false);
        return;
    }
    size_t superseded;
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        superseded = queue_.Size();
        while (!queue_.Empty()) queue_.Pop();
        queue_.Push(nodeBirth);
        if (up) queue_.Push(deviceBirth);
    }
    if (superseded) {
        Log(std::to_string(superseded) +
            " messages of the connection before are superseded by the births");
    }
    birthed_ = true;
    deviceUp_ = up;
    /* Unless the connection was lost meanwhile: then the next one's births. */
    connected_ = linkUp_.load();
    Drain();
}

/* A DCMD's writes, through the same checks as a set message, or an NCMD. */
void Bridge::ApplyCommand(const SetRequest& request) {
    if (request.oversized || request.retained) {
        Log(std::string("refused a command: ") +
            (request.retained ? "it is retained" : "the message is too large"));
        return;
    }
    sparkplug::Command command;
    std::string error;
    {
        std::lock_guard<std::mutex> lock(edgeMutex_);
        if (!edge_->ReadCommand(request.topic, request.payload, &command, &error)) {
            Log("refused a command: " + error);
            return;
        }
    }
    for (const std::string& reason : command.refused) Log("refused a command's metric: " + reason);
    if (command.rebirth) {
        Log("a rebirth was asked for");
        if (birthed_) Births();
    }
    for (const sparkplug::Write& write : command.writes) {
        if (write.point >= edgePoint_.size()) continue;
        Point& point = points_[edgePoint_[write.point]];
        const std::string& name = point.name;
        if (!IsWritable(config_, name)) {
            Log("refused a write of " + name + ": the point is not writable");
            continue;
        }
        HPT hpt = VeskRecoveryPoint(recovery_, point.id);
        if (!VeskRecoveryIsUp(recovery_) || !hpt) {
            Log("refused a write of " + name + ": " +
                (VeskRecoveryIsUp(recovery_) ? "the point does not resolve"
                                             : "the runtime is down"));
            continue;
        }
        WriteOutcome outcome = WritePointText(VeskRecoveryAccess(recovery_), hpt, write.value);
        if (!outcome.error.empty()) {
            Log("refused a write of " + name + ": " + outcome.error);
            continue;
        }
        if (!VeskRecoveryCommandSent(recovery_, outcome.sent, GetTickCount())) {
            Log("the write of " + name + " was not processed by the runtime");
        }
    }
}

/* The primary host's STATE: births wait for it online, and it back online
 * after offline has them again. */
void Bridge::OnStateMessage(const SetRequest& request) {
    bool online = sparkplug::StateSaysOnline(request.payload);
    if (online == hostOnline_) return;
    hostOnline_ = online;
    Log("the primary host " + config_.primaryHost + " is " + (online ? "online" : "offline"));
    if (online && mosq_) Births();
}

/* Reads the published points of the tag at `tagIndex`. False when there
 * are none or none of them moved: then the report said something else. */
bool Bridge::CheckReported(WPARAM tagIndex) {
    if (tagIndex == 0 || tagIndex > 0xFFFF || !VeskRecoveryIsUp(recovery_)) return false;
    auto found = pointsOfTag_.find(static_cast<WORD>(tagIndex));
    if (found == pointsOfTag_.end()) return false;
    ACCID accid = VeskRecoveryAccess(recovery_);
    bool moved = false;
    for (size_t i : found->second) moved = Check(points_[i], accid, false) || moved;
    FlushData();
    return moved;
}

void Bridge::Result(const std::string& point, bool ok, bool processed, const std::string& error) {
    cli::JsonObject o;
    o.Text("point", point).Bool("ok", ok);
    if (ok) o.Bool("processed", processed);
    if (!error.empty()) o.Text("error", error);
    Publish(ResultTopic(config_, point), o.Str(), false);
}

void Bridge::ApplySet(const SetRequest& request) {
    std::string name;
    if (!PointOfSetTopic(config_, request.topic, &name)) return; /* not ours */
    if (request.oversized) {
        Log("refused a set of " + name + ": the message is larger than " +
            std::to_string(kMaxSetPayload) + " bytes");
        Result(name, false, false, "the message is too large");
        return;
    }
    if (!IsWritable(config_, name)) {
        Log("refused a set of " + name + ": the point is not writable");
        Result(name, false, false, "the point is not writable");
        return;
    }
    std::string valueText, reason;
    if (!ParseSetPayload(request.payload, &valueText, &reason)) {
        Log("refused a set of " + name + ": " + reason);
        Result(name, false, false, reason);
        return;
    }
    Point* point = FindPoint(name);
    if (!point) {
        Point p;
        p.name = name;
        p.writable = true;
        p.id = VeskRecoveryAddPoint(recovery_, name.c_str(), VESK_RECOVERY_HANDLE_ONLY);
        if (p.id < 0) {
            Result(name, false, false, "the point does not resolve");
            return;
        }
        points_.push_back(p);
        point = &points_.back();
    }
    HPT hpt = VeskRecoveryPoint(recovery_, point->id);
    if (!VeskRecoveryIsUp(recovery_) || !hpt) {
        Result(name, false, false,
               VeskRecoveryIsUp(recovery_) ? "the point does not resolve" : "the runtime is down");
        return;
    }
    ACCID accid = VeskRecoveryAccess(recovery_);
    WriteOutcome outcome = WritePointText(accid, hpt, valueText);
    if (!outcome.error.empty()) {
        Log("refused a set of " + name + ": " + outcome.error);
        Result(name, false, false, outcome.error);
        return;
    }
    bool processed = VeskRecoveryCommandSent(recovery_, outcome.sent, GetTickCount()) != 0;
    Result(name, true, processed, processed ? "" : "the runtime did not process the write");
}

LRESULT Bridge::Handle(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (recovery_ && message == notOkMessage_ && message != 0) {
        VeskRecoveryNotOk(recovery_, GetTickCount());
        return 0;
    }
    switch (message) {
        case kConnectedMessage:
            /* A client given up for the next broker may still have told. */
            if (reinterpret_cast<struct mosquitto*>(lParam) != mosq_) return 0;
            if (wParam) KillTimer(window, kFailoverTimer);
            if (wParam && edge_) {
                Log("connected to the broker");
                birthed_ = false;
                deviceUp_ = false;
                hostOnline_ = false;
                int mid;
                mosquitto_subscribe(mosq_, &mid, edge_->NodeCommandTopic().c_str(), 1);
                mosquitto_subscribe(mosq_, &mid, edge_->DeviceCommandTopic().c_str(), 1);
                if (!config_.primaryHost.empty()) {
                    mosquitto_subscribe(mosq_, &mid,
                                        sparkplug::StateTopic(config_.primaryHost).c_str(), 1);
                    Log("waiting for the primary host " + config_.primaryHost + " to be online");
                } else {
                    Births();
                }
                return 0;
            }
            if (wParam) {
                Log("connected to the broker");
                uint64_t dropped;
                {
                    std::lock_guard<std::mutex> lock(queueMutex_);
                    dropped = queue_.Dropped();
                }
                if (dropped > droppedLogged_) {
                    Log(std::to_string(dropped - droppedLogged_) +
                        " of the oldest changes were dropped while the broker was away (queue = " +
                        std::to_string(config_.queueLimit) + ")");
                    droppedLogged_ = dropped;
                }
                mosquitto_subscribe(mosq_, nullptr, SetFilter(config_).c_str(), 1);
                PublishState();
                /* What the broker holds may be older than what went on here. */
                for (Point& p : points_) p.history.Forget();
                Scan(true);
            } else {
                Log("the broker went away; changes wait in the queue");
                birthed_ = false;
                deviceUp_ = false;
                if (config_.brokers.size() > 1 && mosq_) NextBroker();
            }
            Drain();
            return 0;
        case kSetMessage: {
            SetRequest* request = reinterpret_cast<SetRequest*>(lParam);
            if (!edge_) {
                ApplySet(*request);
            } else if (!config_.primaryHost.empty() &&
                       request->topic == sparkplug::StateTopic(config_.primaryHost)) {
                OnStateMessage(*request);
            } else {
                ApplyCommand(*request);
            }
            delete request;
            return 0;
        }
        case kScanMessage:
            Scan(false);
            return 0;
        case kTagsMessage:
            ReloadTags();
            return 0;
        case WM_TIMER:
            if (wParam == kPollTimer) {
                VeskRecoveryPoll(recovery_, GetTickCount());
            } else if (wParam == kRefreshTimer) {
                Scan(true);
            } else if (wParam == kFailoverTimer) {
                if (!connected_) {
                    Log("the broker did not answer; trying the next");
                    NextBroker();
                } else {
                    KillTimer(window, kFailoverTimer);
                }
            }
            return 0;
        case WM_CLOSE:
            PostQuitMessage(0);
            return 0;
        default:
            break;
    }
    /* The runtime's change reports are registered messages. */
    if (message >= 0xC000) {
        if (!CheckReported(wParam) && !scanPosted_) {
            scanPosted_ = true;
            PostMessageA(window, kScanMessage, 0, 0);
        }
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

const char kUsage[] =
    "usage: vesk-mqtt --config FILE\n"
    "\n"
    "Publishes the runtime's points to an MQTT broker and applies the writes\n"
    "it sends, as the configuration FILE says (see the guide). A password is\n"
    "given in FILE or in the environment variable FILE names, never here.\n";

int Main(int argc, char** argv) {
    std::string configPath;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (arg == "--config" && i + 1 < argc) {
            configPath = argv[++i];
        } else if (arg.compare(0, 9, "--config=") == 0) {
            configPath = arg.substr(9);
        } else {
            std::fprintf(stderr, "vesk-mqtt: unknown argument %s\n%s", cli::Printable(arg).c_str(),
                         kUsage);
            return 2;
        }
    }
    if (configPath.empty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    std::string text;
    if (!ReadFile(configPath, &text)) {
        Log("cannot read " + configPath);
        return 2;
    }
    BridgeConfig config;
    std::string error;
    EnvLookup env = [](const std::string& name, std::string* value) {
        char buffer[1024];
        DWORD n = GetEnvironmentVariableA(name.c_str(), buffer, sizeof buffer);
        if (n == 0 || n >= sizeof buffer) return false;
        value->assign(buffer, n);
        return true;
    };
    if (!ParseBridgeConfig(text, env, &config, &error)) {
        Log(configPath + ": " + error);
        return 2;
    }
    std::istringstream summary(Summary(config));
    for (std::string line; std::getline(summary, line);) Log(line);
    std::vector<std::string> tags;
    if (!config.tagsFile.empty()) {
        std::string list;
        if (!ReadFile(config.tagsFile, &list)) {
            Log("cannot read the tags file " + config.tagsFile);
            return 2;
        }
        tags = ParseTagList(list);
    }
    std::vector<std::string> unmatched, unusable;
    std::vector<std::string> points = PointsToPublish(config, tags, &unmatched, &unusable);
    for (const std::string& pattern : unmatched) {
        Log("publish " + pattern + " matches no tag of " + config.tagsFile);
    }
    for (const std::string& tag : unusable) {
        Log("tag " + tag + " cannot stand in a topic; it is left out");
    }
    if (points.empty()) {
        Log(configPath + ": no point to publish");
        return 2;
    }
    if (!config.tagsFile.empty()) Log("publishing " + std::to_string(points.size()) + " points");

    Bridge bridge(config, points);
    g_bridge = &bridge;
    SetConsoleCtrlHandler(OnConsoleBreak, TRUE);
    if (!bridge.Start()) {
        Log("cannot start");
        bridge.Stop();
        return 1;
    }
    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    bridge.Stop();
    g_bridge = nullptr;
    Log("stopped");
    return 0;
}

}  // namespace
}  // namespace mqtt
}  // namespace vesk

int main(int argc, char** argv) {
    return vesk::mqtt::Main(argc, argv);
}
