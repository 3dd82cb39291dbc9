// pinbox.cpp - the inbox dialog.
#include "console/pinbox.h"

#include "console/dialogkit.h"
#include "console/mailcontrols.h"
#include "console/preport.h"
#include "console/propfilter.h"
#include "platform/stringlist.h"
#include "platform/ui/controls.h"
#include "platform/ui/placement.h"
#include "runtime/serverobjects.h"
#include "storage/config.h"
#include "storage/configmailslot.h"
#include "storage/misc.h"
#include "storage/reporthooks.h"

#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

namespace vorlix::console {

using namespace kit;

namespace {

// The 128 bound is needed because isLetterOrNumber accepts letters and digits of other scripts
// too. An "é" has code 233 and is turned down, while "a" with code 97 passes.
bool IsAsciiAlphanumeric(QChar c) {
    return c.unicode() < 128 && c.isLetterOrNumber();
}

// The key filter of EditExpression uses this set. It has no "=", the character that joins pattern
// and replacement in a stored line. Every character of kSamplePattern is in it.
bool IsPatternChar(QChar c) {
    return IsAsciiAlphanumeric(c) || QStringLiteral("%*+-.?@_").contains(c);
}

// The set for EditRewrite takes "$", which the pattern set lacks, and leaves out "*" and "?". It
// has no "=" either, so a typed pair keeps a single separator.
bool IsReplacementChar(QChar c) {
    return IsAsciiAlphanumeric(c) || QStringLiteral("$%+-.@_").contains(c);
}

// Wrapping is off so that each line on screen is one entry, which is how JoinLines fills the memo
// and SortedLines reads it back.
QPlainTextEdit* Memo(const char* name) {
    auto* memo = Named(new QPlainTextEdit, name);
    memo->setLineWrapMode(QPlainTextEdit::NoWrap);
    return memo;
}

QString ToQ(const std::string& text) {
    return QString::fromStdString(text);
}

// Line breaks stand only between entries: "a" and "b" become "a\nb", and an empty list gives an
// empty memo. SortedLines is the way back when the settings are applied.
QString JoinLines(const storage::TConfigLines& lines) {
    QStringList list;
    for (const std::string& line : lines)
        list << ToQ(line);
    return list.join(QLatin1Char('\n'));
}

// The memo's lines sorted as the string list sorts them (ignoring case); a final line break
// adds no empty line.
storage::TConfigLines SortedLines(const QPlainTextEdit* memo) {
    // The order typed by the user is not kept. Lines "b", "A", "c" come back as "A", "b", "c", and
    // this happens on every OK, even when the memo was not touched.
    platform::TStringList list;
    list.SetText(memo->toPlainText().toStdString());
    list.Sort();
    storage::TConfigLines lines;
    for (int i = 0; i < list.Count(); ++i)
        lines.push_back(list.Get(i));
    return lines;
}

// Text before the first separator and after the last (the whole text for both without one).
std::pair<std::string, std::string> SplitAt(const std::string& line, char separator) {
    // With "=" the line "a=b" gives "a" and "b", and "a=" gives "a" and an empty text, since
    // substr may start exactly at the end of the string. A line "a" without a separator gives "a"
    // twice, so it is written back as "a=a".
    const std::size_t first = line.find(separator);
    if (first == std::string::npos)
        return {line, line};
    return {line.substr(0, first), line.substr(line.rfind(separator) + 1)};
}

} // namespace

// Builds the five pages, lays them out and connects the signals. The widgets hold the working
// state: LoadSettings copies a settings snapshot into them, the handlers change only widgets and
// list rows, and ApplySettings turns them back into settings. The page widgets start without a
// parent; addTab and the layouts hand them to the dialog, which deletes them. The configuration is
// kept by reference and must outlive the dialog.
TFormPropertiesInbox::TFormPropertiesInbox(storage::TConfig& config, QWidget* parent)
    : TPropertyDialog(parent), m_config(config) {
    setObjectName(QStringLiteral("FormPropertiesInbox"));
    setWindowTitle(QStringLiteral("Inbox Properties"));
    SetTag(this, kHelpContext);

    PageControl = Named(new QTabWidget(this), "PageControl");

    // Undelivered Mail.
    TabSheetUndelivered = Named(new QWidget, "TabSheetUndelivered");
    RadioReturn = Radio("RadioReturn", "Return Undelivered Mail to Sender");
    RadioDeliveryReport = Radio("RadioDeliveryReport", "Return a Delivery Report (Failure)");
    RadioForwardUser = Radio("RadioForwardUser", "Forward Undelivered Mail to Mailbox");
    ComboBounceUser = AddressCombo("ComboBounceUser", 20);
    RadioReAddress = Radio("RadioReAddress", "Re-address mail to");
    EditReAddress = Edit("EditReAddress");
    RadioCreate = Radio("RadioCreate", "Create Mailbox and Store");
    ComboTemplate = Named(new QComboBox, "ComboTemplate");
    ComboTemplate->setMinimumContentsLength(20);
    RadioOutbox = Radio("RadioOutbox", "Place in the Outbox");
    // All six radios belong to this one group although they sit in different rows. LoadSettings
    // needs the group to lift the exclusivity when a stored value matches no radio.
    m_bounceGroup = new QButtonGroup(this);
    auto* undelivered = new QVBoxLayout(TabSheetUndelivered);
    undelivered->addWidget(
        Label("LabelUndelivered", "When mail arrives for a user who has no mailbox:"));
    undelivered->addWidget(RadioReturn);
    undelivered->addWidget(RadioDeliveryReport);
    undelivered->addLayout(Row({RadioForwardUser, ComboBounceUser}));
    undelivered->addLayout(Row({RadioReAddress, Label("LabelUser", "<user>@"), EditReAddress}));
    undelivered->addLayout(Row({RadioCreate, Label("LabelTemplate", "Template"), ComboTemplate}));
    undelivered->addWidget(RadioOutbox);
    undelivered->addStretch();
    for (QRadioButton* radio : {RadioReturn, RadioDeliveryReport, RadioForwardUser, RadioReAddress,
                                RadioCreate, RadioOutbox})
        m_bounceGroup->addButton(radio);
    RadioForwardUser->setChecked(true);
    PageControl->addTab(TabSheetUndelivered, QStringLiteral("Undelivered Mail"));

    // Barring.
    TabSheetBarring = Named(new QWidget, "TabSheetBarring");
    MemoBar = Memo("MemoBar");
    MemoBarRcpt = Memo("MemoBarRcpt");
    EditKillMess = Edit("EditKillMess");
    ButtonReport = Button("ButtonReport", "Mail Barring Reports");
    auto* barring = new QGridLayout(TabSheetBarring);
    barring->addWidget(Label("LabelBar", "Bar mail sent from..."), 0, 0);
    barring->addWidget(Label("LabelBarRcpt", "Bar mail addressed to..."), 0, 1);
    barring->addWidget(MemoBar, 1, 0);
    barring->addWidget(MemoBarRcpt, 1, 1);
    barring->addWidget(Label("LabelKillMess", "Message to send when address is barred"), 2, 0, 1,
                       2);
    barring->addWidget(EditKillMess, 3, 0, 1, 2);
    barring->addLayout(Row({ButtonReport}), 4, 0, 1, 2);
    PageControl->addTab(TabSheetBarring, QStringLiteral("Barring"));

    // Re-writing.
    TabSheetRewriting = Named(new QWidget, "TabSheetRewriting");
    ListViewExpressions = ListView("ListViewExpressions", {{"Address", 180}, {"Expression", 180}});
    // Several rows can be marked for deletion at once. The two edit fields work on a row only when
    // it is the sole selected one, see SelectedRow.
    ListViewExpressions->setSelectionMode(QAbstractItemView::ExtendedSelection);
    EditExpression = Edit("EditExpression");
    EditRewrite = Edit("EditRewrite");
    ButtonAddExpression = Button("ButtonAddExpression", "&Add");
    ButtonDeleteExpressions = Button("ButtonDeleteExpressions", "&Delete");
    auto* rewriting = new QGridLayout(TabSheetRewriting);
    rewriting->addWidget(ListViewExpressions, 0, 0, 1, 2);
    rewriting->addWidget(Label("LabelExpression", "Address Spec"), 1, 0);
    rewriting->addWidget(EditExpression, 1, 1);
    rewriting->addWidget(Label("LabelRewrite", "Replacement"), 2, 0);
    rewriting->addWidget(EditRewrite, 2, 1);
    rewriting->addLayout(Row({ButtonAddExpression, ButtonDeleteExpressions}), 3, 0, 1, 2);
    PageControl->addTab(TabSheetRewriting, QStringLiteral("Re-writing"));

    // Sorting.
    TabSheetSorting = Named(new QWidget, "TabSheetSorting");
    ListViewSorting = ListView("ListViewSorting", {{"Filter", 240}, {"Recipients", 140}});
    ListViewSorting->setSelectionMode(QAbstractItemView::ExtendedSelection);
    ComboSortingRecipients = AddressCombo("ComboSortingRecipients", 20);
    ButtonAddRule = Button("ButtonAddRule", "&Add");
    ButtonEdit = Button("ButtonEdit", "&Edit");
    ButtonDeleteRule = Button("ButtonDeleteRule", "&Delete");
    auto* sorting = new QGridLayout(TabSheetSorting);
    sorting->addWidget(ListViewSorting, 0, 0, 1, 2);
    sorting->addWidget(Label("LabelSortingRecipients", "Recipients"), 1, 0);
    sorting->addWidget(ComboSortingRecipients, 1, 1);
    sorting->addLayout(Row({ButtonAddRule, ButtonEdit, ButtonDeleteRule}), 2, 0, 1, 2);
    PageControl->addTab(TabSheetSorting, QStringLiteral("Sorting"));

    // Options.
    TabSheetOptions = Named(new QWidget, "TabSheetOptions");
    CheckBoxLimitSize = Check("CheckBoxLimitSize", "Limit the size of inbound mail");
    // 0 stands for "no limit" while the box is not ticked.
    EditMessageSize = Number("EditMessageSize", 0, kMaximumMessageSize);
    CheckBreak = Check("CheckBreak", "Break messages into MIME partials if too large");
    CheckBoxForward = Check("CheckBoxForward", "Forward a copy of all incoming mail to");
    ComboForward = AddressCombo("ComboForward", 20);
    EditHops = Number("EditHops", 0, 99);
    auto* options = new QVBoxLayout(TabSheetOptions);
    options->addWidget(CheckBoxLimitSize);
    options->addLayout(
        Row({Label("LabelMessageSize", "Maximum Message size to accept (in kilobytes)"),
             EditMessageSize}));
    options->addWidget(CheckBreak);
    options->addLayout(Row({CheckBoxForward, ComboForward}));
    options->addLayout(Row({Label("LabelHops", "Maximum number of mail hops"), EditHops}));
    options->addStretch();
    PageControl->addTab(TabSheetOptions, QStringLiteral("Options"));

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(PageControl);
    layout->addLayout(CreateStandardButtons());
    resize(520, 420);

    // The filters are tied to the two edit fields alone. Rows loaded from the configuration go
    // into the list as stored, without passing these character tests.
    platform::ui::InstallKeyFilter(EditExpression, IsPatternChar);
    platform::ui::InstallKeyFilter(EditRewrite, IsReplacementChar);
    // The signal clicked comes from the user and not from setChecked, so LoadSettings has to call
    // RadioReturnClick itself after choosing a radio. The same holds for the check boxes below and
    // UdateEnablesClick.
    for (QRadioButton* radio : {RadioReturn, RadioDeliveryReport, RadioForwardUser, RadioReAddress,
                                RadioCreate, RadioOutbox})
        connect(radio, &QRadioButton::clicked, this, [this] { RadioReturnClick(); });
    for (QCheckBox* box : {CheckBoxLimitSize, CheckBoxForward})
        connect(box, &QCheckBox::clicked, this, [this] { UdateEnablesClick(); });
    connect(ListViewExpressions, &QTreeWidget::itemSelectionChanged, this,
            [this] { ListExpressionsChange(); });
    // Each keystroke goes straight into the selected row, so there is no separate step to accept
    // an edit. textChanged also fires on setText, and m_updating stops the handler from writing
    // into a row while code fills the field.
    connect(EditExpression, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (!m_updating)
            if (QTreeWidgetItem* row = SelectedRow(ListViewExpressions))
                row->setText(0, text);
    });
    connect(EditRewrite, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (!m_updating)
            if (QTreeWidgetItem* row = SelectedRow(ListViewExpressions))
                row->setText(1, text);
    });
    connect(ButtonAddExpression, &QPushButton::clicked, this,
            [this] { ButtonAddExpressionClick(); });
    connect(ButtonDeleteExpressions, &QPushButton::clicked, this,
            [this] { ButtonDeleteExpressionsClick(); });
    connect(ListViewSorting, &QTreeWidget::itemSelectionChanged, this,
            [this] { ListViewSortingChange(); });
    // Works like the two rewriting fields: column 1 of the single selected rule follows the text,
    // whether typed or picked from the names. With no rule or several rules selected nothing is
    // written.
    connect(ComboSortingRecipients, &QComboBox::editTextChanged, this, [this](const QString& text) {
        if (!m_updating)
            if (QTreeWidgetItem* row = SelectedRow(ListViewSorting))
                row->setText(1, text);
    });
    connect(ButtonAddRule, &QPushButton::clicked, this, [this] { ButtonAddRuleClick(); });
    connect(ButtonEdit, &QPushButton::clicked, this, [this] { ButtonEditClick(); });
    connect(ButtonDeleteRule, &QPushButton::clicked, this, [this] { ButtonDeleteRuleClick(); });
    connect(ButtonReport, &QPushButton::clicked, this, [this] { ButtonReportClick(); });

    platform::ui::RestoreListViewColumns(ListViewExpressions);
    FormCreated();
}

