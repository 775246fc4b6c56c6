#pragma once
// The error type that crosses module edges: a domain, a numeric code and a German description
// that can be shown to the user as it stands.

#include <stdexcept>
#include <string>

namespace fildor {

class AppError : public std::runtime_error {
public:
    AppError(std::string domain, int code, std::string description)
        : std::runtime_error(description), domain_(std::move(domain)), code_(code),
          description_(std::move(description)) {}

    const std::string& domain() const { return domain_; }
    int code() const { return code_; }
    const std::string& description() const { return description_; }

    // Transfer-level errors keep the numeric codes that callers match on.
    static constexpr const char* kUrlDomain = "url";
    static constexpr int kCancelled = -999;
    static constexpr int kTimedOut = -1001;
    static constexpr int kCannotParseResponse = -1017;

    static AppError timedOut() {
        return {kUrlDomain, kTimedOut, "Die Zeit für die Anfrage ist abgelaufen."};
    }
    static AppError cancelled() { return {kUrlDomain, kCancelled, "Abgebrochen."}; }
    static AppError cannotParseResponse() {
        return {kUrlDomain, kCannotParseResponse, "Die Antwort des Servers konnte nicht gelesen werden."};
    }

    bool isTimedOut() const { return domain_ == kUrlDomain && code_ == kTimedOut; }
    bool isCancelled() const { return domain_ == kUrlDomain && code_ == kCancelled; }

private:
    std::string domain_;
    int code_;
    std::string description_;
};

}  // namespace fildor
