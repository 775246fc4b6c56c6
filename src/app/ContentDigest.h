#pragma once
// What a file held when it was read for its analysis: the SHA-256 of its bytes. A file whose
// modification time alone moved since (touched, or its time set by a sync client) is told from
// one rewritten in place by reading it again and comparing the two.

#include <array>
#include <filesystem>
#include <optional>
#include <stop_token>

#include "app/FileIdentity.h"

namespace fildor {

struct ContentDigest {
    std::array<unsigned char, 32> bytes{};

    // A digest with the identity the file kept from before its first byte was read until after
    // its last.
    struct Read;

    // Reads the regular file at `path` whole (a symbolic link is not followed, a pipe never
    // opened); absent when it cannot be read, kept changing while it was read, or `stop` came first.
    static std::optional<Read> of(const std::filesystem::path& path, std::stop_token stop = {});

    bool operator==(const ContentDigest&) const = default;
};

struct ContentDigest::Read {
    FileIdentity identity;
    ContentDigest digest;
};

}  // namespace fildor
