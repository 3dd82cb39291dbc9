// pmgroup.cpp - the mail-group dialog.
#include "console/pmgroup.h"

#include "console/dialogkit.h"
#include "mail/maintenance.h"
#include "platform/stringlist.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialogs.h"
#include "runtime/serverobjects.h"
#include "storage/config.h"
#include "storage/dates.h"
#include "storage/misc.h"

#include <QFormLayout>
#include <QGridLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <mutex>

namespace vorlix::console {

using namespace kit;

namespace {

// Shows one live mail group in a dialog and writes it back on OK. LoadSettings copies the group's
// values under the configuration lock and fills the controls from the copy; ApplySettings reads
// the controls and stores them under the same lock. In between, UpdateEnables keeps the controls
// in step with the check boxes, EditNameExit guards the name, and ButtonEndPeriodClick runs the
// accounting on the live group. EditMailGroupProperties looks the group up by name, runs the
// dialog and returns the name.
constexpr std::int32_t kKilobyte = 1024;
constexpr const char* kPeriodFormat = "ddd mmmm d, yyyy";

int Kilobytes(std::int32_t bytes) {
    // Integer division rounds down: 10240 bytes show as 10, and 1535 bytes show as 1.
    return bytes / kKilobyte;
}

// Kilobytes as bytes, held within the field's range.
std::int32_t Bytes(int kilobytes) {
    // The product is formed in 64 bits because it can pass the 32-bit range: 2097152 kb is
    // 2147483648 bytes, one more than the field can hold, and is stored as 2147483647. A negative
    // count becomes 0.
    const std::int64_t bytes = static_cast<std::int64_t>(kilobytes) * kKilobyte;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(bytes, 0, 0x7FFFFFFF));
}

} // namespace

