#pragma once
// A mail composer for tests: records every message it was asked to open.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/MailComposer.h"

namespace fildor::testing {

class RecordingMailComposer final : public MailComposer {
public:
    struct Message {
        std::optional<std::string> to;
        std::string subject;
        std::vector<std::filesystem::path> attachments;
    };
    std::vector<Message> messages;

    void compose(const std::optional<std::string>& to, const std::string& subject,
                 const std::vector<std::filesystem::path>& attachments) override {
        messages.push_back({to, subject, attachments});
    }
};

}  // namespace fildor::testing
