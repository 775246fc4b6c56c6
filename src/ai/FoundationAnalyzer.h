#pragma once
// The on-device back end: the system's language model fills a GenDoc from the analysis prompt.

#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "ai/OnDeviceModel.h"
#include "core/Clock.h"
#include "core/DocFields.h"

namespace fildor {

class FoundationAnalyzer {
public:
    explicit FoundationAnalyzer(const OnDeviceModel& model = OnDeviceModel::systemDefault(),
                                double limitSeconds = 20, const Clock& clock = Clock::system());

    // The availability flag of the system's default model.
    static bool available();

    // Document fields for `text` within the limit; throws the model's error, the error of an
    // incomplete result, or the time-out error. Call only when the model is available.
    DocFields analyze(std::string_view text, const std::vector<std::string>& examples,
                      std::stop_token stop = {}) const;

private:
    const OnDeviceModel* model_;
    double limitSeconds_;
    const Clock* clock_;
};

}  // namespace fildor
