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
#include <set>
#include <string>
#include <vector>

#include "tools/kit/window_win32.h"
#include "tools/vesk/options.h"
#include "tools/vesk/serve.h"
#ifdef VESK_HTTP
#include "tools/vesk/http_server_win32.h"
#endif

namespace vesk {
namespace cli {
namespace {

constexpr char kWindowClass[] = "VeskServeClient";
/* How often the subscribed points are read when no notification came. */
constexpr DWORD kScanMilliseconds = 200;
// With four reads per pass, one connection is served at most 4 * 16384 = 65536 bytes before the
// others get their turn.
constexpr int kRecvChunk = 16 * 1024;

UINT g_notOkMessage = 0;
bool g_notOk = false;
bool g_notified = false;
/* The tag indexes of the change reports since the last scan. */
constexpr size_t kMaxReported = 256;
std::vector<WPARAM> g_reported;
volatile LONG g_stop = 0;
/* Set by the console's control handler or the end of standard input; a
 * message, which any program on the desktop may post, never stops it. */
HANDLE g_stopEvent = nullptr;
HWND g_window = nullptr;

LRESULT CALLBACK ServeProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == g_notOkMessage && message != 0) {
        g_notOk = true;
        return 0;
    }
    /* The runtime's change reports are registered messages. One whose
     * wParam may be a tag index is kept to be read by it (a number only,
     * looked up among the subscribed points); any other, or one past what
     * is kept, has every point read. */
    if (message >= 0xC000) {
        if (wParam != 0 && wParam <= 0xFFFF && g_reported.size() < kMaxReported) {
            g_reported.push_back(wParam);
        } else {
            g_notified = true;
        }
        return 0;
    }
    /* The window lives as long as the server: a posted WM_CLOSE does not
     * destroy it. */
    if (message == WM_CLOSE) return 0;
    return DefWindowProcA(window, message, wParam, lParam);
}

void Stop() {
    InterlockedExchange(&g_stop, 1);
    if (g_stopEvent) SetEvent(g_stopEvent);
}

BOOL WINAPI OnConsoleBreak(DWORD) {
    Stop();
    return TRUE;
}

DWORD WINAPI WatchInput(LPVOID) {
    char buffer[256];
    DWORD got = 0;
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    while (ReadFile(in, buffer, sizeof buffer, &got, nullptr) && got > 0) {
    }
    Stop();
    return 0;
}

// The count wraps to 0 after about 49.7 days, so times taken from it are compared by signed
// difference, never by size.
DWORD NowMs() {
    return GetTickCount();
}

/* The log file, opened for appending; each line with the UTC time. */
class LogFile {
public:
    bool Open(const std::string& path) {
        file_ = CreateFileA(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        return file_ != INVALID_HANDLE_VALUE;
    }
    ~LogFile() {
        if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
    }
    LogFile() = default;
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;
    bool IsOpen() const { return file_ != INVALID_HANDLE_VALUE; }

    void Write(const std::string& text) {
        if (file_ == INVALID_HANDLE_VALUE) return;
        SYSTEMTIME t;
        GetSystemTime(&t);
        char stamp[40];
        snprintf(stamp, sizeof stamp, "%04u-%02u-%02uT%02u:%02u:%02u.%03uZ ", t.wYear, t.wMonth,
                 t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds);
        std::string line = stamp;
        /* One line per entry, whatever the text holds. */
        for (char ch : text) line.push_back(ch == '\n' || ch == '\r' ? ' ' : ch);
        line += "\r\n";
        DWORD written = 0;
        WriteFile(file_, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    }

private:
    HANDLE file_ = INVALID_HANDLE_VALUE;
};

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
    // An ordinary memset on a buffer that is not read again may be optimized away; this call is
    // not.
    SecureZeroMemory(bytes, sizeof bytes);
    return true;
}

std::string DefaultTokenFile() {
    char base[MAX_PATH];
    DWORD n = GetEnvironmentVariableA("LOCALAPPDATA", base, sizeof base);
    // The call returns 0 when the variable is not set and the needed size when the buffer is too
    // short, so both cases give the empty string that Serve reports as having no place.
    if (n == 0 || n >= sizeof base) return "";
    std::string dir = std::string(base) + "\\Vesk";
    // The result is ignored because the directory usually exists; if it can't be made, creating
    // the file in WriteTokenFile fails instead.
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
        // When the first buffer was too short, needed now holds the required size for a second
        // try.
        userBuffer.resize(needed);
        if (!GetTokenInformation(processToken, TokenUser, userBuffer.data(), needed, &needed)) {
            CloseHandle(processToken);
            *why = "cannot find the current user";
            return false;
        }
    }
    CloseHandle(processToken);
    // This points into userBuffer, which therefore has to stay alive and unresized until the
    // access list is built.
    PSID user = reinterpret_cast<TOKEN_USER*>(userBuffer.data())->User.Sid;

