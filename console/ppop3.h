// ppop3.h - the POP3 collection dialogs. TFormPropertiesPOP3 ("POP3 Collection Properties")
// lists the remote POP3 accounts the collector fetches mail from and switches collection on or
// off as a whole; TFormPropertiesPOP3Account ("POP3 Account Properties") edits one account.
//
// The list dialog works on a private list of the configuration's own account objects (shared,
// not copied): OK replaces the configuration's list by it under the configuration lock, Cancel
// leaves the list as it was. The account dialog reads the account and writes it back under the
// configuration lock, the lock under which a collection run copies its account and writes its
// status; a run under way keeps its own copy. Neither dialog saves the configuration: its
// periodic save (or the save at server end) writes the accounts. Main thread only.
#pragma once

#include "console/propdialog.h"
#include "storage/configpop3.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTreeWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vorlix::storage {
class TConfig;
}

namespace vorlix::console {

inline constexpr const char* kPOP3ClearMemoryQuestion =
    "Clearing the mailbox memory will result in all pending messages being re-examined for "
    "download.  Continue?";
inline constexpr const char* kPOP3NoRcptFieldsWarning =
    "You should enter at least one field, or the message may not be routed";
inline constexpr const char* kPOP3NoFilter = "No filter defined";

class TFormPropertiesPOP3Account : public TPropertyDialog {
public:
    static constexpr int kHelpContext = 30040;

    // config: the configuration whose lock guards the account (none: no lock).
    TFormPropertiesPOP3Account(storage::TConfigPOP3& account, storage::TConfig* config,
                               QWidget* parent = nullptr);

    void LoadSettings() override;
    void ApplySettings() override;

    // Handlers.
    void UpdateEnables();
    void ButtonFilterClick();
    void ButtonClearClick();
    void MemoRcptFieldsExit();

    // The status line of an account.
    static std::string StatusText(const storage::TConfigPOP3& account);
    // Recipients as the combo shows them ("a, b") and as it reads them back (split at commas
    // outside double quotes, trimmed, empty items dropped).
    static std::string JoinRecipients(const storage::TConfigLines& recipients);
    static storage::TConfigLines SplitRecipients(const std::string& text);
    // Removes every entry of the account's collection store; false when there is no store.
    static bool ClearAccountMemory(const std::string& account);

    QTabWidget* PageControl = nullptr;
    QWidget* TabSheetAccount = nullptr;
    QWidget* TabSheetRouting = nullptr;
    QWidget* TabSheetFiltering = nullptr;

    QCheckBox* CheckEnable = nullptr;
    QLineEdit* EditAccount = nullptr;
    QLineEdit* EditServer = nullptr;
    QLineEdit* EditPassword = nullptr;
    QCheckBox* CheckLocal = nullptr;
    QCheckBox* CheckLeaveOnServer = nullptr;
    QSpinBox* EditFrequency = nullptr;
    QCheckBox* CheckDeleteAfter = nullptr;
    QSpinBox* EditDeleteAfter = nullptr;
    QLabel* LabelStatus = nullptr;
    QPushButton* ButtonClear = nullptr;

    QRadioButton* RadioRecipient = nullptr;
    QComboBox* ComboRecipient = nullptr;
    QRadioButton* RadioRouting = nullptr;
    QRadioButton* RadioIgnoreNonLocal = nullptr;
    QRadioButton* RadioAssumeLocal = nullptr;
    QRadioButton* RadioForwardNonLocal = nullptr;
    QRadioButton* RadioHeaderFields = nullptr;
    QPlainTextEdit* MemoRcptFields = nullptr;
    QRadioButton* RadioDemonENV = nullptr;
    QRadioButton* RadioReceivedHeader = nullptr;

    QCheckBox* CheckEnableFiltering = nullptr;
    QLabel* LabelFilter = nullptr;
    QPushButton* ButtonFilter = nullptr;
    QSpinBox* EditMaxSize = nullptr;
    QCheckBox* CheckKill = nullptr;
    QCheckBox* CheckNotify = nullptr;
    QCheckBox* CheckSendSummary = nullptr;
    QComboBox* ComboSummaryTo = nullptr;

    // The dialog's copy of the filter, written back on OK.
    std::string m_Filter;

private:
    void ShowFilter();

    storage::TConfigPOP3& m_account;
    storage::TConfig* m_config;
    // The account as loaded, and the texts its two boxes showed.
    std::string m_loadedAccount;
    QString m_loadedUser;
    QString m_loadedServer;
};

class TFormPropertiesPOP3 : public TPropertyDialog {
public:
    static constexpr int kHelpContext = 30039;
    using TEditAccount = std::function<bool(storage::TConfigPOP3& account)>;

    // editAccount: the account dialog (empty: ShowPOP3AccountProperties).
    explicit TFormPropertiesPOP3(storage::TConfig& config, TEditAccount editAccount = {},
                                 QWidget* parent = nullptr);
    ~TFormPropertiesPOP3() override;

    void LoadSettings() override;
    void ApplySettings() override;

    void FillRows();
    void ListViewAccountsChange();
    void ButtonAddClick();
    void ButtonPropertiesClick();
    void ButtonDeleteClick();

    // The picture of an account's row: 1 local, plus 2 inactive; 4 or 5 (4 plus the local bit)
    // after an error.
    static int AccountImage(const storage::TConfigPOP3& account);
    // "Routed", or "Rcpt (" + the recipients joined by ", " + ")".
    static std::string RoutingText(const storage::TConfigPOP3& account);
    static int RowImage(const QTreeWidgetItem* row);

    const std::vector<std::shared_ptr<storage::TConfigPOP3>>& Accounts() const {
        return m_accounts;
    }

    QTabWidget* PageControl = nullptr;
    QWidget* TabSheetAccounts = nullptr;
    QCheckBox* CheckEnable = nullptr;
    QTreeWidget* ListViewAccounts = nullptr;
    QPushButton* ButtonAdd = nullptr;
    QPushButton* ButtonProperties = nullptr;
    QPushButton* ButtonDelete = nullptr;

private:
    storage::TConfig& m_config;
    TEditAccount m_editAccount;
    std::vector<std::shared_ptr<storage::TConfigPOP3>> m_accounts;
};

// The list dialog on the server's configuration; true on OK.
bool ShowPOP3Properties();
// The account dialog on one account, under the server configuration's lock; true on OK.
bool ShowPOP3AccountProperties(storage::TConfigPOP3& account);

} // namespace vorlix::console
