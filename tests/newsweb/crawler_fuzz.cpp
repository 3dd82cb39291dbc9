// crawler_fuzz.cpp - libFuzzer entry for the site index reader (built with clang only: cmake
// -DCMAKE_CXX_COMPILER=clang++, then run crawler_fuzz -max_total_time=60). Whatever it reads
// must write back into bytes it reads again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "newsweb/crawler.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vorlix::newsweb::TSiteIndex index("fuzz");
    if (index.LoadFromBytes(std::string_view(reinterpret_cast<const char*>(data), size))) {
        vorlix::newsweb::TSiteIndex again("again");
        if (!again.LoadFromBytes(index.SaveToBytes()))
            std::abort();
    }
    return 0;
}
