/*
 * Grabs one key combination on the X root window, so that it reaches the program whichever window
 * has the focus, and calls a handler when the key goes down and another when it comes up.
 * setSequence() checks the text, asks the server for the grabs and keeps them only if every one
 * succeeded. A socket notifier on the connection runs readEvents(), which matches events against
 * grabs_ and follows the key's state in pressed_. release() undoes both, for a new combination as
 * well as at destruction. Without a connection, text can still be checked and cleared, but nothing
 * is grabbed.
 */
#include "platform/X11GlobalShortcut.h"

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
// xkb.h names a field "explicit", a keyword of C++.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

#include <QKeySequence>
#include <QSocketNotifier>
#include <algorithm>
#include <cstdlib>

namespace fildor {

namespace {

// The X error for a grab that another client already holds.
constexpr std::uint8_t kBadAccess = 10;
constexpr xcb_keysym_t kNumLock = 0xff7f;

// The X keysym of a Qt key, or 0 when the key has none we grab.
xcb_keysym_t keysymFor(int key) {
    // Qt numbers letters by their capitals, while the unshifted key carries the small letter:
    // Qt::Key_D becomes 'd'.
    if (key >= Qt::Key_A && key <= Qt::Key_Z) return static_cast<xcb_keysym_t>(key - Qt::Key_A + 'a');
    // The same for Latin-1 capitals: Ä, 0xc4, becomes ä, 0xe4. The multiplication sign 0xd7 has no
    // small form and falls through to the next test, whose range also covers these capitals and so
    // has to come later.
    if (key >= 0xc0 && key <= 0xde && key != 0xd7) return static_cast<xcb_keysym_t>(key + 0x20);
    if ((key >= 0x20 && key <= 0x7e) || (key >= 0xa0 && key <= 0xff)) return static_cast<xcb_keysym_t>(key);
    // Function keys are consecutive in both numberings: F5 gives 0xffbe + 4 = 0xffc2.
    if (key >= Qt::Key_F1 && key <= Qt::Key_F35) return static_cast<xcb_keysym_t>(0xffbe + (key - Qt::Key_F1));
    switch (key) {
        case Qt::Key_Escape: return 0xff1b;
        case Qt::Key_Tab: return 0xff09;
        case Qt::Key_Backspace: return 0xff08;
        case Qt::Key_Return: return 0xff0d;
        case Qt::Key_Enter: return 0xff8d;
        case Qt::Key_Insert: return 0xff63;
        case Qt::Key_Delete: return 0xffff;
        case Qt::Key_Pause: return 0xff13;
        case Qt::Key_Print: return 0xff61;
        case Qt::Key_Home: return 0xff50;
        case Qt::Key_End: return 0xff57;
        case Qt::Key_Left: return 0xff51;
        case Qt::Key_Up: return 0xff52;
        case Qt::Key_Right: return 0xff53;
        case Qt::Key_Down: return 0xff54;
        case Qt::Key_PageUp: return 0xff55;
        case Qt::Key_PageDown: return 0xff56;
        default: return 0;
    }
}

// Alt is taken as Mod1 and Meta as Mod4, the usual assignment; unlike Num Lock they are not looked
// up in the server's mapping.
std::uint16_t modifierMask(Qt::KeyboardModifiers modifiers) {
    std::uint16_t mask = 0;
    if (modifiers & Qt::ShiftModifier) mask |= XCB_MOD_MASK_SHIFT;
    if (modifiers & Qt::ControlModifier) mask |= XCB_MOD_MASK_CONTROL;
    if (modifiers & Qt::AltModifier) mask |= XCB_MOD_MASK_1;
    if (modifiers & Qt::MetaModifier) mask |= XCB_MOD_MASK_4;
    return mask;
}

// Without it the server reports a held key as release/press pairs, which would toggle repeatedly.
void requestDetectableAutoRepeat(xcb_connection_t* connection) {
    // The XKB extension has to be negotiated before its other requests may be used. If it is not
    // supported, readEvents() recognises repeats by their time stamps.
    auto* use = xcb_xkb_use_extension_reply(
        connection, xcb_xkb_use_extension(connection, XCB_XKB_MAJOR_VERSION, XCB_XKB_MINOR_VERSION), nullptr);
    const bool supported = use && use->supported;
    std::free(use);
    if (!supported) return;
    std::free(xcb_xkb_per_client_flags_reply(
        connection,
        xcb_xkb_per_client_flags(connection, XCB_XKB_ID_USE_CORE_KBD, XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT,
                                 XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT, 0, 0, 0),
        nullptr));
}

}  // namespace

X11GlobalShortcut::X11GlobalShortcut(const char* display) {
    int screenNumber = 0;
    if (!display && !std::getenv("DISPLAY")) return;
    connection_ = xcb_connect(display, &screenNumber);
    // xcb_connect returns an object even on failure, and that object has to be freed with
    // xcb_disconnect. A null connection_ then stands for "not connected" everywhere else.
    if (xcb_connection_has_error(connection_)) {
        xcb_disconnect(connection_);
        connection_ = nullptr;
        return;
    }
    auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection_));
    // Walks to the screen that the display name selects, as the grabs are made on that screen's
    // root window.
    for (int i = 0; i < screenNumber && screens.rem; ++i) xcb_screen_next(&screens);
    root_ = screens.data->root;
    symbols_ = xcb_key_symbols_alloc(connection_);
    requestDetectableAutoRepeat(connection_);
    notifier_ = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(connection_), QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { readEvents(); });
}

