// pmlist.h - the mailing-list dialog TFormPropertiesMailinglist ("Mailing List Properties"): a
// list's name, description, maintainer, visibility and owner; its members with their own
// dialog, import and export; access and message options; tag, notice templates, digests,
// alternative names, the address check and exploding.
//
// Members are copied from the live list under its lock when the dialog opens and reach the
// member box in batches on the main thread, so a list of many thousands opens at once. OK
// applies to the live list only what the dialog did: deleted members are removed, edited ones
// take the edited fields, new and imported ones are added (an address that is a member already
// is not added twice); what the router changed meanwhile (subscriptions by mail, post counters)
// stays. Pressing OK while members are still arriving is safe: members not yet shown are
// untouched. Member passwords are never shown in clear. Main thread only.
#pragma once

#include "console/propdialog.h"
#include "storage/configreport.h"
#include "storage/subscriber.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTimeEdit>
#include <QTimer>
#include <QTreeWidget>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vorlix::storage {
class TConfig;
class TConfigMailslot;
} // namespace vorlix::storage

namespace vorlix::console {

inline constexpr const char* kExportFilter =
    "Email Address Only|*.TXT|%s Format|*.TXT|Header Format|*.TXT";

// One row of the member box: the record as shown and edited, and what it was when loaded.
class TSubscriberItem : public QTreeWidgetItem {
public:
    TSubscriberItem(storage::TSubscriber record, bool isNew);
    // The column texts from the record.
    void Refresh();
    storage::TSubscriber m_Record;
    storage::TSubscriber m_Original;
    std::string m_OriginalKey;
    bool m_New;
};

class TFormPropertiesMailinglist : public TPropertyDialog {
public:
    static constexpr int kHelpContext = 20020;
    static constexpr int kNoSort = 99;
    static constexpr int kLoadBatch = 500;

    TFormPropertiesMailinglist(storage::TConfig& config,
                               std::shared_ptr<storage::TConfigMailslot> list,
                               QWidget* parent = nullptr);

    void LoadSettings() override;
    void ApplySettings() override;

    // One export line of the member in format 1, 2 or 3.
    static std::string ExportLine(const storage::TSubscriber& member, int format);

    void UpdateEnables();
    void EditNameExit();
    void UpdateSubCount();
    void AutoSizeColumns();
    void HeaderControlSubscribersSectionClick(int section);
    void ButtonPropertiesClick();
    void ButtonAddSubsClick();
    void ButtonDelSubsClick();
    void ButtonNewSubsPropertiesClick();
    void ButtonGuestSubsPropertiesClick();
    void ButtonReportClick();
    void ButtonFilterClick();
    void ButtonBrowseTagClick();
    void ButtonSendDigestNowClick();
    void ButtonSendVerifyClick();
    void Exporttofile1Click();
    void Import1Click();
    // Adds the next batch of loaded members; true while more remain.
    bool LoadNextBatch();
    bool Loading() const { return m_next < m_loaded.size(); }
    std::vector<TSubscriberItem*> Items() const;
    std::vector<TSubscriberItem*> SelectedItems() const;
    int SortTag() const { return m_sortTag; }