    EXPLICIT_ACCESS_A entry = {};
    entry.grfAccessPermissions = GENERIC_READ | GENERIC_WRITE | DELETE | READ_CONTROL | WRITE_DAC;
    entry.grfAccessMode = SET_ACCESS;
    entry.grfInheritance = NO_INHERITANCE;
    entry.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    entry.Trustee.TrusteeType = TRUSTEE_IS_USER;
    // With TRUSTEE_IS_SID the field carries a SID pointer in spite of its string type.
    entry.Trustee.ptstrName = static_cast<LPSTR>(user);
    PACL acl = nullptr;
    if (SetEntriesInAclA(1, &entry, nullptr, &acl) != ERROR_SUCCESS) {
        *why = "cannot make the access list";
        return false;
    }
    SECURITY_DESCRIPTOR descriptor;
    InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION);
    SetSecurityDescriptorDacl(&descriptor, TRUE, acl, FALSE);
    // Marks the list as protected, so entries of the parent directory are not inherited into it.
    SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
    SECURITY_ATTRIBUTES attributes = {sizeof attributes, &descriptor, FALSE};

    DeleteFileA(path.c_str());
    // CREATE_NEW fails if a file is still there, which matters because the security attributes
    // apply only to a file that is created, not to one that is opened. Share mode 0 keeps other
    // programs out until the token is fully written.
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    // The descriptor only points to acl, so the list can't be freed before CreateFileA has used
    // it.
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
        // A partly written token is removed, so no client picks up a truncated one.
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
        /* The server's window sets no timer: a WM_TIMER for it was posted,
         * and its lParam, which dispatching would call, is anyone's. */
        if (msg.message == WM_TIMER && msg.hwnd == g_window) continue;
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
    // Counts on a non-blocking socket, which WSAEventSelect in Serve makes it.
    size_t sent = 0;
    while (sent < outbox->size()) {
        int chunk = static_cast<int>(std::min<size_t>(outbox->size() - sent, 1 << 20));
        int n = send(s, outbox->data() + sent, chunk, 0);
        if (n == SOCKET_ERROR) {
            // A full send buffer is no failure: the rest stays in the outbox, and FD_WRITE wakes
            // the loop when there is room again.
            if (WSAGetLastError() == WSAEWOULDBLOCK) break;
            return false;
        }
        sent += static_cast<size_t>(n);
    }
    outbox->erase(0, sent);
    return true;
}

/* The listening socket on 127.0.0.1:`port`, its port in `bound`; on a
 * failure INVALID_SOCKET, with the reason written to `err`. */
