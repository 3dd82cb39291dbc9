// fingedit.h - the finger reply editor "Finger Service Editor" (TFormEditFinger): the reply
// text of one mailbox in "finger\server\" in a fixed-pitch text area under a column ruler. It
// opens on the mailbox's entry, else the entry "default", else a built-in sample; on closing a
// changed text it asks "Do you wish to save the changes?": Yes writes the mailbox's entry, No
// discards the changes, Cancel keeps the editor open. A closed editor frees itself; while shown
// it is in the main form's list of open windows. Main thread only.
#pragma once

#include "console/propdialog.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QStatusBar>

#include <string>

namespace vorlix::storage {
class TAFSDatabase;
} // namespace vorlix::storage

namespace vorlix::console {

// "----+---10----+---20" and so on to 80.
std::string FingerRulerLine();

class TFormEditFinger : public TPropertyDialog {
public:
    // Loads the reply of the mailbox (its name in lower case) and sets the caption
    // "Finger Editor (" + name + ")".
    TFormEditFinger(storage::TAFSDatabase& database, const std::string& mailbox,
                    QWidget* parent = nullptr);

    const std::string& MailboxName() const { return m_name; }
    bool Modified() const;

    QLabel* LabelRuler = nullptr;
    QPlainTextEdit* MemoReply = nullptr;
    QStatusBar* StatusBar = nullptr;

protected:
    // Escape closes the editor as its close button does, with the same question.
    void reject() override;
    void closeEvent(QCloseEvent* event) override;

private:
    // Whether the editor may close: the question for a changed text, and the writing.
    bool MayClose();
    void ShowCursorPosition();

    storage::TAFSDatabase& m_database;
    std::string m_name;
};

// Opens the reply editor of the mailbox without blocking (the mailbox dialog's finger button)
// on the server's database; nullptr when there is none.
TFormEditFinger* ShowFingerEditor(const std::string& mailbox);

} // namespace vorlix::console
