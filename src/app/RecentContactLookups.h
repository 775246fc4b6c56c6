#pragma once
// The address book's answer per company, kept for a short while. Every pipeline run asks for the
// addresses of its document's company, and the desktop's address book answers one question at a
// time: a stack of scans from one sender would queue a thousand equal questions behind each other.
// Safe to call from any thread; a question already being asked is waited for, not asked again.

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/Proposals.h"
#include "core/Clock.h"

namespace fildor {

class RecentContactLookups {
public:
    // `lookup` must outlive this object.
    RecentContactLookups(Proposals::ContactLookup lookup, const Clock& clock, std::chrono::milliseconds keep);

    std::vector<std::string> operator()(std::string_view firma);

private:
    struct Answer {
        std::vector<std::string> emails;
        std::chrono::system_clock::time_point at;
    };

    Proposals::ContactLookup lookup_;
    const Clock& clock_;
    const std::chrono::milliseconds keep_;
    std::mutex mutex_;
    std::map<std::string, Answer, std::less<>> answers_;
};

}  // namespace fildor
