#pragma once
// Contacts from the desktop's address book through Evolution Data Server (the system address book,
// which also carries synced online accounts). All calls into the service run on one thread of
// our own; a lookup waits for it at most `deadline` and otherwise gives an empty list, because a
// registered service that never starts blocks its calls for 25 s whatever we cancel.

#include <chrono>
#include <memory>
#include <string>

#include "app/AddressBook.h"

namespace fildor {

class EdsAddressBook final : public AddressBook {
public:
    struct Options {
        // How long a lookup waits for the service, the first connection included.
        std::chrono::milliseconds deadline{3000};
        // After a failed connection, lookups give empty lists without trying again for this long.
        std::chrono::milliseconds retryAfter{std::chrono::seconds(60)};
        std::string sourceId = "system-address-book";
    };

    explicit EdsAddressBook(Options options);
    EdsAddressBook() : EdsAddressBook(Options{}) {}
    ~EdsAddressBook() override;

    EdsAddressBook(const EdsAddressBook&) = delete;
    EdsAddressBook& operator=(const EdsAddressBook&) = delete;

    std::vector<std::string> emailsForOrganization(std::string_view organization) override;
    std::vector<std::string> emailsMatchingName(std::string_view name) override;

    // True once the address-book service has answered ("full access"); waits like a lookup.
    bool available();

    struct Connection;

private:
    std::shared_ptr<Connection> connection_;
};

}  // namespace fildor
