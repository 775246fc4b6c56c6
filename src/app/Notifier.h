#pragma once
// The desktop notifications of the program: a document is ready for review, a document was filed.
// The notification's file and panel flag stay in the process, keyed by the notification; an answer
// from the desktop only says which of our notifications was clicked and how.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace fildor {

class Notifier {
public:
    // What the user did with one of our notifications, as recorded when it was posted.
    struct Response {
        // "open", "mail", "finder" (reveal in the file manager), or "default" (the banner itself).
        std::string action;
        std::optional<std::filesystem::path> path;
        bool panel = false;
    };
    // Called on the main thread.
    using ResponseHandler = std::function<void(const Response&)>;

    virtual ~Notifier() = default;

    // Registers the actions of the filed notification; called once at launch.
    virtual void setup() = 0;
    // "Vorschlag bereit" with the proposed name; replaces an earlier one for the same file.
    virtual void ready(const std::string& name, const std::filesystem::path& file) = 0;
    // "Abgelegt" with "name → folder"; every filing gets a notification of its own.
    virtual void filed(const std::string& name, const std::string& folder, const std::filesystem::path& file) = 0;
    virtual void setResponseHandler(ResponseHandler handler) = 0;
};

}  // namespace fildor
