// puser.h - the user dialog TFormPropertiesUser ("User Properties"): one administration or web
// user's login name, full name, password, home-page folder, the newsgroups it may read and
// post to, and its remote-configuration privileges (UserPrivileges, a check list in
// alphabetical order).
//
// A user without a name is offered "user", "user1", ... (the first no other user has). While
// the typed name is another user's, OK is disabled; leaving the field with another user's name
// or with characters other than letters, digits, "-" and "_" restores the name as loaded with a
// warning. The password is shown only in a masked box, and the guest's cannot be set.
//
// The user may be one of the configuration's live list: the dialog reads it, and writes it on
// OK, under the configuration lock. Main thread only.
#pragma once

#include "console/propdialog.h"
#include "storage/configuser.h"
#include "storage/misclists.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>

#include <string>

namespace vorlix::storage {
class TConfig;
}

namespace vorlix::console {

// The privileges a user may hold, text to bit, sorted without regard to letter case.
const storage::TVocabulary& UserPrivileges();

inline constexpr const char* kUserNotUnique = "\"%s\" was not a unique user name";
inline constexpr const char* kUserNotValid = "\"%s\" is not a valid user name";

class TFormPropertiesUser : public TPropertyDialog {
public:
    static constexpr int kHelpContext = 30251;

    TFormPropertiesUser(storage::TConfig& config, storage::TConfigUser& user,
                        QWidget* parent = nullptr);

    void LoadSettings() override;
    void ApplySettings() override;

    // Typing in the name: OK only while no other user has it.
    void EditNameChange();
    // Leaving the name: another user's name or an invalid one is refused with a warning.
    void EditNameExit();
    // The name as loaded (after the "user", "user1", ... rule).
    const std::string& LoadedName() const { return m_loadedName; }

    QLineEdit* EditName = nullptr;
    QLineEdit* EditDescription = nullptr;
    QLineEdit* EditPassword = nullptr;
    QLineEdit* EditHomepages = nullptr;
    QPushButton* ButtonBrowse = nullptr;
    QTabWidget* PageControl = nullptr;
    QWidget* TabSheetNews = nullptr;
    QWidget* TabSheetWeb = nullptr;
    QPlainTextEdit* MemoReadGroups = nullptr;
    QPlainTextEdit* MemoPostGroups = nullptr;
    QListWidget* CheckListPrivileges = nullptr;

private:
    // True when a user other than the guest has the name.
    bool NameTaken(const std::string& name) const;
    // True when another user than the one loaded has the name.
    bool NameOfAnother(const std::string& name) const;

    storage::TConfig& m_config;
    storage::TConfigUser& m_user;
    std::string m_loadedName;
};

// Runs the user dialog on the user, on the server's configuration; true on OK, when the
// fields have been written back.
bool EditUserProperties(storage::TConfigUser& user);

} // namespace vorlix::console
