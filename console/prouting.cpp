// prouting.cpp - the routing dialog.
#include "console/prouting.h"

#include "console/dialogkit.h"
#include "console/propfilter.h"
#include "platform/stringlist.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/placement.h"
#include "storage/dates.h"
#include "storage/misc.h"

#include <QApplication>
#include <QGridLayout>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

namespace vorlix::console {

using namespace kit;

namespace {

// The image number is kept beside the icon because a QIcon cannot be turned back into the number
// it was chosen by.
constexpr int kImageRole = Qt::UserRole + 1;

// A static row holds its route's copy.
class TRouteRow final : public QTreeWidgetItem {
public:
    // Takes the entry by value and moves it in, so the row owns its route and the route dies with
    // the row. RowRoute hands out pointers into this object, which means edits land here and reach
    // the routing table only through ApplySettings.
    explicit TRouteRow(mail::TMailRoutingEntry route) : m_route(std::move(route)) {}
    mail::TMailRoutingEntry m_route;
};

// The separator is put in front of a host once the text is non-empty, so {"a", "b"} gives "a, b"
// and an empty list gives an empty string. HostsChanged splits at blanks and commas, so this text
// parses back to the same hosts as long as no host contains either character.
std::string JoinHosts(const std::vector<std::string>& hosts) {
    std::string text;
    for (const std::string& host : hosts)
        text += (text.empty() ? "" : ", ") + host;
    return text;
}

std::string JoinExchangers(const std::vector<mail::TMailExchanger>& hosts) {
    std::string text;
    for (const mail::TMailExchanger& host : hosts)
        text += (text.empty() ? "" : ", ") + host.m_Name;
    return text;
}

// The image number indexes the array directly without a range check, so callers must pass 0, 1 or
// 2. A further image in FillRouteListItem needs a further entry here.
QIcon RouteIcon(int image) {
    const QStyle::StandardPixmap pixmaps[] = {QStyle::SP_FileIcon, QStyle::SP_DriveNetIcon,
                                              QStyle::SP_ComputerIcon};
    return QApplication::style()->standardIcon(pixmaps[image]);
}

// Skips boxes that already show the value, since UpdateControls runs on every selection change and
// would otherwise reset fields that have not changed.
void SetSpin(QSpinBox* box, int value) {
    if (box->value() != value)
        box->setValue(value);
}

} // namespace

// Writes the whole row from the route, so it must be called again after any change to a field that
// the row shows. It emits no edit back into the route.
void FillRouteListItem(const mail::TMailRoutingEntry& route, QTreeWidgetItem* row) {
    // MX wins when both flags are set: m_UseMX and m_LocalArea together give 1, m_LocalArea alone
    // gives 2, and neither gives 0.
    const int image = route.m_UseMX ? 1 : route.m_LocalArea ? 2 : 0;
    row->setData(0, kImageRole, image);
    row->setIcon(0, RouteIcon(image));
    row->setText(0, QString::fromStdString(route.m_AddressSpec));
    row->setText(1, QString::fromStdString(JoinHosts(route.m_Hosts)));
    row->setText(2, QString::fromStdString(route.m_Filter));
}

TFormPropertiesRouting::TFormPropertiesRouting(mail::TMailRoutingTable& table, QWidget* parent)
    : TPropertyDialog(parent), m_table(table) {
    setObjectName(QStringLiteral("FormPropertiesRouting"));
    setWindowTitle(QStringLiteral("Mail Routing Table"));
    SetTag(this, kHelpContext);

    PageControl = Named(new QTabWidget(this), "PageControl");

    TabSheetStatic = Named(new QWidget, "TabSheetStatic");
    ListViewStatic = ListView("ListViewStatic", {{"Address", 100}, {"Hosts", 200}, {"Filter", 80}});
    // Several rows can be selected for moving and deleting, but only the current row is shown in
    // the fields. The two notions are tracked separately throughout this dialog.
    ListViewStatic->setSelectionMode(QAbstractItemView::ExtendedSelection);
    ListViewStatic->setEditTriggers(QAbstractItemView::NoEditTriggers);
    EditSpec = Edit("EditSpec");
    CheckBoxMX = Check("CheckBoxMX", "Use MX Host Lookups");
    CheckBoxLAN = Check("CheckBoxLAN", "Local Area Network");
    LabelHosts = Label("LabelHosts", "Mail Hosts");
    EditMailHosts = Edit("EditMailHosts");
    EditCache = Number("EditCache", 0, 999);
    EditFreq = Number("EditFreq", 1, 999);
    EditWaiting = Number("EditWaiting", 1, 999);
    EditNotify = Number("EditNotify", 1, 999);
    CheckBoxTerminal =
        Check("CheckBoxTerminal", "Fallback on the default smart-host if this route fails");
    ButtonFilter = Button("ButtonFilter", "&Filter");
    ButtonStaticUp = Button("ButtonStaticUp", "Move &Up");
    ButtonStaticDown = Button("ButtonStaticDown", "Move &Down");
    ButtonStaticAdd = Button("ButtonStaticAdd", "&Add");
    ButtonStaticDelete = Button("ButtonStaticDelete", "&Delete");
    auto* fields = new QGridLayout;
    fields->addWidget(Label("LabelSpec", "Address Spec"), 0, 0);
    fields->addWidget(EditSpec, 0, 1);
    fields->addLayout(Row({CheckBoxMX, CheckBoxLAN}), 1, 1);
    fields->addWidget(LabelHosts, 2, 0);
    fields->addWidget(EditMailHosts, 2, 1);
    fields->addLayout(
        Row({Label("LabelCache", "Cache for"), EditCache, Label("LabelCacheDays", "days")}), 3, 1);
    fields->addLayout(Row({Label("LabelFreq", "Keep trying every"), EditFreq,
                           Label("LabelWaiting", "minutes, for up to"), EditWaiting}),
                      4, 0, 1, 2);
    fields->addLayout(Row({Label("LabelNotify", "hours (notify after"), EditNotify,
                           Label("LabelNotifyEnd", "hours)")}),
                      5, 1);
    fields->addWidget(CheckBoxTerminal, 6, 0, 1, 2);
    auto* staticPage = new QVBoxLayout(TabSheetStatic);
    staticPage->addWidget(ListViewStatic, 1);
    staticPage->addLayout(
        Row({ButtonStaticUp, ButtonStaticDown, ButtonStaticAdd, ButtonStaticDelete, ButtonFilter}));
    staticPage->addLayout(fields);
    PageControl->addTab(TabSheetStatic, QStringLiteral("Static Routing Table"));

    TabSheetMX = Named(new QWidget, "TabSheetMX");
    ListViewMX = Named(new TVirtualListView, "ListViewMX");
    ListViewMX->SetViewStyle(vsReport);
    ListViewMX->SetMultiSelect(true);
    ListViewMX->SetReadOnly(true);
    ListViewMX->SetExtendedStyles(lvxFullRowSelect);
    ListViewMX->Columns().Add("Host", platform::ui::ScalePixels(140));
    ListViewMX->Columns().Add("Mail Exchanges", platform::ui::ScalePixels(255));
    ListViewMX->Columns().Add("Expiry", platform::ui::ScalePixels(60));
    // The list holds no text of its own and asks for each cell when it draws it, so m_records must
    // stay in step with SetItemCount. The index is checked because a request may name a row that
    // has just been expired. The mask says which parts are wanted, and a record without exchangers
    // gets image 4 instead of 3.
    ListViewMX->OnODGetItemInfo = [this](TVirtualListView&, int item, int subItem, int mask,
                                         TODItemInfo& info) {
        if (item < 0 || static_cast<std::size_t>(item) >= m_records.size())
            return;
        const mail::TMailRouteMX& record = m_records[static_cast<std::size_t>(item)];
        if (mask & imImage)
            info.Image = record.m_Hosts.empty() ? 4 : 3;
        if (mask & imText) {
            if (subItem == 0)
                info.Text = record.m_Domain;
            else if (subItem == 1)
                info.Text = JoinExchangers(record.m_Hosts);
            else
                info.Text = storage::FormatLocalDate(record.m_Expiry);
        }
    };
    ButtonExpire = Button("ButtonExpire", "&Expire Selected Records");
    auto* mxPage = new QVBoxLayout(TabSheetMX);
    mxPage->addWidget(ListViewMX, 1);
    mxPage->addLayout(Row({ButtonExpire}));
    PageControl->addTab(TabSheetMX, QStringLiteral("Dynamic Routing Table (MX Cache)"));

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(PageControl);
    layout->addLayout(CreateStandardButtons());
    setMinimumSize(platform::ui::ScalePixels(530), platform::ui::ScalePixels(374));
    resize(minimumSize().expandedTo(
        QSize(platform::ui::ScalePixels(580), platform::ui::ScalePixels(460))));

    // Both signals are needed. The fields follow the current row, while the Delete button follows
    // the selection, and either can change without the other.
    connect(ListViewStatic, &QTreeWidget::currentItemChanged, this, [this] { UpdateControls(); });
    connect(ListViewStatic, &QTreeWidget::itemSelectionChanged, this, [this] { UpdateControls(); });
    // QLineEdit emits textChanged for setText as well as for typing, so this handler has to ignore
    // the changes that UpdateControls makes itself.
    connect(EditSpec, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (m_updating || m_edited == nullptr)
            return;
        m_edited->m_AddressSpec = text.toStdString();
        RefreshEditedRow();
    });
    // QCheckBox emits clicked for the user's action but not for setChecked, so the check box
    // handlers need no m_updating test. This one also calls UpdateControls, because the MX flag
    // decides the caption of the hosts field and whether the cache days can be edited.
    connect(CheckBoxMX, &QCheckBox::clicked, this, [this](bool on) {
        if (m_edited == nullptr)
            return;
        m_edited->m_UseMX = on;
        RefreshEditedRow();
        UpdateControls();
    });
    // No other control depends on this flag, so redrawing the row is enough. The row's image
    // changes only if MX is off, since MX takes precedence.
    connect(CheckBoxLAN, &QCheckBox::clicked, this, [this](bool on) {
        if (m_edited == nullptr)
            return;
        m_edited->m_LocalArea = on;
        RefreshEditedRow();
    });
    // The row does not show the fallback flag, so nothing is redrawn.
    connect(CheckBoxTerminal, &QCheckBox::clicked, this, [this](bool on) {
        if (m_edited != nullptr)
            m_edited->m_Fallback = on;
    });
    connect(EditMailHosts, &QLineEdit::textChanged, this, [this] { HostsChanged(); });
    // The exit hook parses the same text again, which yields the same hosts, so running it after
    // textChanged does no harm.
    platform::ui::InstallEnterExitHooks(EditMailHosts, nullptr, [this] { HostsChanged(); });
    // The box is captured by value because the loop variable is gone by the time the hook runs.
    // All four boxes share NumberExit, which tells them apart by pointer.
    for (QSpinBox* box : {EditCache, EditFreq, EditWaiting, EditNotify})
        platform::ui::InstallEnterExitHooks(box, nullptr, [this, box] { NumberExit(box); });
    connect(ButtonFilter, &QPushButton::clicked, this, [this] { ButtonFilterClick(); });
    connect(ButtonStaticUp, &QPushButton::clicked, this, [this] { ButtonStaticUpClick(); });
    connect(ButtonStaticDown, &QPushButton::clicked, this, [this] { ButtonStaticDownClick(); });
    connect(ButtonStaticAdd, &QPushButton::clicked, this, [this] { ButtonStaticAddClick(); });
    connect(ButtonStaticDelete, &QPushButton::clicked, this, [this] { ButtonStaticDeleteClick(); });
    connect(ButtonExpire, &QPushButton::clicked, this, [this] { ButtonExpireClick(); });

