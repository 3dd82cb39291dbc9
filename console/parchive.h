// parchive.h - the archive dialog TFormPropertiesArchive ("Archive Properties"): an archive's
// name, description, visibility, owner, default message and reply address; who may retrieve
// from it (members) and who may add to it (administrators); its report, filter, message expiry
// and aliases.
//
// Opening makes the mailslot an archive at once (kind 40, storing nothing, forwarding nothing,
// no password), also when the dialog is cancelled. OK renames it when the name changed (a
// refused rename keeps the old name, after an error box), rebuilds its member records from the
// two lists (an address on both gets both flags) and writes its own file.
//
// The archive is live (archive commands read its members on the router thread): the dialog
// reads and writes its fields and members under the mailslot's lock. Main thread only.
#pragma once

#include "console/mailcontrols.h"
#include "console/propdialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>

#include <cstdint>
#include <memory>
#include <string>

namespace vorlix::storage {
class TConfig;
class TConfigMailslot;
} // namespace vorlix::storage

namespace vorlix::console {

inline constexpr const char* kArchiveNotRenamed =
    "The archive could not be renamed: its store could not take the new name";

class TFormPropertiesArchive : public TPropertyDialog, public TMailslotExpiry {
public:
    static constexpr int kHelpContext = 20060;

    TFormPropertiesArchive(storage::TConfig& config,
                           std::shared_ptr<storage::TConfigMailslot> archive,
                           QWidget* parent = nullptr);

    void LoadSettings() override;
    // A name that cannot be used, or that another mailslot has, keeps the dialog open.
    bool ValidateSettings() override;
    void ApplySettings() override;

    void UpdateEnables();
    void EditNameExit();
    // "&Add" on either page: the combo's text, unless blank or already listed (same address).
    void ButtonAddClick();
    void ButtonAddAdministratorClick();
    void ButtonDeleteClick();
    void ButtonDeleteAdministratorClick();
    void ButtonFilterClick();
    void ButtonReportClick();

    const std::string& Filter() const { return m_filter; }

    QTabWidget* PageControl = nullptr;
    // "Archive"
    QLineEdit* EditName = nullptr;
    QLineEdit* EditDescription = nullptr;
    QCheckBox* CheckProxy = nullptr;
    QCheckBox* CheckDefault = nullptr;
    QLineEdit* EditDefault = nullptr;
    QComboBox* ComboVisibility = nullptr;
    QComboBox* ComboOwner = nullptr;
    QCheckBox* CheckReplyTo = nullptr;
    QLineEdit* EditReplyTo = nullptr;
    // "Members"
    QCheckBox* CheckMembers = nullptr;
    QListWidget* ListMembers = nullptr;
    QComboBox* ComboUser = nullptr;
    QPushButton* ButtonAdd = nullptr;
    QPushButton* ButtonDelete = nullptr;
    QPushButton* ButtonReport = nullptr;
    // "Administrators"
    QCheckBox* CheckAdministrators = nullptr;
    QListWidget* ListAdministrators = nullptr;
    QComboBox* ComboAdministrator = nullptr;
    QPushButton* ButtonAddAdministrator = nullptr;
    QPushButton* ButtonDeleteAdministrator = nullptr;
    QPushButton* ButtonFilter = nullptr;
    // "Auto Expiry": the controls of TMailslotExpiry
    // "Aliases"
    QPlainTextEdit* MemoAliases = nullptr;

private:
    storage::TConfig& m_config;
    std::shared_ptr<storage::TConfigMailslot> m_archive;
    std::string m_rememberedName;
    std::string m_filter;
    std::int32_t m_owner = 0;
};

// The entry routine on the server's configuration: true on OK; after a rename the name holds
// the new name. False, and nothing shown, when no mailslot has the name.
bool ShowArchiveProperties(std::string& archiveName);

} // namespace vorlix::console
