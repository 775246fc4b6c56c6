#pragma once
// Remembers how fast the local models run on this machine, so that the choice of model is made
// before anything is downloaded and the speed is not measured on every start. One small JSON file
// in the cache folder holds the speeds per machine (MachineProfile::key()), so that a home folder
// shared by two machines, or a changed machine, never reuses another machine's speeds.

#include <filesystem>
#include <mutex>
#include <string>

#include "ai/LocalModelChoice.h"

namespace fildor {

class ModelSpeedMemory {
public:
    // A new measurement is plainly off when its letter time differs from the remembered (or
    // carried-over) one by more than this factor either way.
    static constexpr double kPlainlyOff = 1.5;

    ModelSpeedMemory(std::filesystem::path file, std::string machineKey);

    // $XDG_CACHE_HOME/Fildor/local-model-speed.json (else ~/.cache/Fildor/…).
    static std::filesystem::path defaultFile();

    // This machine's measured speeds; empty when none are remembered or the file is unreadable.
    LocalModelChoice::SpeedRecords records() const;

    // Takes a measurement of model `modelId` (a calibration or a finished analysis). Kept when
    // nothing is known of that model; when it is plainly off what the remembered speeds predict,
    // the machine itself has changed pace and only this measurement is kept. Otherwise the
    // remembered speeds stand and the file is not written. Returns whether anything changed.
    // A file that cannot be written only costs a measurement on the next start.
    bool record(const std::string& modelId, const ModelSpeed& measured);

private:
    const std::filesystem::path file_;
    const std::string machineKey_;
    mutable std::mutex mutex_;
};

}  // namespace fildor
