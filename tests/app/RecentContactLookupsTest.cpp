// The address book's answers kept per company for a while: a stack of scans from one sender asks
// the address book once.
#include <atomic>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/RecentContactLookups.h"
#include "support/FakeClock.h"

namespace fildor {
namespace {

using namespace std::chrono_literals;

// An address book that counts the questions it is asked and whose contents a test may change.
struct CountingBook {
    std::mutex mutex;
    std::map<std::string, std::vector<std::string>, std::less<>> addresses;
    std::map<std::string, int, std::less<>> asked;

    std::vector<std::string> operator()(std::string_view firma) {
        std::lock_guard lock(mutex);
        ++asked[std::string(firma)];
        // A slow answer, so that the runs of a burst really ask at the same time.
        std::this_thread::sleep_for(2ms);
        auto found = addresses.find(firma);
        return found == addresses.end() ? std::vector<std::string>{} : found->second;
    }
};

TEST(RecentContactLookups, ABurstForOneCompanyAsksOnceAndAnswersEveryRun) {
    CountingBook book;
    book.addresses["Stadtwerke Beispiel GmbH"] = {"abrechnung@stadtwerke.example"};
    testing::FakeClock clock;
    RecentContactLookups lookups([&book](std::string_view firma) { return book(firma); }, clock, 10s);

    std::atomic<int> answered{0};
    std::vector<std::thread> runs;
    for (int i = 0; i < 16; ++i) {
        runs.emplace_back([&] {
            for (int n = 0; n < 20; ++n)
                if (lookups("Stadtwerke Beispiel GmbH") == std::vector<std::string>{"abrechnung@stadtwerke.example"})
                    ++answered;
        });
    }
    for (auto& run : runs) run.join();
    EXPECT_EQ(answered, 16 * 20);
    EXPECT_EQ(book.asked["Stadtwerke Beispiel GmbH"], 1);

    EXPECT_TRUE(lookups("Telekom Deutschland GmbH").empty());
    EXPECT_TRUE(lookups("Telekom Deutschland GmbH").empty());
    EXPECT_EQ(book.asked["Telekom Deutschland GmbH"], 1) << "another company is asked for itself, once";
}

TEST(RecentContactLookups, AnAnswerIsAskedAgainOnceItIsOld) {
    CountingBook book;
    testing::FakeClock clock;
    RecentContactLookups lookups([&book](std::string_view firma) { return book(firma); }, clock, 10s);
    EXPECT_TRUE(lookups("Stadtwerke Beispiel GmbH").empty());

    // A contact added meanwhile is found once the kept answer has aged out, not before.
    book.addresses["Stadtwerke Beispiel GmbH"] = {"abrechnung@stadtwerke.example"};
    clock.advance(9s);
    EXPECT_TRUE(lookups("Stadtwerke Beispiel GmbH").empty());
    clock.advance(1s);
    EXPECT_EQ(lookups("Stadtwerke Beispiel GmbH"), std::vector<std::string>{"abrechnung@stadtwerke.example"});
    EXPECT_EQ(book.asked["Stadtwerke Beispiel GmbH"], 2);
}

}  // namespace
}  // namespace fildor
