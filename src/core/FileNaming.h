#pragma once
// File-name rules: making any text usable as a file name, and finding a free name in a folder.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace fildor::FileNaming {

// The longest name sanitize() returns, in UTF-8 bytes: room is left for " 999" and a
// five-byte extension such as ".heic" within the usual 255-byte limit of a file name.
inline constexpr std::size_t kMaxNameBytes = 255 - 4 - 5;

// Replaces characters that file systems or shells trip over, collapses doubled spaces, trims,
// drops leading dots, cuts to 180 characters and to kMaxNameBytes; never returns an empty text.
std::string sanitize(std::string_view name);

using ExistsPredicate = std::function<bool(const std::filesystem::path&)>;

// The first free location: base.ext, else "base 2.ext", "base 3.ext" and so on. `base` and `ext`
// are used unchanged; a "/" or NUL in either is a programming error (std::invalid_argument).
std::filesystem::path uniqueURL(const std::filesystem::path& folder, const std::string& base,
                                const std::string& ext, const ExistsPredicate& exists = {});

}  // namespace fildor::FileNaming
