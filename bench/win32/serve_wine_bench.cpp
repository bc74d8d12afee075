/*
 * This file contains serve-wine-bench.exe, the Wine timing program of
 * `vesk serve`: it starts ostrel-sim.exe with 1,000 real tags and `vesk
 * serve` on a free port, connects to the server as a client would, opens
 * an ACCID of its own beside it, and in one run times
 *
 *  - a batch read of 1,000 points through the server (one request, one
 *    answer), beside 1,000 direct VeskReadA calls on the same points plus
 *    one bare loopback round trip: the same request to a peer in this
 *    program that answers each line with the server's answer, as bytes
 *    it holds ready;
 *  - a write round trip through the server (request to answer, the
 *    processed result included), beside a direct VeskWriteA plus the bare
 *    round trip of the same request and answer;
 *  - the latency from a change to the subscriber: 200 subscribed points
 *    changed five times each, 1,000 changes, each timed from just before
 *    the direct write that makes it to the arrival of its change event,
 *    first with one subscribed connection, then with 32 connections that
 *    each subscribe all 200 (each change timed to the last of them to get
 *    it); every connection reads on a thread of its own. Median and 99th
 *    percentile, and the 32 connections' median over the one's.
 *
 * The methods take turns within every round; each ratio is the median of
 * the per-round ratios.
 *
 *   serve-wine-bench [ROUNDS]
 *
 * Prints figures only; it judges nothing.
 */
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <string>
#include <vector>

#include "testbed/tests/support/wine_test_support.h"
#include "vesk.h"

