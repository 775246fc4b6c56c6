#pragma once
// What every end-to-end test shares: a home with a small tree of folders and earlier filings, the
// notification server, the program as a process, and the steps a person takes at the desktop.

#include <gtest/gtest.h>

#include <QProcess>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "endtoend/Desktop.h"
#include "endtoend/FildorHome.h"
#include "endtoend/NotificationRecorder.h"

namespace fildor::endtoend {

// A letter from one sender with a text layer; `padding` adds a second page with a picture of that
// many bytes of noise, so that the file is large and a copy of it takes time.
void writeLetter(const std::filesystem::path& file, const std::string& sender, int number,
                 std::size_t padding = 0);

// The folders below the root and the earlier filings the tests start from: about a dozen
// folders, with electricity bills from the Stadtwerke in "Wohnung/Strom" and phone bills from the
// Telekom in "Telefon/Telekom".
std::vector<std::string> treeFolders();
std::vector<EarlierFiling> earlierFilings();
inline constexpr const char* kStadtwerke = "Stadtwerke Musterstadt GmbH";
inline constexpr const char* kTelekom = "Telekom Deutschland GmbH";

class PersonAtTheDesktop : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Starts the program and waits until it holds its bus name and its tray icon is shown.
    std::unique_ptr<QProcess> startProgram(FildorHome& home);
    // Ends the program with SIGKILL and waits for it.
    static void kill(QProcess& program);
    // Opens the panel with the global shortcut and waits until it is shown and has the focus.
    bool openPanelWithShortcut(const QProcess& program);
    bool panelShown(const QProcess& program) const;
    bool panelFocused(const QProcess& program) const;
    // A numbered picture of the screen: endtoend-<prefix>NN-<step>.png.
    void picture(const std::string& step);

    static bool busNameTaken();

    std::unique_ptr<NotificationRecorder> notifications;
    std::string picturePrefix;
    std::vector<std::string> pictures;

private:
    int pictureNumber_ = 0;
};

}  // namespace fildor::endtoend
