// libFuzzer target for the stream and INI readers (built only with clang). A first byte of 3
// modulo 4 sends the rest to the INI reader; any other input goes to the stream readers.
#include "util_fuzz_input.h"

#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    if (data[0] % 4 == 3) {
        static const std::string path =
            vorlix::platform::TempFolder() + "/util-fuzz-" + std::to_string(::getpid()) + ".ini";
        vorlix::fuzz::FuzzINIText(path, data + 1, size - 1);
    } else {
        vorlix::fuzz::FuzzStreamReaders(data, size);
    }
    return 0;
}
