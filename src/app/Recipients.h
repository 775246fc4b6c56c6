#pragma once
// Mail from the review card and the recipients it offers: opening a message with the document
// attached (and learning the address for the document's company), and resolving a spoken or typed
// recipient to one address. The address book is asked on a worker, never on the main thread.

#include <functional>
#include <optional>
#include <string>

#include "app/AddressBook.h"
#include "app/Background.h"
#include "app/InboxItem.h"
#include "app/MailComposer.h"
#include "app/StoreWrites.h"
#include "core/Clock.h"

namespace fildor {

class Recipients {
public:
    using Done = std::function<void(std::optional<std::string>)>;

    Recipients(MailComposer& mail, AddressBook& contacts, StoreWrites& writes, Background& background,
               const Clock& clock)
        : mail_(mail), contacts_(contacts), writes_(writes), background_(background), clock_(clock) {}

    void sendMail(const std::optional<std::string>& to, const std::string& subject, const InboxItem& item);
    // An address typed with "@" (spaces removed), else the first of the item's addresses that
    // contains the query, else the address book's first match, else the item's first address.
    void resolve(const std::string& query, const InboxItem& item, Done done);

    // The steps that need no address book: a decided address, or absent to ask it.
    static std::optional<std::string> fromQueryOrItem(const std::string& query, const InboxItem& item);

private:
    MailComposer& mail_;
    AddressBook& contacts_;
    StoreWrites& writes_;
    Background& background_;
    const Clock& clock_;
};

}  // namespace fildor
