// virtuallist.cpp - the owner-data list view.
#include "console/virtuallist.h"

#include "platform/registry.h"
#include "platform/ui/application.h"
#include "platform/ui/placement.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDrag>
#include <QHeaderView>
#include <QLineEdit>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include <algorithm>
#include <map>

namespace vorlix::console {
namespace {

// An owner-data list: the control keeps only the row count and the row states, and asks its
// callbacks for the text and image of a cell each time a view needs them. A tree view for the
// report style and a list view for the icon styles sit in one stack and share one model and one
// selection model, so selection and focus outlast a change of style. Input runs from the views to
// the control and on to the callbacks; cell contents run back through GetItemInfo and
// TVirtualListModel::data. The callbacks are called through Raise, which keeps their exceptions
// out of Qt.
constexpr int kColumnsChanged = -1;
constexpr const char* kColumnOrderValue = "ColumnOrder";

// The selected rows of a selection as merged ranges [top, bottom], ascending.
std::vector<std::pair<int, int>> RowRanges(const QItemSelection& selection) {
    std::vector<std::pair<int, int>> ranges;
    for (const QItemSelectionRange& range : selection) {
        if (range.isValid()) {
            ranges.emplace_back(range.top(), range.bottom());
        }
    }
    // Sorting by top row lets a single pass merge ranges that overlap or touch. For example [5,7],
    // [1,2], [3,3] becomes [1,3], [5,7], because 3 <= 2 + 1 but 5 > 3 + 1. A row selected in
    // several columns is thus counted once.
    std::sort(ranges.begin(), ranges.end());
    std::vector<std::pair<int, int>> merged;
    for (const auto& range : ranges) {
        if (!merged.empty() && range.first <= merged.back().second + 1) {
            // The larger bottom wins because a range can lie inside the one before it: [1,9]
            // followed by [2,3] has to stay [1,9].
            merged.back().second = std::max(merged.back().second, range.second);
        } else {
            merged.push_back(range);
        }
    }
    return merged;
}

// Paints the selection on the label only unless full-row select is on, and a cut row faded.
class TVirtualListDelegate : public QStyledItemDelegate {
public:
    TVirtualListDelegate(TVirtualListView& owner, QObject* parent)
        : QStyledItemDelegate(parent), m_owner(owner) {}

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        // The base call fills the state, so the flag can only be cleared after it. Column 0 is the
        // label and keeps its selection. The faded text of a cut row does not come from here but
        // from the model's ForegroundRole.
        if (index.column() > 0 && !m_owner.FullRowSelect()) {
            option->state &= ~QStyle::State_Selected;
        }
    }

private:
    TVirtualListView& m_owner;
};

// The selection shared by both views. A change the owner refuses (OnChanging) does not happen.
class TVirtualSelectionModel : public QItemSelectionModel {
public:
    TVirtualSelectionModel(TVirtualListView& owner, QAbstractItemModel* model)
        : QItemSelectionModel(model, &owner), m_owner(owner) {}

    // Forwards to the overload below, so that both ways of selecting ask the owner in the same
    // place. Both are overridden because overriding one alone would hide the other in this class.
    void select(const QModelIndex& index, QItemSelectionModel::SelectionFlags command) override {
        select(QItemSelection(index, index), command);
    }
    void select(const QItemSelection& selection,
                QItemSelectionModel::SelectionFlags command) override {
        // NoUpdate changes nothing and passes without a question. A refusal returns before the
        // base class acts, so no selectionChanged follows and the owner hears of no change.
        if (command != NoUpdate && !m_owner.AllowChanging(SingleRow(selection), ctState)) {
            return;
        }
        QItemSelectionModel::select(selection, command);
    }
    void setCurrentIndex(const QModelIndex& index,
                         QItemSelectionModel::SelectionFlags command) override {
        // Only a real move of the focus is asked about; -1 stands for no row. The base class
        // applies the command through select, so a move that also selects is asked about there
        // once more.
        if (index != currentIndex() &&
            !m_owner.AllowChanging(index.isValid() ? index.row() : -1, ctState)) {
            return;
        }
        QItemSelectionModel::setCurrentIndex(index, command);
    }

private:
    // Gives the row when the selection covers exactly one, otherwise -1: rows 4 to 4 give 4, while
    // rows 4 to 6 or an empty selection give -1. OnChanging gets this value as its item.
    static int SingleRow(const QItemSelection& selection) {
        const auto ranges = RowRanges(selection);
        return ranges.size() == 1 && ranges[0].first == ranges[0].second ? ranges[0].first : -1;
    }

    TVirtualListView& m_owner;
};

// What both views do alike: they hand searches, editing, presses, drags, drops, the pop-up
// menu and the start of each paint to the control.
template <class TBase> class TOwnerDataView : public TBase {
public:
    explicit TOwnerDataView(TVirtualListView& owner) : TBase(&owner), m_owner(owner) {
        this->setAcceptDrops(true);
        this->setDragDropMode(QAbstractItemView::DragDrop);
        // The control shows the drop target itself, as a background colour from the model, so Qt's
        // own indicator is off.
        this->setDropIndicatorShown(false);
    }

    // The base search would walk the model and fetch the text of row after row from the owner; the
    // control asks the owner for the match in one call.
    void keyboardSearch(const QString& search) override { m_owner.KeyboardSearch(search); }

protected:
    bool edit(const QModelIndex& index, QAbstractItemView::EditTrigger trigger,
              QEvent* event) override {
        // Foretells whether the base class is about to open an editor, so that OnEditing is asked
        // only then and not for each event that passes through here. SelectedClicked is left out
        // because it only starts a delay, after which Qt calls edit again with AllEditTriggers;
        // asking both times would put the question twice.
        const bool starts = index.isValid() && index.column() == 0 &&
                            (trigger == QAbstractItemView::AllEditTriggers ||
                             (trigger != QAbstractItemView::SelectedClicked &&
                              (this->editTriggers() & trigger) != 0)) &&
                            (index.flags() & Qt::ItemIsEditable) &&
                            this->state() != QAbstractItemView::EditingState;
        if (starts && !m_owner.BeginEdit(index.row())) {
            return false;
        }
        const bool editing = TBase::edit(index, trigger, event);
        if (starts && editing) {
            // Tells the control that an editor really opened. EditLabel depends on this, since the
            // public edit(index) returns nothing.
            m_owner.EditStarted();
        }
        return editing;
    }
    void mousePressEvent(QMouseEvent* event) override {
        bool handled = false;
        // The control sees the press before the view does: it decides whether a drag may follow,
        // and it can swallow the press by setting handled.
        m_owner.MousePressed(this, event, handled);
        if (!handled) {
            TBase::mousePressEvent(event);
        }
    }
    void startDrag(Qt::DropActions) override {
        // The base class would build the drag from the model's data. Here the control builds it,
        // and only if the last press was one that may drag.
        if (m_owner.DragAllowed()) {
            m_owner.StartDrag();
        }
    }
    void dragEnterEvent(QDragEnterEvent* event) override { m_owner.DragEnter(this, event); }
    void dragMoveEvent(QDragMoveEvent* event) override { m_owner.DragMove(this, event); }
    void dragLeaveEvent(QDragLeaveEvent*) override { m_owner.DragLeave(); }
    void dropEvent(QDropEvent* event) override { m_owner.Drop(this, event); }
    void contextMenuEvent(QContextMenuEvent* event) override { m_owner.ContextMenu(this, event); }
    bool viewportEvent(QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            // The cache hint has to go out before the base class paints, because painting is what
            // asks the owner for the cells of the visible rows.
            m_owner.PaintStarts(this);
        }
        return TBase::viewportEvent(event);
    }

private:
    TVirtualListView& m_owner;
};

