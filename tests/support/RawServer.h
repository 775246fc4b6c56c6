#pragma once
// A bare TCP server on 127.0.0.1 for replies no HTTP library would send: a banner of another
// protocol, or a reply that trickles in one byte at a time and never ends; or, for test programs
// that may not link an HTTP library (llama.cpp brings its own copy of one), a minimal responder.
// Each connection gets the same script; the client's request is read and dropped.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <thread>
#include <vector>

namespace fildor::testing {

struct RawScript {
    // A banner of another protocol; the connection stays open (silent) unless `close`.
    static RawScript banner(std::string greeting, bool close = false) {
        RawScript script;
        script.greeting = std::move(greeting);
        script.closeAfterGreeting = close;
        return script;
    }
    // `greeting` at once, then `trickle` byte by byte, `pause` apart, `bytes` in all.
    static RawScript trickling(std::string greeting, std::string trickle, std::chrono::milliseconds pause,
                               std::size_t bytes) {
        RawScript script;
        script.greeting = std::move(greeting);
        script.trickle = std::move(trickle);
        script.pause = pause;
        script.trickleBytes = bytes;
        return script;
    }
    static RawScript responder(std::function<std::string(const std::string& requestHead)> respond) {
        RawScript script;
        script.respond = std::move(respond);
        return script;
    }

    // Sent at once when a client connects.
    std::string greeting;
    // Then sent one byte at a time, `pause` apart, over and over until `trickleBytes` went (then
    // the connection is closed; 0: no end), the server stops or the client goes.
    std::string trickle;
    std::chrono::milliseconds pause{0};
    std::size_t trickleBytes = 0;
    // After the greeting (and with no trickle): close the connection rather than keep it open.
    bool closeAfterGreeting = false;
    // When set, instead of all of the above: reads the request's head (up to the blank line),
    // sends what this returns for it and closes the connection.
    std::function<std::string(const std::string& requestHead)> respond;
};

// A complete HTTP/1.1 reply that closes its connection.
std::string httpReply(int status, const std::string& body, const std::string& contentType = "application/json");

class RawServer {
public:
    explicit RawServer(RawScript script);
    ~RawServer();
    RawServer(const RawServer&) = delete;
    RawServer& operator=(const RawServer&) = delete;

    // "http://127.0.0.1:PORT", without a trailing slash.
    std::string baseURL() const;
    int port() const { return port_; }
    int connections() const { return connections_; }

private:
    void acceptLoop();
    void serve(int fd);

    RawScript script_;
    int listenFd_ = -1;
    int wakeFds_[2] = {-1, -1};
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> connections_{0};
    std::mutex mutex_;
    std::vector<std::thread> clients_;
    std::thread acceptor_;
};

}  // namespace fildor::testing