    QTabWidget* PageControl = nullptr;
    // "List"
    QLineEdit* EditName = nullptr;
    QLineEdit* EditDescription = nullptr;
    QComboBox* ComboMaintainer = nullptr;
    QComboBox* ComboVisibility = nullptr;
    QComboBox* ComboOwner = nullptr;
    QRadioButton* RadioDistAll = nullptr;
    QRadioButton* RadioDistEven = nullptr;
    // "Subscribers"
    QTreeWidget* ListBoxSubscribers = nullptr;
    QLabel* LabelSubCount = nullptr;
    QPushButton* ButtonProperties = nullptr;
    QPushButton* ButtonAddSubs = nullptr;
    QPushButton* ButtonDelSubs = nullptr;
    QPushButton* ButtonReport = nullptr;
    QAction* PProperties = nullptr;
    QAction* PDelete = nullptr;
    QAction* PNew = nullptr;
    QAction* Exporttofile1 = nullptr;
    QAction* Import1 = nullptr;
    // "Access"
    QCheckBox* CheckMailSubscription = nullptr;
    QCheckBox* CheckProxy = nullptr;
    QCheckBox* CheckProxyAdministrator = nullptr;
    QCheckBox* CheckModerated = nullptr;
    QComboBox* ComboModerator = nullptr;
    QCheckBox* CheckConfirm = nullptr;
    QPushButton* ButtonNewSubsProperties = nullptr;
    QPushButton* ButtonGuestSubsProperties = nullptr;
    QCheckBox* CheckSecurity = nullptr;
    // "Messages"
    QRadioButton* RadioReplyAuthor = nullptr;
    QRadioButton* RadioReplyList = nullptr;
    QRadioButton* RadioReplyOther = nullptr;
    QRadioButton* RadioReplyDefault = nullptr;
    QComboBox* ComboReplyTo = nullptr;
    QRadioButton* RadioFromAuthor = nullptr;
    QRadioButton* RadioFromList = nullptr;
    QCheckBox* CheckNoDeliveryTickets = nullptr;
    QPushButton* ButtonFilter = nullptr;
    QCheckBox* CheckExplode = nullptr;
    QSpinBox* EditExplodeCycle = nullptr;
    // "General"
    QPlainTextEdit* MemoTag = nullptr;
    QCheckBox* CheckAddTag = nullptr;
    QCheckBox* CheckTagFile = nullptr;
    QLineEdit* EditTagFile = nullptr;
    QPushButton* ButtonBrowseTag = nullptr;
    QCheckBox* CheckWelcome = nullptr;
    QCheckBox* CheckGoodbye = nullptr;
    QCheckBox* CheckHelp = nullptr;
    QCheckBox* CheckAck = nullptr;
    QPushButton* ButtonEditWelcome = nullptr;
    QPushButton* ButtonEditGoodbye = nullptr;
    QPushButton* ButtonEditHelp = nullptr;
    QPushButton* ButtonEditAck = nullptr;
    // "Digests"
    QCheckBox* CheckDigest = nullptr;
    QCheckBox* CheckDigestTime = nullptr;
    QSpinBox* EditDigestTime = nullptr;
    QCheckBox* CheckDigestSize = nullptr;
    QSpinBox* EditDigestSize = nullptr;
    QCheckBox* CheckDigestContents = nullptr;
    QDateEdit* DateTimeDigestDate = nullptr;
    QTimeEdit* DateTimeDigestTime = nullptr;
    QLabel* LabelLastDelivery = nullptr;
    QPushButton* ButtonSendDigestNow = nullptr;
    // "Aliases"
    QPlainTextEdit* MemoAliases = nullptr;
    // "Addresses"
    QCheckBox* CheckAutoVerify = nullptr;
    QSpinBox* EditVerifyDays = nullptr;
    QDateEdit* DateTimeVerify = nullptr;
    QLabel* VerifyMessageDate = nullptr;
    QPushButton* ButtonSendVerify = nullptr;

private:
    void AppendItem(TSubscriberItem* item);
    void ApplyMembers();

    storage::TConfig& m_config;
    std::shared_ptr<storage::TConfigMailslot> m_list;
    std::string m_rememberedName;
    std::string m_filter;
    std::int32_t m_owner = 0;
    storage::TSubscriber m_default;
    storage::TSubscriber m_guest;
    storage::TEventReport m_report;
    std::vector<storage::TSubscriber> m_loaded;
    std::size_t m_next = 0;
    std::vector<std::string> m_deletedKeys;
    int m_sortTag = kNoSort;
    QTimer m_loader;
};

// The entry routine: true on OK; after a rename the name holds the new name. False when there
// is no such mailslot.
bool ShowMailingListProperties(std::string& listName);

} // namespace vorlix::console