// The dialog shares ownership of the group, so the object stays alive while the dialog is open
// even if the tree drops it. The configuration is held by plain reference and must outlive the
// dialog.
TFormPropertiesMailGroup::TFormPropertiesMailGroup(storage::TConfig& config,
                                                   std::shared_ptr<storage::TMailGroup> group,
                                                   QWidget* parent)
    : TPropertyDialog(parent), m_config(config), m_group(std::move(group)),
      m_accounting(mail::RunMailGroupAccounting) {
    setObjectName(QStringLiteral("FormPropertiesMailGroup"));
    setWindowTitle(QStringLiteral("Mail Group Properties"));
    SetTag(this, kHelpContext);

    EditName = Edit("EditName");
    EditDescription = Edit("EditDescription");
    CheckInherit = Check("CheckInherit", "Use Accounting properties from");
    LabelParent = Label("LabelParent", "");
    CheckAccounting = Check("CheckAccounting", "Enable Mailbox Accounting");
    LabelCurrentPeriod = Label("LabelCurrentPeriod", "");
    ButtonEndPeriod = Button("ButtonEndPeriod", "End Accounting Period");
    auto* fields = new QFormLayout;
    fields->addRow(Label("LabelName", "Mail Group"), EditName);
    fields->addRow(Label("LabelDescription", "Description"), EditDescription);
    auto* top = new QVBoxLayout;
    top->addLayout(fields);
    top->addLayout(Row({CheckInherit, LabelParent}));
    top->addWidget(CheckAccounting);
    top->addLayout(Row({Label("LabelCurrentCaption", "Current Period"), LabelCurrentPeriod}));
    top->addLayout(Row({ButtonEndPeriod}));

    PageControl = Named(new QTabWidget(this), "PageControl");
    TabSheetAccounting = Named(new QWidget, "TabSheetAccounting");
    m_periodRadios = new QButtonGroup(this);
    const char* const radioNames[] = {"RadioDaily", "RadioWeekly", "RadioMonthly", "RadioAnnually"};
    const char* const radioCaptions[] = {"Daily", "Weekly", "Monthly", "Annually"};
    auto* periods = new QHBoxLayout;
    // The index serves as the button's id and is also the stored value of m_AccountingPeriod: 0
    // daily, 1 weekly, 2 monthly, 3 annually. Reordering the names would change the meaning of
    // groups already stored.
    for (std::size_t i = 0; i < RadioPeriod.size(); ++i) {
        RadioPeriod[i] = Radio(radioNames[i], radioCaptions[i]);
        m_periodRadios->addButton(RadioPeriod[i], static_cast<int>(i));
        periods->addWidget(RadioPeriod[i]);
    }
    periods->addStretch();
    EditNextDate = DateBox("EditNextDate");
    EditNextTime = TimeBox("EditNextTime");
    CheckReport = Check("CheckReport", "Send a report to");
    ComboReport = Named(new QComboBox, "ComboReport");
    ComboReport->setEditable(true);
    ComboReport->setMinimumContentsLength(24);
    auto* accounting = new QVBoxLayout(TabSheetAccounting);
    accounting->addLayout(periods);
    accounting->addWidget(Label("LabelNext", "Next accounting period starts on"));
    accounting->addLayout(Row({EditNextDate, EditNextTime}));
    accounting->addLayout(Row({CheckReport, ComboReport}));
    accounting->addStretch();
    PageControl->addTab(TabSheetAccounting, QStringLiteral("Accounting"));

    TabSheetMailboxes = Named(new QWidget, "TabSheetMailboxes");
    CheckSendLimit = Check("CheckSendLimit", "Maximum number/size of messages sent");
    EditSendMessages = Number("EditSendMessages", 0, 999999);
    EditSendVolume = Number("EditSendVolume", 0, 999999);
    EditSendMessageSize = Number("EditSendMessageSize", 0, 99999);
    CheckMailboxLimit = Check("CheckMailboxLimit", "Maximum mailbox size");
    EditMailboxLimit = Number("EditMailboxLimit", 10, 999999);
    CheckWarning = Check("CheckWarning", "Warn on exceeding limit   (at");
    EditWarning = Number("EditWarning", 50, 99);
    auto* mailboxes = new QVBoxLayout(TabSheetMailboxes);
    mailboxes->addWidget(CheckSendLimit);
    auto* limits = new QGridLayout;
    limits->addWidget(EditSendMessages, 0, 0);
    limits->addWidget(Label("LabelSendMessages", "messages per period"), 0, 1);
    limits->addWidget(EditSendVolume, 1, 0);
    limits->addWidget(Label("LabelSendVolume", "kb per period"), 1, 1);
    limits->addWidget(EditSendMessageSize, 2, 0);
    limits->addWidget(Label("LabelSendMessageSize", "kb per message"), 2, 1);
    limits->setColumnStretch(2, 1);
    mailboxes->addLayout(limits);
    mailboxes->addLayout(Row({CheckMailboxLimit, EditMailboxLimit, Label("LabelKb", "kb")}));
    mailboxes->addLayout(Row({CheckWarning, EditWarning, Label("LabelPercent", "%)")}));
    mailboxes->addStretch();
    PageControl->addTab(TabSheetMailboxes, QStringLiteral("Mailboxes"));

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(PageControl);
    layout->addLayout(CreateStandardButtons());
    resize(440, 460);

    // The clicked signal comes from the user and not from setChecked, so filling the boxes in
    // LoadSettings does not trigger this; LoadSettings calls UpdateEnables itself at its end.
    for (QCheckBox* box : {CheckInherit, CheckAccounting, CheckReport, CheckSendLimit,
                           CheckMailboxLimit, CheckWarning})
        connect(box, &QCheckBox::clicked, this, [this] { UpdateEnables(); });
    connect(ButtonEndPeriod, &QPushButton::clicked, this, [this] { ButtonEndPeriodClick(); });
    platform::ui::InstallEnterExitHooks(EditName, nullptr, [this] { EditNameExit(); });
    FormCreated();
}

