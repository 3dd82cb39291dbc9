// pmailbox.cpp - the mailbox and postmaster dialogs.
#include "console/pmailbox.h"

#include "console/dialogkit.h"
#include "console/editscript.h"
#include "console/fieldhelpers.h"
#include "console/fingedit.h"
#include "console/mailcontrols.h"
#include "console/mailslotfields.h"
#include "console/openwindows.h"
#include "console/propfilter.h"
#include "platform/stringlist.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialogs.h"
#include "runtime/serverobjects.h"
#include "storage/afs.h"
#include "storage/config.h"
#include "storage/configmailslot.h"
#include "storage/mailenv.h"
#include "storage/misc.h"
#include "storage/subscriber.h"

#include <QButtonGroup>
#include <QFormLayout>
#include <QGroupBox>
#include <QVBoxLayout>

#include <algorithm>
#include <mutex>

namespace vorlix::console {

using namespace kit;
using storage::TConfigMailslot;

namespace {

// Two dialogs copy a live mailslot's settings into controls and, on OK, back again. In both,
// LoadSettings fills the controls, ValidateSettings can refuse what was entered, and ApplySettings
// writes it without repeating those checks, so it relies on validation having passed. The shared
// mailslot fields are read and written under m_Lock, while lists, parsing and saving stay outside
// it. The enabling of controls and the displayed gateway path are worked out from the controls
// alone, so they follow unsaved edits. The routines at the end find the mailslot and run the
// dialog.
constexpr int kMaxNameLength = 32;
// Used twice, by the key filter on the name field and by EditNameExit for pasted text; both must
// allow the same characters.
constexpr const char* kNameCharacters =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-._";

std::string Text(const QLineEdit* edit) {
    return edit->text().toStdString();
}

std::string Text(const QComboBox* combo) {
    return combo->currentText().toStdString();
}

// A forwarding member: a record with its defaults whose delivery address is the target.
std::shared_ptr<storage::TSubscriber> ForwardingMember(const std::string& target) {
    // Callers add this record under the target as its key, so the address is held both as key and
    // as m_ReplyTo.
    auto member = std::make_shared<storage::TSubscriber>();
    member->m_ReplyTo = target;
    return member;
}

// Turns the member list back into the text of the forward field. Only keys are read, which is
// enough because ApplySettings stores each target as its own key. Keys "ann" and "bob" give "ann,
// bob"; an empty list gives an empty text.
std::string JoinKeys(const storage::TMemberList& members) {
    std::string text;
    for (const storage::TMemberEntry& entry : members) {
        if (!text.empty())
            text += ", ";
        text += entry.m_Key;
    }
    return text;
}

} // namespace

// ---- TFormPropertiesMailbox ----------------------------------------------------------------

TFormPropertiesMailbox::TFormPropertiesMailbox(storage::TConfig& config,
                                               std::shared_ptr<TConfigMailslot> mailbox,
                                               storage::TAFSDatabase* database, QWidget* parent)
    : TPropertyDialog(parent), m_config(config), m_mailbox(std::move(mailbox)),
      m_database(database != nullptr ? database : storage::MessageDatabase()) {
    setObjectName(QStringLiteral("FormPropertiesMailbox"));
    setWindowTitle(QStringLiteral("Mailbox Properties"));
    SetTag(this, kHelpContext);
    PageControl = Named(new QTabWidget(this), "PageControl");

    QWidget* pop3 = Page(PageControl, "TabSheetPOP3", "POP3 Mailbox", 21100);
    EditName = Edit("EditName");
    // Qt applies this limit to pasted and assigned text as well as to typing.
    EditName->setMaxLength(kMaxNameLength);
    platform::ui::InstallKeyFilter(EditName, QString::fromLatin1(kNameCharacters));
    EditDesc = Edit("EditDesc");
    EditPassword = Edit("EditPassword");
    EditPassword->setEchoMode(QLineEdit::Password);
    ComboVisibility = Named(new QComboBox, "ComboVisibility");
    ComboOwner = Named(new QComboBox, "ComboOwner");
    auto* pop3Fields = new QFormLayout(pop3);
    pop3Fields->addRow(Label("LabelName", "Mailbox Name"), EditName);
    pop3Fields->addRow(Label("LabelDesc", "Name/Description of Mailbox"), EditDesc);
    pop3Fields->addRow(Label("LabelPassword", "POP3 Password"), EditPassword);
    pop3Fields->addRow(Label("LabelVisibility", "Local Directory Visibility"), ComboVisibility);
    pop3Fields->addRow(Label("LabelOwner", "Owner"), ComboOwner);

    QWidget* mail = Page(PageControl, "TabSheetMail", "Mail", 21102);
    CheckForward = Check("CheckForward", "Send a copy of all messages to");
    ComboForward = AddressCombo("ComboForward", 24);
    CheckNotStore = Check("CheckNotStore", "Delete from Mailbox");
    ButtonFinger = Button("ButtonFinger", "Edit Finger Response");
    CheckBoxDeliveryTickets =
        Check("CheckBoxDeliveryTickets", "Acknowledge Delivery Receipt Requests");
    CheckBoxAutoresponder = Check("CheckBoxAutoresponder", "Automatically respond to mail");
    ButtonEditAutoresponder = Button("ButtonEditAutoresponder", "&Edit Reply");
    ButtonFilter = Button("ButtonFilter", "Incoming Mail &Filter");
    auto* mailLayout = new QVBoxLayout(mail);
    mailLayout->addLayout(Row({CheckForward, ComboForward}));
    mailLayout->addWidget(CheckNotStore);
    mailLayout->addWidget(CheckBoxDeliveryTickets);
    mailLayout->addLayout(Row({CheckBoxAutoresponder, ButtonEditAutoresponder}));
    mailLayout->addLayout(Row({ButtonFinger, ButtonFilter}));
    mailLayout->addStretch();

    QWidget* aliases = Page(PageControl, "TabSheetAliases", "Aliases", 21103);
    MemoAliases = Named(new QPlainTextEdit, "MemoAliases");
    auto* aliasLayout = new QVBoxLayout(aliases);
    aliasLayout->addWidget(Label("LabelAliases", "Aliases for this mailbox"));
    aliasLayout->addWidget(MemoAliases);

    BuildExpiryPage(Page(PageControl, "TabSheetExpiry", "Message Expiry", 21104), 20);

    QWidget* gateway = Page(PageControl, "TabSheetGateway", "Gateway", 0);
    CheckKA9Q = Check("CheckKA9Q", "Gateway to KA9Q and Text Files");
    RadioKA9QRoute = Radio("RadioKA9QRoute", "KA9Q 'Route' Mode");
    RadioKA9QQueue = Radio("RadioKA9QQueue", "KA9Q 'Queue' Mode");
    RadioKA9QPegasus = Radio("RadioKA9QPegasus", "Pegasus Gateway");
    // The group makes the three modes exclusive. None is checked at first, so a mailbox without a
    // gateway leaves GatewayMode at None.
    auto* modes = new QButtonGroup(this);
    for (QRadioButton* radio : {RadioKA9QRoute, RadioKA9QQueue, RadioKA9QPegasus})
        modes->addButton(radio);
    EditGatewayDirectory = Edit("EditGatewayDirectory");
    ButtonBrowseDirectory = Button("ButtonBrowseDirectory", "...");
    EditRealGateway = Edit("EditRealGateway");
    // Output only: UpdateRealGateway computes this text, and ApplySettings does not store it.
    EditRealGateway->setReadOnly(true);
    auto* gatewayLayout = new QVBoxLayout(gateway);
    gatewayLayout->addWidget(CheckKA9Q);
    gatewayLayout->addWidget(RadioKA9QRoute);
    gatewayLayout->addWidget(RadioKA9QQueue);
    gatewayLayout->addWidget(RadioKA9QPegasus);
    gatewayLayout->addWidget(
        Label("LabelGatewayDirectory", "Gateway Directory to place message files in"));
    gatewayLayout->addLayout(Row({EditGatewayDirectory, ButtonBrowseDirectory}));
    gatewayLayout->addLayout(Row({Label("LabelRealGateway", "Real Path:"), EditRealGateway}));
    gatewayLayout->addStretch();
    EditGatewayDirectory->setMinimumWidth(260);
    EditRealGateway->setMinimumWidth(300);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(PageControl);
    layout->addLayout(CreateStandardButtons());
    resize(460, 400);

    platform::ui::InstallEnterExitHooks(EditName, nullptr, [this] { EditNameExit(); });
    // The clicked signal comes from the user and not from setChecked, so loading the settings does
    // not run these handlers; LoadSettings calls the update methods itself.
    connect(CheckForward, &QCheckBox::clicked, this, [this] {
        // UpdateEnables is about to disable the delete box, so its check is removed first;
        // otherwise the user would be left with a check that cannot be cleared.
        if (!CheckForward->isChecked())
            CheckNotStore->setChecked(false);
        UpdateEnables();
    });
    // The two expiry boxes need only the enabling refreshed. CheckKA9Q shares their handler, and
    // recomputing the path for the others changes nothing.
    for (QCheckBox* box : {CheckExpire, CheckExpireForward, CheckKA9Q})
        connect(box, &QCheckBox::clicked, this, [this] {
            UpdateEnables();
            UpdateRealGateway();
        });
    for (QRadioButton* radio : {RadioKA9QRoute, RadioKA9QQueue, RadioKA9QPegasus})
        connect(radio, &QRadioButton::clicked, this, [this] { UpdateRealGateway(); });
    // Unlike clicked, textChanged also fires for setText. A folder set from code therefore
    // refreshes the path, and so does LoadSettings while it holds the mailbox lock.
    // UpdateRealGateway must for that reason keep to the controls and m_database and not read the
    // mailbox.
    connect(EditGatewayDirectory, &QLineEdit::textChanged, this, [this] { UpdateRealGateway(); });
    connect(ButtonBrowseDirectory, &QPushButton::clicked, this,
            [this] { platform::ui::BrowseEditFolder(EditGatewayDirectory); });
    connect(ButtonFinger, &QPushButton::clicked, this, [this] { ButtonFingerClick(); });
    connect(ButtonFilter, &QPushButton::clicked, this, [this] { ButtonFilterClick(); });
    connect(ButtonEditAutoresponder, &QPushButton::clicked, this,
            [this] { ButtonEditAutoresponderClick(); });
    // Stays at the end: loading touches controls of all five pages, so they must all have been
    // created and connected.
    FormCreated();
}

// Works in two steps. The mailbox fields are copied under its lock, then the combo lists are
// filled from the whole configuration with the lock released. The name and the expiry address are
// kept in local copies because the second step needs them.
void TFormPropertiesMailbox::LoadSettings() {
    std::string name;
    std::string excluded;
    {
        std::lock_guard lock(m_mailbox->m_Lock);
        const TConfigMailslot& m = *m_mailbox;
        name = m.m_Name;
        // The filter and owner are working copies. The filter button edits m_filter, and the
        // mailbox sees the result only when ApplySettings writes it, so Cancel drops it.
        m_filter = m.m_Filter;
        m_owner = m.m_UserOwner;
        EditName->setText(QString::fromStdString(m.m_Name));
        EditDesc->setText(QString::fromStdString(m.m_Description));
        EditPassword->setText(QString::fromStdString(m.m_Password));
        FillVisibilityCombo(ComboVisibility, m.m_Visibility);
        // m_ExpandAliases is the forwarding switch. The member list is loaded whether it is on or
        // off, so addresses kept for later still show.
        CheckForward->setChecked(m.m_ExpandAliases);
        ComboForward->setEditText(QString::fromStdString(JoinKeys(m.m_Members)));
        // The box has the opposite sense to the field: checked means delete, m_StoreMail true
        // means keep.
        CheckNotStore->setChecked(!m.m_StoreMail);
        CheckBoxDeliveryTickets->setChecked(m.HasOption(TConfigMailslot::kMBDeliveryTickets));
        CheckBoxAutoresponder->setChecked(m.HasOption(TConfigMailslot::kMBAutoResponder));
        QStringList aliases;
        for (const std::string& alias : m.m_AlternativeNames)
            aliases << QString::fromStdString(alias);
        MemoAliases->setPlainText(aliases.join(QLatin1Char('\n')));
        excluded = LoadExpiry(m);
        CheckKA9Q->setChecked(m.HasOption(TConfigMailslot::kMBGatewayKA9Q |
                                          TConfigMailslot::kMBGatewayKA9QQueue |
                                          TConfigMailslot::kMBGatewayKA9QPegasus));
        RadioKA9QRoute->setChecked(m.HasOption(TConfigMailslot::kMBGatewayKA9Q));
        RadioKA9QQueue->setChecked(m.HasOption(TConfigMailslot::kMBGatewayKA9QQueue));
        RadioKA9QPegasus->setChecked(m.HasOption(TConfigMailslot::kMBGatewayKA9QPegasus));
        EditGatewayDirectory->setText(QString::fromStdString(m.m_GatewayDirectory));
    }
    m_rememberedName = name;
    // m_owner is handed over again in ApplySettings when the choice is read back, so it must keep
    // the loaded value.
    FillUserComboBox(m_config, ComboOwner, m_owner, TConfigMailslot::kMailbox);
    FillMailslotNames(m_config, ComboForward, name);
    FillMailslotNames(m_config, ComboExpireForward, name);
    // Set after the list has been filled, so that the stored address is the text left in the
    // field.
    ComboExpireForward->setEditText(QString::fromStdString(excluded));
    // Needed even though the controls were just set: setChecked does not emit clicked, and setText
    // emits nothing when the text stays the same, as with an empty gateway directory.
    UpdateEnables();
    UpdateRealGateway();
}

// Sets only which controls can be used and leaves their values alone. With forwarding and the
// gateway both on, the address field is usable, while the delete box, the password and the finger
// button are not.
void TFormPropertiesMailbox::UpdateEnables() {
    using platform::ui::SetControlEnabled;
    const bool forward = CheckForward->isChecked();
    const bool gateway = CheckKA9Q->isChecked();
    SetControlEnabled(EditPassword, !gateway);
    SetControlEnabled(ComboForward, forward);
    SetControlEnabled(CheckNotStore, forward && !gateway);
    SetControlEnabled(ButtonFinger, !gateway);
    UpdateExpiryEnables();
    for (QRadioButton* radio : {RadioKA9QRoute, RadioKA9QQueue, RadioKA9QPegasus})
        SetControlEnabled(radio, gateway);
}

void TFormPropertiesMailbox::EditNameExit() {
    // Typed characters are filtered as they come; pasted ones are cleaned here.
    const std::string typed = EditName->text().trimmed().toStdString();
    const std::string kept = console::FilterAllowedChars(typed, storage::TCharSet(kNameCharacters));
    if (kept != typed)
        EditName->setText(QString::fromStdString(kept));
    MailslotNameExit(m_config, EditName, m_rememberedName);
}

// Looks at the radio buttons and not at CheckKA9Q, so a chosen mode keeps its path on display
// after the gateway box is cleared. ApplySettings combines the two before it stores anything.
TFormPropertiesMailbox::TGatewayMode TFormPropertiesMailbox::GatewayMode() const {
    if (RadioKA9QQueue->isChecked())
        return TGatewayMode::Queue;
    if (RadioKA9QRoute->isChecked())
        return TGatewayMode::Route;
    if (RadioKA9QPegasus->isChecked())
        return TGatewayMode::Pegasus;
    return TGatewayMode::None;
}

// Uses only its arguments, so it can be called without a dialog. The directory is resolved first,
// the file part is added in database notation with backslashes, and the whole is mapped to a host
// path last. For the name "ann" the file part is "ann\*.txt" in Queue mode, "ann.txt" in Route
// mode and "ann\*.cnm" in Pegasus mode.
std::string TFormPropertiesMailbox::RealGatewayPath(storage::TAFSDatabase* database,
                                                    const std::string& directory,
                                                    const std::string& name, TGatewayMode mode) {
    std::string resolved = directory;
    if (database != nullptr) {
        try {
            resolved = database->ResolvePath(directory);
        } catch (const std::exception&) {
            return {}; // a path that climbs out of the database shows nothing
        }
    }
    std::string file = name;
    switch (mode) {
    case TGatewayMode::Queue:
        file += "\\*.txt";
        break;
    case TGatewayMode::Route:
        file += ".txt";
        break;
    case TGatewayMode::Pegasus:
        file += "\\*.cnm";
        break;
    // Without a mode the name is added bare, and the result is a path with no file pattern.
    case TGatewayMode::None:
        break;
    }
    std::string path = storage::JoinPath(resolved, file);
    // An empty name or directory can leave a separator at the end; one is removed. The empty check
    // must come first, because back() on an empty string is undefined.
    if (!path.empty() && path.back() == '\\')
        path.pop_back();
    // As the delivery names the files on this host.
    if (database == nullptr) {
        // With no database there is no folder to map to, so only the separators are changed and
        // the letter case stays as given.
        std::replace(path.begin(), path.end(), '\\', '/');
        return path;
    }
    // A path that resolved can still fail to map to the host. It is treated like the failure above
    // and gives an empty text, so no exception gets out into a Qt signal handler.
    try {
        return database->HostPath(path);
    } catch (const std::exception&) {
        return {};
    }
}

void TFormPropertiesMailbox::UpdateRealGateway() {
    EditRealGateway->setText(QString::fromStdString(
        RealGatewayPath(m_database, Text(EditGatewayDirectory), Text(EditName), GatewayMode())));
}

void TFormPropertiesMailbox::ButtonFingerClick() {
    // Uses the name now in the field, in lower case, which may be one that has not been saved yet.
    ShowFingerEditor(storage::LowerCase(Text(EditName)));
}

void TFormPropertiesMailbox::ButtonFilterClick() {
    // Works on the dialog's copy of the filter; the mailbox is not touched until OK.
    EditFilter(Text(EditName), m_filter);
}

void TFormPropertiesMailbox::ButtonEditAutoresponderClick() {
    EditObjectTemplate("autoresponder", Text(EditName), m_database);
}

// Shows one error at a time and stops at the first. The name is checked only if it differs from
// the current one, so a mailbox whose existing name would not be accepted today can still have its
// other settings changed.
bool TFormPropertiesMailbox::ValidateSettings() {
    const std::string name = Text(EditName);
    const std::string current = m_mailbox->Name();
    if (name != current) {
        if (!IsAcceptableMailslotName(name)) {
            platform::ui::ShowError(kNameNotUsable);
            return false;
        }
        if (m_config.FindMailslot(name)) {
            platform::ui::ShowError(kMailboxNameInUse);
            return false;
        }
    }
    // The addresses are checked even with forwarding switched off, because ApplySettings stores
    // them in that case too.
    for (const std::string& target : SplitAddressText(Text(ComboForward))) {
        // Compared with the name in the field, which is the one the mailbox will have after OK.
        // Letter case is ignored, so "ANN" is refused as a target for "ann".
        if (platform::SameText(target, name)) {
            platform::ui::ShowError(kCannotCopyToSelf);
            return false;
        }
    }
    return true;
}

// The order matters: rename, read the controls, write the fields under the lock, then save. The
// rename comes first so that the saves below go out under the final name.
void TFormPropertiesMailbox::ApplySettings() {
    const std::string name = Text(EditName);
    // A refused rename does not end the method. The error is shown and the remaining settings are
    // still stored under the old name.
    if (name != m_mailbox->Name() && !m_config.RenameMailslot(m_mailbox->Name(), name))
        platform::ui::ShowError(kMailboxNotRenamed);
    const std::vector<std::string> targets = SplitAddressText(Text(ComboForward));
    // Forwarding needs at least one address. With the box checked and the field blank, forward is
    // false and m_StoreMail becomes true below, so mail is not dropped for want of a target.
    const bool forward = CheckForward->isChecked() && !targets.empty();
    const std::int32_t owner = ReadUserComboBox(ComboOwner, m_owner);
    const std::vector<std::string> aliases = SplitAddressLines(MemoAliases->toPlainText());
    {
        std::lock_guard lock(m_mailbox->m_Lock);
        TConfigMailslot& m = *m_mailbox;
        m.m_Password = Text(EditPassword);
        m.m_ExpandAliases = forward;
        // Emptied before the loop so that addresses removed in the dialog do not survive. The new
        // ones are added even when forward is false, which lets them reappear at the next load.
        m.m_Members.Clear();
        m.m_Description = Text(EditDesc);
        // The position in the list is the stored value, so the item order made by
        // FillVisibilityCombo must match the meaning of m_Visibility.
        m.m_Visibility = ComboVisibility->currentIndex();
        m.m_UserOwner = owner;
        for (const std::string& target : targets)
            m.m_Members.Add(target, ForwardingMember(target));
        // A mailbox that does not forward keeps its mail, whatever the box says.
        m.m_StoreMail = !(forward && CheckNotStore->isChecked());
        // At most one of the three options ends up set, since the radios exclude each other.
        // Clearing the gateway box clears all three, and so does a checked box with no mode
        // chosen.
        const bool gateway = CheckKA9Q->isChecked();
        m.SetOption(TConfigMailslot::kMBGatewayKA9Q, gateway && RadioKA9QRoute->isChecked());
        m.SetOption(TConfigMailslot::kMBGatewayKA9QQueue, gateway && RadioKA9QQueue->isChecked());
        m.SetOption(TConfigMailslot::kMBGatewayKA9QPegasus,
                    gateway && RadioKA9QPegasus->isChecked());
        m.m_AlternativeNames = aliases;
        m.m_Filter = m_filter;
        ApplyExpiry(m);
        m.m_GatewayDirectory = Text(EditGatewayDirectory);
        m.SetOption(TConfigMailslot::kMBAutoResponder, CheckBoxAutoresponder->isChecked());
        m.SetOption(TConfigMailslot::kMBDeliveryTickets, CheckBoxDeliveryTickets->isChecked());
    }
    // The lock is released by now, so the router is not held up while files are written.
    m_mailbox->SaveToStore(m_config.DatabaseRoot());
    m_config.Save();
    UpdateTrayMenu();
}

// ---- TFormPropertiesPostmaster -------------------------------------------------------------

TFormPropertiesPostmaster::TFormPropertiesPostmaster(storage::TConfig& config,
                                                     std::shared_ptr<TConfigMailslot> postmaster,
                                                     QWidget* parent)
    : TPropertyDialog(parent), m_config(config), m_postmaster(std::move(postmaster)) {
    setObjectName(QStringLiteral("FormPropertiesPostmaster"));
    setWindowTitle(QStringLiteral("Postmaster Mailbox Properties"));
    SetTag(this, kHelpContext);
    auto* pages = Named(new QTabWidget(this), "PageControl");
    QWidget* page = Page(pages, "TabSheetPostmaster", "Postmaster's Mailbox", 0);
    auto* intro =
        Label("LabelIntro", "The Postmaster account is required for administrative purposes, "
                            "although incoming messages may be forwarded to another user.");
    intro->setWordWrap(true);
    EditPassword = Edit("EditPassword");
    EditPassword->setEchoMode(QLineEdit::Password);
    EditDescription = Edit("EditDescription");
    RadioStore = Radio("RadioStore", "Store messages");
    RadioForward = Radio("RadioForward", "Forward to another local mailbox");
    auto* radios = new QButtonGroup(this);
    radios->addButton(RadioStore);
    radios->addButton(RadioForward);
    // Gives the exclusive group a checked button from the start. From then on exactly one of the
    // two is checked, and the code below can treat "not forward" as "store".
    RadioStore->setChecked(true);
    // A plain list without free text, so the target can only be one of the names filled in.
    ComboForward = Named(new QComboBox, "ComboForward");
    ComboForward->setMinimumContentsLength(20);
    auto* fields = new QFormLayout;
    fields->addRow(Label("LabelPassword", "POP3 Password"), EditPassword);
    fields->addRow(Label("LabelDescription", "Descriptive Name of account"), EditDescription);
    auto* pageLayout = new QVBoxLayout(page);
    pageLayout->addWidget(intro);
    pageLayout->addLayout(fields);
    pageLayout->addWidget(RadioStore);
    pageLayout->addLayout(Row({RadioForward, ComboForward}));
    pageLayout->addStretch();
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(pages);
    layout->addLayout(CreateStandardButtons());
    resize(420, 300);
    for (QRadioButton* radio : {RadioStore, RadioForward})
        connect(radio, &QRadioButton::clicked, this, [this] { RadioClick(); });
    FormCreated();
}

// Only the first member is used, as this dialog handles a single target. Any further members are
// dropped when ApplySettings rebuilds the list.
void TFormPropertiesPostmaster::LoadSettings() {
    std::string firstKey;
    bool forward = false;
    {
        std::lock_guard lock(m_postmaster->m_Lock);
        EditPassword->setText(QString::fromStdString(m_postmaster->m_Password));
        EditDescription->setText(QString::fromStdString(m_postmaster->m_Description));
        if (!m_postmaster->m_Members.Empty())
            firstKey = m_postmaster->m_Members.At(0).m_Key;
        forward = m_postmaster->m_ExpandAliases;
    }
    // The list must be filled before the search below can find the target in it.
    FillMailslotNames(m_config, ComboForward, "postmaster");
    // The search ignores letter case. No member, or one that is not in the list, gives -1 and a
    // blank selection, which ValidateSettings refuses as long as forwarding is chosen.
    ComboForward->setCurrentIndex(
        firstKey.empty()
            ? -1
            : ComboForward->findText(QString::fromStdString(firstKey), Qt::MatchFixedString));
    (forward ? RadioForward : RadioStore)->setChecked(true);
    // Setting the radio from code does not emit clicked, so the enabling is brought up to date
    // here.
    RadioClick();
}

// Exactly one of the two fields is usable at a time. The disabled one keeps its content, and the
// password is written on OK in either mode.
void TFormPropertiesPostmaster::RadioClick() {
    platform::ui::SetControlEnabled(EditPassword, RadioStore->isChecked());
    platform::ui::SetControlEnabled(ComboForward, RadioForward->isChecked());
}

bool TFormPropertiesPostmaster::ValidateSettings() {
    // With nothing selected currentText is empty, so this also catches a stored target that was
    // not found in the list.
    if (RadioForward->isChecked() && ComboForward->currentText().trimmed().isEmpty()) {
        platform::ui::ShowError(kPostmasterNoTarget);
        return false;
    }
    return true;
}

// The member list and the two flags change together under one lock, so a reader that takes the
// lock does not find forwarding on without a target.
void TFormPropertiesPostmaster::ApplySettings() {
    const std::string target = Text(ComboForward);
    {
        std::lock_guard lock(m_postmaster->m_Lock);
        TConfigMailslot& m = *m_postmaster;
        m.m_Password = Text(EditPassword);
        m.m_Description = Text(EditDescription);
        m.m_Members.Clear();
        m.m_ExpandAliases = RadioForward->isChecked();
        // Storing and forwarding exclude each other here, unlike in the mailbox dialog. Going back
        // to storing leaves the list empty, so the former target is forgotten.
        if (m.m_ExpandAliases) {
            m.m_StoreMail = false;
            m.m_Members.Add(target, ForwardingMember(target));
        } else {
            m.m_StoreMail = true;
        }
    }
    m_postmaster->MarkChanged();
}

// ---- Entry routines ------------------------------------------------------------------------

bool ShowMailboxProperties(std::string& mailboxName) {
    return EditMailslotWith<TFormPropertiesMailbox>(mailboxName);
}

bool ShowPostmasterProperties() {
    storage::TConfig* config = runtime::ServerConfig();
    // No configuration, no postmaster and Cancel all return false, and the caller cannot tell them
    // apart.
    if (config == nullptr)
        return false;
    const auto postmaster = config->FindMailslot("postmaster");
    if (!postmaster)
        return false;
    // The dialog shares ownership of the mailslot, so the object stays alive while the dialog is
    // open.
    TFormPropertiesPostmaster form(*config, postmaster);
    return form.Execute();
}

} // namespace vorlix::console
