#pragma once
// One system-wide key combination that toggles the panel. Implementations grab it from the
// desktop (an X11 key grab, or the desktop portal on Wayland) and call the handler once per press,
// on its release, on the main thread.

#include <functional>
#include <string>

namespace fildor {

class GlobalShortcut {
public:
    enum class Result { Registered, Taken, Unsupported, Invalid };
    using Handler = std::function<void()>;

    virtual ~GlobalShortcut() = default;

    // Replaces the current combination, in Qt's portable text form ("Ctrl+Alt+A"); an empty text
    // releases it. Taken: another program holds it; Unsupported: this desktop offers no way.
    virtual Result setSequence(const std::string& portableText) = 0;
    virtual std::string sequence() const = 0;
    virtual void setHandler(Handler handler) = 0;
    // Called when the combination goes down, before the handler on its release. A facility that
    // reports only the release never calls it.
    virtual void setPressHandler(Handler) {}
    // False where this desktop offers no system-wide combination at all, whatever is asked.
    virtual bool available() const { return true; }
};

}  // namespace fildor