using TReportView = TOwnerDataView<QTreeView>;
using TIconView = TOwnerDataView<QListView>;

} // namespace

// ---- drag data ---------------------------------------------------------------------------------

TVirtualListDragData::TVirtualListDragData(TVirtualListView* source, std::vector<int> rows)
    : m_source(source), m_rows(std::move(rows)) {
    // The format carries only the number of rows as text, "3" for three rows; the rows and the
    // source stay in the object. The size is read from m_rows because the parameter has been moved
    // from.
    setData(QString::fromLatin1(kFormat), QByteArray::number(static_cast<int>(m_rows.size())));
}

// ---- columns -----------------------------------------------------------------------------------

TVirtualListColumn& TVirtualListColumns::Add(const std::string& caption, int width,
                                             Qt::Alignment alignment) {
    m_columns.push_back({caption, width, alignment});
    // The model has to announce the column first: ApplyColumn sizes a header section, and the
    // header gets that section only from the model. The returned reference is to the stored
    // column, so a width written through it still needs an Update to reach the header.
    m_owner.m_model->ColumnsChanged();
    Update(Count() - 1);
    return m_columns.back();
}

void TVirtualListColumns::SetItem(int index, const TVirtualListColumn& column) {
    // at() throws for an index outside the list, before anything has changed.
    m_columns.at(index) = column;
    Update(index);
}

void TVirtualListColumns::Clear() {
    m_columns.clear();
    // The model goes down to one column, not to none, so the rows can still be shown without any
    // column defined.
    m_owner.m_model->ColumnsChanged();
}

void TVirtualListColumns::Update(int index) {
    // kColumnsChanged applies each column in turn. Other values go straight to ApplyColumn, which
    // ignores an index outside the list.
    if (index == kColumnsChanged) {
        for (int i = 0; i < Count(); ++i) {
            m_owner.ApplyColumn(i);
        }
    } else {
        m_owner.ApplyColumn(index);
    }
}

// ---- the model ---------------------------------------------------------------------------------

TVirtualListModel::TVirtualListModel(TVirtualListView& owner)
    : QAbstractTableModel(&owner), m_owner(owner) {}

int TVirtualListModel::rowCount(const QModelIndex& parent) const {
    // The model is a flat table. A valid parent must report no rows, or the tree view would take
    // every row for a parent with the whole list below it.
    return parent.isValid() ? 0 : m_rows;
}

int TVirtualListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : m_columns;
}

QVariant TVirtualListModel::data(const QModelIndex& index, int role) const {
    // Nothing is cached here: each call below asks the owner afresh, so the owner has to answer
    // quickly. The row check keeps an index from before a shrink away from the owner.
    if (!index.isValid() || index.row() >= m_rows) {
        return {};
    }
    const int row = index.row();
    const int column = index.column();
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        // Editing starts from the same text that is displayed.
        return QString::fromStdString(m_owner.GetItemInfo(row, column, imText).Text);
    case Qt::DecorationRole: {
        // Columns after the first show images only with lvxSubItemImages. This check and the one
        // for a missing image list come before GetItemInfo, so the owner is not asked for an image
        // that could not be drawn.
        if (column > 0 && (m_owner.ExtendedStyles() & lvxSubItemImages) == 0) {
            return {};
        }
        const platform::ui::TImageList* images = m_owner.RowImages();
        if (images == nullptr) {
            return {};
        }
        const int image = m_owner.GetItemInfo(row, column, imImage).Image;
        const QPixmap picture = images->Pixmap(image);
        // A null pixmap is returned as an empty variant, so the delegate treats the cell as having
        // no picture.
        return picture.isNull() ? QVariant() : QVariant(picture);
    }
    case Qt::TextAlignmentRole:
        return QVariant::fromValue(m_owner.ColumnAlignment(column) | Qt::AlignVCenter);
    case Qt::BackgroundRole:
        if (row == m_owner.GetDropTarget()) {
            return QApplication::palette().highlight().color().lighter(150);
        }
        return {};
    case Qt::ForegroundRole:
        if (m_owner.GetItemState(row, isCut)) {
            return QApplication::palette().color(QPalette::Disabled, QPalette::Text);
        }
        return {};
    default:
        return {};
    }
}

bool TVirtualListModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (role != Qt::EditRole || !index.isValid() || index.row() >= m_rows) {
        return false;
    }
    // The edited text goes to the owner and is not stored here. dataChanged then makes the views
    // ask for the cell again, so they show what the owner answers, whether or not it took the new
    // text.
    m_owner.EndEdit(index.row(), value.toString());
    emit dataChanged(index, index);
    return true;
}

QVariant TVirtualListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    // The check is against the column list and not against m_columns, because the model reports
    // one column even when the list is empty.
    if (orientation != Qt::Horizontal || section < 0 || section >= m_owner.Columns().Count()) {
        return {};
    }
    if (role == Qt::DisplayRole) {
        return QString::fromStdString(m_owner.Columns().GetItem(section).Caption);
    }
    if (role == Qt::TextAlignmentRole) {
        return QVariant::fromValue(m_owner.ColumnAlignment(section) | Qt::AlignVCenter);
    }
    return {};
}

Qt::ItemFlags TVirtualListModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) {
        // The empty area takes drops too, not only the rows.
        return Qt::ItemIsDropEnabled;
    }
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled |
                          Qt::ItemIsDropEnabled | Qt::ItemNeverHasChildren;
    // Only the label in column 0 can be edited, and a read-only list loses the flag altogether, so
    // even a direct edit call opens nothing.
    if (index.column() == 0 && !m_owner.ReadOnly()) {
        flags |= Qt::ItemIsEditable;
    }
    return flags;
}

