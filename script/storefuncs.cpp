// storefuncs.cpp - built-in functions on the stores of the archive file store: the entry names
// of a store, one field of an entry, and renaming an entry or a plain file.
//
// Every store is reached through RunStorePath (scriptfiles.h), so an untrusted run sees only its
// owner's store, and is held by a guard that gives it back before the function returns. An
// entry is read under its store's lock; a rename never replaces an existing entry or file.
#include "platform/files.h"
#include "platform/sync.h"
#include "script/routines.h"
#include "script/scriptfiles.h"
#include "storage/afs.h"
#include "storage/misc.h"

namespace vorlix::script {
namespace {

// The store the call may open for the path, held; empty when there is none.
storage::TAFSStoreGuard HoldRunStore(TLibraryFunction& call, std::string_view path) {
    storage::TAFSDatabase* stores = call.Context().Host().Stores();
    const std::string storePath =
        RunStorePath(call.Context(), path, storage::UpperCase(call.Name()));
    if (stores == nullptr || storePath.empty())
        return {};
    return HoldScriptStore(*stores, storePath);
}

// The piece of a "|"-separated description, when it has that many.
bool DescriptionPiece(std::string_view description, int index, std::string& piece) {
    for (int i = 0;; ++i) {
        const std::size_t bar = description.find('|');
        if (i == index) {
            piece = std::string(description.substr(0, bar));
            return true;
        }
        if (bar == std::string_view::npos)
            return false;
        description.remove_prefix(bar + 1);
    }
}

enum class TDirField { None, From, To, Subject, Date, Size, Serial, Attribute };

struct TDirFieldName {
    std::string_view Name;
    TDirField Field;
    std::int32_t Bit; // for attribute bits
};

constexpr TDirFieldName kDirFields[] = {
    {"from", TDirField::From, 0},
    {"to", TDirField::To, 0},
    {"subject", TDirField::Subject, 0},
    {"date", TDirField::Date, 0},
    {"size", TDirField::Size, 0},
    {"serial", TDirField::Serial, 0},
    {"pop3_fetched", TDirField::Attribute, 1},
    {"pop3_erased", TDirField::Attribute, 2},
    {"pop3_delete", TDirField::Attribute, 4},
    {"pop3_download", TDirField::Attribute, 8},
};

} // namespace

TEvaluationPtr FnGetDirectory(TLibraryFunction& call) {
    const std::string path = call.ArgString(0);
    storage::TAFSStoreGuard store = HoldRunStore(call, path);
    if (!store)
        return MakeString(std::string());
    const std::size_t limit = call.Context().Limits().MaxText;
    std::string names;
    platform::TCriticalSectionGuard lock(store->StoreLock());
    const int count = store->GetEntryCount();
    for (int i = 0; i < count; ++i) {
        const storage::TAFSDirectoryEntry* entry = store->GetEntry(i);
        if (entry == nullptr)
            continue;
        if (!names.empty())
            names += ',';
        // Quoted as the comma list quotes, so that LISTITEM gives the name back.
        names += '"';
        for (char c : entry->m_name)
            names.append(c == '"' ? 2 : 1, c);
        names += '"';
        CheckScriptTextLength(names.size(), limit);
    }
    return MakeString(std::move(names));
}

TEvaluationPtr FnGetDirField(TLibraryFunction& call) {
    const std::string path = call.ArgString(0);
    const std::string entryName = call.ArgString(1);
    const std::string fieldName = storage::LowerCase(call.ArgString(2));
    const TDirFieldName* field = nullptr;
    for (const TDirFieldName& known : kDirFields)
        if (known.Name == fieldName)
            field = &known;
    if (field == nullptr)
        return MakeNoValue();
    storage::TAFSStoreGuard store = HoldRunStore(call, path);
    if (!store)
        return MakeNoValue();
    storage::TAFSDirectoryEntry entry;
    {
        platform::TCriticalSectionGuard lock(store->StoreLock());
        const int count = store->GetEntryCount();
        int found = -1;
        for (int i = 0; i < count && found < 0; ++i) {
            const storage::TAFSDirectoryEntry* candidate = store->GetEntry(i);
            if (candidate != nullptr && platform::SameText(candidate->m_name, entryName))
                found = i;
        }
        if (found < 0)
            return MakeNoValue();
        entry = *store->GetEntry(found);
    }
    std::string piece;
    switch (field->Field) {
    case TDirField::From:
    case TDirField::To:
    case TDirField::Subject:
        if (!DescriptionPiece(entry.m_description, static_cast<int>(field->Field) - 1, piece))
            return MakeNoValue();
        return MakeString(std::move(piece));
    case TDirField::Date:
        return MakeReal(entry.m_date);
    case TDirField::Size:
        return MakeInteger(entry.m_size);
    case TDirField::Serial:
        return MakeInteger(entry.m_number);
    case TDirField::Attribute:
        return MakeBoolean((entry.m_attribute & field->Bit) != 0);
    case TDirField::None:
        break;
    }
    return MakeNoValue();
}

TEvaluationPtr FnRenameFile(TLibraryFunction& call) {
    const std::string path = call.ArgString(0);
    const std::string newName = call.ArgString(1);
    const std::string function = storage::UpperCase(call.Name());
    // A path with a folder part that is a store path names an entry of that store.
    const std::size_t cut = path.find_last_of("\\/");
    if (cut != std::string::npos && !ScriptStorePath(path.substr(0, cut + 1)).empty()) {
        storage::TAFSStoreGuard store = HoldRunStore(call, path.substr(0, cut + 1));
        if (store)
            store->RenameFile(path.substr(cut + 1), newName);
        return MakeNoValue();
    }
    // Otherwise a plain file, renamed to the new name taken as a path of its own.
    const std::string from = RunFileHostPath(call.Context(), path, function);
    const std::string to = RunFileHostPath(call.Context(), newName, function);
    if (from.empty() || to.empty() || !platform::FileExists(from))
        return MakeNoValue();
    try {
        platform::RenameNoReplace(from, to);
    } catch (const std::exception&) {
        // A rename that fails (the new name exists, the file is in use) is not reported.
    }
    return MakeNoValue();
}

} // namespace vorlix::script