// This body runs before the base class deletes the child widgets, so the list still exists and its
// columns can be read. It is the counterpart of the restore at the end of the constructor and runs
// after Cancel as well as after OK.
TFormPropertiesInbox::~TFormPropertiesInbox() {
    platform::ui::SaveListViewColumnsQuietly(ListViewExpressions);
}

// Constructing the item with the list as parent appends it as the last top-level row and makes the
// list its owner. Row order matters, because ApplySettings writes the rows from top to bottom.
QTreeWidgetItem* TFormPropertiesInbox::AddRow(QTreeWidget* list, const QString& first,
                                              const QString& second) {
    auto* row = new QTreeWidgetItem(list);
    row->setText(0, first);
    row->setText(1, second);
    return row;
}

// Returns null for an empty selection and also for two or more rows, so an edit can never reach
// several rows at once. Callers must test the result.
QTreeWidgetItem* TFormPropertiesInbox::SelectedRow(QTreeWidget* list) const {
    const QList<QTreeWidgetItem*> selected = list->selectedItems();
    return selected.size() == 1 ? selected.front() : nullptr;
}

// Fills all pages from one settings snapshot, so the values belong together even if the
// configuration changes meanwhile. Lists and combos are cleared first, which lets the method run
// again without doubling rows. Enabled states are worked out after the values they depend on.
void TFormPropertiesInbox::LoadSettings() {
    const auto s = m_config.Settings();
    std::vector<std::string> names;
    {
        platform::TStringList list;
        m_config.GetMailslotNames(list, "");
        for (int i = 0; i < list.Count(); ++i)
            names.push_back(list.Get(i));
    }

    // Undelivered mail.
    m_loadedBounceOption = s->m_BounceOption;
    QRadioButton* radio = nullptr;
    switch (s->m_BounceOption) {
    case 0:
        radio = RadioReturn;
        break;
    case 1:
        radio = RadioForwardUser;
        break;
    case 3:
        radio = RadioReAddress;
        break;
    case 4:
        radio = RadioCreate;
        break;
    case 5:
        radio = RadioOutbox;
        break;
    case 6:
        radio = RadioDeliveryReport;
        break;
    default:
        break;
    }
    if (radio != nullptr) {
        radio->setChecked(true);
    } else {
        // A value without a radio of its own shows none checked and is kept unless one is
        // picked.
        m_bounceGroup->setExclusive(false);
        // An exclusive group does not let its checked button be unchecked, and the constructor has
        // checked RadioForwardUser. Without lifting the exclusivity around this loop that radio
        // would stay on, and OK would store 1 in place of the loaded value.
        for (QAbstractButton* button : m_bounceGroup->buttons())
            button->setChecked(false);
        m_bounceGroup->setExclusive(true);
    }
    ComboBounceUser->clear();
    ComboTemplate->clear();
    // The default entry must be added first, because index 0 is the fallback when the stored
    // template is not found.
    ComboTemplate->addItem(QString::fromLatin1(kDefaultTemplate));
    for (const std::string& name : names)
        ComboBounceUser->addItem(ToQ(name));
    // A new mailbox copies a user mailbox: lists, archives and the postmaster are no templates.
    for (const auto& slot : m_config.Mailslots())
        if (slot->ObjectType() == storage::TConfigMailslot::kMailbox &&
            !platform::SameText(slot->Name(), "postmaster"))
            ComboTemplate->addItem(ToQ(slot->Name()));
    // The text is set after the names are added, since clearing and filling an editable combo
    // changes its edit text. The stored user may be a text that is not among the names.
    ComboBounceUser->setEditText(ToQ(s->m_BounceUser));
    EditReAddress->setText(ToQ(s->m_BounceSite));
    // MatchFixedString compares whole texts ignoring case. For a template name that is not in the
    // list findText returns -1, max makes it 0, and the default entry is selected; OK then stores
    // that entry.
    const int templateIndex =
        ComboTemplate->findText(ToQ(s->m_NewMailboxTemplate), Qt::MatchFixedString);
    ComboTemplate->setCurrentIndex(std::max(templateIndex, 0));
    RadioReturnClick();

    // Barring.
    MemoBar->setPlainText(JoinLines(s->m_Barring));
    MemoBarRcpt->setPlainText(JoinLines(s->m_BarringRcpt));
    EditKillMess->setText(ToQ(s->m_SenderBarringMessage));

    // Rewriting and sorting.
    m_updating = true;
    ListViewExpressions->clear();
    for (const std::string& line : s->m_Rewriting) {
        const auto [pattern, replacement] = SplitAt(line, '=');
        AddRow(ListViewExpressions, ToQ(pattern), ToQ(replacement));
    }
    ListViewSorting->clear();
    for (const std::string& line : s->m_MailSortingRules) {
        const auto [filter, recipients] = SplitAt(line, '|');
        AddRow(ListViewSorting, ToQ(filter), ToQ(recipients));
    }
    ComboSortingRecipients->clear();
    ComboForward->clear();
    for (const std::string& name : names) {
        ComboSortingRecipients->addItem(ToQ(name));
        ComboForward->addItem(ToQ(name));
    }
    m_updating = false;
    // Both calls come after the flag is cleared because each one sets and clears it itself. They
    // bring the edit fields and buttons in line with the freshly filled lists.
    ListExpressionsChange();
    ListViewSortingChange();

    // Options.
    CheckBoxLimitSize->setChecked(s->m_MaximumMessageSize > 0);
    EditMessageSize->setValue(s->m_MaximumMessageSize);
    CheckBreak->setChecked(s->m_BreakIntoPartials);
    CheckBoxForward->setChecked(s->m_ForwardIncoming);
    ComboForward->setEditText(ToQ(s->m_ForwardIncomingTo));
    EditHops->setValue(s->m_MaxHops);
    UdateEnablesClick();
}

