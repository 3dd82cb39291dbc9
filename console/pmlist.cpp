// pmlist.cpp - the mailing-list dialog.
#include "console/pmlist.h"

#include "console/dialogkit.h"
#include "console/editscript.h"
#include "console/mailslotfields.h"
#include "console/preport.h"
#include "console/propfilter.h"
#include "console/psubscr.h"
#include "mail/digest.h"
#include "mail/mlistcheck.h"
#include "platform/files.h"
#include "platform/stringlist.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialogs.h"
#include "runtime/serverobjects.h"
#include "storage/config.h"
#include "storage/configmailslot.h"
#include "storage/dates.h"
#include "storage/datetime.h"
#include "storage/mailbase.h"
#include "storage/misc.h"

#include <QButtonGroup>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <unordered_set>

namespace vorlix::console {

using namespace kit;
using storage::TConfigMailslot;
using storage::TSubscriber;

namespace {

// Edits a live mailing list and its members. LoadSettings copies the list's settings into the
// controls under the list's lock and takes a snapshot of the members, which LoadNextBatch turns
// into rows piece by piece. Each row is a TSubscriberItem with its own copy of a record, so
// adding, editing, importing and deleting touch just the rows and m_deletedKeys. On OK,
// ApplySettings stores the settings and ApplyMembers merges the row changes into the live list,
// which may have gained or lost members meanwhile.
constexpr int kColumns = 7;
// The keys the list name field accepts: letters, digits, hyphen and dot. Spaces, "@" and the like
// are kept out.
constexpr const char* kNameCharacters =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-.";
constexpr const char* kDateFormat = "ham/pm dddd, mmm d";
constexpr std::uint32_t kListReportKind = 16;

std::string Text(const QLineEdit* edit) {
    return edit->text().toStdString();
}
std::string Text(const QComboBox* combo) {
    return combo->currentText().toStdString();
}
QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

// The items are suggestions: any text can be typed, for example an address that is not a mailslot
// here. The dialog therefore reads the text back and not the index.
QComboBox* FreeCombo(const char* name) {
    auto* combo = Named(new QComboBox, name);
    combo->setEditable(true);
    combo->setMinimumContentsLength(20);
    return combo;
}

// The fields the member dialog edits; the router's counters and dates are not among them.
bool SameEditedFields(const TSubscriber& a, const TSubscriber& b) {
    return a.m_Name == b.m_Name && a.m_Address == b.m_Address && a.m_ReplyTo == b.m_ReplyTo &&
           a.m_Details == b.m_Details && a.m_Password == b.m_Password && a.m_Flags == b.m_Flags &&
           a.m_Filter == b.m_Filter;
}

// Must name the same fields as SameEditedFields. A field compared but not copied would lose its
// edit; a field copied but not compared would be skipped when it is the one thing changed.
void CopyEditedFields(const TSubscriber& from, TSubscriber& to) {
    to.m_Name = from.m_Name;
    to.m_Address = from.m_Address;
    to.m_ReplyTo = from.m_ReplyTo;
    to.m_Details = from.m_Details;
    to.m_Password = from.m_Password;
    to.m_Flags = from.m_Flags;
    to.m_Filter = from.m_Filter;
}

} // namespace

// ---- TSubscriberItem -----------------------------------------------------------------------

TSubscriberItem::TSubscriberItem(TSubscriber record, bool isNew)
    : m_Record(std::move(record)), m_Original(m_Record), m_OriginalKey(m_Record.m_ReplyTo),
      m_New(isNew) {
    // The constructor keeps three things: the record being edited, an untouched copy, and the key
    // the member had when loaded. ApplyMembers needs the copy to see whether anything was edited
    // and the key to find the live member again. The copies are made from m_Record because the
    // parameter has been moved from, so m_Record has to be declared before them.
    Refresh();
}

// The row holds texts, not a view of the record, so this must run after each change to m_Record or
// the box goes on showing the old values.
void TSubscriberItem::Refresh() {
    for (int column = 0; column < kColumns; ++column) {
        std::string text;
        m_Record.ColumnText(column, text);
        setText(column, Q(text));
    }
}

// ---- TFormPropertiesMailinglist ------------------------------------------------------------

TFormPropertiesMailinglist::TFormPropertiesMailinglist(storage::TConfig& config,
                                                       std::shared_ptr<TConfigMailslot> list,
                                                       QWidget* parent)
    : TPropertyDialog(parent), m_config(config), m_list(std::move(list)) {
    setObjectName(QStringLiteral("FormPropertiesMailinglist"));
    setWindowTitle(QStringLiteral("Mailing List Properties"));
    SetTag(this, kHelpContext);
    setSizeGripEnabled(true);
    setMinimumSize(352, 398);
    PageControl = Named(new QTabWidget(this), "PageControl");

    // "List"
    QWidget* listPage = Page(PageControl, "TabSheetList", "List", 20700);
    EditName = Edit("EditName");
    platform::ui::InstallKeyFilter(EditName, QString::fromLatin1(kNameCharacters));
    EditDescription = Edit("EditDescription");
    ComboMaintainer = FreeCombo("ComboMaintainer");
    ComboVisibility = Named(new QComboBox, "ComboVisibility");
    ComboOwner = Named(new QComboBox, "ComboOwner");
    RadioDistAll = Radio("RadioDistAll", "Distribute incoming messages to all subscribers");
    RadioDistEven = Radio("RadioDistEven", "Distribute evenly between subscribers");
    auto* dist = new QButtonGroup(this);
    dist->addButton(RadioDistAll);
    dist->addButton(RadioDistEven);
    auto* listFields = new QFormLayout;
    listFields->addRow(Label("LabelName", "List Name"), EditName);
    listFields->addRow(Label("LabelDescription", "Description"), EditDescription);
    listFields->addRow(Label("LabelMaintainer", "Maintainer"), ComboMaintainer);
    listFields->addRow(Label("LabelVisibility", "Local Directory Visibility"), ComboVisibility);
    listFields->addRow(Label("LabelOwner", "Owner"), ComboOwner);
    auto* listLayout = new QVBoxLayout(listPage);
    listLayout->addLayout(listFields);
    listLayout->addWidget(RadioDistAll);
    listLayout->addWidget(RadioDistEven);
    listLayout->addStretch();

    // "Subscribers"
    QWidget* subsPage = Page(PageControl, "TabSheetSubscribers", "Subscribers", 20702);
    ListBoxSubscribers = ListView("ListBoxSubscribers", {{"Subscriber", 120},
                                                         {"Address", 140},
                                                         {"Send-To", 140},
                                                         {"Permissions", 80},
                                                         {"Join Date", 80},
                                                         {"Post Date", 80},
                                                         {"Filters", 80}});
    ListBoxSubscribers->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Lets the view take one row's height for all rows instead of measuring each, which matters
    // with a long member list.
    ListBoxSubscribers->setUniformRowHeights(true);
    // The header is clickable, but the tree's own sorting is not used: a click goes to
    // HeaderControlSubscribersSectionClick, which orders the records and not the cell texts.
    ListBoxSubscribers->header()->setSectionsClickable(true);
    ListBoxSubscribers->header()->setSortIndicatorShown(false);
    LabelSubCount = Label("LabelSubCount", "0/0");
    ButtonProperties = Button("ButtonProperties", "&Properties");
    ButtonAddSubs = Button("ButtonAddSubs", "&New");
    ButtonDelSubs = Button("ButtonDelSubs", "&Delete");
    ButtonReport = Button("ButtonReport", "&Report");
    PProperties = new QAction(QStringLiteral("&Properties"), this);
    PDelete = new QAction(QStringLiteral("&Delete"), this);
    PNew = new QAction(QStringLiteral("&New"), this);
    PNew->setShortcut(QKeySequence(Qt::Key_Insert));
    // The Insert key adds a subscriber just while the subscriber box has the focus; with a wider
    // context it would also fire while the user types in other fields.
    PNew->setShortcutContext(Qt::WidgetShortcut);
    Exporttofile1 = new QAction(QStringLiteral("Export selected subscribers"), this);
    Import1 = new QAction(QStringLiteral("Import from file"), this);
    // The context menu is built from the actions added to the box, in the order of the next line.
    ListBoxSubscribers->setContextMenuPolicy(Qt::ActionsContextMenu);
    ListBoxSubscribers->addActions({PProperties, PDelete, PNew, Exporttofile1, Import1});
    auto* subsLayout = new QVBoxLayout(subsPage);
    subsLayout->addWidget(ListBoxSubscribers);
    subsLayout->addLayout(
        Row({LabelSubCount, ButtonProperties, ButtonAddSubs, ButtonDelSubs, ButtonReport}));

    // "Access"
    QWidget* access = Page(PageControl, "TabSheetAccess", "Access", 20703);
    CheckMailSubscription = Check("CheckMailSubscription", "Enable Subscription by Mail");
    CheckProxy = Check("CheckProxy", "Enable Subscription by Proxy");
    CheckProxyAdministrator = Check("CheckProxyAdministrator", "Proxy must be an administrator");
    CheckModerated = Check("CheckModerated", "Moderated by");
    ComboModerator = FreeCombo("ComboModerator");
    CheckConfirm = Check("CheckConfirm", "Confirm New Subscriptions");
    ButtonNewSubsProperties = Button("ButtonNewSubsProperties", "New Subscriber Properties");
    ButtonGuestSubsProperties = Button("ButtonGuestSubsProperties", "Guest Properties");
    CheckSecurity = Check("CheckSecurity", "Enable Subscriber Password Authentication");
    auto* accessLayout = new QVBoxLayout(access);
    accessLayout->addWidget(CheckMailSubscription);
    accessLayout->addWidget(CheckProxy);
    accessLayout->addWidget(CheckProxyAdministrator);
    accessLayout->addLayout(Row({CheckModerated, ComboModerator}));
    accessLayout->addWidget(CheckConfirm);
    accessLayout->addLayout(Row({ButtonNewSubsProperties, ButtonGuestSubsProperties}));
    accessLayout->addWidget(CheckSecurity);
    accessLayout->addStretch();

    // "Messages"
    QWidget* messages = Page(PageControl, "TabSheetMessages", "Messages", 20704);
    RadioReplyAuthor = Radio("RadioReplyAuthor", "Author");
    RadioReplyList = Radio("RadioReplyList", "The Mailing List");
    RadioReplyOther = Radio("RadioReplyOther", "Other...");
    RadioReplyDefault = Radio("RadioReplyDefault", "Default (Leave Unchanged)");
    ComboReplyTo = FreeCombo("ComboReplyTo");
    // These radio buttons have no QButtonGroup. Qt makes them exclude each other because they
    // share one parent, the group box; a button moved into a nested widget would drop out of the
    // choice. The From buttons below work the same way in their own box.
    auto* replyBox = Named(new QGroupBox(QStringLiteral("Reply To...")), "GroupReplyTo");
    auto* replyLayout = new QVBoxLayout(replyBox);
    for (QRadioButton* radio : {RadioReplyAuthor, RadioReplyList})
        replyLayout->addWidget(radio);
    replyLayout->addLayout(Row({RadioReplyOther, ComboReplyTo}));
    replyLayout->addWidget(RadioReplyDefault);
    RadioFromAuthor = Radio("RadioFromAuthor", "Author");
    RadioFromList = Radio("RadioFromList", "The Mailing List");
    auto* fromBox = Named(new QGroupBox(QStringLiteral("From...")), "GroupFrom");
    auto* fromLayout = new QVBoxLayout(fromBox);
    fromLayout->addWidget(RadioFromAuthor);
    fromLayout->addWidget(RadioFromList);
    CheckNoDeliveryTickets = Check("CheckNoDeliveryTickets", "Strip Delivery Receipt Requests");
    ButtonFilter = Button("ButtonFilter", "&Filter");
    CheckExplode = Check("CheckExplode", "Explode Messages (one in");
    EditExplodeCycle = Number("EditExplodeCycle", 1, 999);
    auto* messagesLayout = new QVBoxLayout(messages);
    messagesLayout->addWidget(replyBox);
    messagesLayout->addWidget(fromBox);
    messagesLayout->addWidget(CheckNoDeliveryTickets);
    messagesLayout->addLayout(Row({CheckExplode, EditExplodeCycle, Label("Label23", ")")}));
    messagesLayout->addLayout(Row({ButtonFilter}));
    messagesLayout->addStretch();

    // "General"
    QWidget* general = Page(PageControl, "TabSheetGeneral", "General", 20705);
    MemoTag = Named(new QPlainTextEdit, "MemoTag");
    CheckAddTag = Check("CheckAddTag", "Add this tag to all distributed messages");
    CheckTagFile = Check("CheckTagFile", "Add tag from file");
    EditTagFile = Edit("EditTagFile");
    ButtonBrowseTag = Button("ButtonBrowseTag", "...");
    CheckWelcome = Check("CheckWelcome", "Welcome");
    CheckGoodbye = Check("CheckGoodbye", "Goodbye");
    CheckHelp = Check("CheckHelp", "Help Joining");
    CheckAck = Check("CheckAck", "Acknowledgement");
    ButtonEditWelcome = Button("ButtonEditWelcome", "...");
    ButtonEditGoodbye = Button("ButtonEditGoodbye", "...");
    ButtonEditHelp = Button("ButtonEditHelp", "...");
    ButtonEditAck = Button("ButtonEditAck", "...");
    auto* templates = Named(new QGroupBox(QStringLiteral("Templates")), "GroupTemplates");
    // A grid, so that the four "..." buttons stand in one column.
    auto* templatesLayout = new QGridLayout(templates);
    int templateRow = 0;
    for (const auto& [check, button] :
         {std::pair{CheckWelcome, ButtonEditWelcome}, std::pair{CheckGoodbye, ButtonEditGoodbye},
          std::pair{CheckHelp, ButtonEditHelp}, std::pair{CheckAck, ButtonEditAck}}) {
        templatesLayout->addWidget(check, templateRow, 0);
        templatesLayout->addWidget(button, templateRow++, 1);
    }
    templatesLayout->setColumnStretch(2, 1);
    auto* generalLayout = new QVBoxLayout(general);
    generalLayout->addWidget(MemoTag);
    generalLayout->addWidget(CheckAddTag);
    generalLayout->addLayout(Row({CheckTagFile, EditTagFile, ButtonBrowseTag}));
    generalLayout->addWidget(templates);

    // "Digests"
    QWidget* digests = Page(PageControl, "TabSheetDigests", "Digests", 20706);
    CheckDigest = Check("CheckDigest", "Generate a digest");
    CheckDigestTime = Check("CheckDigestTime", "Deliver the digest every");
    EditDigestTime = Number("EditDigestTime", 1, 999);
    CheckDigestSize = Check("CheckDigestSize", "Deliver the digest when it exceeds");
    EditDigestSize = Number("EditDigestSize", 0, 999999);
    CheckDigestContents = Check("CheckDigestContents", "Include a contents table");
    DateTimeDigestDate = DateBox("DateTimeDigestDate");
    DateTimeDigestTime = TimeBox("DateTimeDigestTime");
    LabelLastDelivery = Label("LabelLastDelivery", "");
    ButtonSendDigestNow = Button("ButtonSendDigestNow", "Send Now");
    auto* digestLayout = new QVBoxLayout(digests);
    digestLayout->addWidget(CheckDigest);
    digestLayout->addLayout(Row({CheckDigestTime, EditDigestTime, Label("LabelDays", "days")}));
    digestLayout->addLayout(Row({CheckDigestSize, EditDigestSize, Label("LabelKb", "kb")}));
    digestLayout->addWidget(CheckDigestContents);
    digestLayout->addLayout(Row(
        {Label("LabelNextDelivery", "Next Delivery :"), DateTimeDigestDate, DateTimeDigestTime}));
    digestLayout->addLayout(
        Row({Label("LabelLast", "Last Delivery :"), LabelLastDelivery, ButtonSendDigestNow}));
    digestLayout->addStretch();

    // "Aliases"
    QWidget* aliases = Page(PageControl, "TabSheetAliases", "Aliases", 0);
    MemoAliases = Named(new QPlainTextEdit, "MemoAliases");
    (new QVBoxLayout(aliases))->addWidget(MemoAliases);

    // "Addresses"
    QWidget* addresses = Page(PageControl, "TabSheetAddresses", "Addresses", 0);
    CheckAutoVerify = Check("CheckAutoVerify", "Automatically Send an Address Check Message");
    EditVerifyDays = Number("EditVerifyDays", 1, 999);
    DateTimeVerify = DateBox("DateTimeVerify");
    VerifyMessageDate = Label("VerifyMessageDate", "");
    ButtonSendVerify = Button("ButtonSendVerify", "Send Now");
    auto* addressLayout = new QVBoxLayout(addresses);
    addressLayout->addWidget(CheckAutoVerify);
    addressLayout->addLayout(
        Row({Label("LabelEvery", "Every"), EditVerifyDays, Label("LabelVerifyDays", "days")}));
    addressLayout->addLayout(Row({Label("LabelNextVerify", "Next message"), DateTimeVerify}));
    addressLayout->addLayout(Row(
        {Label("LabelLastVerify", "Last message sent at:"), VerifyMessageDate, ButtonSendVerify}));
    addressLayout->addStretch();

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(PageControl);
    layout->addLayout(CreateStandardButtons());
    // Wide enough for all eight page tabs.
    resize(640, 440);

    platform::ui::InstallEnterExitHooks(EditName, nullptr, [this] { EditNameExit(); });
    // Connected to toggled, not clicked, so changes made by setChecked count too. LoadSettings
    // checks some of these boxes while it holds the list's lock, so UpdateEnables runs inside that
    // lock and should go on touching nothing but controls.
    for (QAbstractButton* box : std::initializer_list<QAbstractButton*>{
             CheckProxy, CheckModerated, RadioReplyAuthor, RadioReplyList, RadioReplyOther,
             RadioReplyDefault, CheckDigest, CheckDigestTime, CheckDigestSize, CheckAutoVerify,
             CheckExplode})
        connect(box, &QAbstractButton::toggled, this, [this] { UpdateEnables(); });
    connect(ListBoxSubscribers, &QTreeWidget::itemSelectionChanged, this,
            [this] { UpdateSubCount(); });
    connect(ListBoxSubscribers, &QTreeWidget::itemDoubleClicked, this,
            [this] { ButtonPropertiesClick(); });
    connect(ListBoxSubscribers->header(), &QHeaderView::sectionClicked, this,
            [this](int section) { HeaderControlSubscribersSectionClick(section); });
    connect(ButtonProperties, &QPushButton::clicked, this, [this] { ButtonPropertiesClick(); });
    connect(ButtonAddSubs, &QPushButton::clicked, this, [this] { ButtonAddSubsClick(); });
    connect(ButtonDelSubs, &QPushButton::clicked, this, [this] { ButtonDelSubsClick(); });
    // The menu actions press the buttons instead of calling the handlers. A disabled button
    // ignores click, so a menu entry cannot do what its button does not allow.
    connect(PProperties, &QAction::triggered, ButtonProperties, &QPushButton::click);
    connect(PDelete, &QAction::triggered, ButtonDelSubs, &QPushButton::click);
    connect(PNew, &QAction::triggered, ButtonAddSubs, &QPushButton::click);
    connect(Exporttofile1, &QAction::triggered, this, [this] { Exporttofile1Click(); });
    connect(Import1, &QAction::triggered, this, [this] { Import1Click(); });
    connect(ButtonReport, &QPushButton::clicked, this, [this] { ButtonReportClick(); });
    connect(ButtonNewSubsProperties, &QPushButton::clicked, this,
            [this] { ButtonNewSubsPropertiesClick(); });
    connect(ButtonGuestSubsProperties, &QPushButton::clicked, this,
            [this] { ButtonGuestSubsPropertiesClick(); });
    connect(ButtonFilter, &QPushButton::clicked, this, [this] { ButtonFilterClick(); });
    connect(ButtonBrowseTag, &QPushButton::clicked, this, [this] { ButtonBrowseTagClick(); });
    // The list name is read at the moment of the click, so the template editor gets the name now
    // in the field, even one not yet stored. The template name is captured as a string of its own.
    const std::pair<QPushButton*, const char*> templateButtons[] = {
        {ButtonEditWelcome, "list_welcome"},
        {ButtonEditGoodbye, "list_goodbye"},
        {ButtonEditHelp, "list_info"},
        {ButtonEditAck, "list_acknowledgment"}};
    for (const auto& [button, name] : templateButtons)
        connect(button, &QPushButton::clicked, this, [this, templateName = std::string(name)] {
            EditObjectTemplate(templateName, Text(EditName));
        });
    connect(ButtonSendDigestNow, &QPushButton::clicked, this,
            [this] { ButtonSendDigestNowClick(); });
    connect(ButtonSendVerify, &QPushButton::clicked, this, [this] { ButtonSendVerifyClick(); });
    // A timer with interval 0 fires whenever the event loop has nothing else to do. Rows are thus
    // added between user events and the dialog stays usable during a long load; the timer stops
    // once LoadNextBatch returns false.
    m_loader.setInterval(0);
    connect(&m_loader, &QTimer::timeout, this, [this] {
        if (!LoadNextBatch())
            m_loader.stop();
    });
    FormCreated();
}

// Values that need further work are copied to locals and members inside the lock; the combo boxes,
// dates and rows are filled from them after it is released. m_filter, m_default, m_guest and
// m_report are the dialog's own copies, which the sub-dialogs edit and ApplySettings stores.
void TFormPropertiesMailinglist::LoadSettings() {
    std::string name;
    std::string maintainer;
    std::string moderator;
    std::string replyTo;
    storage::TDateTime nextDigest = 0.0;
    storage::TDateTime lastDigest = 0.0;
    storage::TDateTime nextVerify = 0.0;
    storage::TDateTime lastVerify = 0.0;
    {
        std::lock_guard lock(m_list->m_Lock);
        TConfigMailslot& m = *m_list;
        // A list always forwards and never stores mail as a mailbox, nor has a password.
        m.m_StoreMail = false;
        m.m_Password.clear();
        m.m_ExpandAliases = true;
        name = m.m_Name;
        m_filter = m.m_Filter;
        m_owner = m.m_UserOwner;
        m_default = m.m_DefaultSubscriber;
        m_guest = m.m_GuestSubscriber;
        m_report = m.m_Report;
        maintainer = m.m_Maintainer;
        moderator = m.m_Moderator;
        replyTo = m.m_ReplyTo;
        EditName->setText(Q(m.m_Name));
        EditDescription->setText(Q(m.m_Description));
        FillVisibilityCombo(ComboVisibility, m.m_Visibility);
        (m.HasOption(TConfigMailslot::kMLEvenDistribution) ? RadioDistEven : RadioDistAll)
            ->setChecked(true);
        CheckMailSubscription->setChecked(m.HasOption(TConfigMailslot::kMLSubscriptionByMail));
        CheckProxy->setChecked(m.HasOption(TConfigMailslot::kMLSubscriptionByProxy));
        CheckProxyAdministrator->setChecked(m.HasOption(TConfigMailslot::kMLProxyIsAdministrator));
        CheckModerated->setChecked(m.HasOption(TConfigMailslot::kMLModerated));
        CheckConfirm->setChecked(m.HasOption(TConfigMailslot::kMLConfirmSubscription));
        CheckSecurity->setChecked(m.HasOption(TConfigMailslot::kMLSecure));
        // The default is checked first and each option found then takes over, so the last one
        // wins: with both the author and the other option set, "Other..." is shown. OK then stores
        // just that one, as ApplySettings writes each option from its own button.
        RadioReplyDefault->setChecked(true);
        if (m.HasOption(TConfigMailslot::kMLReplyToAuthor))
            RadioReplyAuthor->setChecked(true);
        if (m.HasOption(TConfigMailslot::kMLReplyToList))
            RadioReplyList->setChecked(true);
        if (m.HasOption(TConfigMailslot::kMLReplyToOther))
            RadioReplyOther->setChecked(true);
        (m.HasOption(TConfigMailslot::kMLAnonymous) ? RadioFromList : RadioFromAuthor)
            ->setChecked(true);
        CheckNoDeliveryTickets->setChecked(m.HasOption(TConfigMailslot::kMLStripDeliveryTicket));
        CheckExplode->setChecked(m.HasOption(TConfigMailslot::kMLExplode));
        EditExplodeCycle->setValue(m.m_ExplodeCycle);
        QStringList tag;
        for (const std::string& line : m.m_Tag)
            tag << Q(line);
        MemoTag->setPlainText(tag.join(QLatin1Char('\n')));
        CheckAddTag->setChecked(m.HasOption(TConfigMailslot::kMLAddTag));
        CheckTagFile->setChecked(m.HasOption(TConfigMailslot::kMLAddTagFile));
        EditTagFile->setText(Q(m.m_TagFile));
        CheckWelcome->setChecked(m.HasOption(TConfigMailslot::kMLSendWelcome));
        CheckGoodbye->setChecked(m.HasOption(TConfigMailslot::kMLSendGoodbye));
        CheckHelp->setChecked(m.HasOption(TConfigMailslot::kMLSendHelp));
        CheckAck->setChecked(m.HasOption(TConfigMailslot::kMLSendAck));
        CheckDigest->setChecked(m.HasOption(TConfigMailslot::kMLDigest));
        CheckDigestTime->setChecked(m.HasOption(TConfigMailslot::kMLDigestTime));
        EditDigestTime->setValue(m.m_DigestTime);
        CheckDigestSize->setChecked(m.HasOption(TConfigMailslot::kMLDigestSize));
        EditDigestSize->setValue(m.m_DigestSize);
        CheckDigestContents->setChecked(m.HasOption(TConfigMailslot::kMLDigestContents));
        nextDigest = m.m_NextDigest;
        lastDigest = m.m_LastDigest;
        QStringList aliasLines;
        for (const std::string& alias : m.m_AlternativeNames)
            aliasLines << Q(alias);
        MemoAliases->setPlainText(aliasLines.join(QLatin1Char('\n')));
        CheckAutoVerify->setChecked(m.HasOption(TConfigMailslot::kMLAutoVerify));
        EditVerifyDays->setValue(m.m_VerifyDays);
        nextVerify = m.m_NextVerify;
        lastVerify = m.m_LastVerify;
        // The snapshot the member box fills from; the rows arrive in batches.
        m_loaded.clear();
        m_loaded.reserve(static_cast<std::size_t>(m.m_Members.Count()));
        // An entry without a subscriber record gets no row. ApplyMembers does not delete for a
        // missing row, so such an entry stays in the list as it is.
        for (const storage::TMemberEntry& entry : m.m_Members)
            if (entry.m_Subscriber)
                m_loaded.push_back(*entry.m_Subscriber);
    }
    m_rememberedName = name;
    FillUserComboBox(m_config, ComboOwner, m_owner, TConfigMailslot::kMailingList);
    for (QComboBox* combo : {ComboMaintainer, ComboModerator, ComboReplyTo})
        FillMailslotNames(m_config, combo, name);
    // The stored texts are set after the lists are filled, because filling an editable combo box
    // can replace its text.
    ComboMaintainer->setEditText(Q(maintainer));
    ComboModerator->setEditText(Q(moderator));
    ComboReplyTo->setEditText(Q(replyTo));
    const storage::TDateTime now = storage::Now();
    // A next delivery that is infinite or not a number, or lies more than 10000 from now in either
    // direction, is shown as now, and OK stores what is shown. The isfinite test is needed by
    // itself: a comparison with a NaN is false, so the distance test would let it through.
    if (!std::isfinite(nextDigest) || std::fabs(nextDigest - now) > 10000.0)
        nextDigest = now;
    DateTimeDigestDate->setDate(DateOfDateTime(nextDigest));
    DateTimeDigestTime->setTime(TimeOfDateTime(nextDigest));
    LabelLastDelivery->setText(Q(storage::FormatValidDateTime(kDateFormat, lastDigest)));
    DateTimeVerify->setDate(DateOfDateTime(nextVerify));
    VerifyMessageDate->setText(Q(storage::FormatValidDateTime(kDateFormat, lastVerify)));
    // Starts the member state afresh: the position in the snapshot, the list of deletions and the
    // rows. A deletion left over from an earlier load would otherwise remove a member on OK.
    m_next = 0;
    m_deletedKeys.clear();
    ListBoxSubscribers->clear();
    // The first batch is added at once, so a list that fits in one batch is complete here and the
    // timer does not start.
    LoadNextBatch();
    if (Loading())
        m_loader.start();
    UpdateEnables();
    UpdateSubCount();
}

// Adds the next kLoadBatch records, or what is left of them, and returns true while more remain.
// Records are moved out of the snapshot, so each one becomes a row once. After the last batch the
// snapshot's memory is given back and the columns are sized, once for the whole load and not per
// batch.
bool TFormPropertiesMailinglist::LoadNextBatch() {
    const std::size_t end = std::min(m_loaded.size(), m_next + kLoadBatch);
    QList<QTreeWidgetItem*> rows;
    for (; m_next < end; ++m_next)
        rows << new TSubscriberItem(std::move(m_loaded[m_next]), false);
    ListBoxSubscribers->addTopLevelItems(rows);
    if (Loading())
        return true;
    m_loaded.clear();
    m_loaded.shrink_to_fit();
    m_next = 0;
    AutoSizeColumns();
    UpdateSubCount();
    return false;
}

// The cast holds because the box takes no rows but TSubscriberItem: they come from LoadNextBatch,
// AppendItem and the sort. A row of another type would break every caller of this.
std::vector<TSubscriberItem*> TFormPropertiesMailinglist::Items() const {
    std::vector<TSubscriberItem*> items;
    const int count = ListBoxSubscribers->topLevelItemCount();
    items.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        items.push_back(static_cast<TSubscriberItem*>(ListBoxSubscribers->topLevelItem(i)));
    return items;
}

// Goes through the rows from top to bottom, so the result is in the order shown, whatever order
// the user selected them in.
std::vector<TSubscriberItem*> TFormPropertiesMailinglist::SelectedItems() const {
    std::vector<TSubscriberItem*> items;
    for (TSubscriberItem* item : Items())
        if (item->isSelected())
            items.push_back(item);
    return items;
}

void TFormPropertiesMailinglist::UpdateEnables() {
    using platform::ui::SetControlEnabled;
    const bool digest = CheckDigest->isChecked();
    SetControlEnabled(CheckProxyAdministrator, CheckProxy->isChecked());
    SetControlEnabled(CheckConfirm, CheckProxy->isChecked());
    SetControlEnabled(ComboModerator, CheckModerated->isChecked());
    SetControlEnabled(ComboReplyTo, RadioReplyOther->isChecked());
    for (QWidget* box :
         {static_cast<QWidget*>(CheckDigestTime), static_cast<QWidget*>(CheckDigestSize),
          static_cast<QWidget*>(CheckDigestContents)})
        SetControlEnabled(box, digest);
    // A number field needs both its own box and the digest box: with the digest off, a checked
    // "every" box still leaves the days greyed. Greyed controls keep their values, and
    // ApplySettings stores them.
    SetControlEnabled(EditDigestTime, digest && CheckDigestTime->isChecked());
    SetControlEnabled(EditDigestSize, digest && CheckDigestSize->isChecked());
    SetControlEnabled(EditVerifyDays, CheckAutoVerify->isChecked());
    SetControlEnabled(DateTimeVerify, CheckAutoVerify->isChecked());
    SetControlEnabled(EditExplodeCycle, CheckExplode->isChecked());
}

// Shows the number of rows, then the number selected: 250 rows with 3 selected give "250/3". A
// change of selection calls this by signal; code that adds or removes rows calls it directly,
// because the count can change while the selection does not.
void TFormPropertiesMailinglist::UpdateSubCount() {
    const int selected = static_cast<int>(ListBoxSubscribers->selectedItems().size());
    LabelSubCount->setText(
        QStringLiteral("%1/%2").arg(ListBoxSubscribers->topLevelItemCount()).arg(selected));
    for (QWidget* button :
         {static_cast<QWidget*>(ButtonProperties), static_cast<QWidget*>(ButtonDelSubs)})
        button->setEnabled(selected > 0);
    PProperties->setEnabled(selected > 0);
    PDelete->setEnabled(selected > 0);
}

void TFormPropertiesMailinglist::EditNameExit() {
    MailslotNameExit(m_config, EditName, m_rememberedName);
}

// Each width starts from the header text plus 25 pixels, so an empty list still shows its titles
// in full. The rows are then measured through FitColumns. It goes through every row, so it is
// called after a whole operation and not for each row added.
void TFormPropertiesMailinglist::AutoSizeColumns() {
    const QFontMetrics metrics = ListBoxSubscribers->fontMetrics();
    QTreeWidgetItem* header = ListBoxSubscribers->headerItem();
    std::vector<int> widths;
    for (int column = 0; column < kColumns; ++column)
        widths.push_back(metrics.horizontalAdvance(header->text(column)) + 25);
    // The view pads each cell on both sides (its focus frame), beyond the member's own rule.
    const int padding = 2 * (ListBoxSubscribers->style()->pixelMetric(QStyle::PM_FocusFrameHMargin,
                                                                      nullptr, ListBoxSubscribers) +
                             1);
    const auto textWidth = [&metrics, padding](const std::string& text) {
        return metrics.horizontalAdvance(Q(text)) + padding;
    };
    for (TSubscriberItem* item : Items())
        item->m_Record.FitColumns(textWidth, widths);
    for (int column = 0; column < kColumns; ++column)
        ListBoxSubscribers->setColumnWidth(column, widths[static_cast<std::size_t>(column)]);
}

void TFormPropertiesMailinglist::HeaderControlSubscribersSectionClick(int section) {
    if (Loading())
        return; // rows still arriving would land out of order
    // m_sortTag holds the column plus one, with the direction as its sign; the plus one is needed
    // because column 0 could not carry a sign. A first click on column 2 gives 3, ascending; a
    // second gives -3, descending; a click on column 0 then gives 1, ascending again.
    if (std::abs(m_sortTag) == section + 1)
        m_sortTag = -m_sortTag;
    else
        m_sortTag = section + 1;
    const int direction = m_sortTag > 0 ? 1 : -1;
    // CompareSubscribers is given two records and no column, so the order has to be set before the
    // sort below.
    storage::SetSubscriberSortOrder(section, direction);
    std::vector<TSubscriberItem*> items = Items();
    // Noted before the rows are taken out, because an item outside the tree loses its selection;
    // it is put back once the rows are in the box again.
    const std::vector<TSubscriberItem*> selected = SelectedItems();
    // takeTopLevelItem hands the item over without destroying it, whereas clear would delete the
    // very rows about to be sorted. Taking from the end spares the remaining rows from moving up
    // each time.
    while (ListBoxSubscribers->topLevelItemCount() > 0)
        ListBoxSubscribers->takeTopLevelItem(ListBoxSubscribers->topLevelItemCount() - 1);
    // The sort is stable, so members that compare equal keep the order they had. Sorting by
    // address and then by name leaves members of the same name in address order.
    std::stable_sort(items.begin(), items.end(), [](const auto* a, const auto* b) {
        return storage::CompareSubscribers(a->m_Record, b->m_Record) < 0;
    });
    QList<QTreeWidgetItem*> rows(items.begin(), items.end());
    ListBoxSubscribers->addTopLevelItems(rows);
    for (TSubscriberItem* item : selected)
        item->setSelected(true);
    QHeaderView* header = ListBoxSubscribers->header();
    header->setSortIndicatorShown(true);
    header->setSortIndicator(section, direction > 0 ? Qt::AscendingOrder : Qt::DescendingOrder);
}

// The row goes in first, since selection works on an item that is already in the tree. The box
// then owns the item. Rows selected before stay selected, so callers that want just the new ones
// clear the selection first.
void TFormPropertiesMailinglist::AppendItem(TSubscriberItem* item) {
    ListBoxSubscribers->addTopLevelItem(item);
    item->setSelected(true);
}

// The editor gets pointers to the records inside the rows and changes them in place. They stay
// valid even when the loader adds rows meanwhile, as each item is an object of its own. The live
// list does not change before OK.
void TFormPropertiesMailinglist::ButtonPropertiesClick() {
    std::vector<TSubscriber*> records;
    const std::vector<TSubscriberItem*> selected = SelectedItems();
    for (TSubscriberItem* item : selected)
        records.push_back(&item->m_Record);
    if (!EditSubscribers(records))
        return;
    for (TSubscriberItem* item : selected)
        item->Refresh();
    AutoSizeColumns();
}

void TFormPropertiesMailinglist::ButtonAddSubsClick() {
    // A new member starts from the list's default subscriber, with a placeholder name and address,
    // a fresh code as its password and now as both dates. The send-to address is set as well
    // because it is the key under which ApplyMembers adds the member.
    TSubscriber record = m_default;
    record.m_Name = "New Subscriber";
    record.m_Address = "user@host";
    record.m_ReplyTo = record.m_Address;
    record.m_Password = storage::NewSubscriberCode();
    record.m_JoinDate = record.m_PostDate = storage::Now();
    ListBoxSubscribers->clearSelection();
    auto* item = new TSubscriberItem(std::move(record), true);
    // The row is added before the editor opens, so the editor works on the row's own record. If
    // the editor returns false the row is deleted again, which leaves no trace for ApplyMembers.
    AppendItem(item);
    if (!EditSubscribers({&item->m_Record})) {
        delete item; // removes it from the box
        UpdateSubCount();
        return;
    }
    item->Refresh();
    AutoSizeColumns();
    UpdateSubCount();
}

void TFormPropertiesMailinglist::ButtonDelSubsClick() {
    std::vector<TSubscriberItem*> selected = SelectedItems();
    for (auto it = selected.rbegin(); it != selected.rend(); ++it) {
        // Members that exist in the live list are noted for ApplyMembers; a new row was never
        // there and simply goes. The key noted is the loaded one: if a member loaded as a@x had
        // its send-to changed to b@x and is then deleted, the list still knows it as a@x.
        if (!(*it)->m_New)
            m_deletedKeys.push_back((*it)->m_OriginalKey);
        delete *it;
    }
    UpdateSubCount();
}

void TFormPropertiesMailinglist::ButtonNewSubsPropertiesClick() {
    EditSubscriberTemplate(m_default);
}

void TFormPropertiesMailinglist::ButtonGuestSubsPropertiesClick() {
    EditSubscriberTemplate(m_guest);
}

void TFormPropertiesMailinglist::ButtonReportClick() {
    EditReport(kListReportKind, Text(EditName), m_report);
}

void TFormPropertiesMailinglist::ButtonFilterClick() {
    EditFilter(Text(EditName), m_filter);
}

void TFormPropertiesMailinglist::ButtonBrowseTagClick() {
    platform::ui::TFileDialog dialog;
    dialog.title = "Select a text file to add to messages";
    dialog.filter = "Text File|*.txt";
    dialog.fileName = Text(EditTagFile);
    if (platform::ui::PromptOpenFile(dialog))
        EditTagFile->setText(Q(dialog.fileName));
}

void TFormPropertiesMailinglist::ButtonSendDigestNowClick() {
    // Sends at once from the stored settings, so digest options changed in the dialog but not yet
    // applied play no part, and Cancel does not recall it. The lock is taken after the call, just
    // to read the new delivery date.
    mail::DeliverDigest(*m_list, true);
    std::lock_guard lock(m_list->m_Lock);
    LabelLastDelivery->setText(Q(storage::FormatValidDateTime(kDateFormat, m_list->m_LastDigest)));
}

void TFormPropertiesMailinglist::ButtonSendVerifyClick() {
    mail::SendSubscriptionChecks(*m_list);
    std::lock_guard lock(m_list->m_Lock);
    // The date box is read again as well as the label, because OK writes the box back to
    // m_NextVerify; an old date left in it would overwrite what the list now holds.
    DateTimeVerify->setDate(DateOfDateTime(m_list->m_NextVerify));
    VerifyMessageDate->setText(Q(storage::FormatValidDateTime(kDateFormat, m_list->m_LastVerify)));
}

// The format is the file filter chosen in the save dialog. Format 3 gives "Ann <ann@host>" for a
// member Ann, format 2 the record's own text form, and any other number just the send-to address,
// "ann@host".
std::string TFormPropertiesMailinglist::ExportLine(const TSubscriber& member, int format) {
    switch (format) {
    case 2:
        return member.AsText();
    case 3:
        return member.m_Name + " <" + member.m_ReplyTo + ">";
    default:
        return member.m_ReplyTo;
    }
}

void TFormPropertiesMailinglist::Exporttofile1Click() {
    platform::ui::TFileDialog dialog;
    dialog.title = "Export Subscription List";
    QString filter = QString::fromLatin1(kExportFilter);
    filter.replace(QStringLiteral("%s"), QStringLiteral("Vorlix!"));
    dialog.filter = filter.toStdString();
    dialog.defaultExt = "TXT";
    if (!platform::ui::PromptSaveFile(dialog))
        return;
    // With nothing selected, the export takes the rows of the whole box. Rows are written as they
    // now stand in the dialog, including edits not yet applied.
    std::vector<TSubscriberItem*> items = SelectedItems();
    if (items.empty())
        items = Items();
    std::string data;
    for (const TSubscriberItem* item : items)
        data += ExportLine(item->m_Record, dialog.filterIndex) + "\r\n";
    try {
        // Owner-only: the subscriber lines carry passwords.
        platform::WriteFileAtomic(dialog.fileName, data);
    } catch (const std::exception& error) {
        platform::ui::ShowError(error.what());
    }
}

void TFormPropertiesMailinglist::Import1Click() {
    platform::ui::TFileDialog dialog;
    dialog.title = "Import Subscription List";
    dialog.filter = "All Files|*.*|Text Files|*.TXT";
    if (!platform::ui::PromptOpenFile(dialog))
        return;
    std::string data;
    try {
        data = platform::ReadWholeFile(dialog.fileName);
    } catch (const std::exception& error) {
        platform::ui::ShowError(error.what());
        return;
    }
    // AppendItem selects what it adds, so clearing first leaves exactly the imported rows
    // selected, ready to be edited or deleted together.
    ListBoxSubscribers->clearSelection();
    std::size_t start = 0;
    // Takes one line at a time. For "a@x\r\nb@y", 8 characters, the first line ends at 4 and loses
    // its "\r"; the next search starts at 5 and finds no line end, so the rest up to 8 is the last
    // line. The start then becomes 9, which ends the loop.
    while (start < data.size()) {
        std::size_t end = data.find('\n', start);
        if (end == std::string::npos)
            end = data.size();
        std::string line = data.substr(start, end - start);
        start = end + 1;
        // Strips carriage returns and spaces from the end, so files with either kind of line end
        // work, and a line of blanks counts as empty and is skipped.
        while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
            line.pop_back();
        if (line.empty())
            continue;
        // Imported rows are marked new, and no check for repeated addresses is made here: a
        // repeated line shows as two rows, and ApplyMembers adds the first of them.
        AppendItem(new TSubscriberItem(TSubscriber::CreateFromText(line), true));
    }
    AutoSizeColumns();
    UpdateSubCount();
}

namespace {

// A member's address as the list compares addresses: letter case ignored, local domains one.
std::string AddressKey(const std::string& address) {
    const std::string plain = storage::NormaliseAddress(address);
    const std::string host = storage::GetAddressHost(plain);
    return storage::LowerCase(storage::GetAddressUser(plain)) + "@" +
           (storage::IsLocalDomain(host) ? std::string() : storage::LowerCase(host));
}

} // namespace

// Merges the changes instead of replacing the member list, so members who joined by mail while the
// dialog was open are kept, as are the counters and dates of those edited. Takes the list's lock
// itself, so the caller must have released it.
void TFormPropertiesMailinglist::ApplyMembers() {
    std::lock_guard lock(m_list->m_Lock);
    storage::TMemberList& members = m_list->m_Members;
    // Deletions come first, so that an address deleted and then entered again as a new row is not
    // taken for a member that already exists. A key no longer found was removed by someone else,
    // and nothing is left to do.
    for (const std::string& key : m_deletedKeys) {
        const int index = members.IndexOfKey(key);
        if (index >= 0)
            members.Delete(index);
    }
    // One record per address, as a subscription by mail keeps it: a new member whose address
    // is a member already (subscribed by mail meanwhile, or imported twice) is not added again.
    std::unordered_set<std::string> addresses;
    for (const storage::TMemberEntry& entry : members)
        if (entry.m_Subscriber)
            addresses.insert(AddressKey(entry.m_Subscriber->m_Address));
    for (TSubscriberItem* item : Items()) {
        if (item->m_New) {
            // insert reports false for a key already in the set, so this one test covers both
            // existing members and earlier new rows in this loop.
            if (addresses.insert(AddressKey(item->m_Record.m_Address)).second)
                members.Add(item->m_Record.m_ReplyTo,
                            std::make_shared<TSubscriber>(item->m_Record));
            continue;
        }
        // Rows without edits are passed over, so whatever changed in the live record since loading
        // is not overwritten with the old values.
        if (SameEditedFields(item->m_Record, item->m_Original))
            continue;
        const int index = members.IndexOfKey(item->m_OriginalKey);
        if (index < 0)
            continue; // removed meanwhile (unsubscribed by mail): its removal stands
        // A shared pointer of its own keeps the record alive when its entry is deleted and added
        // again below.
        std::shared_ptr<TSubscriber> live = members.At(index).m_Subscriber;
        if (!live)
            continue;
        CopyEditedFields(item->m_Record, *live);
        // The list finds members by send-to address, so a changed one means the entry has to move
        // to the new key. A change of letter case alone counts as the same key and leaves the
        // entry where it is.
        if (!platform::SameText(item->m_OriginalKey, live->m_ReplyTo)) {
            members.Delete(index);
            members.Add(live->m_ReplyTo, live);
        }
    }
}

void TFormPropertiesMailinglist::ApplySettings() {
    // Stopping the loader midway loses nothing: members without a row yet cannot have been edited,
    // and ApplyMembers leaves alone those it has no row or deletion for.
    m_loader.stop();
    std::string name = Text(EditName);
    // A rename that fails leaves the list under its old name with the other changes applied.
    if (name != m_list->Name())
        m_config.RenameMailslot(m_list->Name(), name);
    const std::int32_t owner = ReadUserComboBox(ComboOwner, m_owner);
    const std::vector<std::string> aliases = SplitAddressLines(MemoAliases->toPlainText());
    storage::TConfigLines tag;
    for (const QString& line : MemoTag->toPlainText().split(QLatin1Char('\n')))
        tag.push_back(line.toStdString());
    // Splitting an empty text still gives one empty line, so without this an empty tag box would
    // be stored as a tag of one blank line.
    if (MemoTag->toPlainText().isEmpty())
        tag.clear();
    {
        // The settings are stored in one locked block, so a thread that reads the list under this
        // lock does not see half of them. ApplyMembers and SaveToStore are called after the block
        // ends.
        std::lock_guard lock(m_list->m_Lock);
        TConfigMailslot& m = *m_list;
        m.m_Description = Text(EditDescription);
        m.m_Visibility = ComboVisibility->currentIndex();
        m.m_UserOwner = owner;
        m.SetOption(TConfigMailslot::kMLAnonymous, RadioFromList->isChecked());
        m.SetOption(TConfigMailslot::kMLSubscriptionByMail, CheckMailSubscription->isChecked());
        m.SetOption(TConfigMailslot::kMLSubscriptionByProxy, CheckProxy->isChecked());
        m.SetOption(TConfigMailslot::kMLProxyIsAdministrator, CheckProxyAdministrator->isChecked());
        m.SetOption(TConfigMailslot::kMLModerated, CheckModerated->isChecked());
        // With "Default" checked the three options are all stored as off; that is how LoadSettings
        // recognises the default, which has no option of its own.
        m.SetOption(TConfigMailslot::kMLReplyToAuthor, RadioReplyAuthor->isChecked());
        m.SetOption(TConfigMailslot::kMLReplyToList, RadioReplyList->isChecked());
        m.SetOption(TConfigMailslot::kMLReplyToOther, RadioReplyOther->isChecked());
        m.SetOption(TConfigMailslot::kMLStripDeliveryTicket, CheckNoDeliveryTickets->isChecked());
        m.SetOption(TConfigMailslot::kMLDigest, CheckDigest->isChecked());
        m.SetOption(TConfigMailslot::kMLDigestTime, CheckDigestTime->isChecked());
        m.SetOption(TConfigMailslot::kMLDigestSize, CheckDigestSize->isChecked());
        m.SetOption(TConfigMailslot::kMLDigestContents, CheckDigestContents->isChecked());
        m.SetOption(TConfigMailslot::kMLConfirmSubscription, CheckConfirm->isChecked());
        m.SetOption(TConfigMailslot::kMLSendWelcome, CheckWelcome->isChecked());
        m.SetOption(TConfigMailslot::kMLSendHelp, CheckHelp->isChecked());
        m.SetOption(TConfigMailslot::kMLSendAck, CheckAck->isChecked());
        m.SetOption(TConfigMailslot::kMLSendGoodbye, CheckGoodbye->isChecked());
        m.SetOption(TConfigMailslot::kMLSecure, CheckSecurity->isChecked());
        m.m_DigestTime = EditDigestTime->value();
        m.m_DigestSize = EditDigestSize->value();
        m.m_NextDigest = DateTimeOf(DateTimeDigestDate->date(), DateTimeDigestTime->time());
        m.m_Maintainer = Text(ComboMaintainer);
        m.m_Moderator = Text(ComboModerator);
        m.m_ReplyTo = Text(ComboReplyTo);
        m.m_DefaultSubscriber = m_default;
        // The two templates get their fixed names, "*" and "?", on each save, whatever name the
        // dialog's copy carries.
        m.m_DefaultSubscriber.m_Name = "*";
        m.m_GuestSubscriber = m_guest;
        m.m_GuestSubscriber.m_Name = "?";
        m.m_Report = m_report;
        m.SetOption(TConfigMailslot::kMLEvenDistribution, RadioDistEven->isChecked());
        m.SetOption(TConfigMailslot::kMLAddTag, CheckAddTag->isChecked());
        m.m_Tag = tag;
        m.m_Filter = m_filter;
        m.SetOption(TConfigMailslot::kMLAddTagFile, CheckTagFile->isChecked());
        m.m_TagFile = Text(EditTagFile);
        m.m_AlternativeNames = aliases;
        m.SetOption(TConfigMailslot::kMLAutoVerify, CheckAutoVerify->isChecked());
        m.m_VerifyDays = EditVerifyDays->value();
        // The dialog has just a date box for the next check, so the time is set to midnight at the
        // start of that day.
        m.m_NextVerify = DateTimeOf(DateTimeVerify->date(), QTime(0, 0));
        m.SetOption(TConfigMailslot::kMLExplode, CheckExplode->isChecked());
        m.m_ExplodeCycle = EditExplodeCycle->value();
    }
    ApplyMembers();
    // Saved after ApplyMembers, so that what is written includes the merged members as well as the
    // settings.
    m_list->SaveToStore(m_config.DatabaseRoot());
    m_config.MarkChanged();
}

bool ShowMailingListProperties(std::string& listName) {
    return EditMailslotWith<TFormPropertiesMailinglist>(listName);
}

} // namespace vorlix::console
