#pragma once
// An observer of the settings that is removed again when its owner goes away.

#include <cstddef>
#include <utility>

#include "app/AppSettings.h"

namespace fildor {

class SettingsObservation {
public:
    SettingsObservation(AppSettings& settings, AppSettings::Observer observer)
        : settings_(settings), token_(settings.observe(std::move(observer))) {}
    ~SettingsObservation() { settings_.unobserve(token_); }

    SettingsObservation(const SettingsObservation&) = delete;
    SettingsObservation& operator=(const SettingsObservation&) = delete;

private:
    AppSettings& settings_;
    std::size_t token_;
};

}  // namespace fildor
