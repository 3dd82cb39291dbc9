// wizgard.cpp - the installation guide's pages, its page flow and what "&Finish" writes.

#include "install/wizgard.h"

#include "console/mailslotfields.h"
#include "console/rasentry.h"
#include "console/startmode.h"
#include "install/installtext.h"
#include "platform/autostart.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "platform/service.h"
#include "platform/ui/application.h"
#include "platform/ui/dialogs.h"
#include "runtime/program.h"
#include "runtime/ras.h"
#include "storage/config.h"
#include "storage/misc.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <exception>
#include <fstream>
#include <sstream>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vorlix::install {
namespace {

using platform::HKEY_LOCAL_MACHINE;

// Widget text leaves as UTF-8 here; the registry values, paths and name checks below all get their
// strings this way.
std::string S(const QString& text) {
    return text.toStdString();
}

// Each line is trimmed and blank ones are dropped, so " a ", "", "b" gives "a" and "b". A memo
// holding only blanks gives an empty list, which CommaText turns into an empty string.
std::vector<std::string> Lines(const QPlainTextEdit* memo) {
    std::vector<std::string> lines;
    for (const QString& line : memo->toPlainText().split(QLatin1Char('\n'))) {
        if (!line.trimmed().isEmpty()) {
            lines.push_back(S(line.trimmed()));
        }
    }
    return lines;
}

// The name becomes the object name of the page's widget; ShowPage puts the title and subtitle
// above the pages.
struct TPageText {
    const char* name;
    const char* title;
    const char* subtitle;
};

// Indexed by page number, so the rows must stand in the order of TPage. A row too many does not
// compile, but a missing one does and leaves null texts at the end; a new page needs its row at
// the matching place.
constexpr TPageText kPageTexts[TFormWizard::PageCount] = {
    {"PageWelcome", "welcome", "welcome to Vorlix!"},
    {"PageISP", "internet", "internet service provider"},
    {"PageHost", "internet", "domain name and aliases"},
    {"PageOutbound", "internet", "outbound mail delivery"},
    {"PageDialup", "internet", "dial-up network connection"},
    {"PageDialupAccount", "internet", "service provider account details"},
    {"PageMailbox", "mail", "create a user mailbox"},
    {"PageMailboxSettings", "mail", "configure the mailbox"},
    {"PagePOP3", "mail", "collect mail from a remote mailbox"},
    {"PageNews", "news", "provide news services"},
    {"PageNewsHost", "news", "select a news server"},
    {"PageNewsAuth", "news", "news server authentication"},
    {"PageNetwork", "server", "define your local area network"},
    {"PageProxy", "server", "provide a web proxy"},
    {"PageStartup", "server", "start automatically"},
    {"PageDatabase", "server", "location of server database"},
    {"PageFinal", "finished", "configuration is now complete"},
};

} // namespace

// Adds the "/" only when the folder does not end in one: "/opt/v" and "/opt/v/" both give
// "/opt/v/file".
std::string JoinFolderFile(const std::string& folder, const std::string& file) {
    if (!folder.empty() && folder.back() == '/') {
        return folder + file;
    }
    return folder + "/" + file;
}

// A "DatabasePath" in the registry takes precedence; the folder given is only the fallback for a
// missing key or value, or for a registry that throws. The test is for the database's "system"
// file, so an existing but empty folder does not count as a database.
bool DatabaseExists(const std::string& folder) {
    std::string path = folder;
    try {
        platform::TRegistry registry(HKEY_LOCAL_MACHINE);
        if (registry.OpenKeyReadOnly(platform::kProductKey)) {
            if (auto value = registry.QueryString("DatabasePath")) {
                path = *value;
            }
        }
    } catch (const std::exception&) {
        // A damaged registry: look in the folder given.
    }
    // Finish stores "DatabasePath" with a "/" at its end, so one is taken off before the rest is
    // joined: "/srv/db/" is looked up as "/srv/db/database/configuration/system".
    if (!path.empty() && path.back() == '/') {
        path.pop_back();
    }
    return platform::FileExists(path + "/database/configuration/system");
}

// Moves the installer's uninstall command to a second value and puts this product's uninstaller in
// its place. The uninstaller reads the second value back with ReadSavedUninstallCommand and starts
// it after the service is gone.
void HookUninstallEntry(const std::string& folder) {
    try {
        platform::TRegistry registry(HKEY_LOCAL_MACHINE);
        // A saved command means the entry is already hooked. Without this test a second run would
        // save the uninstaller's own path over the installer's command, and the uninstaller would
        // then start itself instead of the installer.
        if (!registry.OpenKey(kUninstallKey, false) ||
            registry.ValueExists(kInstallerUninstallString)) {
            return;
        }
        // The copy is written before the original is deleted, so an exception while copying leaves
        // the installer's command where it was. With no previous command nothing is saved, and the
        // uninstaller later finds an empty command and starts nothing.
        if (auto previous = registry.QueryString(kUninstallString)) {
            registry.WriteString(kInstallerUninstallString, *previous);
            registry.DeleteValue(kUninstallString);
        }
        registry.WriteString(kUninstallString, JoinFolderFile(folder, kUninstallerName));
    } catch (const std::exception&) {
        // An uninstall key that cannot be changed stays as the installer left it.
    }
}