    // Placement and column widths are restored after the lists have their columns and the dialog
    // has its default size, so stored values override the defaults.
    platform::ui::RestoreFormPlacement(this);
    platform::ui::RestoreListViewColumns(ListViewStatic);
    platform::ui::RestoreVirtualListColumns(ListViewMX->ReportView());
    FormCreated();
}

// Runs for OK and Cancel alike, so window size and column widths are kept even when the edits are
// dropped. The child widgets are still alive here, as Qt deletes them in the base class
// destructor.
TFormPropertiesRouting::~TFormPropertiesRouting() {
    platform::ui::SaveFormPlacement(this);
    platform::ui::SaveListViewColumnsQuietly(ListViewStatic);
    platform::ui::SaveVirtualListColumns(ListViewMX->ReportView());
}

// Gives null for a null row and for an item of another type. The pointer refers to storage inside
// the row: it dangles once the row is deleted, and after SwapRows the same pointer reads the other
// route.
mail::TMailRoutingEntry* TFormPropertiesRouting::RowRoute(QTreeWidgetItem* row) {
    auto* routeRow = dynamic_cast<TRouteRow*>(row);
    return routeRow != nullptr ? &routeRow->m_route : nullptr;
}

// Starts again from fresh copies, dropping earlier edits and the list of expired domains. The
// records are stored before SetItemCount announces their number, because the list reads them
// through its callback.
void TFormPropertiesRouting::LoadSettings() {
    mail::TMailRoutingTable::TEditCopies copies = m_table.CopiesForEditing();
    m_records = std::move(copies.m_Records);
    m_expired.clear();
    ListViewMX->SetItemCount(static_cast<int>(m_records.size()));
    ListViewStatic->clear();
    // Clearing the list has destroyed the rows, and the edited route with them, so the old pointer
    // must not be used again. UpdateControls sets it anew at the end.
    m_edited = nullptr;
    for (mail::TMailRoutingEntry& route : copies.m_Routes) {
        auto* row = new TRouteRow(route.CreateCopy());
        ListViewStatic->addTopLevelItem(row);
        FillRouteListItem(row->m_route, row);
    }
    UpdateControls();
}

