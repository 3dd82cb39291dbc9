// rasentry.h - the phone-book entry dialog TFormRasEntry ("Dial-up Entry"): the entry's name and
// its values (phone number, connect and hang-up commands, the network interface the connection
// brings up), read from and written to the process's dial-up back-end (platform/dialup.h). The
// dial-up properties dialog opens it for "&New" and "&Edit", the installation wizard reuses it.
//
// With the "none" back-end there is no phone book: both routines do nothing and answer false,
// as on a machine without dial-up networking. A back-end's refusal is shown with its text and
// the dialog stays open. Main thread only.
#pragma once

#include "console/propdialog.h"
#include "platform/dialup.h"

#include <QLineEdit>

#include <memory>
#include <string>

namespace vorlix::console {

class TFormRasEntry : public TPropertyDialog {
public:
    static constexpr int kHelpContext = 30054;

    // newEntry: the name may be typed; otherwise it is the entry's and cannot change.
    TFormRasEntry(std::shared_ptr<platform::TDialupBackend> backend, std::string entry,
                  bool newEntry, QWidget* parent = nullptr);

    void LoadSettings() override;
    // Writes the entry to the phone book; a refusal keeps the dialog open.
    bool ValidateSettings() override;

    // The entry's name (after OK: the one written).
    const std::string& EntryName() const { return m_entry; }

    QLineEdit* EditEntryName = nullptr;
    QLineEdit* EditPhoneNumber = nullptr;
    QLineEdit* EditConnect = nullptr;
    QLineEdit* EditHangUp = nullptr;
    QLineEdit* EditInterface = nullptr;

private:
    std::shared_ptr<platform::TDialupBackend> m_backend;
    std::string m_entry;
    bool m_newEntry;
};

// Asks for a new entry of the default phone book; true when one was created (its name in
// entry).
bool NewPhonebookEntry(std::string& entry);
// Edits an entry of the default phone book; true when it was written.
bool EditPhonebookEntry(const std::string& entry);

} // namespace vorlix::console
