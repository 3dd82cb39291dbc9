// mxcache.cpp - reading the separate MX cache file for the console.
#include "mail/mxcache.h"

#include "platform/files.h"
#include "storage/afs.h"

namespace vorlix::mail {

// Copies the cache file into lines one by one, so that the console gets either the whole file or
// nothing.
bool ReadMXCacheLines(storage::TAFSDatabase& database, std::vector<std::string>& lines) {
    lines.clear();
    platform::TTextFile file;
    try {
        if (!database.FileExists(kMXCacheFile) || !database.ResetTextFile(file, kMXCacheFile))
            return false;
        std::string line;
        while (file.ReadLine(line))
            lines.push_back(line);
        database.CloseTextFile(file);
        return true;
    } catch (const std::exception&) {
        // A read that fails halfway has already added lines; they go, so that false comes with an
        // empty list.
        lines.clear();
        return false;
    }
}

} // namespace vorlix::mail