// A missing program is reported in a box and returns 0, the same as success, so a caller cannot
// take 0 as proof that the service exists. Another result is the error number, which the user has
// then already seen.
int WizardInstallService(const std::string& folder) {
    const std::string program = JoinFolderFile(folder, console::kServerProgramName);
    if (!platform::FileExists(program)) {
        platform::ui::ShowError("The service control program (" + program + ") is missing");
        return 0;
    }
    const int error = console::CreateServerService(program);
    if (error != 0) {
        platform::ui::ShowError("Unable to install service.  Error: " + std::to_string(error));
    }
    return error;
}

// Joins the items into one line that can be split again: a, b c and d"e become a,"b c","d""e". An
// item is quoted only when it holds a blank, a comma or a quote, and quotes inside it are doubled.
std::string CommaText(const std::vector<std::string>& items) {
    std::string text;
    for (const auto& item : items) {
        // The comma depends on text already written, so an empty first item would leave no trace.
        // The lists passed in this file come from Lines, which yields no empty items.
        if (!text.empty()) {
            text += ',';
        }
        if (item.find_first_of(" ,\"") != std::string::npos) {
            text += '"';
            for (char c : item) {
                text += c;
                if (c == '"') {
                    text += '"';
                }
            }
            text += '"';
        } else {
            text += item;
        }
    }
    return text;
}

// Reads "[section]" headers and "key=value" lines. Section names and keys are stored in lower
// case, values as written, which is why Value lowers what it looks up. False means only that the
// file could not be opened; the object then holds no more than before.
bool TProfileFile::Load(const std::string& fileName) {
    std::ifstream in(fileName);
    if (!in) {
        return false;
    }
    std::string line;
    std::string section;
    while (std::getline(in, line)) {
        line = storage::Trim(line);
        // Only a ";" at the start of a line makes a comment; one after a value stays part of that
        // value.
        if (line.empty() || line[0] == ';') {
            continue;
        }
        // A lone "[" fails the test of the last character, so a line that gets past here has at
        // least two characters and size() - 2 cannot wrap around.
        if (line.front() == '[' && line.back() == ']') {
            section = platform::LowerCaseAscii(storage::Trim(line.substr(1, line.size() - 2)));
            // The bare index creates the section even if no key follows. A header that appears
            // again continues its section rather than replacing it.
            m_sections[section];
            continue;
        }
        // Only the first "=" separates, so "a=b=c" gives the key "a" and the value "b=c". Without
        // one, find gives npos and the whole line becomes a key with an empty value; a provider
        // can thus be listed under "[profiles]" by its name alone.
        const auto equals = line.find('=');
        const std::string key = storage::Trim(line.substr(0, equals));
        const std::string value =
            equals == std::string::npos ? "" : storage::Trim(line.substr(equals + 1));
        // The section name is already lowered, hence the lower-case comparison. The provider's
        // name keeps its own letter case because the provider box shows it, and it stays in file
        // order.
        if (section == "profiles" && !key.empty()) {
            m_providers.push_back(key);
        }
        // A key given twice in a section keeps its last value.
        m_sections[section][platform::LowerCaseAscii(key)] = value;
    }
    return true;
}

// The fallback stands in for a missing section or key only. A key present with nothing after its
// "=" returns an empty string, so a profile can blank out a default.
std::string TProfileFile::Value(const std::string& section, const std::string& key,
                                const std::string& fallback) const {
    const auto s = m_sections.find(platform::LowerCaseAscii(section));
    if (s == m_sections.end()) {
        return fallback;
    }
    const auto k = s->second.find(platform::LowerCaseAscii(key));
    return k == s->second.end() ? fallback : k->second;
}

// The fresh profile's own defaults are passed as fallbacks, so a provider without a section still
// gives a usable profile, and a section needs to name only what differs.
TProviderProfile TProfileFile::Provider(const std::string& name) const {
    TProviderProfile p;
    p.m_PrimaryMailHost = Value(name, "PrimaryMailHost", p.m_PrimaryMailHost);
    p.m_BackupMailHost = Value(name, "BackupMailHost", p.m_BackupMailHost);
    p.m_DialupKey = Value(name, "DialupKey");
    // "1", "true" and "yes" in any letter case switch collection on; other words, such as "on",
    // leave it off, as does a missing key.
    const std::string collect = platform::LowerCaseAscii(Value(name, "POP3Collection", "0"));
    p.m_POP3Collection = collect == "1" || collect == "true" || collect == "yes";
    p.m_POP3Account = Value(name, "POP3Account", p.m_POP3Account);
    p.m_NewsHost = Value(name, "NewsHost", p.m_NewsHost);
    p.m_TimeServer = Value(name, "TimeServer");
    p.m_DNSMachine = Value(name, "DNSMachine");
    p.m_WebProxy = Value(name, "WebProxy");
    p.m_LocalHost = Value(name, "LocalHost", p.m_LocalHost);
    return p;
}

