#include "ai/OnDeviceModel.h"

#include "core/AppError.h"

namespace fildor {
namespace {

// Linux offers no on-device language model of the operating system.
class UnavailableModel final : public OnDeviceModel {
public:
    bool isAvailable() const override { return false; }

    nlohmann::json respond(const std::string&, const nlohmann::ordered_json&, std::stop_token) const override {
        throw AppError("OnDeviceModel", 2, "Das Sprachmodell des Systems ist auf diesem Rechner nicht verfügbar.");
    }
};

}  // namespace

const OnDeviceModel& OnDeviceModel::systemDefault() {
    static const UnavailableModel model;
    return model;
}

}  // namespace fildor
