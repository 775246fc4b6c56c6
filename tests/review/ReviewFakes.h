#pragma once
// Doubles for the review card's tests and the typing benchmark: an inbox in memory that records
// every call the card makes (with a real store for the earlier names), and a speech recogniser and
// microphone the test drives by hand.

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QThread>
#include <QTimer>

#include "app/AudioSource.h"
#include "app/SpeechRecognizer.h"
#include "core/RunPool.h"
#include "core/Store.h"
#include "ui/review/ReviewBackend.h"

namespace fildor::testing {

// A drawn letter page (a blue letterhead, grey lines) as a card's thumbnail in pictures.
inline QImage letterThumbnail() {
    QImage page(160, 210, QImage::Format_RGB32);
    page.fill(Qt::white);
    QPainter painter(&page);
    painter.fillRect(QRect(14, 14, 50, 12), QColor(30, 90, 160));
    painter.setPen(QColor(90, 90, 90));
    for (int y = 48; y < 190; y += 9) painter.drawLine(14, y, y % 27 == 0 ? 100 : 146, y);
    return page;
}

// Processes Qt events until `done` holds or `limit` passes.
inline bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > limit.count()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::usleep(200);
    }
    return true;
}

class FakeReviewBackend final : public ReviewBackend {
public:
    explicit FakeReviewBackend(Store& store) : store_(store) {}
    // The reads end before anything else of the back end goes, and before the store it was given.
    ~FakeReviewBackend() override { reads_.reset(); }

    std::vector<InboxItem> items;
    // Every call, in order, as text ("file <id> <name> <folder>", "mail <to|-> <subject>", …).
    std::vector<std::string> calls;
    // What the voice look-ups answer (after a turn of the event loop, as the application's do).
    std::map<std::string, std::filesystem::path> folders;
    std::map<std::string, std::string> recipients;

    QUuid add(InboxItem item) {
        items.push_back(std::move(item));
        emit itemChanged(items.back().id);
        return items.back().id;
    }
    // Changes the item as a pipeline report or a filing would, and announces it.
    void change(const QUuid& id, const std::function<void(InboxItem&)>& edit) {
        if (InboxItem* found = find(id)) {
            edit(*found);
            emit itemChanged(id);
        }
    }
    void remove(const QUuid& id) {
        std::erase_if(items, [&](const InboxItem& item) { return item.id == id; });
        emit itemRemoved(id);
    }
    std::size_t count(const std::string& prefix) const {
        return static_cast<std::size_t>(
            std::count_if(calls.begin(), calls.end(), [&](const std::string& call) { return call.rfind(prefix, 0) == 0; }));
    }

    const InboxItem* item(const QUuid& id) const override {
        for (const InboxItem& item : items)
            if (item.id == id) return &item;
        return nullptr;
    }
    // Read on a thread of the back end's own, answered through its event queue (dropped once it is gone).
    std::shared_ptr<RunPool::Run> previousNames(const std::string& prefix, std::size_t limit,
                                                std::function<void(std::vector<std::string>)> done) override {
        return reads_->submit([this, prefix, limit, done = std::move(done)](std::stop_token) {
            auto names = std::make_shared<std::vector<std::string>>(store_.previousNames(prefix, limit));
            QMetaObject::invokeMethod(this, [done, names] { done(std::move(*names)); }, Qt::QueuedConnection);
        });
    }
    void setName(const QUuid& id, const std::string& name) override {
        calls.push_back("name " + name);
        change(id, [&](InboxItem& item) { item.name = name; });
    }
    void setFolder(const QUuid& id, const std::filesystem::path& folder) override {
        calls.push_back("folder " + folder.string());
        change(id, [&](InboxItem& item) {
            const bool known = std::any_of(item.folders.begin(), item.folders.end(),
                                           [&](const FolderCandidate& c) { return c.url == folder; });
            if (!known) {
                item.folders.insert(item.folders.begin(), FolderCandidate{folder, 1.0, {folder.filename().string()}});
                if (item.folders.size() > 5) item.folders.resize(5);
            }
            item.chosenFolder = folder;
        });
    }
    void file(const QUuid&, const std::string& name, const std::filesystem::path& folder) override {
        calls.push_back("file " + name + " -> " + folder.string());
    }
    void discard(const QUuid& id) override {
        calls.push_back("discard");
        remove(id);
    }
    void sendMail(const std::optional<std::string>& to, const std::string& subject, const InboxItem&) override {
        calls.push_back("mail " + to.value_or("-") + " | " + subject);
    }
    void recipient(const std::string& query, const InboxItem& item,
                   std::function<void(std::optional<std::string>)> done) override {
        calls.push_back("recipient " + query);
        std::optional<std::string> answer;
        if (query.find('@') != std::string::npos) {
            std::string address = query;
            std::erase(address, ' ');
            answer = address;
        } else if (auto found = recipients.find(query); found != recipients.end()) {
            answer = found->second;
        } else if (!item.emails.empty()) {
            answer = item.emails.front();
        }
        QTimer::singleShot(0, this, [done = std::move(done), answer] { done(answer); });
    }
    void bestFolder(const std::string& query, std::function<void(std::optional<std::filesystem::path>)> done) override {
        calls.push_back("bestFolder " + query);
        std::optional<std::filesystem::path> answer;
        if (auto found = folders.find(query); found != folders.end()) answer = found->second;
        QTimer::singleShot(0, this, [done = std::move(done), answer] { done(answer); });
    }
    void open(const std::filesystem::path& file) override { calls.push_back("open " + file.string()); }
    void reveal(const std::filesystem::path& file) override { calls.push_back("reveal " + file.string()); }

private:
    InboxItem* find(const QUuid& id) {
        for (InboxItem& item : items)
            if (item.id == id) return &item;
        return nullptr;
    }
    Store& store_;
    std::unique_ptr<RunPool> reads_ = std::make_unique<RunPool>(1);
};

// A recognition task whose reports the test sends, from a thread of their own as a recogniser does.
class ManualTask final : public RecognitionTask {
public:
    explicit ManualTask(SpeechRecognizer::ReportHandler handler) : handler_(std::move(handler)) {}
    void append(const std::int16_t*, std::size_t) override {}
    void endAudio() override { ++audioEnds; }
    void cancel() override { cancelled = true; }
    void send(RecognitionReport report) {
        std::thread([&] { handler_(report); }).join();
    }
    void partial(const std::string& text) { send({text, false, false}); }
    void final(const std::string& text) { send({text, true, false}); }
    int audioEnds = 0;
    bool cancelled = false;

private:
    SpeechRecognizer::ReportHandler handler_;
};

class ManualRecognizer final : public SpeechRecognizer {
public:
    bool authorized = true;
    std::vector<std::shared_ptr<ManualTask>> tasks;

    void requestAuthorization(AuthorizationHandler done) override {
        std::thread([&, done] { done(authorized); }).join();
    }
    void prepare(ProgressHandler, ReadyHandler done) override { done(std::nullopt); }
    std::shared_ptr<RecognitionTask> startTask(ReportHandler report) override {
        tasks.push_back(std::make_shared<ManualTask>(std::move(report)));
        return tasks.back();
    }
};

class SilentMicrophone final : public AudioSource {
public:
    bool available = true;
    bool start(Tap) override {
        running_ = available;
        return available;
    }
    void stop() override { running_ = false; }
    bool isRunning() const override { return running_; }

private:
    bool running_ = false;
};

}  // namespace fildor::testing
