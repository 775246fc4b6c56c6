#pragma once
// The operating system's on-device language model, behind an interface: this platform has none,
// so the system default reports itself unavailable; tests put a fake in its place.

#include <stop_token>
#include <string>

#include <nlohmann/json.hpp>

namespace fildor {

class OnDeviceModel {
public:
    virtual ~OnDeviceModel() = default;

    virtual bool isAvailable() const = 0;

    // One new session without tools or instructions, generation options at their defaults: asks
    // the model to answer `prompt` by filling `schema` (included in the prompt) and returns the
    // generated content. Throws the model's own error; ends promptly once `stop` is requested.
    virtual nlohmann::json respond(const std::string& prompt, const nlohmann::ordered_json& schema,
                                   std::stop_token stop) const = 0;

    // The system's default model.
    static const OnDeviceModel& systemDefault();
};

}  // namespace fildor