// Enables only the field that belongs to the checked radio and leaves the contents of the others
// alone, so switching back finds them unchanged. When no radio is checked all three are disabled.
void TFormPropertiesInbox::RadioReturnClick() {
    using platform::ui::SetControlEnabled;
    SetControlEnabled(ComboBounceUser, RadioForwardUser->isChecked());
    SetControlEnabled(ComboTemplate, RadioCreate->isChecked());
    SetControlEnabled(EditReAddress, RadioReAddress->isChecked());
}

// Ticking the limit with a size of 0 puts in 1024, so that a ticked limit does not start from the
// value that means none. Unticking keeps the number, and ticking again brings it back;
// ApplySettings looks at the box and not at the number alone.
void TFormPropertiesInbox::UdateEnablesClick() {
    using platform::ui::SetControlEnabled;
    const bool limit = CheckBoxLimitSize->isChecked();
    SetControlEnabled(EditMessageSize, limit);
    CheckBreak->setEnabled(limit);
    if (limit && EditMessageSize->value() == 0)
        EditMessageSize->setValue(kDefaultMessageSize);
    SetControlEnabled(ComboForward, CheckBoxForward->isChecked());
}

// The reverse of the switch in LoadSettings; the two must be changed together. The numbers are
// stored values and do not follow the order of the radios on the page: the second radio stands for
// 6 and the third for 1.
std::int32_t TFormPropertiesInbox::BounceOption() const {
    if (RadioReturn->isChecked())
        return 0;
    if (RadioDeliveryReport->isChecked())
        return 6;
    if (RadioForwardUser->isChecked())
        return 1;
    if (RadioReAddress->isChecked())
        return 3;
    if (RadioCreate->isChecked())
        return 4;
    if (RadioOutbox->isChecked())
        return 5;
    return m_loadedBounceOption;
}