// Makes the fields show the current row and is the one place that points m_edited at a route. Call
// it after anything that changes the current row or the route stored in it. With no current row
// the fields show fixed defaults and are disabled.
void TFormPropertiesRouting::UpdateControls() {
    using platform::ui::SetControlEnabled;
    // Without this flag, filling EditMailHosts would run HostsChanged, which would rebuild the
    // hosts of the newly chosen route from its joined text.
    m_updating = true;
    m_edited = RowRoute(ListViewStatic->currentItem());
    const mail::TMailRoutingEntry* route = m_edited;
    // Setting the text moves the cursor to the end and clears the undo history, so a field that
    // already holds the right text is left alone.
    const auto setText = [](QLineEdit* edit, const std::string& text) {
        const QString value = QString::fromStdString(text);
        if (edit->text() != value)
            edit->setText(value);
    };
    setText(EditSpec, route != nullptr ? route->m_AddressSpec : std::string());
    setText(EditMailHosts, route != nullptr ? JoinHosts(route->m_Hosts) : std::string());
    CheckBoxMX->setChecked(route != nullptr && route->m_UseMX);
    CheckBoxLAN->setChecked(route != nullptr && route->m_LocalArea);
    SetSpin(EditCache, route != nullptr ? route->m_CacheDays : 1);
    SetSpin(EditFreq, route != nullptr ? route->m_RetryMinutes : 10);
    SetSpin(EditWaiting, route != nullptr ? route->m_GiveUpHours : 10);
    SetSpin(EditNotify, route != nullptr ? route->m_NotifyHours : 10);
    CheckBoxTerminal->setChecked(route == nullptr || route->m_Fallback);
    // Reads the check box, so it must come after the MX flag has been loaded above. The enabling
    // of EditCache below relies on the same order.
    LabelHosts->setText(CheckBoxMX->isChecked() ? QStringLiteral("DNS Machines")
                                                : QStringLiteral("Mail Hosts"));

    const bool editing = route != nullptr;
    for (QWidget* control : std::initializer_list<QWidget*>{EditSpec, EditMailHosts, EditFreq,
                                                            EditWaiting, EditNotify})
        SetControlEnabled(control, editing);
    for (QWidget* control :
         std::initializer_list<QWidget*>{CheckBoxMX, CheckBoxLAN, CheckBoxTerminal, ButtonFilter})
        control->setEnabled(editing);
    SetControlEnabled(EditCache, editing && CheckBoxMX->isChecked());
    ButtonStaticDelete->setEnabled(!ListViewStatic->selectedItems().isEmpty());
    m_updating = false;
}

