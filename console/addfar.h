// addfar.h - TFormAddArchiveFile, "Add a new file to the archive": a subject, a file name, the
// kind (mail message or template) and the text, typed or appended from text files with "&Open".
// On "&Done" the text is stored in the archive's store as a new entry of the file name: a
// message with "Date", "From" (the archive's named address) and "Subject" header lines, a blank
// line and the text as body, with attribute 1 for a template and 0 for a message. A name that
// cannot be an entry (empty, a control character, "..") or that the archive already holds is
// refused and the dialog stays; the entry is created exclusively, and an entry whose writing
// fails is dropped whole. Main thread only.
#pragma once

#include "console/propdialog.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>

#include <string>

namespace vorlix::storage {
class TAFSDirectory;
class TConfigMailslot;
} // namespace vorlix::storage

namespace vorlix::console {

class TFormAddArchiveFile : public TPropertyDialog {
public:
    // The attribute of a template entry; a message entry has 0.
    static constexpr int kTemplateAttribute = 1;

    TFormAddArchiveFile(storage::TAFSDirectory& store, const storage::TConfigMailslot& archive,
                        QWidget* parent = nullptr);

    // "&Open": a file chosen in the open dialog is appended to the memo; the second filter
    // (templates) checks "&Template", any other "&Mail Message".
    void ButtonOpenClick();
    // "&Done": refuses a name the store cannot hold or already holds.
    bool ValidateSettings() override;
    // Stores the entry; false when it could not be created or written (nothing stays).
    bool StoreEntry();
    void ApplySettings() override { StoreEntry(); }

    QLineEdit* EditSubject = nullptr;
    QLineEdit* EditFilename = nullptr;
    QRadioButton* RadioMessage = nullptr;
    QRadioButton* RadioTemplate = nullptr;
    // The picture of the chosen kind.
    QLabel* Image = nullptr;
    QPlainTextEdit* Memo = nullptr;
    QPushButton* ButtonOpen = nullptr;
    QPushButton* ButtonDone = nullptr;

private:
    void ShowKindPicture();

    storage::TAFSDirectory& m_store;
    std::string m_archiveName;
    std::string m_archiveDescription;
};

// Whether the store can hold the name as an entry name: not empty, no control character, no
// "..".
bool IsHoldableEntryName(const std::string& name);

// The dialog for the archive's store; true when an entry was stored.
bool ShowAddArchiveFile(storage::TAFSDirectory& store, const storage::TConfigMailslot& archive);

} // namespace vorlix::console
