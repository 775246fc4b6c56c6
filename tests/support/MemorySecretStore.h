#pragma once
// An in-memory secret store for tests; `available = false` acts like a desktop without a
// secret service (nothing is read, every change is refused).

#include <map>
#include <string>

#include "app/SecretStore.h"

namespace fildor::testing {

class MemorySecretStore final : public SecretStore {
public:
    std::map<std::string, std::string> items;
    bool available = true;
    int setCalls = 0;

    std::string get(const std::string& account) override {
        if (!available) return {};
        auto it = items.find(account);
        return it == items.end() ? std::string() : it->second;
    }

    bool set(const std::string& account, const std::string& secret) override {
        ++setCalls;
        if (!available) return false;
        if (secret.empty()) {
            items.erase(account);
        } else {
            items[account] = secret;
        }
        return true;
    }
};

}  // namespace fildor::testing