SOCKET Listen(int port, int* bound, std::ostream& err) {
    SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    BOOL exclusive = TRUE;
    setsockopt(listener, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
               sizeof exclusive);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<u_short>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK); /* this machine only, never another */
    if (listener == INVALID_SOCKET ||
        bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, SOMAXCONN) != 0) {
        err << "vesk serve: cannot listen on 127.0.0.1:" << port << " (error " << WSAGetLastError()
            << ")\n";
        if (listener != INVALID_SOCKET) closesocket(listener);
        return INVALID_SOCKET;
    }
    int length = sizeof address;
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    *bound = ntohs(address.sin_port);
    return listener;
}

/* One turn of the server after another, each in the same phases: wait for
 * a socket or a message; check the runtime; read the requests; tell the
 * connections what the recovery layer did meanwhile (once a turn, whether
 * a poll or a request saw it); expire and scan; send; close what went;
 * take new connections. */
class Loop {
public:
    Loop(Server& server, VeskRecovery* recovery, std::vector<RecoveryEvent>& happened,
         SOCKET listener)
        : server_(server),
          recovery_(recovery),
          happened_(happened),
          listener_(listener),
          /* Auto-reset: the wait that it ends takes it back, with no
           * call of its own each turn; whatever sets it after that
           * turns the loop once more. */
          wake_(CreateEventA(nullptr, FALSE, FALSE, nullptr)),
          events_{wake_, g_stopEvent},
          buffer_(kRecvChunk),
          nextScan_(NowMs() + kScanMilliseconds) {
        WSAEventSelect(listener_, wake_, FD_ACCEPT);
    }
    ~Loop() {
        for (const auto& entry : sockets_) closesocket(entry.second);
        WSACloseEvent(wake_);
    }
    Loop(const Loop&) = delete;
    Loop& operator=(const Loop&) = delete;

    /* Set, the event turns the loop from another thread. */
    WSAEVENT WakeEvent() const { return wake_; }
#ifdef VESK_HTTP
    /* The HTTP port's calls are served each turn, after the scan. */
    void ServeHttp(HttpFront* http) {
        http_ = http;
    }
#endif

    void Run() {
        while (!g_stop) {
            Wait();
            if (g_stop) break;
            CheckRuntime();
            ReadRequests();
            TellRecoveryEvents();
            Expire();
            Scan();
#ifdef VESK_HTTP
            if (http_ != nullptr) http_->Serve(server_, NowMs());
#endif
            SendAnswers();
            CloseGone();
            /* New connections last, so those that closed meanwhile no
             * longer count against the limit. */
            Accept();
        }
    }

private:
    /* Until a socket or a message wakes the loop, the recovery layer wants
     * a poll or the next scan is due; then dispatches the messages. While
     * the access is up, the turn's own poll told when the next is due (a
     * poll asks the runtime whether the access is still OK: once a turn
     * is enough, and a loss meanwhile is told by the not-OK message). */
    void Wait() {
        DWORD wait = 0;
        if (VeskRecoveryIsUp(recovery_)) {
            LONG untilPoll = static_cast<LONG>(pollDue_ - NowMs());
            wait = untilPoll > 0 ? static_cast<DWORD>(untilPoll) : 0;
        } else {
            wait = VeskRecoveryPoll(recovery_, NowMs());
        }
        DWORD untilScan = nextScan_ - NowMs();
        if (static_cast<LONG>(untilScan) < 0) untilScan = 0;
        if (untilScan < wait) wait = untilScan;
        MsgWaitForMultipleObjects(2, events_, FALSE, wait, QS_ALLINPUT);
        Pump();
    }

    void CheckRuntime() {
        if (g_notOk) {
            g_notOk = false;
            /* Any program may post the message: the access counts as lost
             * only when the library agrees. A true loss the message did
             * not tell is found by the poll below. */
            ACCID a = VeskRecoveryAccess(recovery_);
            if (a == nullptr || !VeskOK(a)) VeskRecoveryNotOk(recovery_, NowMs());
        }
        const DWORD now = NowMs();
        pollDue_ = now + VeskRecoveryPoll(recovery_, now);
    }

