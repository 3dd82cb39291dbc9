// nntp_fuzz.cpp - libFuzzer entry for the NNTP command reader and the session's parsers (built
// with clang only: cmake -DCMAKE_CXX_COMPILER=clang++, then run nntp_fuzz -max_total_time=60).
#include <cstddef>
#include <cstdint>

#include "nntp_fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vorlix::newsweb::testing::RunNNTPFuzzInput(
        std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
