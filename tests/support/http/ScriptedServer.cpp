/*
 * Runs an HTTP or HTTPS server on a thread of its own and answers requests from a table the test
 * fills, while keeping a copy of what arrived. The shared handler records a request first, then
 * looks up its route, and only then waits or answers. One mutex guards the routes, the recorded
 * requests and the stop flag. One condition variable wakes both the tests waiting for requests and
 * the answers held back by a delay or stall, and the destructor relies on the latter to end them
 * before it joins the thread.
 */
#include "support/http/ScriptedServer.h"

#include <algorithm>
#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

namespace fildor::testing {
namespace {

// Changes only A to Z, whatever the locale, and leaves other bytes as they are.
std::string lowerAscii(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// A fresh P-256 key and a self-signed certificate for 127.0.0.1, valid for a day.
struct SelfSigned {
    EVP_PKEY* key = nullptr;
    X509* certificate = nullptr;

    SelfSigned() {
        key = EVP_EC_gen("prime256v1");
        certificate = X509_new();
        if (!key || !certificate) throw std::runtime_error("cannot create a test certificate");
        // X.509 versions count from zero, so 2 stands for version 3.
        X509_set_version(certificate, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
        // Starting a minute in the past keeps the certificate valid for a clock that runs slightly
        // behind.
        X509_gmtime_adj(X509_getm_notBefore(certificate), -60);
        X509_gmtime_adj(X509_getm_notAfter(certificate), 24 * 3600);
        X509_set_pubkey(certificate, key);
        X509_NAME* name = X509_get_subject_name(certificate);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1,
                                   -1, 0);
        // Issuer and subject are the same name. Signing comes last because the signature covers
        // the fields set above.
        X509_set_issuer_name(certificate, name);
        if (X509_sign(certificate, key, EVP_sha256()) == 0) throw std::runtime_error("cannot sign a test certificate");
    }
    ~SelfSigned() {
        X509_free(certificate);
        EVP_PKEY_free(key);
    }
};

}  // namespace

// Names are compared exactly and were lowered when recorded, so asking for "Content-Type" finds
// nothing while "content-type" does.
std::optional<std::string> RecordedRequest::header(const std::string& lowerName) const {
    for (const auto& [name, value] : headers) {
        if (name == lowerName) return value;
    }
    return std::nullopt;
}

nlohmann::json RecordedRequest::json() const { return nlohmann::json::parse(body); }

ScriptedServer::ScriptedServer(Scheme scheme) : scheme_(scheme) {
    if (scheme == Scheme::httpsSelfSigned) {
        auto tls = std::make_shared<SelfSigned>();
        server_ = std::make_unique<httplib::SSLServer>(tls->certificate, tls->key);
        // Though held as void, the shared pointer still runs the destructor of SelfSigned when it
        // is released.
        certificate_ = tls;
    } else {
        server_ = std::make_unique<httplib::Server>();
    }
    const auto handler = [this](const httplib::Request& request, httplib::Response& response) {
        answer(request, response);
    };
    server_->Get(".*", handler);
    server_->Post(".*", handler);
    server_->Put(".*", handler);
    server_->Delete(".*", handler);
    // Binding before the thread starts makes the port known here and lets a failure be thrown to
    // the caller.
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("the test server cannot bind");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

ScriptedServer::~ScriptedServer() {
    {
        // The flag is set under the mutex so that no waiter can miss the wake-up between checking
        // the flag and falling asleep.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    server_->stop();
    thread_.join();
}

std::string ScriptedServer::baseURL() const {
    return std::string(scheme_ == Scheme::http ? "http" : "https") + "://127.0.0.1:" + std::to_string(port_);
}

void ScriptedServer::script(const std::string& method, const std::string& path, ScriptedResponse response) {
    std::lock_guard lock(mutex_);
    // A route scripted again replaces its earlier answer. The key is one string such as "GET
    // /models".
    routes_[method + " " + path] = std::move(response);
}

std::vector<RecordedRequest> ScriptedServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void ScriptedServer::waitForRequests(std::size_t count) const {
    std::unique_lock lock(mutex_);
    // There is no time limit: a count that is never reached blocks the caller for ever.
    changed_.wait(lock, [&] { return requests_.size() >= count; });
}

void ScriptedServer::answer(const httplib::Request& request, httplib::Response& response) {
    RecordedRequest recorded{request.method, request.path, {}, request.body};
    for (const auto& [name, value] : request.headers) {
        // httplib adds the peer's address as headers of its own; they were not sent.
        if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT") continue;
        recorded.headers.emplace_back(lowerAscii(name), value);
    }
    ScriptedResponse scripted;
    bool found = false;
    {
        std::unique_lock lock(mutex_);
        requests_.push_back(std::move(recorded));
        changed_.notify_all();
        if (auto it = routes_.find(request.method + " " + request.path); it != routes_.end()) {
            // The answer is copied, so the test may script the route anew while this request is
            // still being delayed.
            scripted = it->second;
            found = true;
        }
        if (found && scripted.delay.count() > 0) {
            // The wait releases the mutex, so other requests and calls of script() go on during
            // the delay.
            changed_.wait_for(lock, scripted.delay, [&] { return stopping_; });
        }
    }
    if (!found) {
        response.status = 404;
        return;
    }
    response.status = scripted.status;
    if (!scripted.stallAfter) {
        response.set_content(scripted.body, scripted.contentType.c_str());
        return;
    }
    // The provider runs after this method has returned, so it needs a share in the body instead of
    // a reference to the local.
    const auto body = std::make_shared<std::string>(scripted.body);
    const std::size_t split = std::min(*scripted.stallAfter, body->size());
    const auto stall = scripted.stall;
    response.set_content_provider(
        body->size(), scripted.contentType,
        [this, body, split, stall](std::size_t offset, std::size_t, httplib::DataSink& sink) {
            // httplib calls again with the offset reached so far. With 10 bytes and a split at 4,
            // the first call sends bytes 0 to 3, the second starts at 4, waits, and sends the
            // other 6.
            if (offset < split) return sink.write(body->data() + offset, split - offset);
            {
                std::unique_lock lock(mutex_);
                // Returning false breaks off the response when the server stops during the stall.
                if (changed_.wait_for(lock, stall, [&] { return stopping_; })) return false;
            }
            return sink.write(body->data() + offset, body->size() - offset);
        });
}

int ScriptedServer::closedPort() {
    const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port, which getsockname then reads back into the same
    // structure.
    address.sin_port = 0;
    socklen_t length = sizeof(address);
    if (::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(socket);
        throw std::runtime_error("cannot find a free port");
    }
    ::close(socket);
    return ntohs(address.sin_port);
}

}  // namespace fildor::testing
