// reporthooks.cpp - the installed report-line writer and report sender.
#include "storage/reporthooks.h"

#include <atomic>

namespace vorlix::storage {

namespace {
// Keeps the two installed callbacks in atomic pointers that start null; a call made before
// installation finds null and does nothing beyond returning.
std::atomic<TReportLineSink> g_lineSink{nullptr};
std::atomic<TReportSender> g_sender{nullptr};
} // namespace

void SetReportLineSink(TReportLineSink sink) {
    g_lineSink.store(sink);
}
void SetReportSender(TReportSender sender) {
    g_sender.store(sender);
}

void StorageAddReportLine(std::uint32_t kinds, std::string_view objectName, std::string_view text) {
    if (const TReportLineSink sink = g_lineSink.load())
        sink(kinds, objectName, text);
}

bool StorageSendReport(TEventReport& report, std::uint32_t kinds, std::string_view objectName) {
    // One load serves both the null test and the call, so an install on another thread cannot
    // change the pointer between them.
    const TReportSender sender = g_sender.load();
    if (!sender)
        return false;
    sender(report, kinds, objectName);
    return true;
}

} // namespace vorlix::storage
