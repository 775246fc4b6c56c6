#pragma once
// What the settings window and the onboarding ask of the rest of the program when a change must
// take effect at once. The program wires these to the application state; an empty function is
// simply not called. All are called on the main thread.

#include <functional>
#include <string>
#include <vector>

namespace fildor {

struct SettingsHooks {
    // The root folders were edited (folders tab, onboarding): hand `roots`, the list as now
    // stored, to the folder index. Called once per edit, also when the list did not change.
    std::function<void(const std::vector<std::string>& roots)> rootsChanged;
    // The scan folder or its watch switch really changed while the inbox tab was shown, or the
    // onboarding ended: stop the scan-folder watcher and start it again from the settings.
    std::function<void()> restartWatcher;
    // The onboarding's "Fertig": `onboarded` is stored and the watcher restarted; the panel
    // leaves the onboarding and shows the inbox.
    std::function<void()> onboardingFinished;
    // A new panel shortcut was registered (Qt's portable text, "" when cleared): keep it for the
    // next start.
    std::function<void(const std::string& portableText)> shortcutChanged;
};

}  // namespace fildor
