#pragma once
// A settings window on a temporary settings file and temporary XDG folders, with a picker that
// answers as scripted, a global shortcut that records, and hooks that count their calls.

#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QApplication>
#include <QDir>
#include <QFocusEvent>
#include <QTabWidget>
#include <QTest>

#include "ai/LocalModelState.h"
#include "app/AppSettings.h"
#include "app/GlobalShortcut.h"
#include "support/FakeClock.h"
#include "support/MemorySecretStore.h"
#include "support/TemporaryFolder.h"
#include "support/http/ScriptedServer.h"
#include "ui/SettingsHooks.h"
#include "ui/settings/FolderPicker.h"
#include "ui/settings/SettingsWindow.h"

namespace fildor::testing {

// Answers each dialog with the next scripted list (an empty list is a cancel).
class ScriptedPicker final : public FolderPicker {
public:
    std::deque<QStringList> answers;
    std::vector<bool> asked;  // `several` of each call

    QStringList chooseFolders(QWidget*, bool several) override {
        asked.push_back(several);
        if (answers.empty()) return {};
        QStringList answer = answers.front();
        answers.pop_front();
        return answer;
    }
};

// Holds at most one combination; `taken` ones belong to another program. press() acts as the
// desktop does when keys are pressed.
class FakeGlobalShortcut final : public GlobalShortcut {
public:
    std::set<std::string> taken;
    std::vector<std::string> requests;
    // A desktop without any global shortcut.
    bool unavailable = false;

    Result setSequence(const std::string& text) override {
        requests.push_back(text);
        if (unavailable) {
            sequence_.clear();
            return text.empty() ? Result::Registered : Result::Unsupported;
        }
        if (taken.count(text)) {
            sequence_.clear();
            return Result::Taken;
        }
        sequence_ = text;
        return Result::Registered;
    }
    std::string sequence() const override { return sequence_; }
    void setHandler(Handler handler) override { handler_ = std::move(handler); }
    bool available() const override { return !unavailable; }

    void press(const std::string& text) {
        if (!sequence_.empty() && text == sequence_ && handler_) handler_();
    }

private:
    std::string sequence_;
    Handler handler_;
};

struct HookCalls {
    std::vector<std::vector<std::string>> roots;
    int watcherRestarts = 0;
    int finished = 0;
    std::vector<std::string> shortcuts;

    SettingsHooks hooks() {
        SettingsHooks hooks;
        hooks.rootsChanged = [this](const std::vector<std::string>& list) { roots.push_back(list); };
        hooks.restartWatcher = [this] { ++watcherRestarts; };
        hooks.onboardingFinished = [this] { ++finished; };
        hooks.shortcutChanged = [this](const std::string& text) { shortcuts.push_back(text); };
        return hooks;
    }
};

// 14 March 2025, 10:30 in Berlin.
inline std::chrono::system_clock::time_point fixedNow() {
    return std::chrono::sys_days{std::chrono::year{2025} / 3 / 14} + std::chrono::hours{9} + std::chrono::minutes{30};
}

// Processes events until `done` holds or `limit` passes.
inline bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        QTest::qWait(5);
    }
    return true;
}

// A click on a check box's indicator, where a user clicks.
inline void clickToggle(QWidget* toggle) {
    QTest::mouseClick(toggle, Qt::LeftButton, Qt::NoModifier, QPoint(8, toggle->height() / 2));
}

// The focus leaves `field`, as a click elsewhere does. Sent directly: test programs running side
// by side on one display take the active window from each other.
inline void leaveField(QWidget* field) {
    QFocusEvent out(QEvent::FocusOut, Qt::MouseFocusReason);
    QApplication::sendEvent(field, &out);
}

// Saves what `widget` shows as build/screenshots/<name>.png.
inline void screenshot(QWidget* widget, const QString& name) {
    QApplication::processEvents();
    const QString folder = QStringLiteral(FILDOR_SCREENSHOT_DIR);
    QDir().mkpath(folder);
    const QString file = folder + QLatin1Char('/') + name + QStringLiteral(".png");
    EXPECT_TRUE(widget->grab().save(file)) << file.toStdString();
}

class SettingsFixture : public ::testing::Test {
protected:
    SettingsFixture() {
        setenv("HOME", (folder / "home").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
        unsetenv("XDG_DATA_HOME");
        std::filesystem::create_directories(folder / "home");
        shortcut.setSequence("Ctrl+Alt+A");
        shortcut.requests.clear();
    }
    ~SettingsFixture() override {
        window.reset();
        settings.reset();
    }

    std::filesystem::path settingsFile() const { return folder / "config" / "Fildor" / "settings.json"; }

    nlohmann::json stored() const {
        return nlohmann::json::parse(readFile(settingsFile()), nullptr, false);
    }

    AppSettings& makeSettings(SecretStore* store = nullptr) {
        settings = std::make_unique<AppSettings>(settingsFile(), store ? *store : secrets, (folder / "home").string());
        return *settings;
    }

    // The window with every tab, shown with `tab` in front.
    SettingsWindow& openWindow(int tab = 0, AITabSetup ai = closedServers()) {
        if (!settings) makeSettings();
        SettingsWindowSetup setup{*settings, localModel, shortcut, picker, calls.hooks(), ai, &clock};
        window = std::make_unique<SettingsWindow>(setup);
        window->tabs()->setCurrentIndex(tab);
        window->present();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        return *window;
    }

    void showTab(int tab) {
        window->tabs()->setCurrentIndex(tab);
        QApplication::processEvents();
    }

    // Nothing reaches a real service: both back ends point at a closed port.
    static AITabSetup closedServers() {
        AITabSetup setup;
        const std::string closed = "http://127.0.0.1:" + std::to_string(ScriptedServer::closedPort());
        setup.openAI.baseURL = closed;
        setup.server.baseURL = closed;
        setup.keyWriteDelay = std::chrono::milliseconds(150);
        return setup;
    }

    TemporaryFolder folder;
    MemorySecretStore secrets;
    FakeClock clock{fixedNow()};
    LocalModelState localModel{LocalModelChoice::pick(16)};
    FakeGlobalShortcut shortcut;
    ScriptedPicker picker;
    HookCalls calls;
    std::unique_ptr<AppSettings> settings;
    std::unique_ptr<SettingsWindow> window;
};

}  // namespace fildor::testing
