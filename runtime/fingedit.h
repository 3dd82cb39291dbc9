// fingedit.h - the reply texts of the finger service's editor: entries of the folder store
// "finger\server\", one per mailbox (named by the mailbox name in lower case) and "default",
// each holding lines in the string-list store form. The finger service does not read them
// itself; its templates may. An entry is written through the store: a failed write keeps its
// previous content. This header does not include Qt.
#pragma once

#include "platform/stringlist.h"

#include <string>
#include <vector>

namespace vorlix::storage {
class TAFSDatabase;
} // namespace vorlix::storage

namespace vorlix::runtime {

inline constexpr const char* kFingerReplyStore = "finger\\server\\";
inline constexpr const char* kDefaultFingerReply = "default";

// The text the editor starts with when neither the mailbox nor "default" has an entry.
std::vector<std::string> FingerReplySample();

// The lines of the mailbox's entry (name taken in lower case), else of "default", into lines
// (replacing them). False, lines untouched, when neither entry exists.
bool LoadFingerReply(storage::TAFSDatabase& database, const std::string& name,
                     platform::TStrings& lines);

// Writes the lines as the mailbox's entry (created or replaced). False when the store or the
// entry could not be written (the old entry then stays).
bool SaveFingerReply(storage::TAFSDatabase& database, const std::string& name,
                     const platform::TStrings& lines);

} // namespace vorlix::runtime