void TFormPropertiesMailGroup::LoadSettings() {
    storage::TMailGroup fields;
    std::shared_ptr<storage::TMailGroup> parent;
    bool moved = false;
    {
        std::lock_guard lock(m_config.Lock());
        // A period start in the past moves to now, also when the dialog is cancelled.
        const storage::TDateTime now = storage::Now();
        if (m_group->m_NextPeriod < now) {
            m_group->m_NextPeriod = now;
            moved = true;
        }
        // The values are copied so that the controls can be filled after the lock is released. A
        // field added to the dialog needs a line here as well as in ApplySettings, or the dialog
        // would show the default of a fresh TMailGroup and OK would store it.
        fields.m_Name = m_group->m_Name;
        fields.m_Description = m_group->m_Description;
        fields.m_InheritAccounting = m_group->m_InheritAccounting;
        fields.m_EnableAccounting = m_group->m_EnableAccounting;
        fields.m_AccountingPeriod = m_group->m_AccountingPeriod;
        fields.m_NextPeriod = m_group->m_NextPeriod;
        fields.m_LastPeriod = m_group->m_LastPeriod;
        fields.m_SendReport = m_group->m_SendReport;
        fields.m_ReportTo = m_group->m_ReportTo;
        fields.m_EnableSendLimit = m_group->m_EnableSendLimit;
        fields.m_SendLimitMessages = m_group->m_SendLimitMessages;
        fields.m_SendLimitVolume = m_group->m_SendLimitVolume;
        fields.m_SendLimitMessageSize = m_group->m_SendLimitMessageSize;
        fields.m_EnableMailboxLimit = m_group->m_EnableMailboxLimit;
        fields.m_MailboxLimit = m_group->m_MailboxLimit;
        fields.m_SendWarning = m_group->m_SendWarning;
        fields.m_Warning = m_group->m_Warning;
        parent = m_group->Parent();
    }
    if (moved)
        m_config.MarkChanged();

    // A group whose name is blank is offered a unique name made from "newgroup". It stands just in
    // the edit field here; the group itself gets it when ApplySettings runs.
    std::string name = fields.m_Name;
    if (storage::Trim(name).empty()) {
        name = "newgroup";
        m_config.MakeUniqueMailGroupName(name);
    }
    // m_loadedName stays fixed while the dialog is open and marks the group's own name;
    // m_previousName follows the field and is what a refused name falls back to.
    m_loadedName = name;
    m_previousName = name;
    EditName->setText(QString::fromStdString(name));
    EditDescription->setText(QString::fromStdString(fields.m_Description));

    // A group directly below the root has no group to inherit from, so the box and the parent's
    // name are hidden. The box is also unchecked there, whatever the group holds, and OK then
    // stores inheritance as off.
    const bool belowGroup = parent && !parent->IsRoot();
    CheckInherit->setVisible(belowGroup);
    LabelParent->setVisible(belowGroup);
    if (belowGroup) {
        // The parent is a live object too, so its name is read under the lock; the shared pointer
        // has kept it alive since the first locked block ended.
        std::lock_guard lock(m_config.Lock());
        LabelParent->setText(QString::fromStdString(parent->m_Name));
    }
    CheckInherit->setChecked(belowGroup && fields.m_InheritAccounting);
    CheckAccounting->setChecked(fields.m_EnableAccounting);

    // A stored period of 4 or more would index past the array, so no radio button is checked for
    // it. ApplySettings then finds no checked button and stores 0, daily.
    if (fields.m_AccountingPeriod < RadioPeriod.size())
        RadioPeriod[fields.m_AccountingPeriod]->setChecked(true);
    ShowPeriods();

    // The edit text is set after the names are added, because the first item added to an empty
    // combo box becomes current and puts its own text in the field. In the other order a group
    // with no report address would show the first mailslot.
    ComboReport->clear();
    platform::TStringList names;
    m_config.GetMailslotNames(names, "");
    for (int i = 0; i < names.Count(); ++i)
        ComboReport->addItem(QString::fromStdString(names.Get(i)));
    CheckReport->setChecked(fields.m_SendReport);
    ComboReport->setEditText(QString::fromStdString(fields.m_ReportTo));

    CheckSendLimit->setChecked(fields.m_EnableSendLimit);
    EditSendMessages->setValue(fields.m_SendLimitMessages);
    EditSendVolume->setValue(Kilobytes(fields.m_SendLimitVolume));
    EditSendMessageSize->setValue(Kilobytes(fields.m_SendLimitMessageSize));
    CheckMailboxLimit->setChecked(fields.m_EnableMailboxLimit);
    EditMailboxLimit->setValue(Kilobytes(fields.m_MailboxLimit));
    CheckWarning->setChecked(fields.m_SendWarning);
    EditWarning->setValue(fields.m_Warning);
    UpdateEnables();
}

