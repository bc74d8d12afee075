/*
 * This file contains the peer that vesk-mqtt's change figures are set
 * against: a bare client of VESK.dll and libmosquitto under Wine, linked as
 * vesk-mqtt.exe is, that is fed the same changes the bridge is. It watches
 * the points of a tag file (activated for change reports, as the bridge
 * does), and for each change report reads the point's time, value and
 * quality and publishes them at once as the bridge would: to
 * TOPIC_PREFIX/<point>, QoS 1, retained, MQTT 5 without Nagle's delay, a
 * JSON object of the bridge's fields. libmosquitto keeps its own window of
 * 100 messages in flight and queues the rest. There is no change detection,
 * no queue of its own and no set topic: that is what the bridge adds.
 *
 *   mqtt-peer-publisher PORT TOPIC_PREFIX TAG_FILE
 *
 * TAG_FILE is the simulator's CSV (a header line, then the name first on
 * each line). Every point is published once when the broker has accepted
 * the connection; it runs until its standard input ends, then disconnects
 * and prints "peer publisher: N publications".
 */
#include <mosquitto.h>
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "testbed/tests/support/window.h"
#include "vesk.h"

namespace {

constexpr UINT kConnectedMessage = WM_APP + 1;
constexpr UINT kStdinEndedMessage = WM_APP + 2;
constexpr int kMaxInflight = 100;

struct Point {
    std::string name;
    std::string topic;
    HPT hpt = nullptr;
};

HWND g_window = nullptr;
ACCID g_accid = nullptr;
struct mosquitto* g_mosq = nullptr;
std::vector<Point> g_points;
std::unordered_map<DWORD, size_t> g_pointOfTag;
std::atomic<long> g_acked{0};
long g_sent = 0;
bool g_failed = false;

/* "YYYY-MM-DDTHH:MM:SS.mmmZ", as the bridge writes a point's time. */
void FormatTime(const FILETIME& time, char* out, size_t size) {
    SYSTEMTIME t;
    if (!FileTimeToSystemTime(&time, &t)) {
        snprintf(out, size, "null");
        return;
    }
    snprintf(out, size, "\"%04u-%02u-%02uT%02u:%02u:%02u.%03uZ\"", t.wYear, t.wMonth, t.wDay,
             t.wHour, t.wMinute, t.wSecond, t.wMilliseconds);
}

void PublishPoint(const Point& p) {
    FILETIME local, utc;
    char time[48] = "null";
    /* The runtime stamps its points in local time. */
    if (VeskGetTime(g_accid, p.hpt, &local) && LocalFileTimeToFileTime(&local, &utc)) {
        FormatTime(utc, time, sizeof time);
    }
    const double value = VeskReadA(g_accid, p.hpt);
    const unsigned quality = VeskGetQuality(g_accid, p.hpt);
    char payload[256];
    const int length = snprintf(payload, sizeof payload,
                                "{\"value\":%.17g,\"type\":\"real\",\"quality\":%u,\"time\":%s,"
                                "\"session\":0,\"seq\":%ld}",
                                value, quality, time, g_sent + 1);
    const int rc = mosquitto_publish(g_mosq, nullptr, p.topic.c_str(), length, payload, 1, true);
    if (rc != MOSQ_ERR_SUCCESS) {
        fprintf(stderr, "mqtt-peer-publisher: publish failed: %s\n", mosquitto_strerror(rc));
        g_failed = true;
        return;
    }
    ++g_sent;
}

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == kConnectedMessage) {
        for (const Point& p : g_points) PublishPoint(p);
        return 0;
    }
    if (message == kStdinEndedMessage) {
        PostQuitMessage(0);
        return 0;
    }
    /* The runtime's change reports: registered messages, wParam the tag. */
    if (message >= 0xC000) {
        auto found = g_pointOfTag.find(static_cast<DWORD>(wParam));
        if (found != g_pointOfTag.end()) PublishPoint(g_points[found->second]);
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

void OnConnect(struct mosquitto*, void*, int rc, int, const mosquitto_property*) {
    if (rc == 0) PostMessageA(g_window, kConnectedMessage, 0, 0);
}

void OnPublish(struct mosquitto*, void*, int) {
    ++g_acked;
}

DWORD WINAPI WatchStdin(void*) {
    char buffer[256];
    while (fgets(buffer, sizeof buffer, stdin)) {
    }
    PostMessageA(g_window, kStdinEndedMessage, 0, 0);
    return 0;
}

bool ReadNames(const char* path, std::vector<std::string>* names) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::string line;
    std::getline(in, line); /* the header */
    while (std::getline(in, line)) {
        const std::string name = line.substr(0, line.find_first_of(",\r"));
        if (!name.empty()) names->push_back(name);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        fputs("usage: mqtt-peer-publisher PORT TOPIC_PREFIX TAG_FILE\n", stderr);
        return 2;
    }
    const int port = atoi(argv[1]);
    const std::string prefix = argv[2];
    std::vector<std::string> names;
    if (port <= 0 || port > 65535 || !ReadNames(argv[3], &names) || names.empty()) {
        fputs("mqtt-peer-publisher: bad PORT or TAG_FILE\n", stderr);
        return 2;
    }

    g_window = testbed::MakeHiddenWindow("VeskMqttPeerPublisher", WindowProc, "mqtt peer");
    if (!g_window) return 1;
    g_accid = VeskInit(g_window, 0);
    if (!g_accid) {
        fputs("mqtt-peer-publisher: the runtime is not available\n", stderr);
        return 1;
    }
    for (const std::string& name : names) {
        Point p;
        p.name = name;
        p.topic = prefix + "/" + name;
        p.hpt = VeskActivateAndNotify(g_accid, name.c_str());
        if (!p.hpt) {
            fprintf(stderr, "mqtt-peer-publisher: %s does not resolve\n", name.c_str());
            return 1;
        }
        g_pointOfTag[VeskGetTagIndex(p.hpt)] = g_points.size();
        g_points.push_back(p);
    }

    mosquitto_lib_init();
    g_mosq = mosquitto_new("vesk-bench-peer", true, nullptr);
    if (!g_mosq) return 1;
    mosquitto_int_option(g_mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    mosquitto_int_option(g_mosq, MOSQ_OPT_TCP_NODELAY, 1);
    mosquitto_max_inflight_messages_set(g_mosq, kMaxInflight);
    mosquitto_connect_v5_callback_set(g_mosq, OnConnect);
    mosquitto_publish_callback_set(g_mosq, OnPublish);
    if (mosquitto_connect(g_mosq, "127.0.0.1", port, 10) != MOSQ_ERR_SUCCESS ||
        mosquitto_loop_start(g_mosq) != MOSQ_ERR_SUCCESS) {
        fputs("mqtt-peer-publisher: cannot reach the broker\n", stderr);
        return 1;
    }
    HANDLE watcher = CreateThread(nullptr, 0, WatchStdin, nullptr, 0, nullptr);
    if (!watcher) return 1;
    CloseHandle(watcher);

    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    for (int i = 0; i < 500 && g_acked < g_sent; ++i) Sleep(10);
    printf("peer publisher: %ld publications, %ld acknowledged\n", g_sent, g_acked.load());
    fflush(stdout);
    mosquitto_disconnect(g_mosq);
    mosquitto_loop_stop(g_mosq, false);
    mosquitto_destroy(g_mosq);
    mosquitto_lib_cleanup();
    VeskShutdown(g_accid);
    DestroyWindow(g_window);
    return g_failed || g_acked < g_sent ? 1 : 0;
}