X11GlobalShortcut::~X11GlobalShortcut() {
    // The notifier goes first because it watches the connection's descriptor; the grabs are
    // released while the connection is still open.
    notifier_.reset();
    if (!connection_) return;
    release();
    xcb_key_symbols_free(symbols_);
    xcb_disconnect(connection_);
}

bool X11GlobalShortcut::isConnected() const { return connection_ != nullptr; }

// The modifier mapping is eight rows of keycodes_per_modifier codes, and the row number is the
// modifier's bit. With four codes per row, Num Lock at index 17 is in row 4, which gives 1 << 4,
// Mod2. A code of 0 is an empty slot, and the list of Num Lock codes also ends with 0. Mod2 is the
// fallback when nothing matches.
std::uint16_t X11GlobalShortcut::numLockMask() const {
    std::uint16_t mask = 0;
    xcb_keycode_t* numLock = xcb_key_symbols_get_keycode(symbols_, kNumLock);
    auto* mapping = xcb_get_modifier_mapping_reply(connection_, xcb_get_modifier_mapping(connection_), nullptr);
    if (numLock && mapping) {
        const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(mapping);
        const int perModifier = mapping->keycodes_per_modifier;
        for (int modifier = 0; modifier < 8 && !mask; ++modifier) {
            for (int i = 0; i < perModifier; ++i) {
                const xcb_keycode_t code = codes[modifier * perModifier + i];
                for (const xcb_keycode_t* n = numLock; code && *n; ++n) {
                    if (*n == code) mask = static_cast<std::uint16_t>(1u << modifier);
                }
            }
        }
    }
    std::free(numLock);
    std::free(mapping);
    return mask ? mask : static_cast<std::uint16_t>(XCB_MOD_MASK_2);
}

