// misclists.h - small containers shared by the server: TVocabulary (a sorted word-to-number
// table for commands and keywords), TTreeStringList (one level of a tree of dotted names such
// as the newsgroup hierarchy), TLimitStringTable (a fixed-size byte ring of texts whose oldest
// entries drop out, holding the event-log lines), TGlobalCounters (named counters under one
// re-entrant lock, used by listeners to count their sessions) and SortByObject.
//
// Only TGlobalCounters takes a lock; the other containers belong to one owner at a time, who
// serialises access.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/stringlist.h"

namespace vorlix::storage {

using platform::TStringObject;

// Words sorted ignoring case, each with its number; adding a word already present (ignoring
// case) keeps the first number.
class TVocabulary : public platform::TStringList {
public:
    TVocabulary();
    void AddWord(const std::string& word, int number);
    // The word's number, 0 when absent.
    int Lookup(const std::string& word) const;
    // The first word (in sorted order) with that number, empty when none has it.
    std::string NameOf(int number) const;
};

// One level of a tree of dotted names. A line without a dot is a leaf; a line ending in a dot
// ("comp.") is a branch whose attached object is the next level, owned by this level. The full
// name of a leaf is its branch labels and its own label, concatenated.
class TTreeStringList : public platform::TStringList {
public:
    TTreeStringList();
    ~TTreeStringList() override;

    void AddPath(std::string_view name);
    // True when the name is a leaf of the tree (a branch's name is not).
    bool ContainsPath(std::string_view name) const;
    // The level below a prefix written with its trailing dot ("comp.lang."); this level for an
    // empty prefix; null when the prefix is missing or names a leaf.
    TTreeStringList* FindNode(std::string_view prefix);
    // Walks the full names (prefix + labels) in tree order and takes those whose lower-cased
    // text contains search (given in lower case): result is the first that compares greater
    // than after (ignoring case), else the first of the walk, else empty.
    void FindNext(std::string_view prefix, std::string_view search, std::string& result,
                  std::string_view after) const;
    // Adds every line of a text file; throws std::system_error when it cannot be read.
    void LoadFromTextFile(const std::string& path);

    // The level attached to line index, or null for a leaf.
    TTreeStringList* Level(int index) const;

    void Clear() override;
    void Delete(int index) override;

private:
    void ReleaseLevel(TStringObject object);
    std::vector<std::unique_ptr<TTreeStringList>> m_levels;
};

// A ring of texts in a buffer of fixed size. An entry is a 32-bit object word, the text and a
// zero byte; adding shifts the oldest bytes out of the front. Entries are addressed by logical
// offsets (position + bytes shifted out so far), which only grow; an entry whose offset is
// below the base has dropped out. The list operations work on an index list of offsets.
class TLimitStringTable : public platform::TStrings {
public:
    explicit TLimitStringTable(int bufferSize);

    // Adds an entry and returns its logical offset. A text longer than the buffer allows
    // (size - 5) is cut to fit.
    std::int64_t AddEntry(std::string_view text, std::int32_t object);
    void SetEntryObject(std::int64_t offset, std::int32_t object);
    // The entry's object and text (at most 4,096 characters); false when it has dropped out.
    bool ReadEntry(std::int64_t offset, std::int32_t& object, std::string& text) const;
    bool ReadEntryObject(std::int64_t offset, std::int32_t& object) const;
    // Removes the offsets of dropped entries from the index list.
    void DropExpired();

    // The logical offset at list index i.
    std::int64_t OffsetAt(int index) const;
    std::int64_t Base() const { return m_base; }

    std::string Get(int index) const override;         // empty when the entry dropped out
    TStringObject GetObject(int index) const override; // 0 when it dropped out
    void Put(int index, const std::string& s) override;
    void PutObject(int index, TStringObject obj) override;
    void Insert(int index, const std::string& s) override; // appends when index >= count
    void Delete(int index) override;
    void Clear() override;
    int GetCount() const override;

private:
    void CheckIndex(int index) const;
    bool Present(std::int64_t offset) const;

    int m_size;
    std::vector<char> m_buffer;
    int m_writePosition = 0;
    std::int64_t m_base = 0;
    std::vector<std::int64_t> m_index;
};

// Named integer counters. Every operation holds the lock; Increment and Decrement read and
// write under one hold, so concurrent sessions never lose an update. Operations on a key
// without a counter do nothing (GetValue gives 0).
class TGlobalCounters {
public:
    void AddCounter(TStringObject key);
    void RemoveCounter(TStringObject key);
    int GetValue(TStringObject key) const;
    void SetValue(TStringObject key, int value);
    void Increment(TStringObject key);
    void Decrement(TStringObject key);

private:
    mutable std::recursive_mutex m_lock;
    platform::TStringList m_counters; // line: value in decimal; object: the key
};

// The process's one counter table, made at first use and never freed.
TGlobalCounters& GlobalCounters();

// Sorts the lines by their attached integers, ascending, or descending when flag is 1. Nothing
// for a null or empty list.
void SortByObject(platform::TStrings* list, int flag);

} // namespace vorlix::storage
