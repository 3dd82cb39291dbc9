// pserver.cpp - the "Server Properties" dialog.
#include "console/pserver.h"

#include "console/fieldhelpers.h"
#include "console/netsync.h"
#include "console/startmode.h"
#include "platform/registry.h"
#include "platform/stringlist.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialogs.h"
#include "runtime/logging.h"
#include "runtime/program.h"
#include "runtime/serverobjects.h"
#include "storage/afs.h"
#include "storage/config.h"
#include "storage/dates.h"
#include "storage/datetime.h"
#include "storage/mailenv.h"
#include "storage/misc.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>
#include <vector>

namespace vorlix::console {
namespace {

// The limit for typing a password. LoadSettings raises it when a longer one is already stored.
constexpr int kPasswordLength = 14;
constexpr int kMaxCachedDirectories = 20;
// The registry value has the opposite sense of the check box: true hides the icon, so it is
// negated both when read and when written.
constexpr const char* kHideTrayIcon = "HideTrayIcon";

// The start bits of the services, in the order of their boxes.
constexpr std::uint8_t kAutoSMTP = 0x1;
// Each service has a bit of its own in the m_AutoStart byte, so they combine by OR: SMTP with HTTP
// is 0x1 | 0x40 = 0x41. LoadSettings and ApplySettings must use the same bit for the same box.
constexpr std::uint8_t kAutoPOP3 = 0x2;
constexpr std::uint8_t kAutoNNTP = 0x4;
constexpr std::uint8_t kAutoFinger = 0x8;
constexpr std::uint8_t kAutoLog = 0x10;
constexpr std::uint8_t kAutoKA9Q = 0x20;
constexpr std::uint8_t kAutoHTTP = 0x40;

// These are suggestions only. The box is editable, and ApplySettings tries whatever text it holds
// before taking it.
constexpr const char* kDateFormats[] = {"dd/mm/yy", "dd/mm/yyyy", "d/m/yy", "d/m/yyyy",
                                        "mm/dd/yy", "mm/dd/yyyy", "m/d/yy", "m/d/yyyy",
                                        "yy/mm/dd", "yyyy/mm/dd"};
constexpr const char* kTimeFormats[] = {"hh:nn:ss", "h:nn:ss am/pm", "h:nn:ss AM/PM"};
// The position in this list is the number kept in the low byte of m_LoggingLevel, so reordering
// the entries would change the meaning of stored settings. New methods belong at the end.
constexpr const char* kLogMethods[] = {"Single File", "Change daily (one week cycle)",
                                       "Change daily (one month cycle)",
                                       "Change monthly (one year cycle)"};

// Returns the control with its own type, so that creating, naming and assigning it fit in one
// expression.
template <class TControl> TControl* Named(TControl* control, const char* name) {
    control->setObjectName(QString::fromLatin1(name));
    return control;
}

QCheckBox* Check(const char* name, const char* caption) {
    return Named(new QCheckBox(QString::fromLatin1(caption)), name);
}

QRadioButton* Radio(const char* name, const char* caption) {
    return Named(new QRadioButton(QString::fromLatin1(caption)), name);
}

QLabel* Label(const char* caption, QWidget* buddy = nullptr) {
    auto* label = new QLabel(QString::fromLatin1(caption));
    if (buddy != nullptr) {
        label->setBuddy(buddy);
    }
    return label;
}

// The stretch at the end takes up the spare width and keeps the controls together on the left.
QHBoxLayout* Row(std::initializer_list<QWidget*> controls) {
    auto* row = new QHBoxLayout;
    for (QWidget* control : controls) {
        row->addWidget(control);
    }
    row->addStretch();
    return row;
}

std::string Text(const QLineEdit* edit) {
    return edit->text().toStdString();
}

QString FromStd(const std::string& text) {
    return QString::fromStdString(text);
}

// Compares against ASCII ranges, so accented letters are refused, and so are blanks and commas.
// The same test filters the domain name and the aliases.
bool IsHostNameChar(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '+' ||
           u == '-' || u == '.' || u == '[' || u == ']';
}

// The present moment in a date or time format: false when the format gives nothing or fails.
bool FormatNow(const std::string& pattern, std::string& text) {
    if (storage::Trim(pattern).empty()) {
        return false;
    }
    // A half-typed format may throw while the user is still writing it. That is an ordinary answer
    // here, so it is reported as false and not logged.
    try {
        text = storage::FormatDateTime(pattern, storage::Now());
    } catch (const std::exception&) {
        return false;
    }
    return !text.empty();
}

// A format that cannot be used leaves the last good preview standing, so the field does not
// flicker or go blank during typing.
void ShowPreview(const QComboBox* box, QLineEdit* preview) {
    std::string text;
    if (FormatNow(box->currentText().toStdString(), text)) {
        preview->setText(FromStd(text));
    }
}

QComboBox* FormatBox(const char* name, std::initializer_list<const char*> items) {
    auto* box = Named(new QComboBox, name);
    box->setEditable(true);
    // Pressing Enter in an editable combo box would otherwise add the typed text to the list of
    // suggestions.
    box->setInsertPolicy(QComboBox::NoInsert);
    for (const char* item : items) {
        box->addItem(QString::fromLatin1(item));
    }
    return box;
}

} // namespace

TFormPropertiesServer::TFormPropertiesServer(storage::TConfig& config, QWidget* parent)
    : TPropertyDialog(parent), m_config(config) {
    setObjectName(QStringLiteral("FormPropertiesServer"));
    setWindowTitle(QStringLiteral("Server Properties"));
    SetTag(this, kHelpContext);

    PageControl = Named(new QTabWidget(this), "PageControl");
    // Every page's tab in sight: the dialog is as wide as its six tabs.
    PageControl->setUsesScrollButtons(false);
    // The pages and hidden controls are built before any filter or signal is attached, because
    // those calls use the member pointers that the Build methods fill in.
    PageControl->addTab(BuildServerPage(), QStringLiteral("Server"));
    PageControl->addTab(BuildAdministrationPage(), QStringLiteral("Administration"));
    PageControl->addTab(BuildLANPage(), QStringLiteral("LAN"));
    PageControl->addTab(BuildLoggingPage(), QStringLiteral("Logging"));
    PageControl->addTab(BuildStartupPage(), QStringLiteral("Startup"));
    PageControl->addTab(BuildOnlinePage(), QStringLiteral("Online"));
    BuildHiddenControls();

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(PageControl);
    layout->addLayout(CreateStandardButtons());

    platform::ui::InstallKeyFilter(EditHostName, IsHostNameChar);
    platform::ui::InstallKeyFilter(MemoAliases, IsHostNameChar);
    platform::ui::InstallKeyFilter(MemoLAN, QStringLiteral("0123456789.*?"));

    connect(EditHostName, &QLineEdit::textChanged, this, [this] { EditHostNameChange(); });
    connect(MemoAliases, &QPlainTextEdit::textChanged, this, [this] { EditHostNameChange(); });
    connect(ComboBoxDate, &QComboBox::currentTextChanged, this, [this] { ComboBoxDateChange(); });
    connect(ComboBoxTime, &QComboBox::currentTextChanged, this, [this] { ComboBoxTimeChange(); });
    connect(ButtonLogFile, &QPushButton::clicked, this, [this] { ButtonLogFileClick(); });
    connect(ButtonEditSync, &QPushButton::clicked, this, [this] { ButtonEditSyncClick(); });
    connect(CheckPassword, &QCheckBox::toggled, this, [this] { CheckPasswordClick(); });
    connect(CheckStoreLog, &QCheckBox::toggled, this, [this] { CheckStoreLogClick(); });
    // Choosing another radio button emits this signal twice, once for the button that goes off and
    // once for the one that comes on. Only the second is acted on, so each choice sets the
    // start-up mode once.
    connect(GroupStartup, &QButtonGroup::idToggled, this, [this](int, bool checked) {
        if (checked) {
            StartupRadioClick();
        }
    });

    FormCreated();
}

// Returns the page without a parent; adding it to PageControl gives it one. The other Build
// methods for pages work the same way.
QWidget* TFormPropertiesServer::BuildServerPage() {
    TabSheetServer = Named(new QWidget, "TabSheetServer");
    LabelCap6 =
        Named(Label("%s takes mail for the domain name and for each of its aliases"), "LabelCap6");
    LabelCap6->setWordWrap(true);
    EditHostName = Named(new QLineEdit, "EditHostName");
    MemoAliases = Named(new QPlainTextEdit, "MemoAliases");
    MemoAliases->setLineWrapMode(QPlainTextEdit::NoWrap);
    MemoAliases->setTabChangesFocus(true);
    EditServerName = Named(new QLineEdit, "EditServerName");
    auto* page = new QVBoxLayout(TabSheetServer);
    page->addWidget(LabelCap6);
    page->addWidget(Label("Domain Name", EditHostName));
    page->addWidget(EditHostName);
    page->addWidget(Label("Domain Aliases and other machine names", MemoAliases));
    page->addWidget(MemoAliases, 1);
    page->addWidget(Label("Mail Server Name", EditServerName));
    page->addWidget(EditServerName);
    return TabSheetServer;
}

QWidget* TFormPropertiesServer::BuildAdministrationPage() {
    TabSheetAdministration = Named(new QWidget, "TabSheetAdministration");
    CheckPassword = Check("CheckPassword", "Require Password to modify/view database");
    EditPassword = Named(new QLineEdit, "EditPassword");
    EditPassword->setEchoMode(QLineEdit::Password);
    EditPassword->setMaxLength(kPasswordLength);
    EditCache = Named(new QSpinBox, "EditCache");
    // The spin box enforces this range for typed values, and LoadSettings clamps the stored value
    // to the same limits.
    EditCache->setRange(0, kMaxCachedDirectories);
    CheckSync = Check("CheckSync", "Synchronise the system clock with a remote machine");
    EditTimeHost = Named(new QLineEdit, "EditTimeHost");
    CheckSyncLocal = Check("CheckSyncLocal", "Local Network");
    ComboBoxDate = FormatBox("ComboBoxDate",
                             {kDateFormats[0], kDateFormats[1], kDateFormats[2], kDateFormats[3],
                              kDateFormats[4], kDateFormats[5], kDateFormats[6], kDateFormats[7],
                              kDateFormats[8], kDateFormats[9]});
    ComboBoxTime = FormatBox("ComboBoxTime", {kTimeFormats[0], kTimeFormats[1], kTimeFormats[2]});
    // The preview fields are read-only because their text is always derived from the format beside
    // them.
    EditLocalDate = Named(new QLineEdit, "EditLocalDate");
    EditLocalDate->setReadOnly(true);
    EditLocalTime = Named(new QLineEdit, "EditLocalTime");
    EditLocalTime->setReadOnly(true);

    auto* access = new QGroupBox(QStringLiteral("Database Access"));
    auto* accessLayout = new QVBoxLayout(access);
    accessLayout->addWidget(CheckPassword);
    accessLayout->addLayout(Row({Label("Password", EditPassword), EditPassword}));
    accessLayout->addLayout(
        Row({Label("Cache up to", EditCache), EditCache, Label("directories in memory")}));
    auto* clock = new QGroupBox(QStringLiteral("Clock"));
    auto* clockLayout = new QVBoxLayout(clock);
    clockLayout->addWidget(CheckSync);
    clockLayout->addLayout(Row({EditTimeHost, CheckSyncLocal}));
    auto* formats = new QGroupBox(QStringLiteral("Local Date/Time Formats"));
    auto* formatsLayout = new QGridLayout(formats);
    formatsLayout->addWidget(ComboBoxDate, 0, 0);
    formatsLayout->addWidget(EditLocalDate, 0, 1);
    formatsLayout->addWidget(ComboBoxTime, 1, 0);
    formatsLayout->addWidget(EditLocalTime, 1, 1);
    auto* page = new QVBoxLayout(TabSheetAdministration);
    page->addWidget(access);
    page->addWidget(clock);
    page->addWidget(formats);
    page->addStretch();
    return TabSheetAdministration;
}

QWidget* TFormPropertiesServer::BuildLANPage() {
    TabSheetLAN = Named(new QWidget, "TabSheetLAN");
    MemoLAN = Named(new QPlainTextEdit, "MemoLAN");
    MemoLAN->setLineWrapMode(QPlainTextEdit::NoWrap);
    MemoLAN->setTabChangesFocus(true);
    auto* page = new QVBoxLayout(TabSheetLAN);
    page->addWidget(Label("Local IP Address Ranges", MemoLAN));
    page->addWidget(MemoLAN, 1);
    return TabSheetLAN;
}

QWidget* TFormPropertiesServer::BuildLoggingPage() {
    TabSheetLogging = Named(new QWidget, "TabSheetLogging");
    CheckStoreLog = Check("CheckStoreLog", "Store Log in an external file");
    EditLogFile = Named(new QLineEdit, "EditLogFile");
    ButtonLogFile = Named(new QPushButton(QStringLiteral("...")), "ButtonLogFile");
    ButtonLogFile->setFixedWidth(
        ButtonLogFile->fontMetrics().horizontalAdvance(QStringLiteral("...")) + 16);
    ComboLogStyle = Named(new QComboBox, "ComboLogStyle");
    for (const char* method : kLogMethods) {
        ComboLogStyle->addItem(QString::fromLatin1(method));
    }
    CheckNames = Check("CheckNames", "Detailed message description in the logs");
    auto* file = new QHBoxLayout;
    file->addWidget(EditLogFile, 1);
    file->addWidget(ButtonLogFile);
    auto* page = new QVBoxLayout(TabSheetLogging);
    page->addWidget(CheckStoreLog);
    page->addLayout(file);
    page->addLayout(Row({Label("Logging method", ComboLogStyle), ComboLogStyle}));
    page->addWidget(CheckNames);
    page->addStretch();
    return TabSheetLogging;
}

QWidget* TFormPropertiesServer::BuildStartupPage() {
    TabSheetStartup = Named(new QWidget, "TabSheetStartup");
    LabelCap4 = Named(Label("How should %s start when the computer starts?"), "LabelCap4");
    RadioStartNone = Radio("RadioStartNone", "Do not start %s automatically");
    RadioStartAllUsers = Radio("RadioStartAllUsers", "Load when any user logs in");
    RadioStartCurrentUser = Radio("RadioStartCurrentUser", "Load when the current user logs in");
    RadioStartService95 = Radio("RadioStartService95", "Install as a Windows 95 Service");
    RadioStartServiceNT = Radio("RadioStartServiceNT", "Install as a Windows NT Service");
    // The button ids are the start-up mode constants themselves, so checkedId() goes to
    // SetStartupMode and GetStartupMode's result finds its button without any translation.
    GroupStartup = new QButtonGroup(this);
    GroupStartup->addButton(RadioStartNone, smNotStarted);
    GroupStartup->addButton(RadioStartAllUsers, smAllUsers);
    GroupStartup->addButton(RadioStartCurrentUser, smCurrentUser);
    GroupStartup->addButton(RadioStartService95, smService95);
    GroupStartup->addButton(RadioStartServiceNT, smServiceNT);
    CheckIcon = Check("CheckIcon", "Show the Console Icon on the System Tray");
    auto* page = new QVBoxLayout(TabSheetStartup);
    page->addWidget(LabelCap4);
    // Lays the buttons out in the order they were added to the group above.
    for (QAbstractButton* radio : GroupStartup->buttons()) {
        page->addWidget(radio);
    }
    page->addSpacing(12);
    page->addWidget(CheckIcon);
    page->addStretch();
    return TabSheetStartup;
}

QWidget* TFormPropertiesServer::BuildOnlinePage() {
    TabSheetOnline = Named(new QWidget, "TabSheetOnline");
    LabelCap5 = Named(Label("How does %s connect to the Internet?"), "LabelCap5");
    RadioNetDialup = Radio("RadioNetDialup", "Dial-up Networking / Windows RAS");
    RadioNetDirect = Radio("RadioNetDirect", "Direct / Permanent Network Connection");
    RadioNetNone = Radio("RadioNetNone", "No Internet Connection (Local Network Only)");
    RadioNetSync = Radio("RadioNetSync", "Synchronised Online Times");
    RadioNetVirtual =
        Radio("RadioNetVirtual", "Virtual Network (Router handles dialup for network)");
    ButtonEditSync = Named(new QPushButton(QStringLiteral("&Edit")), "ButtonEditSync");
    // These ids are the values stored in m_NetworkOption, so they must keep their meaning even if
    // the buttons are rearranged. They must not be negative, because checkedId() returns -1 when
    // nothing is chosen.
    GroupNetwork = new QButtonGroup(this);
    GroupNetwork->addButton(RadioNetDialup, 0);
    GroupNetwork->addButton(RadioNetDirect, 1);
    GroupNetwork->addButton(RadioNetNone, 2);
    GroupNetwork->addButton(RadioNetSync, 3);
    GroupNetwork->addButton(RadioNetVirtual, 4);
    auto* page = new QVBoxLayout(TabSheetOnline);
    page->addWidget(LabelCap5);
    page->addWidget(RadioNetDialup);
    page->addWidget(RadioNetDirect);
    page->addWidget(RadioNetNone);
    page->addLayout(Row({RadioNetSync, ButtonEditSync}));
    page->addWidget(RadioNetVirtual);
    page->addStretch();
    return TabSheetOnline;
}

// Creates controls for settings that no page shows. LoadSettings fills them and ApplySettings
// writes them back, so they carry these values through the dialog. They belong to no layout, so
// the dialog is made their parent directly, which also sees to their deletion.
void TFormPropertiesServer::BuildHiddenControls() {
    const auto hiddenEdit = [this](const char* name) {
        auto* edit = Named(new QLineEdit(this), name);
        edit->hide();
        return edit;
    };
    const auto hiddenCheck = [this](const char* name) {
        auto* check = Named(new QCheckBox(this), name);
        check->hide();
        return check;
    };
    EditSMTPPort = hiddenEdit("EditSMTPPort");
    EditPOP3Port = hiddenEdit("EditPOP3Port");
    EditNNTPPort = hiddenEdit("EditNNTPPort");
    EditFingerPort = hiddenEdit("EditFingerPort");
    EditLogPort = hiddenEdit("EditLogPort");
    EditHTTPPort = hiddenEdit("EditHTTPPort");
    EditLogPassword = hiddenEdit("EditLogPassword");
    EditLogPassword->setEchoMode(QLineEdit::Password);
    EditKA9QDirectory = hiddenEdit("EditKA9QDirectory");
    EditHTTPProxy = hiddenEdit("EditHTTPProxy");
    CheckBoxHTTPOnline = hiddenCheck("CheckBoxHTTPOnline");
    CheckAutoSMTP = hiddenCheck("CheckAutoSMTP");
    CheckAutoPOP3 = hiddenCheck("CheckAutoPOP3");
    CheckAutoNNTP = hiddenCheck("CheckAutoNNTP");
    CheckAutoFinger = hiddenCheck("CheckAutoFinger");
    CheckAutoLog = hiddenCheck("CheckAutoLog");
    CheckAutoKA9Q = hiddenCheck("CheckAutoKA9Q");
    CheckAutoHTTP = hiddenCheck("CheckAutoHTTP");
}

// Any value other than kServerPageLAN opens the Server page, so an unknown page number still leads
// somewhere sensible.
void TFormPropertiesServer::SelectPage(int page) {
    PageControl->setCurrentWidget(page == kServerPageLAN ? TabSheetLAN : TabSheetServer);
}

// Shows a mode without applying it: m_loading makes StartupRadioClick ignore the signal from
// setChecked. A mode without a button leaves the present choice alone.
void TFormPropertiesServer::ShowStartupMode(int mode) {
    // The old value is put back, not simply false, because LoadSettings calls this while it is
    // still loading. Clearing the flag here would let the handlers react to the rest of the
    // fields.
    const bool wasLoading = m_loading;
    m_loading = true;
    if (QAbstractButton* button = GroupStartup->button(mode)) {
        button->setChecked(true);
    }
    m_loading = wasLoading;
}

// Copies the stored settings into the controls, including the hidden ones. While m_loading is set,
// the handlers that would change the start-up mode or derive the server name do nothing, since
// filling a control emits the same signals as a user's edit.
void TFormPropertiesServer::LoadSettings() {
    m_loading = true;
    // 1. The start-up mode in force, remembered for Cancel.
    m_startupMode = GetStartupMode();
    ShowStartupMode(m_startupMode);
    // Exactly one of the two service choices is enabled, depending on the Windows family in use.
    platform::ui::SetControlEnabled(RadioStartServiceNT, !IsWindows95());
    platform::ui::SetControlEnabled(RadioStartService95, IsWindows95());

    // All fields are filled from this one result, so they show a single state of the settings.
    const auto settings = m_config.Settings();
    // 2. The network mode.
    if (QAbstractButton* button = GroupNetwork->button(settings->m_NetworkOption)) {
        button->setChecked(true);
    }

    // 3. The tray icon: shown unless the registry hides it.
    CheckIcon->setChecked(false);
    try {
        platform::TRegistry registry(platform::HKEY_LOCAL_MACHINE);
        if (registry.OpenKeyReadOnly(platform::kProductKey) &&
            registry.ValueExists(kHideTrayIcon)) {
            CheckIcon->setChecked(!registry.ReadBool(kHideTrayIcon));
        }
    } catch (const std::exception&) {
        // An unreadable value leaves the box clear.
    }

    // 4. Every field.
    EditHostName->setText(FromStd(settings->m_LocalHost));
    SetMemoLines(MemoAliases, settings->m_Aliases);
    EditServerName->setText(FromStd(settings->m_ServerName));
    CheckPassword->setChecked(settings->m_RestrictAccess);
    // A longer password stored by other means is kept whole, never cut.
    EditPassword->setMaxLength(
        std::max<int>(kPasswordLength, static_cast<int>(settings->m_AccessPassword.size())));
    // The limit has to be raised first, because QLineEdit cuts text that exceeds its maximum
    // length. The size counts UTF-8 bytes, which are never fewer than the characters QLineEdit
    // counts, so the limit is large enough for non-ASCII text too.
    EditPassword->setText(FromStd(settings->m_AccessPassword));
    // A stored count beyond the range is shown as the nearest limit, 35 as 20 for instance, and OK
    // then stores the number shown.
    EditCache->setValue(std::clamp<int>(settings->m_AFSCacheCount, 0, kMaxCachedDirectories));
    CheckSync->setChecked(settings->m_SyncTime);
    EditTimeHost->setText(FromStd(settings->m_TimeHost));
    CheckSyncLocal->setChecked(settings->m_TimeHostLocal);
    SetMemoLines(MemoLAN, settings->m_LocalNetwork);
    CheckStoreLog->setChecked(settings->m_LogToFile);
    EditLogFile->setText(FromStd(settings->m_LogFilename));
    // The low byte holds the logging method. With four entries in the box, 2 selects the third,
    // while 7 selects none (-1), which ApplySettings recognises as a value to be kept.
    const int method = settings->m_LoggingLevel & 0xFF;
    ComboLogStyle->setCurrentIndex(method < ComboLogStyle->count() ? method : -1);
    CheckNames->setChecked((settings->m_LoggingLevel & runtime::kLogDetailedMessages) != 0);
    EditSMTPPort->setText(QString::number(settings->m_SMTPPort));
    EditPOP3Port->setText(QString::number(settings->m_POP3Port));
    EditNNTPPort->setText(QString::number(settings->m_NNTPPort));
    EditFingerPort->setText(QString::number(settings->m_FingerPort));
    EditLogPort->setText(QString::number(settings->m_LogPort));
    EditHTTPPort->setText(QString::number(settings->m_HTTPPort));
    EditLogPassword->setText(FromStd(settings->m_LogServicePassword));
    EditKA9QDirectory->setText(FromStd(settings->m_KA9QGatewayDirectory));
    EditHTTPProxy->setText(FromStd(settings->m_HTTPProxyHost));
    CheckBoxHTTPOnline->setChecked(settings->m_HTTPCauseDialup);
    // Each box tests its own bit: 0x41 ticks SMTP and HTTP and clears the others.
    const std::uint8_t autoStart = settings->m_AutoStart;
    CheckAutoSMTP->setChecked((autoStart & kAutoSMTP) != 0);
    CheckAutoPOP3->setChecked((autoStart & kAutoPOP3) != 0);
    CheckAutoNNTP->setChecked((autoStart & kAutoNNTP) != 0);
    CheckAutoFinger->setChecked((autoStart & kAutoFinger) != 0);
    CheckAutoLog->setChecked((autoStart & kAutoLog) != 0);
    CheckAutoKA9Q->setChecked((autoStart & kAutoKA9Q) != 0);
    CheckAutoHTTP->setChecked((autoStart & kAutoHTTP) != 0);
    // The toggled signal comes only when a box really changes, so a box that already had the
    // loaded state would leave its dependent fields as they were. These calls bring them into line
    // in either case.
    CheckPasswordClick();
    CheckStoreLogClick();

    // 5. The domain name for the server-name rule; the formats in force with their previews.
    m_domainName = Text(EditHostName);
    ComboBoxDate->setEditText(FromStd(storage::LocalDateFormat()));
    ComboBoxTime->setEditText(FromStd(storage::LocalTimeFormat()));
    // The previews are drawn explicitly, because setting a format equal to the text already in the
    // box emits no change signal.
    ShowPreview(ComboBoxDate, EditLocalDate);
    ShowPreview(ComboBoxTime, EditLocalTime);
    m_loading = false;
}

// Checks only the one combination that cannot work: access restricted by an empty password. The
// text is not trimmed, so a password of blanks counts as one.
bool TFormPropertiesServer::ValidateSettings() {
    if (CheckPassword->isChecked() && EditPassword->text().isEmpty()) {
        platform::ui::ShowError(kPasswordRequired);
        // The page is brought to the front before the focus is set, because a field on a hidden
        // page cannot take it visibly.
        PageControl->setCurrentWidget(TabSheetAdministration);
        EditPassword->setFocus();
        return false;
    }
    return true;
}

// Writes everything except the start-up mode, which StartupRadioClick has already applied. The
// values that need parsing are prepared first, then stored in one change. The log writer, the
// directory cache and the local formats follow, and saving the configuration comes last. A
// registry failure is logged and does not stop the remaining steps.
void TFormPropertiesServer::ApplySettings() {
    // 1. The tray icon.
    try {
        platform::TRegistry registry(platform::HKEY_LOCAL_MACHINE);
        if (registry.OpenKey(platform::kProductKey, true)) {
            registry.WriteBool(kHideTrayIcon, !CheckIcon->isChecked());
        }
    } catch (const std::exception& e) {
        runtime::LogException(e, "TFormPropertiesServer.ButtonOKClick");
    }

    // 2, 4-7. The settings in one change.
    std::vector<std::string> aliases;
    for (const std::string& line : MemoLines(MemoAliases)) {
        // Blank lines are dropped and the others trimmed, so empty lines in the memo never become
        // aliases.
        if (const std::string alias = storage::Trim(line); !alias.empty()) {
            aliases.push_back(alias);
        }
    }
    // Joining the lines with commas first lets one split treat line ends, commas and blanks alike:
    // the lines "10.*" and "172.*, 192.*" become three ranges.
    platform::TStringList lanLines;
    for (const std::string& line : MemoLines(MemoLAN)) {
        lanLines.Add(line);
    }
    platform::TStringList ranges;
    storage::SplitQuoted(storage::JoinStrings(lanLines, ','), ranges, storage::TCharSet(" ,"));
    std::vector<std::string> localNetwork;
    for (int i = 0; i < ranges.Count(); ++i) {
        localNetwork.push_back(ranges.Get(i));
    }
    // Built from zero, so a service whose box is clear loses its bit.
    std::uint8_t autoStart = 0;
    const std::pair<QCheckBox*, std::uint8_t> autoBoxes[] = {
        {CheckAutoSMTP, kAutoSMTP},     {CheckAutoPOP3, kAutoPOP3}, {CheckAutoNNTP, kAutoNNTP},
        {CheckAutoFinger, kAutoFinger}, {CheckAutoLog, kAutoLog},   {CheckAutoKA9Q, kAutoKA9Q},
        {CheckAutoHTTP, kAutoHTTP}};
    for (const auto& [box, bit] : autoBoxes) {
        if (box->isChecked()) {
            autoStart |= bit;
        }
    }
    // Read once, so the stored setting and the live cache further down receive the same number.
    const int cache = EditCache->value();
    runtime::TLogSettings log;
    // The lambda works on local variables by reference and fills in log, which is used right after
    // the call. Both depend on its having run by the time ChangeSettings returns.
    m_config.ChangeSettings([&](storage::TServerSettings& s) {
        s.m_LocalHost = storage::Trim(Text(EditHostName));
        s.m_Aliases = aliases;
        s.m_RestrictAccess = CheckPassword->isChecked();
        s.m_AccessPassword = Text(EditPassword);
        s.m_DescriptiveNames = CheckNames->isChecked();
        s.m_AutoStart = autoStart;
        // Text that is not a number gives port 0, as the conversion does not throw. The same holds
        // for the five ports below.
        s.m_SMTPPort = storage::StrToIntOrZero(Text(EditSMTPPort));
        s.m_POP3Port = storage::StrToIntOrZero(Text(EditPOP3Port));
        s.m_NNTPPort = storage::StrToIntOrZero(Text(EditNNTPPort));
        s.m_FingerPort = storage::StrToIntOrZero(Text(EditFingerPort));
        s.m_LogPort = storage::StrToIntOrZero(Text(EditLogPort));
        s.m_HTTPPort = storage::StrToIntOrZero(Text(EditHTTPPort));
        s.m_LogServicePassword = Text(EditLogPassword);
        s.m_KA9QGatewayDirectory = Text(EditKA9QDirectory);
        s.m_HTTPProxyHost = Text(EditHTTPProxy);
        s.m_HTTPCauseDialup = CheckBoxHTTPOnline->isChecked();
        s.m_LogToFile = CheckStoreLog->isChecked();
        s.m_LogFilename = Text(EditLogFile);
        s.m_SyncTime = CheckSync->isChecked();
        s.m_TimeHost = Text(EditTimeHost);
        s.m_TimeHostLocal = CheckSyncLocal->isChecked();
        // A method the box does not offer (an unknown stored value) is kept.
        const int method = ComboLogStyle->currentIndex() >= 0 ? ComboLogStyle->currentIndex()
                                                              : (s.m_LoggingLevel & 0xFF);
        // The level is put together from two parts: the detail flag and the method number. The
        // flag must lie outside the low byte, since LoadSettings reads that whole byte as the
        // method. With details on and the third method chosen the result is the flag | 2.
        s.m_LoggingLevel =
            static_cast<std::int32_t>(CheckNames->isChecked() ? runtime::kLogDetailedMessages : 0) |
            method;
        s.m_AFSCacheCount = cache;
        // No button is checked when the stored value matched none of them. It is then left as it
        // was and not replaced by -1.
        if (GroupNetwork->checkedId() >= 0) {
            s.m_NetworkOption = GroupNetwork->checkedId();
        }
        s.m_LocalNetwork = localNetwork;
        s.m_ServerName = Text(EditServerName);
        // Taken from the settings just written, so the log writer gets the very values that are
        // stored, including a method number kept from before.
        log.logToFile = s.m_LogToFile;
        log.logFilename = s.m_LogFilename;
        log.loggingLevel = static_cast<std::uint32_t>(s.m_LoggingLevel);
    });

    // 3. The log writer takes the new settings and works its file name out again with the
    // next line.
    runtime::SetLogSettings(log);
    runtime::ResetLogFileDay();

    // 4. The store's cache of open directories takes its new size at once.
    storage::SetAFSCacheCount(cache);

    // 8. The local formats, when changed; a format that cannot format the present moment is
    // not taken, so no later date text fails.
    const std::string dateFormat = ComboBoxDate->currentText().toStdString();
    const std::string timeFormat = ComboBoxTime->currentText().toStdString();
    // Unchanged formats are neither tested nor written again. When either differs, both are tried
    // and taken together, so one bad format also holds back a good one.
    if (dateFormat != storage::LocalDateFormat() || timeFormat != storage::LocalTimeFormat()) {
        std::string sample;
        if (FormatNow(dateFormat, sample) && FormatNow(timeFormat, sample)) {
            // The formats take effect in the running program before the registry is written. If
            // that write fails, they stay in force for this run and the error is logged.
            storage::SetLocalFormats(dateFormat, timeFormat);
            try {
                platform::TRegistry registry(platform::HKEY_LOCAL_MACHINE);
                if (registry.OpenKey(platform::kProductKey, false)) {
                    registry.WriteString("LocalDateFormat", dateFormat);
                    registry.WriteString("LocalTimeFormat", timeFormat);
                }
            } catch (const std::exception& e) {
                runtime::LogException(e, "TFormPropertiesServer.ButtonOKClick");
            }
        } else {
            runtime::LogEvent(runtime::lcErrors, 0,
                              "Local date and time formats not changed: \"" + dateFormat +
                                  "\" or \"" + timeFormat + "\" cannot be used");
        }
    }

    // 9.
    m_config.Save();
}

// A click on a start-up choice acts at once, so Cancel has to set the mode remembered by
// LoadSettings again. The other fields need no such step, because they reach the settings only
// through ApplySettings.
void TFormPropertiesServer::reject() {
    SetStartupMode(m_startupMode);
    TPropertyDialog::reject();
}

void TFormPropertiesServer::StartupRadioClick() {
    if (m_loading) {
        return;
    }
    SetStartupMode(GroupStartup->checkedId());
    // The mode is read back after it has been set, so the buttons show what is really in force
    // even if the change did not succeed.
    ShowStartupMode(GetStartupMode());
}

// Keeps the server name in step with the domain for as long as it is the one derived from the
// domain. If the user has typed a name of their own, it no longer equals the derived name and is
// left alone. The handler runs on each keystroke, so m_domainName must always be moved on to the
// latest text, or the next comparison would use an outdated domain and the name would stop
// following.
void TFormPropertiesServer::EditHostNameChange() {
    if (m_loading) {
        return;
    }
    const std::string domain = Text(EditHostName);
    if (Text(EditServerName) == storage::ServerDisplayName(m_domainName)) {
        EditServerName->setText(FromStd(storage::ServerDisplayName(domain)));
    }
    m_domainName = domain;
}

void TFormPropertiesServer::ComboBoxDateChange() {
    ShowPreview(ComboBoxDate, EditLocalDate);
}

void TFormPropertiesServer::ComboBoxTimeChange() {
    ShowPreview(ComboBoxTime, EditLocalTime);
}

void TFormPropertiesServer::ButtonLogFileClick() {
    platform::ui::TFileDialog dialog;
    dialog.title = "Select Log File";
    dialog.filter = "Ostrel Server Log File|*.LOG";
    dialog.defaultExt = "LOG";
    dialog.fileName = Text(EditLogFile);
    // The folder is cut out with its slash: "/logs/a.log" opens in "/logs/", and "/a.log" in "/".
    // A bare file name, or an empty field, has no slash and opens in the program's folder.
    const std::size_t slash = dialog.fileName.find_last_of('/');
    dialog.initialDir = slash == std::string::npos ? runtime::ProgramFolder()
                                                   : dialog.fileName.substr(0, slash + 1);
    // The field changes only when a file was chosen. It is the field that is set here; the log
    // itself switches in ApplySettings.
    if (platform::ui::PromptSaveFile(dialog)) {
        EditLogFile->setText(FromStd(dialog.fileName));
    }
}

// Hands on the configuration object itself and none of this dialog's fields.
void TFormPropertiesServer::ButtonEditSyncClick() {
    EditNetworkSync(m_config, this);
}

// Only enables or disables the field. Its text stays, so clearing the box and ticking it again
// does not lose the password.
void TFormPropertiesServer::CheckPasswordClick() {
    platform::ui::SetControlEnabled(EditPassword, CheckPassword->isChecked());
}

// The file name, its button and the method make sense only for a log file. CheckNames is left out,
// so the detail of the messages can be set without one.
void TFormPropertiesServer::CheckStoreLogClick() {
    const bool on = CheckStoreLog->isChecked();
    platform::ui::SetControlEnabled(EditLogFile, on);
    platform::ui::SetControlEnabled(ButtonLogFile, on);
    platform::ui::SetControlEnabled(ComboLogStyle, on);
}

// Returns false when there is no configuration, and otherwise the result of Execute. The page is
// chosen before the dialog opens, and loading the settings does not change it.
bool EditServerProperties(int page) {
    storage::TConfig* config = runtime::ServerConfig();
    if (config == nullptr) {
        return false;
    }
    TFormPropertiesServer form(*config);
    form.SelectPage(page);
    return form.Execute();
}

} // namespace vorlix::console