// Adds the sample row and leaves it as the only selected one. That makes ListExpressionsChange
// load it into the edit fields, where the user types over the sample.
void TFormPropertiesInbox::ButtonAddExpressionClick() {
    QTreeWidgetItem* row = AddRow(ListViewExpressions, QString::fromLatin1(kSamplePattern),
                                  QString::fromLatin1(kSampleReplacement));
    ListViewExpressions->clearSelection();
    ListViewExpressions->setCurrentItem(row);
    row->setSelected(true);
}

// Goes from the last row to the first because taking a row moves the later ones up. With rows 1
// and 2 selected, removing 2 leaves 1 at its index, while going upwards would skip a row.
// takeTopLevelItem hands the row over to the caller, so it has to be deleted here.
void TFormPropertiesInbox::ButtonDeleteExpressionsClick() {
    for (int i = ListViewExpressions->topLevelItemCount() - 1; i >= 0; --i)
        if (ListViewExpressions->topLevelItem(i)->isSelected())
            delete ListViewExpressions->takeTopLevelItem(i);
    // Called directly so that the fields do not go on showing the text of a deleted row.
    ListExpressionsChange();
}

// Copies the single selected row into the fields, or blanks and disables them. The flag has to be
// set before the first setText: otherwise that change would be taken for typing and sent back to
// the row. Deleting needs at least one selected row, editing exactly one.
void TFormPropertiesInbox::ListExpressionsChange() {
    using platform::ui::SetControlEnabled;
    m_updating = true;
    QTreeWidgetItem* row = SelectedRow(ListViewExpressions);
    SetControlEnabled(EditExpression, row != nullptr);
    SetControlEnabled(EditRewrite, row != nullptr);
    EditExpression->setText(row != nullptr ? row->text(0) : QString());
    EditRewrite->setText(row != nullptr ? row->text(1) : QString());
    ButtonDeleteExpressions->setEnabled(!ListViewExpressions->selectedItems().isEmpty());
    m_updating = false;
}

