// fingedit.cpp - the finger reply texts in the store "finger\server\".
#include "runtime/fingedit.h"

#include "platform/files.h"
#include "runtime/logging.h"
#include "storage/afs.h"
#include "storage/afsfile.h"
#include "storage/vfs.h"

namespace vorlix::runtime {
namespace {

// Reads the entry of that name into lines; false when there is none.
bool ReadEntry(storage::TAFSDirectory& store, const std::string& name, platform::TStrings& lines) {
    if (!store.FileExists(name)) {
        return false;
    }
    storage::TAFSFileGuard file(&store, store.OpenFile(name));
    if (!file) {
        return false;
    }
    const auto read = storage::TStreamStringList::CreateFromAFSFile(*file.get());
    // The caller's lines are cleared only after the entry has been read, so a missing or unopened
    // entry leaves them as they were.
    lines.Clear();
    lines.AddStrings(*read);
    return true;
}

} // namespace

// The padding inside the braces keeps each placeholder under its column heading.
std::vector<std::string> FingerReplySample() {
    return {
        "{Name}",
        "------------------------------------------------------------------------",
        "",
        "{MessageCount} new message(s)",
        "",
        "Date                From                       Subject",
        "------------------------------------------------------------------------",
        "{Date             } {From                    } {Subject}",
    };
}

bool LoadFingerReply(storage::TAFSDatabase& database, const std::string& name,
                     platform::TStrings& lines) {
    storage::TAFSStoreGuard store = database.HoldFolderDirectory(kFingerReplyStore);
    if (!store) {
        return false;
    }
    // The name is lower-cased as in SaveFingerReply, so both reach the same entry. The default
    // reply is tried when the named one is missing or cannot be opened; false means neither could
    // be read.
    return ReadEntry(*store, platform::LowerCaseAscii(name), lines) ||
           ReadEntry(*store, kDefaultFingerReply, lines);
}

bool SaveFingerReply(storage::TAFSDatabase& database, const std::string& name,
                     const platform::TStrings& lines) {
    storage::TAFSStoreGuard store = database.HoldFolderDirectory(kFingerReplyStore);
    if (!store) {
        return false;
    }
    // Declared after the store guard, so on every return the file is released before the store it
    // belongs to.
    storage::TAFSFileGuard file(store.get(),
                                store->CreateFile(platform::LowerCaseAscii(name), "", 0));
    if (!file) {
        return false;
    }
    storage::TStreamStringList text;
    text.AddStrings(lines);
    try {
        text.SaveToAFSFile(*file.get());
    } catch (const std::exception& e) {
        // The store drops the half-written entry at its close and keeps the old one.
        LogException(e, "Saving the finger reply of " + name);
        file.Close();
        return false;
    }
    // The result of closing is the result of the save: text that was written without error still
    // counts as unsaved when the close fails.
    return file.Close();
}

} // namespace vorlix::runtime
