// glib and libebook come first: Qt's keyword macros clash with glib headers.
#include <libebook/libebook.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/EdsAddressBook.h"

namespace fildor {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Emails = std::vector<std::string>;

std::string mode() {
    const char* value = std::getenv("FILDOR_TEST_ADDRESS_BOOK");
    return value ? value : "";
}

struct TestContact {
    const char* uid;
    const char* name;
    const char* organization;  // empty: none
    Emails emails;
};

// The three contacts of the throwaway address book.
const std::vector<TestContact> kContacts = {
    {"fildor-test-1", "Anna Schmidt", "Stadtwerke Beispiel GmbH",
     {"anna@stadtwerke-beispiel.de", "rechnung@stadtwerke-beispiel.de"}},
    {"fildor-test-2", "Bernd Schmidt", "Stadtwerke Beispiel", {"bernd@sw-beispiel.de", "b2@sw-beispiel.de", "b3@sw-beispiel.de"}},
    {"fildor-test-3", "Carla Schmidtke", "", {"carla@example.de"}},
};

// Adds the contacts through the service itself, as another program would; last first, since the
// book here lists the newest first and the organisation walk should meet two, then three addresses.
void addContacts() {
    GError* error = nullptr;
    ESourceRegistry* registry = e_source_registry_new_sync(nullptr, &error);
    ASSERT_TRUE(registry) << (error ? error->message : "");
    ESource* source = e_source_registry_ref_source(registry, "system-address-book");
    ASSERT_TRUE(source);
    EClient* client = e_book_client_connect_sync(source, static_cast<guint32>(-1), nullptr, &error);
    ASSERT_TRUE(client) << (error ? error->message : "");
    for (auto it = kContacts.rbegin(); it != kContacts.rend(); ++it) {
        const auto& entry = *it;
        EContact* contact = e_contact_new();
        e_contact_set(contact, E_CONTACT_UID, entry.uid);
        e_contact_set(contact, E_CONTACT_FULL_NAME, entry.name);
        if (*entry.organization) e_contact_set(contact, E_CONTACT_ORG, entry.organization);
        const EContactField fields[] = {E_CONTACT_EMAIL_1, E_CONTACT_EMAIL_2, E_CONTACT_EMAIL_3};
        for (std::size_t i = 0; i < entry.emails.size(); ++i) e_contact_set(contact, fields[i], entry.emails[i].c_str());
        gchar* uid = nullptr;
        const bool added = e_book_client_add_contact_sync(E_BOOK_CLIENT(client), contact, E_BOOK_OPERATION_FLAG_NONE,
                                                          &uid, nullptr, &error);
        EXPECT_TRUE(added) << (error ? error->message : "");
        g_clear_error(&error);
        g_free(uid);
        g_object_unref(contact);
    }
    g_object_unref(client);
    g_object_unref(source);
    g_object_unref(registry);
}

// The uids of the contacts in the order the address book lists them, which is the book's choice.
std::vector<std::string> storeOrder() {
    GError* error = nullptr;
    ESourceRegistry* registry = e_source_registry_new_sync(nullptr, &error);
    EXPECT_TRUE(registry);
    ESource* source = registry ? e_source_registry_ref_source(registry, "system-address-book") : nullptr;
    EClient* client = source ? e_book_client_connect_sync(source, static_cast<guint32>(-1), nullptr, &error) : nullptr;
    g_clear_error(&error);
    std::vector<std::string> uids;
    GSList* found = nullptr;
    if (client && e_book_client_get_contacts_sync(E_BOOK_CLIENT(client), "", &found, nullptr, &error)) {
        for (GSList* item = found; item; item = item->next) {
            uids.emplace_back(static_cast<const char*>(e_contact_get_const(E_CONTACT(item->data), E_CONTACT_UID)));
        }
    }
    g_clear_error(&error);
    g_slist_free_full(found, g_object_unref);
    if (client) g_object_unref(client);
    if (source) g_object_unref(source);
    if (registry) g_object_unref(registry);
    return uids;
}

// The addresses of the matching contacts in the book's order, each contact's in its own order;
// the walk stops once more than `stopAbove` are collected.
Emails walk(const std::vector<std::string>& order, const std::vector<std::string>& matching, std::size_t stopAbove) {
    Emails result;
    for (const auto& uid : order) {
        if (result.size() > stopAbove) break;
        if (std::find(matching.begin(), matching.end(), uid) == matching.end()) continue;
        for (const auto& contact : kContacts) {
            if (contact.uid == uid) result.insert(result.end(), contact.emails.begin(), contact.emails.end());
        }
    }
    return result;
}

class EdsAddressBookTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (mode() != "service") return;
        addContacts();
        order = storeOrder();
    }
    void SetUp() override {
        if (mode() != "service") GTEST_SKIP() << "needs tests/contacts/with-address-book";
        ASSERT_EQ(order.size(), kContacts.size());
    }
    static inline std::vector<std::string> order;
    EdsAddressBook book;
};

