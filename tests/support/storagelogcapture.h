// storagelogcapture.h - the lines that storage units write to the program-wide log while a
// test watches: a capture starts empty, installs itself as the storage log sink, and removes
// the sink when it goes. The sink is process-wide, so one capture lives at a time.
#pragma once

#include "storage/storagelog.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorlix::testsupport {

class TStorageLogCapture {
public:
    TStorageLogCapture() {
        {
            std::lock_guard guard(Shared().lock);
            Shared().lines.clear();
        }
        storage::SetStorageLogSink(&Sink);
    }
    ~TStorageLogCapture() { storage::SetStorageLogSink(nullptr); }
    TStorageLogCapture(const TStorageLogCapture&) = delete;
    TStorageLogCapture& operator=(const TStorageLogCapture&) = delete;

    // Whether the text of a line logged since the capture began contains the part.
    static bool Contains(const std::string& part) {
        std::lock_guard guard(Shared().lock);
        for (const auto& [classes, text] : Shared().lines)
            if (text.find(part) != std::string::npos)
                return true;
        return false;
    }

    // How many lines logged since the capture began contain the part.
    static std::size_t Count(const std::string& part) {
        std::lock_guard guard(Shared().lock);
        std::size_t count = 0;
        for (const auto& [classes, text] : Shared().lines)
            count += text.find(part) != std::string::npos ? 1 : 0;
        return count;
    }

private:
    struct TShared {
        std::mutex lock;
        std::vector<std::pair<std::uint32_t, std::string>> lines; // classes, text
    };
    static TShared& Shared() {
        static TShared shared;
        return shared;
    }
    static void Sink(std::uint32_t classes, std::uint32_t /*channel*/, std::string_view text) {
        std::lock_guard guard(Shared().lock);
        Shared().lines.emplace_back(classes, std::string(text));
    }
};

} // namespace vorlix::testsupport
