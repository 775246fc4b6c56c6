/*
 * Puts a stub in place of xdg-email and compares the argument list it receives with the expected
 * one, element by element. The composer starts the command without handing back a result, so each
 * test waits for the recorded calls and first checks that there was exactly one. The address rule
 * is also tested directly through isPlainAddress.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/XdgMailComposer.h"
#include "support/CommandStub.h"
#include "support/TemporaryFolder.h"

namespace fildor {
namespace {

using testing::CommandStub;
using testing::TemporaryFolder;
using Arguments = std::vector<std::string>;

TEST(XdgMailComposer, PassesSubjectAttachmentsAndAddressAsSeparateArguments) {
    CommandStub stub("xdg-email");
    TemporaryFolder temp;
    // Shell and option syntax in a file name stays part of that one argument.
    const auto file = temp.writeFile("Ablage/$(touch pwned) \"a\" b;c\nd.pdf", "pdf");
    XdgMailComposer().compose("anna.schmidt@stadtwerke-beispiel.de", "2025-03-14 Rechnung & Strom", {file});

    const auto calls = stub.waitForCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], (Arguments{"--utf8", "--subject", "2025-03-14 Rechnung & Strom", "--attach", file.string(),
                                   "anna.schmidt@stadtwerke-beispiel.de"}));
    // Had a shell expanded the file name, touch would have left this file in the working
    // directory.
    EXPECT_FALSE(std::filesystem::exists("pwned"));
}

TEST(XdgMailComposer, LeavesOutAnAddressThatIsNotPlain) {
    // Covers leading dashes, separators and URI parts that could add recipients or options,
    // control characters, and malformed domains, including one without a dot. The no-break space
    // appears both as a lone byte A0 and as UTF-8 C2 A0. That last literal is split because a hex
    // escape would otherwise take in the following "b" as another digit.
    const std::vector<std::string> refused = {
        "",
        "-x@example.de",
        "--attach=/etc/passwd",
        "a b@example.de",
        "\"a\"@example.de",
        "a,b@example.de",
        "a%40b@example.de",
        "a@example.de?attach=/home/u/.ssh/id_rsa",
        "a@example.de&cc=b@example.de",
        "mailto:a@example.de",
        "a@example.de\n",
        "a\t@example.de",
        std::string("a\x01@example.de"),
        "ab@localhost",
        "a..b@example.de",
        "@example.de",
        "a@b@example.de",
        "a@-example.de",
        "a@example..de",
        std::string("a@example.de\xA0"),
        "a\xC2\xA0" "b@example.de",
    };
    for (const auto& address : refused) {
        EXPECT_FALSE(XdgMailComposer::isPlainAddress(address)) << address;
    }
    // Dots and a plus sign in the local part, digits and inner hyphens in the domain, and
    // non-ASCII letters on both sides must still pass.
    for (const std::string address : {"anna@example.de", "a.b+rechnung@mail.example-1.de", "jörg@müller.de"}) {
        EXPECT_TRUE(XdgMailComposer::isPlainAddress(address)) << address;
    }

    CommandStub stub("xdg-email");
    // A refused address is dropped without giving up the message: subject and attachment still
    // reach the command.
    XdgMailComposer().compose("a@example.de?attach=/etc/passwd", "Betreff", {"/tmp/x.pdf"});
    const auto calls = stub.waitForCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], (Arguments{"--utf8", "--subject", "Betreff", "--attach", "/tmp/x.pdf"}));
}

TEST(XdgMailComposer, WithoutSubjectOrRecipientOpensAnEmptyMessage) {
    CommandStub stub("xdg-email");
    // The missing recipient and the empty subject each add nothing, not even an empty argument, so
    // --utf8 is all that remains.
    XdgMailComposer().compose(std::nullopt, "", {});
    const auto calls = stub.waitForCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], Arguments{"--utf8"});
}

}  // namespace
}  // namespace fildor
