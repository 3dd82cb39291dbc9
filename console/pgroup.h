// pgroup.h - the newsgroup dialogs: "News Group" (TFormPropertiesNewsgroup) for a subscribed
// group or the default newsgroup settings, and "Local News Group" (TFormPropertiesLocalGroup)
// for a local one, opened by EditNewsgroup.
//
// The newsgroup dialog shows the download settings of the group when it has its own, else the
// defaults (greyed); "Override Default Properties" switches between them. The priority moves
// between "High" and "Low" and no further. "Reset Date/Numbers" clears the last collection time
// and the server's article number at once, after its question. OK writes every control into the
// group (or the default settings) and saves the configuration; Cancel changes nothing else.
// The local group dialog edits storage, the longest article and the gateways; controls it hides
// keep their loaded values; it saves nothing itself.
// Main thread only.
#pragma once

#include "console/mailgatelist.h"
#include "console/propdialog.h"
#include "storage/confignews.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QToolButton>

#include <memory>
#include <string>

namespace vorlix::storage {
class TConfig;
}

namespace vorlix::console {

inline constexpr const char* kResetQuestion = "Are you sure you wish to reset the collection date?";
inline constexpr const char* kNoCollectionYet = "No collection yet";

// "Last News Collection": kNoCollectionYet up to 1 January 1981, else the local time and the
// UTC time ("Monday March 4, at 14:03 (13:03 GMT)").
std::string LastCollectionText(double lastCollectionUtc);
// "Article Range" of the group's store: "low - high (count)"; "1 - 0 (0)" when empty.
std::string ArticleRangeText(const std::string& group);

class TFormPropertiesNewsgroup : public TPropertyDialog {
public:
    // group: the configured group, or null for the default newsgroup settings.
    TFormPropertiesNewsgroup(storage::TConfig& config,
                             std::shared_ptr<storage::TConfigNewsgroup> group,
                             QWidget* parent = nullptr);

    void LoadSettings() override;
    void ApplySettings() override;

    void CheckOverrideClick();
    void CheckAgeCutoffClick();
    void CheckSizeCutoffClick();
    void PriorityClick(bool up);
    void ButtonResetClick();
    void ButtonFilterClick();

    int Priority() const { return m_priority; }
    const std::string& Filter() const { return m_filter; }

    QTabWidget* PageControl = nullptr;
    QWidget* TabSheetProperties = nullptr;
    QWidget* TabSheetDownload = nullptr;
    QWidget* TabSheetMailGateway = nullptr;
    QWidget* TabSheetNewsGateway = nullptr;
    QComboBox* ComboHost = nullptr;
    QCheckBox* CheckActive = nullptr;
    QCheckBox* CheckOverride = nullptr;
    QLineEdit* EditPriority = nullptr;
    QToolButton* ButtonPriorityUp = nullptr;
    QToolButton* ButtonPriorityDown = nullptr;
    QLabel* LabelServerNumber = nullptr;
    QLabel* LabelArticleRange = nullptr;
    QLabel* LabelLastCollection = nullptr;
    QPushButton* ButtonReset = nullptr;
    QPushButton* ButtonFilter = nullptr;
    QCheckBox* CheckAgeCutoff = nullptr;
    QSpinBox* EditAgeCutoff = nullptr;
    QCheckBox* CheckSizeCutoff = nullptr;
    QSpinBox* EditSizeCutoff = nullptr;
    QSpinBox* EditStorageTime = nullptr;
    QCheckBox* CheckEnableNMGateway = nullptr;
    TMailGatewayList* MailGateways = nullptr;
    QCheckBox* CheckEnableMNGateway = nullptr;
    QCheckBox* CheckLocalGateway = nullptr;
    QLineEdit* EditAddress = nullptr;

private:
    storage::TConfigNewsgroup& Target();
    void LoadDownload(const storage::TConfigNewsgroup& source);
    void UpdateDownloadEnabled();
    void ShowPriority();
    void ShowCollectionState();

    storage::TConfig& m_config;
    std::shared_ptr<storage::TConfigNewsgroup> m_group; // null: the default settings
    std::shared_ptr<storage::TConfigNewsgroup> m_defaults;
    int m_priority = 2;
    std::string m_filter;
};

class TFormPropertiesLocalGroup : public TPropertyDialog {
public:
    TFormPropertiesLocalGroup(storage::TConfig& config, storage::TConfigNewsgroup& group,
                              QWidget* parent = nullptr);

    void LoadSettings() override;
    void ApplySettings() override;

    QTabWidget* PageControl = nullptr;
    QSpinBox* EditStorageTime = nullptr;
    QSpinBox* EditMaxLines = nullptr;
    QLabel* LabelArticleRange = nullptr;
    QPushButton* ButtonReset = nullptr;
    QCheckBox* CheckPost = nullptr;
    QCheckBox* CheckLocalGateway = nullptr;
    QCheckBox* CheckEnableNMGateway = nullptr;
    TMailGatewayList* MailGateways = nullptr;
    QCheckBox* CheckEnableMNGateway = nullptr;
    QLineEdit* EditAddress = nullptr;

private:
    storage::TConfig& m_config;
    storage::TConfigNewsgroup& m_group;
};

// Opens the dialog of the named group (empty: the default settings) on the server's
// configuration; an unknown name does nothing. True on OK.
bool EditNewsgroup(const std::string& name);
// The same on a given configuration; true when OK was pressed.
bool EditNewsgroupIn(storage::TConfig& config, const std::string& name);

} // namespace vorlix::console
