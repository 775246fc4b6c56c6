#pragma once
// A notifier for tests: records what would be posted; `respond` plays the user's click on a
// recorded notification through the registered handler.

#include <filesystem>
#include <string>
#include <vector>

#include "app/Notifier.h"

namespace fildor::testing {

class RecordingNotifier final : public Notifier {
public:
    struct Posted {
        std::string title;  // "Vorschlag bereit" or "Abgelegt"
        std::string body;
        std::filesystem::path path;
        bool panel = false;
    };
    std::vector<Posted> posted;
    int setupCalls = 0;

    void setup() override { ++setupCalls; }
    void ready(const std::string& name, const std::filesystem::path& file) override {
        posted.push_back({"Vorschlag bereit", name, file, true});
    }
    void filed(const std::string& name, const std::string& folder, const std::filesystem::path& file) override {
        posted.push_back({"Abgelegt", name + " → " + folder, file, false});
    }
    void setResponseHandler(ResponseHandler handler) override { handler_ = std::move(handler); }

    // The user answers posted notification `index` with `action` ("default", "open", "mail", "finder").
    void respond(std::size_t index, const std::string& action) {
        if (!handler_ || index >= posted.size()) return;
        handler_(Response{action, posted[index].path, posted[index].panel});
    }

private:
    ResponseHandler handler_;
};

}  // namespace fildor::testing