namespace {

constexpr DWORD kBudgetMs = 60000;
constexpr int kPoints = 1000;
constexpr int kSubscribed = 200;
constexpr int kBursts = 5;
constexpr int kFanOut = 32;

LARGE_INTEGER g_frequency;

double NowUs() {
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return static_cast<double>(t.QuadPart) * 1e6 / static_cast<double>(g_frequency.QuadPart);
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

/* JSON lines over one socket. */
struct Connection {
    SOCKET s = INVALID_SOCKET;
    std::string buffer;

    bool Connect(int port) {
        s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<u_short>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        BOOL on = TRUE;
        setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
        return connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }

    void Send(const std::string& line) {
        std::string data = line + "\n";
        send(s, data.data(), static_cast<int>(data.size()), 0);
    }

    /* The next line; "" when none came within `timeoutMs`. */
    std::string Line(DWORD timeoutMs) {
        for (;;) {
            size_t end = buffer.find('\n');
            if (end != std::string::npos) {
                std::string line = buffer.substr(0, end);
                buffer.erase(0, end + 1);
                return line;
            }
            fd_set readable;
            FD_ZERO(&readable);
            FD_SET(s, &readable);
            timeval t = {static_cast<long>(timeoutMs / 1000),
                         static_cast<long>(timeoutMs % 1000) * 1000};
            if (select(0, &readable, nullptr, nullptr, &t) <= 0) return "";
            char chunk[65536];
            int n = recv(s, chunk, sizeof chunk, 0);
            if (n <= 0) return "";
            buffer.append(chunk, static_cast<size_t>(n));
        }
    }

    /* Sends a request and returns its answer, setting aside events. */
    std::string Call(const std::string& request, std::vector<std::string>* events = nullptr) {
        Send(request);
        for (;;) {
            std::string line = Line(kBudgetMs);
            if (line.empty()) return "";
            if (line.compare(0, 9, "{\"event\":") == 0) {
                if (events) events->push_back(line);
                continue;
            }
            return line;
        }
    }
};

/* The point number of a change event ("point":"T123"), or -1. */
int EventPoint(const std::string& line) {
    if (line.find("\"event\":\"change\"") == std::string::npos) return -1;
    size_t at = line.find("\"point\":\"T");
    return at == std::string::npos ? -1 : atoi(line.c_str() + at + 10);
}

std::string Pad(const std::string& s, size_t width) {
    return s.size() >= width ? s : s + std::string(width - s.size(), ' ');
}

/* The bare peer: answers every line it gets with `answer`, on one
 * connection, until that connection ends. */
struct BarePeer {
    SOCKET listener = INVALID_SOCKET;
    int port = 0;
    std::string answer; /* set between calls, never during one */

    bool Listen() {
        listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int size = sizeof a;
        if (bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            listen(listener, 1) != 0 ||
            getsockname(listener, reinterpret_cast<sockaddr*>(&a), &size) != 0) {
            return false;
        }
        port = ntohs(a.sin_port);
        return true;
    }

    static DWORD WINAPI Serve(void* self) {
        BarePeer* peer = static_cast<BarePeer*>(self);
        SOCKET s = accept(peer->listener, nullptr, nullptr);
        if (s == INVALID_SOCKET) return 1;
        BOOL on = TRUE;
        setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
        char chunk[65536];
        for (;;) {
            int n = recv(s, chunk, sizeof chunk, 0);
            if (n <= 0) break;
            for (int i = 0; i < n; ++i) {
                if (chunk[i] != '\n') continue;
                const std::string& line = peer->answer;
                size_t sent = 0;
                while (sent < line.size()) {
                    int m = send(s, line.data() + sent, static_cast<int>(line.size() - sent), 0);
                    if (m <= 0) break;
                    sent += static_cast<size_t>(m);
                }
            }
        }
        closesocket(s);
        return 0;
    }
};

/* A subscribed connection read on a thread of its own: the arrival of the
 * first change event of each (burst, point), told by the value written
 * (10000 x burst + point). */
struct Watcher {
    Connection conn;
    std::vector<double> arrived;
    volatile LONG got = 0;
    HANDLE thread = nullptr;

    /* Blocking reads, as a client that only listens would make them,
     * until the connection is shut down. */
    static DWORD WINAPI Watch(void* self) {
        Watcher* w = static_cast<Watcher*>(self);
        char chunk[65536];
        std::string& buffer = w->conn.buffer;
        for (;;) {
            int n = recv(w->conn.s, chunk, sizeof chunk, 0);
            if (n <= 0) break;
            buffer.append(chunk, static_cast<size_t>(n));
            size_t start = 0, end;
            while ((end = buffer.find('\n', start)) != std::string::npos) {
                w->Take(buffer.substr(start, end - start));
                start = end + 1;
            }
            buffer.erase(0, start);
        }
        return 0;
    }

    void Take(const std::string& line) {
        int k = EventPoint(line);
        size_t at = line.find("\"value\":");
        if (k < 0 || k >= kSubscribed || at == std::string::npos) return;
        long long value = atoll(line.c_str() + at + 8);
        size_t slot = static_cast<size_t>(value / 10000) * kSubscribed + static_cast<size_t>(k);
        if (slot < arrived.size() && arrived[slot] == 0) {
            arrived[slot] = NowUs();
            InterlockedIncrement(&got);
        }
    }
};

int Run(int rounds) {
    char temp[MAX_PATH];
    GetTempPathA(sizeof temp, temp);
    const std::string stem =
        std::string(temp) + "serve-wine-bench-" + std::to_string(GetCurrentProcessId());
    std::string tags = "name,type,value\n";
    for (int i = 0; i < kPoints; ++i)
        tags += "T" + std::to_string(i) + ",real," + std::to_string(i) + "\n";
    FILE* f = fopen((stem + ".csv").c_str(), "wb");
    if (f == nullptr) return fprintf(stderr, "cannot write the tag file\n"), 2;
    fwrite(tags.data(), 1, tags.size(), f);
    fclose(f);

    /* Both end at the end of their input (--exit-on-eof); the simulator's
     * console output is not wanted, the server's tells its port. Errors go
     * to this program's own. */
    testbed::Simulator sim;
    testbed::Process server;
    testbed::StartOptions quiet;
    quiet.output = testbed::Output::kDiscard;
    if (!sim.StartWith("--exit-on-eof --tags \"" + stem + ".csv\"", quiet)) {
        return fprintf(stderr, "the simulator did not come up\n"), 2;
    }
    DeleteFileA((stem + ".csv").c_str());
    const std::string tokenFile = stem + ".token";
    testbed::StartOptions portOnPipe;
    portOnPipe.output = testbed::Output::kOutputPipe;
    if (!server.Start("vesk.exe",
                      "serve --port 0 --token-file \"" + tokenFile +
                          "\" --allow-write T* --max-connections 40 --exit-on-eof",
                      portOnPipe)) {
        return fprintf(stderr, "vesk serve did not start\n"), 2;
    }
    std::vector<std::string> started = server.ReadUntil("listening on 127.0.0.1:");
    std::string listening = started.empty() ? std::string() : started.back();
    size_t colon = listening.find("127.0.0.1:");
    if (colon == std::string::npos) return fprintf(stderr, "vesk serve did not listen\n"), 2;
    const int port = atoi(listening.c_str() + colon + 10);
    char token[80] = {0};
    f = fopen(tokenFile.c_str(), "rb");
    if (f == nullptr || fread(token, 1, 64, f) != 64) return fprintf(stderr, "no token\n"), 2;
    fclose(f);

    WSADATA wsa;
    WSAStartup(MAKEWORD(2, 2), &wsa);
    const std::string auth = std::string("{\"op\":\"auth\",\"token\":\"") + token + "\"}";
    Connection c;
    if (!c.Connect(port) || c.Call(auth).find("\"ok\":true") == std::string::npos) {
        return fprintf(stderr, "cannot connect to vesk serve\n"), 2;
    }
    BarePeer peer;
    if (!peer.Listen()) return fprintf(stderr, "no bare peer\n"), 2;
    HANDLE peerThread = CreateThread(nullptr, 0, BarePeer::Serve, &peer, 0, nullptr);
    Connection bare;
    if (peerThread == nullptr || !bare.Connect(peer.port)) {
        return fprintf(stderr, "cannot connect to the bare peer\n"), 2;
    }

    WNDCLASSA cls = {};
    cls.lpfnWndProc = DefWindowProcA;
    cls.hInstance = GetModuleHandleA(nullptr);
    cls.lpszClassName = "VeskServeBench";
    RegisterClassA(&cls);
    HWND window = CreateWindowExA(0, cls.lpszClassName, "bench", WS_POPUP, 0, 0, 10, 10, nullptr,
                                  nullptr, cls.hInstance, nullptr);
    ACCID accid = window ? VeskInit(window, 0) : nullptr;
    if (accid == nullptr) return fprintf(stderr, "no ACCID\n"), 2;
    std::vector<HPT> points;
    std::string readAll = "{\"op\":\"read\",\"points\":[";
    for (int i = 0; i < kPoints; ++i) {
        std::string name = "T" + std::to_string(i);
        points.push_back(VeskHandleCreate(accid, name.c_str()));
        if (points.back() == nullptr) return fprintf(stderr, "no handle of %s\n", name.c_str()), 2;
        readAll += (i ? ",\"" : "\"") + name + "\"";
    }
    readAll += "]}";

    /* Warm-up: the server makes its handles on the first read. */
    std::string answer = c.Call(readAll);
    if (answer.find("\"ok\":true") == std::string::npos) return fprintf(stderr, "read failed\n"), 2;
    const std::string readAnswer = answer + "\n";
    const std::string writeT0 = "{\"op\":\"write\",\"point\":\"T0\",\"value\":0}";
    const std::string writeAnswer = c.Call(writeT0) + "\n";
    if (writeAnswer.find("\"processed\":true") == std::string::npos) {
        return fprintf(stderr, "write through the server not processed\n"), 2;
    }

    const int kWrites = 50;
    std::vector<double> direct, batch, bareRead, directWrite, serveWrite, bareWrite;
    volatile double sink = 0;
    for (int r = 0; r < rounds; ++r) {
        for (int turn = 0; turn < 3; ++turn) {
            switch ((turn + r) % 3) {
                case 0: {
                    double t = NowUs();
                    for (HPT p : points) sink = sink + VeskReadA(accid, p);
                    direct.push_back(NowUs() - t);
                    break;
                }
                case 1: {
                    double t = NowUs();
                    answer = c.Call(readAll);
                    batch.push_back(NowUs() - t);
                    break;
                }
                default: {
                    peer.answer = readAnswer;
                    double t = NowUs();
                    bare.Call(readAll);
                    bareRead.push_back(NowUs() - t);
                }
            }
        }
        for (int turn = 0; turn < 3; ++turn) {
            switch ((turn + r) % 3) {
                case 0: {
                    double t = NowUs();
                    for (int w = 0; w < kWrites; ++w) VeskWriteA(accid, points[0], 0.0);
                    directWrite.push_back((NowUs() - t) / kWrites);
                    break;
                }
                case 1: {
                    double t = NowUs();
                    for (int w = 0; w < kWrites; ++w) c.Call(writeT0);
                    serveWrite.push_back((NowUs() - t) / kWrites);
                    break;
                }
                default: {
                    peer.answer = writeAnswer;
                    double t = NowUs();
                    for (int w = 0; w < kWrites; ++w) bare.Call(writeT0);
                    bareWrite.push_back((NowUs() - t) / kWrites);
                }
            }
        }
    }
    closesocket(bare.s);
    WaitForSingleObject(peerThread, INFINITE);
    CloseHandle(peerThread);
    closesocket(peer.listener);

    /* Latency: 200 subscribed points, five bursts of one change each, to
     * one connection and then to 32. */
    std::string subscribe = "{\"op\":\"subscribe\",\"points\":[";
    for (int i = 0; i < kSubscribed; ++i)
        subscribe += (i ? ",\"T" : "\"T") + std::to_string(i) + "\"";
    subscribe += "]}";
    std::vector<Watcher> watchers(kFanOut);
    auto watch = [&](Watcher& w) {
        w.arrived.assign(static_cast<size_t>(2 * kBursts + 1) * kSubscribed, 0);
        if (!w.conn.Connect(port) || w.conn.Call(auth).find("\"ok\":true") == std::string::npos ||
            w.conn.Call(subscribe).find("\"ok\":true") == std::string::npos) {
            return false;
        }
        w.thread = CreateThread(nullptr, 0, Watcher::Watch, &w, 0, nullptr);
        return w.thread != nullptr;
    };
    std::vector<double> sent(static_cast<size_t>(2 * kBursts + 1) * kSubscribed, 0);
    /* Bursts first to last to the first `n` watchers: the latency of each
     * change to the last of them to get it. */
    auto measure = [&](int first, int last, int n, std::vector<double>* latency,
                       unsigned* missing) {
        for (int burst = first; burst <= last; ++burst) {
            const size_t base = static_cast<size_t>(burst) * kSubscribed;
            std::vector<LONG> before(static_cast<size_t>(n));
            for (int i = 0; i < n; ++i) before[static_cast<size_t>(i)] = watchers[i].got;
            for (int k = 0; k < kSubscribed; ++k) {
                sent[base + static_cast<size_t>(k)] = NowUs();
                VeskWriteA(accid, points[static_cast<size_t>(k)], 10000.0 * burst + k);
            }
            double deadline = NowUs() + 5e6;
            for (int i = 0; i < n; ++i) {
                while (watchers[i].got - before[static_cast<size_t>(i)] < kSubscribed &&
                       NowUs() < deadline) {
                    Sleep(1);
                }
            }
            for (int k = 0; k < kSubscribed; ++k) {
                double latest = 0;
                bool all = true;
                for (int i = 0; i < n; ++i) {
                    double at = watchers[i].arrived[base + static_cast<size_t>(k)];
                    if (at == 0) all = false;
                    latest = std::max(latest, at);
                }
                if (all) {
                    latency->push_back(latest - sent[base + static_cast<size_t>(k)]);
                } else {
                    ++*missing;
                }
            }
        }
    };
    std::vector<double> latency, latencyFan;
    unsigned missing = 0, missingFan = 0;
    if (!watch(watchers[0])) return fprintf(stderr, "subscribe failed\n"), 2;
    measure(1, kBursts, 1, &latency, &missing);
    for (int i = 1; i < kFanOut; ++i) {
        if (!watch(watchers[i])) return fprintf(stderr, "subscribe %d failed\n", i), 2;
    }
    measure(kBursts + 1, 2 * kBursts, kFanOut, &latencyFan, &missingFan);
    for (Watcher& w : watchers) shutdown(w.conn.s, SD_BOTH);

    std::vector<double> readRatio, writeRatio, readDirectRatio, writeDirectRatio;
    for (int r = 0; r < rounds; ++r) {
        readRatio.push_back(batch[r] / (direct[r] + bareRead[r]));
        writeRatio.push_back(serveWrite[r] / (directWrite[r] + bareWrite[r]));
        readDirectRatio.push_back(batch[r] / direct[r]);
        writeDirectRatio.push_back(serveWrite[r] / directWrite[r]);
    }
    printf("serve-wine-bench: %d rounds; %d points, %d writes per round and method\n", rounds,
           kPoints, kWrites);
    printf("%s %10s %10s %10s\n", Pad("microseconds", 44).c_str(), "min", "median", "max");
    auto row = [&](const char* name, const std::vector<double>& v) {
        auto range = std::minmax_element(v.begin(), v.end());
        printf("%s %10.1f %10.1f %10.1f\n", Pad(name, 44).c_str(), *range.first, Median(v),
               *range.second);
    };
    row("1,000 direct VeskReadA calls", direct);
    row("bare round trip of the read's bytes", bareRead);
    row("batch read of 1,000 points through serve", batch);
    row("direct VeskWriteA", directWrite);
    row("bare round trip of the write's bytes", bareWrite);
    row("write round trip through serve", serveWrite);
    printf("median of the per-round ratios:\n");
    printf("  serve batch read / (1,000 VeskReadA + bare round trip)   %.2f\n", Median(readRatio));
    printf("  serve write round trip / (VeskWriteA + bare round trip)  %.2f\n", Median(writeRatio));
    printf("  serve batch read / 1,000 VeskReadA alone                  %.2f\n",
           Median(readDirectRatio));
    printf("  serve write round trip / VeskWriteA alone                 %.2f\n",
           Median(writeDirectRatio));
    printf(
        "change to subscriber, %zu changes (%d points x %d), 1 connection: median %.0f us, 99th "
        "percentile %.0f us; %u did not arrive\n",
        latency.size(), kSubscribed, kBursts, Median(latency), Percentile(latency, 0.99), missing);
    printf(
        "change to the last of %d connections, %zu changes: median %.0f us, 99th percentile %.0f "
        "us; %u did not arrive\n",
        kFanOut, latencyFan.size(), Median(latencyFan), Percentile(latencyFan, 0.99), missingFan);
    printf("  %d connections / 1 connection, medians                    %.2f\n", kFanOut,
           Median(latency) > 0 ? Median(latencyFan) / Median(latency) : 0.0);

    VeskShutdown(accid);
    DestroyWindow(window);
    closesocket(c.s);
    WSACleanup();
    server.Finish();
    /* The server's end ends every watcher's connection, if the shutdown
     * did not. */
    for (Watcher& w : watchers) {
        WaitForSingleObject(w.thread, INFINITE);
        CloseHandle(w.thread);
        closesocket(w.conn.s);
    }
    sim.Stop();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QueryPerformanceFrequency(&g_frequency);
    int rounds = argc > 1 ? atoi(argv[1]) : 20;
    if (rounds < 1) rounds = 1;
    return Run(rounds);
}