void TVirtualListModel::SetRowCount(int count, bool reset) {
    // A negative count is taken as 0. With reset the views forget everything they knew, selection
    // and focus included. Without it only the difference is announced, so the rows that stay keep
    // their state: from 10 to 7 removes rows 7 to 9, from 7 to 10 inserts rows 7 to 9, and an
    // equal count does nothing.
    count = std::max(count, 0);
    if (reset) {
        beginResetModel();
        m_rows = count;
        endResetModel();
    } else if (count > m_rows) {
        beginInsertRows(QModelIndex(), m_rows, count - 1);
        m_rows = count;
        endInsertRows();
    } else if (count < m_rows) {
        // The views drop what they knew of the rows that go before anyone asks again.
        beginRemoveRows(QModelIndex(), count, m_rows - 1);
        m_rows = count;
        endRemoveRows();
    }
}

void TVirtualListModel::ColumnsChanged() {
    // At least one column stays, because the icon view shows column 0 even when no columns are
    // defined. Calls with an unchanged count are normal, ApplyColumn makes them, and then only the
    // header is told to read its captions again.
    const int count = std::max(m_owner.Columns().Count(), 1);
    if (count > m_columns) {
        beginInsertColumns(QModelIndex(), m_columns, count - 1);
        m_columns = count;
        endInsertColumns();
    } else if (count < m_columns) {
        beginRemoveColumns(QModelIndex(), count, m_columns - 1);
        m_columns = count;
        endRemoveColumns();
    }
    emit headerDataChanged(Qt::Horizontal, 0, m_columns - 1);
}

void TVirtualListModel::RowsChanged(int first, int last) {
    // Clamps the range to the rows there are: -3 to 100 in a list of 10 rows becomes 0 to 9. In an
    // empty list last becomes -1, and nothing is emitted.
    first = std::max(first, 0);
    last = std::min(last, m_rows - 1);
    if (first <= last) {
        emit dataChanged(index(first, 0), index(last, m_columns - 1));
    }
}

// ---- the control -------------------------------------------------------------------------------

TVirtualListView::TVirtualListView(QWidget* parent) : QWidget(parent), m_columnList(*this) {
    // The model and the selection model come before the views, which are given both further down.
    // Each has the control as its parent, so Qt deletes them with it.
    m_model = new TVirtualListModel(*this);
    m_selection = new TVirtualSelectionModel(*this, m_model);
    m_stack = new QStackedWidget(this);
    auto* report = new TReportView(*this);
    m_report = report;
    m_report->setRootIsDecorated(false);
    m_report->setItemsExpandable(false);
    // With equal heights the tree can work out row positions without measuring each row, which
    // would ask the owner for the text of the whole list. The icon view gets the same setting
    // below.
    m_report->setUniformRowHeights(true);
    m_report->setAllColumnsShowFocus(true);
    m_report->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Otherwise the header would widen the last column beyond its Width. ApplyColumn turns
    // stretching on where a column asks for it.
    m_report->header()->setStretchLastSection(false);
    m_report->setTextElideMode(Qt::ElideRight);
    auto* icons = new TIconView(*this);
    m_icons = icons;
    m_icons->setUniformItemSizes(true);
    m_icons->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_icons->setResizeMode(QListView::Adjust);
    m_icons->setMovement(QListView::Static);
    for (QAbstractItemView* view :
         {static_cast<QAbstractItemView*>(m_report), static_cast<QAbstractItemView*>(m_icons)}) {
        view->setModel(m_model);
        // A view does not take ownership of its delegate, so the delegate gets the view as its
        // parent.
        view->setItemDelegate(new TVirtualListDelegate(*this, view));
        view->setContextMenuPolicy(Qt::DefaultContextMenu);
        // Both activated and clicked are connected, and the style is read when the signal comes,
        // so SetExtendedStyles can switch between them at any time. Only one of the two raises
        // OnItemActivate in either mode, or a single action could raise it twice.
        connect(view, &QAbstractItemView::activated, this, [this] {
            if ((m_extendedStyles & lvxOneClickActivate) == 0) {
                Raise([this] {
                    if (OnItemActivate) {
                        OnItemActivate(*this);
                    }
                });
            }
        });
        connect(view, &QAbstractItemView::clicked, this, [this] {
            if ((m_extendedStyles & lvxOneClickActivate) != 0) {
                Raise([this] {
                    if (OnItemActivate) {
                        OnItemActivate(*this);
                    }
                });
            }
        });
    }
    // This has to follow setModel, because setModel gives the view a fresh selection model of its
    // own and would replace the shared one.
    m_report->setSelectionModel(m_selection);
    m_icons->setSelectionModel(m_selection);
    m_stack->addWidget(m_report);
    m_stack->addWidget(m_icons);
    connect(m_selection, &QItemSelectionModel::selectionChanged, this,
            [this](const QItemSelection& selected, const QItemSelection& deselected) {
                StateChanged(selected, deselected);
            });
    // A focus move is reported on its own, also when the selection stays as it is; item -1 means
    // that no row has the focus any more.
    connect(m_selection, &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) {
                Raise([&] {
                    if (OnChange) {
                        OnChange(*this, current.isValid() ? current.row() : -1, ctState);
                    }
                });
            });
    QHeaderView* header = m_report->header();
    connect(header, &QHeaderView::sectionClicked, this, [this](int column) {
        Raise([&] {
            // The header keeps one section even when the column list is empty, so a click can name
            // a column the list does not have.
            if (OnColumnClick && column < m_columnList.Count()) {
                OnColumnClick(*this, column);
            }
        });
    });
    connect(header, &QHeaderView::sectionResized, this, [this](int column, int, int size) {
        // Only a resize by the user is written back. ApplyColumn resizes too, and without the flag
        // its pixel size would overwrite a negative Width such as -1, and the column would stop
        // fitting itself.
        if (!m_applyingColumns && column < m_columnList.Count()) {
            m_columnList.m_columns[static_cast<std::size_t>(column)].Width = size;
        }
    });
    // The registry key for the columns is asked for with m_report, so the report view carries the
    // control's name.
    connect(this, &QObject::objectNameChanged, this,
            [this](const QString& name) { m_report->setObjectName(name); });

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_stack);
    setFocusProxy(m_icons);
    resize(250, 150);
    // ApplySelectionMode also sets the edit triggers, through SetReadOnly, so after these calls
    // both views match the members.
    ApplySelectionMode();
    ApplyViewStyle();
    SetHideSelection(true);
    // The default runs the drag and returns only when it is over. It is a replaceable function, so
    // the control can be driven without a real drag.
    ExecuteDrag = [](QDrag& drag) { drag.exec(Qt::CopyAction | Qt::MoveAction); };
}

