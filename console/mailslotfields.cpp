// mailslotfields.cpp - what the mailslot dialogs share.
#include "console/mailslotfields.h"

#include "platform/stringlist.h"
#include "platform/ui/dialogs.h"
#include "storage/config.h"
#include "storage/configmailslot.h"
#include "storage/misc.h"

#include <algorithm>

namespace vorlix::console {

// Checks typed mailslot names, fills and reads the dialogs' combo boxes, and splits address text.
// The functions keep no state of their own: the last accepted name lives in the caller's string,
// and user ids travel as item data from FillUserComboBox to ReadUserComboBox. The limit of 255
// counts bytes, so a name with non-ASCII letters in UTF-8 reaches it with fewer characters.
bool IsAcceptableMailslotName(std::string_view name) {
    if (name.empty() || name.size() > 255 || name.front() == '.')
        return false;
    return std::none_of(name.begin(), name.end(), [](char c) {
        // Where char is signed, UTF-8 bytes from 0x80 up are negative and would count as control
        // characters without this cast.
        const auto u = static_cast<unsigned char>(c);
        return c == '/' || c == '\\' || c == ':' || u < 0x20 || u == 0x7F;
    });
}

void MailslotNameExit(const storage::TConfig& config, QLineEdit* edit, std::string& remembered) {
    const std::string text = edit->text().trimmed().toStdString();
    if (text.empty()) {
        edit->setText(QString::fromStdString(remembered));
        return;
    }
    // Must come before the lookup, which would otherwise find the mailslot under its own name and
    // report it as in use.
    if (platform::SameText(text, remembered))
        return;
    const char* error = nullptr;
    if (!IsAcceptableMailslotName(text))
        error = kNameNotUsable;
    else if (config.FindMailslot(text))
        error = kNameAlreadyInUse;
    if (error != nullptr) {
        edit->setText(QString::fromStdString(remembered));
        platform::ui::ShowError(error);
        return;
    }
    remembered = text;
}

void FillVisibilityCombo(QComboBox* combo, std::int32_t visibility) {
    combo->clear();
    combo->addItems({QStringLiteral("Private (Owner)"), QStringLiteral("Protected (LAN)"),
                     QStringLiteral("Public (Anybody)")});
    // Values out of range go to the nearest choice: -1 selects Private and 7 selects Public.
    combo->setCurrentIndex(std::clamp(visibility, 0, 2));
}

void FillUserComboBox(const storage::TConfig& config, QComboBox* combo, std::int32_t userId,
                      std::int32_t type) {
    combo->clear();
    int selected = 0;
    // ListOwnerChoices also sets selected, the index to choose; the call is evaluated once, before
    // the first item is added.
    for (const storage::TUserChoice& choice : config.ListOwnerChoices(userId, type, selected))
        combo->addItem(QString::fromStdString(choice.m_Description), choice.m_Id);
    // An empty box is handled apart, because clamp needs an upper bound that is not below the
    // lower one.
    combo->setCurrentIndex(combo->count() > 0 ? std::clamp(selected, 0, combo->count() - 1) : -1);
}

std::int32_t ReadUserComboBox(const QComboBox* combo, std::int32_t loaded) {
    const QVariant id = combo->currentData();
    return id.isValid() ? id.toInt() : loaded;
}

void FillMailslotNames(const storage::TConfig& config, QComboBox* combo,
                       const std::string& excluded) {
    platform::TStringList names;
    config.GetMailslotNames(names, excluded);
    // Clearing the box also wipes what was typed in an editable one, so the text is saved first
    // and put back at the end.
    const QString text = combo->currentText();
    combo->clear();
    for (int i = 0; i < names.Count(); ++i)
        combo->addItem(QString::fromStdString(names.Get(i)));
    if (combo->isEditable())
        combo->setEditText(text);
}

std::vector<std::string> SplitAddressText(std::string_view text) {
    platform::TStringList pieces;
    storage::SplitQuoted(text, pieces, storage::TCharSet(" ,;\t"));
    std::vector<std::string> result;
    for (int i = 0; i < pieces.Count(); ++i)
        result.push_back(pieces.Get(i));
    return result;
}

std::vector<std::string> SplitAddressLines(const QString& lines) {
    const QStringList list = lines.split(QLatin1Char('\n'));
    // A newline is not among the separators SplitAddressText uses, so each one becomes ", " first.
    return SplitAddressText(list.join(QStringLiteral(", ")).toStdString());
}

} // namespace vorlix::console