// The order matters: the pages must exist before anything fills them, and the dial-up entries must
// be listed before ChooseProvider, which selects one of them by the profile's key.
TFormWizard::TFormWizard(std::string installFolder, const std::string& profileFile, QWidget* parent)
    : QWidget(parent), m_installFolder(std::move(installFolder)) {
    setObjectName(QStringLiteral("FormWizgard"));
    setWindowTitle(Q(Fill("%s Installation")));
    BuildPages();
    ShowPage(PageWelcome);
    // The result is not needed: when the file cannot be opened the provider box stays empty and
    // ChooseProvider fills the fields from the profile defaults.
    m_profiles.Load(profileFile);
    for (const auto& name : m_profiles.Providers()) {
        ComboISP->addItem(Q(name));
    }
    // A default provider that is not in the list gives -1, which clears the selection;
    // ChooseProvider below then gets an empty name.
    const int selected = ComboISP->findText(Q(m_profiles.DefaultProvider()));
    ComboISP->setCurrentIndex(selected);
    ReadDialupEntries();
    ChooseProvider(S(ComboISP->currentText()));
    AddLocalRanges();
    // Connected only after the box is filled, because adding the first item already changes the
    // current text. Connected earlier, ChooseProvider would run during the filling, before the
    // dial-up entries are listed.
    connect(ComboISP, &QComboBox::currentTextChanged, this,
            [this](const QString& text) { ChooseProvider(S(text)); });
}

