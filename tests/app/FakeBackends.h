#pragma once
// Scripted model back ends: each answers, fails, or waits until it is stopped or released, and
// every call is logged in order ("openai", "available", "system", "local", "probe", "server").

#include <condition_variable>
#include <deque>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "app/AnalysisBackends.h"
#include "core/AppError.h"

namespace fildor::testing {

enum class Outcome { ok, fail, hang };

class FakeBackends final : public AnalysisBackends {
public:
    Outcome openAIOutcome = Outcome::fail;
    Outcome systemOutcome = Outcome::fail;
    Outcome localOutcome = Outcome::fail;
    Outcome serverOutcome = Outcome::fail;
    // Answers of systemModelAvailable(), one per call; the last one repeats.
    std::deque<bool> available{false};
    bool running = false;
    // The fields each back end answers with; an empty firma names the back end ("from-local")
    // unless nameTheBackEnd is off.
    DocFields answer{};
    bool nameTheBackEnd = true;

    DocFields openAI(const std::string& apiKey, const std::string& model, std::string_view,
                     const std::vector<std::string>& examples, std::stop_token stop) override {
        log("openai", examples);
        {
            std::lock_guard lock(mutex_);
            lastKey = apiKey;
            lastModel = model;
        }
        return respond(openAIOutcome, "openai", stop);
    }
    bool systemModelAvailable() override {
        log("available");
        std::lock_guard lock(mutex_);
        const bool value = available.front();
        if (available.size() > 1) available.pop_front();
        return value;
    }
    DocFields systemModel(std::string_view, const std::vector<std::string>& examples, std::stop_token stop) override {
        log("system", examples);
        return respond(systemOutcome, "system", stop);
    }
    DocFields localModel(std::string_view, const std::vector<std::string>& examples, std::stop_token stop) override {
        log("local", examples);
        return respond(localOutcome, "local", stop);
    }
    bool serverRunning(std::stop_token) override {
        log("probe");
        return running;
    }
    DocFields server(std::string_view, const std::vector<std::string>& examples, std::stop_token stop) override {
        log("server", examples);
        return respond(serverOutcome, "server", stop);
    }

    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    std::vector<std::string> lastExamples() const {
        std::lock_guard lock(mutex_);
        return examples_;
    }
    // Blocks until a call is waiting in a back end set to hang.
    void waitUntilHanging() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return hanging_ > 0; });
    }
    // Lets the waiting calls answer.
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

    std::string lastKey;
    std::string lastModel;

private:
    void log(const std::string& call, const std::vector<std::string>& examples = {}) {
        std::lock_guard lock(mutex_);
        calls_.push_back(call);
        if (call != "available" && call != "probe") examples_ = examples;
    }

    DocFields respond(Outcome outcome, const std::string& name, std::stop_token stop) {
        if (outcome == Outcome::fail) throw AppError("Fake", 500, "Fehler von " + name);
        if (outcome == Outcome::hang) {
            std::unique_lock lock(mutex_);
            ++hanging_;
            changed_.notify_all();
            const bool released = changed_.wait(lock, stop, [&] { return released_; });
            --hanging_;
            if (!released) throw AppError::cancelled();
        }
        DocFields fields = answer;
        if (fields.firma.empty() && nameTheBackEnd) fields.firma = "from-" + name;
        return fields;
    }

    mutable std::mutex mutex_;
    std::condition_variable_any changed_;
    std::vector<std::string> calls_;
    std::vector<std::string> examples_;
    int hanging_ = 0;
    bool released_ = false;
};

}  // namespace fildor::testing
