#pragma once
// A process of its own that writes a file in parts and keeps it open in between, as a scanner or a
// network copy does that stalls. Each step has happened when its call returns. Given an owner, the
// file belongs to that account and the process writes as it (a scanner daemon, a guest account of
// a share); that needs root.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

namespace fildor::testing {

class StallingWriter {
public:
    // Starts the process, which creates (or truncates) `file`, writes `first` and waits.
    StallingWriter(const std::filesystem::path& file, const std::string& first, std::optional<uid_t> owner = {}) {
        int commands[2], acks[2];
        if (::pipe2(commands, O_CLOEXEC) != 0 || ::pipe2(acks, O_CLOEXEC) != 0)
            throw std::runtime_error("no pipe");
        const std::string path = file.string();
        child_ = ::fork();
        if (child_ < 0) throw std::runtime_error("no fork");
        if (child_ == 0) {
            // Only plain system calls from here: the parent has threads.
            ::close(commands[1]);
            ::close(acks[0]);
            serve(path.c_str(), owner ? static_cast<long>(*owner) : -1L, commands[0], acks[1]);
        }
        ::close(commands[0]);
        ::close(acks[1]);
        commands_ = commands[1];
        acks_ = acks[0];
        awaitAck();
        write(first);
    }

    ~StallingWriter() {
        try {
            finish();
        } catch (const std::exception&) {
        }
        if (commands_ >= 0) ::close(commands_);
        if (acks_ >= 0) ::close(acks_);
    }

    StallingWriter(const StallingWriter&) = delete;
    StallingWriter& operator=(const StallingWriter&) = delete;

    // Appends `more`; the file stays open.
    void write(const std::string& more) {
        const char command = 'W';
        const std::uint32_t length = static_cast<std::uint32_t>(more.size());
        send(&command, 1);
        send(&length, sizeof length);
        send(more.data(), more.size());
        awaitAck();
    }

    // Appends `rest`, closes the file and ends the process.
    void finish(const std::string& rest = "") {
        if (child_ <= 0) return;
        if (!rest.empty()) write(rest);
        const char command = 'C';
        send(&command, 1);
        awaitAck();
        int status = 0;
        ::waitpid(child_, &status, 0);
        child_ = -1;
    }

private:
    [[noreturn]] static void serve(const char* path, long owner, int commands, int acks) {
        const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const char ack = 'k';
        if (fd < 0) ::_exit(1);
        if (owner >= 0) {
            const auto account = static_cast<uid_t>(owner);
            if (::fchown(fd, account, account) != 0 || ::setresgid(account, account, account) != 0 ||
                ::setresuid(account, account, account) != 0)
                ::_exit(1);
        }
        if (::write(acks, &ack, 1) != 1) ::_exit(1);
        char buffer[1 << 14];
        for (;;) {
            char command = 0;
            if (!readAll(commands, &command, 1) || command != 'W') break;
            std::uint32_t length = 0;
            if (!readAll(commands, &length, sizeof length)) break;
            while (length > 0) {
                const std::uint32_t part = length < sizeof buffer ? length : sizeof buffer;
                if (!readAll(commands, buffer, part) || ::write(fd, buffer, part) != static_cast<ssize_t>(part))
                    ::_exit(1);
                length -= part;
            }
            if (::write(acks, &ack, 1) != 1) ::_exit(1);
        }
        ::close(fd);
        [[maybe_unused]] const ssize_t told = ::write(acks, &ack, 1);
        ::_exit(0);
    }

    static bool readAll(int fd, void* into, std::size_t size) {
        auto* bytes = static_cast<char*>(into);
        while (size > 0) {
            const ssize_t got = ::read(fd, bytes, size);
            if (got <= 0) return false;
            bytes += got;
            size -= static_cast<std::size_t>(got);
        }
        return true;
    }

    void send(const void* data, std::size_t size) {
        const auto* bytes = static_cast<const char*>(data);
        while (size > 0) {
            const ssize_t put = ::write(commands_, bytes, size);
            if (put <= 0) throw std::runtime_error("writer gone");
            bytes += put;
            size -= static_cast<std::size_t>(put);
        }
    }

    void awaitAck() {
        char ack = 0;
        if (!readAll(acks_, &ack, 1)) throw std::runtime_error("writer gone");
    }

    pid_t child_ = -1;
    int commands_ = -1;
    int acks_ = -1;
};

}  // namespace fildor::testing