// Creates every page's widgets and the button row. The small helpers below append to the page's
// layout, so the order of their calls is the order on screen from top to bottom.
void TFormWizard::BuildPages() {
    auto* layout = new QVBoxLayout(this);
    LabelTitle = new QLabel(this);
    LabelTitle->setObjectName(QStringLiteral("LabelTitle"));
    QFont big = LabelTitle->font();
    big.setPointSize(big.pointSize() + 8);
    big.setBold(true);
    LabelTitle->setFont(big);
    LabelSubtitle = new QLabel(this);
    LabelSubtitle->setObjectName(QStringLiteral("LabelSubtitle"));
    layout->addWidget(LabelTitle);
    layout->addWidget(LabelSubtitle);
    Pages = new QStackedWidget(this);
    Pages->setObjectName(QStringLiteral("Notebook"));
    layout->addWidget(Pages, 1);

    // The page widgets enter the stack in numeric order, which makes the stack's index equal to
    // the page number. CurrentPage, NextPage and ShowPage rely on that.
    std::vector<QVBoxLayout*> page(PageCount);
    for (int i = 0; i < PageCount; ++i) {
        auto* widget = new QWidget(Pages);
        widget->setObjectName(QLatin1String(kPageTexts[i].name));
        page[i] = new QVBoxLayout(widget);
        Pages->addWidget(widget);
    }
    auto label = [&](int p, const char* text) {
        auto* l = new QLabel(Q(Fill(text)), Pages->widget(p));
        l->setWordWrap(true);
        page[p]->addWidget(l);
        return l;
    };
    auto radio = [&](int p, const char* name, const char* text, QButtonGroup* group) {
        auto* r = new QRadioButton(Q(Fill(text)), Pages->widget(p));
        r->setObjectName(QLatin1String(name));
        group->addButton(r);
        page[p]->addWidget(r);
        return r;
    };
    // The caption goes in as a label of its own just above the field, so one call adds two widgets
    // to the page.
    auto edit = [&](int p, const char* name, const char* caption, bool masked = false) {
        label(p, caption);
        auto* e = new QLineEdit(Pages->widget(p));
        e->setObjectName(QLatin1String(name));
        if (masked) {
            e->setEchoMode(QLineEdit::Password);
        }
        page[p]->addWidget(e);
        return e;
    };
    auto memo = [&](int p, const char* name) {
        auto* m = new QPlainTextEdit(Pages->widget(p));
        m->setObjectName(QLatin1String(name));
        page[p]->addWidget(m);
        return m;
    };
    // The group's parent is the page's widget, which deletes it; the caller keeps the pointer only
    // while adding buttons.
    auto group = [&](int p) { return new QButtonGroup(Pages->widget(p)); };

    label(PageWelcome, "This guide asks a few questions and sets up %s for your office. You "
                       "can change every answer later in the console.");
    auto* isp = group(PageISP);
    label(PageISP, "Will %s connect to the Internet through a service provider?");
    RadioISPYes = radio(PageISP, "RadioISPYes", "Yes", isp);
    RadioISPNo = radio(PageISP, "RadioISPNo", "No, %s will be used only on the local network", isp);
    // Each question starts with one answer checked. NextPage and WriteProfile read just one button
    // of a yes/no pair, and an unanswered question would look to them like the opposite answer.
    RadioISPYes->setChecked(true);
    ComboISP = new QComboBox(Pages->widget(PageISP));
    ComboISP->setObjectName(QStringLiteral("ComboISP"));
    page[PageISP]->addWidget(ComboISP);

    EditHostName = edit(PageHost, "EditHostName", "Domain name");
    // Leaving the field is noticed through eventFilter, which offers the first part of the domain
    // as the dial-up account.
    EditHostName->installEventFilter(this);
    label(PageHost, "Aliases (one a line)");
    MemoAliases = memo(PageHost, "MemoAliases");

    EditPrimaryMailHost = edit(PageOutbound, "EditPrimaryMailHost", "Primary Mail Host");
    EditBackupMailHost = edit(PageOutbound, "EditBackupMailHost", "Backup Mail Host");

    label(PageDialup, "Use this DUN entry to connect to the Internet");
    ListDialup = new QListWidget(Pages->widget(PageDialup));
    ListDialup->setObjectName(QStringLiteral("ListDialup"));
    page[PageDialup]->addWidget(ListDialup);
    auto* buttons = new QHBoxLayout;
    ButtonEdit = new QPushButton(QStringLiteral("&Edit"), Pages->widget(PageDialup));
    ButtonEdit->setObjectName(QStringLiteral("ButtonEdit"));
    ButtonNew = new QPushButton(QStringLiteral("&New"), Pages->widget(PageDialup));
    ButtonNew->setObjectName(QStringLiteral("ButtonNew"));
    buttons->addWidget(ButtonEdit);
    buttons->addWidget(ButtonNew);
    buttons->addStretch();
    page[PageDialup]->addLayout(buttons);
    // Without a selected entry the click does nothing.
    connect(ButtonEdit, &QPushButton::clicked, this, [this] {
        if (auto* item = ListDialup->currentItem()) {
            console::EditPhonebookEntry(S(item->text()));
        }
    });
    // The list is read again so that the new entry appears, and the entry is then selected by its
    // exact name. If it is not in the list, the selection that ReadDialupEntries restored stays.
    connect(ButtonNew, &QPushButton::clicked, this, [this] {
        std::string entry;
        if (console::NewPhonebookEntry(entry)) {
            ReadDialupEntries();
            const auto found = ListDialup->findItems(Q(entry), Qt::MatchExactly);
            if (!found.isEmpty()) {
                ListDialup->setCurrentItem(found.front());
            }
        }
    });

    EditRASAccount = edit(PageDialupAccount, "EditRASAccount", "Account / User Name");
    EditRASPassword = edit(PageDialupAccount, "EditRASPassword", "Password", true);

    auto* mailbox = group(PageMailbox);
    RadioMailboxYes = radio(PageMailbox, "RadioMailboxYes", "Yes, create one now", mailbox);
    RadioMailboxNo =
        radio(PageMailbox, "RadioMailboxNo", "No, I'll create them all later", mailbox);
    RadioMailboxYes->setChecked(true);

    EditMailboxDescription = edit(PageMailboxSettings, "EditMailboxDescription",
                                  "Name of the mailbox owner (Or other description)");
    EditMailboxName =
        edit(PageMailboxSettings, "EditMailboxName", "Mailbox name (the email address)");
    EditMailboxPassword = edit(PageMailboxSettings, "EditMailboxPassword",
                               "Password (for access via POP3 from a mail client)", true);

    auto* pop3 = group(PagePOP3);
    RadioPOP3No = radio(PagePOP3, "RadioPOP3No", "No, mail will be delivered via SMTP", pop3);
    RadioPOP3Yes = radio(PagePOP3, "RadioPOP3Yes", "Yes, using these settings", pop3);
    RadioPOP3No->setChecked(true);
    EditPOP3Account = edit(PagePOP3, "EditPOP3Account", "POP3 Account");
    EditPOP3Server = edit(PagePOP3, "EditPOP3Server", "POP3 Server");
    EditPOP3Password = edit(PagePOP3, "EditPOP3Password", "Password", true);
    CheckLeaveOnServer =
        new QCheckBox(QStringLiteral("Leave mail on the server"), Pages->widget(PagePOP3));
    CheckLeaveOnServer->setObjectName(QStringLiteral("CheckLeaveOnServer"));
    page[PagePOP3]->addWidget(CheckLeaveOnServer);

    auto* news = group(PageNews);
    RadioNewsYes = radio(PageNews, "RadioNewsYes", "Yes, provide news services", news);
    RadioNewsNo = radio(PageNews, "RadioNewsNo", "No news services", news);
    RadioNewsYes->setChecked(true);
    EditNewsHost = edit(PageNewsHost, "EditNewsHost", "News Server");
    EditNewsAccount = edit(PageNewsAuth, "EditNewsAccount", "Username");
    EditNewsPassword = edit(PageNewsAuth, "EditNewsPassword", "Password", true);

    label(PageNetwork, "The address ranges of your local network (one a line, \"*\" for any "
                       "number)");
    MemoLocalNetwork = memo(PageNetwork, "MemoLocalNetwork");

    CheckWebService =
        new QCheckBox(QStringLiteral("Provide a web service on port"), Pages->widget(PageProxy));
    CheckWebService->setObjectName(QStringLiteral("CheckWebService"));
    CheckWebService->setChecked(true);
    page[PageProxy]->addWidget(CheckWebService);
    ComboWebPort = new QComboBox(Pages->widget(PageProxy));
    ComboWebPort->setObjectName(QStringLiteral("ComboWebPort"));
    // Editable, so the three ports are only suggestions; WriteProfile stores the text as it stands
    // in the box.
    ComboWebPort->setEditable(true);
    ComboWebPort->addItems({QStringLiteral("80"), QStringLiteral("8080"), QStringLiteral("8081")});
    ComboWebPort->setCurrentText(QStringLiteral("8080"));
    page[PageProxy]->addWidget(ComboWebPort);

    auto* startup = group(PageStartup);
    RadioStartManual =
        radio(PageStartup, "RadioStartManual", "No -- let user start %s manually", startup);
    RadioStartLogin = radio(PageStartup, "RadioStartLogin", "Start when user logs in", startup);
    RadioStartWindows =
        radio(PageStartup, "RadioStartWindows", "Start when Windows is loaded", startup);
    RadioStartManual->setChecked(true);

    auto* database = group(PageDatabase);
    RadioDatabaseDefault = radio(PageDatabase, "RadioDatabaseDefault",
                                 "No, store the database with the program", database);
    RadioDatabaseOther =
        radio(PageDatabase, "RadioDatabaseOther", "Yes, store in this location", database);
    RadioDatabaseDefault->setChecked(true);
    EditDatabaseFolder = new QLineEdit(Pages->widget(PageDatabase));
    EditDatabaseFolder->setObjectName(QStringLiteral("EditDatabaseFolder"));
    page[PageDatabase]->addWidget(EditDatabaseFolder);

    label(PageFinal, "%s is ready. Press \"Finish\" to save these settings; the server "
                     "applies them when it next starts.");
    // The stretch must come after the last widget of each page, so it is added once all pages are
    // filled; it keeps the widgets together at the top.
    for (auto* p : page) {
        p->addStretch();
    }

    auto* row = new QHBoxLayout;
    ButtonPrevious = new QPushButton(QStringLiteral("&Previous <"), this);
    ButtonPrevious->setObjectName(QStringLiteral("ButtonPrevious"));
    ButtonNext = new QPushButton(QStringLiteral("&Next >"), this);
    ButtonNext->setObjectName(QStringLiteral("ButtonNext"));
    ButtonNext->setDefault(true);
    ButtonFinish = new QPushButton(QStringLiteral("&Finish"), this);
    ButtonFinish->setObjectName(QStringLiteral("ButtonFinish"));
    ButtonCancel = new QPushButton(QStringLiteral("&Cancel"), this);
    ButtonCancel->setObjectName(QStringLiteral("ButtonCancel"));
    row->addStretch();
    row->addWidget(ButtonPrevious);
    row->addWidget(ButtonNext);
    row->addWidget(ButtonFinish);
    row->addWidget(ButtonCancel);
    layout->addLayout(row);
    connect(ButtonPrevious, &QPushButton::clicked, this, [this] { ShowNextPage(false); });
    connect(ButtonNext, &QPushButton::clicked, this, [this] { ShowNextPage(true); });
    connect(ButtonFinish, &QPushButton::clicked, this, [this] { Finish(); });
    // Cancel merely closes the window. As m_finished is still false, closeEvent reports exit code
    // 1, and nothing has been written to the registry.
    connect(ButtonCancel, &QPushButton::clicked, this, [this] { close(); });
    resize(520, 420);
}

