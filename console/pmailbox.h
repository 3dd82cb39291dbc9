// pmailbox.h - the mailbox dialog TFormPropertiesMailbox ("Mailbox Properties") and the
// postmaster dialog TFormPropertiesPostmaster ("Postmaster Mailbox Properties").
//
// The mailbox dialog edits a user mailbox on five pages: its name, description, POP3 password,
// visibility and owner; where copies of its mail go and whether it keeps them, its finger reply,
// delivery receipts, automatic reply and filter; its aliases; message expiry; and the gateway
// to text-file mail programs with the real path the files go to. OK renames the mailbox with its
// store and files (a rename the store refuses keeps the old name, after an error box), writes
// the fields, the mailbox's own file and the configuration, and refreshes the tray menu.
//
// The postmaster dialog edits the password and description of "postmaster" and whether its mail
// is stored or forwarded to one local mailbox; OK marks the mailslot changed for its lazy save.
//
// The mailslots are live (the router reads them meanwhile): the dialogs read and write their
// fields and members under the mailslot's lock. Passwords are shown as "*". Main thread only.
#pragma once

#include "console/mailcontrols.h"
#include "console/propdialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>

#include <cstdint>
#include <memory>
#include <string>

namespace vorlix::storage {
class TAFSDatabase;
class TConfig;
class TConfigMailslot;
} // namespace vorlix::storage

namespace vorlix::console {

inline constexpr const char* kMailboxNameInUse = "This mailbox name is already in use";
inline constexpr const char* kCannotCopyToSelf = "Cannot send a copy to this mailbox";
inline constexpr const char* kMailboxNotRenamed =
    "The mailbox could not be renamed: its store could not take the new name";
inline constexpr const char* kPostmasterNoTarget = "Choose the mailbox to forward to";

class TFormPropertiesMailbox : public TPropertyDialog, public TMailslotExpiry {
public:
    static constexpr int kHelpContext = 20001;

    // database: where the gateway directory is resolved (null: the message database).
    TFormPropertiesMailbox(storage::TConfig& config,
                           std::shared_ptr<storage::TConfigMailslot> mailbox,
                           storage::TAFSDatabase* database = nullptr, QWidget* parent = nullptr);

    void LoadSettings() override;
    // ButtonOKClick's checks: the name taken by another mailslot (letter case ignored, so a
    // change of case alone cannot be saved), an unusable name, a copy to itself.
    bool ValidateSettings() override;
    void ApplySettings() override;

    void UpdateEnables();
    void EditNameExit();
    void UpdateRealGateway();
    void ButtonFingerClick();
    void ButtonFilterClick();
    void ButtonEditAutoresponderClick();

    // The real path of the gateway files as the host names them: the directory resolved against
    // the database, joined with the name and "\*.txt" (queue), ".txt" (route) or "\*.cnm"
    // (Pegasus), mapped onto the host path (below the database folder in lower case, "/"
    // separators); no trailing separator.
    enum class TGatewayMode { None, Route, Queue, Pegasus };
    static std::string RealGatewayPath(storage::TAFSDatabase* database,
                                       const std::string& directory, const std::string& name,
                                       TGatewayMode mode);

    const std::string& Filter() const { return m_filter; }

    QTabWidget* PageControl = nullptr;
    // "POP3 Mailbox"
    QLineEdit* EditName = nullptr;
    QLineEdit* EditDesc = nullptr;
    QLineEdit* EditPassword = nullptr;
    QComboBox* ComboVisibility = nullptr;
    QComboBox* ComboOwner = nullptr;
    // "Mail"
    QCheckBox* CheckForward = nullptr;
    QComboBox* ComboForward = nullptr;
    QCheckBox* CheckNotStore = nullptr;
    QPushButton* ButtonFinger = nullptr;
    QCheckBox* CheckBoxDeliveryTickets = nullptr;
    QCheckBox* CheckBoxAutoresponder = nullptr;
    QPushButton* ButtonEditAutoresponder = nullptr;
    QPushButton* ButtonFilter = nullptr;
    // "Aliases"
    QPlainTextEdit* MemoAliases = nullptr;
    // "Message Expiry": the controls of TMailslotExpiry
    // "Gateway"
    QCheckBox* CheckKA9Q = nullptr;
    QRadioButton* RadioKA9QRoute = nullptr;
    QRadioButton* RadioKA9QQueue = nullptr;
    QRadioButton* RadioKA9QPegasus = nullptr;
    QLineEdit* EditGatewayDirectory = nullptr;
    QPushButton* ButtonBrowseDirectory = nullptr;
    QLineEdit* EditRealGateway = nullptr;

private:
    TGatewayMode GatewayMode() const;

    storage::TConfig& m_config;
    std::shared_ptr<storage::TConfigMailslot> m_mailbox;
    storage::TAFSDatabase* m_database;
    std::string m_rememberedName;
    std::string m_filter;
    std::int32_t m_owner = 0;
};

class TFormPropertiesPostmaster : public TPropertyDialog {
public:
    static constexpr int kHelpContext = 20092;

    TFormPropertiesPostmaster(storage::TConfig& config,
                              std::shared_ptr<storage::TConfigMailslot> postmaster,
                              QWidget* parent = nullptr);

    void LoadSettings() override;
    // Forwarding with no mailbox chosen would stop storing and lose the mail: refused.
    bool ValidateSettings() override;
    void ApplySettings() override;
    void RadioClick();

    QLineEdit* EditPassword = nullptr;
    QLineEdit* EditDescription = nullptr;
    QRadioButton* RadioStore = nullptr;
    QRadioButton* RadioForward = nullptr;
    QComboBox* ComboForward = nullptr;

private:
    storage::TConfig& m_config;
    std::shared_ptr<storage::TConfigMailslot> m_postmaster;
};

// The entry routines on the server's configuration. The mailbox's: true on OK; after a rename
// the name holds the new name. False when there is no such mailslot.
bool ShowMailboxProperties(std::string& mailboxName);
bool ShowPostmasterProperties();

} // namespace vorlix::console
