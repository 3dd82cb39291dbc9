// commalist.h - the comma list: the one text form in which scripts, templates and the mail
// helpers pass a list of items (recipients, record names, list members) as a single text.
//
// Reading: blanks and control characters before an item are skipped. An item that begins with
// a double quote runs to the closing double quote, a doubled double quote inside standing for
// one (an item whose closing quote is missing runs to the end of the text). Any other item
// runs up to the next character at or below the blank or the next comma. After an item,
// blanks are skipped, then one comma and the blanks behind it; so two commas in a row give an
// empty item, and a blank separates items as a comma does.
//
// Writing: the items joined with "," and no blank; an item that holds a character at or below
// the blank, a double quote or a comma is written in double quotes with its double quotes
// doubled; a list of exactly one empty item is "\"\"", an empty list the empty text. Every
// list reads back as the items written, except that an empty item at the end of a list of
// two or more is not kept (the form has no place for it).
//
// Texts are byte strings; bytes above 127 are ordinary characters. No state: any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/stringlist.h"

namespace vorlix::storage {

// The items; a text of n bytes may hold up to n + 1 of them (",,,"), so a caller that reads
// outside texts bounds their length or counts first.
std::vector<std::string> ReadCommaList(std::string_view text);
// Appends the items to the list.
void ReadCommaList(std::string_view text, platform::TStrings& items);
// The number of items, and item index (from 0), without making the others.
std::size_t CommaListCount(std::string_view text);
bool CommaListItem(std::string_view text, std::size_t index, std::string& item);

std::string CommaListText(const std::vector<std::string>& items);
std::string CommaListText(const platform::TStrings& items);

} // namespace vorlix::storage
