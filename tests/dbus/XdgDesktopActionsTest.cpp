/*
 * Checks the two ways XdgDesktopActions reaches the desktop: a D-Bus call to the file manager, and
 * the xdg-open command. A fake file manager on the session bus records the URIs, and a stub in
 * place of xdg-open records its arguments. Whether a test creates the fake decides which way
 * reveal() goes.
 */
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QObject>
#include <QStringList>

#include "EventLoop.h"
#include "platform/XdgDesktopActions.h"
#include "support/CommandStub.h"

namespace fildor {
namespace {

using testing::CommandStub;
using testing::spinUntil;
using namespace std::chrono_literals;

// The file manager's D-Bus interface, recording what it was asked to show.
class FakeFileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    std::vector<QStringList> shown;

    // The connection name is fixed, so only one instance may exist at a time; a second would get
    // the same connection. The destructor disconnects it by that name, so the next test starts
    // with a new one.
    FakeFileManager()
        : bus_(QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fake-file-manager"))) {
        bus_.registerObject(XdgDesktopActions::kPath, this, QDBusConnection::ExportAllSlots);
        registered_ = bus_.registerService(XdgDesktopActions::kService);
    }
    ~FakeFileManager() override {
        bus_.unregisterService(XdgDesktopActions::kService);
        bus_.unregisterObject(XdgDesktopActions::kPath);
        QDBusConnection::disconnectFromBus(bus_.name());
    }
    bool registered() const { return registered_; }

public Q_SLOTS:
    // The second argument is ignored but needed to match the method's signature.
    void ShowItems(const QStringList& uris, const QString&) { shown.push_back(uris); }

private:
    QDBusConnection bus_;
    bool registered_ = false;
};

class XdgDesktopActionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing::application();
        if (!QDBusConnection::sessionBus().isConnected()) GTEST_SKIP() << "no D-Bus session bus";
    }
    CommandStub xdgOpen{"xdg-open"};
};

TEST_F(XdgDesktopActionsTest, RevealAsksTheFileManagerToShowTheFile) {
    FakeFileManager manager;
    ASSERT_TRUE(manager.registered());
    XdgDesktopActions actions;
    actions.reveal("/home/anna/Archiv/Strom & Gas/2025 Rechnung #1.pdf");
    ASSERT_TRUE(spinUntil([&] { return !manager.shown.empty(); }));
    // Spaces turn into %20 and the hash into %23, since a bare hash would start a URI fragment.
    // The ampersand is legal in a path and stays.
    EXPECT_EQ(manager.shown[0],
              QStringList{"file:///home/anna/Archiv/Strom%20&%20Gas/2025%20Rechnung%20%231.pdf"});
    // Leaves time for a wrongly started xdg-open to show up.
    testing::spinFor(100ms);
    EXPECT_TRUE(xdgOpen.calls().empty());
}

TEST_F(XdgDesktopActionsTest, WithoutFileManagerRevealOpensTheFolder) {
    XdgDesktopActions actions;
    actions.reveal("/home/anna/Archiv/Strom/a.pdf");
    std::vector<std::vector<std::string>> calls;
    // The condition also stores each poll, so calls holds the recorded arguments once the wait
    // ends.
    ASSERT_TRUE(spinUntil([&] { return !(calls = xdgOpen.calls()).empty(); }));
    EXPECT_EQ(calls[0], std::vector<std::string>{"/home/anna/Archiv/Strom"});
}

TEST_F(XdgDesktopActionsTest, OpenHandsTheFileToXdgOpen) {
    XdgDesktopActions actions;
    // Spaces, quotes and a command substitution have to arrive as one unchanged argument, which a
    // shell in between would break.
    actions.open("/home/anna/Archiv/-x \"$(id)\".pdf");
    const auto calls = xdgOpen.waitForCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], std::vector<std::string>{"/home/anna/Archiv/-x \"$(id)\".pdf"});
}

}  // namespace
}  // namespace fildor

#include "XdgDesktopActionsTest.moc"
