// commalist.cpp - reading and writing the comma list.
#include "storage/commalist.h"

namespace vorlix::storage {
namespace {

// Splits a text into items and joins items into one text, quoting those that would not read back
// bare. The readers skip the leading blanks once, then call NextItem until p reaches the end; each
// call takes one item, the separator behind it and the blanks after that, so p stands at the start
// of an item or at the end. The writers share WriteCommaList, which sees its source only as a
// count and a getter.
bool AtOrBelowBlank(char c) {
    return static_cast<unsigned char>(c) <= ' ';
}

void SkipBlanks(std::string_view text, std::size_t& p) {
    while (p < text.size() && AtOrBelowBlank(text[p]))
        ++p;
}

// Reads the item that starts at p (blanks before it already skipped) into item, when given,
// and moves p past it and the separator behind it.
void NextItem(std::string_view text, std::size_t& p, std::string* item) {
    const std::size_t n = text.size();
    if (item)
        item->clear();
    // Callers must have p below the size of the text, since text[p] is read here untested; their
    // loop conditions see to that.
    if (text[p] == '"') {
        ++p;
        while (p < n) {
            const std::size_t quote = text.find('"', p);
            const std::size_t end = quote == std::string_view::npos ? n : quote;
            if (item)
                item->append(text.substr(p, end - p));
            p = end;
            if (p == n)
                break;
            // A doubled quote adds one quote and keeps the item open: "a""b" gives a"b.
            if (p + 1 < n && text[p + 1] == '"') {
                if (item)
                    *item += '"';
                p += 2;
                continue;
            }
            ++p; // the closing quote
            break;
        }
    } else {
        const std::size_t start = p;
        while (p < n && !AtOrBelowBlank(text[p]) && text[p] != ',')
            ++p;
        if (item)
            item->assign(text.substr(start, p - start));
    }
    SkipBlanks(text, p);
    // One comma at most is taken, so a,,b gives a, an empty item and b. It also moves p past an
    // empty bare item, without which the callers' loops would not end.
    if (p < n && text[p] == ',') {
        ++p;
        SkipBlanks(text, p);
    }
}

bool NeedsQuotes(std::string_view item) {
    for (const char c : item)
        if (AtOrBelowBlank(c) || c == '"' || c == ',')
            return true;
    return false;
}

void AppendItem(std::string& text, std::string_view item) {
    if (!NeedsQuotes(item)) {
        text += item;
        return;
    }
    text += '"';
    for (const char c : item) {
        if (c == '"')
            text += '"';
        text += c;
    }
    text += '"';
}

template <class Get> std::string WriteCommaList(std::size_t count, Get&& get) {
    // An empty text reads back as no items, so a single empty item has to be written as a pair of
    // quotes.
    if (count == 1 && get(0).empty())
        return "\"\"";
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0)
            text += ',';
        AppendItem(text, get(i));
    }
    return text;
}

} // namespace

std::vector<std::string> ReadCommaList(std::string_view text) {
    std::vector<std::string> items;
    std::size_t p = 0;
    SkipBlanks(text, p);
    while (p < text.size())
        NextItem(text, p, &items.emplace_back());
    return items;
}

void ReadCommaList(std::string_view text, platform::TStrings& items) {
    std::size_t p = 0;
    SkipBlanks(text, p);
    std::string item;
    while (p < text.size()) {
        NextItem(text, p, &item);
        items.Add(item);
    }
}

std::size_t CommaListCount(std::string_view text) {
    std::size_t count = 0;
    std::size_t p = 0;
    SkipBlanks(text, p);
    for (; p < text.size(); ++count)
        NextItem(text, p, nullptr);
    return count;
}

// Items before index are parsed without being stored. An index past the last item returns false
// and leaves item untouched.
bool CommaListItem(std::string_view text, std::size_t index, std::string& item) {
    std::size_t p = 0;
    SkipBlanks(text, p);
    for (std::size_t i = 0; p < text.size(); ++i) {
        if (i == index) {
            NextItem(text, p, &item);
            return true;
        }
        NextItem(text, p, nullptr);
    }
    return false;
}

std::string CommaListText(const std::vector<std::string>& items) {
    return WriteCommaList(items.size(),
                          [&](std::size_t i) -> const std::string& { return items[i]; });
}

std::string CommaListText(const platform::TStrings& items) {
    return WriteCommaList(static_cast<std::size_t>(items.GetCount()),
                          [&](std::size_t i) { return items.Get(static_cast<int>(i)); });
}

} // namespace vorlix::storage
