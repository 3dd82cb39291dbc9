// storagelog.cpp - the storage units' way to the program-wide log.
#include "storage/storagelog.h"

#include <atomic>
#include <cstdio>
#include <string>

namespace vorlix::storage {

namespace {
std::atomic<TStorageLogSink> g_sink{nullptr};
} // namespace

void SetStorageLogSink(TStorageLogSink sink) {
    g_sink.store(sink);
}

void StorageLogEvent(std::uint32_t classes, std::uint32_t channel, std::string_view text) {
    // The pointer is loaded once into a local, so the test and the call use the same value even
    // when another thread changes the sink in between.
    if (const TStorageLogSink sink = g_sink.load())
        sink(classes, channel, text);
}

void StorageLogException(std::string_view message, std::string_view place) {
    std::string text = "EXCEPTION (";
    text.append(message);
    text.append(") @ ");
    text.append(place);
    StorageLogEvent(kStorageLogErrors | kStorageLogAlerts, 0, text);
}

void StorageAnnounce(std::string_view text) {
    StorageLogEvent(kStorageLogErrors | kStorageLogAlerts, 0, text);
    // The precision bounds the print to the view's length, because a string_view need not end in a
    // NUL; printf expects that precision as an int.
    std::fprintf(stderr, "vorlix: %.*s\n", static_cast<int>(text.size()), text.data());
    std::fflush(stderr);
}

} // namespace vorlix::storage