// The filter is asked for first, so a false result from EditFilter leaves the list as it was. A
// new rule starts with the placeholder recipient, and being the only selected row it can be given
// its real recipients at once in the combo.
void TFormPropertiesInbox::ButtonAddRuleClick() {
    std::string filter;
    if (!EditFilter(kSortingFilterCaption, filter))
        return;
    QTreeWidgetItem* row =
        AddRow(ListViewSorting, ToQ(filter), QString::fromLatin1(kNewRuleRecipients));
    ListViewSorting->clearSelection();
    ListViewSorting->setCurrentItem(row);
    row->setSelected(true);
}

// ListViewSortingChange enables the button for exactly one selected rule. When the method is
// called in another way with several selected, it edits the first of them, and with none it does
// nothing.
void TFormPropertiesInbox::ButtonEditClick() {
    QTreeWidgetItem* row = SelectedRow(ListViewSorting);
    if (row == nullptr) {
        const QList<QTreeWidgetItem*> selected = ListViewSorting->selectedItems();
        if (selected.isEmpty())
            return;
        row = selected.front();
    }
    // EditFilter works on this local text, and the row changes only when it returns true. The
    // recipients in column 1 are not touched.
    std::string filter = row->text(0).toStdString();
    if (EditFilter(kSortingFilterCaption, filter))
        row->setText(0, ToQ(filter));
}

