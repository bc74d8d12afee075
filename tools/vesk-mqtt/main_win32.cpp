/*
 * This file contains vesk-mqtt, the bridge between the runtime's points and
 * an MQTT broker:
 *
 *   vesk-mqtt --config FILE [--log FILE]
 *
 * It publishes each configured point to vesk/<node>/<point> (retained, as
 * configured) when it changes and at each refresh, keeps vesk/<node>/$state
 * at "online", "runtime-down" or "offline" (the last will), and applies a
 * value sent to vesk/<node>/<point>/set to the point when the configuration
 * lists it as writable, answering on vesk/<node>/<point>/set/result (or the
 * MQTT 5 response topic of the set, with its correlation data). It speaks
 * MQTT 5, or 3.1.1 where the broker speaks no more or the configuration
 * asks for it, always with a clean session that expires when the connection
 * ends, so no set waits for it at the broker.
 *
 * What to publish and when, and what a set does, is the bridge's core
 * (bridge_core.h), which runs on the host as here; this file is the shell
 * around it: the window and its timers, libmosquitto, the sender and the
 * queue.
 *
 * One thread owns the access (through the recovery layer) and the points:
 * the main thread, which dispatches the client window's messages. The MQTT
 * client runs its network loop on a thread of its own; what it receives
 * goes into an inbox under a lock and the main thread is told by a message
 * that carries nothing: no message another program can post hands the
 * bridge a pointer, and none stops it (the console's control handler
 * does). What is to be published goes into a bounded queue, the results of
 * sets into one of their own that goes first. The main thread sends from
 * them as it adds to them while fewer than kMaxInflight publications wait
 * for their acknowledgement; what is left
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
 * published points (as the simulator sends it; VeskGetTagIndex gives a
 * handle's) has those points read alone. Any other report, or one whose
 * points show no change, has every point read, once for however many such
 * reports are waiting.
 *
 * With payload = sparkplug the core is a Sparkplug B edge node instead;
 * here its will (NDEATH, made anew with the next bdSeq before every
 * connection, on the network thread as libmosquitto reconnects) and its
 * births, which go before whatever the queue held for the connection
 * before and open the queue.
 *
 * With several brokers the bridge connects to the first, and moves to the
 * next when the connection is lost or has not come up within
 * kFailoverMilliseconds, with the same queue: what the failed broker had
 * not acknowledged goes back to its front.
 *
 * An mqtts:// broker is reached over TLS through OpenSSL, its certificate
 * checked against the CA file of tls_ca and its name or address against the
 * certificate. OpenSSL's own configuration file is never read: its default
 * place on Windows is a folder any user may create.
 */
#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tools/kit/text.h"
#include "tools/kit/window_win32.h"
#include "tools/vesk-mqtt/bridge_core.h"
#include "vesk.h"
#include "vesk_recovery.h"