// Reads both dates again from the live group and not from LoadSettings' copy, so it is also right
// after the accounting has moved them. The lock covers just the reading.
void TFormPropertiesMailGroup::ShowPeriods() {
    storage::TDateTime next = 0;
    storage::TDateTime current = 0;
    {
        std::lock_guard lock(m_config.Lock());
        next = m_group->m_NextPeriod;
        current = m_group->m_LastPeriod;
    }
    EditNextDate->setDate(DateOfDateTime(next));
    EditNextTime->setTime(TimeOfDateTime(next));
    LabelCurrentPeriod->setText(
        QString::fromStdString(storage::FormatValidDateTime(kPeriodFormat, current)));
}

void TFormPropertiesMailGroup::UpdateEnables() {
    using platform::ui::SetControlEnabled;
    // isVisibleTo asks whether the box would show once the dialog does. Plain isVisible is false
    // until the dialog is on screen, so the call from LoadSettings would miss an inherited
    // setting.
    const bool inherit = CheckInherit->isVisibleTo(this) && CheckInherit->isChecked();
    const bool accounting = CheckAccounting->isChecked();
    CheckAccounting->setEnabled(!inherit);
    // Both pages go away when the settings are inherited or accounting is off. Their controls keep
    // their values, and ApplySettings stores them all the same.
    const bool pages = !inherit && accounting;
    platform::ui::SetTabShown(PageControl, TabSheetAccounting, pages);
    platform::ui::SetTabShown(PageControl, TabSheetMailboxes, pages);
    SetControlEnabled(ComboReport, CheckReport->isChecked());
    const bool sendLimit = CheckSendLimit->isChecked();
    for (QSpinBox* box : {EditSendMessages, EditSendVolume, EditSendMessageSize})
        SetControlEnabled(box, sendLimit);
    SetControlEnabled(EditMailboxLimit, CheckMailboxLimit->isChecked());
    // The warning needs at least one of the two limits. This line must come before the next one,
    // which reads the enabled state set here: a box that is checked but greyed leaves the
    // percentage disabled.
    CheckWarning->setEnabled(sendLimit || CheckMailboxLimit->isChecked());
    SetControlEnabled(EditWarning, CheckWarning->isChecked() && CheckWarning->isEnabled());
    ButtonEndPeriod->setEnabled(accounting);
}

// An empty name brings back the previous one without a message. The tree is searched just when the
// name differs from both the previous and the loaded one, since the group would otherwise find
// itself: changing "Staff" to "STAFF" passes without a search.
void TFormPropertiesMailGroup::EditNameExit() {
    const std::string name = storage::Trim(EditName->text().toStdString());
    if (name.empty()) {
        EditName->setText(QString::fromStdString(m_previousName));
    } else if (!platform::SameText(name, m_previousName) &&
               !platform::SameText(name, m_loadedName)) {
        bool taken = false;
        {
            // The lock ends with this block, before the warning appears, so that no other thread
            // waits for it while the message box is open.
            std::lock_guard lock(m_config.Lock());
            const auto root = m_config.MailGroupRoot();
            taken = root && root->FindByName(name) != nullptr;
        }
        if (taken) {
            platform::ui::ShowWarning(kMailGroupExists);
            EditName->setText(QString::fromStdString(m_previousName));
        }
    }
    // Taken from the field and not from the local name, so that it also holds the text after a
    // restore.
    m_previousName = EditName->text().toStdString();
}

