// fieldhelpers.cpp - check lists by mask and the character filter's warning.
#include "console/fieldhelpers.h"

#include "platform/ui/dialogs.h"

namespace vorlix::console {

// Moves values between dialog controls and plain data: check lists to and from bit masks, using a
// vocabulary to number each item's text, and memos to and from lists of lines. It also filters
// typed text, warning once however many characters were dropped.
void CheckListFromMask(std::uint32_t mask, QListWidget* checkList,
                       const storage::TVocabulary& vocabulary) {
    for (int i = 0; i < checkList->count(); ++i) {
        QListWidgetItem* item = checkList->item(i);
        const auto number =
            static_cast<std::uint32_t>(vocabulary.Lookup(item->text().toStdString()));
        item->setCheckState((number & mask) != 0 ? Qt::Checked : Qt::Unchecked);
    }
}

// Bits that no checked item carries are lost, and an item numbered 3 that was checked for mask 1
// reads back as 3.
std::uint32_t CheckListToMask(const QListWidget* checkList,
                              const storage::TVocabulary& vocabulary) {
    std::uint32_t mask = 0;
    for (int i = 0; i < checkList->count(); ++i) {
        const QListWidgetItem* item = checkList->item(i);
        if (item->checkState() == Qt::Checked) {
            mask |= static_cast<std::uint32_t>(vocabulary.Lookup(item->text().toStdString()));
        }
    }
    return mask;
}

std::string FilterAllowedChars(std::string_view text, const storage::TCharSet& allowed) {
    bool dropped = false;
    std::string result = storage::FilterAllowedChars(text, allowed, &dropped);
    if (dropped) {
        platform::ui::ShowWarning(kCharactersNotPermitted);
    }
    return result;
}

std::vector<std::string> MemoLines(const QPlainTextEdit* memo) {
    std::vector<std::string> lines;
    const QString text = memo->toPlainText();
    if (text.isEmpty()) {
        return lines;
    }
    QStringList parts = text.split(QLatin1Char('\n'));
    // "a\n\n" splits into "a", "" and ""; only the last is dropped, so the blank line survives.
    if (parts.back().isEmpty()) {
        parts.removeLast();
    }
    for (const QString& part : parts) {
        lines.push_back(part.toStdString());
    }
    return lines;
}

void SetMemoLines(QPlainTextEdit* memo, const std::vector<std::string>& lines) {
    QStringList parts;
    for (const std::string& line : lines) {
        parts << QString::fromStdString(line);
    }
    // No line end follows the last line, so a final empty line is not returned by MemoLines.
    memo->setPlainText(parts.join(QLatin1Char('\n')));
}

} // namespace vorlix::console
