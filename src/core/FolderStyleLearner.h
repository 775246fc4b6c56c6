#pragma once
// Learns a folder's naming style from its file names.

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "core/FolderStyle.h"

namespace fildor::FolderStyleLearner {

struct DatePattern {
    std::string_view expression;
    std::string_view format;
};

// In this order; the order decides ties.
inline constexpr std::array<DatePattern, 8> datePatterns{{
    {R"(\d{4}-\d{2}-\d{2})", "yyyy-MM-dd"},
    {R"(\d{4}_\d{2}_\d{2})", "yyyy_MM_dd"},
    {R"(\d{4}\.\d{2}\.\d{2})", "yyyy.MM.dd"},
    {R"(\d{2}\.\d{2}\.\d{4})", "dd.MM.yyyy"},
    {R"(\d{2}-\d{2}-\d{4})", "dd-MM-yyyy"},
    {R"(\d{8})", "yyyyMMdd"},
    {R"(\d{6})", "yyMMdd"},
    {R"(\d{4}-\d{2})", "yyyy-MM"},
}};

inline constexpr std::array<std::string_view, 4> separatorCandidates{" - ", "_", "-", " "};

// A style is adopted for a proposal when its confidence reaches this.
inline constexpr double kAdoptionConfidence = 0.5;
inline constexpr std::size_t kSampleCount = 8;

FolderStyle learn(const std::vector<std::string>& fileNames);

}  // namespace fildor::FolderStyleLearner
