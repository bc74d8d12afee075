/*
 * This file contains the bare libmosquitto publisher that vesk-mqtt's
 * figures are set against: linked as vesk-mqtt.exe is, it connects to a
 * broker on this machine, publishes COUNT messages at QoS 1, retained, with
 * the same window of 100 messages in flight, and waits for every
 * acknowledgement.
 *
 *   mqtt-publisher-bench PORT [COUNT [TOPIC_PREFIX]]
 *
 * Each message goes to TOPIC_PREFIX/<n mod 10000> (vesk-bench/bare by
 * default), the payload a JSON object of the size the bridge sends. Prints
 * one line: "bare publisher: N messages at QoS 1 in S s, R/s".
 */
#include <mosquitto.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#define MAX_INFLIGHT 100

static volatile LONG g_acked;
static volatile LONG g_connected;

static void OnConnect(struct mosquitto* mosq, void* self, int rc) {
    (void)mosq;
    (void)self;
    InterlockedExchange(&g_connected, rc == 0 ? 1 : -1);
}

static void OnPublish(struct mosquitto* mosq, void* self, int mid) {
    (void)mosq;
    (void)self;
    (void)mid;
    InterlockedIncrement(&g_acked);
}

int main(int argc, char** argv) {
    if (argc < 2) {
        fputs("usage: mqtt-publisher-bench PORT [COUNT [TOPIC_PREFIX]]\n", stderr);
        return 2;
    }
    int port = atoi(argv[1]);
    long count = argc > 2 ? atol(argv[2]) : 10000;
    const char* prefix = argc > 3 ? argv[3] : "vesk-bench/bare";
    if (port <= 0 || port > 65535 || count <= 0 || count > 10000000) {
        fputs("mqtt-publisher-bench: bad PORT or COUNT\n", stderr);
        return 2;
    }

    mosquitto_lib_init();
    struct mosquitto* mosq = mosquitto_new("vesk-bench-bare", true, NULL);
    if (!mosq) return 1;
    mosquitto_int_option(mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    mosquitto_max_inflight_messages_set(mosq, MAX_INFLIGHT);
    mosquitto_connect_callback_set(mosq, OnConnect);
    mosquitto_publish_callback_set(mosq, OnPublish);
    if (mosquitto_connect(mosq, "127.0.0.1", port, 10) != MOSQ_ERR_SUCCESS ||
        mosquitto_loop_start(mosq) != MOSQ_ERR_SUCCESS) {
        fputs("mqtt-publisher-bench: cannot reach the broker\n", stderr);
        return 1;
    }
    for (int i = 0; i < 500 && g_connected == 0; ++i) Sleep(10);
    if (g_connected != 1) {
        fputs("mqtt-publisher-bench: the broker did not accept the connection\n", stderr);
        return 1;
    }

    LARGE_INTEGER frequency, start, end;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    char topic[128], payload[160];
    for (long n = 0; n < count; ++n) {
        /* Keep no more than the bridge's window in flight, as it does. */
        while (n - g_acked >= MAX_INFLIGHT) Sleep(0);
        snprintf(topic, sizeof topic, "%s/%ld", prefix, n % 10000);
        int length = snprintf(payload, sizeof payload,
                              "{\"value\":%ld.5,\"type\":\"real\",\"quality\":\"0x00C0\","
                              "\"time\":\"2026-01-05T08:00:00.000Z\",\"seq\":%ld}",
                              n, n + 1);
        int rc = mosquitto_publish(mosq, NULL, topic, length, payload, 1, true);
        if (rc != MOSQ_ERR_SUCCESS) {
            fprintf(stderr, "mqtt-publisher-bench: publish failed: %s\n", mosquitto_strerror(rc));
            return 1;
        }
    }
    for (int i = 0; i < 6000 && g_acked < count; ++i) Sleep(1);
    QueryPerformanceCounter(&end);
    double seconds = (double)(end.QuadPart - start.QuadPart) / (double)frequency.QuadPart;
    if (g_acked < count) {
        fprintf(stderr, "mqtt-publisher-bench: %ld of %ld acknowledged\n", (long)g_acked, count);
        return 1;
    }
    printf("bare publisher: %ld messages at QoS 1 in %.3f s, %.0f/s\n", count, seconds,
           (double)count / seconds);
    fflush(stdout);
    mosquitto_disconnect(mosq);
    mosquitto_loop_stop(mosq, false);
    mosquitto_destroy(mosq);
    mosquitto_lib_cleanup();
    return 0;
}