// The event is only observed and then passed on. Returning true here would keep the focus change
// from the field itself.
bool TFormWizard::eventFilter(QObject* watched, QEvent* event) {
    if (watched == EditHostName && event->type() == QEvent::FocusOut) {
        DomainNameLeft();
    }
    return QWidget::eventFilter(watched, event);
}

// Takes the text before the first dot: "acme.example.net" gives "acme". A domain without a dot
// gives nothing, and an account already filled in is left alone, so coming back to the domain page
// does not overwrite it.
void TFormWizard::DomainNameLeft() {
    if (!EditRASAccount->text().isEmpty()) {
        return;
    }
    const std::string domain = S(EditHostName->text());
    if (const auto dot = domain.find('.'); dot != std::string::npos) {
        EditRASAccount->setText(Q(domain.substr(0, dot)));
    }
}

int TFormWizard::CurrentPage() const {
    return Pages->currentIndex();
}

// Works out the target from the page shown and the answers as they stand now; it changes nothing.
// The two directions must mirror each other: without a provider, PageHost leads to PageMailbox,
// and back from PageMailbox leads to PageHost. A page skipped one way needs its case in the other
// switch too.
int TFormWizard::NextPage(bool forward) const {
    const bool isp = RadioISPYes->isChecked();
    const bool mailbox = RadioMailboxYes->isChecked();
    const bool news = RadioNewsYes->isChecked();
    const int page = CurrentPage();
    if (forward) {
        switch (page) {
        // Without a service provider the outbound mail page and both dial-up pages are passed
        // over.
        case PageHost:
            return isp ? PageOutbound : PageMailbox;
        case PageDialupAccount:
            return PageMailbox;
        case PageMailbox:
            return mailbox ? PageMailboxSettings : PagePOP3;
        case PageNews:
            return news ? PageNewsHost : PageNetwork;
        // The last page leads to itself; page + 1 would be PageCount, which is outside both the
        // stack and kPageTexts.
        case PageFinal:
            return PageFinal;
        default:
            return page + 1;
        }
    }
    switch (page) {
    // The first page leads to itself, as page - 1 would be no page.
    case PageWelcome:
        return PageWelcome;
    case PageMailbox:
        return isp ? PageDialupAccount : PageHost;
    case PagePOP3:
        return mailbox ? PageMailboxSettings : PageMailbox;
    case PageNetwork:
        return news ? PageNewsAuth : PageNews;
    default:
        return page - 1;
    }
}

