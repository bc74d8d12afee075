/*
 * This file contains the interface of the hand-over between the threads of
 * the HTTP server of `vesk serve --http` and the one thread that owns the
 * access to the runtime and pumps its window. The HTTP threads hand in
 * request lines of the JSON-lines protocol and wait for the answer; a live
 * stream is a connection of the core like any other, whose event lines the
 * HTTP thread that holds it takes as they come. So the page's reads, writes
 * and subscriptions go through the very code, limits and write patterns of
 * the JSON-lines port.
 */
#ifndef VESK_TOOLS_VESK_HTTP_BRIDGE_H
#define VESK_TOOLS_VESK_HTTP_BRIDGE_H

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tools/vesk/serve.h"

namespace vesk {
namespace cli {

/* A JSON string of UTF-8 text, kept as it is but for the escapes. */
std::string JsonUtf8String(const std::string& text);

class HttpBridge {
public:
    /* `wake` is called from the HTTP threads to have the owning thread
     * call Serve soon; `maxStreams` streams are open at most. */
    HttpBridge(const std::string& token, std::function<void()> wake, size_t maxStreams);
    ~HttpBridge();

    /* ---- from the HTTP threads ---- */

    /* Has the owning thread serve one request line; false when the server
     * stops first. The answer is the line the protocol answers; a line
     * with a line break in it is refused here. */
    bool Call(const std::string& line, std::string* answer);
    /* A new stream subscribed to `names` (none: only the runtime's state):
     * its id, or -1 when maxStreams are open. */
    int OpenStream(const std::vector<std::string>& names);
    /* Waits at most `waitMs` for lines of the stream and appends them to
     * `lines`; false once the stream has ended (the server stops, or the
     * core dropped it). */
    bool Take(int stream, std::string* lines, unsigned waitMs);
    void CloseStream(int stream);

    /* ---- from the owning thread ---- */

    /* Serves the waiting calls, opens and closes the streams, and moves
     * the lines of the streams' connections to them. */
    void Serve(Server& server, DWORD nowMs);
    /* Ends every call and stream and closes their connections. */
    void Stop(Server& server);

private:
    struct Job {
        std::string line;
        std::string answer;
        bool done = false;
    };
    struct Stream {
        std::vector<std::string> names;
        int connection = 0; /* 0: not opened yet; -1: none (refused) */
        bool subscribed = false;
        bool closing = false;
        bool ended = false;
        std::string lines;
    };

    std::string AuthLine() const;
    std::string SubscribeLine(const Stream& s) const;
    void Feed(Server& server, Stream& s, DWORD nowMs);

    std::string token_;
    std::function<void()> wake_;
    size_t maxStreams_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool stopped_ = false;
    std::vector<std::shared_ptr<Job>> jobs_;
    std::map<int, Stream> streams_;
    int nextStream_ = 1;
};

}  // namespace cli
}  // namespace vesk

#endif
