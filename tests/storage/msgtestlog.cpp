// msgtestlog.cpp - the message tests' way to the storage log sink.
#include "storage/storagelog.h"

#include <cstdint>
#include <string_view>

namespace vorlix::storage::msgtest {

void InstallStorageLogSink(void (*sink)(std::uint32_t, std::uint32_t, std::string_view)) {
    SetStorageLogSink(sink);
}

} // namespace vorlix::storage::msgtest
