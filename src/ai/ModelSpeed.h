#pragma once
// How fast a local model runs on this machine: prompt tokens read and answer tokens written per
// second.

namespace fildor {

struct ModelSpeed {
    double promptTokensPerSecond = 0;
    double answerTokensPerSecond = 0;

    bool valid() const { return promptTokensPerSecond > 0 && answerTokensPerSecond > 0; }
    bool operator==(const ModelSpeed&) const = default;
};

}  // namespace fildor
