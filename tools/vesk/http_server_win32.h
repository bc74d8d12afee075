/*
 * This file contains the interface of the HTTP port of `vesk serve --http`:
 * cpp-httplib's server on 127.0.0.1, in threads of its own, that serves the
 * page and hands every API request and stream to the thread that owns the
 * access (through HttpBridge), which calls Serve on each turn of its loop.
 */
#ifndef VESK_TOOLS_VESK_HTTP_SERVER_WIN32_H
#define VESK_TOOLS_VESK_HTTP_SERVER_WIN32_H

#include <functional>
#include <memory>
#include <string>

#include "tools/vesk/serve.h"

namespace vesk {
namespace cli {

class HttpFront {
public:
    HttpFront();
    ~HttpFront();

    /* Listens on 127.0.0.1:config.httpPort and starts serving; false with
     * `why` when it cannot. `wake` makes the owning thread turn its loop. */
    bool Start(const ServeConfig& config, const std::string& token, std::function<void()> wake,
               std::string* why);
    /* The port it listens on (the one picked when 0 was asked). */
    int Port() const;
    /* Serves what the HTTP threads handed over; on the owning thread. */
    void Serve(Server& server, DWORD nowMs);
    /* Ends every call and stream, then the server and its threads. */
    void Stop(Server& server);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace cli
}  // namespace vesk

#endif