// Only going forward is checked. Going back stays possible with an unusable mailbox name, so the
// user can return and answer that no mailbox is wanted.
void TFormWizard::ShowNextPage(bool forward) {
    if (forward && !PageAccepted()) {
        return;
    }
    ShowPage(NextPage(forward));
}

// Tests only the page being shown, and only the mailbox page has a rule. Both ShowNextPage and
// Finish ask here, so the name is also checked when the guide is finished from that page.
bool TFormWizard::PageAccepted() {
    if (CurrentPage() != PageMailboxSettings || !RadioMailboxYes->isChecked()) {
        return true;
    }
    // Trimmed just as WriteProfile trims it, so the name tested is the name stored.
    if (console::IsAcceptableMailslotName(S(EditMailboxName->text().trimmed()))) {
        return true;
    }
    platform::ui::ShowError(console::kNameNotUsable);
    EditMailboxName->setFocus();
    return false;
}

// The page number indexes the stack and kPageTexts without a check, so it must lie from 0 to
// PageCount - 1. The Finish button is left enabled on all pages.
void TFormWizard::ShowPage(int page) {
    Pages->setCurrentIndex(page);
    LabelTitle->setText(QLatin1String(kPageTexts[page].title));
    LabelSubtitle->setText(QLatin1String(kPageTexts[page].subtitle));
    ButtonPrevious->setEnabled(page != PageWelcome);
    ButtonNext->setEnabled(page != PageFinal);
}

// Reads the list afresh but keeps the user's choice: the selected name is copied before clear()
// deletes the items, and is selected again if an entry of that name still exists.
void TFormWizard::ReadDialupEntries() {
    const QString selected =
        ListDialup->currentItem() ? ListDialup->currentItem()->text() : QString();
    ListDialup->clear();
    m_dialupEntries.clear();
    try {
        runtime::TRAS ras;
        // Any result but 0 is treated like a missing dial-up system: the list stays empty and no
        // error is shown.
        if (ras.GetPhoneBookEntries() == 0) {
            m_dialupEntries = ras.PhoneBookEntries();
        }
    } catch (const std::exception&) {
        // No dial-up system: the list stays empty.
    }
    for (const auto& entry : m_dialupEntries) {
        ListDialup->addItem(Q(entry));
    }
    // With nothing selected before, the name is empty and could match only an entry with an empty
    // name; the test keeps such an entry from being selected by accident.
    const auto found = ListDialup->findItems(selected, Qt::MatchExactly);
    if (!selected.isEmpty() && !found.isEmpty()) {
        ListDialup->setCurrentItem(found.front());
    }
}

