#pragma once
// An address book for tests: fixed answers per organisation and per name, and a record of the
// queries. Unknown queries, or `available = false` (no access), give empty lists.

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "app/AddressBook.h"

namespace fildor::testing {

class FakeAddressBook final : public AddressBook {
public:
    std::map<std::string, std::vector<std::string>> byOrganization;
    std::map<std::string, std::vector<std::string>> byName;
    bool available = true;

    std::vector<std::string> emailsForOrganization(std::string_view organization) override {
        std::lock_guard lock(mutex_);
        organizationQueries_.emplace_back(organization);
        return answer(byOrganization, organization);
    }
    std::vector<std::string> emailsMatchingName(std::string_view name) override {
        std::lock_guard lock(mutex_);
        nameQueries_.emplace_back(name);
        return answer(byName, name);
    }

    // Lookups come from worker threads: read the records through these.
    std::vector<std::string> organizationQueries() const {
        std::lock_guard lock(mutex_);
        return organizationQueries_;
    }
    std::vector<std::string> nameQueries() const {
        std::lock_guard lock(mutex_);
        return nameQueries_;
    }

private:
    std::vector<std::string> answer(const std::map<std::string, std::vector<std::string>>& table,
                                    std::string_view query) const {
        if (!available) return {};
        const auto found = table.find(std::string(query));
        return found == table.end() ? std::vector<std::string>{} : found->second;
    }

    mutable std::mutex mutex_;
    std::vector<std::string> organizationQueries_;
    std::vector<std::string> nameQueries_;
};

}  // namespace fildor::testing