    /* Which sockets have something to read, and whether a connection
     * waits to be taken: one call for them all, so that a turn does not
     * ask every idle connection in turn. */
    void Readable() {
        readable_.clear();
        listenerReady_ = false;
        fd_set set;
        FD_ZERO(&set);
        FD_SET(listener_, &set);
        for (const auto& entry : sockets_) FD_SET(entry.second, &set);
        timeval none = {0, 0};
        if (select(0, &set, nullptr, nullptr, &none) == SOCKET_ERROR) {
            /* Then every socket is asked, as if each had something. */
            listenerReady_ = true;
            for (const auto& entry : sockets_) readable_.insert(entry.second);
            return;
        }
        listenerReady_ = FD_ISSET(listener_, &set) != 0;
        for (const auto& entry : sockets_) {
            if (FD_ISSET(entry.second, &set)) readable_.insert(entry.second);
        }
    }

    void ReadRequests() {
        Readable();
        for (const auto& entry : sockets_) {
            if (readable_.count(entry.second) == 0) continue;
            for (int reads = 0; reads < 4 && !server_.Closing(entry.first); ++reads) {
                int n = recv(entry.second, buffer_.data(), kRecvChunk, 0);
                if (n > 0) {
                    server_.Receive(entry.first, buffer_.data(), static_cast<size_t>(n), NowMs());
                    /* What came after this is told by the next turn's
                     * select (the read asks for the next FD_READ). */
                    if (n < kRecvChunk) break;
                    continue;
                }
                if (n == 0 || WSAGetLastError() != WSAEWOULDBLOCK) gone_.push_back(entry.first);
                break;
            }
        }
    }

    void TellRecoveryEvents() {
        /* A callback the server's own handling sets off lands in the next
         * turn's list, not in this one while it is walked. */
        std::vector<RecoveryEvent> events;
        events.swap(happened_);
        for (const RecoveryEvent& e : events) server_.OnRecoveryEvent(e.event, e.cause, NowMs());
    }

    void Expire() {
        server_.Expire(NowMs());
    }

    void Scan() {
        for (WPARAM tagIndex : g_reported) {
            if (!server_.ScanReported(tagIndex, NowMs())) g_notified = true;
        }
        g_reported.clear();
        if (!g_notified && static_cast<LONG>(NowMs() - nextScan_) < 0) return;
        g_notified = false;
        server_.Scan(NowMs());
        nextScan_ = NowMs() + kScanMilliseconds;
    }

    void SendAnswers() {
        for (const auto& entry : sockets_) {
            std::string* outbox = server_.Outbox(entry.first);
            if (server_.Dropped(entry.first) || !Flush(entry.second, outbox)) {
                gone_.push_back(entry.first);
            } else if (server_.Closing(entry.first) && outbox->empty()) {
                shutdown(entry.second, SD_SEND);
                gone_.push_back(entry.first);
            }
        }
    }

    void CloseGone() {
        for (int id : gone_) {
            auto it = sockets_.find(id);
            if (it == sockets_.end()) continue;
            closesocket(it->second);
            sockets_.erase(it);
            server_.Close(id);
        }
        gone_.clear();
    }

    void Accept() {
        if (!listenerReady_) return;
        for (int taken = 0; taken < server_.AcceptsPerTurn(); ++taken) {
            sockaddr_in from = {};
            int fromLength = sizeof from;
            SOCKET s = accept(listener_, reinterpret_cast<sockaddr*>(&from), &fromLength);
            if (s == INVALID_SOCKET) break;
            char peer[32];
            snprintf(peer, sizeof peer, "127.0.0.1:%u",
                     static_cast<unsigned>(ntohs(from.sin_port)));
            int id = server_.Open(NowMs(), peer);
            if (id < 0) {
                std::string line = server_.RefusalLine();
                send(s, line.data(), static_cast<int>(line.size()), 0);
                shutdown(s, SD_SEND);
                closesocket(s);
                continue;
            }
            /* Answers and events are short lines, each wanted at once. */
            BOOL noDelay = TRUE;
            setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay),
                       sizeof noDelay);
            WSAEventSelect(s, wake_, FD_READ | FD_WRITE | FD_CLOSE);
            sockets_[id] = s;
        }
    }

    Server& server_;
    VeskRecovery* recovery_;
    std::vector<RecoveryEvent>& happened_;
    SOCKET listener_;
    WSAEVENT wake_;
    HANDLE events_[2];
    std::map<int, SOCKET> sockets_;
    std::vector<int> gone_;
    std::vector<char> buffer_;
    DWORD nextScan_;
    DWORD pollDue_ = 0;
    std::set<SOCKET> readable_;
    bool listenerReady_ = false;