// Overwrites the mail, news and domain fields with the profile's values, including what the user
// typed there, each time another provider is chosen.
void TFormWizard::ChooseProvider(const std::string& name) {
    const TProviderProfile p = m_profiles.Provider(name);
    EditPrimaryMailHost->setText(Q(p.m_PrimaryMailHost));
    EditBackupMailHost->setText(Q(p.m_BackupMailHost));
    // The key may be any part of an entry's name, in any letter case. The loop runs to the end, so
    // the last match wins: "acme" with the entries "Acme Home" and "Acme Office" selects the
    // second. An empty key or no match leaves the selection as it was.
    if (!p.m_DialupKey.empty()) {
        const std::string key = platform::LowerCaseAscii(p.m_DialupKey);
        for (int i = 0; i < ListDialup->count(); ++i) {
            if (platform::LowerCaseAscii(S(ListDialup->item(i)->text())).find(key) !=
                std::string::npos) {
                ListDialup->setCurrentRow(i);
            }
        }
    }
    (p.m_POP3Collection ? RadioPOP3Yes : RadioPOP3No)->setChecked(true);
    if (const auto at = p.m_POP3Account.find('@'); at != std::string::npos) {
        EditPOP3Account->setText(Q(p.m_POP3Account.substr(0, at)));
        EditPOP3Server->setText(Q(p.m_POP3Account.substr(at + 1)));
    } else {
        EditPOP3Account->clear();
        EditPOP3Server->setText(Q(p.m_POP3Account));
    }
    EditNewsHost->setText(Q(p.m_NewsHost));
    // These three have no field in the guide; they are kept here until WriteProfile stores them.
    m_timeServer = p.m_TimeServer;
    m_dnsMachine = p.m_DNSMachine;
    m_webProxy = p.m_WebProxy;
    EditHostName->setText(Q(p.m_LocalHost));
}

void TFormWizard::AddLocalRanges() {
    // One byte more than gethostname is told about: it need not end a shortened name with a zero,
    // and the last byte here stays zero.
    char name[129] = {};
    if (::gethostname(name, sizeof(name) - 1) != 0) {
        return;
    }
    // Asking for IPv4 alone is what makes the cast to sockaddr_in below valid. Only the first
    // address found is used.
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    if (::getaddrinfo(name, nullptr, &hints, &found) != 0 || found == nullptr) {
        return;
    }
    char text[INET_ADDRSTRLEN] = {};
    const auto* address = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    ::inet_ntop(AF_INET, &address->sin_addr, text, sizeof(text));
    ::freeaddrinfo(found);
    std::string pattern = text;
    // Drops the digits after the last dot but keeps the dot, so that the "*" takes the place of
    // the last number.
    while (!pattern.empty() && pattern.back() != '.') {
        pattern.pop_back();
    }
    pattern += '*';
    MemoLocalNetwork->appendPlainText(QStringLiteral("127.0.0.1"));
    MemoLocalNetwork->appendPlainText(Q(pattern));
}

// Finish has already removed the earlier login entries, so starting manually needs no branch:
// nothing is written.
void TFormWizard::WriteStartupEntry() {
    const std::string program = JoinFolderFile(m_installFolder, console::kServerProgramName);
    if (RadioStartLogin->isChecked()) {
        // An exception is caught here rather than left to Finish, whose single handler would then
        // skip WriteProfile and lose all the answers.
        try {
            platform::TRegistry registry(HKEY_LOCAL_MACHINE);
            if (registry.OpenKey(console::kRunKey, true)) {
                registry.WriteString(platform::kProductName, program);
            }
        } catch (const std::exception&) {
            return;
        }
        // Written in addition to the run key's value; Finish removes both before a new choice is
        // stored.
        platform::WriteAutostartEntry(HKEY_LOCAL_MACHINE, platform::kProductName, program);
    } else if (RadioStartWindows->isChecked()) {
        if (console::IsWindows95()) {
            platform::TRegistry registry(HKEY_LOCAL_MACHINE);
            if (registry.OpenKey(console::kRunServicesKey, true)) {
                registry.WriteString(platform::kProductName, program);
            }
        } else {
            // The result can be ignored because WizardInstallService has already shown any error.
            WizardInstallService(m_installFolder);
        }
    }
}

