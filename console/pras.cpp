// pras.cpp - the dial-up dialog.
#include "console/pras.h"

#include "console/dialogkit.h"
#include "console/preport.h"
#include "console/rasentry.h"
#include "platform/dialup.h"
#include "platform/ui/controls.h"
#include "platform/ui/placement.h"
#include "runtime/cycle.h"
#include "runtime/ras.h"
#include "runtime/serverobjects.h"
#include "storage/config.h"
#include "storage/reporthooks.h"

#include <QApplication>
#include <QGridLayout>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>

namespace vorlix::console {

using namespace kit;

namespace {

// Edits the dial-up settings on working copies and writes them back together in ApplySettings.
// LoadSettings copies the schedules and fills the phone book rows; each row carries its account,
// password and mark as item data, so the user and password boxes are a view of the current row,
// kept in step by ListViewRASEntriesChange and StoreBoxesInRow. Schedule rows hold plain pointers
// to objects owned by m_schedules, so the list and that vector must change together.
// UpdateControls derives the enabled states from the current contents, whichever handler calls it.
constexpr int kAccountRole = Qt::UserRole;
constexpr int kPasswordRole = Qt::UserRole + 1;
constexpr int kMarkedRole = Qt::UserRole + 2;
// Has the same number as kAccountRole without a clash: this role is used on rows of ListSchedules,
// the three above on rows of ListViewRASEntries.
constexpr int kScheduleRole = Qt::UserRole;

QIcon MarkIcon() {
    return QApplication::style()->standardIcon(QStyle::SP_DialogApplyButton);
}

QIcon ScheduleIcon(int image) {
    return QApplication::style()->standardIcon(image == 0 ? QStyle::SP_DialogYesButton
                                                          : QStyle::SP_DialogNoButton);
}

// Sets the flag and the icon together; RowMarked reads the flag, so changing the icon alone would
// not mark an entry.
void SetMarked(QTreeWidgetItem* row, bool marked) {
    row->setData(0, kMarkedRole, marked);
    row->setIcon(0, marked ? MarkIcon() : QIcon());
}

// A schedule row as TSchedule::FillListItem fills it.
class TScheduleRow final : public storage::TScheduleListRow {
public:
    explicit TScheduleRow(QTreeWidgetItem* item) : m_item(item) {}
    void SetImageIndex(int image) override {
        m_item->setIcon(0, ScheduleIcon(image));
        // Keeps the number beside the icon, because an icon cannot be turned back into its image
        // index.
        m_item->setData(0, Qt::UserRole + 1, image);
    }
    void SetCaption(const std::string& caption) override {
        m_item->setText(0, QString::fromStdString(caption));
    }
    // The row stores the address as an integer and does not own the schedule; RowSchedule casts it
    // back.
    void SetData(storage::TSchedule* schedule) override {
        m_item->setData(0, kScheduleRole,
                        QVariant::fromValue(reinterpret_cast<quintptr>(schedule)));
    }

private:
    QTreeWidgetItem* m_item;
};

// The phone book's entries as the dial-up component lists them (at most 20).
std::vector<std::string> PhoneBookEntries() {
    // Prefers the running cycle's own dial-up object; without a cycle a temporary one does the
    // listing, and its result is returned by value before it goes away.
    if (runtime::TOnlineCycle* cycle = runtime::OnlineCycle()) {
        cycle->RAS().GetPhoneBookEntries();
        return cycle->RAS().PhoneBookEntries();
    }
    runtime::TRAS ras(platform::Dialup());
    ras.GetPhoneBookEntries();
    return ras.PhoneBookEntries();
}

} // namespace

// Builds the four pages first and connects the signals afterwards, so that no handler runs while a
// control it reads is still null.
TFormPropertiesRAS::TFormPropertiesRAS(storage::TConfig& config, QWidget* parent)
    : TPropertyDialog(parent), m_config(config) {
    setObjectName(QStringLiteral("FormPropertiesRAS"));
    setWindowTitle(QStringLiteral("Internet Dial-up"));
    SetTag(this, kHelpContext);

    PageControl = Named(new QTabWidget(this), "PageControl");

    // Dial-up Connection.
    TabSheetConnection = Named(new QWidget, "TabSheetConnection");
    ListViewRASEntries = ListView("ListViewRASEntries", {{"Name", 189}, {"Account", 80}});
    ListViewRASEntries->setSelectionMode(QAbstractItemView::SingleSelection);
    CheckInternet = Check("CheckInternet", "Internet Connection");
    EditUser = Edit("EditUser");
    EditPassword = Edit("EditPassword");
    EditPassword->setEchoMode(QLineEdit::Password);
    ButtonNew = Button("ButtonNew", "&New");
    ButtonEdit = Button("ButtonEdit", "&Edit");
    auto* connection = new QGridLayout(TabSheetConnection);
    connection->addWidget(ListViewRASEntries, 0, 0, 1, 2);
    connection->addWidget(CheckInternet, 1, 0, 1, 2);
    connection->addWidget(Label("LabelUser", "User / Host Name"), 2, 0);
    connection->addWidget(EditUser, 2, 1);
    connection->addWidget(Label("LabelPassword", "Password"), 3, 0);
    connection->addWidget(EditPassword, 3, 1);
    connection->addLayout(Row({ButtonNew, ButtonEdit}), 4, 0, 1, 2);
    PageControl->addTab(TabSheetConnection, QStringLiteral("Dial-up Connection"));

    // Actions.
    TabSheetActions = Named(new QWidget, "TabSheetActions");
    ComboEntry = Named(new QComboBox, "ComboEntry");
    ComboEntry->setEditable(false);
    ComboEntry->setMinimumContentsLength(24);
    CheckAutoCorrect = Check("CheckAutoCorrect", "Select Next Alternative on failure");
    CheckAutoMail = Check("CheckAutoMail", "Automatically Deliver mail while Connected");
    CheckAutoFinger = Check("CheckAutoFinger", "Auto-Finger on connection");
    CheckShowStatus = Check("CheckShowStatus", "Open Status Window on Connection");
    CheckShowStatus->setVisible(false); // kept for the setting, not offered
    CheckQuery = Check("CheckQuery", "Query Connect/Disconnect");
    ButtonReport = Button("ButtonReport", "Dialup Reporting");
    auto* actions = new QVBoxLayout(TabSheetActions);
    actions->addWidget(Label("LabelCurrent", "Current Dialup"));
    actions->addLayout(Row({ComboEntry}));
    actions->addWidget(CheckAutoCorrect);
    actions->addWidget(CheckAutoMail);
    actions->addWidget(CheckAutoFinger);
    actions->addWidget(CheckShowStatus);
    actions->addWidget(CheckQuery);
    actions->addStretch();
    actions->addLayout(Row({ButtonReport}));
    PageControl->addTab(TabSheetActions, QStringLiteral("Actions"));

    // Schedules.
    TabSheetSchedules = Named(new QWidget, "TabSheetSchedules");
    CheckScheduleEnable = Check("CheckScheduleEnable", "Enable Scheduling");
    CheckWarnMissed = Check("CheckWarnMissed", "Warn on Missed Schedules");
    ListSchedules = ListView("ListSchedules", {{"Schedule", 360}});
    ListSchedules->setHeaderHidden(true);
    ListSchedules->setSelectionMode(QAbstractItemView::ExtendedSelection);
    ButtonAdd = Button("ButtonAdd", "&Add");
    ButtonEditSchedule = Button("ButtonEditSchedule", "&Edit");
    ButtonDelete = Button("ButtonDelete", "&Delete");
    auto* schedules = new QVBoxLayout(TabSheetSchedules);
    schedules->addLayout(Row({CheckScheduleEnable, CheckWarnMissed}));
    schedules->addWidget(ListSchedules);
    schedules->addLayout(Row({ButtonAdd, ButtonEditSchedule, ButtonDelete}));
    PageControl->addTab(TabSheetSchedules, QStringLiteral("Schedules"));

    // Schedule Options.
    TabSheetOptions = Named(new QWidget, "TabSheetOptions");
    CheckAutoConnect = Check("CheckAutoConnect", "Auto-schedule when outgoing mail is waiting");
    CheckAutoHP = Check("CheckAutoHP", "Only for High-Priority Mail");
    EditAutoMinutes = Number("EditAutoMinutes", 0, 999);
    ButtonAutoSchedule = Button("ButtonAutoSchedule", "Automatic Schedule/Schedule Now Settings");
    auto* options = new QVBoxLayout(TabSheetOptions);
    options->addWidget(CheckAutoConnect);
    options->addWidget(CheckAutoHP);
    options->addLayout(Row({Label("LabelWithin", "Schedule within"), EditAutoMinutes,
                            Label("LabelMinutes", "Minutes")}));
    options->addStretch();
    options->addLayout(Row({ButtonAutoSchedule}));
    PageControl->addTab(TabSheetOptions, QStringLiteral("Schedule Options"));

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(PageControl);
    layout->addLayout(CreateStandardButtons());
    resize(460, 400);

    // Also fires while the rows are cleared and filled, which is why the handler returns early
    // under m_loading.
    connect(ListViewRASEntries, &QTreeWidget::currentItemChanged, this,
            [this] { ListViewRASEntriesChange(); });
    // Uses clicked rather than toggled, because ListViewRASEntriesChange sets this box when
    // another row becomes current, and that must not count as the user marking the row.
    connect(CheckInternet, &QCheckBox::clicked, this, [this] { CheckInternetClick(); });
    // textEdited reports typing but not setText, so showing a row's values in the boxes does not
    // write them back.
    connect(EditUser, &QLineEdit::textEdited, this, [this] { StoreBoxesInRow(); });
    connect(EditPassword, &QLineEdit::textEdited, this, [this] { StoreBoxesInRow(); });
    connect(ButtonNew, &QPushButton::clicked, this, [this] { ButtonNewClick(); });
    connect(ButtonEdit, &QPushButton::clicked, this, [this] { ButtonEditClick(); });
    connect(PageControl, &QTabWidget::currentChanged, this, [this] {
        if (PageControl->currentWidget() == TabSheetActions)
            RefreshEntryCombo();
    });
    connect(ButtonReport, &QPushButton::clicked, this, [this] { ButtonReportClick(); });
    connect(ListSchedules, &QTreeWidget::itemSelectionChanged, this, [this] { UpdateControls(); });
    connect(ListSchedules, &QTreeWidget::itemDoubleClicked, this,
            [this] { ButtonEditScheduleClick(); });
    connect(ButtonAdd, &QPushButton::clicked, this, [this] { ButtonAddClick(); });
    connect(ButtonEditSchedule, &QPushButton::clicked, this, [this] { ButtonEditScheduleClick(); });
    connect(ButtonDelete, &QPushButton::clicked, this, [this] { ButtonDeleteClick(); });
    connect(ButtonAutoSchedule, &QPushButton::clicked, this, [this] { ButtonAutoScheduleClick(); });
    // toggled fires for setChecked as well as for clicks, so the dependent controls also follow
    // when LoadSettings sets these two boxes.
    for (QCheckBox* box : {CheckScheduleEnable, CheckAutoConnect})
        connect(box, &QCheckBox::toggled, this, [this] { UpdateControls(); });

    platform::ui::RestoreListViewColumns(ListViewRASEntries);
    platform::ui::RestoreListViewColumns(ListSchedules);
    FormCreated();
}

// The check in hideEvent is repeated here because a hide during the base destructors no longer
// reaches this class's override, and the registered pointer would outlive the dialog.
TFormPropertiesRAS::~TFormPropertiesRAS() {
    if (OpenDialupDialog() == this)
        SetOpenDialupDialog(nullptr);
    platform::ui::SaveListViewColumnsQuietly(ListViewRASEntries);
    platform::ui::SaveListViewColumnsQuietly(ListSchedules);
}

void TFormPropertiesRAS::showEvent(QShowEvent* event) {
    SetOpenDialupDialog(this);
    TPropertyDialog::showEvent(event);
}

void TFormPropertiesRAS::hideEvent(QHideEvent* event) {
    // Clears the registration only if it is still this dialog's, so another dialog registered
    // meanwhile keeps its own.
    if (OpenDialupDialog() == this)
        SetOpenDialupDialog(nullptr);
    TPropertyDialog::hideEvent(event);
}

// Reads the marks from the rows, not from the configuration, so RefreshEntryCombo offers entries
// marked a moment ago and not yet applied.
std::vector<std::string> TFormPropertiesRAS::EntriesInUse() const {
    std::vector<std::string> entries;
    for (int i = 0; i < ListViewRASEntries->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* row = ListViewRASEntries->topLevelItem(i);
        if (RowMarked(row))
            entries.push_back(row->text(0).toStdString());
    }
    return entries;
}

std::string TFormPropertiesRAS::RowAccount(const QTreeWidgetItem* row) {
    return row != nullptr ? row->data(0, kAccountRole).toString().toStdString() : std::string();
}

std::string TFormPropertiesRAS::RowPassword(const QTreeWidgetItem* row) {
    return row != nullptr ? row->data(0, kPasswordRole).toString().toStdString() : std::string();
}

// A null row counts as unmarked, which lets callers pass currentItem without a check when nothing
// is current.
bool TFormPropertiesRAS::RowMarked(const QTreeWidgetItem* row) {
    return row != nullptr && row->data(0, kMarkedRole).toBool();
}

// The schedule returned still belongs to m_schedules. A row without stored data yields 0 and thus
// a null pointer.
storage::TSchedule* TFormPropertiesRAS::RowSchedule(const QTreeWidgetItem* row) {
    return row != nullptr ? reinterpret_cast<storage::TSchedule*>(
                                row->data(0, kScheduleRole).value<quintptr>())
                          : nullptr;
}

void TFormPropertiesRAS::LoadSettings() {
    // Mutes ListViewRASEntriesChange during the refill; it would otherwise clear the boxes and
    // store them into a row that had just become current.
    m_loading = true;
    const auto settings = m_config.Settings();
    m_rememberedEntry = settings->m_RASEntry;
    // Option 4 means the connection goes through a router: the combo then shows a fixed text and
    // ApplySettings leaves the configured entry alone.
    m_viaRouter = settings->m_NetworkOption == 4;
    std::shared_ptr<storage::TSchedule> automatic;
    std::vector<std::shared_ptr<storage::TSchedule>> schedules;
    // Copies the shared pointers out, so the schedules stay alive after the call returns and can
    // be duplicated below without holding up the configuration's objects.
    m_config.WithObjects([&](const storage::TConfigObjects& objects) {
        automatic = objects.m_AutoSchedule;
        schedules = objects.m_RASSchedules;
    });
    m_autoSchedule = storage::TSchedule::CreateCopy(automatic.get(), &m_config);

    ListViewRASEntries->clear();
    // The rows must be filled before the combo, which is built from the marked rows and selects
    // m_rememberedEntry, set above.
    FillRASEntries();
    RefreshEntryCombo();

    CheckAutoMail->setChecked(settings->m_RASAutoMail);
    CheckAutoFinger->setChecked(settings->m_RASAutoFinger);
    CheckShowStatus->setChecked(settings->m_RASShowStatus);
    CheckQuery->setChecked(settings->m_RASQueryConnection);
    CheckScheduleEnable->setChecked(settings->m_RASScheduleEnable);
    CheckWarnMissed->setChecked(settings->m_RASWarnMissedSchedules);
    CheckAutoConnect->setChecked(settings->m_RASAutoConnectToDeliver);
    CheckAutoHP->setChecked(settings->m_RASAutoDeliverHP);
    EditAutoMinutes->setValue(settings->m_RASAutoDeliverMinutes);
    CheckAutoCorrect->setChecked(settings->m_RASAutoCorrect);

    // Rows go before the schedules they point to, so no row is left with the address of a freed
    // object.
    ListSchedules->clear();
    m_schedules.clear();
    // Each schedule is duplicated, so editing one in the list leaves the configuration's object
    // unchanged until ApplySettings. Null entries are skipped.
    for (const auto& schedule : schedules)
        if (schedule)
            AddScheduleRow(std::make_unique<storage::TSchedule>(
                storage::TSchedule::CreateCopy(schedule.get(), &m_config)));
    m_loading = false;
    // Stands in for the change signals ignored while loading, and reaches UpdateControls for the
    // whole dialog.
    ListViewRASEntriesChange();
}

// Adds the phone book names that have no row yet and leaves existing rows alone. That makes it fit
// for calling again after New or Edit without losing marks, accounts or passwords typed since
// loading.
void TFormPropertiesRAS::FillRASEntries() {
    const auto settings = m_config.Settings();
    for (const std::string& name : PhoneBookEntries()) {
        const QString text = QString::fromStdString(name);
        bool listed = false;
        for (int i = 0; i < ListViewRASEntries->topLevelItemCount() && !listed; ++i)
            listed = ListViewRASEntries->topLevelItem(i)->text(0) == text;
        if (listed)
            continue;
        auto* row = new QTreeWidgetItem(ListViewRASEntries);
        row->setText(0, text);
        const auto& entries = settings->m_RASEntries;
        // The position in m_RASEntries also selects the user name and the password, as the three
        // lists run in parallel. An entry found there is marked; one that is not starts unmarked
        // with empty texts.
        const auto at = std::find(entries.begin(), entries.end(), name);
        const bool marked = at != entries.end();
        std::string account;
        std::string password;
        if (marked) {
            const auto index = static_cast<std::size_t>(at - entries.begin());
            // The lists may differ in length. With two entries but one user name, the second entry
            // has index 1, the test 1 < 1 fails, and its account stays empty.
            if (index < settings->m_RASUserNames.size())
                account = settings->m_RASUserNames[index];
            if (index < settings->m_RASPasswords.size())
                password = settings->m_RASPasswords[index];
        }
        row->setData(0, kAccountRole, QString::fromStdString(account));
        row->setData(0, kPasswordRole, QString::fromStdString(password));
        row->setText(1, QString::fromStdString(account));
        SetMarked(row, marked);
    }
}

void TFormPropertiesRAS::RefreshEntryCombo() {
    ComboEntry->clear();
    if (m_viaRouter) {
        ComboEntry->addItem(QString::fromLatin1(kViaRouter));
        ComboEntry->setCurrentIndex(0);
        return;
    }
    for (const std::string& entry : EntriesInUse())
        ComboEntry->addItem(QString::fromStdString(entry));
    // findText gives -1 when the remembered entry is not among the marked rows, which leaves the
    // combo with no selection.
    ComboEntry->setCurrentIndex(ComboEntry->findText(QString::fromStdString(m_rememberedEntry),
                                                     Qt::MatchExactly | Qt::MatchCaseSensitive));
}

// Shows the current row in the check box and the two text boxes. With no current row the mark is
// false, so the boxes are emptied and StoreBoxesInRow returns without writing.
void TFormPropertiesRAS::ListViewRASEntriesChange() {
    if (m_loading)
        return;
    QTreeWidgetItem* row = ListViewRASEntries->currentItem();
    const bool marked = RowMarked(row);
    CheckInternet->setChecked(marked);
    if (marked) {
        EditUser->setText(QString::fromStdString(RowAccount(row)));
        EditPassword->setText(QString::fromStdString(RowPassword(row)));
    } else {
        // Cleared boxes clear the row's account and password too.
        EditUser->clear();
        EditPassword->clear();
        StoreBoxesInRow();
    }
    UpdateControls();
}

// Runs at each keystroke in either box, so the row data is up to date whenever ApplySettings reads
// it. The account is written twice: as data for RowAccount and as the visible second column; the
// password goes into the data alone.
void TFormPropertiesRAS::StoreBoxesInRow() {
    QTreeWidgetItem* row = ListViewRASEntries->currentItem();
    if (row == nullptr)
        return;
    row->setData(0, kAccountRole, EditUser->text());
    row->setData(0, kPasswordRole, EditPassword->text());
    row->setText(1, EditUser->text());
}

void TFormPropertiesRAS::CheckInternetClick() {
    QTreeWidgetItem* row = ListViewRASEntries->currentItem();
    if (row == nullptr)
        return;
    // Unmarking leaves the row's account and password in place, so marking it again at once brings
    // them back into use; ApplySettings skips them while the row is unmarked.
    SetMarked(row, CheckInternet->isChecked());
    UpdateControls();
    // The combo lists marked rows, so it has to be rebuilt after the mark has changed, not before.
    RefreshEntryCombo();
}

void TFormPropertiesRAS::ButtonNewClick() {
    std::string entry;
    // The new entry's name is not needed here, because FillRASEntries reads the phone book again
    // and adds whatever has no row.
    if (NewPhonebookEntry(entry))
        FillRASEntries();
}

void TFormPropertiesRAS::ButtonEditClick() {
    const QTreeWidgetItem* row = ListViewRASEntries->currentItem();
    // The null test comes first, so the row's text is read only when there is a current row.
    if (row != nullptr && EditPhonebookEntry(row->text(0).toStdString()))
        FillRASEntries();
}

void TFormPropertiesRAS::ButtonReportClick() {
    // Fetches just the shared pointer inside WithObjects; the report dialog opens after that call
    // has returned and so does not run within it.
    const auto report = m_config.WithObjects(
        [](const storage::TConfigObjects& objects) { return objects.m_DialupReport; });
    EditReport(storage::kReportDialup, "", m_config, report);
}

// Takes ownership of the schedule and returns the new row, which the list widget owns.
// TScheduleRow is a temporary adapter: what it sets lands in the item and outlasts it.
QTreeWidgetItem* TFormPropertiesRAS::AddScheduleRow(std::unique_ptr<storage::TSchedule> schedule) {
    auto* item = new QTreeWidgetItem(ListSchedules);
    TScheduleRow row(item);
    schedule->FillListItem(row, &m_config);
    // Moving the unique_ptr leaves the schedule at the same address, so a pointer stored in the
    // row before the move stays valid.
    m_schedules.push_back(std::move(schedule));
    return item;
}

void TFormPropertiesRAS::ButtonAddClick() {
    auto schedule = std::make_unique<storage::TSchedule>("Timed");
    if (!schedule->Edit(true))
        return; // freed unlisted
    QTreeWidgetItem* row = AddScheduleRow(std::move(schedule));
    // Selecting the new row triggers itemSelectionChanged, and through it UpdateControls enables
    // the edit and delete buttons for it.
    ListSchedules->setCurrentItem(row);
}

void TFormPropertiesRAS::ButtonEditScheduleClick() {
    const QList<QTreeWidgetItem*> selected = ListSchedules->selectedItems();
    // Repeats the button's own conditions because a double click on a row arrives here without
    // passing through the button.
    if (selected.size() != 1 || !CheckScheduleEnable->isChecked())
        return;
    storage::TSchedule* schedule = RowSchedule(selected.front());
    if (schedule == nullptr || !schedule->Edit(true))
        return;
    // The edit changed the dialog's schedule in place, so the same row is simply filled again to
    // show its new caption and icon.
    TScheduleRow row(selected.front());
    schedule->FillListItem(row, &m_config);
}

void TFormPropertiesRAS::ButtonDeleteClick() {
    if (!CheckScheduleEnable->isChecked())
        return;
    // selectedItems returns a separate list, so deleting rows inside the loop does not disturb the
    // iteration.
    for (QTreeWidgetItem* row : ListSchedules->selectedItems()) {
        // The address must be read before the row is deleted, since the row is the sole link to
        // its schedule. The row then goes first and the object second; erase_if compares
        // addresses, so equal-looking schedules are not removed along with it.
        const storage::TSchedule* schedule = RowSchedule(row);
        delete row;
        std::erase_if(m_schedules, [schedule](const auto& s) { return s.get() == schedule; });
    }
    UpdateControls();
}

void TFormPropertiesRAS::ButtonAutoScheduleClick() {
    // Works on the copy taken by LoadSettings; the configuration receives it in ApplySettings.
    m_autoSchedule.Edit(false);
}

// Recomputes every state from the controls and m_viaRouter instead of tracking changes, so the
// order in which handlers call it does not matter.
void TFormPropertiesRAS::UpdateControls() {
    using platform::ui::SetControlEnabled;
    const QTreeWidgetItem* row = ListViewRASEntries->currentItem();
    CheckInternet->setEnabled(row != nullptr);
    ButtonEdit->setEnabled(row != nullptr);
    SetControlEnabled(EditUser, RowMarked(row));
    SetControlEnabled(EditPassword, RowMarked(row));

    SetControlEnabled(ComboEntry, !m_viaRouter);
    CheckAutoCorrect->setEnabled(!m_viaRouter);

    const bool scheduling = CheckScheduleEnable->isChecked();
    SetControlEnabled(ListSchedules, scheduling);
    // Editing needs exactly one row, deleting at least one: with two rows selected and scheduling
    // on, Edit is disabled and Delete enabled.
    const auto selected = ListSchedules->selectedItems().size();
    ButtonEditSchedule->setEnabled(scheduling && selected == 1);
    ButtonDelete->setEnabled(scheduling && selected >= 1);

    const bool autoConnect = CheckAutoConnect->isChecked();
    CheckAutoHP->setEnabled(autoConnect);
    SetControlEnabled(EditAutoMinutes, autoConnect);
}

void TFormPropertiesRAS::ApplySettings() {
    storage::TConfigLines entries;
    storage::TConfigLines accounts;
    storage::TConfigLines passwords;
    // Fills three parallel lists in one pass, pushing an empty string where an account or password
    // is missing so that the indexes agree. With rows A and C marked and B not, index 1 means C in
    // all three, which is how FillRASEntries reads them back.
    for (int i = 0; i < ListViewRASEntries->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* row = ListViewRASEntries->topLevelItem(i);
        if (!RowMarked(row))
            continue;
        entries.push_back(row->text(0).toStdString());
        accounts.push_back(RowAccount(row));
        passwords.push_back(RowPassword(row));
    }
    // One box drives two settings, m_RASAutoDisconnect and m_RASScheduleEnable; LoadSettings reads
    // the second alone.
    const bool scheduling = CheckScheduleEnable->isChecked();
    const std::string entry = ComboEntry->currentText().toStdString();
    m_config.ChangeSettings([&](storage::TServerSettings& s) {
        s.m_RASEntries = entries;
        s.m_RASUserNames = accounts;
        s.m_RASPasswords = passwords;
        s.m_RASAutoDisconnect = scheduling;
        s.m_RASScheduleEnable = scheduling;
        s.m_RASAutoMail = CheckAutoMail->isChecked();
        s.m_RASAutoFinger = CheckAutoFinger->isChecked();
        s.m_RASShowStatus = CheckShowStatus->isChecked();
        s.m_RASQueryConnection = CheckQuery->isChecked();
        s.m_RASWarnMissedSchedules = CheckWarnMissed->isChecked();
        s.m_RASAutoConnectToDeliver = CheckAutoConnect->isChecked();
        s.m_RASAutoDeliverHP = CheckAutoHP->isChecked();
        s.m_RASAutoDeliverMinutes = EditAutoMinutes->value();
        s.m_RASAutoCorrect = CheckAutoCorrect->isChecked();
        // Through a router the box only says so: the configured entry stays.
        if (!m_viaRouter)
            s.m_RASEntry = entry;
    });
    // Copies the schedules in row order into new shared objects, so the configuration holds
    // nothing that m_schedules owns and the dialog frees.
    std::vector<std::shared_ptr<storage::TSchedule>> schedules;
    for (int i = 0; i < ListSchedules->topLevelItemCount(); ++i)
        if (const storage::TSchedule* schedule = RowSchedule(ListSchedules->topLevelItem(i)))
            schedules.push_back(std::make_shared<storage::TSchedule>(*schedule));
    auto automatic = std::make_shared<storage::TSchedule>(m_autoSchedule);
    // Replaces the list and the automatic schedule in one call. Code still holding a shared
    // pointer to an old schedule keeps that object alive.
    m_config.WithObjects([&](storage::TConfigObjects& objects) {
        objects.m_RASSchedules = std::move(schedules);
        objects.m_AutoSchedule = std::move(automatic);
    });
    m_config.MarkChanged();
    // Saves at once, where the POP3 collection dialogs leave writing to the periodic save.
    m_config.Save();
}

bool EditDialupProperties() {
    storage::TConfig* config = runtime::ServerConfig();
    // Without a server configuration no dialog opens, and the caller gets the same false as when
    // Execute returns false.
    if (config == nullptr)
        return false;
    auto form = std::make_unique<TFormPropertiesRAS>(*config);
    return form->Execute();
}

} // namespace vorlix::console
