#pragma once
// Which local instruction model this machine runs, chosen once from its installed memory.

#include <string>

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

// 12 GiB or more: the 4B model; 6 GiB or more: the 3B model; below: the 1.5B model. Inclusive.
Pick pick(double ramGB);

// The same rule with this machine's installed memory.
Pick pick();

// Installed memory in GiB, rounded to the nearest whole GiB: the kernel reports a little less than
// is installed (24 GiB shows as 23.5), and a 12 GiB machine must still reach the 12 GiB row.
double installedMemoryGB();

}  // namespace fildor::LocalModelChoice
