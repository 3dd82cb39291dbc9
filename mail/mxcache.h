// mxcache.h - the separate MX cache file "mxcache" in the database directory, one line per
// domain ("domain;host;dd/mm/yyyy hh:nn:ss"), in sorted order. Nothing in the server writes
// it; the console's "(DEBUG) MX Cache" command shows its lines under the title "MX Cache".
// Outgoing mail is routed by the routing table's own cache (outroute.h), never by this file.
#pragma once

#include <string>
#include <vector>

namespace vorlix::storage {
class TAFSDatabase;
} // namespace vorlix::storage

namespace vorlix::mail {

inline constexpr const char* kMXCacheFile = "mxcache";
inline constexpr const char* kMXCacheTitle = "MX Cache";

// The file's lines in their stored order; false, with no lines, when there is no such file or
// it cannot be read.
bool ReadMXCacheLines(storage::TAFSDatabase& database, std::vector<std::string>& lines);

} // namespace vorlix::mail
