/*
 * Waits for inotify events on a thread and sends SIGKILL to one process when the trigger, which
 * runs on that same thread, accepts an event. The thread ends after its first kill, or when the
 * destructor writes a byte to the wake pipe.
 */
#include "endtoend/KillSwitch.h"

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace fildor::endtoend {

KillSwitch::KillSwitch(pid_t pid, std::vector<std::filesystem::path> folders, uint32_t mask, Trigger trigger)
    : pid_(pid), trigger_(std::move(trigger)) {
    inotify_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (::pipe2(wake_, O_CLOEXEC) != 0) wake_[0] = wake_[1] = -1;
    std::vector<std::pair<int, std::filesystem::path>> watches;
    for (const auto& folder : folders) {
        const int watch = ::inotify_add_watch(inotify_, folder.c_str(), mask);
        if (watch >= 0) watches.emplace_back(watch, folder);
    }
    // Started last, so that the descriptors and the trigger are in place before run() uses them.
    thread_ = std::thread([this, watches] { run(watches); });
}

KillSwitch::~KillSwitch() {
    if (wake_[1] >= 0) {
        const char byte = 0;
        [[maybe_unused]] const auto written = ::write(wake_[1], &byte, 1);
    }
    // Joined before the descriptors are closed, since the thread may still be polling them.
    thread_.join();
    for (int fd : {inotify_, wake_[0], wake_[1]}) {
        if (fd >= 0) ::close(fd);
    }
}

KillSwitch::Event KillSwitch::firedBy() const {
    std::lock_guard lock(mutex_);
    return firedBy_;
}

void KillSwitch::run(std::vector<std::pair<int, std::filesystem::path>> watches) {
    alignas(inotify_event) char buffer[64 * 1024];
    while (!fired_) {
        pollfd fds[2] = {{inotify_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) continue;
        if (fds[1].revents) return;
        const ssize_t got = ::read(inotify_, buffer, sizeof buffer);
        for (ssize_t offset = 0; got > 0 && offset < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
            // Records vary in length: a 16-byte header followed by `len` bytes of padded name, so
            // a `len` of 16 moves the offset by 32.
            offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            Event seen;
            for (const auto& [watch, folder] : watches) {
                if (watch == event->wd) seen.folder = folder;
            }
            seen.name = event->len ? std::string(event->name) : std::string();
            seen.mask = event->mask;
            if (trigger_(seen)) {
                ::kill(pid_, SIGKILL);
                std::lock_guard lock(mutex_);
                firedBy_ = seen;
                // Set after firedBy_, so whoever sees fired() true also gets the finished event
                // from firedBy().
                fired_ = true;
                return;
            }
        }
    }
}

}  // namespace fildor::endtoend
