// misclists.cpp - vocabularies, name trees, the limit string table, global counters.
#include "storage/misclists.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "platform/files.h"
#include "storage/misc.h"

namespace vorlix::storage {

// ---- TVocabulary -------------------------------------------------------------------------

TVocabulary::TVocabulary() {
    // Find locates words by the sorted order, so the list is put into sorted mode before any word
    // goes in.
    SetSorted(true);
    SetDuplicates(platform::TDuplicates::dupIgnore);
}

void TVocabulary::AddWord(const std::string& word, int number) {
    AddObject(word, number);
}

// Answers 0 for an unknown word, so a word stored with the number 0 cannot be told apart from a
// missing one.
int TVocabulary::Lookup(const std::string& word) const {
    int index = 0;
    return Find(word, index) ? static_cast<int>(GetObject(index)) : 0;
}

// The list is ordered by word, not by number, so this is a linear scan. When several words share a
// number, the first in sort order is returned.
std::string TVocabulary::NameOf(int number) const {
    const int count = GetCount();
    for (int i = 0; i < count; ++i)
        if (GetObject(i) == number)
            return Get(i);
    return std::string();
}

// ---- TTreeStringList ---------------------------------------------------------------------

namespace {

// The head of a dotted name (up to and including its first "."), and the rest cut to 99
// characters. False when the name holds no dot.
bool CutHead(std::string_view name, std::string& head, std::string& rest) {
    // The dot stays with the head: "a.b.c" gives "a." and "b.c". A leaf "a" and a branch "a." are
    // therefore different entries and can stand side by side in one level.
    const std::size_t dot = name.find('.');
    if (dot == std::string_view::npos)
        return false;
    head = std::string(name.substr(0, dot + 1));
    rest = std::string(name.substr(dot + 1, 99));
    return true;
}

} // namespace

TTreeStringList::TTreeStringList() {
    SetSorted(true);
    SetDuplicates(platform::TDuplicates::dupIgnore);
}

TTreeStringList::~TTreeStringList() = default;

// The entry's object holds the address of the level below it, or 0 for a leaf. The pointer is only
// borrowed; m_levels owns the level.
TTreeStringList* TTreeStringList::Level(int index) const {
    return reinterpret_cast<TTreeStringList*>(GetObject(index));
}

// Each call handles one head and hands the rest to the level below, so "a.b.c" becomes entry "a."
// here, "b." one level down and the leaf "c" below that. A name ending in a dot leaves an empty
// rest, which is stored as an empty leaf.
void TTreeStringList::AddPath(std::string_view name) {
    std::string head;
    std::string rest;
    if (!CutHead(name, head, rest)) {
        Add(std::string(name));
        return;
    }
    int index = 0;
    TTreeStringList* level = nullptr;
    if (Find(head, index))
        level = Level(index);
    if (level == nullptr) {
        auto created = std::make_unique<TTreeStringList>();
        level = created.get();
        // The tree takes ownership before the address is stored in an entry. If storing it throws,
        // the handler removes the level again, so m_levels holds no level that lacks an entry.
        m_levels.push_back(std::move(created));
        try {
            // A head that is already listed without a level gets the new one attached; otherwise a
            // new entry is made.
            if (Find(head, index))
                PutObject(index, reinterpret_cast<TStringObject>(level));
            else
                AddObject(head, reinterpret_cast<TStringObject>(level));
        } catch (...) {
            m_levels.pop_back();
            throw;
        }
    }
    level->AddPath(rest);
}

// Cuts the name exactly as AddPath does, so a name whose rest was shortened to 99 characters is
// still found by its full form.
bool TTreeStringList::ContainsPath(std::string_view name) const {
    std::string head;
    std::string rest;
    int index = 0;
    if (!CutHead(name, head, rest))
        return Find(std::string(name), index);
    if (!Find(head, index))
        return false;
    const TTreeStringList* level = Level(index);
    return level != nullptr && level->ContainsPath(rest);
}

// A prefix has to end in a dot to reach a level: "a.b." goes through "a." and "b." and then
// returns that level for the empty rest, while "a.b" ends at the leaf "b", which has no level. The
// result belongs to the tree and dies when its entry is deleted or the tree is cleared.
TTreeStringList* TTreeStringList::FindNode(std::string_view prefix) {
    if (prefix.empty())
        return this;
    std::string head;
    std::string rest;
    int index = 0;
    if (!CutHead(prefix, head, rest))
        return Find(std::string(prefix), index) ? Level(index) : nullptr;
    if (!Find(head, index))
        return nullptr;
    TTreeStringList* level = Level(index);
    return level ? level->FindNode(rest) : nullptr;
}

namespace {

// Walks the leaves in tree order; stops when visit returns true.
bool WalkNames(const TTreeStringList& level, const std::string& prefix,
               const std::function<bool(const std::string&)>& visit) {
    // Heads keep their dots, so plain concatenation rebuilds the full name. An entry with a level
    // below is not visited itself, only its leaves are; a true result is passed up through all
    // levels to end the whole walk.
    const int count = level.GetCount();
    for (int i = 0; i < count; ++i) {
        const std::string name = prefix + level.Get(i);
        if (const TTreeStringList* below = level.Level(i)) {
            if (WalkNames(*below, name, visit))
                return true;
        } else if (visit(name)) {
            return true;
        }
    }
    return false;
}

} // namespace

// Returns the first matching name that sorts after `after`, or wraps round to the first match of
// all when there is none; without any match the result is empty. Only the name is lower-cased, so
// `search` must already be in lower case. With matches "x.a" and "x.b", `after` = "x.a" gives
// "x.b", and `after` = "x.b" gives "x.a" again.
void TTreeStringList::FindNext(std::string_view prefix, std::string_view search,
                               std::string& result, std::string_view after) const {
    std::string first;
    bool haveFirst = false;
    std::string found;
    const bool stopped = WalkNames(*this, std::string(prefix), [&](const std::string& name) {
        if (LowerCase(name).find(search) == std::string::npos)
            return false;
        if (!haveFirst) {
            first = name;
            haveFirst = true;
        }
        if (platform::CompareText(name, after) > 0) {
            found = name;
            return true;
        }
        return false;
    });
    result = stopped ? found : first;
}

// The lines are added to the names already held; the tree is not cleared first.
void TTreeStringList::LoadFromTextFile(const std::string& path) {
    platform::TStringList lines;
    lines.SetText(platform::ReadWholeFile(path));
    const int count = lines.GetCount();
    for (int i = 0; i < count; ++i)
        AddPath(lines.Get(i));
}

// Finds the owner by address and destroys it, which also destroys every level below it. An object
// of 0 marks a leaf and needs nothing.
void TTreeStringList::ReleaseLevel(TStringObject object) {
    if (object == 0)
        return;
    auto it = std::find_if(m_levels.begin(), m_levels.end(), [object](const auto& level) {
        return reinterpret_cast<TStringObject>(level.get()) == object;
    });
    if (it != m_levels.end())
        m_levels.erase(it);
}

void TTreeStringList::Clear() {
    // The entries go first, so that none is left pointing at a destroyed level.
    TStringList::Clear();
    m_levels.clear();
}

void TTreeStringList::Delete(int index) {
    // The object has to be read before the entry is gone, as it is the only link to the level to
    // release.
    const TStringObject object = GetObject(index);
    TStringList::Delete(index);
    ReleaseLevel(object);
}

// ---- TLimitStringTable -------------------------------------------------------------------

TLimitStringTable::TLimitStringTable(int bufferSize)
    : m_size(std::max(bufferSize, 5)), m_buffer(static_cast<std::size_t>(m_size), '\0') {}

// An entry is four bytes of object, lowest byte first, then the text and a zero byte. When space
// runs out, the oldest bytes slide off the front and m_base grows by as many, so offsets already
// handed out stay valid for the entries that remain. With a 20-byte buffer filled to 15, a
// 6-character text needs 11 bytes: 6 are dropped, m_base rises by 6, and the entry goes to
// position 9, still at offset 15 if m_base was 0.
std::int64_t TLimitStringTable::AddEntry(std::string_view text, std::int32_t object) {
    // An entry must fit into the buffer: cut a text that could not.
    if (static_cast<std::int64_t>(text.size()) + 5 > m_size)
        text = text.substr(0, m_size - 5);
    const int need = static_cast<int>(text.size()) + 5;
    const int overflow = m_writePosition + need - m_size;
    if (overflow > 0) {
        std::memmove(m_buffer.data(), m_buffer.data() + overflow,
                     static_cast<std::size_t>(m_size - overflow));
        m_base += overflow;
        m_writePosition -= overflow;
    }
    char* at = m_buffer.data() + m_writePosition;
    const auto word = static_cast<std::uint32_t>(object);
    for (int k = 0; k < 4; ++k)
        at[k] = static_cast<char>((word >> (8 * k)) & 0xFF);
    std::memcpy(at + 4, text.data(), text.size());
    at[4 + text.size()] = '\0';
    const std::int64_t offset = m_writePosition + m_base;
    m_writePosition += need;
    return offset;
}

// The slide may cut the oldest entry in the middle; its start then lies below m_base and it counts
// as gone. The 5 is the size of the smallest entry, one with an empty text. The offset must be one
// that AddEntry returned, since nothing here checks that an entry begins there.
bool TLimitStringTable::Present(std::int64_t offset) const {
    const std::int64_t position = offset - m_base;
    return position >= 0 && position + 5 <= m_writePosition;
}

void TLimitStringTable::SetEntryObject(std::int64_t offset, std::int32_t object) {
    if (!Present(offset))
        return;
    char* at = m_buffer.data() + (offset - m_base);
    const auto word = static_cast<std::uint32_t>(object);
    for (int k = 0; k < 4; ++k)
        at[k] = static_cast<char>((word >> (8 * k)) & 0xFF);
}

bool TLimitStringTable::ReadEntryObject(std::int64_t offset, std::int32_t& object) const {
    if (!Present(offset))
        return false;
    const char* at = m_buffer.data() + (offset - m_base);
    std::uint32_t word = 0;
    for (int k = 0; k < 4; ++k)
        word |= static_cast<std::uint32_t>(static_cast<unsigned char>(at[k])) << (8 * k);
    object = static_cast<std::int32_t>(word);
    return true;
}

bool TLimitStringTable::ReadEntry(std::int64_t offset, std::int32_t& object,
                                  std::string& text) const {
    if (!ReadEntryObject(offset, object))
        return false;
    const std::int64_t start = offset - m_base + 4;
    // Reading stops at the zero byte, at 4096 characters or at the end of the buffer, whichever
    // comes first, so longer texts come back shortened.
    const std::size_t limit = std::min<std::size_t>(4096, static_cast<std::size_t>(m_size - start));
    const char* at = m_buffer.data() + start;
    text.assign(at, strnlen(at, limit));
    return true;
}

// Adding entries does not touch the index, so lines whose bytes have slid out stay counted and
// read as an empty text with object 0 until this removes them. It runs backwards so that an erase
// does not shift the lines still to be checked.
void TLimitStringTable::DropExpired() {
    for (int i = static_cast<int>(m_index.size()) - 1; i >= 0; --i)
        if (m_index[i] < m_base)
            m_index.erase(m_index.begin() + i);
}

// Callers use the index on m_index straight afterwards, so they rely on IndexError not returning.
void TLimitStringTable::CheckIndex(int index) const {
    if (index < 0 || index >= static_cast<int>(m_index.size()))
        IndexError(index);
}

std::int64_t TLimitStringTable::OffsetAt(int index) const {
    CheckIndex(index);
    return m_index[index];
}

std::string TLimitStringTable::Get(int index) const {
    std::int32_t object = 0;
    std::string text;
    return ReadEntry(OffsetAt(index), object, text) ? text : std::string();
}

TStringObject TLimitStringTable::GetObject(int index) const {
    std::int32_t object = 0;
    return ReadEntryObject(OffsetAt(index), object) ? object : 0;
}

// Writes a new entry and points the line at it; the old bytes stay in the buffer until they slide
// out. The new entry starts with object 0, so the line's former object is lost.
void TLimitStringTable::Put(int index, const std::string& s) {
    CheckIndex(index);
    m_index[index] = AddEntry(s, 0);
}

// Keeps only the low 32 bits of the object, and does nothing when the line's entry has already
// slid out.
void TLimitStringTable::PutObject(int index, TStringObject obj) {
    SetEntryObject(OffsetAt(index), static_cast<std::int32_t>(obj));
}

void TLimitStringTable::Insert(int index, const std::string& s) {
    if (index < 0)
        IndexError(index);
    // Reserving first means that a failed allocation leaves the buffer untouched, and that the
    // index cannot fail to grow once the text is written.
    m_index.reserve(m_index.size() + 1);
    const std::int64_t offset = AddEntry(s, 0);
    // An index at or beyond the end appends.
    if (index >= static_cast<int>(m_index.size()))
        m_index.push_back(offset);
    else
        m_index.insert(m_index.begin() + index, offset);
}

void TLimitStringTable::Delete(int index) {
    CheckIndex(index);
    m_index.erase(m_index.begin() + index);
}

void TLimitStringTable::Clear() {
    // Only the index is emptied. The buffer, m_base and the write position carry on, so offsets
    // are not reused.
    m_index.clear();
}

int TLimitStringTable::GetCount() const {
    return static_cast<int>(m_index.size());
}

// ---- TGlobalCounters ---------------------------------------------------------------------

void TGlobalCounters::AddCounter(TStringObject key) {
    // A counter is a list entry with the key as its object and the value as decimal text. Adding a
    // key that exists keeps its current value.
    std::lock_guard guard(m_lock);
    if (m_counters.IndexOfObject(key) < 0)
        m_counters.AddObject("0", key);
}

void TGlobalCounters::RemoveCounter(TStringObject key) {
    std::lock_guard guard(m_lock);
    const int index = m_counters.IndexOfObject(key);
    if (index >= 0)
        m_counters.Delete(index);
}

int TGlobalCounters::GetValue(TStringObject key) const {
    std::lock_guard guard(m_lock);
    const int index = m_counters.IndexOfObject(key);
    return index < 0 ? 0 : StrToIntDef(m_counters.Get(index), 0);
}

// Sets existing counters only; an unknown key is ignored, which makes Increment and Decrement do
// nothing for it too.
void TGlobalCounters::SetValue(TStringObject key, int value) {
    std::lock_guard guard(m_lock);
    const int index = m_counters.IndexOfObject(key);
    if (index >= 0)
        m_counters.Put(index, std::to_string(value));
}

void TGlobalCounters::Increment(TStringObject key) {
    // Held across both calls so that no other thread can change the value between the read and the
    // write. GetValue and SetValue lock m_lock again, so it must be a recursive mutex.
    std::lock_guard guard(m_lock);
    SetValue(key, GetValue(key) + 1);
}

void TGlobalCounters::Decrement(TStringObject key) {
    std::lock_guard guard(m_lock);
    SetValue(key, GetValue(key) - 1);
}

TGlobalCounters& GlobalCounters() {
    // Built on the first call; the language makes that first construction safe between threads.
    static TGlobalCounters counters;
    return counters;
}

// ---- SortByObject ------------------------------------------------------------------------

namespace {

// Sorts ascending by object, in place; entries with equal objects may change their relative order.
// Objects 3, 1, 2 take the middle 1 as pivot: 3 and 1 swap, leaving i = 1 and j = 0, and the next
// round sorts the remaining 3, 2.
void QuickSortByObject(platform::TStrings& list, int low, int high) {
    while (low < high) {
        int i = low;
        int j = high;
        const TStringObject pivot = list.GetObject(low + (high - low) / 2);
        do {
            while (list.GetObject(i) < pivot)
                ++i;
            while (list.GetObject(j) > pivot)
                --j;
            if (i <= j) {
                if (i != j)
                    list.Exchange(i, j);
                ++i;
                --j;
            }
        } while (i <= j);
        // Recursing into the shorter part and looping on the longer one keeps the recursion depth
        // logarithmic even when the pivots split badly.
        if (j - low < high - i) {
            if (low < j)
                QuickSortByObject(list, low, j);
            low = i;
        } else {
            if (i < high)
                QuickSortByObject(list, i, high);
            high = j;
        }
    }
}

} // namespace

void SortByObject(platform::TStrings* list, int flag) {
    if (list == nullptr || list->GetCount() == 0)
        return;
    QuickSortByObject(*list, 0, list->GetCount() - 1);
    // Flag 1 gives descending order by reversing the sorted list; every other value leaves it
    // ascending.
    if (flag == 1)
        for (int i = 0, j = list->GetCount() - 1; i < j; ++i, --j)
            list->Exchange(i, j);
}

} // namespace vorlix::storage
