// cfghdr.cpp - the column chooser of the console's list.
#include "console/cfghdr.h"

#include "console/columncaptions.h"
#include "console/virtuallist.h"

#include <QDrag>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <set>

namespace vorlix::console {

namespace {

// Lets the user move column captions between two lists and then rebuilds the list view's columns
// from the right-hand one. ShowColumnChooser drives it in a fixed order: Load fills both lists,
// the dialog runs, and Apply writes the result back only after OK. The caption is the identity of
// an entry throughout, and its width travels with it as item data. Buttons and drops both end in
// MoveEntries, and RefreshButtons then works out again which commands make sense.
constexpr int kNewColumnWidth = 100;
// NewEntry stores the column width under this role and EntryWidth reads it back, so a column that
// is removed and added again in one session keeps its width.
constexpr int kWidthRole = Qt::UserRole + 1;

const std::vector<std::string>& MessageColumns() {
    static const std::vector<std::string> columns = {
        "Filename", "From", "To", "Subject", "Date", "Time", "Date/Time", "Size", "Serial"};
    return columns;
}

// Works on a copy, so the extra captions never reach the static list that the other classes share.
std::vector<std::string> MessageColumnsPlus(std::initializer_list<const char*> extra) {
    std::vector<std::string> columns = MessageColumns();
    columns.insert(columns.end(), extra.begin(), extra.end());
    return columns;
}

const std::vector<std::string>& AllowedColumns(int headerClass) {
    // Built once, on first use. The order inside a row has no effect on the dialog: rows are only
    // searched, and Load offers the columns in the order of their caption ids.
    static const std::map<int, std::vector<std::string>> table = [] {
        std::map<int, std::vector<std::string>> t;
        t[1] = {"Name", "Description"};
        // Copies the row of class 1, so it has to come after that row is filled.
        t[18] = t[1];
        t[2] = {"Mailbox",   "Description", "Vol. Rcvd", "Vol. Sent", "Msgs Rcvd",
                "Msgs Sent", "Last Login",  "Last Send", "Created",   "Owner"};
        for (int c : {3, 5, 8, 9, 10})
            t[c] = MessageColumns();
        t[4] = MessageColumnsPlus({"Mailhost", "Status", "Delay"});
        t[6] = MessageColumnsPlus({"Host"});
        t[7] = {"Date", "Time", "Date/Time", "Size", "Account"};
        t[11] = {"Name", "Date", "Time", "Date/Time", "Connected To", "Status"};
        t[12] = {"Name", "Created", "Last Collection", "Priority", "Storage Time"};
        t[13] = {"Name", "Last Connection", "Account"};
        t[14] = {"Description", "Status", "Last Collection", "Account"};
        t[15] = MessageColumnsPlus({"Status"});
        t[16] = {"Date", "Time", "Date/Time", "Size", "URL", "Last Access", "Hit Count"};
        t[17] = {"Name", "Description", "URL"};
        t[19] = {"Mailbox",   "Description", "Vol. Rcvd", "Vol. Sent", "Msgs Rcvd",
                 "Msgs Sent", "Last Login",  "Last Send", "Created",   "Mail Group"};
        return t;
    }();
    // Looked up with find because the table is constant. Class 20, for example, has no row and
    // gets "Name" and "Description" from class 1. The returned reference stays valid, as the table
    // is static.
    const auto found = table.find(headerClass);
    // A class without a row of its own is the default class.
    return found != table.end() ? found->second : table.at(1);
}

std::string CaptionOf(const QListWidgetItem& item) {
    return item.text().toStdString();
}

QListWidgetItem* NewEntry(const std::string& caption, int width) {
    auto* item = new QListWidgetItem(QString::fromStdString(caption));
    item->setData(kWidthRole, width);
    return item;
}

} // namespace

// The comparison is exact, including letter case, unlike the caption look-up by id, which folds
// case.
bool HeaderClassAllowsColumn(int headerClass, const std::string& caption) {
    const auto& allowed = AllowedColumns(headerClass);
    return std::find(allowed.begin(), allowed.end(), caption) != allowed.end();
}

// Matches the caption exactly; a caption missing from the set is aligned left.
Qt::Alignment ColumnAlignmentOf(const std::string& caption) {
    static const std::set<std::string> right = {"Date",
                                                "Time",
                                                "Date/Time",
                                                "Size",
                                                "Vol. Rcvd",
                                                "Vol. Sent",
                                                "Msgs Rcvd",
                                                "Msgs Sent",
                                                "Last Login",
                                                "Last Send",
                                                "Created",
                                                "Serial",
                                                "Last Collection",
                                                "Last Connection",
                                                "Storage Time",
                                                "Delay",
                                                "Last Access",
                                                "Hit Count"};
    return right.count(caption) != 0 ? Qt::AlignRight : Qt::AlignLeft;
}

// ---- the lists ---------------------------------------------------------------------------------

TFieldList::TFieldList(TFormConfigHeader& form, QWidget* parent)
    : QListWidget(parent), m_form(form) {
    // Several entries can be selected at once, and MoveEntries carries the whole selection.
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setDragEnabled(true);
    setAcceptDrops(true);
    setDragDropMode(QAbstractItemView::DragDrop);
}

void TFieldList::startDrag(Qt::DropActions) {
    // The drop does the move itself; the drag carries no data of its own.
    auto* drag = new QDrag(this);
    // Qt does not start a drag without a mime data object, so an empty one is set.
    drag->setMimeData(new QMimeData);
    // The result is ignored on purpose: the originals are removed by MoveEntries during the drop,
    // and removing rows here as well would take out entries twice.
    drag->exec(Qt::CopyAction);
}

// Replaces the base class's check of the mime data, which is empty here, by a check of the two
// widgets. A drag from another program has a null source and is refused.
void TFieldList::dragEnterEvent(QDragEnterEvent* event) {
    if (m_form.ListDisplayDragOver(event->source(), this)) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

// Qt asks again on each move, so the same answer must be given here; otherwise the base class
// would judge the empty mime data.
void TFieldList::dragMoveEvent(QDragMoveEvent* event) {
    if (m_form.ListDisplayDragOver(event->source(), this)) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void TFieldList::dropEvent(QDropEvent* event) {
    // TFieldList has no Q_OBJECT of its own, so the cast goes to QListWidget. A null source stays
    // null and is refused below.
    auto* source = qobject_cast<QListWidget*>(event->source());
    if (source == nullptr || !m_form.ListDisplayDragOver(source, this)) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
    // The position is relative to the viewport, which is what itemAt in DropOn expects.
    const QPoint at = event->position().toPoint();
    // The list that receives the drop picks the handler. The source may be the same list, which is
    // how dragging reorders the shown fields.
    if (this == m_form.ListDisplay)
        m_form.ListDisplayDragDrop(*source, at);
    else
        m_form.ListAvailableDragDrop(*source, at);
}

// ---- the form ----------------------------------------------------------------------------------

TFormConfigHeader::TFormConfigHeader(QWidget* parent) : QDialog(parent) {
    setObjectName("FormConfigHeader");
    setWindowTitle("Configure Visible Fields");
    // The form passes itself while still under construction; the list only keeps the reference and
    // first uses it in a drag.
    ListAvailable = new TFieldList(*this, this);
    ListAvailable->setObjectName("ListAvailable");
    ListDisplay = new TFieldList(*this, this);
    ListDisplay->setObjectName("ListDisplay");

    const auto button = [this](const char* caption, const char* name) {
        auto* b = new QPushButton(QString::fromUtf8(caption), this);
        b->setObjectName(QString::fromUtf8(name));
        // Push buttons in a dialog are auto-default unless told otherwise, and Enter would then
        // press the focused arrow button instead of OK.
        b->setAutoDefault(false);
        return b;
    };
    ButtonAdd = button(">", "ButtonAdd");
    ButtonAddAll = button(">>", "ButtonAddAll");
    ButtonRemove = button("<", "ButtonRemove");
    ButtonRemoveAll = button("<<", "ButtonRemoveAll");
    ButtonUp = button("Move Up", "ButtonUp");
    ButtonDown = button("Move Down", "ButtonDown");
    ButtonOK = button("&OK", "ButtonOK");
    ButtonOK->setDefault(true);
    ButtonCancel = button("&Cancel", "ButtonCancel");

    auto* grid = new QGridLayout(this);
    grid->addWidget(new QLabel("Available Fields", this), 0, 0);
    grid->addWidget(new QLabel("Fields to Display", this), 0, 2);
    grid->addWidget(ListAvailable, 1, 0);
    auto* arrows = new QVBoxLayout;
    arrows->addStretch();
    for (QPushButton* b : {ButtonAdd, ButtonAddAll, ButtonRemove, ButtonRemoveAll})
        arrows->addWidget(b);
    arrows->addStretch();
    grid->addLayout(arrows, 1, 1);
    grid->addWidget(ListDisplay, 1, 2);
    auto* order = new QVBoxLayout;
    order->addWidget(ButtonUp);
    order->addWidget(ButtonDown);
    order->addStretch();
    grid->addLayout(order, 1, 3);
    auto* bottom = new QHBoxLayout;
    bottom->addStretch();
    bottom->addWidget(ButtonOK);
    bottom->addWidget(ButtonCancel);
    grid->addLayout(bottom, 2, 0, 1, 4);

    connect(ListAvailable, &QListWidget::itemSelectionChanged, this,
            [this] { ListAvailableClick(); });
    connect(ListDisplay, &QListWidget::itemSelectionChanged, this, [this] { ListDisplayClick(); });
    connect(ButtonAdd, &QPushButton::clicked, this, [this] { ButtonAddClick(); });
    connect(ButtonAddAll, &QPushButton::clicked, this, [this] { ButtonAddAllClick(); });
    connect(ButtonRemove, &QPushButton::clicked, this, [this] { ButtonRemoveClick(); });
    connect(ButtonRemoveAll, &QPushButton::clicked, this, [this] { ButtonRemoveAllClick(); });
    connect(ButtonUp, &QPushButton::clicked, this, [this] { ButtonUpClick(); });
    connect(ButtonDown, &QPushButton::clicked, this, [this] { ButtonDownClick(); });
    connect(ButtonOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(ButtonCancel, &QPushButton::clicked, this, &QDialog::reject);
    // Needs both lists and all the buttons, so it comes last. With both lists still empty,
    // everything but Cancel is disabled.
    RefreshButtons();
}

int TFormConfigHeader::EntryWidth(const QListWidgetItem& item) {
    return item.data(kWidthRole).toInt();
}

// Takes the shown columns first and notes their captions, so that the second loop can leave them
// out. For class 1 with only "Name" shown, "Description" alone becomes available, at width 100.
// Shown columns are taken as they are, without asking whether the class allows them.
void TFormConfigHeader::Load(int headerClass, const TVirtualListColumns& columns) {
    ListAvailable->clear();
    ListDisplay->clear();
    std::set<std::string> shown;
    for (int i = 0; i < columns.Count(); ++i) {
        const TVirtualListColumn& column = columns.GetItem(i);
        ListDisplay->addItem(NewEntry(column.Caption, column.Width));
        shown.insert(column.Caption);
    }
    for (int id = 1; id <= kColumnCaptionCount; ++id) {
        const std::string caption = ColumnCaptionOfId(id);
        if (!caption.empty() && HeaderClassAllowsColumn(headerClass, caption) &&
            shown.count(caption) == 0)
            ListAvailable->addItem(NewEntry(caption, kNewColumnWidth));
    }
    RefreshButtons();
}

// Clears first, so the old columns leave no trace in the result. The alignment is worked out from
// the caption again, not carried over. OK is disabled while the list is empty, so the dialog never
// applies an empty set.
void TFormConfigHeader::Apply(TVirtualListColumns& columns) const {
    columns.Clear();
    for (int i = 0; i < ListDisplay->count(); ++i) {
        const QListWidgetItem& entry = *ListDisplay->item(i);
        const std::string caption = CaptionOf(entry);
        columns.Add(caption, EntryWidth(entry), ColumnAlignmentOf(caption));
    }
}

void TFormConfigHeader::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    FormShow();
}

void TFormConfigHeader::FormShow() {
    RefreshButtons();
}
void TFormConfigHeader::ListAvailableClick() {
    RefreshButtons();
}
void TFormConfigHeader::ListDisplayClick() {
    RefreshButtons();
}

void TFormConfigHeader::ButtonAddClick() {
    // The position -1 means the end of the target, so several entries added together arrive in
    // reverse order.
    MoveEntries(*ListAvailable, *ListDisplay, -1, false);
}
void TFormConfigHeader::ButtonAddAllClick() {
    MoveEntries(*ListAvailable, *ListDisplay, -1, true);
}
void TFormConfigHeader::ButtonRemoveClick() {
    MoveEntries(*ListDisplay, *ListAvailable, -1, false);
}
void TFormConfigHeader::ButtonRemoveAllClick() {
    MoveEntries(*ListDisplay, *ListAvailable, -1, true);
}

void TFormConfigHeader::MoveEntries(QListWidget& source, QListWidget& target, int position,
                                    bool all) {
    // Collected from the last to the first: inserted one by one at the same position they keep
    // their order; appended they arrive last-first.
    std::vector<QListWidgetItem*> moved;
    // With A, B and C selected, the vector holds C, B, A. Inserting each at row 1 pushes the
    // earlier ones down and gives A, B, C from row 1 on; appending gives C, B, A.
    for (int i = source.count() - 1; i >= 0; --i) {
        QListWidgetItem* entry = source.item(i);
        if (all || entry->isSelected())
            moved.push_back(entry);
    }
    if (moved.empty()) {
        RefreshButtons();
        return;
    }
    // Each change would otherwise signal a new selection and refresh the buttons halfway through;
    // the one refresh at the end replaces them. If source and target are the same list, the
    // blockers nest, and each restores the state it found.
    const QSignalBlocker blockSource(&source);
    const QSignalBlocker blockTarget(&target);
    std::set<std::string> captions;
    // Decided once, before the target grows. A position equal to the count is already outside and
    // means appending.
    const bool inside = position >= 0 && position < target.count();
    for (QListWidgetItem* entry : moved) {
        const std::string caption = CaptionOf(*entry);
        captions.insert(caption);
        // A copy is placed while the original stays where it is, so the drop row keeps its meaning
        // within one list. Dragging A onto C in A, B, C, D gives A, B, A, C, D first, and B, A, C,
        // D once the original is deleted by its pointer.
        QListWidgetItem* copy = NewEntry(caption, EntryWidth(*entry));
        if (inside)
            target.insertItem(position, copy);
        else
            target.addItem(copy);
    }
    // The originals go after the copies are placed (the source may be the target itself).
    for (QListWidgetItem* entry : moved)
        delete source.takeItem(source.row(entry));
    // Only the moved entries end up selected, so "Move Up", "Move Down" or the opposite arrow can
    // act on them at once. They are found by caption, since the originals are gone.
    target.clearSelection();
    for (int i = 0; i < target.count(); ++i) {
        QListWidgetItem* entry = target.item(i);
        if (captions.count(CaptionOf(*entry)) != 0)
            entry->setSelected(true);
    }
    RefreshButtons();
}

// Moves the selected entries up one row as a group. If the first row is selected nothing moves, so
// the group never closes up against the edge. Walking downwards moves each entry once: with B and
// C selected in A, B, C the list becomes B, A, C and then B, C, A.
void TFormConfigHeader::ButtonUpClick() {
    const int count = ListDisplay->count();
    if (count == 0 || ListDisplay->item(0)->isSelected())
        return;
    const QSignalBlocker block(ListDisplay);
    for (int i = 1; i < count; ++i) {
        if (!ListDisplay->item(i)->isSelected())
            continue;
        QListWidgetItem* entry = ListDisplay->takeItem(i);
        ListDisplay->insertItem(i - 1, entry);
        // Selection belongs to the list, so an entry loses it when taken out and must be selected
        // again to allow repeated clicks.
        entry->setSelected(true);
    }
    RefreshButtons();
}

void TFormConfigHeader::ButtonDownClick() {
    const int count = ListDisplay->count();
    if (count == 0 || ListDisplay->item(count - 1)->isSelected())
        return;
    const QSignalBlocker block(ListDisplay);
    // Walks upwards, the mirror of "Move Up", so a moved entry is not met again. With A and B
    // selected in A, B, C the list becomes A, C, B and then C, A, B. The last row is known to be
    // unselected, hence the start at count - 2.
    for (int i = count - 2; i >= 0; --i) {
        if (!ListDisplay->item(i)->isSelected())
            continue;
        QListWidgetItem* entry = ListDisplay->takeItem(i);
        ListDisplay->insertItem(i + 1, entry);
        entry->setSelected(true);
    }
    RefreshButtons();
}

// Compares addresses only, so a null source or a list of another dialog is refused.
bool TFormConfigHeader::ListDisplayDragOver(QObject* source, QObject* target) const {
    const auto ours = [this](QObject* list) {
        return list == ListAvailable || list == ListDisplay;
    };
    return ours(source) && ours(target);
}

void TFormConfigHeader::DropOn(QListWidget& source, QListWidget& target, QPoint at) {
    // A drop on the empty area below the entries finds no item and appends.
    QListWidgetItem* under = target.itemAt(at);
    MoveEntries(source, target, under != nullptr ? target.row(under) : -1, false);
}

void TFormConfigHeader::ListDisplayDragDrop(QListWidget& source, QPoint at) {
    DropOn(source, *ListDisplay, at);
}

void TFormConfigHeader::ListAvailableDragDrop(QListWidget& source, QPoint at) {
    DropOn(source, *ListAvailable, at);
}

// Must run after each change of content or selection, also where signals are blocked. The count is
// tested before the first or last item is touched, because an empty list has none. The edge tests
// match the early returns of the two move commands.
void TFormConfigHeader::RefreshButtons() {
    const int shown = ListDisplay->count();
    const bool shownSelected = !ListDisplay->selectedItems().isEmpty();
    ButtonAdd->setEnabled(!ListAvailable->selectedItems().isEmpty());
    ButtonAddAll->setEnabled(ListAvailable->count() > 0);
    ButtonRemove->setEnabled(shownSelected);
    ButtonRemoveAll->setEnabled(shown > 0);
    ButtonOK->setEnabled(shown > 0);
    ButtonUp->setEnabled(shown > 0 && shownSelected && !ListDisplay->item(0)->isSelected());
    ButtonDown->setEnabled(shown > 0 && shownSelected &&
                           !ListDisplay->item(shown - 1)->isSelected());
}

bool ShowColumnChooser(int headerClass, TVirtualListView& listView) {
    // Lives on the stack, so it is gone before the window that is its parent. Cancel returns
    // before Apply and leaves the columns as they were.
    TFormConfigHeader form(listView.window());
    form.Load(headerClass, listView.Columns());
    if (form.exec() != QDialog::Accepted)
        return false;
    form.Apply(listView.Columns());
    return true;
}

} // namespace vorlix::console
