#pragma once
// The panel's global shortcut as this desktop allows it: an X11 key grab under X11, the desktop
// portal's global shortcuts on Wayland where the desktop offers them, else none. The combination
// lives in the settings file under "togglePanel"; the default Ctrl+Alt+A is stored only when
// nothing is stored yet.

#include <memory>
#include <optional>
#include <string>

#include <QString>

#include "app/AppSettings.h"
#include "app/GlobalShortcut.h"

namespace fildor {

// Where no facility exists: every combination is unsupported, nothing is ever called.
class NoGlobalShortcut final : public GlobalShortcut {
public:
    Result setSequence(const std::string& portableText) override {
        return portableText.empty() ? Result::Registered : Result::Unsupported;
    }
    std::string sequence() const override { return {}; }
    void setHandler(Handler) override {}
};

namespace ShortcutWiring {

inline constexpr const char* kSettingsKey = "togglePanel";
inline constexpr const char* kDefault = "Ctrl+Alt+A";

// The facility for the platform Qt runs on ("xcb", "wayland", …).
std::unique_ptr<GlobalShortcut> forPlatform(const QString& platformName);

// The stored combination, after storing the default when there is none.
std::string storedSequence(AppSettings& settings);

// Registers the stored combination. Absent when it works (or when the desktop has no global
// shortcuts, which needs no word); otherwise the German text to show.
std::optional<QString> registerStored(GlobalShortcut& shortcut, AppSettings& settings);

// "Ctrl+Alt+A" as the panel says it: "Strg+Alt+A".
QString spoken(const std::string& portableText);

}  // namespace ShortcutWiring
}  // namespace fildor
