// fieldhelpers.h - dialog helpers that read the server's tables: check-list boxes driven by
// bit masks through a vocabulary, and the character filter of dialog fields with its warning
// box. Main thread only.
#pragma once

#include "storage/misc.h"
#include "storage/misclists.h"

#include <QListWidget>
#include <QPlainTextEdit>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vorlix::console {

// Checks each item of the check list whose text's number in the vocabulary shares a bit with
// the mask, and unchecks the others.
void CheckListFromMask(std::uint32_t mask, QListWidget* checkList,
                       const storage::TVocabulary& vocabulary);
// The OR of the numbers of the checked items' texts (a word the vocabulary lacks counts 0).
std::uint32_t CheckListToMask(const QListWidget* checkList, const storage::TVocabulary& vocabulary);

// The text's characters that are in the allowed set. When any was dropped, a warning box
// says "The text you have entered contains some characters which are not permitted here".
inline constexpr const char* kCharactersNotPermitted =
    "The text you have entered contains some characters which are not permitted here";
std::string FilterAllowedChars(std::string_view text, const storage::TCharSet& allowed);

// A memo's lines as the class library's Lines hold them (no line after a final line end), and
// the memo filled with lines.
std::vector<std::string> MemoLines(const QPlainTextEdit* memo);
void SetMemoLines(QPlainTextEdit* memo, const std::vector<std::string>& lines);

} // namespace vorlix::console