// Redraws the current row after a field has changed its route. The comparison makes sure that the
// text of one route is never written into the row of another if the two have come apart.
void TFormPropertiesRouting::RefreshEditedRow() {
    QTreeWidgetItem* row = ListViewStatic->currentItem();
    if (m_edited != nullptr && RowRoute(row) == m_edited)
        FillRouteListItem(*m_edited, row);
}

// Rebuilds the host list from the text on each change: "mx1, mx2" becomes two hosts. Empty pieces
// are skipped, so a comma typed ahead of the next host adds nothing. The field itself is not
// rewritten, which leaves the user's typing and cursor alone; an empty field leaves the route
// without hosts.
void TFormPropertiesRouting::HostsChanged() {
    if (m_updating || m_edited == nullptr)
        return;
    platform::TStringList hosts;
    storage::SplitQuoted(EditMailHosts->text().toStdString(), hosts, " ,");
    m_edited->m_Hosts.clear();
    for (int i = 0; i < hosts.Count(); ++i)
        if (!hosts.Get(i).empty())
            m_edited->m_Hosts.push_back(hosts.Get(i));
    RefreshEditedRow();
}

void TFormPropertiesRouting::NumberExit(QSpinBox* box) {
    if (m_edited == nullptr)
        return;
    // Commits text that is still being typed, so that value() returns what the field shows.
    box->interpretText();
    const int value = box->value();
    if (box == EditCache)
        m_edited->m_CacheDays = value;
    else if (box == EditFreq)
        m_edited->m_RetryMinutes = value;
    else if (box == EditWaiting)
        m_edited->m_GiveUpHours = value;
    else if (box == EditNotify)
        m_edited->m_NotifyHours = value;
}

