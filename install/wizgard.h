// wizgard.h - the installation guide: run once after the programs have been copied, with the
// installation folder as its first argument. It leads through 17 pages and on "&Finish" writes
// the start-up entry, the database location and the "InstallWizard" profile, which the server
// applies at its next start and then deletes. At start it chains the product's uninstall entry
// so that uninstalling first runs the service uninstaller. Closing the form ends the program:
// exit status 0 after "&Finish", 1 after "&Cancel" (nothing more written).
#pragma once

#include <QWidget>

#include <functional>
#include <map>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QStackedWidget;

namespace vorlix::platform::ui {
class TApplication;
} // namespace vorlix::platform::ui

namespace vorlix::install {

inline constexpr const char* kUninstallKey =
    "\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Vorlix!";
inline constexpr const char* kUninstallString = "UninstallString";
inline constexpr const char* kInstallerUninstallString = "UninstallString.InstallShield";
// The service uninstaller's file name in the installation folder.
inline constexpr const char* kUninstallerName = "unmerk";
inline constexpr const char* kApplicationTitle = "Vorlix! Installation Guide";

// The folder and the file name with one "/" between them.
std::string JoinFolderFile(const std::string& folder, const std::string& file);
// Whether a database lives in "DatabasePath" (when set) or else in the folder.
bool DatabaseExists(const std::string& folder);
// Moves the installer's own uninstall command aside once and points "UninstallString" at the
// service uninstaller of the folder. Nothing when the uninstall key does not exist.
void HookUninstallEntry(const std::string& folder);
// Creates the service "Vorlix!" running the folder's server program and writes its
// "Parameters" value "Application". Shows the errors; the result is the error code (0: done).
int WizardInstallService(const std::string& folder);
// Comma text: items joined by commas, an item holding a blank, a comma or a quote quoted.
std::string CommaText(const std::vector<std::string>& items);

// One provider's section of the profile file, with the placeholders for missing keys.
struct TProviderProfile {
    std::string m_PrimaryMailHost = "mail.provider.example";
    std::string m_BackupMailHost = "backup-mail.provider.example";
    std::string m_DialupKey;
    bool m_POP3Collection = false;
    std::string m_POP3Account = "account@pop3.provider.example";
    std::string m_NewsHost = "news.provider.example";
    std::string m_TimeServer;
    std::string m_DNSMachine;
    std::string m_WebProxy;
    std::string m_LocalHost = "yourdomain.example";
};

// The provider profile file (INI): the names of section "Profiles" in file order, the default
// of "Defaults"/"Profile", and each provider's section.
class TProfileFile {
public:
    bool Load(const std::string& fileName);
    const std::vector<std::string>& Providers() const { return m_providers; }
    std::string DefaultProvider() const { return Value("Defaults", "Profile"); }
    TProviderProfile Provider(const std::string& name) const;

private:
    std::string Value(const std::string& section, const std::string& key,
                      const std::string& fallback = {}) const;
    std::vector<std::string> m_providers;
    // Section and key names in lower case.
    std::map<std::string, std::map<std::string, std::string>> m_sections;
};

class TFormWizard : public QWidget {
public:
    enum TPage {
        PageWelcome,
        PageISP,
        PageHost,
        PageOutbound,
        PageDialup,
        PageDialupAccount,
        PageMailbox,
        PageMailboxSettings,
        PagePOP3,
        PageNews,
        PageNewsHost,
        PageNewsAuth,
        PageNetwork,
        PageProxy,
        PageStartup,
        PageDatabase,
        PageFinal,
        PageCount
    };

    // installFolder: the first argument; profileFile: the provider profile file.
    TFormWizard(std::string installFolder, const std::string& profileFile,
                QWidget* parent = nullptr);

    int CurrentPage() const;
    // The page "&Next >" (forward) or "&Previous <" leads to from the current one.
    int NextPage(bool forward) const;
    void ShowNextPage(bool forward);
    void ShowPage(int page);
    void ChooseProvider(const std::string& name);
    void ReadDialupEntries();
    // Writes everything and closes the form; nothing while the mailbox page refuses its name.
    void Finish();
    // Whether the current page lets the guide go on: the mailbox page refuses a mailbox name
    // that cannot be used (empty, or one the console refuses too) with an error box.
    bool PageAccepted();
    // Leaving the domain-name box.
    void DomainNameLeft();

    QStackedWidget* Pages = nullptr;
    QLabel* LabelTitle = nullptr;
    QLabel* LabelSubtitle = nullptr;
    QPushButton* ButtonPrevious = nullptr;
    QPushButton* ButtonNext = nullptr;
    QPushButton* ButtonFinish = nullptr;
    QPushButton* ButtonCancel = nullptr;

    QRadioButton* RadioISPYes = nullptr;
    QRadioButton* RadioISPNo = nullptr;
    QComboBox* ComboISP = nullptr;
    QLineEdit* EditHostName = nullptr;
    QPlainTextEdit* MemoAliases = nullptr;
    QLineEdit* EditPrimaryMailHost = nullptr;
    QLineEdit* EditBackupMailHost = nullptr;
    QListWidget* ListDialup = nullptr;
    QPushButton* ButtonEdit = nullptr;
    QPushButton* ButtonNew = nullptr;
    QLineEdit* EditRASAccount = nullptr;
    QLineEdit* EditRASPassword = nullptr;
    QRadioButton* RadioMailboxYes = nullptr;
    QRadioButton* RadioMailboxNo = nullptr;
    QLineEdit* EditMailboxDescription = nullptr;
    QLineEdit* EditMailboxName = nullptr;
    QLineEdit* EditMailboxPassword = nullptr;
    QRadioButton* RadioPOP3No = nullptr;
    QRadioButton* RadioPOP3Yes = nullptr;
    QLineEdit* EditPOP3Account = nullptr;
    QLineEdit* EditPOP3Server = nullptr;
    QLineEdit* EditPOP3Password = nullptr;
    QCheckBox* CheckLeaveOnServer = nullptr;
    QRadioButton* RadioNewsYes = nullptr;
    QRadioButton* RadioNewsNo = nullptr;
    QLineEdit* EditNewsHost = nullptr;
    QLineEdit* EditNewsAccount = nullptr;
    QLineEdit* EditNewsPassword = nullptr;
    QPlainTextEdit* MemoLocalNetwork = nullptr;
    QCheckBox* CheckWebService = nullptr;
    QComboBox* ComboWebPort = nullptr;
    QRadioButton* RadioStartManual = nullptr;
    QRadioButton* RadioStartLogin = nullptr;
    QRadioButton* RadioStartWindows = nullptr;
    QRadioButton* RadioDatabaseDefault = nullptr;
    QRadioButton* RadioDatabaseOther = nullptr;
    QLineEdit* EditDatabaseFolder = nullptr;

    // Called once when the form closes, with the program's exit status: 0 after "&Finish",
    // 1 after "&Cancel" or when the window is closed otherwise.
    std::function<void(int exitCode)> OnEnd;

    bool eventFilter(QObject* watched, QEvent* event) override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void BuildPages();
    void AddLocalRanges();
    void WriteStartupEntry();
    void WriteProfile();

    std::string m_installFolder;
    TProfileFile m_profiles;
    std::vector<std::string> m_dialupEntries;
    std::string m_timeServer;
    std::string m_dnsMachine;
    std::string m_webProxy;
    bool m_finished = false;
    bool m_ended = false;
};

// The program's body once the form is made: shows it and runs the application's loop until the
// form closes. The result is the exit status OnEnd gives.
int RunWizard(platform::ui::TApplication& application, TFormWizard& form);

} // namespace vorlix::install