// OK can come while the cursor is still in the name field, so the name rule runs once more here. A
// bad name is replaced, not refused, which is why the result is true in every case.
bool TFormPropertiesMailGroup::ValidateSettings() {
    EditNameExit();
    return true;
}

// This acts on the live group at once, and Cancel does not take it back. It works with the stored
// settings; edits still in the controls reach the group when ApplySettings runs.
void TFormPropertiesMailGroup::ButtonEndPeriodClick() {
    // The accounting takes the configuration lock itself: none is held here.
    m_accounting(m_group.get());
    // The next period moved on too: the boxes follow, so that OK does not move it back.
    ShowPeriods();
}

void TFormPropertiesMailGroup::ApplySettings() {
    const std::string name = storage::Trim(EditName->text().toStdString());
    const std::string description = EditDescription->text().toStdString();
    const bool inherit = CheckInherit->isVisibleTo(this) && CheckInherit->isChecked();
    const bool accounting = CheckAccounting->isChecked();
    // checkedId is -1 when no radio button is checked; the maximum turns that into 0, daily,
    // instead of letting the cast to an unsigned byte make 255 of it.
    const int period = std::max(0, m_periodRadios->checkedId());
    const storage::TDateTime next = DateTimeOf(EditNextDate->date(), EditNextTime->time());
    const std::string reportTo = ComboReport->currentText().toStdString();
    {
        // The fields change in one locked block, so a thread that reads the group under the same
        // lock sees either the old settings or the new ones, not a mixture.
        std::lock_guard lock(m_config.Lock());
        storage::TMailGroup& g = *m_group;
        if (!name.empty())
            g.m_Name = name;
        g.m_Description = description;
        g.m_InheritAccounting = inherit;
        g.m_EnableAccounting = accounting;
        g.m_AccountingPeriod = static_cast<std::uint8_t>(period);
        g.m_NextPeriod = next;
        g.m_SendReport = CheckReport->isChecked();
        g.m_ReportTo = reportTo;
        g.m_EnableSendLimit = CheckSendLimit->isChecked();
        g.m_SendLimitMessages = EditSendMessages->value();
        g.m_SendLimitVolume = Bytes(EditSendVolume->value());
        g.m_SendLimitMessageSize = Bytes(EditSendMessageSize->value());
        g.m_EnableMailboxLimit = CheckMailboxLimit->isChecked();
        g.m_MailboxLimit = Bytes(EditMailboxLimit->value());
        g.m_SendWarning = CheckWarning->isChecked();
        g.m_Warning = EditWarning->value();
    }
    m_config.MarkChanged();
}

// Returns false and leaves groupName alone when there is no server configuration, no tree or no
// such group. The lock is released before the dialog runs, because LoadSettings and ApplySettings
// take it themselves.
bool EditMailGroupProperties(std::string& groupName) {
    storage::TConfig* config = runtime::ServerConfig();
    if (config == nullptr)
        return false;
    std::shared_ptr<storage::TMailGroup> group;
    {
        std::lock_guard lock(config->Lock());
        if (const auto root = config->MailGroupRoot())
            group = root->FindByName(groupName);
    }
    if (!group)
        return false;
    auto form = std::make_unique<TFormPropertiesMailGroup>(*config, group);
    const bool ok = form->Execute();
    std::lock_guard lock(config->Lock());
    // The name is copied back after Cancel as well; it is then still the stored one, though its
    // letter case may differ from what the caller passed.
    groupName = group->m_Name;
    return ok;
}

} // namespace vorlix::console
