#pragma once
// The global shortcut on X11: a passive key grab on the root window through a connection of its
// own, watched by the main thread's event loop. Holding the keys toggles once: the press handler
// runs when they go down, the handler on their release. Create and use it on the main thread.

#include <cstdint>
#include <memory>
#include <vector>

#include "app/GlobalShortcut.h"

class QSocketNotifier;
struct xcb_connection_t;
typedef struct _XCBKeySymbols xcb_key_symbols_t;

namespace fildor {

class X11GlobalShortcut final : public GlobalShortcut {
public:
    // Connects to `display` (nullptr: $DISPLAY). Without a server every combination is Unsupported.
    explicit X11GlobalShortcut(const char* display = nullptr);
    ~X11GlobalShortcut() override;
    X11GlobalShortcut(const X11GlobalShortcut&) = delete;
    X11GlobalShortcut& operator=(const X11GlobalShortcut&) = delete;

    bool isConnected() const;
    Result setSequence(const std::string& portableText) override;
    std::string sequence() const override { return sequence_; }
    void setHandler(Handler handler) override { handler_ = std::move(handler); }
    void setPressHandler(Handler handler) override { pressHandler_ = std::move(handler); }
    bool available() const override { return isConnected(); }

private:
    struct Grab {
        std::uint8_t keycode;
        std::uint16_t modifiers;
    };
    void release();
    void readEvents();
    std::uint16_t numLockMask() const;

    xcb_connection_t* connection_ = nullptr;
    std::uint32_t root_ = 0;
    xcb_key_symbols_t* symbols_ = nullptr;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::vector<Grab> grabs_;
    std::string sequence_;
    Handler handler_;
    Handler pressHandler_;
    bool pressed_ = false;
};

}  // namespace fildor
