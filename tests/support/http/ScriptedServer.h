#pragma once
// A real HTTP server on 127.0.0.1 at a free port for tests: each route answers as the test scripts
// it (status, body, delay before answering, a stall in the middle of the body), and every request
// is recorded so the test can check method, path, headers and body. Optionally HTTPS with a fresh
// self-signed certificate that no client trusts.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace fildor::testing {

struct ScriptedResponse {
    int status = 200;
    std::string body;
    std::string contentType = "application/json";
    // Waits this long before answering (ends early when the server stops).
    std::chrono::milliseconds delay{0};
    // When set: sends this many bytes of the body, then waits `stall` before the rest.
    std::optional<std::size_t> stallAfter;
    std::chrono::milliseconds stall{0};

    ScriptedResponse(int status = 200, std::string body = {}) : status(status), body(std::move(body)) {}
    ScriptedResponse withContentType(std::string type) const {
        ScriptedResponse copy = *this;
        copy.contentType = std::move(type);
        return copy;
    }
    ScriptedResponse withDelay(std::chrono::milliseconds wait) const {
        ScriptedResponse copy = *this;
        copy.delay = wait;
        return copy;
    }
    ScriptedResponse withStall(std::size_t afterBytes, std::chrono::milliseconds wait) const {
        ScriptedResponse copy = *this;
        copy.stallAfter = afterBytes;
        copy.stall = wait;
        return copy;
    }
};

struct RecordedRequest {
    std::string method;
    std::string path;
    std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
    std::string body;

    // The first header of that name (lower case), or nullopt.
    std::optional<std::string> header(const std::string& lowerName) const;
    // The body parsed as JSON (throws when it is not).
    nlohmann::json json() const;
};

class ScriptedServer {
public:
    enum class Scheme { http, httpsSelfSigned };

    explicit ScriptedServer(Scheme scheme = Scheme::http);
    ~ScriptedServer();
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    // "http://127.0.0.1:PORT" (or https), without a trailing slash.
    std::string baseURL() const;
    int port() const { return port_; }

    // How METHOD PATH answers from now on; unscripted routes answer 404 with an empty body.
    void script(const std::string& method, const std::string& path, ScriptedResponse response);

    std::vector<RecordedRequest> requests() const;
    // Blocks until at least `count` requests arrived (recorded before any scripted delay).
    void waitForRequests(std::size_t count) const;

    // A port on 127.0.0.1 where nothing listens.
    static int closedPort();

private:
    void answer(const httplib::Request& request, httplib::Response& response);

    Scheme scheme_;
    std::unique_ptr<httplib::Server> server_;
    std::shared_ptr<void> certificate_;  // keeps the TLS key and certificate alive
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool stopping_ = false;
    std::map<std::string, ScriptedResponse> routes_;
    std::vector<RecordedRequest> requests_;
};

}  // namespace fildor::testing
