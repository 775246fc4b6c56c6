/*
 * Chooses a model in two steps: memory sets where to start in the table, then measured speed walks
 * down from there. The table runs from the largest model to the smallest, and both steps take the
 * first row that passes. fit() asks estimate() for each row's speed and compares the resulting
 * letter time with the budget. Nothing measured is kept here; callers pass the records in.
 */
#include "ai/LocalModelChoice.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <unistd.h>

namespace fildor::LocalModelChoice {
namespace {

const Row* rowOf(const std::string& id) {
    for (const auto& row : rows()) {
        if (row.pick.id == id) return &row;
    }
    return nullptr;
}

}  // namespace

// Work per token, from the models' shapes: layers × (attention + feed-forward weights) plus the
// output layer (vocabulary 151 936 × hidden size, tied to the embedding). 1.5B: 28 layers, hidden
// 1536, feed-forward 8960; 3B: 36 layers, hidden 2048, feed-forward 11008; 4B: 36 layers, hidden
// 2560, 32 query heads of 128, feed-forward 9728.
const std::vector<Row>& rows() {
    // The order matters to pick() and fit(), and the last row's minimum of 0 lets it accept the 0
    // that installedMemoryGB() returns on failure.
    static const std::vector<Row> table{
        {{"unsloth/Qwen3-4B-Instruct-2507-GGUF", "Qwen3-4B-Instruct-2507-Q4_K_M.gguf", "Qwen3 4B Instruct (4-bit)",
          2.3},
         12, 4.02},
        {{"Qwen/Qwen2.5-3B-Instruct-GGUF", "qwen2.5-3b-instruct-q4_k_m.gguf", "Qwen2.5 3B Instruct (4-bit)", 1.9},
         6, 3.09},
        {{"Qwen/Qwen2.5-1.5B-Instruct-GGUF", "qwen2.5-1.5b-instruct-q4_k_m.gguf", "Qwen2.5 1.5B Instruct (4-bit)",
          1.0},
         0, 1.54},
    };
    return table;
}

const Pick& smallest() { return rows().back().pick; }

double letterSeconds(const ModelSpeed& speed) {
    // Infinity exceeds the budget, so an unusable speed can never pass in fit().
    if (!speed.valid()) return std::numeric_limits<double>::infinity();
    return kLetterPromptTokens / speed.promptTokensPerSecond + kLetterAnswerTokens / speed.answerTokensPerSecond;
}

std::optional<ModelSpeed> estimate(const Pick& pick, const SpeedRecords& measured) {
    if (const auto own = measured.find(pick.id); own != measured.end() && own->second.valid()) return own->second;
    const Row* target = rowOf(pick.id);
    if (!target) return std::nullopt;
    const Row* closest = nullptr;
    ModelSpeed closestSpeed;
    double closestDistance = std::numeric_limits<double>::infinity();
    for (const auto& [id, speed] : measured) {
        const Row* row = rowOf(id);
        if (!row || !speed.valid()) continue;
        // The logarithm compares sizes by ratio: seen from the 3B row, the 4B row is 0.26 away and
        // the 1.5B row 0.70.
        const double distance = std::abs(std::log(row->weightsPerToken / target->weightsPerToken));
        if (distance < closestDistance) {
            closest = row;
            closestSpeed = speed;
            closestDistance = distance;
        }
    }
    if (!closest) return std::nullopt;
    // Less work per token means more speed: 100 tokens/s measured on 3B gives 100 × 3.09 / 4.02 ≈
    // 77 for 4B.
    const double scale = closest->weightsPerToken / target->weightsPerToken;
    return ModelSpeed{closestSpeed.promptTokensPerSecond * scale, closestSpeed.answerTokensPerSecond * scale};
}

Pick pick(double ramGB) {
    for (const auto& row : rows()) {
        if (ramGB >= row.minimumRamGB) return row.pick;
    }
    return smallest();
}

Pick pick() { return pick(installedMemoryGB()); }

// With only 4B measured, at 60 prompt and 6 answer tokens/s, the letter takes 76.7 s there, about
// 59 s on 3B and 29 s on 1.5B, so the 54 s budget selects 1.5B. A `largest` that is not in the
// table is returned unchanged.
Pick fit(const Pick& largest, const SpeedRecords& measured) {
    const auto& table = rows();
    auto start = std::find_if(table.begin(), table.end(), [&](const Row& row) { return row.pick == largest; });
    if (start == table.end()) return largest;
    for (auto row = start; row != table.end(); ++row) {
        const auto speed = estimate(row->pick, measured);
        if (!speed) return largest;
        if (letterSeconds(*speed) <= kLetterBudgetSeconds) return row->pick;
    }
    return smallest();
}

Pick pick(double ramGB, const SpeedRecords& measured) { return fit(pick(ramGB), measured); }

double installedMemoryGB() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0) return 0;
    const double bytes = static_cast<double>(pages) * static_cast<double>(pageSize);
    return std::round(bytes / 1073741824.0);
}

}  // namespace fildor::LocalModelChoice
