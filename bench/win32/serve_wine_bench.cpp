/*
 * This file contains serve-wine-bench.exe, the Wine timing program of
 * `vesk serve`: it starts ostrel-sim.exe with 1,000 real tags and `vesk
 * serve` on a free port, connects to the server as a client would, opens
 * an ACCID of its own beside it, and in one run times
 *
 *  - a batch read of 1,000 points through the server (one request, one
 *    answer), beside 1,000 direct VeskReadA calls on the same points;
 *  - a write round trip through the server (request to answer, the
 *    processed result included), beside a direct VeskWriteA;
 *  - the latency from a change to the subscriber: 200 subscribed points
 *    changed five times each, 1,000 changes, each timed from just before the direct write
 *    that makes it to the arrival of its change event; median and 99th
 *    percentile.
 *
 * The paired methods take turns within every round; each ratio is the
 * median of the per-round ratios.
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
    if (!server.Start(
            "vesk.exe",
            "serve --port 0 --token-file \"" + tokenFile + "\" --allow-write T* --exit-on-eof",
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
    Connection c;
    if (!c.Connect(port) ||
        c.Call(std::string("{\"op\":\"auth\",\"token\":\"") + token + "\"}").find("\"ok\":true") ==
            std::string::npos) {
        return fprintf(stderr, "cannot connect to vesk serve\n"), 2;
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
    const std::string writeT0 = "{\"op\":\"write\",\"point\":\"T0\",\"value\":0}";
    if (c.Call(writeT0).find("\"processed\":true") == std::string::npos) {
        return fprintf(stderr, "write through the server not processed\n"), 2;
    }

    const int kWrites = 50;
    std::vector<double> direct, batch, directWrite, serveWrite;
    volatile double sink = 0;
    for (int r = 0; r < rounds; ++r) {
        for (int turn = 0; turn < 2; ++turn) {
            if ((turn == 0) == (r % 2 == 0)) {
                double t = NowUs();
                for (HPT p : points) sink = sink + VeskReadA(accid, p);
                direct.push_back(NowUs() - t);
            } else {
                double t = NowUs();
                answer = c.Call(readAll);
                batch.push_back(NowUs() - t);
            }
        }
        for (int turn = 0; turn < 2; ++turn) {
            if ((turn == 0) == (r % 2 == 0)) {
                double t = NowUs();
                for (int w = 0; w < kWrites; ++w) VeskWriteA(accid, points[0], 0.0);
                directWrite.push_back((NowUs() - t) / kWrites);
            } else {
                double t = NowUs();
                for (int w = 0; w < kWrites; ++w) c.Call(writeT0);
                serveWrite.push_back((NowUs() - t) / kWrites);
            }
        }
    }

    /* Latency: 200 subscribed points, five bursts of one change each. */
    std::string subscribe = "{\"op\":\"subscribe\",\"points\":[";
    for (int i = 0; i < kSubscribed; ++i)
        subscribe += (i ? ",\"T" : "\"T") + std::to_string(i) + "\"";
    subscribe += "]}";
    if (c.Call(subscribe).find("\"ok\":true") == std::string::npos) {
        return fprintf(stderr, "subscribe failed\n"), 2;
    }
    std::vector<double> latency;
    unsigned missing = 0;
    for (int burst = 1; burst <= kBursts; ++burst) {
        std::vector<double> sent(kSubscribed, 0), arrived(kSubscribed, 0);
        int got = 0;
        auto take = [&](DWORD timeoutMs) {
            std::string line = c.Line(timeoutMs);
            if (line.empty()) return false;
            int k = EventPoint(line);
            if (k >= 0 && k < kSubscribed && arrived[k] == 0 && sent[k] != 0) {
                arrived[k] = NowUs();
                ++got;
            }
            return true;
        };
        for (int k = 0; k < kSubscribed; ++k) {
            sent[k] = NowUs();
            VeskWriteA(accid, points[k], 10000.0 * burst + k);
            while (take(0)) {
            }
        }
        double deadline = NowUs() + 5e6;
        while (got < kSubscribed && NowUs() < deadline) take(100);
        for (int k = 0; k < kSubscribed; ++k) {
            if (arrived[k] != 0) {
                latency.push_back(arrived[k] - sent[k]);
            } else {
                ++missing;
            }
        }
    }

    std::vector<double> readRatio, writeRatio;
    for (int r = 0; r < rounds; ++r) {
        readRatio.push_back(batch[r] / direct[r]);
        writeRatio.push_back(serveWrite[r] / directWrite[r]);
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
    row("batch read of 1,000 points through serve", batch);
    row("direct VeskWriteA", directWrite);
    row("write round trip through serve", serveWrite);
    printf("median of the per-round ratios:\n");
    printf("  serve batch read / 1,000 VeskReadA      %.2f\n", Median(readRatio));
    printf("  serve write round trip / VeskWriteA     %.2f\n", Median(writeRatio));
    printf(
        "change to subscriber, %zu changes (%d points x %d): median %.0f us, 99th percentile "
        "%.0f us; %u did not arrive\n",
        latency.size(), kSubscribed, kBursts, Median(latency), Percentile(latency, 0.99), missing);

    VeskShutdown(accid);
    DestroyWindow(window);
    closesocket(c.s);
    WSACleanup();
    server.Finish();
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