TEST_F(EdsAddressBookTest, AnsweringServiceMeansAccess) { EXPECT_TRUE(book.available()); }

TEST_F(EdsAddressBookTest, FindsAddressesByOrganization) {
    struct Case {
        const char* query;
        std::vector<std::string> matching;  // uids
    };
    const std::vector<Case> cases = {
        // The organisation contains the query, and the query contains the organisation.
        {"Stadtwerke Beispiel", {"fildor-test-1", "fildor-test-2"}},
        {" \tstadtwerke BEISPIEL gmbh\t ", {"fildor-test-1", "fildor-test-2"}},
        // Three characters are looked up; a contact without organisation never matches.
        {"gmb", {"fildor-test-1"}},
        {"Sw", {}},
        {"  ab  ", {}},
        {"Unbekannte Firma AG", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(book.emailsForOrganization(c.query), walk(order, c.matching, 2)) << c.query;
    }
    // The contact that brings the count above 2 adds all its addresses, then the walk stops:
    // two and three give five, three alone stop the walk.
    const bool twoFirst = std::find(order.begin(), order.end(), "fildor-test-1") <
                          std::find(order.begin(), order.end(), "fildor-test-2");
    EXPECT_EQ(book.emailsForOrganization("Stadtwerke Beispiel").size(), twoFirst ? 5u : 3u);
}

TEST_F(EdsAddressBookTest, FindsAtMostThreeAddressesByName) {
    struct Case {
        const char* name;
        std::vector<std::string> matching;
    };
    const std::vector<Case> cases = {
        {"Schmidt", {"fildor-test-1", "fildor-test-2", "fildor-test-3"}},
        {" carla ", {"fildor-test-3"}},
        {"C", {}},
        {"Erika Mustermann", {}},
        // Query syntax in a name is only text to look for.
        {"x\") (exists \"email", {}},
    };
    for (const auto& c : cases) {
        Emails expected = walk(order, c.matching, 100);
        if (expected.size() > 3) expected.resize(3);
        EXPECT_EQ(book.emailsMatchingName(c.name), expected) << c.name;
    }
    EXPECT_EQ(book.emailsMatchingName("Schmidt").size(), 3u);
}

// Without an address-book service every lookup is empty, and none waits longer than the deadline.
TEST(EdsAddressBookAbsent, LookupsAreEmpty) {
    if (mode() != "none") GTEST_SKIP() << "needs tests/contacts/with-address-book --no-service";
    EdsAddressBook book;
    const auto start = Clock::now();
    EXPECT_FALSE(book.available());
    EXPECT_TRUE(book.emailsForOrganization("Stadtwerke Beispiel").empty());
    EXPECT_TRUE(book.emailsMatchingName("Schmidt").empty());
    EXPECT_LT(Clock::now() - start, 3s);
}

// A service that is registered but never answers would hold a call for 25 s: the lookups give up
// at their own deadline instead, also those that queue behind the stuck connection.
TEST(EdsAddressBookHanging, LookupsGiveUpAtTheDeadline) {
    if (mode() != "hanging") GTEST_SKIP() << "needs tests/contacts/with-address-book --hanging-service";
    EdsAddressBook::Options options;
    options.deadline = 200ms;
    EdsAddressBook book(options);
    const auto start = Clock::now();
    EXPECT_TRUE(book.emailsForOrganization("Stadtwerke Beispiel").empty());
    EXPECT_TRUE(book.emailsMatchingName("Schmidt").empty());
    EXPECT_FALSE(book.available());
    EXPECT_LT(Clock::now() - start, 5s);
}

}  // namespace
}  // namespace fildor
