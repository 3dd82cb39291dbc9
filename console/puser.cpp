// puser.cpp - the user dialog.
#include "console/puser.h"

#include "console/dialogkit.h"
#include "console/fieldhelpers.h"
#include "platform/stringlist.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialogs.h"
#include "runtime/serverobjects.h"
#include "storage/config.h"
#include "storage/misc.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include <mutex>

namespace vorlix::console {

using namespace kit;

namespace {

// The key filter on the name box and IsValidUserName both use this test, so what can be typed and
// what is accepted on leaving the box are the same set. The check below 128 is needed because
// isLetterOrNumber also says yes to letters such as "é", which a login name may not hold.
bool IsNameChar(QChar c) {
    return (c.unicode() < 128 && c.isLetterOrNumber()) || c == QLatin1Char('-') ||
           c == QLatin1Char('_');
}

// Works on the bytes of the UTF-8 text: fromLatin1 turns a byte of a non-ASCII letter into a
// character of 128 or more, which IsNameChar refuses. "anna-2" passes; "anna 2" stops at the
// blank.
bool IsValidUserName(const std::string& name) {
    for (const char c : name)
        if (!IsNameChar(QChar::fromLatin1(c)))
            return false;
    return true;
}

// What a newsgroup pattern line may hold: no blank, quote, "/", ":", "=", "[", "\" or "]".
bool IsPatternChar(QChar c) {
    return !QStringLiteral(" \"'/:=[\\]").contains(c);
}

// Puts one entry on a line with no line break after the last, so the memo does not end in a blank
// line.
QString LinesText(const storage::TConfigLines& lines) {
    QStringList text;
    for (const std::string& line : lines)
        text << QString::fromStdString(line);
    return text.join(QLatin1Char('\n'));
}

// The way back from LinesText, except that empty lines are dropped: "a", "", "b" comes back as
// "a", "b". An empty memo splits into one empty string and so gives an empty list rather than a
// list with one empty pattern.
storage::TConfigLines TextLines(const QString& text) {
    storage::TConfigLines lines;
    for (const QString& line : text.split(QLatin1Char('\n')))
        if (!line.isEmpty())
            lines.push_back(line.toStdString());
    return lines;
}

} // namespace

const storage::TVocabulary& UserPrivileges() {
    // Filled once, on the first call, and never deleted, so the reference handed out stays good
    // until the process ends. The check list's rows and both mask conversions take their words
    // from this one table, which keeps texts and bits matched.
    static const storage::TVocabulary* const privileges = [] {
        auto* v = new storage::TVocabulary; // lives for the process, like the unit's table
        v->AddWord("System Administration Privileges", storage::kPrivSystemAdministration);
        v->AddWord("Change Mailslot Descriptions", storage::kPrivChangeDescriptions);
        v->AddWord("Configure Mail Forwarding", storage::kPrivConfigureForwarding);
        v->AddWord("Configure Mailbox Autoresponder", storage::kPrivConfigureAutoresponder);
        v->AddWord("Change Mailbox Password", storage::kPrivChangePassword);
        v->AddWord("Use the Web Proxy", storage::kPrivUseWebProxy);
        v->AddWord("Change Mailbox Auto-Expiry", storage::kPrivChangeAutoExpiry);
        v->AddWord("Allow Scripts in Homepages", storage::kPrivScriptsInHomepages);
        return v;
    }();
    return *privileges;
}

// Both references are kept, not copies, so the configuration and the user must outlive the dialog.
// The fields are built empty here; LoadSettings fills them.
TFormPropertiesUser::TFormPropertiesUser(storage::TConfig& config, storage::TConfigUser& user,
                                         QWidget* parent)
    : TPropertyDialog(parent), m_config(config), m_user(user) {
    setObjectName(QStringLiteral("FormPropertiesUser"));
    setWindowTitle(QStringLiteral("User Properties"));
    SetTag(this, kHelpContext);

    EditName = Edit("EditName");
    EditDescription = Edit("EditDescription");
    EditPassword = Edit("EditPassword");
    EditPassword->setEchoMode(QLineEdit::Password);
    EditHomepages = Edit("EditHomepages");
    ButtonBrowse = Button("ButtonBrowse", "...");
    ButtonBrowse->setFixedWidth(32);
    auto* fields = new QFormLayout;
    fields->addRow(Label("LabelName", "Login User Name"), EditName);
    fields->addRow(Label("LabelDescription", "Full name"), EditDescription);
    fields->addRow(Label("LabelPassword", "Password"), EditPassword);
    auto* homepages = new QHBoxLayout;
    homepages->addWidget(EditHomepages);
    homepages->addWidget(ButtonBrowse);
    fields->addRow(Label("LabelHomepages", "Web Home Pages"), homepages);

    PageControl = Named(new QTabWidget(this), "PageControl");
    TabSheetNews = Named(new QWidget, "TabSheetNews");
    MemoReadGroups = Named(new QPlainTextEdit, "MemoReadGroups");
    MemoPostGroups = Named(new QPlainTextEdit, "MemoPostGroups");
    auto* news = new QVBoxLayout(TabSheetNews);
    news->addWidget(Label("LabelReadGroups", "Limit read access to these news groups (wildcards)"));
    news->addWidget(MemoReadGroups);
    news->addWidget(Label("LabelPostGroups", "Limit posting to these news groups (wildcards)"));
    news->addWidget(MemoPostGroups);
    PageControl->addTab(TabSheetNews, QStringLiteral("News Groups"));

    TabSheetWeb = Named(new QWidget, "TabSheetWeb");
    CheckListPrivileges = Named(new QListWidget, "CheckListPrivileges");
    const storage::TVocabulary& privileges = UserPrivileges();
    // Row i shows word i of the table, so the list has the table's own order and must not be
    // sorted or filtered separately.
    for (int i = 0; i < privileges.Count(); ++i) {
        auto* item = new QListWidgetItem(QString::fromStdString(privileges.Get(i)));
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        // Qt draws the check box only when an item has a check state, so the flag alone would
        // leave a plain text row.
        item->setCheckState(Qt::Unchecked);
        CheckListPrivileges->addItem(item);
    }
    auto* web = new QVBoxLayout(TabSheetWeb);
    web->addWidget(Label("LabelPrivileges", "Remote Configuration Privileges"));
    web->addWidget(CheckListPrivileges);
    PageControl->addTab(TabSheetWeb, QStringLiteral("Web Services"));

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(fields);
    layout->addWidget(PageControl);
    layout->addLayout(CreateStandardButtons());
    resize(420, 420);

    // The filters hold back unwanted characters while typing; EditNameExit still tests the whole
    // name when the box is left.
    platform::ui::InstallKeyFilter(EditName, IsNameChar);
    platform::ui::InstallKeyFilter(MemoReadGroups, IsPatternChar);
    platform::ui::InstallKeyFilter(MemoPostGroups, IsPatternChar);
    // Nothing is to be done on entering the box, hence the null first hook.
    platform::ui::InstallEnterExitHooks(EditName, nullptr, [this] { EditNameExit(); });
    // textChanged also fires when the program sets the text, so putting back the loaded name
    // updates the OK button as typing does.
    connect(EditName, &QLineEdit::textChanged, this, [this] { EditNameChange(); });
    connect(ButtonBrowse, &QPushButton::clicked, this,
            [this] { platform::ui::BrowseEditFolder(EditHomepages); });
    FormCreated();
}

// The guest's entry is passed over, so a name found only on the guest does not count as taken. The
// callers in this dialog do not hold the configuration lock when they ask.
bool TFormPropertiesUser::NameTaken(const std::string& name) const {
    const auto found = m_config.FindUser(name);
    return found && found->m_Id != storage::kGuestId;
}

// The loaded name is let through before the lookup. Otherwise an existing user would be found
// under their own name in the configuration, and OK would be disabled as soon as the dialog
// opened.
bool TFormPropertiesUser::NameOfAnother(const std::string& name) const {
    return !platform::SameText(name, m_loadedName) && NameTaken(name);
}

void TFormPropertiesUser::LoadSettings() {
    storage::TConfigUser user;
    {
        // The user may be in the live list, so it is copied under the lock and the boxes are
        // filled from the copy. The lock is free again before the name search and the work on the
        // controls.
        std::lock_guard lock(m_config.Lock());
        user = m_user;
    }
    std::string name = user.m_Name;
    if (name.empty()) {
        name = "user";
        // Tests first and then builds the next candidate. With "user" and "user1" taken, it goes
        // from "user" to "user1" to "user2", finds that free and stops.
        for (int n = 1; NameTaken(name); ++n)
            name = "user" + std::to_string(n);
    }
    // Must be set before the name box is filled, because the box's change handler compares the
    // text with it.
    m_loadedName = name;
    EditName->setText(QString::fromStdString(name));
    EditDescription->setText(QString::fromStdString(user.m_Description));
    EditPassword->setText(QString::fromStdString(user.m_Password));
    // The enabled state does more than block typing: ApplySettings reads it to decide whether the
    // password is written back.
    EditPassword->setEnabled(user.m_Id != storage::kGuestId);
    EditHomepages->setText(QString::fromStdString(user.m_Homepages));
    MemoReadGroups->setPlainText(LinesText(user.m_ReadGroups));
    MemoPostGroups->setPlainText(LinesText(user.m_PostGroups));
    // The privileges are stored as a signed number; the cast makes them a plain bit mask, and
    // ApplySettings casts back.
    CheckListFromMask(static_cast<std::uint32_t>(user.m_Privileges), CheckListPrivileges,
                      UserPrivileges());
    // Qt sends no change signal when the box already holds the same text, so the state of OK is
    // worked out here as well.
    EditNameChange();
}

// Looks at uniqueness alone. A name with unsuitable characters leaves OK as it is and is dealt
// with in EditNameExit.
void TFormPropertiesUser::EditNameChange() {
    ButtonOK->setEnabled(!NameOfAnother(EditName->text().toStdString()));
}

void TFormPropertiesUser::EditNameExit() {
    const std::string name = EditName->text().toStdString();
    const char* warning = nullptr;
    // Another user's name is tested first, so a name that fails both tests gets the "not unique"
    // warning.
    if (NameOfAnother(name))
        warning = kUserNotUnique;
    else if (!IsValidUserName(name))
        warning = kUserNotValid;
    if (warning == nullptr)
        return;
    // The warning quotes the refused name, so it is shown before the box is reset. Setting the
    // text back runs EditNameChange, which enables OK again since the loaded name is not
    // another's.
    platform::ui::ShowWarning(storage::FormatText(warning, name.c_str()));
    EditName->setText(QString::fromStdString(m_loadedName));
}

// Reads the controls into locals first and takes the lock just for the assignments, so other users
// of the configuration see the old values or the new ones, not a mixture, as long as they take the
// same lock.
void TFormPropertiesUser::ApplySettings() {
    const std::string name = EditName->text().toStdString();
    const std::string description = EditDescription->text().toStdString();
    const std::string password = EditPassword->text().toStdString();
    const bool passwordEnabled = EditPassword->isEnabled();
    const std::string homepages = EditHomepages->text().toStdString();
    const storage::TConfigLines readGroups = TextLines(MemoReadGroups->toPlainText());
    const storage::TConfigLines postGroups = TextLines(MemoPostGroups->toPlainText());
    const auto privileges =
        static_cast<std::int32_t>(CheckListToMask(CheckListPrivileges, UserPrivileges()));
    {
        std::lock_guard lock(m_config.Lock());
        m_user.m_Name = name;
        m_user.m_Description = description;
        // For the guest the box is disabled and the stored password stays as it was.
        if (passwordEnabled)
            m_user.m_Password = password;
        m_user.m_Homepages = homepages;
        m_user.m_ReadGroups = readGroups;
        m_user.m_PostGroups = postGroups;
        m_user.m_Privileges = privileges;
    }
    // Comes after the assignments, when the lock has been released, so the change is announced
    // with the new values in place.
    m_config.MarkChanged();
}

// Without a server configuration no dialog is shown and the answer is false, the same as for
// Cancel. The user is edited in place, so it must stay alive until the dialog closes.
bool EditUserProperties(storage::TConfigUser& user) {
    storage::TConfig* config = runtime::ServerConfig();
    if (config == nullptr)
        return false;
    auto form = std::make_unique<TFormPropertiesUser>(*config, user);
    return form->Execute();
}

} // namespace vorlix::console
