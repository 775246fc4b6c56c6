/*
 * Keeps measured model speeds in a JSON file, grouped by machine key and then by model id. Nothing
 * is cached in memory: each lookup or new measurement reads the file again, and recordsOf() picks
 * out this machine's usable entries. A new measurement is compared with what those entries
 * predict, then either dropped or merged and written back. The mutex is held from the read to the
 * write, so two calls on one object cannot overwrite each other's result.
 */
#include "ai/ModelSpeedMemory.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "core/AtomicFile.h"

namespace fildor {
namespace {

// Raising this makes readAll() treat existing files as empty, and the next write replaces them,
// including the entries of other machines.
constexpr int kVersion = 1;
constexpr const char* kPrompt = "prompt_tokens_per_s";
constexpr const char* kAnswer = "answer_tokens_per_s";

// The whole file; an empty object when it is missing, unreadable or of another version.
nlohmann::json readAll(const std::filesystem::path& file) {
    std::ifstream in(file);
    if (!in) return nlohmann::json::object();
    // With exceptions off, broken JSON yields a discarded value that fails is_object(). That test
    // has to come first, because value() throws on anything but an object.
    const nlohmann::json all = nlohmann::json::parse(in, nullptr, false);
    if (!all.is_object() || all.value("version", 0) != kVersion || !all.contains("machines") ||
        !all["machines"].is_object()) {
        return nlohmann::json::object();
    }
    return all;
}

LocalModelChoice::SpeedRecords recordsOf(const nlohmann::json& all, const std::string& machineKey) {
    LocalModelChoice::SpeedRecords records;
    if (!all.contains("machines") || !all["machines"].contains(machineKey)) return records;
    const auto& models = all["machines"][machineKey];
    if (!models.is_object()) return records;
    for (const auto& [id, entry] : models.items()) {
        // A damaged entry is skipped on its own and the other models stay usable. The contains()
        // tests must precede the lookups, since operator[] on a const object requires the key to
        // exist.
        if (!entry.is_object() || !entry.contains(kPrompt) || !entry.contains(kAnswer) ||
            !entry[kPrompt].is_number() || !entry[kAnswer].is_number()) {
            continue;
        }
        const ModelSpeed speed{entry[kPrompt].get<double>(), entry[kAnswer].get<double>()};
        if (speed.valid()) records[id] = speed;
    }
    return records;
}

bool plainlyOff(const ModelSpeed& expected, const ModelSpeed& measured) {
    // With an expected 20 seconds, 31 (ratio 1.55) and 13 (0.65) are plainly off, while 25 (1.25)
    // is not. Both speeds should be valid, as the ratio divides by a time derived from them.
    const double ratio = LocalModelChoice::letterSeconds(measured) / LocalModelChoice::letterSeconds(expected);
    return ratio > ModelSpeedMemory::kPlainlyOff || ratio < 1 / ModelSpeedMemory::kPlainlyOff;
}

}  // namespace

ModelSpeedMemory::ModelSpeedMemory(std::filesystem::path file, std::string machineKey)
    : file_(std::move(file)), machineKey_(std::move(machineKey)) {}

std::filesystem::path ModelSpeedMemory::defaultFile() {
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    std::filesystem::path cache;
    // A relative XDG_CACHE_HOME is ignored, so the file's place does not depend on the working
    // directory.
    if (xdg && xdg[0] == '/') {
        cache = xdg;
    } else {
        const char* home = std::getenv("HOME");
        cache = std::filesystem::path(home && home[0] ? home : "/") / ".cache";
    }
    return cache / "Fildor" / "local-model-speed.json";
}

LocalModelChoice::SpeedRecords ModelSpeedMemory::records() const {
    std::lock_guard lock(mutex_);
    return recordsOf(readAll(file_), machineKey_);
}

bool ModelSpeedMemory::record(const std::string& modelId, const ModelSpeed& measured) {
    if (!measured.valid()) return false;
    std::lock_guard lock(mutex_);
    nlohmann::json all = readAll(file_);
    LocalModelChoice::SpeedRecords records = recordsOf(all, machineKey_);

    // The prediction must come from the old records, before the new measurement is added to them.
    const auto expected = LocalModelChoice::estimate({modelId, {}, {}, 0}, records);
    if (expected && plainlyOff(*expected, measured)) {
        // Drops the speeds of all models on this machine, not just this one's, because they were
        // measured at the old pace.
        records.clear();
    } else if (records.count(modelId)) {
        return false;
    }
    records[modelId] = measured;

    nlohmann::json models = nlohmann::json::object();
    for (const auto& [id, speed] : records) {
        models[id] = {{kPrompt, speed.promptTokensPerSecond}, {kAnswer, speed.answerTokensPerSecond}};
    }
    // readAll() may have returned a bare object, so the version is set again and operator[]
    // creates "machines" if needed. Only this machine's entry is replaced; the others are written
    // back as read.
    all["version"] = kVersion;
    all["machines"][machineKey_] = models;
    try {
        writeFileAtomically(file_, all.dump(2) + "\n");
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

}  // namespace fildor
