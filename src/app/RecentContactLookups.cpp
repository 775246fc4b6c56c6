#include "app/RecentContactLookups.h"

#include <iterator>

namespace fildor {

RecentContactLookups::RecentContactLookups(Proposals::ContactLookup lookup, const Clock& clock,
                                           std::chrono::milliseconds keep)
    : lookup_(std::move(lookup)), clock_(clock), keep_(keep) {}

std::vector<std::string> RecentContactLookups::operator()(std::string_view firma) {
    // Held while the address book answers: it answers one question at a time anyway, and the
    // runs waiting here for the same company then take that answer.
    std::lock_guard lock(mutex_);
    const auto now = clock_.now();
    for (auto it = answers_.begin(); it != answers_.end();) {
        const bool stale = now - it->second.at >= keep_ || now < it->second.at;
        it = stale ? answers_.erase(it) : std::next(it);
    }
    if (auto found = answers_.find(firma); found != answers_.end()) return found->second.emails;
    std::vector<std::string> emails = lookup_ ? lookup_(firma) : std::vector<std::string>{};
    answers_.insert_or_assign(std::string(firma), Answer{emails, now});
    return emails;
}

}  // namespace fildor