// Deletes from the bottom up for the same reason as ButtonDeleteExpressionsClick, then refreshes
// the combo and the buttons.
void TFormPropertiesInbox::ButtonDeleteRuleClick() {
    for (int i = ListViewSorting->topLevelItemCount() - 1; i >= 0; --i)
        if (ListViewSorting->topLevelItem(i)->isSelected())
            delete ListViewSorting->takeTopLevelItem(i);
    ListViewSortingChange();
}

// Differs from ListExpressionsChange with several rows selected: the combo then shows the
// recipients of the first one but is disabled. The flag keeps setEditText from being written back
// into a rule.
void TFormPropertiesInbox::ListViewSortingChange() {
    using platform::ui::SetControlEnabled;
    m_updating = true;
    const QList<QTreeWidgetItem*> selected = ListViewSorting->selectedItems();
    QTreeWidgetItem* row = selected.isEmpty() ? nullptr : selected.front();
    ComboSortingRecipients->setEditText(row != nullptr ? row->text(1) : QString());
    SetControlEnabled(ComboSortingRecipients, selected.size() == 1);
    ButtonEdit->setEnabled(selected.size() == 1);
    ButtonDeleteRule->setEnabled(!selected.isEmpty());
    m_updating = false;
}

void TFormPropertiesInbox::ButtonReportClick() {
    // The lambda returns by value, so the report is still usable after WithObjects has returned,
    // and the report dialog opens outside that call.
    const auto report = m_config.WithObjects(
        [](const storage::TConfigObjects& objects) { return objects.m_BarringReport; });
    EditReport(storage::kReportBarring, "", m_config, report);
}