TVirtualListView::~TVirtualListView() {
    // The destructor body runs before Qt deletes the child widgets, so the report's header can
    // still be read here.
    if (m_saveSettings) {
        StoreColumnSettings();
    }
}

void TVirtualListView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Restores once, at the first show, when the owner has had the chance to add its columns: the
    // stored order is accepted only if it fits their number. Later shows leave alone what the user
    // has changed since.
    if (m_saveSettings && !m_settingsRestored) {
        m_settingsRestored = true;
        RestoreColumnSettings();
    }
}

void TVirtualListView::Raise(const std::function<void()>& call) const {
    // An exception must not travel through Qt's event handling. After a throw the caller goes on
    // with whatever its variables hold: in AllowChanging, allow is still true unless the handler
    // had already cleared it.
    try {
        call();
    } catch (...) {
        platform::ui::TApplication::HandleException();
    }
}

TODItemInfo TVirtualListView::GetItemInfo(int row, int column, int mask) const {
    TODItemInfo info;
    // Without a handler, or for a row outside the list, the caller gets the default values of
    // TODItemInfo, so it need not check first.
    if (!OnODGetItemInfo || row < 0 || row >= ItemCount()) {
        return info;
    }
    Raise([&] {
        OnODGetItemInfo(const_cast<TVirtualListView&>(*this), row, column,
                        mask & (imText | imImage | imParam | imState | imIndent), info);
    });
    return info;
}

const platform::ui::TImageList* TVirtualListView::RowImages() const {
    return m_viewStyle == vsIcon ? m_largeImages : m_smallImages;
}

Qt::Alignment TVirtualListView::ColumnAlignment(int column) const {
    // The first column is aligned left whatever its Alignment says, and so is a column that is not
    // in the list.
    if (column <= 0 || column >= m_columnList.Count()) {
        return Qt::AlignLeft;
    }
    return m_columnList.GetItem(column).Alignment & Qt::AlignHorizontal_Mask;
}

QAbstractItemView* TVirtualListView::CurrentView() const {
    return m_viewStyle == vsReport ? static_cast<QAbstractItemView*>(m_report)
                                   : static_cast<QAbstractItemView*>(m_icons);
}

// ---- properties --------------------------------------------------------------------------------

void TVirtualListView::SetViewStyle(TViewStyle style) {
    m_viewStyle = style;
    ApplyViewStyle();
}

void TVirtualListView::ApplyViewStyle() {
    // Switching the stack hides the view that has the focus, so this is read first. m_viewStyle
    // may already hold the new style, and CurrentView then names the new view, which is why both
    // views are asked.
    const bool hadFocus = CurrentView()->hasFocus() || m_report->hasFocus() || m_icons->hasFocus();
    if (m_viewStyle == vsReport) {
        m_stack->setCurrentWidget(m_report);
        setFocusProxy(m_report);
        // ApplyColumn works out negative widths only in the report style, so they are applied when
        // the report comes up.
        m_columnList.Update();
    } else {
        m_stack->setCurrentWidget(m_icons);
        setFocusProxy(m_icons);
        const bool large = m_viewStyle == vsIcon;
        m_icons->setViewMode(large ? QListView::IconMode : QListView::ListMode);
        m_icons->setMovement(QListView::Static);
        const int size = large ? 32 : 16;
        m_icons->setIconSize(QSize(size, size));
        // Small icons fill rows from left to right, the list style fills columns from top to
        // bottom, and large icons follow Arrangement.
        const bool leftToRight = m_viewStyle == vsSmallIcon ||
                                 (large && m_iconOptions.Arrangement == TVirtualIconOptions::iaTop);
        m_icons->setFlow(leftToRight ? QListView::LeftToRight : QListView::TopToBottom);
        m_icons->setWrapping(true);
        m_icons->setWordWrap(m_iconOptions.WrapText);
        if (large) {
            m_icons->setGridSize(QSize(76, 64));
        } else {
            // An empty size switches off the fixed grid left by the icon style, so that items take
            // their own size again.
            m_icons->setGridSize(QSize());
        }
        m_icons->setModelColumn(0);
    }
    if (hadFocus) {
        CurrentView()->setFocus();
    }
}

void TVirtualListView::SetExtendedStyles(unsigned styles) {
    m_extendedStyles = styles;
    m_report->header()->setSectionsMovable((styles & lvxHeaderDragDrop) != 0);
    m_report->setMouseTracking((styles & lvxTrackSelect) != 0);
    // Styles such as lvxSubItemImages and lvxOneClickActivate are read at the moment they matter,
    // so a repaint is enough to bring the views up to date.
    m_report->viewport()->update();
    m_icons->viewport()->update();
}

void TVirtualListView::SetReadOnly(bool readOnly) {
    m_readOnly = readOnly;
    // A double click is not among the triggers; editing starts with the edit key or with a click
    // on a row that is already selected.
    const QAbstractItemView::EditTriggers triggers =
        readOnly ? QAbstractItemView::NoEditTriggers
                 : QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked;
    m_report->setEditTriggers(triggers);
    m_icons->setEditTriggers(triggers);
}

void TVirtualListView::SetMultiSelect(bool multiSelect) {
    m_multiSelect = multiSelect;
    ApplySelectionMode();
}

void TVirtualListView::ApplySelectionMode() {
    const auto mode =
        m_multiSelect ? QAbstractItemView::ExtendedSelection : QAbstractItemView::SingleSelection;
    m_report->setSelectionMode(mode);
    m_icons->setSelectionMode(mode);
    SetReadOnly(m_readOnly);
}

void TVirtualListView::SetHideSelection(bool hide) {
    m_hideSelection = hide;
    for (QAbstractItemView* view :
         {static_cast<QAbstractItemView*>(m_report), static_cast<QAbstractItemView*>(m_icons)}) {
        // Each call starts from the application's palette, so hide = false brings the normal
        // colours back. Hiding gives the selection of an inactive view the colours of plain rows;
        // the selection itself does not change.
        QPalette colours = QApplication::palette(view);
        if (hide) {
            colours.setColor(QPalette::Inactive, QPalette::Highlight,
                             colours.color(QPalette::Inactive, QPalette::Base));
            colours.setColor(QPalette::Inactive, QPalette::HighlightedText,
                             colours.color(QPalette::Inactive, QPalette::Text));
        }
        view->setPalette(colours);
    }
}

void TVirtualListView::SetShowColumnHeaders(bool show) {
    m_showColumnHeaders = show;
    m_report->setHeaderHidden(!show);
}

void TVirtualListView::SetColumnClick(bool clickable) {
    m_columnClick = clickable;
    m_report->header()->setSectionsClickable(clickable);
}

