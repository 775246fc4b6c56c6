#pragma once
// The default microphone through Qt Multimedia, captured as 16 kHz mono signed 16-bit.
// Lives on the main thread (Qt delivers the audio there through its event loop).

#include <memory>

#include "app/AudioSource.h"

class QAudioSource;
class QIODevice;

namespace fildor {

class QtAudioSource final : public AudioSource {
public:
    QtAudioSource();
    ~QtAudioSource() override;

    // False at once when there is no input device or Qt reports an error right after starting.
    bool start(Tap tap) override;
    void stop() override;
    bool isRunning() const override;

private:
    std::unique_ptr<QAudioSource> source_;
    std::unique_ptr<QIODevice> sink_;
};

}  // namespace fildor