// Exchanges the contents of two rows and leaves the items where they are. The routes are swapped
// before the selection marks, because changing a mark can run UpdateControls at once, and it must
// find the routes in their new places. Afterwards m_edited may refer to storage that now holds the
// other route, so callers finish with UpdateControls.
void TFormPropertiesRouting::SwapRows(int a, int b) {
    auto* rowA = dynamic_cast<TRouteRow*>(ListViewStatic->topLevelItem(a));
    auto* rowB = dynamic_cast<TRouteRow*>(ListViewStatic->topLevelItem(b));
    if (rowA == nullptr || rowB == nullptr)
        return;
    std::swap(rowA->m_route, rowB->m_route);
    const bool selectedA = rowA->isSelected();
    const bool selectedB = rowB->isSelected();
    rowA->setSelected(selectedB);
    rowB->setSelected(selectedA);
    FillRouteListItem(rowA->m_route, rowA);
    FillRouteListItem(rowB->m_route, rowB);
    // NoUpdate moves the current row without touching the selection just set; the default would
    // replace a selection of several rows with this one.
    ListViewStatic->setCurrentItem(selectedA ? rowB : rowA, 0, QItemSelectionModel::NoUpdate);
}

void TFormPropertiesRouting::ButtonStaticUpClick() {
    // A selected row below a selected one moves with it as a block: a block at the top stays.
    const int count = ListViewStatic->topLevelItemCount();
    // Going downwards from the second row keeps blocks together. With A, B*, C* (starred rows
    // selected), i = 1 gives B*, A, C* and i = 2 gives B*, C*, A. In the opposite order C would be
    // skipped while B was still above it, and the block would split.
    for (int i = 1; i < count; ++i)
        if (ListViewStatic->topLevelItem(i)->isSelected() &&
            !ListViewStatic->topLevelItem(i - 1)->isSelected())
            SwapRows(i, i - 1);
    UpdateControls();
}

