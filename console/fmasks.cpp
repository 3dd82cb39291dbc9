// fmasks.cpp - the "File Types" dialog.
#include "console/fmasks.h"

#include "console/fieldhelpers.h"

#include <QLabel>
#include <QVBoxLayout>

namespace vorlix::console {

// Edits a list of masks as the lines of one memo. The form keeps a reference to the caller's
// vector: LoadSettings copies it into the memo and ApplySettings replaces it whole, so the vector
// must outlive the form.
TFormFileTypes::TFormFileTypes(std::vector<std::string>& masks, QWidget* parent)
    : TPropertyDialog(parent), m_masks(masks) {
    setObjectName(QStringLiteral("FormFileTypes"));
    setWindowTitle(QStringLiteral("File Types"));
    auto* text = new QLabel(QStringLiteral(
        "Enter the file masks to use when selecting files to cache.  The masks will be matched "
        "against fully qualified URLs."));
    text->setWordWrap(true);
    Memo = new QPlainTextEdit;
    Memo->setObjectName(QStringLiteral("Memo"));
    Memo->setLineWrapMode(QPlainTextEdit::NoWrap);
    // Tab moves on to the buttons instead of putting a tab character into a mask.
    Memo->setTabChangesFocus(true);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(text);
    layout->addWidget(new QLabel(QStringLiteral("List of file and URL masks")));
    layout->addWidget(Memo, 1);
    layout->addLayout(CreateStandardButtons());
    FormCreated();
}

void TFormFileTypes::LoadSettings() {
    SetMemoLines(Memo, m_masks);
}

void TFormFileTypes::ApplySettings() {
    m_masks = MemoLines(Memo);
}

// Returns the result of Execute, so the caller can tell whether the dialog was confirmed.
bool EditFileTypes(std::vector<std::string>& masks) {
    TFormFileTypes form(masks);
    return form.Execute();
}

} // namespace vorlix::console
