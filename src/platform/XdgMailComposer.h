#pragma once
// Opens a new message in the user's mail program through xdg-email, started with an argument
// list and never through a shell. Only a plain address becomes the recipient.

#include <string_view>

#include "app/MailComposer.h"

namespace fildor {

class XdgMailComposer final : public MailComposer {
public:
    void compose(const std::optional<std::string>& to, const std::string& subject,
                 const std::vector<std::filesystem::path>& attachments) override;

    // local@domain of letters, digits and ". _ + -" (domain: letters, digits, "-", dot-separated,
    // at least two labels); never a quote, comma, percent sign, white space, control character,
    // "?", "&", ":" or a leading "-", so nothing else can ride along into the mailto link.
    static bool isPlainAddress(std::string_view address);
};

}  // namespace fildor
