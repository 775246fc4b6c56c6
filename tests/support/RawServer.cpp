/*
 * Plays a script to each client that connects on a loopback port: either a reply computed from the
 * request, or a greeting with an optional slow trickle of bytes. One thread accepts, and each
 * connection gets a thread of its own. They share a wake pipe that is written once and never read,
 * so it stays readable and ends every later wait on it.
 */
#include "support/RawServer.h"

#include <stdexcept>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace fildor::testing {
namespace {

// Waits up to `limit` for the wake pipe; true when the server is stopping. Reads and drops
// whatever the client sends meanwhile; `closed` turns true when the client went away.
bool waitOrStop(int client, int wake, std::chrono::milliseconds limit, bool& closed) {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        // A socket at its end stays readable, so input is no longer asked for once the client is
        // known to be gone.
        pollfd fds[2] = {{wake, POLLIN, 0}, {client, closed ? short(0) : short(POLLIN), 0}};
        // Clamped at 0, because poll takes a negative timeout as waiting without end.
        const int ready = ::poll(fds, 2, static_cast<int>(std::max<long long>(0, left.count())));
        if (fds[0].revents) return true;
        if (ready > 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
            char buffer[4096];
            if (::recv(client, buffer, sizeof buffer, 0) <= 0) closed = true;
        }
        // The time left was measured before the poll, so even a limit of 0 looks at both
        // descriptors once.
        if (left.count() <= 0) return false;
    }
}

// A send may take only part of the data, hence the loop. MSG_NOSIGNAL makes a vanished client an
// error here instead of a SIGPIPE that would end the test program.
bool sendAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
        if (sent <= 0) return false;
        data += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

}  // namespace

std::string httpReply(int status, const std::string& body, const std::string& contentType) {
    return "HTTP/1.1 " + std::to_string(status) + (status == 200 ? " OK" : " Fehler") +
           "\r\nContent-Type: " + contentType + "\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

RawServer::RawServer(RawScript script) : script_(std::move(script)) {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0 || ::pipe2(wakeFds_, O_CLOEXEC) != 0) throw std::runtime_error("raw server: no socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is left at 0, so the system picks a free one, and getsockname reads it back.
    socklen_t length = sizeof address;
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listenFd_, 16) != 0 ||
        ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("raw server: cannot listen");
    }
    port_ = ntohs(address.sin_port);
    // Started last, as the loop uses the descriptors set up above.
    acceptor_ = std::thread([this] { acceptLoop(); });
}

RawServer::~RawServer() {
    stopping_ = true;
    [[maybe_unused]] auto written = ::write(wakeFds_[1], "x", 1);
    // The acceptor ends first, so no client thread can be added after the swap. The descriptors
    // are closed only after all threads are joined, since those still poll them.
    acceptor_.join();
    std::vector<std::thread> clients;
    {
        std::lock_guard lock(mutex_);
        clients.swap(clients_);
    }
    for (auto& client : clients) client.join();
    ::close(listenFd_);
    ::close(wakeFds_[0]);
    ::close(wakeFds_[1]);
}

std::string RawServer::baseURL() const { return "http://127.0.0.1:" + std::to_string(port_); }

void RawServer::acceptLoop() {
    while (!stopping_) {
        pollfd fds[2] = {{wakeFds_[0], POLLIN, 0}, {listenFd_, POLLIN, 0}};
        if (::poll(fds, 2, -1) <= 0 || fds[0].revents) return;
        const int client = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        ++connections_;
        std::lock_guard lock(mutex_);
        // Finished threads stay in the list until the destructor joins them.
        clients_.emplace_back([this, client] { serve(client); });
    }
}

void RawServer::serve(int client) {
    bool closed = false;
    if (script_.respond) {
        std::string head;
        char buffer[4096];
        // Ends at the blank line, at 64 KiB, when the client stops sending or when the server
        // stops. The callback gets whatever arrived, which may be cut short or include the start
        // of a body.
        while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
            pollfd fds[2] = {{wakeFds_[0], POLLIN, 0}, {client, POLLIN, 0}};
            if (::poll(fds, 2, -1) <= 0 || fds[0].revents) break;
            const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
            if (got <= 0) break;
            head.append(buffer, static_cast<std::size_t>(got));
        }
        const std::string reply = script_.respond(head);
        sendAll(client, reply.data(), reply.size());
        ::close(client);
        return;
    }
    bool stop = !sendAll(client, script_.greeting.data(), script_.greeting.size());
    if (!stop && script_.trickle.empty() && script_.closeAfterGreeting) stop = true;
    for (std::size_t sent = 0; !stop && !script_.trickle.empty(); ++sent) {
        // A trickleBytes of 0 sets no end. With 3 and a trickle of "ab" the client gets a, b, a,
        // and then the connection closes.
        if (script_.trickleBytes != 0 && sent == script_.trickleBytes) break;
        // The pause comes before each byte, the first included.
        if (waitOrStop(client, wakeFds_[0], script_.pause, closed) || closed) break;
        if (!sendAll(client, &script_.trickle[sent % script_.trickle.size()], 1)) break;
    }
    // Without a trickle the connection stays open, silent, until the client or the server ends it.
    while (!stop && !closed && script_.trickle.empty()) {
        // Each round also drains the client's data; its leaving is acted on after at most about
        // 100 ms, a server stop at once.
        if (waitOrStop(client, wakeFds_[0], std::chrono::milliseconds(100), closed)) break;
    }
    ::close(client);
}

}  // namespace fildor::testing
