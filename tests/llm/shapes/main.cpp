// fildor-shaped-model SHAPE FILE: writes a random-weight Q4_K_M model of a real model's shape
// ("1.5b", "3b" or "4b") for speed measurements, e.g. with `fildor-bench llm --calibrate --model FILE`.
#include <iostream>
#include <string>

#include "ShapedModel.h"

int main(int argc, char** argv) {
    using fildor::testing::realShapes;
    if (argc == 3) {
        for (const auto& shape : realShapes()) {
            if (shape.name != argv[1]) continue;
            try {
                fildor::testing::writeShapedModel(shape, argv[2]);
                return 0;
            } catch (const std::exception& error) {
                std::cerr << error.what() << "\n";
                return 1;
            }
        }
    }
    std::cerr << "usage: fildor-shaped-model 1.5b|3b|4b FILE.gguf\n"
                 "  name the file like the real model (e.g. qwen2.5-1.5b-instruct-q4_k_m.gguf), so that\n"
                 "  fildor-bench llm --calibrate knows its row\n";
    return 2;
}
