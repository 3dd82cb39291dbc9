// stringlist.h - the class library's string lists: the abstract TStrings (lines, each with an
// attached pointer-sized value, plus the generic operations built on the primitives: text of
// all lines, name=value access, assign) and TStringList (an array of lines that can be kept
// sorted, with a duplicates rule and a case rule). Lines are byte strings; comparing "ignoring
// case" folds the ASCII letters only, as in the C locale. No list takes a lock: the owner
// serialises access.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vorlix::platform {

// The value attached to a line: an integer or an object's identity.
using TStringObject = std::intptr_t;

// A list index outside the list ("List index out of bounds (%d)").
class EListError : public std::runtime_error {
public:
    explicit EListError(const std::string& message) : std::runtime_error(message) {}
};

// A string list refused an operation ("Duplicate string", "Operation not allowed on sorted
// list").
class EStringListError : public std::runtime_error {
public:
    explicit EStringListError(const std::string& message) : std::runtime_error(message) {}
};

// Ordinal comparison with the ASCII letters folded to upper case; <0, 0 or >0.
int CompareText(std::string_view a, std::string_view b);
bool SameText(std::string_view a, std::string_view b);
// Whether the text begins (ends) with the part, the ASCII letters compared without case.
bool StartsText(std::string_view text, std::string_view part);
bool EndsText(std::string_view text, std::string_view part);
// Byte-wise comparison; <0, 0 or >0.
int CompareStr(std::string_view a, std::string_view b);

class TStrings {
public:
    TStrings() = default;
    TStrings(const TStrings&) = delete;
    TStrings& operator=(const TStrings&) = delete;
    virtual ~TStrings() = default;

    // Primitives every list supplies.
    virtual std::string Get(int index) const = 0;
    virtual int GetCount() const = 0;
    virtual void Insert(int index, const std::string& s) = 0;
    virtual void Delete(int index) = 0;
    virtual void Clear() = 0;

    // Primitives with a generic form.
    virtual void Put(int index, const std::string& s);    // Delete + Insert, object kept
    virtual TStringObject GetObject(int index) const;     // 0
    virtual void PutObject(int index, TStringObject obj); // ignored
    virtual void Exchange(int index1, int index2);
    virtual int IndexOf(const std::string& s) const; // first line equal by CompareStrings
    virtual int Add(const std::string& s);           // appends; the line's index
    virtual int AddObject(const std::string& s, TStringObject obj);

    int Count() const { return GetCount(); }
    void InsertObject(int index, const std::string& s, TStringObject obj);
    int IndexOfObject(TStringObject obj) const;

    // Every line followed by CR LF.
    std::string Text() const;
    // Replaces the lines by the text split at CR LF, a lone CR and a lone LF; the text ends
    // at its first zero byte; a final line break adds no empty line.
    void SetText(std::string_view text);

    // The comma form: every line, written in double quotes (a quote inside doubled) when it
    // holds a character at or below the space, a comma or a double quote, joined by commas.
    std::string CommaText() const;
    // Replaces the lines by the items of a comma form: items end at a comma or a character at
    // or below the space; a quoted item ends at its closing quote ("" inside stands for one
    // quote); blanks around items are skipped and two commas in a row give an empty item.
    void SetCommaText(std::string_view text);

    // "name=value" lines: the name is the text before the first "=", compared ignoring case.
    std::string Names(int index) const;
    int IndexOfName(std::string_view name) const;
    std::string Values(std::string_view name) const;
    // An empty value deletes the name's line; otherwise replaces or appends "name=value".
    void SetValue(std::string_view name, const std::string& value);

    // This list becomes a copy of the source (lines and objects), inside an update bracket.
    virtual void Assign(const TStrings& source);
    void AddStrings(const TStrings& source);

    // Update brackets nest; SetUpdateState sees the outermost begin and end only.
    void BeginUpdate();
    void EndUpdate();
    int UpdateCount() const { return m_updateCount; }

protected:
    virtual void SetUpdateState(bool /*updating*/) {}
    // The comparison of IndexOf and IndexOfName: ignoring case unless a list says otherwise.
    virtual int CompareStrings(std::string_view a, std::string_view b) const;
    // Throws EListError naming the index.
    [[noreturn]] static void IndexError(int index);

private:
    int m_updateCount = 0;
};

enum class TDuplicates { dupIgnore, dupAccept, dupError };

class TStringList : public TStrings {
public:
    TStringList() = default;

    std::string Get(int index) const override;
    int GetCount() const override;
    void Insert(int index, const std::string& s) override;
    void Delete(int index) override;
    void Clear() override;
    void Put(int index, const std::string& s) override;
    TStringObject GetObject(int index) const override;
    void PutObject(int index, TStringObject obj) override;
    void Exchange(int index1, int index2) override;
    int IndexOf(const std::string& s) const override;
    int Add(const std::string& s) override;
    int AddObject(const std::string& s, TStringObject obj) override;

    bool Sorted() const { return m_sorted; }
    void SetSorted(bool sorted); // sorts when switched on
    TDuplicates Duplicates() const { return m_duplicates; }
    void SetDuplicates(TDuplicates duplicates) { m_duplicates = duplicates; }
    bool CaseSensitive() const { return m_caseSensitive; }
    void SetCaseSensitive(bool caseSensitive); // re-sorts a sorted list

    // Binary search of a sorted list: true when found; index is the first equal line, or where
    // the text would be inserted.
    bool Find(const std::string& s, int& index) const;
    virtual void Sort();
    // Quicksort with a comparison of two line indexes (<0, 0, >0); lines and objects move
    // together. Equal lines end in no particular order.
    using TCompare = std::function<int(const TStringList& list, int index1, int index2)>;
    virtual void CustomSort(const TCompare& compare);

    // Grows with every change of lines or objects; lets an owner see whether a list it handed
    // out was changed.
    std::uint64_t ChangeCount() const { return m_changeCount; }

protected:
    int CompareStrings(std::string_view a, std::string_view b) const override;
    void Changed() { ++m_changeCount; }

private:
    struct Item {
        std::string text;
        TStringObject object = 0;
    };
    void CheckIndex(int index) const;
    void InsertItem(int index, const std::string& s, TStringObject obj);
    void QuickSort(int low, int high, const TCompare& compare);

    std::vector<Item> m_items;
    bool m_sorted = false;
    TDuplicates m_duplicates = TDuplicates::dupIgnore;
    bool m_caseSensitive = false;
    std::uint64_t m_changeCount = 0;
};

} // namespace vorlix::platform
