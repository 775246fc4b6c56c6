#include "ai/LocalModelChoice.h"

#include <cmath>

#include <unistd.h>

namespace fildor::LocalModelChoice {

Pick pick(double ramGB) {
    if (ramGB >= 12) {
        return {"unsloth/Qwen3-4B-Instruct-2507-GGUF", "Qwen3-4B-Instruct-2507-Q4_K_M.gguf",
                "Qwen3 4B Instruct (4-bit)", 2.3};
    }
    if (ramGB >= 6) {
        return {"Qwen/Qwen2.5-3B-Instruct-GGUF", "qwen2.5-3b-instruct-q4_k_m.gguf", "Qwen2.5 3B Instruct (4-bit)",
                1.9};
    }
    return {"Qwen/Qwen2.5-1.5B-Instruct-GGUF", "qwen2.5-1.5b-instruct-q4_k_m.gguf", "Qwen2.5 1.5B Instruct (4-bit)",
            1.0};
}

Pick pick() { return pick(installedMemoryGB()); }

double installedMemoryGB() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0) return 0;
    const double bytes = static_cast<double>(pages) * static_cast<double>(pageSize);
    return std::round(bytes / 1073741824.0);
}

}  // namespace fildor::LocalModelChoice
