#pragma once
// E-mail addresses from the user's contacts, read only. Without access to an address book every
// lookup gives an empty list. Lookups block their caller: call them off the main thread.

#include <string>
#include <string_view>
#include <vector>

namespace fildor {

class AddressBook {
public:
    virtual ~AddressBook() = default;

    // Addresses of contacts whose organisation contains the query or is contained in it; the
    // walk stops once more than 2 are collected. Queries of 2 characters or fewer give none.
    virtual std::vector<std::string> emailsForOrganization(std::string_view organization) = 0;
    // At most 3 addresses of contacts whose name matches; names of 1 character or none give none.
    virtual std::vector<std::string> emailsMatchingName(std::string_view name) = 0;
};

}  // namespace fildor
