// fuzz_parser.cpp - libFuzzer entry for the tokenizer, parser and evaluator (built with clang
// only: cmake -DCMAKE_CXX_COMPILER=clang++, then run script_parser_fuzz).
#include <cstddef>
#include <cstdint>

#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vorlix::script::testing::RunFuzzInput(
        std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
