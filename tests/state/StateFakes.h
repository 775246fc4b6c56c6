#pragma once
// Test doubles for the application state's ports: a mover on rename(2) that never replaces, timers
// that only move when the test advances them, recorders for notifications, mail and the desktop,
// scripted contacts and answers, and a scan-folder watcher the test reports through.

#include <fcntl.h>
#include <stdio.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include "support/RecordingMailComposer.h"
#include "app/AddressBook.h"
#include "app/AnswerBackends.h"
#include "app/DesktopActions.h"
#include "app/FileMover.h"
#include "app/MailComposer.h"
#include "app/MainTimers.h"
#include "app/Notifier.h"
#include "core/AppError.h"
#include "core/ChangeWatcher.h"

namespace fildor::testing {

// Processes Qt events until `done` holds or `limit` passes.
inline bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > limit.count()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::usleep(500);
    }
    return true;
}

// Lets queued calls that are already on their way arrive.
inline void settle(std::chrono::milliseconds time = std::chrono::milliseconds(50)) {
    waitUntil([] { return false; }, time);
}

class RenameMover final : public FileMover {
public:
    // Runs on the worker right before the move (for a file that appears at the target meanwhile).
    std::function<void(const std::filesystem::path& to)> beforeMove;
    std::atomic<int> moves{0};

    void move(const std::filesystem::path& from, const std::filesystem::path& to) override {
        if (beforeMove) beforeMove(to);
        if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
            if (errno == EEXIST) throw AppError("Fildor", EEXIST, "Am Ziel liegt bereits eine Datei.");
            throw AppError("Fildor", errno, "Die Datei konnte nicht bewegt werden.");
        }
        ++moves;
    }
};

class ManualTimers final : public MainTimers {
public:
    Id after(std::chrono::nanoseconds delay, std::function<void()> action) override {
        const Id id = next_++;
        timers_[id] = Timer{now_ + delay, id, std::move(action)};
        return id;
    }
    void cancel(Id id) override { timers_.erase(id); }
    std::chrono::nanoseconds now() const override { return now_; }

    // Moves time on, firing every timer that comes due on the way, in order.
    void advance(std::chrono::nanoseconds by) {
        if (afterEach) afterEach();
        const auto target = now_ + by;
        for (;;) {
            auto next = std::min_element(timers_.begin(), timers_.end(), [](const auto& a, const auto& b) {
                return std::pair(a.second.due, a.first) < std::pair(b.second.due, b.first);
            });
            if (next == timers_.end() || next->second.due > target) break;
            now_ = next->second.due;
            auto action = std::move(next->second.action);
            timers_.erase(next);
            action();
            if (afterEach) afterEach();
        }
        now_ = target;
    }
    std::size_t pending() const { return timers_.size(); }
    // Runs after every timer that fired: lets the work it started on other threads come back.
    std::function<void()> afterEach;

private:
    struct Timer {
        std::chrono::nanoseconds due;
        Id id;
        std::function<void()> action;
    };
    std::chrono::nanoseconds now_{0};
    Id next_ = 1;
    std::map<Id, Timer> timers_;
};

class RecordingNotifier final : public Notifier {
public:
    struct Post {
        std::string kind;  // "ready" or "filed"
        std::string name;
        std::string folder;
        std::filesystem::path file;
    };
    std::vector<Post> posts;
    int setups = 0;
    ResponseHandler handler;

    void setup() override { ++setups; }
    void ready(const std::string& name, const std::filesystem::path& file) override {
        posts.push_back({"ready", name, {}, file});
    }
    void filed(const std::string& name, const std::string& folder, const std::filesystem::path& file) override {
        posts.push_back({"filed", name, folder, file});
    }
    void setResponseHandler(ResponseHandler h) override { handler = std::move(h); }
    std::size_t count(const std::string& kind) const {
        return static_cast<std::size_t>(
            std::count_if(posts.begin(), posts.end(), [&](const Post& post) { return post.kind == kind; }));
    }
};

using RecordingMail = RecordingMailComposer;

class RecordingDesktop final : public DesktopActions {
public:
    std::vector<std::string> calls;
    void open(const std::filesystem::path& file) override { calls.push_back("open " + file.string()); }
    void reveal(const std::filesystem::path& file) override { calls.push_back("reveal " + file.string()); }
};

class FakeContacts final : public AddressBook {
public:
    std::map<std::string, std::vector<std::string>> byName;
    std::atomic<int> lookups{0};
    std::vector<std::string> emailsForOrganization(std::string_view) override { return {}; }
    std::vector<std::string> emailsMatchingName(std::string_view name) override {
        ++lookups;
        auto found = byName.find(std::string(name));
        return found == byName.end() ? std::vector<std::string>{} : found->second;
    }
};

// Answers, fails or waits until released (or stopped); counts its calls.
class FakeAnswers final : public AnswerBackends {
public:
    enum class Mode { answer, fail, hang };
    Mode mode = Mode::answer;
    std::string text = "Die Rechnung beträgt 42 Euro [1].";
    AppError error{"OpenAI", 500, "Serverfehler."};
    std::atomic<int> openAICalls{0};
    std::atomic<int> localCalls{0};

    std::string openAI(const std::string&, const std::string&, std::string_view, std::string_view,
                       std::stop_token stop) override {
        ++openAICalls;
        return respond(stop);
    }
    std::string local(std::string_view, std::string_view, std::stop_token stop) override {
        ++localCalls;
        return respond(stop);
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    std::string respond(std::stop_token stop) {
        if (mode == Mode::fail) throw error;
        if (mode == Mode::hang) {
            std::unique_lock lock(mutex_);
            if (!changed_.wait(lock, stop, [&] { return released_; })) throw AppError::cancelled();
        }
        return text;
    }
    std::mutex mutex_;
    std::condition_variable_any changed_;
    bool released_ = false;
};

// A scan-folder watcher whose reports the test sends itself.
class ManualWatcher final : public ChangeWatcher {
public:
    explicit ManualWatcher(Handler handler, bool limitReached = false, bool shareReached = false)
        : handler_(std::move(handler)), limitReached_(limitReached), shareReached_(shareReached) {}
    void stop() override { stopped_ = true; }
    bool limitReached() const override { return limitReached_; }
    bool shareReached() const override { return shareReached_; }
    void report(const std::vector<std::string>& paths) {
        if (!stopped_) handler_(paths);
    }

private:
    Handler handler_;
    bool stopped_ = false;
    bool limitReached_;
    bool shareReached_;
};

struct ManualWatchers {
    std::vector<std::vector<std::string>> watched;
    ManualWatcher* current = nullptr;
    // The watchers made from now on find the system's limit of watches reached, or their share.
    bool atLimit = false;
    bool atShare = false;

    ChangeWatcherFactory factory() {
        return [this](const std::vector<std::string>& paths, std::chrono::milliseconds, ChangeWatcher::Handler h) {
            watched.push_back(paths);
            auto watcher = std::make_unique<ManualWatcher>(std::move(h), atLimit, atShare);
            current = watcher.get();
            return watcher;
        };
    }
};

}  // namespace fildor::testing