namespace vesk {
namespace mqtt {
namespace {

constexpr char kWindowClass[] = "VeskMqttBridge";
/* The private messages carry nothing: each only says "look". */
constexpr UINT kConnectedMessage = WM_APP + 1; /* the connection came or went: see connected_ */
constexpr UINT kSetMessage = WM_APP + 2;       /* the inbox holds sets */
constexpr UINT kStopMessage = WM_APP + 3;      /* stop, when stopRequested is set */
constexpr UINT kScanMessage = WM_APP + 4;      /* the points may have changed */
constexpr UINT kTagsMessage = WM_APP + 5;      /* the runtime is back: read the tags file again */
constexpr UINT_PTR kPollTimer = 1;
constexpr UINT_PTR kRefreshTimer = 2;
constexpr UINT_PTR kFailoverTimer = 3;
/* How long a broker has to answer before the next is tried. */
constexpr UINT kFailoverMilliseconds = 3000;
constexpr int kKeepAliveSeconds = 10;
constexpr unsigned kMaxInflight = 100;
/* How long the sender polls a full window before it polls it every
 * millisecond: a broker that stops acknowledging costs no whole core. */
constexpr DWORD kSpinMilliseconds = 20;
/* A connection that the broker ends sooner than this after accepting it,
 * made as soon after the one before ended, twice in a row, may have lost
 * its client_id to another client. */
constexpr DWORD kShortConnectionMs = 3000;
/* The most sets waiting for the main thread; one more is dropped, counted
 * and logged. */
constexpr size_t kMaxInbox = 10000;
/* The most results waiting for the broker; one more drops the oldest. */
constexpr size_t kMaxResults = 10000;

std::atomic<bool> g_stopRequested{false};
std::mutex g_logMutex;
FILE* g_logFile = nullptr; /* --log FILE, beside stderr */

uint64_t EpochMilliseconds() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    uint64_t t = (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    return (t - 116444736000000000ull) / 10000;
}

/* Every line starts with the UTC time, to the millisecond. */
void Log(const std::string& text) {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    const std::string line =
        cli::FormatFileTime((static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime) +
        " vesk-mqtt: " + cli::Printable(text) + "\n";
    std::lock_guard<std::mutex> lock(g_logMutex);
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
    if (g_logFile) {
        std::fputs(line.c_str(), g_logFile);
        std::fflush(g_logFile);
    }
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

/* The Windows shell around the bridge's core: the window and its timers,
 * libmosquitto and its thread, the sender and the queue. */
class Bridge : public BridgeCore {
public:
    /* `points`: what to publish, the configuration's globs matched against
     * the tags file. */
    Bridge(const BridgeConfig& config, std::vector<std::string> points)
        : BridgeCore(config),
          queue_(config.queueLimit),
          results_(kMaxResults),
          startPoints_(std::move(points)),
          trackUnacked_(config.brokers.size() > 1 && config.qos > 0) {}

    bool Start();
    void Stop();
    LRESULT Handle(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    HWND window() const { return window_; }

protected:
    void Publish(const std::string& topic, const std::string& payload, bool retain) override;
    void PublishBirths(const std::vector<Outgoing>& births) override;
    void PublishResult(const SetReply& reply) override;
    uint64_t EpochMs() const override { return EpochMilliseconds(); }
    void Log(const std::string& text) override { mqtt::Log(text); }

private:
    static void OnConnect(struct mosquitto*, void* self, int rc, int flags,
                          const mosquitto_property* props);
    static void OnDisconnect(struct mosquitto*, void* self, int rc,
                             const mosquitto_property* props);
    static void OnPublish(struct mosquitto*, void* self, int mid);
    static void OnMessage(struct mosquitto*, void* self, const struct mosquitto_message* message,
                          const mosquitto_property* props);
    static void OnLog(struct mosquitto*, void* self, int level, const char* text);
    static void OnRecovery(void* self, int event, int cause);

    bool Connect();
    void Disconnect();
    void NextBroker();
    bool Drain(unsigned* sent = nullptr);
    bool SendOne(const Outgoing& item);
    void TakeSets();
    void SendLoop();
    void ReloadTags();
    void PostScan();
    void OnConnectionChanged();
    void LogDrops();

    const BridgeConfig& config_ = config();
    HWND window_ = nullptr;
    UINT notOkMessage_ = 0;
    VeskRecovery* recovery_ = nullptr;
    struct mosquitto* mosq_ = nullptr;
    std::atomic<bool> connected_{false};
    std::mutex logMutex_;
    std::string lastLibraryError_; /* a failure that repeats at each retry is logged once */
    std::mutex queueMutex_;        /* the queue, and the sends that change inflight_ */
    OutgoingQueue queue_;
    OutgoingQueue results_; /* the sets' results, sent before the changes */
    uint64_t resultsDroppedLogged_ = 0;
    std::mutex inboxMutex_; /* the sets from the network thread */
    std::deque<SetRequest> inbox_;
    bool inboxPosted_ = false; /* under inboxMutex_: a kSetMessage is on its way */
    uint64_t setsDropped_ = 0; /* under inboxMutex_: sets that found the inbox full */
    uint64_t setsDroppedLogged_ = 0;
    std::atomic<unsigned> connections_{0}; /* the connections the broker accepted */
    DWORD connectedAt_ = 0;                /* network thread: when the last connection was made */
    DWORD endedAt_ = 0;                    /* network thread: when the one before it ended */
    DWORD endedBefore_ = 0;        /* network thread: endedAt_ as the last connection was made */
    unsigned shortLived_ = 0;      /* network thread: connections in a row that ended soon */
    unsigned connectionsSeen_ = 0; /* main thread: those it has greeted */
    bool brokerSeen_ = false;      /* main thread: the connection it greeted is up */
    std::atomic<unsigned> inflight_{0};
    std::atomic<bool> protocolFellBack_{false};
    HANDLE senderWake_ = nullptr; /* auto-reset: a backlog, a connection, or stop */
    bool senderIdle_ = false;     /* under queueMutex_: the sender waits on senderWake_ */
    std::atomic<bool> stopSender_{false};
    std::thread sender_;
    bool scanPosted_ = false;
    bool tagsPosted_ = false;
    uint64_t droppedLogged_ = 0; /* the queue's drops the log has told of */
    std::vector<std::string> startPoints_;

    /* An edge node's queue opens on the main thread once its births are
     * queued: connected_ waits for them, linkUp_ is the network thread's
     * word that the connection is there. */
    std::atomic<bool> linkUp_{false};
    size_t broker_ = 0; /* the place in config_.brokers of the one in use */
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
    g_stopRequested = true;
    if (g_bridge && g_bridge->window()) PostMessageA(g_bridge->window(), kStopMessage, 0, 0);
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
    SetRecovery(recovery_);
    SetSession(EpochMilliseconds());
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
    /* A clean session (MQTT 5: a clean start, and a session that expires
     * with the connection, the default): nothing the broker kept for an
     * earlier connection, a set sent while the bridge was away above all,
     * is delivered to this one. */
    struct mosquitto* mosq = mosquitto_new(config_.clientId.c_str(), true, this);
    if (!mosq) return false;
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        mosq_ = mosq;
    }
    /* Each broker is asked for MQTT 5 anew. */
    protocolFellBack_ = false;
    mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION,
                         config_.protocol == 4 ? MQTT_PROTOCOL_V311 : MQTT_PROTOCOL_V5);
    /* A set's result goes out at once, not when Nagle's algorithm has
     * waited for the acknowledgement of what went before. */
    mosquitto_int_option(mosq_, MOSQ_OPT_TCP_NODELAY, 1);
    mosquitto_max_inflight_messages_set(mosq_, kMaxInflight);
    mosquitto_reconnect_delay_set(mosq_, 1, 30, true);
    mosquitto_connect_v5_callback_set(mosq_, OnConnect);
    mosquitto_disconnect_v5_callback_set(mosq_, OnDisconnect);
    mosquitto_publish_callback_set(mosq_, OnPublish);
    mosquitto_message_v5_callback_set(mosq_, OnMessage);
    mosquitto_log_callback_set(mosq_, OnLog);
    const Outgoing will = WillForNextConnection();
    mosquitto_will_set(mosq_, will.topic.c_str(), static_cast<int>(will.payload.size()),
                       will.payload.data(), 1, will.retain);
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

/* Ends the client of the broker in use; what waits stays in the queue, and
 * what it had not acknowledged goes back to the queue's front. */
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
        if (linkUp_) {
            /* The offline state, or an edge node's NDEATH. */
            const Outgoing last = LastMessage();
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

void Bridge::OnConnect(struct mosquitto* mosq, void* self, int rc, int, const mosquitto_property*) {
    Bridge* b = static_cast<Bridge*>(self);
    if (rc != 0) {
        /* A broker of 3.1.1 answers an MQTT 5 connection so; the next try
         * speaks 3.1.1. */
        if ((rc == MQTT_RC_UNSUPPORTED_PROTOCOL_VERSION ||
             rc == CONNACK_REFUSED_PROTOCOL_VERSION) &&
            b->config_.protocol != 4 && !b->protocolFellBack_.exchange(true)) {
            mosquitto_int_option(mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
            mqtt::Log("the broker does not speak MQTT 5; speaking MQTT 3.1.1");
            return;
        }
        mqtt::Log(std::string("the broker refused the connection: ") +
                  (rc >= 128 ? mosquitto_reason_string(rc) : mosquitto_connack_string(rc)));
        return;
    }
    b->connectedAt_ = GetTickCount();
    b->endedBefore_ = b->endedAt_;
    ++b->connections_;
    {
        std::lock_guard<std::mutex> lock(b->logMutex_);
        b->lastLibraryError_.clear();
    }
    /* An edge node's queue is opened on the main thread, after its births. */
    b->linkUp_ = true;
    if (!b->edgeNode()) b->connected_ = true;
    PostMessageA(b->window_, kConnectedMessage, 0, 0);
    SetEvent(b->senderWake_); /* what waited for the broker can go */
}

/* libmosquitto's errors and warnings, such as why a TLS handshake failed. */
void Bridge::OnLog(struct mosquitto*, void* self, int level, const char* text) {
    if (!(level & (MOSQ_LOG_ERR | MOSQ_LOG_WARNING)) || !text) return;
    Bridge* b = static_cast<Bridge*>(self);
    std::lock_guard<std::mutex> lock(b->logMutex_);
    if (b->lastLibraryError_ == text) return;
    b->lastLibraryError_ = text;
    mqtt::Log(std::string("libmosquitto: ") + text);
}

/* The broker says why it ends a connection in MQTT 5 (3.1.1 only closes
 * it): the reason goes to the log, a client_id taken by another client
 * named as such, since two bridges of one client_id take turns forever. */
void Bridge::OnDisconnect(struct mosquitto* mosq, void* self, int rc,
                          const mosquitto_property* props) {
    Bridge* b = static_cast<Bridge*>(self);
    const bool was = b->linkUp_.exchange(false);
    b->connected_ = false;
    if (b->edgeNode()) {
        /* libmosquitto reconnects with the will it has: the next bdSeq. */
        const Outgoing will = b->WillForNextConnection();
        mosquitto_will_set(mosq, will.topic.c_str(), static_cast<int>(will.payload.size()),
                           will.payload.data(), 1, will.retain);
    }
    PostMessageA(b->window_, kConnectedMessage, 0, 0);
    if (rc == 0 || !was) return; /* our own disconnect, or a connection never made */
    /* A broker that takes the client_id for a new client without a word
     * (3.1.1, or a broker that closes before its DISCONNECT is out) ends
     * each connection soon after it accepted it, and accepts the next at
     * once: a broker that was away for a while took longer. */
    const DWORD now = GetTickCount();
    const DWORD lasted = now - b->connectedAt_;
    const bool soonAgain =
        b->endedBefore_ != 0 && b->connectedAt_ - b->endedBefore_ < kShortConnectionMs;
    b->endedAt_ = now ? now : 1;
    b->shortLived_ = lasted < kShortConnectionMs && soonAgain ? b->shortLived_ + 1 : 0;
    std::string why;
    if (rc == MQTT_RC_SESSION_TAKEN_OVER) {
        why = "another client connected with the same client_id " + b->config_.clientId;
    } else if (rc >= 128) {
        why = mosquitto_reason_string(rc);
    } else {
        why = std::string("the connection ended: ") + mosquitto_strerror(rc);
        if (b->shortLived_ >= 2) {
            why += " " + std::to_string(lasted) +
                   " ms after it was made, as the one before: is another client connected with "
                   "the same client_id " +
                   b->config_.clientId + "?";
        }
    }
    char* text = nullptr;
    if (mosquitto_property_read_string(props, MQTT_PROP_REASON_STRING, &text, false) && text) {
        why += std::string(" (") + text + ")";
    }
    std::free(text);
    mqtt::Log("the broker went away: " + why + "; changes wait in the queue");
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

void Bridge::OnMessage(struct mosquitto*, void* self, const struct mosquitto_message* message,
                       const mosquitto_property* props) {
    Bridge* b = static_cast<Bridge*>(self);
    SetRequest request;
    request.topic = message->topic ? message->topic : "";
    request.retained = message->retain;
    if (message->payloadlen < 0 || static_cast<size_t>(message->payloadlen) > b->MaxMessage()) {
        request.oversized = true;
    } else if (message->payloadlen > 0) {
        request.payload.assign(static_cast<const char*>(message->payload),
                               static_cast<size_t>(message->payloadlen));
    }
    char* responseTopic = nullptr;
    if (mosquitto_property_read_string(props, MQTT_PROP_RESPONSE_TOPIC, &responseTopic, false) &&
        responseTopic) {
        request.responseTopic = responseTopic;
    }
    std::free(responseTopic);
    void* correlation = nullptr;
    uint16_t length = 0;
    if (mosquitto_property_read_binary(props, MQTT_PROP_CORRELATION_DATA, &correlation, &length,
                                       false) &&
        correlation) {
        request.correlation.assign(static_cast<const char*>(correlation), length);
    }
    std::free(correlation);
    bool post = false;
    {
        std::lock_guard<std::mutex> lock(b->inboxMutex_);
        if (b->inbox_.size() >= kMaxInbox) {
            ++b->setsDropped_;
        } else {
            b->inbox_.push_back(std::move(request));
        }
        post = !b->inboxPosted_;
        b->inboxPosted_ = true;
    }
    /* A message that cannot be posted is made up for by the poll timer. */
    if (post && !PostMessageA(b->window_, kSetMessage, 0, 0)) {
        std::lock_guard<std::mutex> lock(b->inboxMutex_);
        b->inboxPosted_ = false;
    }
}

/* ---- the main thread ---- */

/* The runtime may have come back with other tags, and the tags file with
 * them. */
void Bridge::ReloadTags() {
    std::string text;
    if (!ReadFile(config_.tagsFile, &text)) {
        Log("cannot read the tags file " + config_.tagsFile +
            " again; the points stay as they are");
        return;
    }
    AddFromTags(text);
}

void Bridge::PostScan() {
    if (scanPosted_) return;
    scanPosted_ = true;
    PostMessageA(window_, kScanMessage, 0, 0);
}

void Bridge::OnRecovery(void* self, int event, int) {
    Bridge* b = static_cast<Bridge*>(self);
    b->BridgeCore::OnRecovery(event);
    if (event != VESK_RECOVERY_RECOVERED) return;
    b->PostScan();
    if (!b->config_.tagsFile.empty() && !b->tagsPosted_) {
        b->tagsPosted_ = true;
        PostMessageA(b->window_, kTagsMessage, 0, 0);
    }
}

void Bridge::Publish(const std::string& topic, const std::string& payload, bool retain) {
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        queue_.Push({topic, payload, retain, ""});
    }
    Drain();
}

/* An edge node's births go before what the queue held for the connection
 * before, which they supersede; then the queue opens. */
void Bridge::PublishBirths(const std::vector<Outgoing>& births) {
    size_t superseded;
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        superseded = queue_.Size();
        while (!queue_.Empty()) queue_.Pop();
        for (const Outgoing& b : births) queue_.Push(b);
    }
    if (superseded) {
        Log(std::to_string(superseded) +
            " messages of the connection before are superseded by the births");
    }
    /* Unless the connection was lost meanwhile: then the next one's births. */
    connected_ = linkUp_.load();
    Drain();
}

void Bridge::PublishResult(const SetReply& reply) {
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        results_.Push({reply.topic, reply.payload, false, reply.correlation});
    }
    Drain();
}

/* The sets the network thread left in the inbox, applied in their order. */
void Bridge::TakeSets() {
    std::deque<SetRequest> sets;
    {
        std::lock_guard<std::mutex> lock(inboxMutex_);
        sets.swap(inbox_);
        inboxPosted_ = false;
    }
    for (const SetRequest& request : sets) {
        Receive(request, GetTickCount(), EpochMilliseconds());
    }
    LogDrops();
}

/* What was dropped since the log last told of it: sets that found the
 * inbox full, results pushed out of their queue. */
void Bridge::LogDrops() {
    uint64_t sets, results;
    {
        std::lock_guard<std::mutex> lock(inboxMutex_);
        sets = setsDropped_;
    }
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        results = results_.Dropped();
    }
    if (sets > setsDroppedLogged_) {
        Log(std::to_string(sets - setsDroppedLogged_) + " sets were dropped unread: more than " +
            std::to_string(kMaxInbox) + " waited");
        setsDroppedLogged_ = sets;
    }
    if (results > resultsDroppedLogged_) {
        Log(std::to_string(results - resultsDroppedLogged_) +
            " results of sets were dropped unsent, the oldest first: more than " +
            std::to_string(kMaxResults) + " waited for the broker");
        resultsDroppedLogged_ = results;
    }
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
            idle = !connected_ || (queue_.Empty() && results_.Empty());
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

/* Publishes one item; false when it cannot go now (the connection is gone
 * after all), and it stays queued. A result carries its set's correlation
 * data. Under queueMutex_. */
bool Bridge::SendOne(const Outgoing& item) {
    int mid = 0;
    int* mids = trackUnacked_ ? &mid : nullptr;
    int rc;
    if (item.correlation.empty()) {
        rc = mosquitto_publish(mosq_, mids, item.topic.c_str(),
                               static_cast<int>(item.payload.size()), item.payload.data(),
                               config_.qos, item.retain);
    } else {
        mosquitto_property* props = nullptr;
        rc = mosquitto_property_add_binary(&props, MQTT_PROP_CORRELATION_DATA,
                                           item.correlation.data(),
                                           static_cast<uint16_t>(item.correlation.size()));
        if (rc == MOSQ_ERR_SUCCESS) {
            rc = mosquitto_publish_v5(mosq_, mids, item.topic.c_str(),
                                      static_cast<int>(item.payload.size()), item.payload.data(),
                                      config_.qos, item.retain, props);
        }
        mosquitto_property_free_all(&props);
    }
    /* Not connected, or the connection fell back to 3.1.1 that carries no
     * correlation data: a result goes without it rather than not at all. */
    if (rc == MOSQ_ERR_NOT_SUPPORTED && !item.correlation.empty()) {
        rc = mosquitto_publish(mosq_, mids, item.topic.c_str(),
                               static_cast<int>(item.payload.size()), item.payload.data(),
                               config_.qos, item.retain);
    }
    if (rc != MOSQ_ERR_SUCCESS) return false;
    if (config_.qos > 0) ++inflight_;
    if (trackUnacked_) unacked_.push_back({mid, item});
    return true;
}

/* Sends from the queues, the results first, while the broker is there and
 * the window has room. True when a backlog is left that waits for room in
 * the window. Runs on the main thread and the sender. */
bool Bridge::Drain(unsigned* sent) {
    std::lock_guard<std::mutex> lock(queueMutex_);
    while (connected_ && inflight_ < kMaxInflight) {
        OutgoingQueue& from = results_.Empty() ? queue_ : results_;
        if (from.Empty()) break;
        if (!SendOne(from.Front())) break;
        from.Pop();
        if (sent) ++*sent;
    }
    bool backlog = connected_ && !(queue_.Empty() && results_.Empty());
    if (backlog && senderIdle_) {
        senderIdle_ = false;
        SetEvent(senderWake_);
    }
    return backlog;
}

/* The connection came or went: what the main thread last saw is compared
 * with what is so, so a message posted by anyone else changes nothing. */
void Bridge::OnConnectionChanged() {
    const unsigned connections = connections_.load();
    if (linkUp_ && connections != connectionsSeen_) {
        connectionsSeen_ = connections;
        brokerSeen_ = true;
        KillTimer(window_, kFailoverTimer);
        Log(std::string("connected to the broker (MQTT ") +
            (config_.protocol == 4 || protocolFellBack_ ? "3.1.1" : "5") + ")");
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
        LogDrops();
        for (const std::string& filter : Subscriptions()) {
            mosquitto_subscribe(mosq_, nullptr, filter.c_str(), 1);
        }
        OnBrokerConnected();
    } else if (!linkUp_ && brokerSeen_) {
        brokerSeen_ = false;
        OnBrokerLost();
        /* With several brokers, the next one. */
        if (config_.brokers.size() > 1 && mosq_) NextBroker();
    }
    Drain();
}

LRESULT Bridge::Handle(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (recovery_ && message == notOkMessage_ && message != 0) {
        /* Any program may post it: the access counts as lost only when the
         * library agrees; a loss it did not tell is found by the poll. */
        ACCID accid = VeskRecoveryAccess(recovery_);
        if (!accid || !VeskOK(accid)) VeskRecoveryNotOk(recovery_, GetTickCount());
        return 0;
    }
    switch (message) {
        case kConnectedMessage:
            OnConnectionChanged();
            return 0;
        case kSetMessage:
            TakeSets();
            return 0;
        case kStopMessage:
            if (g_stopRequested) PostQuitMessage(0);
            return 0;
        case kScanMessage:
            if (!scanPosted_) return 0; /* not ours */
            scanPosted_ = false;
            Scan(false);
            return 0;
        case kTagsMessage:
            if (!tagsPosted_) return 0; /* not ours */
            tagsPosted_ = false;
            ReloadTags();
            return 0;
        case WM_TIMER:
            if (wParam == kPollTimer) {
                TakeSets(); /* in case a kSetMessage could not be posted */
                VeskRecoveryPoll(recovery_, GetTickCount());
            } else if (wParam == kRefreshTimer) {
                Scan(true);
            } else if (wParam == kFailoverTimer) {
                if (!connected_ && !linkUp_) {
                    Log("the broker did not answer; trying the next");
                    NextBroker();
                } else {
                    KillTimer(window, kFailoverTimer);
                }
            }
            return 0;
        case WM_CLOSE:
            /* The window lives as long as the bridge: anyone may post this. */
            return 0;
        default:
            break;
    }
    /* The runtime's change reports are registered messages. */
    if (message >= 0xC000) {
        if (!CheckReported(wParam)) PostScan();
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

const char kUsage[] =
    "usage: vesk-mqtt --config FILE [--log FILE]\n"
    "\n"
    "Publishes the runtime's points to an MQTT broker and applies the writes\n"
    "it sends, as the configuration FILE says (see the guide). A password is\n"
    "given in FILE or in the environment variable FILE names, never here.\n"
    "Every line of the log goes to standard error, and with --log also to the\n"
    "end of FILE, each with its UTC time.\n";

int Main(int argc, char** argv) {
    std::string configPath, logPath;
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
        } else if (arg == "--log" && i + 1 < argc) {
            logPath = argv[++i];
        } else if (arg.compare(0, 6, "--log=") == 0) {
            logPath = arg.substr(6);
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
    if (!logPath.empty()) {
        g_logFile = std::fopen(logPath.c_str(), "ab");
        if (!g_logFile) {
            Log("cannot open the log file " + logPath + ": " + std::strerror(errno));
            return 2;
        }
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
    /* Only the console's control handler stops the bridge: a WM_QUIT or
     * WM_CLOSE that another program posts does not, and a WM_TIMER for the
     * bridge's window with a procedure (its timers have none), which
     * dispatching would call, is not dispatched. The library's own timers
     * of the thread are. */
    MSG msg;
    while (!g_stopRequested) {
        BOOL got = GetMessageA(&msg, nullptr, 0, 0);
        if (got == -1) break;
        if (got == 0) continue; /* a WM_QUIT: ours only once a stop is asked */
        if (msg.message == WM_TIMER && msg.hwnd == bridge.window() && msg.lParam != 0) continue;
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    bridge.Stop();
    g_bridge = nullptr;
    Log("stopped");
    if (g_logFile) std::fclose(g_logFile);
    g_logFile = nullptr;
    return 0;
}

}  // namespace
}  // namespace mqtt
}  // namespace vesk

int main(int argc, char** argv) {
    return vesk::mqtt::Main(argc, argv);
}