// Collects the lists, the size and the bounce option into locals first, then changes the settings
// in one call and saves. A value added to the dialog needs a line here and one in LoadSettings.
void TFormPropertiesInbox::ApplySettings() {
    storage::TConfigLines rewriting;
    for (int i = 0; i < ListViewExpressions->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* row = ListViewExpressions->topLevelItem(i);
        // Row texts are passed as arguments and not as the format, so a "%" in a pattern stays an
        // ordinary character. The sample row becomes "*@old.example.com=$@new.example.com", which
        // SplitAt takes apart again on the next load.
        rewriting.push_back(storage::FormatText("%s=%s", row->text(0).toStdString().c_str(),
                                                row->text(1).toStdString().c_str()));
    }
    storage::TConfigLines sorting;
    for (int i = 0; i < ListViewSorting->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* row = ListViewSorting->topLevelItem(i);
        // Rules use "|" where the rewriting lines use "=". It must stay the separator that
        // LoadSettings passes to SplitAt.
        sorting.push_back(row->text(0).toStdString() + "|" + row->text(1).toStdString());
    }
    const storage::TConfigLines barring = SortedLines(MemoBar);
    const storage::TConfigLines barringRcpt = SortedLines(MemoBarRcpt);
    // Stays 0, the stored form of no limit, when the box is not ticked. A ticked limit is raised
    // to at least 128, so an entered 50 is stored as 128.
    std::int32_t maximumSize = 0;
    if (CheckBoxLimitSize->isChecked())
        maximumSize =
            std::clamp(EditMessageSize->value(), kMinimumMessageSize, kMaximumMessageSize);
    const std::int32_t bounceOption = BounceOption();

    // The lambda captures the locals by reference and reads the remaining values from the widgets,
    // so it has to run before this method returns and while the dialog exists.
    m_config.ChangeSettings([&](storage::TServerSettings& s) {
        s.m_BounceOption = bounceOption;
        s.m_BounceUser = ComboBounceUser->currentText().toStdString();
        s.m_BounceSite = EditReAddress->text().toStdString();
        s.m_NewMailboxTemplate = ComboTemplate->currentText().toStdString();
        s.m_Barring = barring;
        s.m_BarringRcpt = barringRcpt;
        s.m_SenderBarringMessage = EditKillMess->text().toStdString();
        s.m_Rewriting = rewriting;
        s.m_MailSortingRules = sorting;
        s.m_MaximumMessageSize = maximumSize;
        s.m_BreakIntoPartials = CheckBreak->isChecked();
        s.m_ForwardIncoming = CheckBoxForward->isChecked();
        s.m_ForwardIncomingTo = ComboForward->currentText().toStdString();
        s.m_MaxHops = EditHops->value();
    });
    // Comes after the change so that the new values are the ones saved.
    m_config.Save();
}

// A missing server configuration gives false, which a caller cannot tell from Cancel. The dialog
// has no parent, so the unique_ptr owns it and deletes it on return, which also runs the
// destructor that saves the column widths.
bool ShowInboxProperties() {
    storage::TConfig* config = runtime::ServerConfig();
    if (config == nullptr)
        return false;
    auto form = std::make_unique<TFormPropertiesInbox>(*config);
    return form->Execute();
}

} // namespace vorlix::console
