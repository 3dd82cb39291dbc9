// pinbox.h - the inbox dialog TFormPropertiesInbox ("Inbox Properties"): the server-wide settings
// of incoming mail: what happens to mail for unknown local users, the sender and recipient
// barring lists with the barring reply, the address rewriting expressions, the message sorting
// rules, the size limit with the splitting into MIME partials, the copy of all incoming mail and
// the maximum number of mail hops. OK writes the settings (one swap of the settings snapshot) and
// saves the configuration; Cancel changes nothing. Main thread only.
#pragma once

#include "console/propdialog.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTreeWidget>

#include <cstdint>
#include <string>

namespace vorlix::storage {
class TConfig;
}

namespace vorlix::console {

class TFormPropertiesInbox : public TPropertyDialog {
public:
    static constexpr int kHelpContext = 30009;
    // The example row of "&Add" on the rewriting page.
    static constexpr const char* kSamplePattern = "*@old.example.com";
    static constexpr const char* kSampleReplacement = "$@new.example.com";
    static constexpr const char* kSortingFilterCaption = "Message Sorting Filter";
    static constexpr const char* kNewRuleRecipients = "recipient";
    static constexpr const char* kDefaultTemplate = "<default>";
    // The size a ticked limit starts from when it was 0, in kilobytes.
    static constexpr int kDefaultMessageSize = 1024;
    static constexpr int kMinimumMessageSize = 128;
    static constexpr int kMaximumMessageSize = 99999;

    explicit TFormPropertiesInbox(storage::TConfig& config, QWidget* parent = nullptr);
    ~TFormPropertiesInbox() override;

    void LoadSettings() override;
    void ApplySettings() override;

    // Handlers.
    void RadioReturnClick();
    void UdateEnablesClick();
    void ButtonAddExpressionClick();
    void ButtonDeleteExpressionsClick();
    void ListExpressionsChange();
    void ButtonAddRuleClick();
    void ButtonEditClick();
    void ButtonDeleteRuleClick();
    void ListViewSortingChange();
    void ButtonReportClick();

    // The bounce option the radios stand for; the loaded value when none is checked (a stored
    // value that has no radio of its own).
    std::int32_t BounceOption() const;

    QTabWidget* PageControl = nullptr;
    QWidget* TabSheetUndelivered = nullptr;
    QWidget* TabSheetBarring = nullptr;
    QWidget* TabSheetRewriting = nullptr;
    QWidget* TabSheetSorting = nullptr;
    QWidget* TabSheetOptions = nullptr;

    QRadioButton* RadioReturn = nullptr;
    QRadioButton* RadioDeliveryReport = nullptr;
    QRadioButton* RadioForwardUser = nullptr;
    QComboBox* ComboBounceUser = nullptr;
    QRadioButton* RadioReAddress = nullptr;
    QLineEdit* EditReAddress = nullptr;
    QRadioButton* RadioCreate = nullptr;
    QComboBox* ComboTemplate = nullptr;
    QRadioButton* RadioOutbox = nullptr;

    QPlainTextEdit* MemoBar = nullptr;
    QPlainTextEdit* MemoBarRcpt = nullptr;
    QLineEdit* EditKillMess = nullptr;
    QPushButton* ButtonReport = nullptr;

    QTreeWidget* ListViewExpressions = nullptr;
    QLineEdit* EditExpression = nullptr;
    QLineEdit* EditRewrite = nullptr;
    QPushButton* ButtonAddExpression = nullptr;
    QPushButton* ButtonDeleteExpressions = nullptr;

    QTreeWidget* ListViewSorting = nullptr;
    QComboBox* ComboSortingRecipients = nullptr;
    QPushButton* ButtonAddRule = nullptr;
    QPushButton* ButtonEdit = nullptr;
    QPushButton* ButtonDeleteRule = nullptr;

    QCheckBox* CheckBoxLimitSize = nullptr;
    QSpinBox* EditMessageSize = nullptr;
    QCheckBox* CheckBreak = nullptr;
    QCheckBox* CheckBoxForward = nullptr;
    QComboBox* ComboForward = nullptr;
    QSpinBox* EditHops = nullptr;

private:
    QTreeWidgetItem* AddRow(QTreeWidget* list, const QString& first, const QString& second);
    QTreeWidgetItem* SelectedRow(QTreeWidget* list) const;

    storage::TConfig& m_config;
    QButtonGroup* m_bounceGroup = nullptr;
    std::int32_t m_loadedBounceOption = 1;
    bool m_updating = false;
};

// Runs the inbox dialog on the server's configuration; true on OK.
bool ShowInboxProperties();

} // namespace vorlix::console
