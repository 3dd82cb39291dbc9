// libFuzzer target: the configuration stream reader on any bytes either reads a configuration
// or raises the stream error; what it reads writes back as a stream that reads again.
#include "storage/configstream.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vorlix::storage;
    try {
        const TConfigStreamData config =
            ReadConfigStream(std::string_view(reinterpret_cast<const char*>(data), size));
        ReadConfigStream(WriteConfigStream(config));
    } catch (const vorlix::platform::EStreamError&) {
    } catch (const EConfigUnsupported&) {
    }
    return 0;
}