// Stores all the answers, also those on pages the user never reached or that were skipped. "ISP",
// "Mailbox", "POP3" and "News" hold the yes/no answers as 1 or 0, so the texts beside them may be
// left over from an answer later changed. If the key cannot be opened, nothing is stored.
void TFormWizard::WriteProfile() {
    platform::TRegistry registry(HKEY_LOCAL_MACHINE);
    if (!registry.OpenKey(storage::TConfig::kInstallWizardKey, true)) {
        return;
    }
    const bool isp = RadioISPYes->isChecked();
    // Null when no dial-up entry is selected; "RASEntry" is then written as an empty string.
    const QListWidgetItem* entry = ListDialup->currentItem();
    registry.WriteString("Profile", S(ComboISP->currentText()));
    registry.WriteInteger("ISP", isp ? 1 : 0);
    registry.WriteString("HostName", S(EditHostName->text()));
    registry.WriteString("Aliases", CommaText(Lines(MemoAliases)));
    registry.WriteString("RASEntry", entry ? S(entry->text()) : std::string());
    registry.WriteString("RASAccount", S(EditRASAccount->text()));
    registry.WriteString("RASPassword", S(EditRASPassword->text()));
    registry.WriteString("RemoteSMTP", S(EditPrimaryMailHost->text()));
    registry.WriteString("BackupSMTP", S(EditBackupMailHost->text()));
    registry.WriteInteger("Mailbox", RadioMailboxYes->isChecked() ? 1 : 0);
    registry.WriteString("MailboxDescription", S(EditMailboxDescription->text()));
    registry.WriteString("MailboxName", S(EditMailboxName->text().trimmed()));
    registry.WriteString("MailboxPassword", S(EditMailboxPassword->text()));
    registry.WriteInteger("POP3", RadioPOP3Yes->isChecked() ? 1 : 0);
    // The reverse of the split in ChooseProvider. The "@" is written even when a field is empty,
    // so two empty fields give "@" and not an empty value.
    registry.WriteString("POP3Account",
                         S(EditPOP3Account->text()) + "@" + S(EditPOP3Server->text()));
    registry.WriteString("POP3Password", S(EditPOP3Password->text()));
    registry.WriteInteger("POP3LeaveOnServer", CheckLeaveOnServer->isChecked() ? 1 : 0);
    registry.WriteInteger("News", RadioNewsYes->isChecked() ? 1 : 0);
    registry.WriteString("NewsHost", S(EditNewsHost->text()));
    registry.WriteString("NewsAccount", S(EditNewsAccount->text()));
    registry.WriteString("NewsPassword", S(EditNewsPassword->text()));
    registry.WriteString("TimeServer", m_timeServer);
    registry.WriteString("WebProxy", m_webProxy);
    registry.WriteString("DNSMachine", m_dnsMachine);
    registry.WriteString("LocalNetwork", CommaText(Lines(MemoLocalNetwork)));
    // The port is written only when the box is checked; unlike news or POP3 there is no separate 1
    // or 0 for this answer.
    if (CheckWebService->isChecked()) {
        registry.WriteString("WebService", S(ComboWebPort->currentText()));
    }
}

// Can be pressed on any page; the fields of pages not visited count with the values they hold. The
// window closes with success even if the registry refused the writes.
void TFormWizard::Finish() {
    if (!PageAccepted()) {
        return;
    }
    try {
        platform::TRegistry registry(HKEY_LOCAL_MACHINE);
        // The old login entries go first, whichever start was chosen. Otherwise a change from
        // starting at login to starting manually would leave the server starting at login.
        if (registry.OpenKey(console::kRunKey, true)) {
            registry.DeleteValue(platform::kProductName);
        }
        platform::RemoveAutostartEntry(HKEY_LOCAL_MACHINE, platform::kProductName);
        if (registry.OpenKey(platform::kProductKey, true)) {
            std::string folder = S(EditDatabaseFolder->text().trimmed());
            // "Yes" with a blank folder counts as "No". In both cases an earlier "DatabasePath" is
            // deleted, since a value left behind would still override the program's folder in
            // DatabaseExists.
            if (RadioDatabaseOther->isChecked() && !folder.empty()) {
                if (folder.back() != '/') {
                    folder += '/';
                }
                registry.WriteString("DatabasePath", folder);
            } else if (registry.ValueExists("DatabasePath")) {
                registry.DeleteValue("DatabasePath");
            }
        }
        WriteStartupEntry();
        WriteProfile();
    } catch (const std::exception&) {
        // Keys that cannot be written stay unwritten, as with a registry that refuses them.
    }
    // Must be set before close(), which calls closeEvent at once; the exit code is chosen there
    // from this flag.
    m_finished = true;
    close();
}

// Finish, Cancel and the window's own close button all end here. A window can be closed more than
// once, so m_ended lets OnEnd run only the first time, with 0 after Finish and 1 otherwise.
void TFormWizard::closeEvent(QCloseEvent* event) {
    event->accept();
    if (!m_ended) {
        m_ended = true;
        if (OnEnd) {
            OnEnd(m_finished ? 0 : 1);
        }
    }
}

// OnEnd is set before the window appears, so that no close goes unnoticed and leaves the event
// loop running. It keeps a reference to the application, which must therefore live as long as the
// form can still be closed.
int RunWizard(platform::ui::TApplication& application, TFormWizard& form) {
    form.OnEnd = [&application](int exitCode) { application.Terminate(exitCode); };
    form.show();
    return application.Run();
}

} // namespace vorlix::install