void TVirtualListView::SetIconOptions(const TVirtualIconOptions& options) {
    m_iconOptions = options;
    m_icons->setMovement(options.AutoArrange ? QListView::Static : QListView::Static);
    ApplyViewStyle();
}

void TVirtualListView::SetLargeImages(const platform::ui::TImageList* images) {
    // Only the pointer is kept, and the destructor does not free it: the image list has to live
    // for as long as it is set here. Null means that rows have no picture.
    m_largeImages = images;
    m_icons->viewport()->update();
}

void TVirtualListView::SetSmallImages(const platform::ui::TImageList* images) {
    m_smallImages = images;
    m_report->viewport()->update();
    m_icons->viewport()->update();
}

void TVirtualListView::SetStateImages(const platform::ui::TImageList* images) {
    m_stateImages = images;
}

void TVirtualListView::SetDragMode(TDragMode mode) {
    m_dragMode = mode;
    // This is one of two gates. The view starts a drag only when it is enabled here, and the
    // control then lets it through only if MousePressed allowed it for that press.
    m_report->setDragEnabled(mode == dmAutomatic);
    m_icons->setDragEnabled(mode == dmAutomatic);
}

void TVirtualListView::ApplyColumn(int index) {
    if (index < 0 || index >= m_columnList.Count()) {
        return;
    }
    m_applyingColumns = true;
    QHeaderView* header = m_report->header();
    const int width = m_columnList.GetItem(index).Width;
    // Interactive comes first because a section left on Stretch by an earlier call would not take
    // the size set below.
    header->setSectionResizeMode(index, QHeaderView::Interactive);
    if (width >= 0) {
        header->resizeSection(index, width);
    } else if (m_viewStyle == vsReport) {
        // Negative widths size themselves. -1 fits the contents; a lower value stretches the last
        // column and gives other columns the width of their header. With three columns, -2
        // stretches column 2 but sizes column 0 to its caption.
        if (width == -1) {
            m_report->resizeColumnToContents(index);
        } else if (index == m_columnList.Count() - 1) {
            header->setSectionResizeMode(index, QHeaderView::Stretch);
        } else {
            header->resizeSection(index, header->sectionSizeHint(index));
        }
    }
    m_model->ColumnsChanged();
    m_applyingColumns = false;
}

void TVirtualListView::StoreColumnSettings() {
    // The destructor calls this, and an exception leaving a destructor would end the program, so a
    // failed write only means that the layout is not kept.
    try {
        platform::ui::SaveVirtualListColumns(m_report);
        platform::TRegistry registry(platform::HKEY_CURRENT_USER);
        if (registry.OpenKey(platform::ui::ListViewColumnsKey(m_report), true)) {
            std::vector<std::uint8_t> bytes;
            for (const int column : GetColumnOrder()) {
                // Each column takes four bytes, lowest first, in the order of visual position:
                // column 1 is stored as 01 00 00 00. RestoreColumnSettings reads the same layout,
                // so the two have to change together.
                for (int shift = 0; shift < 32; shift += 8) {
                    bytes.push_back(
                        static_cast<std::uint8_t>(static_cast<unsigned>(column) >> shift));
                }
            }
            registry.WriteBinaryData(kColumnOrderValue, bytes);
        }
    } catch (...) {
        // A list that goes keeps going.
    }
}

void TVirtualListView::RestoreColumnSettings() {
    try {
        platform::TRegistry registry(platform::HKEY_CURRENT_USER);
        if (registry.OpenKeyReadOnly(platform::ui::ListViewColumnsKey(m_report))) {
            const std::vector<std::uint8_t> bytes = registry.ReadBinaryData(kColumnOrderValue);
            // An order stored for a different number of columns is ignored: three columns need
            // exactly 12 bytes. This also covers a value that is empty.
            if (bytes.size() == static_cast<std::size_t>(m_columnList.Count()) * 4) {
                std::vector<int> order;
                for (std::size_t at = 0; at < bytes.size(); at += 4) {
                    // The top byte is widened to unsigned before the shift, since shifting a byte
                    // of 128 or more by 24 would not fit an int.
                    order.push_back(static_cast<int>(bytes[at] | bytes[at + 1] << 8 |
                                                     bytes[at + 2] << 16 |
                                                     static_cast<unsigned>(bytes[at + 3]) << 24));
                }
                SetColumnOrder(order);
            }
        }
        platform::ui::RestoreVirtualListColumns(m_report);
    } catch (...) {
        // The columns keep their widths.
    }
}

// ---- rows and states ---------------------------------------------------------------------------

int TVirtualListView::ItemCount() const {
    return m_model->rowCount();
}

void TVirtualListView::SetItemCount(int count, int flags) {
    QAbstractItemView* view = CurrentView();
    // The flags steer what survives. 2 keeps the scroll position, 1 leaves out the explicit
    // repaint, and 0 starts afresh: the model is reset, and selection, focus, cut rows and drop
    // target all go.
    const bool keepScroll = (flags & 2) != 0;
    // Read before the model changes, because a new row count can move the scroll bars.
    const int vertical = view->verticalScrollBar()->value();
    const int horizontal = view->horizontalScrollBar()->value();
    if (count < ItemCount()) {
        // States of rows that go are dropped before the model shrinks, or they would reappear on
        // new rows when the list grows again. With a count of 5, cut rows 2, 5 and 8 leave only
        // row 2.
        m_cutRows.erase(m_cutRows.lower_bound(count), m_cutRows.end());
        if (m_dropTarget >= count) {
            m_dropTarget = -1;
        }
    }
    if (flags == 0) {
        m_cutRows.clear();
        m_dropTarget = -1;
    }
    m_model->SetRowCount(count, flags == 0);
    if (keepScroll) {
        view->verticalScrollBar()->setValue(vertical);
        view->horizontalScrollBar()->setValue(horizontal);
    } else {
        view->scrollToTop();
    }
    if ((flags & 1) == 0) {
        view->viewport()->update();
    }
}

void TVirtualListView::RedrawItems(int first, int last) {
    m_model->RowsChanged(first, last);
}

int TVirtualListView::GetFirstSelected() const {
    return GetNextItem(-1, sdAll, isSelected);
}

int TVirtualListView::GetFocused() const {
    return GetNextItem(-1, sdAll, isFocused);
}

std::vector<int> TVirtualListView::GetSelectedRows() const {
    std::vector<int> rows;
    // The merged ranges make the result ascending and free of duplicates, which GetNextItem needs.
    for (const auto& [top, bottom] : RowRanges(m_selection->selection())) {
        for (int row = top; row <= bottom; ++row) {
            rows.push_back(row);
        }
    }
    return rows;
}

int TVirtualListView::GetSelectedCount() const {
    int count = 0;
    for (const auto& [top, bottom] : RowRanges(m_selection->selection())) {
        // Counts by range without listing the rows: 2 to 4 and 7 to 7 give 3 + 1 = 4.
        count += bottom - top + 1;
    }
    return count;
}

