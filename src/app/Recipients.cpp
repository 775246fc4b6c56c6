/*
 * Opens mail and finds an address for a query, at once from the query or the item where that
 * suffices, otherwise through a background lookup that ends in the callback.
 */
#include "app/Recipients.h"

#include <algorithm>

#include "core/UnicodeText.h"

namespace fildor {

void Recipients::sendMail(const std::optional<std::string>& to, const std::string& subject, const InboxItem& item) {
    mail_.compose(to, subject, {item.url});
    // The mail is already open; an address is stored only when both it and the company are known.
    if (!to || to->empty() || item.fields.firma.empty()) return;
    const Date at = std::chrono::time_point_cast<std::chrono::milliseconds>(clock_.now());
    writes_.write(StoreWrite{StoreWrite::Recipient{item.fields.firma, *to, at}});
}

std::optional<std::string> Recipients::fromQueryOrItem(const std::string& query, const InboxItem& item) {
    const std::string lowered = text::lowerUtf8(query);
    if (lowered.find('@') != std::string::npos) {
        std::string address = query;
        std::erase(address, ' ');
        return address;
    }
    for (const std::string& email : item.emails) {
        // Both sides are lowered for the comparison, but the address is returned as the item
        // spells it.
        if (text::lowerUtf8(email).find(lowered) != std::string::npos) return email;
    }
    return std::nullopt;
}

// `done` runs before this returns when no lookup is needed, otherwise once the worker has
// answered.
void Recipients::resolve(const std::string& query, const InboxItem& item, Done done) {
    if (auto decided = fromQueryOrItem(query, item)) {
        done(decided);
        return;
    }
    std::optional<std::string> fallback;
    // Copied now, so the later answer does not depend on `item` still existing.
    if (!item.emails.empty()) fallback = item.emails.front();
    AddressBook& contacts = contacts_;
    background_.run<std::vector<std::string>>(
        [&contacts, query](std::stop_token) {
            // A failed lookup counts as no match, so `done` still gets the fallback.
            try {
                return contacts.emailsMatchingName(query);
            } catch (...) {
                return std::vector<std::string>{};
            }
        },
        [done = std::move(done), fallback](std::vector<std::string> found) {
            done(found.empty() ? fallback : std::optional<std::string>(found.front()));
        });
}

}  // namespace fildor