void TFormPropertiesRouting::ButtonStaticDownClick() {
    const int count = ListViewStatic->topLevelItemCount();
    // Runs from the bottom for the same reason: A*, B*, C becomes A*, C, B* at i = 1 and C, A*, B*
    // at i = 0. The last row has nothing below it, so the loop starts at count - 2, and lists of
    // one or no rows fall straight through.
    for (int i = count - 2; i >= 0; --i)
        if (ListViewStatic->topLevelItem(i)->isSelected() &&
            !ListViewStatic->topLevelItem(i + 1)->isSelected())
            SwapRows(i, i + 1);
    UpdateControls();
}

void TFormPropertiesRouting::ButtonStaticAddClick() {
    // The new route is created against the ids of the rows in the dialog, which include routes
    // added since it was opened and not yet handed to the table.
    std::vector<std::int32_t> ids;
    for (int i = 0; i < ListViewStatic->topLevelItemCount(); ++i)
        if (const auto* route = RowRoute(ListViewStatic->topLevelItem(i)))
            ids.push_back(route->m_Id);
    auto* row = new TRouteRow(mail::TMailRoutingEntry::Create(ids));
    ListViewStatic->addTopLevelItem(row);
    FillRouteListItem(row->m_route, row);
    // The old selection is cleared first, so the new row ends up as the only selected one and its
    // empty fields are ready for editing.
    ListViewStatic->clearSelection();
    ListViewStatic->setCurrentItem(row);
    ListViewStatic->scrollToItem(row);
    UpdateControls();
}

void TFormPropertiesRouting::ButtonStaticDeleteClick() {
    const QList<QTreeWidgetItem*> selected = ListViewStatic->selectedItems();
    // The edited route may lie in one of the rows about to be deleted. The pointer is dropped
    // first, and UpdateControls finds the new current row once the deletions are done.
    m_edited = nullptr;
    for (QTreeWidgetItem* row : selected)
        delete row;
    UpdateControls();
}

void TFormPropertiesRouting::ButtonFilterClick() {
    if (m_edited == nullptr)
        return;
    // The filter is edited in a local copy and written back only when EditFilter returns true, so
    // a cancelled edit leaves the route as it was.
    mail::TMailRoutingEntry* route = m_edited;
    std::string filter = route->m_Filter;
    if (EditFilter("Mail route for " + route->m_AddressSpec, filter))
        route->m_Filter = filter;
    RefreshEditedRow();
}

void TFormPropertiesRouting::ButtonExpireClick() {
    std::vector<int> rows = ListViewMX->GetSelectedRows();
    // Erasing a record shifts the ones behind it, so the rows are taken from the back: with rows 1
    // and 3 selected, 3 goes first and 1 still names the right record. This relies on
    // GetSelectedRows listing rows in ascending order. The domain is noted before the erase
    // because the record is gone afterwards.
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
        const auto index = static_cast<std::size_t>(*it);
        if (index >= m_records.size())
            continue;
        m_expired.push_back(m_records[index].m_Domain);
        m_records.erase(m_records.begin() + static_cast<std::ptrdiff_t>(index));
    }
    ListViewMX->SetItemCount(static_cast<int>(m_records.size()));
}

// Collects the routes from the rows from top to bottom, so the order on screen becomes the order
// handed over. Copies are passed on, which leaves the dialog's rows intact. The expired domains go
// in the same call.
void TFormPropertiesRouting::ApplySettings() {
    std::vector<mail::TMailRoutingEntry> routes;
    for (int i = 0; i < ListViewStatic->topLevelItemCount(); ++i)
        if (const auto* route = RowRoute(ListViewStatic->topLevelItem(i)))
            routes.push_back(route->CreateCopy());
    m_table.SetPendingEdits(std::move(routes), m_expired);
    platform::ui::MessageDlg(kRoutingChangesLater, "Information",
                             platform::ui::TMsgDlgType::Information, {platform::ui::mrOk},
                             platform::ui::mrOk);
}

// The table is passed by reference and must outlive the dialog. The result of Execute is not
// needed, because ApplySettings has already handed over the edits.
void EditMailRoutingTable() {
    mail::TMailRoutingTable* table = mail::MailRoutingTable();
    if (table == nullptr)
        return;
    auto form = std::make_unique<TFormPropertiesRouting>(*table);
    form->Execute();
}

} // namespace vorlix::console
