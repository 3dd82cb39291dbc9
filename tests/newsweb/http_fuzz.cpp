// http_fuzz.cpp - libFuzzer entry for the request line parser, the HTTP date reader and the
// toolkit's decoders (built with clang only: cmake -DCMAKE_CXX_COMPILER=clang++, then run
// http_fuzz -max_total_time=60).
#include <cstddef>
#include <cstdint>

#include "http_fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vorlix::newsweb::testing::RunHTTPFuzzInput(
        std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
