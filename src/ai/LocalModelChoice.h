#pragma once
// Which local instruction model this machine runs. Installed memory gives the largest model that
// may be used; the measured speed steps down from there until a two-page letter is analysed well
// within the pipeline's time limit.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ai/ModelSpeed.h"

namespace fildor::LocalModelChoice {

// One row of the choice table: the model-hub repository and GGUF file that are downloaded and
// loaded, and what the settings and the panel show of it.
struct Pick {
    std::string id;    // repository on the model hub, "namespace/name"
    std::string file;  // the 4-bit GGUF file inside that repository
    std::string label;
    double sizeGB = 0;  // approximate download size, for display

    bool operator==(const Pick&) const = default;
};

// A row with what the choice needs beyond the pick.
struct Row {
    Pick pick;
    double minimumRamGB = 0;
    // Billions of weights read for every token (all layers and the output layer): the work per
    // token, by which a speed measured on one model carries over to another.
    double weightsPerToken = 0;
};

// Largest model first.
const std::vector<Row>& rows();
const Pick& smallest();

// Measured speeds on this machine, by model id (Pick::id).
using SpeedRecords = std::map<std::string, ModelSpeed>;

// The yardstick: a two-page letter is about 1 600 prompt tokens and an answer about 300; its
// analysis must fit in 60 % of the pipeline's 90 s, leaving room for a longer letter or a busy machine.
inline constexpr double kLetterPromptTokens = 1600;
inline constexpr double kLetterAnswerTokens = 300;
inline constexpr double kAnalysisLimitSeconds = 90;
inline constexpr double kLetterBudgetSeconds = 0.6 * kAnalysisLimitSeconds;

// Seconds for the two-page letter at `speed`.
double letterSeconds(const ModelSpeed& speed);

// The speed of `pick` on this machine: measured on it, else carried over by the work per token
// from the measured row closest in size. None when nothing applies.
std::optional<ModelSpeed> estimate(const Pick& pick, const SpeedRecords& measured);

// 12 GiB or more: the 4B model; 6 GiB or more: the 3B model; below: the 1.5B model. Inclusive.
Pick pick(double ramGB);

// The same rule with this machine's installed memory.
Pick pick();

// From `largest` down the table, the first model whose letter fits the budget; the smallest model
// when none fits; `largest` itself while nothing is measured.
Pick fit(const Pick& largest, const SpeedRecords& measured);

// fit(pick(ramGB), measured).
Pick pick(double ramGB, const SpeedRecords& measured);

// Installed memory in GiB, rounded to the nearest whole GiB: the kernel reports a little less than
// is installed (24 GiB shows as 23.5), and a 12 GiB machine must still reach the 12 GiB row.
double installedMemoryGB();

}  // namespace fildor::LocalModelChoice