GlobalShortcut::Result X11GlobalShortcut::setSequence(const std::string& portableText) {
    if (portableText.empty()) {
        if (connection_) release();
        sequence_.clear();
        return Result::Registered;
    }
    const QKeySequence parsed = QKeySequence::fromString(QString::fromStdString(portableText), QKeySequence::PortableText);
    // Only a single combination can be grabbed: "Ctrl+K, Ctrl+C" counts two and is refused.
    if (parsed.count() != 1) return Result::Invalid;
    const QKeyCombination combination = parsed[0];
    const int key = combination.key();
    const std::uint16_t modifiers = modifierMask(combination.keyboardModifiers());
    const bool functionKey = key >= Qt::Key_F1 && key <= Qt::Key_F35;
    // A grab of a plain key would take it away from typing everywhere.
    const bool hasModifier = modifiers & (XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4);
    const xcb_keysym_t keysym = keysymFor(key);
    // Shift alone does not count as a modifier, since Shift+A is ordinary typing: it is refused,
    // while Shift+F5 and Ctrl+Shift+A pass. This comes before the connection check, so bad text is
    // Invalid even without a server.
    if (!keysym || (!hasModifier && !functionKey)) return Result::Invalid;
    if (!connection_) return Result::Unsupported;

    xcb_keycode_t* keycodes = xcb_key_symbols_get_keycode(symbols_, keysym);
    if (!keycodes || !*keycodes) {
        std::free(keycodes);
        return Result::Invalid;  // the keyboard has no such key
    }
    // The checks above leave an earlier combination in force; from here on it is given up, and it
    // does not come back if the new grabs fail.
    release();
    const std::uint16_t numLock = numLockMask();
    // The server compares modifiers exactly, so Caps Lock or Num Lock being on would defeat a
    // single grab. Ctrl+Alt, 0x0c, is therefore grabbed as 0x0c, 0x0e, 0x1c and 0x1e when Num Lock
    // is Mod2.
    const std::uint16_t variants[] = {0, XCB_MOD_MASK_LOCK, numLock,
                                      static_cast<std::uint16_t>(XCB_MOD_MASK_LOCK | numLock)};
    // All requests are sent before the first result is checked, which saves waiting for the server
    // after each one.
    std::vector<std::pair<Grab, xcb_void_cookie_t>> requests;
    for (const xcb_keycode_t* code = keycodes; *code; ++code) {
        for (std::uint16_t variant : variants) {
            const Grab grab{*code, static_cast<std::uint16_t>(modifiers | variant)};
            requests.emplace_back(grab, xcb_grab_key_checked(connection_, 1, root_, grab.modifiers, grab.keycode,
                                                              XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        }
    }
    std::free(keycodes);
    bool taken = false;
    bool failed = false;
    for (auto& [grab, cookie] : requests) {
        if (xcb_generic_error_t* error = xcb_request_check(connection_, cookie)) {
            (error->error_code == kBadAccess ? taken : failed) = true;
            std::free(error);
        } else {
            // Successful grabs are recorded even if others fail, so that release() can take them
            // back.
            grabs_.push_back(grab);
        }
    }
    if (taken || failed) {
        release();
        sequence_.clear();
        return taken ? Result::Taken : Result::Invalid;
    }
    // Stores Qt's own spelling, so "ctrl+alt+d" is kept as "Ctrl+Alt+D".
    sequence_ = parsed.toString(QKeySequence::PortableText).toStdString();
    return Result::Registered;
}

void X11GlobalShortcut::release() {
    const bool held = !grabs_.empty();
    for (const Grab& grab : grabs_) xcb_ungrab_key(connection_, grab.keycode, root_, grab.modifiers);
    grabs_.clear();
    // If the key is down at this moment, its later release is not reported.
    pressed_ = false;
    // A round trip: once this returns the server has dropped the grabs, so another program (or the
    // settings' recorder) can take the combination at once.
    if (held) std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    else xcb_flush(connection_);
}

void X11GlobalShortcut::readEvents() {
    // The queue is emptied first because telling a repeat from a real release needs the event that
    // follows.
    std::vector<xcb_generic_event_t*> events;
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) events.push_back(event);
    // A broken connection's socket can stay readable, which would make the notifier fire without
    // end.
    if (xcb_connection_has_error(connection_)) notifier_->setEnabled(false);

    auto ours = [this](xcb_keycode_t code) {
        // Only the key code is compared: by the time the key comes up, its modifiers may already
        // have been let go.
        return std::any_of(grabs_.begin(), grabs_.end(), [code](const Grab& g) { return g.keycode == code; });
    };
    // In the order they happened: true for the keys going down, false for their release.
    std::vector<bool> reports;
    for (std::size_t i = 0; i < events.size(); ++i) {
        // The top bit marks events sent by another client and is not part of the type.
        const auto type = events[i]->response_type & 0x7f;
        if (type == XCB_KEY_PRESS) {
            const auto* press = reinterpret_cast<xcb_key_press_event_t*>(events[i]);
            // A repeat while held changes nothing.
            if (ours(press->detail) && !pressed_) {
                pressed_ = true;
                reports.push_back(true);
            }
        } else if (type == XCB_KEY_RELEASE) {
            const auto* up = reinterpret_cast<xcb_key_release_event_t*>(events[i]);
            if (!pressed_ || !ours(up->detail)) continue;
            // Servers without detectable auto-repeat send a repeat as a release and a press with
            // the same time stamp: that is still the key held down.
            if (i + 1 < events.size() && (events[i + 1]->response_type & 0x7f) == XCB_KEY_PRESS) {
                const auto* next = reinterpret_cast<xcb_key_press_event_t*>(events[i + 1]);
                // A release and a press of the same key both at time 5000 are skipped together; a
                // press at 5080 would count as a new one.
                if (next->detail == up->detail && next->time == up->time) {
                    ++i;
                    continue;
                }
            }
            pressed_ = false;
            reports.push_back(false);
        }
    }
    for (auto* event : events) std::free(event);
    // Handlers run last, from their own list, so one that calls setSequence() can change grabs_
    // and pressed_ without disturbing the loop above. handler_ belongs to the release,
    // pressHandler_ to the press.
    for (const bool down : reports) {
        const Handler& handler = down ? pressHandler_ : handler_;
        if (handler) handler();
    }
}

}  // namespace fildor
