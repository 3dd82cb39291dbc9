// pserver.h - the "Server Properties" dialog (TFormPropertiesServer): the server-wide settings
// of the configuration on six pages (Server, Administration, LAN, Logging, Startup, Online),
// with the controls of settings no page shows kept hidden so that they go back unchanged.
//
// The start-up radio buttons act at once (SetStartupMode, startmode.h) and then show the mode
// really in force; Cancel puts back the mode of the dialog's opening. Everything else is
// written on OK only, in this order: the registry's "HideTrayIcon"; the settings (one
// TConfig::ChangeSettings); the log writer's new settings, taking effect with the next line;
// the store's directory cache; the local network list; the mail server name; the local date and
// time formats (only when changed, and only formats that can format the present moment); then
// the configuration is saved.
//
// Refused on OK, with an error box and nothing written: "Require Password" checked with an
// empty password. Passwords are masked and never shown in clear. Main thread only.
#pragma once

#include "console/propdialog.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>

#include <string>

namespace vorlix::storage {
class TConfig;
}

namespace vorlix::console {

// The page argument of EditServerProperties: the console opens the first page, the service
// dialogs the local-network page.
inline constexpr int kServerPageFirst = 0;
inline constexpr int kServerPageLAN = 3;

inline constexpr const char* kPasswordRequired =
    "A password must be given when access to the database is restricted";

class TFormPropertiesServer : public TPropertyDialog {
public:
    static constexpr int kHelpContext = 30001;

    explicit TFormPropertiesServer(storage::TConfig& config, QWidget* parent = nullptr);

    // Page 3 shows the "LAN" page first; any other the first page.
    void SelectPage(int page);

    void LoadSettings() override;
    bool ValidateSettings() override;
    void ApplySettings() override;

    // The start-up mode remembered at loading.
    int RememberedStartupMode() const { return m_startupMode; }

    QTabWidget* PageControl = nullptr;
    QWidget* TabSheetServer = nullptr;
    QWidget* TabSheetAdministration = nullptr;
    QWidget* TabSheetLAN = nullptr;
    QWidget* TabSheetLogging = nullptr;
    QWidget* TabSheetStartup = nullptr;
    QWidget* TabSheetOnline = nullptr;

    // Server.
    QLabel* LabelCap6 = nullptr;
    QLineEdit* EditHostName = nullptr;
    QPlainTextEdit* MemoAliases = nullptr;
    QLineEdit* EditServerName = nullptr;
    // Administration.
    QCheckBox* CheckPassword = nullptr;
    QLineEdit* EditPassword = nullptr;
    QSpinBox* EditCache = nullptr;
    QCheckBox* CheckSync = nullptr;
    QLineEdit* EditTimeHost = nullptr;
    QCheckBox* CheckSyncLocal = nullptr;
    QComboBox* ComboBoxDate = nullptr;
    QComboBox* ComboBoxTime = nullptr;
    QLineEdit* EditLocalDate = nullptr;
    QLineEdit* EditLocalTime = nullptr;
    // LAN.
    QPlainTextEdit* MemoLAN = nullptr;
    // Logging.
    QCheckBox* CheckStoreLog = nullptr;
    QLineEdit* EditLogFile = nullptr;
    QPushButton* ButtonLogFile = nullptr;
    QComboBox* ComboLogStyle = nullptr;
    QCheckBox* CheckNames = nullptr;
    // Startup.
    QLabel* LabelCap4 = nullptr;
    QButtonGroup* GroupStartup = nullptr;
    QRadioButton* RadioStartNone = nullptr;
    QRadioButton* RadioStartAllUsers = nullptr;
    QRadioButton* RadioStartCurrentUser = nullptr;
    QRadioButton* RadioStartService95 = nullptr;
    QRadioButton* RadioStartServiceNT = nullptr;
    QCheckBox* CheckIcon = nullptr;
    // Online.
    QLabel* LabelCap5 = nullptr;
    QButtonGroup* GroupNetwork = nullptr;
    QRadioButton* RadioNetDialup = nullptr;
    QRadioButton* RadioNetDirect = nullptr;
    QRadioButton* RadioNetNone = nullptr;
    QRadioButton* RadioNetSync = nullptr;
    QRadioButton* RadioNetVirtual = nullptr;
    QPushButton* ButtonEditSync = nullptr;
    // Hidden: settings of the services, kept as they are.
    QLineEdit* EditSMTPPort = nullptr;
    QLineEdit* EditPOP3Port = nullptr;
    QLineEdit* EditNNTPPort = nullptr;
    QLineEdit* EditFingerPort = nullptr;
    QLineEdit* EditLogPort = nullptr;
    QLineEdit* EditHTTPPort = nullptr;
    QLineEdit* EditLogPassword = nullptr;
    QLineEdit* EditKA9QDirectory = nullptr;
    QLineEdit* EditHTTPProxy = nullptr;
    QCheckBox* CheckBoxHTTPOnline = nullptr;
    QCheckBox* CheckAutoSMTP = nullptr;
    QCheckBox* CheckAutoPOP3 = nullptr;
    QCheckBox* CheckAutoNNTP = nullptr;
    QCheckBox* CheckAutoFinger = nullptr;
    QCheckBox* CheckAutoLog = nullptr;
    QCheckBox* CheckAutoKA9Q = nullptr;
    QCheckBox* CheckAutoHTTP = nullptr;

    // Handlers.
    void StartupRadioClick();
    void EditHostNameChange();
    void ComboBoxDateChange();
    void ComboBoxTimeChange();
    void ButtonLogFileClick();
    void ButtonEditSyncClick();
    void CheckPasswordClick();
    void CheckStoreLogClick();

    // Cancel (and closing the window) puts back the start-up mode of the opening.
    void reject() override;

private:
    QWidget* BuildServerPage();
    QWidget* BuildAdministrationPage();
    QWidget* BuildLANPage();
    QWidget* BuildLoggingPage();
    QWidget* BuildStartupPage();
    QWidget* BuildOnlinePage();
    void BuildHiddenControls();
    void ShowStartupMode(int mode);

    storage::TConfig& m_config;
    bool m_loading = false;
    int m_startupMode = 0;
    std::string m_domainName;
};

// Opens the dialog on the server's configuration, on the page given (kServerPageLAN for the
// local-network page): true when closed with OK. The console's properties of the server object
// use page 0; the service dialogs' "&Edit" beside the local-network choice uses page 3.
bool EditServerProperties(int page);

} // namespace vorlix::console
