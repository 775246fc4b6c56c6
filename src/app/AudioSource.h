#pragma once
// The microphone as dictation needs it: 16 kHz, mono, signed 16-bit samples, handed to a tap.

#include <cstddef>
#include <cstdint>
#include <functional>

namespace fildor {

class AudioSource {
public:
    // Receives every captured buffer, on whatever thread the platform captures on.
    using Tap = std::function<void(const std::int16_t* samples, std::size_t count)>;

    virtual ~AudioSource() = default;

    // Installs `tap` (replacing any earlier one) and starts capturing. False when there is no
    // input device or it cannot start; then nothing is captured and no tap stays installed.
    virtual bool start(Tap tap) = 0;
    // Stops capturing and removes the tap; nothing reaches the tap once this returns.
    virtual void stop() = 0;
    virtual bool isRunning() const = 0;
};

}  // namespace fildor
