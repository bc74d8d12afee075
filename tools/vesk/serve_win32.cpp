/*
 * This file contains the Windows part of `vesk serve`: the token and its
 * file, the listening socket on 127.0.0.1, and the one thread that waits
 * for sockets and window messages alike and runs everything: the library,
 * the recovery layer and the server core.
 */
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
/* More sockets than winsock's 64 in one select. */
#define FD_SETSIZE 1100
#include <aclapi.h>
#include <bcrypt.h>
#include <stdio.h>
#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "tools/vesk/options.h"
#include "tools/vesk/serve.h"
#ifdef VESK_HTTP
#include "tools/vesk/http_server_win32.h"
#endif
#include "tools/vesk/window_win32.h"

namespace vesk {
namespace cli {
namespace {

constexpr char kWindowClass[] = "VeskServeClient";
constexpr UINT kStopMessage = WM_APP + 2;
/* How often the subscribed points are read when no notification came. */
constexpr DWORD kScanMilliseconds = 200;
constexpr int kRecvChunk = 16 * 1024;

UINT g_notOkMessage = 0;
bool g_notOk = false;
bool g_notified = false;
volatile LONG g_stop = 0;
HWND g_window = nullptr;

LRESULT CALLBACK ServeProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == g_notOkMessage && message != 0) {
        g_notOk = true;
        return 0;
    }
    if (message == kStopMessage) {
        g_stop = 1;
        return 0;
    }
    /* The runtime's change notifications are registered messages. */
    if (message >= 0xC000) {
        g_notified = true;
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

BOOL WINAPI OnConsoleBreak(DWORD) {
    InterlockedExchange(&g_stop, 1);
    if (g_window) PostMessageA(g_window, kStopMessage, 0, 0);
    return TRUE;
}

DWORD WINAPI WatchInput(LPVOID) {
    char buffer[256];
    DWORD got = 0;
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    while (ReadFile(in, buffer, sizeof buffer, &got, nullptr) && got > 0) {
    }
    InterlockedExchange(&g_stop, 1);
    if (g_window) PostMessageA(g_window, kStopMessage, 0, 0);
    return 0;
}

DWORD NowMs() {
    return GetTickCount();
}

/* 32 bytes from the system's random generator, as 64 hex digits. */
bool MakeToken(std::string* token) {
    unsigned char bytes[32];
    if (!BCRYPT_SUCCESS(
            BCryptGenRandom(nullptr, bytes, sizeof bytes, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
        return false;
    }
    static const char kHex[] = "0123456789abcdef";
    token->clear();
    for (unsigned char b : bytes) {
        token->push_back(kHex[b >> 4]);
        token->push_back(kHex[b & 15]);
    }
    SecureZeroMemory(bytes, sizeof bytes);
    return true;
}

std::string DefaultTokenFile() {
    char base[MAX_PATH];
    DWORD n = GetEnvironmentVariableA("LOCALAPPDATA", base, sizeof base);
    if (n == 0 || n >= sizeof base) return "";
    std::string dir = std::string(base) + "\\Vesk";
    CreateDirectoryA(dir.c_str(), nullptr);
    return dir + "\\serve-token";
}

/* Writes the token to a new file whose only access entry is the current
 * user's, inherited from nothing, as a local service hands its secret to
 * the user's own programs. An old file is removed first, so its access
 * list is not kept. */
bool WriteTokenFile(const std::string& path, const std::string& token, std::string* why) {
    HANDLE processToken = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &processToken)) {
        *why = "cannot open the process token";
        return false;
    }
    std::vector<BYTE> userBuffer(256);
    DWORD needed = 0;
    if (!GetTokenInformation(processToken, TokenUser, userBuffer.data(),
                             static_cast<DWORD>(userBuffer.size()), &needed)) {
        userBuffer.resize(needed);
        if (!GetTokenInformation(processToken, TokenUser, userBuffer.data(), needed, &needed)) {
            CloseHandle(processToken);
            *why = "cannot find the current user";
            return false;
        }
    }
    CloseHandle(processToken);
    PSID user = reinterpret_cast<TOKEN_USER*>(userBuffer.data())->User.Sid;

    EXPLICIT_ACCESS_A entry = {};
    entry.grfAccessPermissions = GENERIC_READ | GENERIC_WRITE | DELETE | READ_CONTROL | WRITE_DAC;
    entry.grfAccessMode = SET_ACCESS;
    entry.grfInheritance = NO_INHERITANCE;
    entry.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    entry.Trustee.TrusteeType = TRUSTEE_IS_USER;
    entry.Trustee.ptstrName = static_cast<LPSTR>(user);
    PACL acl = nullptr;
    if (SetEntriesInAclA(1, &entry, nullptr, &acl) != ERROR_SUCCESS) {
        *why = "cannot make the access list";
        return false;
    }
    SECURITY_DESCRIPTOR descriptor;
    InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION);
    SetSecurityDescriptorDacl(&descriptor, TRUE, acl, FALSE);
    SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
    SECURITY_ATTRIBUTES attributes = {sizeof attributes, &descriptor, FALSE};

    DeleteFileA(path.c_str());
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    LocalFree(acl);
    if (file == INVALID_HANDLE_VALUE) {
        *why = "cannot create it (error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    std::string line = token + "\n";
    DWORD written = 0;
    BOOL ok = WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    CloseHandle(file);
    if (!ok || written != line.size()) {
        DeleteFileA(path.c_str());
        *why = "cannot write it";
        return false;
    }
    return true;
}

bool CreateServeWindow() {
    g_window = CreateHiddenWindow(kWindowClass, ServeProc, "vesk serve");
    return g_window != nullptr;
}

void Pump() {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

struct RecoveryEvent {
    int event;
    int cause;
};

/* Sends what the outbox holds without blocking; false when the peer is gone. */
bool Flush(SOCKET s, std::string* outbox) {
    size_t sent = 0;
    while (sent < outbox->size()) {
        int chunk = static_cast<int>(std::min<size_t>(outbox->size() - sent, 1 << 20));
        int n = send(s, outbox->data() + sent, chunk, 0);
        if (n == SOCKET_ERROR) {
            if (WSAGetLastError() == WSAEWOULDBLOCK) break;
            return false;
        }
        sent += static_cast<size_t>(n);
    }
    outbox->erase(0, sent);
    return true;
}

int Serve(const ServeConfig& config, std::ostream& out, std::ostream& err) {
    std::string tokenFile = config.tokenFile.empty() ? DefaultTokenFile() : config.tokenFile;
    if (tokenFile.empty()) {
        err << "vesk serve: no place for the token file (set LOCALAPPDATA or --token-file)\n";
        return kExitUsage;
    }
    std::string token, why;
    if (!MakeToken(&token)) {
        err << "vesk serve: the system gave no random bytes for the token\n";
        return kExitRuntime;
    }

    WSADATA wsa;
    if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) {
        err << "vesk serve: cannot start Windows sockets\n";
        return kExitRuntime;
    }
    SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    BOOL exclusive = TRUE;
    setsockopt(listener, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
               sizeof exclusive);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<u_short>(config.port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK); /* this machine only, never another */
    if (listener == INVALID_SOCKET ||
        bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, SOMAXCONN) != 0) {
        err << "vesk serve: cannot listen on 127.0.0.1:" << config.port << " (error "
            << WSAGetLastError() << ")\n";
        if (listener != INVALID_SOCKET) closesocket(listener);
        WSACleanup();
        return kExitUsage;
    }
    int length = sizeof address;
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    const int port = ntohs(address.sin_port);

    if (!WriteTokenFile(tokenFile, token, &why)) {
        err << "vesk serve: token file " << tokenFile << ": " << why << "\n";
        closesocket(listener);
        WSACleanup();
        return kExitRuntime;
    }

    std::vector<RecoveryEvent> happened;
    VeskRecoveryOptions options = {};
    options.clientWindow = g_window;
    options.callback = [](void* context, int event, int cause) {
        static_cast<std::vector<RecoveryEvent>*>(context)->push_back({event, cause});
    };
    options.context = &happened;
    VeskRecovery* recovery = VeskRecoveryCreate(&options, NowMs());
    if (recovery == nullptr) {
        err << "vesk serve: out of memory\n";
        DeleteFileA(tokenFile.c_str());
        closesocket(listener);
        WSACleanup();
        return kExitRuntime;
    }
    int code = kExitDone;
    {
        Server server(config, token, recovery);

        WSAEVENT wake = WSACreateEvent();
        WSAEventSelect(listener, wake, FD_ACCEPT);
        std::map<int, SOCKET> sockets;
#ifdef VESK_HTTP
        HttpFront http;
        std::string httpWhy;
        if (config.httpPort >= 0 && !http.Start(
                                        config, token, [wake] { WSASetEvent(wake); }, &httpWhy)) {
            err << "vesk serve: " << httpWhy << "\n";
            code = kExitUsage;
            g_stop = 1;
        }
#endif
        std::string allowed;
        for (const std::string& p : config.allowWrite) allowed += (allowed.empty() ? "" : " ") + p;
        if (!g_stop)
            out << "vesk serve: listening on 127.0.0.1:" << port << "; token in " << tokenFile
                << "; writes allowed to " << (allowed.empty() ? "no point" : allowed)
                << "; runtime " << (VeskRecoveryIsUp(recovery) ? "up" : "not available yet")
                << "\n";
#ifdef VESK_HTTP
        if (config.httpPort >= 0 && !g_stop)
            out << "vesk serve: page on http://127.0.0.1:" << http.Port() << "/\n";
#endif
        out << std::flush;
        SecureZeroMemory(&token[0], token.size());

        if (config.exitOnEof)
            CloseHandle(CreateThread(nullptr, 0, WatchInput, nullptr, 0, nullptr));

        DWORD nextScan = NowMs() + kScanMilliseconds;
        std::vector<char> buffer(kRecvChunk);
        while (!g_stop) {
            DWORD wait = VeskRecoveryPoll(recovery, NowMs());
            DWORD untilScan = nextScan - NowMs();
            if (static_cast<LONG>(untilScan) < 0) untilScan = 0;
            if (untilScan < wait) wait = untilScan;
            MsgWaitForMultipleObjects(1, &wake, FALSE, wait, QS_ALLINPUT);
            WSAResetEvent(wake);
            Pump();
            if (g_stop) break;
            if (g_notOk) {
                g_notOk = false;
                VeskRecoveryNotOk(recovery, NowMs());
            }
            VeskRecoveryPoll(recovery, NowMs());
            for (const RecoveryEvent& e : happened)
                server.OnRecoveryEvent(e.event, e.cause, NowMs());
            happened.clear();

            std::vector<int> gone;
            for (const auto& entry : sockets) {
                for (int reads = 0; reads < 4 && !server.Closing(entry.first); ++reads) {
                    int n = recv(entry.second, buffer.data(), kRecvChunk, 0);
                    if (n > 0) {
                        server.Receive(entry.first, buffer.data(), static_cast<size_t>(n), NowMs());
                        continue;
                    }
                    if (n == 0 || WSAGetLastError() != WSAEWOULDBLOCK) gone.push_back(entry.first);
                    break;
                }
            }
            for (const RecoveryEvent& e : happened)
                server.OnRecoveryEvent(e.event, e.cause, NowMs());
            happened.clear();

            server.Expire(NowMs());
            if (g_notified || static_cast<LONG>(NowMs() - nextScan) >= 0) {
                g_notified = false;
                server.Scan(NowMs());
                nextScan = NowMs() + kScanMilliseconds;
            }
#ifdef VESK_HTTP
            http.Serve(server, NowMs());
#endif

            for (const auto& entry : sockets) {
                std::string* outbox = server.Outbox(entry.first);
                if (server.Dropped(entry.first) || !Flush(entry.second, outbox)) {
                    gone.push_back(entry.first);
                } else if (server.Closing(entry.first) && outbox->empty()) {
                    shutdown(entry.second, SD_SEND);
                    gone.push_back(entry.first);
                }
            }
            for (int id : gone) {
                auto it = sockets.find(id);
                if (it == sockets.end()) continue;
                closesocket(it->second);
                sockets.erase(it);
                server.Close(id);
            }

            /* New connections last, so those that closed meanwhile no
             * longer count against the limit. */
            for (;;) {
                SOCKET s = accept(listener, nullptr, nullptr);
                if (s == INVALID_SOCKET) break;
                int id = server.Open(NowMs());
                if (id < 0) {
                    std::string line = server.RefusalLine();
                    send(s, line.data(), static_cast<int>(line.size()), 0);
                    shutdown(s, SD_SEND);
                    closesocket(s);
                    continue;
                }
                /* Answers and events are short lines, each wanted at once. */
                BOOL noDelay = TRUE;
                setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay),
                           sizeof noDelay);
                WSAEventSelect(s, wake, FD_READ | FD_WRITE | FD_CLOSE);
                sockets[id] = s;
            }
        }
#ifdef VESK_HTTP
        http.Stop(server);
#endif
        for (const auto& entry : sockets) closesocket(entry.second);
        WSACloseEvent(wake);
    }
    VeskRecoveryDestroy(recovery);
    closesocket(listener);
    WSACleanup();
    DeleteFileA(tokenFile.c_str());
    out << "vesk serve: stopped\n" << std::flush;
    return code;
}

}  // namespace

int ServeMain(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    ServeConfig config;
    bool help = false;
    std::string error;
    if (!ParseServeArguments(args, &config, &help, &error)) {
        err << "vesk serve: " << error << "\n";
        return kExitUsage;
    }
    if (help) {
        out << kServeHelp << std::flush;
        return kExitDone;
    }
#ifndef VESK_HTTP
    if (config.httpPort >= 0) {
        err << "vesk serve: this vesk.exe was built without --http\n";
        return kExitUsage;
    }
#endif
    g_notOkMessage = RegisterWindowMessageA("rdbNotOkMsg");
    if (!CreateServeWindow()) {
        err << "vesk serve: cannot create the client window (error " << GetLastError() << ")\n";
        return kExitRuntime;
    }
    SetConsoleCtrlHandler(OnConsoleBreak, TRUE);
    int code = Serve(config, out, err);
    DestroyWindow(g_window);
    g_window = nullptr;
    return code;
}

}  // namespace cli
}  // namespace vesk
