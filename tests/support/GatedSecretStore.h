#pragma once
// A secret store for tests whose read waits until the test answers it, as a keyring waiting for its
// unlock prompt does; or ends without an answer (silence()), as one whose D-Bus calls time out. Each
// read takes the answer of the moment. The wait needs nothing of the store object, so it may
// outlive it.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/SecretStore.h"

namespace fildor::testing {

class GatedSecretStore final : public SecretStore {
public:
    std::string get(const std::string&) override { return wait(gate_).secret; }
    std::function<SecretLookup()> lookup(const std::string&) override {
        return [gate = gate_] {
            ++gate->reads;
            return wait(gate);
        };
    }
    bool set(const std::string&, const std::string& secret) override {
        stored.push_back(secret);
        return true;
    }
    void answer(const std::string& key) { open(SecretLookup{key}); }
    // Reads end as unanswered until the next answer().
    void silence() { open(SecretLookup{.secret = {}, .answered = false}); }
    // Reads begun so far.
    int reads() const { return gate_->reads; }

    std::vector<std::string> stored;

private:
    struct Gate {
        std::mutex mutex;
        std::condition_variable changed;
        std::optional<SecretLookup> answer;
        std::atomic<int> reads = 0;
    };
    void open(SecretLookup answer) {
        const std::lock_guard lock(gate_->mutex);
        gate_->answer = std::move(answer);
        gate_->changed.notify_all();
    }
    static SecretLookup wait(const std::shared_ptr<Gate>& gate) {
        std::unique_lock lock(gate->mutex);
        gate->changed.wait(lock, [&] { return gate->answer.has_value(); });
        return *gate->answer;
    }
    std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
};

}  // namespace fildor::testing
