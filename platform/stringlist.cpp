// stringlist.cpp - TStrings' generic operations and TStringList.
#include "platform/stringlist.h"

#include <algorithm>
#include <utility>

namespace vorlix::platform {
namespace {

// Compares byte strings and builds the generic list operations on the virtual primitives, so a
// descendant that supplies those gets text, comma and name=value handling with them. TStringList
// keeps each text and its object in one vector item. Once it is sorted, Find chooses the position
// of a new line, so Insert and Put refuse and Add goes through AddObject. Find relies on the lines
// being in CompareStrings order, which is why a new case rule sorts again. Operations that rebuild
// a list hold an update bracket and close it on an exception too.
unsigned char FoldUpper(unsigned char c) {
    return (c >= 'a' && c <= 'z') ? c - 32 : c;
}

} // namespace

// Folding to upper case decides where the characters between 'Z' and 'a' sort: '_' (95) comes
// after every letter, so "a_" is greater than "AB". When one text is the start of the other, the
// shorter comes first: "ab" against "ABC" gives -1.
int CompareText(std::string_view a, std::string_view b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const int ca = FoldUpper(static_cast<unsigned char>(a[i]));
        const int cb = FoldUpper(static_cast<unsigned char>(b[i]));
        if (ca != cb)
            return ca - cb;
    }
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

bool SameText(std::string_view a, std::string_view b) {
    return a.size() == b.size() && CompareText(a, b) == 0;
}

bool StartsText(std::string_view text, std::string_view part) {
    return text.size() >= part.size() && SameText(text.substr(0, part.size()), part);
}

bool EndsText(std::string_view text, std::string_view part) {
    // The length test must come first, because the unsigned subtraction would wrap for a part
    // longer than the text. An empty part matches every text.
    return text.size() >= part.size() && SameText(text.substr(text.size() - part.size()), part);
}

int CompareStr(std::string_view a, std::string_view b) {
    const int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// ---- TStrings -------------------------------------------------------------------------

void TStrings::IndexError(int index) {
    throw EListError("List index out of bounds (" + std::to_string(index) + ")");
}

int TStrings::CompareStrings(std::string_view a, std::string_view b) const {
    return CompareText(a, b);
}

void TStrings::Put(int index, const std::string& s) {
    // The object is read before Delete, which removes it together with the line.
    const TStringObject obj = GetObject(index);
    Delete(index);
    InsertObject(index, s, obj);
}

TStringObject TStrings::GetObject(int /*index*/) const {
    return 0;
}

void TStrings::PutObject(int /*index*/, TStringObject /*obj*/) {}

void TStrings::Exchange(int index1, int index2) {
    // All four values are copied first because the first Put overwrites line index1. PutObject
    // follows each Put, since the generic Put carries the old object over to the new text.
    const std::string s1 = Get(index1);
    const std::string s2 = Get(index2);
    const TStringObject o1 = GetObject(index1);
    const TStringObject o2 = GetObject(index2);
    Put(index1, s2);
    PutObject(index1, o2);
    Put(index2, s1);
    PutObject(index2, o1);
}

int TStrings::IndexOf(const std::string& s) const {
    const int count = GetCount();
    for (int i = 0; i < count; ++i)
        if (CompareStrings(Get(i), s) == 0)
            return i;
    return -1;
}

int TStrings::Add(const std::string& s) {
    const int index = GetCount();
    Insert(index, s);
    return index;
}

int TStrings::AddObject(const std::string& s, TStringObject obj) {
    const int index = Add(s);
    PutObject(index, obj);
    return index;
}

void TStrings::InsertObject(int index, const std::string& s, TStringObject obj) {
    Insert(index, s);
    PutObject(index, obj);
}

int TStrings::IndexOfObject(TStringObject obj) const {
    const int count = GetCount();
    for (int i = 0; i < count; ++i)
        if (GetObject(i) == obj)
            return i;
    return -1;
}

std::string TStrings::Text() const {
    std::string text;
    const int count = GetCount();
    for (int i = 0; i < count; ++i) {
        text += Get(i);
        text += "\r\n";
    }
    return text;
}

void TStrings::SetText(std::string_view text) {
    BeginUpdate();
    try {
        Clear();
        // find gives npos when there is no zero byte, and min then turns that into the full
        // length.
        const std::size_t end = std::min(text.find('\0'), text.size());
        std::size_t p = 0;
        while (p < end) {
            std::size_t q = p;
            while (q < end && text[q] != '\r' && text[q] != '\n')
                ++q;
            Add(std::string(text.substr(p, q - p)));
            // Taking an optional CR and then an optional LF makes CR LF one break. "a\r\nb\n\nc"
            // gives "a", "b", "" and "c", while LF followed by CR counts as two breaks.
            if (q < end && text[q] == '\r')
                ++q;
            if (q < end && text[q] == '\n')
                ++q;
            p = q;
        }
    } catch (...) {
        // Closes the bracket before passing the exception on; otherwise the count would stay above
        // zero and SetUpdateState(false) would not be called. The lines added so far remain.
        EndUpdate();
        throw;
    }
    EndUpdate();
}

std::string TStrings::CommaText() const {
    std::string text;
    const int count = GetCount();
    for (int i = 0; i < count; ++i) {
        const std::string item = Get(i);
        if (i > 0)
            text += ',';
        // The cast keeps bytes from 128 up from counting as negative and so as blanks. The lines a
        // b, c"d and e come out as "a b","c""d",e.
        const bool quote = std::any_of(item.begin(), item.end(), [](char c) {
            return static_cast<unsigned char>(c) <= ' ' || c == ',' || c == '"';
        });
        if (!quote) {
            text += item;
            continue;
        }
        text += '"';
        for (char c : item) {
            if (c == '"')
                text += '"';
            text += c;
        }
        text += '"';
    }
    return text;
}

void TStrings::SetCommaText(std::string_view text) {
    const auto blank = [](char c) { return c != '\0' && static_cast<unsigned char>(c) <= ' '; };
    const std::size_t end = std::min(text.find('\0'), text.size());
    std::size_t p = 0;
    BeginUpdate();
    try {
        Clear();
        while (p < end && blank(text[p]))
            ++p;
        while (p < end) {
            std::string item;
            if (text[p] == '"') {
                ++p;
                while (p < end) {
                    if (text[p] == '"') {
                        // The look-ahead is bounded by end, so a quote that is the last character
                        // closes the item. An item without a closing quote runs to the end of the
                        // text.
                        if (p + 1 < end && text[p + 1] == '"') {
                            item += '"';
                            p += 2;
                            continue;
                        }
                        ++p;
                        break;
                    }
                    item += text[p++];
                }
            } else {
                const std::size_t start = p;
                // Stops at once on a comma, leaving the item empty. That is how a,,b gives "a", ""
                // and "b".
                while (p<end&& static_cast<unsigned char>(text[p])> ' ' && text[p] != ',')
                    ++p;
                item.assign(text.substr(start, p - start));
            }
            Add(item);
            while (p < end && blank(text[p]))
                ++p;
            // The separating comma is optional, so blanks alone also part items: a b gives two. A
            // comma at the very end is consumed here and the loop stops, so a, gives just "a".
            if (p < end && text[p] == ',') {
                do
                    ++p;
                while (p < end && blank(text[p]));
            }
        }
    } catch (...) {
        EndUpdate();
        throw;
    }
    EndUpdate();
}

std::string TStrings::Names(int index) const {
    const std::string line = Get(index);
    const std::size_t eq = line.find('=');
    return eq == std::string::npos ? std::string() : line.substr(0, eq);
}

// Lines without "=" are passed over, so a bare "name" line does not match; Values relies on this.
int TStrings::IndexOfName(std::string_view name) const {
    const int count = GetCount();
    for (int i = 0; i < count; ++i) {
        const std::string line = Get(i);
        const std::size_t eq = line.find('=');
        if (eq != std::string::npos &&
            CompareStrings(std::string_view(line).substr(0, eq), name) == 0)
            return i;
    }
    return -1;
}

std::string TStrings::Values(std::string_view name) const {
    const int index = IndexOfName(name);
    if (index < 0)
        return std::string();
    const std::string line = Get(index);
    // The "=" is certain to be there, because IndexOfName returns only lines that have one. Only
    // the first one splits, so "a=b=c" has the value "b=c" for "a". A missing name and an empty
    // value both come back as an empty string.
    return line.substr(line.find('=') + 1);
}

// An empty value for a name that is not in the list changes nothing. Replacing goes through Put,
// so a sorted TStringList throws EStringListError for a name it already holds.
void TStrings::SetValue(std::string_view name, const std::string& value) {
    const int index = IndexOfName(name);
    if (!value.empty()) {
        std::string line(name);
        line += '=';
        line += value;
        if (index < 0)
            Add(line);
        else
            Put(index, line);
    } else if (index >= 0) {
        Delete(index);
    }
}

void TStrings::Assign(const TStrings& source) {
    // Without this test, assigning a list to itself would clear the source before it is copied.
    if (&source == this)
        return;
    BeginUpdate();
    try {
        Clear();
        AddStrings(source);
    } catch (...) {
        EndUpdate();
        throw;
    }
    EndUpdate();
}

void TStrings::AddStrings(const TStrings& source) {
    BeginUpdate();
    try {
        // The count is fixed before the loop, so adding an unsorted list to itself doubles it
        // instead of running on without end.
        const int count = source.GetCount();
        for (int i = 0; i < count; ++i)
            AddObject(source.Get(i), source.GetObject(i));
    } catch (...) {
        EndUpdate();
        throw;
    }
    EndUpdate();
}

void TStrings::BeginUpdate() {
    if (m_updateCount++ == 0)
        SetUpdateState(true);
}

void TStrings::EndUpdate() {
    // The test for a positive count keeps an EndUpdate without its BeginUpdate from driving the
    // count below zero.
    if (m_updateCount > 0 && --m_updateCount == 0)
        SetUpdateState(false);
}

// ---- TStringList ----------------------------------------------------------------------

void TStringList::CheckIndex(int index) const {
    if (index < 0 || index >= static_cast<int>(m_items.size()))
        IndexError(index);
}

std::string TStringList::Get(int index) const {
    CheckIndex(index);
    return m_items[index].text;
}

int TStringList::GetCount() const {
    return static_cast<int>(m_items.size());
}

void TStringList::InsertItem(int index, const std::string& s, TStringObject obj) {
    // An index equal to the size is allowed and appends. The sorted flag is not checked here,
    // because AddObject passes a position that Find has already chosen.
    if (index < 0 || index > static_cast<int>(m_items.size()))
        IndexError(index);
    m_items.insert(m_items.begin() + index, Item{s, obj});
    Changed();
}

void TStringList::Insert(int index, const std::string& s) {
    // A position picked by the caller could break the order that Find depends on.
    if (m_sorted)
        throw EStringListError("Operation not allowed on sorted list");
    InsertItem(index, s, 0);
}

void TStringList::Delete(int index) {
    CheckIndex(index);
    m_items.erase(m_items.begin() + index);
    Changed();
}

void TStringList::Clear() {
    // Clearing an empty list is not a change, so the change count stays as it is.
    if (m_items.empty())
        return;
    m_items.clear();
    Changed();
}

void TStringList::Put(int index, const std::string& s) {
    if (m_sorted)
        throw EStringListError("Operation not allowed on sorted list");
    CheckIndex(index);
    m_items[index].text = s;
    Changed();
}

TStringObject TStringList::GetObject(int index) const {
    CheckIndex(index);
    return m_items[index].object;
}

void TStringList::PutObject(int index, TStringObject obj) {
    CheckIndex(index);
    m_items[index].object = obj;
    Changed();
}

void TStringList::Exchange(int index1, int index2) {
    CheckIndex(index1);
    CheckIndex(index2);
    std::swap(m_items[index1], m_items[index2]);
    Changed();
}

int TStringList::CompareStrings(std::string_view a, std::string_view b) const {
    return m_caseSensitive ? CompareStr(a, b) : CompareText(a, b);
}

int TStringList::IndexOf(const std::string& s) const {
    if (!m_sorted)
        return TStrings::IndexOf(s);
    int index = 0;
    return Find(s, index) ? index : -1;
}

// Forwards to AddObject, the reverse of the base class, where AddObject calls Add. The two
// overrides belong together: with the base AddObject they would call each other forever.
int TStringList::Add(const std::string& s) {
    return AddObject(s, 0);
}

int TStringList::AddObject(const std::string& s, TStringObject obj) {
    // The preset index appends to an unsorted list, where neither Find nor the duplicates rule is
    // consulted. On a sorted list Find replaces it with the insertion point even when the text is
    // absent.
    int index = static_cast<int>(m_items.size());
    if (m_sorted && Find(s, index)) {
        switch (m_duplicates) {
        case TDuplicates::dupIgnore:
            // The line already there keeps its own object; the one passed in is dropped.
            return index;
        case TDuplicates::dupError:
            throw EStringListError("Duplicate string");
        case TDuplicates::dupAccept:
            break;
        }
    }
    InsertItem(index, s, obj);
    return index;
}

// Goes on to the left after a match so as to end on the first equal line. In a, b, b, c a search
// for b hits 1, then looks at 0 and ends with index 1; a search for bb ends with index 3, before
// c. The list must be in CompareStrings order.
bool TStringList::Find(const std::string& s, int& index) const {
    int low = 0;
    int high = static_cast<int>(m_items.size()) - 1;
    bool found = false;
    while (low <= high) {
        const int mid = low + (high - low) / 2;
        const int c = CompareStrings(m_items[mid].text, s);
        if (c < 0) {
            low = mid + 1;
        } else {
            high = mid - 1;
            if (c == 0)
                found = true;
        }
    }
    index = low;
    return found;
}

void TStringList::SetSorted(bool sorted) {
    if (sorted == m_sorted)
        return;
    // Sorting before the flag is set leaves the list marked unsorted if the sort throws. Switching
    // the flag off leaves the lines where they are.
    if (sorted)
        Sort();
    m_sorted = sorted;
}

void TStringList::SetCaseSensitive(bool caseSensitive) {
    if (caseSensitive == m_caseSensitive)
        return;
    // The flag must change before Sort, because CompareStrings reads it. The old order may no
    // longer hold: a, B is sorted without case, but byte-wise B (66) comes before a (97).
    m_caseSensitive = caseSensitive;
    if (m_sorted)
        Sort();
}

void TStringList::Sort() {
    CustomSort([](const TStringList& list, int a, int b) {
        return list.CompareStrings(list.m_items[a].text, list.m_items[b].text);
    });
}

void TStringList::CustomSort(const TCompare& compare) {
    if (m_items.size() > 1)
        QuickSort(0, static_cast<int>(m_items.size()) - 1, compare);
    // Counts as a change even when no line moved.
    Changed();
}

void TStringList::QuickSort(int low, int high, const TCompare& compare) {
    // Hoare partition around the middle line; the pivot is followed as it moves.
    while (low < high) {
        int i = low;
        int j = high;
        int pivot = low + (high - low) / 2;
        do {
            // Neither scan checks bounds; they stop at the pivot or at lines already placed. The
            // comparison must therefore be consistent, or i and j can run out of the range.
            while (compare(*this, i, pivot) < 0)
                ++i;
            while (compare(*this, j, pivot) > 0)
                --j;
            if (i <= j) {
                if (i != j)
                    std::swap(m_items[i], m_items[j]);
                // The comparison takes indexes, so the pivot's index has to follow its line
                // through a swap. With 1, 3, 2 the pivot is index 1; swapping 1 and 2 gives 1, 2,
                // 3 and moves it to index 2.
                if (pivot == i)
                    pivot = j;
                else if (pivot == j)
                    pivot = i;
                ++i;
                --j;
            }
        } while (i <= j);
        // Recurse into the smaller half, loop over the larger one.
        if (j - low < high - i) {
            // The part recursed into is at most half the range, which keeps the depth near log2 of
            // the count even for badly split input.
            if (low < j)
                QuickSort(low, j, compare);
            low = i;
        } else {
            if (i < high)
                QuickSort(i, high, compare);
            high = j;
        }
    }
}

} // namespace vorlix::platform