#ifdef VESK_HTTP
    HttpFront* http_ = nullptr;
#endif
};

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
    int port = 0;
    SOCKET listener = Listen(config.port, &port, err);
    if (listener == INVALID_SOCKET) {
        WSACleanup();
        return kExitUsage;
    }
    if (!WriteTokenFile(tokenFile, token, &why)) {
        err << "vesk serve: token file " << tokenFile << ": " << why << "\n";
        closesocket(listener);
        WSACleanup();
        return kExitRuntime;
    }

    LogFile log;
    if (!config.logFile.empty() && !log.Open(config.logFile)) {
        err << "vesk serve: cannot open the log file " << config.logFile << " (error "
            << GetLastError() << ")\n";
        DeleteFileA(tokenFile.c_str());
        closesocket(listener);
        WSACleanup();
        return kExitUsage;
    }
    ServeLog logLine;
    if (log.IsOpen()) logLine = [&log](const std::string& text) { log.Write(text); };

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
        Server server(config, token, recovery, logLine);
        Loop loop(server, recovery, happened, listener);
#ifdef VESK_HTTP
        HttpFront http;
        std::string httpWhy;
        const WSAEVENT wake = loop.WakeEvent();
        if (config.httpPort >= 0 && !http.Start(
                                        config, token, [wake] { WSASetEvent(wake); }, &httpWhy)) {
            err << "vesk serve: " << httpWhy << "\n";
            code = kExitUsage;
            g_stop = 1;
        }
        loop.ServeHttp(&http);
#endif
        SecureZeroMemory(&token[0], token.size());

        std::string allowed;
        for (const std::string& p : config.allowWrite) allowed += (allowed.empty() ? "" : " ") + p;
        if (!g_stop) {
            out << "vesk serve: listening on 127.0.0.1:" << port << "; token in " << tokenFile
                << "; writes allowed to " << (allowed.empty() ? "no point" : allowed)
                << "; runtime " << (VeskRecoveryIsUp(recovery) ? "up" : "not available yet")
                << "\n";
#ifdef VESK_HTTP
            if (config.httpPort >= 0)
                out << "vesk serve: page on http://127.0.0.1:" << http.Port() << "/\n";
#endif
        }
        out << std::flush;
        if (config.exitOnEof)
            CloseHandle(CreateThread(nullptr, 0, WatchInput, nullptr, 0, nullptr));
        log.Write("listening on 127.0.0.1:" + std::to_string(port));
        loop.Run();
#ifdef VESK_HTTP
        http.Stop(server);
#endif
    }
    log.Write("stopped");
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
    g_stopEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (g_stopEvent == nullptr) {
        err << "vesk serve: cannot create its stop event (error " << GetLastError() << ")\n";
        DestroyWindow(g_window);
        return kExitRuntime;
    }
    SetConsoleCtrlHandler(OnConsoleBreak, TRUE);
    int code = Serve(config, out, err);
    SetConsoleCtrlHandler(OnConsoleBreak, FALSE);
    DestroyWindow(g_window);
    g_window = nullptr;
    return code;
}

}  // namespace cli
}  // namespace vesk
