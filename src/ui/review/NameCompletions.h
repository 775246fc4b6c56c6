#pragma once
// The completions offered under a card's name: earlier final names from the store, then the
// item's proposals, then its keywords, keeping those that begin with the name in any letter case,
// are not the name itself and were not kept before; at most three.

#include <cstddef>
#include <string>
#include <vector>

#include <QString>

namespace fildor {

namespace namecompletions {

// How many earlier names are asked for, and how many completions are offered.
inline constexpr std::size_t kStoreLimit = 5;
inline constexpr std::size_t kShown = 3;

// Whether the store is asked for `name` at all: two characters or more.
bool asksStore(const QString& name);

std::vector<QString> compute(const QString& name, const std::vector<std::string>& earlierNames,
                             const std::vector<std::string>& suggestions, const std::vector<std::string>& keywords);

}  // namespace namecompletions

}  // namespace fildor
