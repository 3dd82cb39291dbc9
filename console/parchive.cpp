// parchive.cpp - the archive dialog.
#include "console/parchive.h"

#include "console/dialogkit.h"
#include "console/mailcontrols.h"
#include "console/mailslotfields.h"
#include "console/preport.h"
#include "console/propfilter.h"
#include "mail/maintenance.h"
#include "platform/stringlist.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialogs.h"
#include "runtime/serverobjects.h"
#include "storage/config.h"
#include "storage/configmailslot.h"
#include "storage/misc.h"
#include "storage/reporthooks.h"
#include "storage/subscriber.h"

#include <QFormLayout>
#include <QVBoxLayout>

#include <mutex>
#include <unordered_set>

namespace vorlix::console {

using namespace kit;
using storage::TConfigMailslot;

namespace {

std::string Text(const QLineEdit* edit) {
    return edit->text().toStdString();
}

// Returns the texts in the order shown, selected or not. AddAddress uses them to look for
// duplicates and ApplySettings to rebuild the members.
std::vector<std::string> Entries(const QListWidget* list) {
    std::vector<std::string> entries;
    for (int i = 0; i < list->count(); ++i)
        entries.push_back(list->item(i)->text().toStdString());
    return entries;
}

// Appends the combo's text unless it is blank or the list holds the same address.
void AddAddress(QComboBox* combo, QListWidget* list) {
    const std::string text = combo->currentText().trimmed().toStdString();
    if (text.empty())
        return;
    // Copied into a string list because IsAddressInList works on one. It decides what counts as
    // the same address, not a plain comparison of the texts.
    platform::TStringList listed;
    for (const std::string& entry : Entries(list))
        listed.Add(entry);
    if (mail::IsAddressInList(listed, text))
        return;
    list->addItem(QString::fromStdString(text));
}

// Runs backwards because every removal moves the later rows up: with rows 1 and 2 selected, 2 goes
// first and 1 keeps its number. takeItem hands the item over to the caller, so it has to be
// deleted here.
void DeleteSelected(QListWidget* list) {
    for (int i = list->count() - 1; i >= 0; --i) {
        if (list->item(i)->isSelected())
            delete list->takeItem(i);
    }
}

QListWidget* AddressList(const char* name) {
    auto* list = Named(new QListWidget, name);
    // Several rows can be selected at once, which is why DeleteSelected looks at each row and not
    // just at the current one.
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    return list;
}

} // namespace

TFormPropertiesArchive::TFormPropertiesArchive(storage::TConfig& config,
                                               std::shared_ptr<TConfigMailslot> archive,
                                               QWidget* parent)
    : TPropertyDialog(parent), m_config(config), m_archive(std::move(archive)) {
    setObjectName(QStringLiteral("FormPropertiesArchive"));
    setWindowTitle(QStringLiteral("Archive Properties"));
    SetTag(this, kHelpContext);
    PageControl = Named(new QTabWidget(this), "PageControl");

    QWidget* main = Page(PageControl, "TabSheetArchive", "Archive", 21000);
    EditName = Edit("EditName");
    EditDescription = Edit("EditDescription");
    CheckProxy = Check("CheckProxy", "Permit Requests by Proxy");
    CheckDefault = Check("CheckDefault", "Default Message");
    EditDefault = Edit("EditDefault");
    // Created without a parent; adding it to the page's layout below gives it one, and with that
    // an owner that deletes it.
    ComboVisibility = Named(new QComboBox, "ComboVisibility");
    ComboOwner = Named(new QComboBox, "ComboOwner");
    CheckReplyTo = Check("CheckReplyTo", "Messages Reply-To:");
    EditReplyTo = Edit("EditReplyTo");
    // Built on the page widget itself, so the layout and the fields added to it belong to that
    // page.
    auto* fields = new QFormLayout(main);
    fields->addRow(Label("LabelName", "Archive Name"), EditName);
    fields->addRow(Label("LabelDescription", "Archive Description"), EditDescription);
    fields->addRow(CheckProxy);
    fields->addRow(CheckDefault, EditDefault);
    fields->addRow(Label("LabelVisibility", "Local Directory Visibility"), ComboVisibility);
    fields->addRow(Label("LabelOwner", "Owner"), ComboOwner);
    fields->addRow(CheckReplyTo, EditReplyTo);

    QWidget* members = Page(PageControl, "TabSheetMembers", "Members", 21002);
    CheckMembers = Check("CheckMembers", "Limit access to the members below");
    ListMembers = AddressList("ListMembers");
    ComboUser = AddressCombo("ComboUser", 24);
    ButtonAdd = Button("ButtonAdd", "&Add");
    ButtonDelete = Button("ButtonDelete", "&Delete");
    ButtonReport = Button("ButtonReport", "&Report");
    auto* memberLayout = new QVBoxLayout(members);
    memberLayout->addWidget(CheckMembers);
    memberLayout->addWidget(Label("LabelMembers", "Archive Members"));
    memberLayout->addWidget(ListMembers);
    memberLayout->addLayout(Row({Label("LabelUser", "Email Address"), ComboUser, ButtonAdd}));
    memberLayout->addLayout(Row({ButtonDelete, ButtonReport}));

    QWidget* admins = Page(PageControl, "TabSheetAdministrators", "Administrators", 21003);
    CheckAdministrators = Check("CheckAdministrators", "Limit access to the administrators below");
    ListAdministrators = AddressList("ListAdministrators");
    ComboAdministrator = AddressCombo("ComboAdministrator", 24);
    ButtonAddAdministrator = Button("ButtonAddAdministrator", "&Add");
    ButtonDeleteAdministrator = Button("ButtonDeleteAdministrator", "&Delete");
    ButtonFilter = Button("ButtonFilter", "&Filter");
    auto* adminLayout = new QVBoxLayout(admins);
    adminLayout->addWidget(CheckAdministrators);
    adminLayout->addWidget(Label("LabelAdministrators", "Archive Administrators"));
    adminLayout->addWidget(ListAdministrators);
    adminLayout->addLayout(Row({Label("LabelAdministrator", "Email Address"), ComboAdministrator,
                                ButtonAddAdministrator}));
    adminLayout->addLayout(Row({ButtonDeleteAdministrator, ButtonFilter}));

    // Has to run before the signals are connected below, since CheckExpire and CheckExpireForward,
    // used there, are made by this call and not by the lines around it.
    BuildExpiryPage(Page(PageControl, "TabSheetExpiry", "Auto Expiry", 21004), 24);

    QWidget* aliases = Page(PageControl, "TabSheetAliases", "Aliases", 0);
    MemoAliases = Named(new QPlainTextEdit, "MemoAliases");
    auto* aliasLabel =
        Label("LabelAliases", "Enter alternative names for this archive.  Mail addressed to any of "
                              "these names will be directed towards this object.");
    aliasLabel->setWordWrap(true);
    auto* aliasLayout = new QVBoxLayout(aliases);
    aliasLayout->addWidget(aliasLabel);
    aliasLayout->addWidget(MemoAliases);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(PageControl);
    layout->addLayout(CreateStandardButtons());
    resize(460, 420);

    // The name is handled when the field is left, not at each key, so half-typed names are not
    // acted on.
    platform::ui::InstallEnterExitHooks(EditName, nullptr, [this] { EditNameExit(); });
    // clicked is sent for the user's clicks but not for setChecked, so filling the boxes in
    // LoadSettings does not run UpdateEnables once for each of them.
    for (QCheckBox* box : {CheckDefault, CheckReplyTo, CheckExpire, CheckExpireForward})
        connect(box, &QCheckBox::clicked, this, [this] { UpdateEnables(); });
    // Whether the two Delete buttons are enabled depends on the current row, so they are looked at
    // again whenever it changes, also when a list is cleared.
    for (QListWidget* list : {ListMembers, ListAdministrators})
        connect(list, &QListWidget::currentItemChanged, this, [this] { UpdateEnables(); });
    connect(ButtonAdd, &QPushButton::clicked, this, [this] { ButtonAddClick(); });
    connect(ButtonAddAdministrator, &QPushButton::clicked, this,
            [this] { ButtonAddAdministratorClick(); });
    connect(ButtonDelete, &QPushButton::clicked, this, [this] { ButtonDeleteClick(); });
    connect(ButtonDeleteAdministrator, &QPushButton::clicked, this,
            [this] { ButtonDeleteAdministratorClick(); });
    connect(ButtonFilter, &QPushButton::clicked, this, [this] { ButtonFilterClick(); });
    connect(ButtonReport, &QPushButton::clicked, this, [this] { ButtonReportClick(); });
    // Comes last, when all controls exist and are connected.
    FormCreated();
}

void TFormPropertiesArchive::LoadSettings() {
    std::string name;
    std::string expireForward;
    {
        // Held while the record is read into the controls, so the dialog shows one consistent
        // state. What is still needed after that is copied into locals or members first.
        std::lock_guard lock(m_archive->m_Lock);
        TConfigMailslot& a = *m_archive;
        // An archive stores through its own store only, forwards nothing and has no login.
        a.m_ObjectType = TConfigMailslot::kArchive;
        a.m_StoreMail = false;
        a.m_ExpandAliases = false;
        a.m_Password.clear();
        name = a.m_Name;
        // The dialog works on its own copy of the filter. ButtonFilterClick changes that copy, and
        // ApplySettings writes it back.
        m_filter = a.m_Filter;
        m_owner = a.m_UserOwner;
        EditName->setText(QString::fromStdString(a.m_Name));
        EditDescription->setText(QString::fromStdString(a.m_Description));
        CheckProxy->setChecked(a.HasOption(TConfigMailslot::kARRequestByProxy));
        CheckDefault->setChecked(a.HasOption(TConfigMailslot::kARDefault));
        EditDefault->setText(QString::fromStdString(a.m_DefaultMessage));
        FillVisibilityCombo(ComboVisibility, a.m_Visibility);
        CheckReplyTo->setChecked(a.HasOption(TConfigMailslot::kARMessagesReplyTo));
        EditReplyTo->setText(QString::fromStdString(a.m_ReplyTo));
        CheckMembers->setChecked(a.HasOption(TConfigMailslot::kARMembership));
        CheckAdministrators->setChecked(a.HasOption(TConfigMailslot::kARAdministration));
        ListMembers->clear();
        ListAdministrators->clear();
        for (const storage::TMemberEntry& entry : a.m_Members) {
            // One member list serves both pages, with flags telling the roles apart. An entry with
            // both flags appears in both lists; one without a subscriber record counts as 0 and
            // appears in neither.
            const std::int32_t flags = entry.m_Subscriber ? entry.m_Subscriber->m_Flags : 0;
            if ((flags & storage::kSfRecipient) != 0)
                ListMembers->addItem(QString::fromStdString(entry.m_Key));
            if ((flags & storage::kSfSender) != 0)
                ListAdministrators->addItem(QString::fromStdString(entry.m_Key));
        }
        // Reads the expiry settings while the lock is held and returns the forwarding address,
        // which is shown only after its combo has been filled.
        expireForward = LoadExpiry(a);
        QStringList aliases;
        for (const std::string& alias : a.m_AlternativeNames)
            aliases << QString::fromStdString(alias);
        // One alias to a line, the form ApplySettings reads back from the memo.
        MemoAliases->setPlainText(aliases.join(QLatin1Char('\n')));
    }
    // The starting point for EditNameExit, which passes it on together with the edited field.
    m_rememberedName = name;
    FillUserComboBox(m_config, ComboOwner, m_owner, TConfigMailslot::kArchive);
    // The combos are filled from the configuration after the archive's lock has been released, so
    // that lock is not held while other objects are looked through.
    for (QComboBox* combo : {ComboUser, ComboAdministrator, ComboExpireForward})
        FillMailslotNames(m_config, combo, name);
    // Set after the filling, so the text shown does not depend on what filling leaves there: the
    // two entry fields start blank and the forwarding field shows the stored address.
    ComboUser->setEditText({});
    ComboAdministrator->setEditText({});
    ComboExpireForward->setEditText(QString::fromStdString(expireForward));
    // Needed here because setting the boxes from code sent no clicked signal; without it the
    // fields would keep the enabled state they had before loading.
    UpdateEnables();
}

// Works everything out afresh from the controls' present state, so it can be called after any
// change and in any order.
void TFormPropertiesArchive::UpdateEnables() {
    using platform::ui::SetControlEnabled;
    SetControlEnabled(EditDefault, CheckDefault->isChecked());
    SetControlEnabled(EditReplyTo, CheckReplyTo->isChecked());
    SetControlEnabled(ButtonDelete, ListMembers->currentItem() != nullptr);
    SetControlEnabled(ButtonDeleteAdministrator, ListAdministrators->currentItem() != nullptr);
    UpdateExpiryEnables();
}

void TFormPropertiesArchive::EditNameExit() {
    MailslotNameExit(m_config, EditName, m_rememberedName);
}

void TFormPropertiesArchive::ButtonAddClick() {
    AddAddress(ComboUser, ListMembers);
    // Called directly, because adding an address need not change the current row and so may send
    // no signal.
    UpdateEnables();
}

void TFormPropertiesArchive::ButtonAddAdministratorClick() {
    AddAddress(ComboAdministrator, ListAdministrators);
    UpdateEnables();
}

void TFormPropertiesArchive::ButtonDeleteClick() {
    DeleteSelected(ListMembers);
    UpdateEnables();
}

void TFormPropertiesArchive::ButtonDeleteAdministratorClick() {
    DeleteSelected(ListAdministrators);
    UpdateEnables();
}

void TFormPropertiesArchive::ButtonFilterClick() {
    // The name as typed is passed, even if it has not been applied yet.
    EditFilter(Text(EditName), m_filter);
}

void TFormPropertiesArchive::ButtonReportClick() {
    // The access function captures this pointer by value, so it keeps the archive alive by itself
    // and does not depend on the dialog.
    const std::shared_ptr<TConfigMailslot> archive = m_archive;
    // The report editor gets no direct reference to the report, only this function. Each step it
    // passes in runs under the archive's lock and marks the archive as changed afterwards, so
    // report changes reach the archive without waiting for ApplySettings, unlike those to the
    // filter.
    const TReportAccess access =
        [archive](const std::function<void(storage::TEventReport & report)>& step) {
            {
                std::lock_guard lock(archive->m_Lock);
                step(archive->m_Report);
            }
            archive->MarkChanged();
        };
    EditReport(storage::kReportArchive, archive->Name(), access);
}

bool TFormPropertiesArchive::ValidateSettings() {
    const std::string name = Text(EditName);
    // An unchanged name needs no test. The comparison is exact, so a change in letter case alone
    // goes on to the checks below.
    if (name == m_archive->Name())
        return true;
    if (!IsAcceptableMailslotName(name)) {
        platform::ui::ShowError(kNameNotUsable);
        return false;
    }
    // Only a different object under that name is a clash. Finding this very archive is allowed,
    // and since a null result also differs from m_archive, the second lookup makes sure that
    // something was found at all.
    if (m_config.FindMailslot(name) != m_archive && m_config.FindMailslot(name)) {
        platform::ui::ShowError(kNameAlreadyInUse);
        return false;
    }
    return true;
}

void TFormPropertiesArchive::ApplySettings() {
    const std::string name = Text(EditName);
    // Done through the configuration and before the archive's lock is taken. If it fails, the
    // error is shown and the remaining settings are still applied under the old name.
    if (!platform::SameText(name, m_archive->Name()) &&
        !m_config.RenameMailslot(m_archive->Name(), name))
        platform::ui::ShowError(kArchiveNotRenamed);
    const std::vector<std::string> members = Entries(ListMembers);
    const std::vector<std::string> administrators = Entries(ListAdministrators);
    // Lower-case keys let the two lists be compared without regard to case, while the entries
    // themselves keep the spelling the user sees.
    std::unordered_set<std::string> memberKeys;
    std::unordered_set<std::string> administratorKeys;
    for (const std::string& entry : members)
        memberKeys.insert(storage::LowerCase(entry));
    for (const std::string& entry : administrators)
        administratorKeys.insert(storage::LowerCase(entry));
    // Makes a new record for an entry, with the address also serving as its reply address. The
    // flags alone distinguish members from administrators.
    const auto record = [](const std::string& address, std::int32_t flags) {
        auto subscriber = std::make_shared<storage::TSubscriber>();
        subscriber->m_Address = address;
        subscriber->m_ReplyTo = address;
        subscriber->m_Flags = flags;
        return subscriber;
    };
    // The owner and the aliases are read from the controls before the lock is taken, to keep the
    // locked part short.
    const std::int32_t owner = ReadUserComboBox(ComboOwner, m_owner);
    const std::vector<std::string> aliases = SplitAddressLines(MemoAliases->toPlainText());
    {
        // Everything is written under one lock, so a thread that also takes it sees either the old
        // settings or the new ones, not a mixture.
        std::lock_guard lock(m_archive->m_Lock);
        TConfigMailslot& a = *m_archive;
        a.m_Description = Text(EditDescription);
        a.m_Visibility = ComboVisibility->currentIndex();
        a.m_UserOwner = owner;
        // The list is rebuilt from nothing, which is how addresses deleted in the dialog disappear
        // from the archive.
        a.m_Members.Clear();
        for (const std::string& entry : members) {
            // With "Ann" among the members and "ann" among the administrators, one entry "Ann" is
            // added that carries both flags. LoadSettings then shows it on both pages.
            const bool admin = administratorKeys.count(storage::LowerCase(entry)) != 0;
            a.m_Members.Add(
                entry, record(entry, storage::kSfRecipient | (admin ? storage::kSfSender : 0)));
        }
        for (const std::string& entry : administrators) {
            // Administrators who are members too were added by the loop above. The rest get the
            // sender flag only, so they do not turn up as members.
            if (memberKeys.count(storage::LowerCase(entry)) == 0)
                a.m_Members.Add(entry, record(entry, storage::kSfSender));
        }
        // The limits are stored apart from the addresses: switching one off keeps its list for the
        // next time it is switched on.
        a.SetOption(TConfigMailslot::kARMembership, CheckMembers->isChecked());
        a.SetOption(TConfigMailslot::kARAdministration, CheckAdministrators->isChecked());
        a.SetOption(TConfigMailslot::kARRequestByProxy, CheckProxy->isChecked());
        a.SetOption(TConfigMailslot::kARDefault, CheckDefault->isChecked());
        a.SetOption(TConfigMailslot::kARMessagesReplyTo, CheckReplyTo->isChecked());
        ApplyExpiry(a);
        // This text and the default message are stored even when their boxes are off, so they are
        // there again when a box is ticked later.
        a.m_ReplyTo = Text(EditReplyTo);
        a.m_DefaultMessage = Text(EditDefault);
        a.m_Filter = m_filter;
        a.m_AlternativeNames = aliases;
    }
    // Saved after the block has released the lock, when all the new values are in place.
    m_archive->SaveToStore(m_config.DatabaseRoot());
}

bool ShowArchiveProperties(std::string& archiveName) {
    // The dialog class is the template argument, and the name is passed on by reference, not as a
    // copy.
    return EditMailslotWith<TFormPropertiesArchive>(archiveName);
}

} // namespace vorlix::console