bool TVirtualListView::IsSelected(int row) const {
    return row >= 0 && row < ItemCount() && m_selection->isRowSelected(row, QModelIndex());
}

void TVirtualListView::SetSelected(int row, bool selected) {
    SetItemState(row, isSelected, selected);
}

bool TVirtualListView::GetItemState(int row, unsigned state) const {
    if (row < 0 || row >= ItemCount()) {
        return false;
    }
    // All the states asked for have to hold together: isSelected with isFocused is true only for a
    // row that is both. With no state given, any row in the list passes.
    bool has = true;
    if (state & isSelected) {
        has = has && IsSelected(row);
    }
    if (state & isFocused) {
        has = has && m_selection->currentIndex().row() == row;
    }
    if (state & isCut) {
        has = has && m_cutRows.count(row) != 0;
    }
    if (state & isDropHilited) {
        has = has && m_dropTarget == row;
    }
    return has;
}

void TVirtualListView::SetItemState(int row, unsigned state, bool on) {
    const int count = ItemCount();
    if (row < -1 || row >= count) {
        return;
    }
    if (state & isSelected) {
        // Row -1 means all rows, but only for the selection; the other states below ignore it.
        if (row == -1) {
            if (on && count > 0) {
                // Selecting everything as one range puts a single question to OnChanging, however
                // many rows there are.
                m_selection->select(
                    QItemSelection(m_model->index(0, 0), m_model->index(count - 1, 0)),
                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
            } else if (!on) {
                m_selection->clearSelection();
            }
        } else {
            m_selection->select(m_model->index(row, 0),
                                (on ? QItemSelectionModel::Select : QItemSelectionModel::Deselect) |
                                    QItemSelectionModel::Rows);
        }
    }
    if ((state & isFocused) && row >= 0) {
        if (on) {
            SetFocusedRow(row);
        } else if (m_selection->currentIndex().row() == row) {
            m_selection->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
        }
    }
    if ((state & isCut) && row >= 0) {
        if (on) {
            m_cutRows.insert(row);
        } else {
            m_cutRows.erase(row);
        }
        RedrawItems(row, row);
    }
    if ((state & isDropHilited) && row >= 0) {
        if (on) {
            SetDropTarget(row);
        } else if (m_dropTarget == row) {
            SetDropTarget(-1);
        }
    }
}

void TVirtualListView::SetFocusedRow(int row) {
    if (row >= 0 && row < ItemCount()) {
        // NoUpdate moves the focus alone; the selection stays as it is.
        m_selection->setCurrentIndex(m_model->index(row, 0), QItemSelectionModel::NoUpdate);
    }
}

void TVirtualListView::ScrollToRow(int row) {
    if (row >= 0 && row < ItemCount()) {
        CurrentView()->scrollTo(m_model->index(row, 0));
    }
}

int TVirtualListView::GetNextItem(int start, TSearchDirection direction, unsigned states) const {
    const int count = ItemCount();
    if (count == 0) {
        return -1;
    }
    // Searches the rows after start, or on the given side of it, for one that has all the states,
    // and returns -1 if there is none. The start row itself is never returned, so a caller can
    // pass each result back as the next start, and -1 begins at the first row.
    const auto matches = [&](int row) { return states == 0 || GetItemState(row, states); };
    // The rows that can hold the states at all, so a search of a million rows for the
    // selection walks only the selection.
    std::vector<int> candidates;
    bool allRows = true;
    // One state picks the candidates, the focus first because at most one row has it. matches
    // still checks every state, so isFocused with isSelected looks at the focused row and then
    // tests whether it is selected.
    if (states & isFocused) {
        allRows = false;
        if (m_selection->currentIndex().isValid()) {
            candidates.push_back(m_selection->currentIndex().row());
        }
    } else if (states & isDropHilited) {
        allRows = false;
        if (m_dropTarget >= 0) {
            candidates.push_back(m_dropTarget);
        }
    } else if (states & isSelected) {
        allRows = false;
        candidates = GetSelectedRows();
    } else if (states & isCut) {
        allRows = false;
        candidates.assign(m_cutRows.begin(), m_cutRows.end());
    }
    if (direction == sdAll || (m_viewStyle == vsReport && direction == sdBelow)) {
        if (allRows) {
            for (int row = std::max(start + 1, 0); row < count; ++row) {
                if (matches(row)) {
                    return row;
                }
            }
            return -1;
        }
        // The candidates are in ascending order, so the first one past start is the nearest: with
        // rows 2, 5 and 9 selected, a start of 5 gives 9.
        for (const int row : candidates) {
            if (row > start && matches(row)) {
                return row;
            }
        }
        return -1;
    }
    if (m_viewStyle == vsReport) {
        if (direction != sdAbove) {
            return -1;
        }
        // A start past the end begins with the last row, and a start of 0 or -1 finds nothing.
        for (int row = std::min(start, count) - 1; row >= 0; --row) {
            if (matches(row)) {
                return row;
            }
        }
        return -1;
    }
    // Icon and list views: the nearest row beyond the start's rectangle in that direction.
    if (start < 0 || start >= count) {
        return -1;
    }
    const QRect from = m_icons->visualRect(m_model->index(start, 0));
    int best = -1;
    long long bestDistance = 0;
    const auto consider = [&](int row) {
        if (row == start || !matches(row)) {
            return;
        }
        const QRect to = m_icons->visualRect(m_model->index(row, 0));
        const QPoint delta = to.center() - from.center();
        bool beyond = false;
        long long along = 0;
        long long across = 0;
        switch (direction) {
        case sdAbove:
            // The whole rectangle has to lie beyond the start's, so neighbours in the same line do
            // not count as above or below.
            beyond = to.bottom() < from.top();
            along = -delta.y();
            across = std::abs(delta.x());
            break;
        case sdBelow:
            beyond = to.top() > from.bottom();
            along = delta.y();
            across = std::abs(delta.x());
            break;
        case sdLeft:
            beyond = to.right() < from.left();
            along = -delta.x();
            across = std::abs(delta.y());
            break;
        case sdRight:
            beyond = to.left() > from.right();
            along = delta.x();
            across = std::abs(delta.y());
            break;
        case sdAll:
            break;
        }
        // Sideways distance weighs four times as much, so the search keeps to its line. A row 64
        // pixels straight below scores 64; one equally far below but 76 pixels to the side scores
        // 4 * 76 + 64 = 368. On a tie the row met first stays.
        const long long distance = across * 4 + along;
        if (beyond && (best < 0 || distance < bestDistance)) {
            best = row;
            bestDistance = distance;
        }
    };
    if (allRows) {
        for (int row = 0; row < count; ++row) {
            consider(row);
        }
    } else {
        for (const int row : candidates) {
            consider(row);
        }
    }
    return best;
}

int TVirtualListView::HitTest(int x, int y) const {
    QAbstractItemView* view = CurrentView();
    // The point comes in the control's coordinates, while the view finds rows in those of its
    // viewport. A point over the header or a scroll bar lies outside the viewport and gives -1.
    const QPoint at = view->viewport()->mapFrom(this, QPoint(x, y));
    if (!view->viewport()->rect().contains(at)) {
        return -1;
    }
    const QModelIndex index = view->indexAt(at);
    return index.isValid() ? index.row() : -1;
}

QRect TVirtualListView::GetItemRect(int row, TItemRectPart part) const {
    if (row < 0 || row >= ItemCount()) {
        return {};
    }
    QAbstractItemView* view = CurrentView();
    const QModelIndex first = m_model->index(row, 0);
    QRect cell = view->visualRect(first);
    QRect bounds = cell;
    const int iconSize = m_viewStyle == vsIcon ? 32 : 16;
    if (m_viewStyle == vsReport) {
        // visualRect covers only the first column, so the bounds of a report row are extended to
        // the total length of the header's sections.
        const int last = m_report->header()->length();
        bounds = QRect(cell.left(), cell.top(), last - cell.left(), cell.height());
    }
    QRect icon;
    QRect label;
    if (m_viewStyle == vsIcon) {
        // The icon is centred across the cell, 2 pixels from its top, with the label below. In a
        // cell 76 wide it starts (76 - 32) / 2 = 22 pixels in.
        icon =
            QRect(cell.left() + (cell.width() - iconSize) / 2, cell.top() + 2, iconSize, iconSize);
        label =
            QRect(cell.left(), icon.bottom() + 2, cell.width(), cell.bottom() - icon.bottom() - 2);
    } else {
        const bool hasIcon = RowImages() != nullptr;
        // Without an image list the icon has no width and the label moves up to it. With the cell
        // at x = 0, a 16 pixel icon spans 2 to 17 and the label starts at 21; without images the
        // label starts at 1.
        icon = QRect(cell.left() + 2, cell.top() + (cell.height() - iconSize) / 2,
                     hasIcon ? iconSize : 0, iconSize);
        label = QRect(icon.right() + (hasIcon ? 4 : 0), cell.top(),
                      cell.right() - icon.right() - (hasIcon ? 4 : 0), cell.height());
    }
    QRect result;
    switch (part) {
    case irBounds:
        result = bounds;
        break;
    case irIcon:
        result = icon;
        break;
    case irLabel:
        result = label;
        break;
    case irSelectBounds:
        // The whole row counts as selected only in the report with full-row select; otherwise just
        // the icon and label do, as the delegate paints it.
        result = m_viewStyle == vsReport && FullRowSelect() ? bounds : icon.united(label);
        break;
    }
    // In the control's coordinates.
    return result.translated(view->viewport()->mapTo(this, QPoint(0, 0)));
}

bool TVirtualListView::EditLabel(int row) {
    if (row < 0 || row >= ItemCount() || m_readOnly) {
        return false;
    }
    QAbstractItemView* view = CurrentView();
    const QModelIndex index = m_model->index(row, 0);
    view->setFocus();
    view->scrollTo(index);
    SetFocusedRow(row);
    // Cleared right before the call and set by EditStarted when an editor opens, so the result is
    // false if OnEditing refuses.
    m_editStarted = false;
    view->edit(index);
    return m_editStarted;
}

void TVirtualListView::Arrange(TArrangement arrangement) {
    if (m_viewStyle != vsIcon && m_viewStyle != vsSmallIcon) {
        return;
    }
    switch (arrangement) {
    case arAlignLeft:
        // The flow set here lasts until ApplyViewStyle next runs and sets it again from the style
        // and icon options.
        m_icons->setFlow(QListView::TopToBottom);
        break;
    case arAlignTop:
        m_icons->setFlow(QListView::LeftToRight);
        break;
    default:
        break;
    }
    m_icons->doItemsLayout();
}

void TVirtualListView::SetColumnOrder(const std::vector<int>& order) {
    QHeaderView* header = m_report->header();
    for (int visual = 0; visual < static_cast<int>(order.size()); ++visual) {
        const int logical = order[static_cast<std::size_t>(visual)];
        if (logical < 0 || logical >= header->count()) {
            continue;
        }
        // Positions are filled from left to right, and each section comes from further right, so
        // those already placed do not move. From 0, 1, 2 the order {2, 0, 1} needs one move:
        // column 2 goes to the front and the others already fit.
        const int from = header->visualIndex(logical);
        if (from != visual) {
            header->moveSection(from, visual);
        }
    }
    m_report->viewport()->update();
}

std::vector<int> TVirtualListView::GetColumnOrder() const {
    std::vector<int> order;
    const QHeaderView* header = m_report->header();
    for (int visual = 0; visual < m_columnList.Count() && visual < header->count(); ++visual) {
        order.push_back(header->logicalIndex(visual));
    }
    return order;
}

void TVirtualListView::SetDropTarget(int row) {
    if (row >= ItemCount()) {
        row = -1;
    }
    const int old = m_dropTarget;
    // Set before the redraws, because the model compares rows with it: the old row then loses its
    // highlight and the new one gains it.
    m_dropTarget = row;
    if (old >= 0) {
        RedrawItems(old, old);
    }
    if (row >= 0) {
        RedrawItems(row, row);
    }
}

// ---- what the views hand over ------------------------------------------------------------------

bool TVirtualListView::AllowChanging(int item, TItemChange change) {
    // A change is allowed unless a handler objects, so a list without OnChanging behaves like a
    // plain one.
    bool allow = true;
    Raise([&] {
        if (OnChanging) {
            OnChanging(*this, item, change, allow);
        }
    });
    return allow;
}

void TVirtualListView::StateChanged(const QItemSelection& selected,
                                    const QItemSelection& deselected) {
    const auto report = [this](const QItemSelection& selection, unsigned newState,
                               unsigned oldState) {
        for (const auto& [top, bottom] : RowRanges(selection)) {
            Raise([&] {
                // Single rows go to OnChange, longer runs to OnODStateChanged as one call. If rows
                // 2 to 5 are selected and a click selects row 9 instead, the owner gets
                // OnODStateChanged for 2 to 5 and then OnChange for 9.
                if (top == bottom) {
                    if (OnChange) {
                        OnChange(*this, top, ctState);
                    }
                } else if (OnODStateChanged) {
                    OnODStateChanged(*this, top, bottom, newState, oldState);
                }
            });
        }
    };
    // Deselected rows are reported first, so an owner that tracks the selection never holds the
    // old and the new one together.
    report(deselected, 0, isSelected);
    report(selected, isSelected, 0);
}

void TVirtualListView::KeyboardSearch(const QString& search) {
    if (!OnODFindItem || search.isEmpty()) {
        return;
    }
    TODFindInfo find;
    find.Text = search.toStdString();
    // The search begins at the focused row, or at row 0 when nothing has the focus. The owner has
    // the texts and does the matching; found stays -1 if it sets nothing.
    find.Start = std::max(GetFocused(), 0);
    int found = -1;
    Raise([&] { OnODFindItem(*this, find, found); });
    if (found < 0 || found >= ItemCount()) {
        return;
    }
    m_selection->setCurrentIndex(m_model->index(found, 0),
                                 QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    CurrentView()->scrollTo(m_model->index(found, 0));
}

bool TVirtualListView::BeginEdit(int row) {
    if (m_readOnly || row < 0 || row >= ItemCount()) {
        return false;
    }
    bool allow = true;
    Raise([&] {
        if (OnEditing) {
            OnEditing(*this, row, allow);
        }
    });
    return allow;
}

void TVirtualListView::EndEdit(int row, const QString& text) {
    if (row < 0 || row >= ItemCount()) {
        return;
    }
    std::string edited = text.toStdString();
    Raise([&] {
        // The control keeps no text, so the owner has to store the new label itself and give it
        // back on the next request for the cell.
        if (OnEdited) {
            OnEdited(*this, row, edited);
        }
    });
}

void TVirtualListView::PaintStarts(QAbstractItemView* view) {
    // Only the visible view sends hints, so a paint of the hidden one cannot point the owner's
    // cache at other rows.
    if (!OnODCacheHint || view != CurrentView() || ItemCount() == 0) {
        return;
    }
    const QRect area = view->viewport()->rect();
    const QModelIndex top = view->indexAt(area.topLeft());
    const QModelIndex bottom = view->indexAt(QPoint(area.left(), area.bottom()));
    // A corner without a row falls back to the first or last row. With 5 rows in a taller view the
    // bottom corner is empty and the hint is 0 to 4. In the icon styles a corner can fall between
    // items, and the hint is then wider than what is shown.
    const int from = top.isValid() ? top.row() : 0;
    const int to = bottom.isValid() ? bottom.row() : ItemCount() - 1;
    if (from <= to) {
        Raise([&] { OnODCacheHint(*this, from, to); });
    }
}

void TVirtualListView::MousePressed(QAbstractItemView* view, QMouseEvent* event, bool& handled) {
    const QModelIndex index = view->indexAt(event->position().toPoint());
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    // A left press on empty space in a multi-select list would begin a marquee. If the owner
    // refuses, the press is marked as handled and never reaches the view.
    if (event->button() == Qt::LeftButton && !index.isValid() && m_multiSelect && OnMarqueeBegin) {
        bool canBegin = true;
        Raise([&] { OnMarqueeBegin(*this, canBegin); });
        if (!canBegin) {
            handled = true;
            return;
        }
    }
    // Dragging with the left button never starts from a Shift or Ctrl selection.
    m_dragAllowed = m_dragMode == dmAutomatic && event->button() == Qt::LeftButton &&
                    (modifiers & (Qt::ShiftModifier | Qt::ControlModifier)) == 0;
}

void TVirtualListView::StartDrag() {
    std::vector<int> rows = GetSelectedRows();
    // Only a press on the focused row drags.
    const int focused = GetFocused();
    if (rows.empty() || focused < 0 || !IsSelected(focused)) {
        return;
    }
    Raise([&] {
        if (OnStartDrag) {
            OnStartDrag(*this, rows);
        }
    });
    auto* drag = new QDrag(this);
    // The rows are moved only after OnStartDrag has been given them. The drag takes ownership of
    // the data object.
    drag->setMimeData(new TVirtualListDragData(this, std::move(rows)));
    Raise([&] { ExecuteDrag(*drag); });
    // Frees the drag once control is back in the event loop, also when ExecuteDrag was replaced or
    // threw and no drag ran.
    drag->deleteLater();
}

void TVirtualListView::DragEnter(QAbstractItemView* view, QDragEnterEvent* event) {
    // Keeps the drop target from before the drag, so that DragLeave and Drop can put it back.
    m_enteredDropTarget = m_dropTarget;
    // Accepted, so that the moves come and the drop target follows the mouse; each move says
    // whether a drop would be taken there.
    event->acceptProposedAction();
    DragMove(view, event);
}

void TVirtualListView::DragMove(QAbstractItemView* view, QDragMoveEvent* event) {
    const QPoint at = event->position().toPoint();
    const QModelIndex index = view->indexAt(at);
    SetDropTarget(index.isValid() ? index.row() : -1);
    bool accept = false;
    // The owner gets positions in the control's coordinates, the same that HitTest takes.
    const QPoint local = view->viewport()->mapTo(this, at);
    Raise([&] {
        if (OnDragOver && event->mimeData() != nullptr) {
            OnDragOver(*this, *event->mimeData(), local.x(), local.y(), accept);
        }
    });
    if (accept) {
        event->acceptProposedAction();
    } else {
        event->ignore();
    }
}

void TVirtualListView::DragLeave() {
    SetDropTarget(m_enteredDropTarget);
}

void TVirtualListView::Drop(QAbstractItemView* view, QDropEvent* event) {
    const QPoint local = view->viewport()->mapTo(this, event->position().toPoint());
    bool accept = false;
    // The owner is asked again for the exact drop position, because the answer to the last move is
    // not kept. accept can only become true when there is mime data, so the drop handler below may
    // dereference it.
    Raise([&] {
        if (OnDragOver && event->mimeData() != nullptr) {
            OnDragOver(*this, *event->mimeData(), local.x(), local.y(), accept);
        }
    });
    if (accept) {
        event->acceptProposedAction();
        Raise([&] {
            if (OnDragDrop) {
                OnDragDrop(*this, *event->mimeData(), local.x(), local.y());
            }
        });
    } else {
        event->ignore();
    }
    // Put back only after OnDragDrop, so the handler can still read the row under the mouse from
    // GetDropTarget.
    SetDropTarget(m_enteredDropTarget);
}

void TVirtualListView::ContextMenu(QAbstractItemView*, QContextMenuEvent* event) {
    // The press before it has selected as the list does.
    if (m_popupMenu != nullptr) {
        // popup returns at once and does not wait for a choice. Without a menu the event is
        // ignored, so Qt offers it to the parent widget.
        m_popupMenu->popup(event->globalPos());
        event->accept();
    } else {
        event->ignore();
    }
}

} // namespace vorlix::console
