// usermgr.h - the user manager TFormUsers ("User Manager"): the configuration's users in list
// order (the first is the administrator), with "&Add", "&Copy", "&Remove", "&Properties" and
// "&Guests" (the guest user's properties). It works on the live user list: a new or copied user
// joins it on OK through TConfig::AddUser (which gives it an id no other user has, never the
// administrator's 0 or the guest's -1); a removed user leaves it at once through
// TConfig::RemoveUser (its mailslots lose their owner) and is freed when no session holds it any
// more. The configuration is written by its periodic save. Main thread only.
#pragma once

#include "storage/configuser.h"

#include <QDialog>
#include <QPushButton>
#include <QTreeWidget>

#include <functional>
#include <memory>

namespace vorlix::storage {
class TConfig;
}

namespace vorlix::console {

inline constexpr const char* kCannotDeleteAdministrator = "Cannot delete the administrator";
inline constexpr const char* kDeleteSelectedUsers = "Delete Selected Users?";

class TFormUsers : public QDialog {
public:
    static constexpr int kHelpContext = 30250;
    // The user dialog the buttons open (EditUserProperties unless a test replaces it).
    using TUserEditor = std::function<bool(storage::TConfigUser& user)>;

    explicit TFormUsers(storage::TConfig& config, QWidget* parent = nullptr);
    ~TFormUsers() override;

    void SetUserEditor(TUserEditor editor) { m_editor = std::move(editor); }

    void FillUsers();
    void ButtonAddClick();
    void ButtonCopyClick();
    void ButtonRemoveClick();
    void ButtonPropertiesClick();
    void ButtonGuestsClick();
    void ButtonHelpClick();

    // The user of a row (null for none).
    std::shared_ptr<storage::TConfigUser> UserOfRow(const QTreeWidgetItem* row) const;

    QTreeWidget* ListViewUsers = nullptr;
    QPushButton* ButtonAdd = nullptr;
    QPushButton* ButtonCopy = nullptr;
    QPushButton* ButtonRemove = nullptr;
    QPushButton* ButtonProperties = nullptr;
    QPushButton* ButtonGuests = nullptr;
    QPushButton* ButtonDone = nullptr;
    QPushButton* ButtonHelp = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QTreeWidgetItem* AddRow(const std::shared_ptr<storage::TConfigUser>& user);
    void RefreshRow(QTreeWidgetItem* row);
    // Adds the user through the dialog; on OK it joins the list and gets a focused row.
    void AddThroughDialog(const std::shared_ptr<storage::TConfigUser>& user);

    storage::TConfig& m_config;
    TUserEditor m_editor;
};

// Runs the user manager on the server's configuration ("&Done" closes it).
void ShowUserManager();

} // namespace vorlix::console
