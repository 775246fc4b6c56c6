/*
 * Captures the default microphone as 16 kHz mono 16-bit samples and pushes them to a tap. The
 * audio source writes raw bytes into a write-only device, which regroups them into whole samples
 * and calls the tap from within that write. Starting builds a new source and device each time, so
 * no state carries over from an earlier capture; stopping takes both down, source first.
 */
#include "platform/QtAudioSource.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSource>
#include <QIODevice>
#include <QMediaDevices>

#include <cstring>
#include <vector>

namespace fildor {
namespace {

// Receives what Qt captures and hands whole samples to the tap; nothing is stored.
class TapDevice final : public QIODevice {
public:
    explicit TapDevice(AudioSource::Tap tap) : tap_(std::move(tap)) {}

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 size) override {
        qint64 offset = 0;
        if (carry_) {
            // The second byte of a sample split across two writes.
            if (size == 0) return 0;
            pending_[1] = data[0];
            deliver(pending_, 2);
            carry_ = false;
            offset = 1;
        }
        // Rounds down to whole samples. Two writes of 3 bytes each: the first delivers bytes 0 and
        // 1 and keeps byte 2; the second pairs that with its byte 0, then delivers its bytes 1 and
        // 2.
        const qint64 whole = (size - offset) / 2 * 2;
        if (whole > 0) deliver(data + offset, whole);
        if ((size - offset) % 2) {
            pending_[0] = data[size - 1];
            carry_ = true;
        }
        return size;
    }

private:
    void deliver(const char* bytes, qint64 count) {
        // The copy gives the tap aligned samples even when the bytes start at an odd offset. The
        // buffer is reused, so the pointer passed to the tap holds these samples only until the
        // next delivery.
        samples_.resize(static_cast<std::size_t>(count / 2));
        std::memcpy(samples_.data(), bytes, static_cast<std::size_t>(count));
        if (tap_) tap_(samples_.data(), samples_.size());
    }

    AudioSource::Tap tap_;
    std::vector<std::int16_t> samples_;
    char pending_[2] = {0, 0};
    bool carry_ = false;
};

}  // namespace

QtAudioSource::QtAudioSource() = default;

QtAudioSource::~QtAudioSource() { stop(); }

bool QtAudioSource::start(Tap tap) {
    stop();
    const QAudioDevice device = QMediaDevices::defaultAudioInput();
    if (device.isNull()) return false;
    QAudioFormat format;
    format.setSampleRate(16000);
    format.setChannelCount(1);
    format.setSampleFormat(QAudioFormat::Int16);
    if (!device.isFormatSupported(format)) return false;

    source_ = std::make_unique<QAudioSource>(device, format);
    sink_ = std::make_unique<TapDevice>(std::move(tap));
    sink_->open(QIODevice::WriteOnly);
    source_->start(sink_.get());
    // A device that cannot start says so at once, without any state change following.
    if (source_->error() != QAudio::NoError || source_->state() == QAudio::StoppedState) {
        stop();
        return false;
    }
    return true;
}

void QtAudioSource::stop() {
    if (source_) {
        // The source holds a plain pointer to the sink, so it must stop and go before the sink is
        // closed and destroyed.
        source_->stop();
        source_.reset();
    }
    if (sink_) {
        sink_->close();
        sink_.reset();
    }
}

bool QtAudioSource::isRunning() const {
    return source_ && source_->state() != QAudio::StoppedState;
}

}  // namespace fildor
