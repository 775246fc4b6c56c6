#pragma once
// Opens the user's mail program with a new message: one optional recipient, a subject and files
// attached. Nothing is sent by the program itself.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace fildor {

class MailComposer {
public:
    virtual ~MailComposer() = default;

    // Returns at once; an address that is not a plain address is left out of the message.
    virtual void compose(const std::optional<std::string>& to, const std::string& subject,
                         const std::vector<std::filesystem::path>& attachments) = 0;
};

}  // namespace fildor
