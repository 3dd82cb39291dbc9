// virtuallist.h - TVirtualListView, the owner-data list view: a report or icon list that holds
// no rows. Its owner gives only the row count (SetItemCount); whenever a row is painted,
// searched or edited the control asks the owner for that cell's data through OnODGetItemInfo,
// so a mailbox of a million messages or the live connection list is shown without copying
// anything. One table model that stores no rows serves a report view (vsReport) and a list view
// in icon or list mode (vsIcon, vsSmallIcon, vsList); both have uniform row heights and item
// sizes, so no view asks for rows it does not paint, and both share one selection.
//
// Rows are numbered from 0; -1 means none. Item states are bits: 1 focused, 2 selected, 4 cut,
// 8 drop target. Changing a property keeps the columns, the row count and the selection.
//
// Dragging: in automatic drag mode with multi-select, pressing (without Shift or Ctrl) on the
// focused row and moving starts one drag that carries the whole selection (TVirtualListDragData,
// a QMimeData that names the source list and its rows); a Ctrl- or Shift-click never starts one.
// While something is dragged over the list, the row under the mouse is the drop target, and
// leaving restores the target remembered when the drag entered.
//
// An exception thrown by a handler goes to the application's exception handler
// (TApplication::HandleException), never out of the event loop. Main thread only.
#pragma once

#include "platform/ui/imagelist.h"

#include <QAbstractTableModel>
#include <QListView>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QStackedWidget>
#include <QTreeView>

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

class QDrag;

namespace vorlix::console {

class TVirtualListView;

enum TViewStyle { vsIcon, vsSmallIcon, vsList, vsReport };

// The extended styles (a set of bits).
enum TListViewExtendedStyle : unsigned {
    lvxGridLines = 0x1,
    lvxSubItemImages = 0x2,
    lvxCheckboxes = 0x4,
    lvxTrackSelect = 0x8,
    lvxHeaderDragDrop = 0x10,
    lvxFullRowSelect = 0x20,
    lvxOneClickActivate = 0x40,
    lvxTwoClickActivate = 0x80,
};

// The data a row's owner is asked for (the Mask of OnODGetItemInfo).
enum TItemInfoMask : int {
    imText = 1,
    imImage = 2,
    imParam = 4,
    imState = 8,
    imIndent = 16,
};

// Item states (bits).
enum TItemState : unsigned {
    isFocused = 0x1,
    isSelected = 0x2,
    isCut = 0x4,
    isDropHilited = 0x8,
};

// GetNextItem's directions.
enum TSearchDirection { sdAll, sdAbove, sdBelow, sdLeft, sdRight };

// GetItemRect's parts.
enum TItemRectPart { irBounds, irIcon, irLabel, irSelectBounds };

// Arrange's codes.
enum TArrangement { arAlignLeft, arAlignTop, arDefault, arSnapToGrid, arAlignBottom, arAlignRight };

// OnChange / OnChanging: what changes.
enum TItemChange { ctText, ctImage, ctState };

enum TDragMode { dmManual, dmAutomatic };

// One column of the report view. A negative width is an automatic width: -1 fits the
// contents, -2 fits the caption (the last column fills the rest).
struct TVirtualListColumn {
    std::string Caption;
    int Width = 50;
    Qt::Alignment Alignment = Qt::AlignLeft;
};

// The columns of one list. Changing them goes through Update (all columns, or one).
class TVirtualListColumns {
public:
    explicit TVirtualListColumns(TVirtualListView& owner) : m_owner(owner) {}

    int Count() const { return static_cast<int>(m_columns.size()); }
    const TVirtualListColumn& GetItem(int index) const { return m_columns.at(index); }
    // Adds a column and applies it.
    TVirtualListColumn& Add(const std::string& caption, int width,
                            Qt::Alignment alignment = Qt::AlignLeft);
    // Changes a column and applies it.
    void SetItem(int index, const TVirtualListColumn& column);
    void Clear();
    // Re-applies every column (-1) or one.
    void Update(int index = -1);

private:
    friend class TVirtualListView;
    TVirtualListView& m_owner;
    std::vector<TVirtualListColumn> m_columns;
};

struct TVirtualIconOptions {
    enum TArrangement { iaTop, iaLeft };
    TArrangement Arrangement = iaTop;
    bool AutoArrange = false;
    bool WrapText = true;
};

// What OnODGetItemInfo fills in for a cell.
struct TODItemInfo {
    int Image = -1;
    std::intptr_t Param = 0;
    unsigned State = 0;
    int Indent = 0;
    std::string Text;
};

// The keyboard search of OnODFindItem: find a row whose label starts with Text, from Start.
struct TODFindInfo {
    std::string Text;
    int Start = 0;
    bool Wrap = true;
};

// The rows a drag carries, and the list they come from.
class TVirtualListDragData : public QMimeData {
public:
    static constexpr const char* kFormat = "application/x-vorlix-list-rows";
    TVirtualListDragData(TVirtualListView* source, std::vector<int> rows);

    TVirtualListView* Source() const { return m_source.data(); }
    const std::vector<int>& Rows() const { return m_rows; }

private:
    QPointer<TVirtualListView> m_source;
    std::vector<int> m_rows;
};

// The model behind both views: it stores no rows and asks the control.
class TVirtualListModel : public QAbstractTableModel {
public:
    explicit TVirtualListModel(TVirtualListView& owner);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // The row count changes (see SetItemCount).
    void SetRowCount(int count, bool reset);
    void ColumnsChanged();
    void RowsChanged(int first, int last);

private:
    TVirtualListView& m_owner;
    int m_rows = 0;
    int m_columns = 1;
};

class TVirtualListView : public QWidget {
public:
    explicit TVirtualListView(QWidget* parent = nullptr);
    ~TVirtualListView() override;

    // ---- properties ----
    TVirtualListColumns& Columns() { return m_columnList; }
    TViewStyle ViewStyle() const { return m_viewStyle; }
    void SetViewStyle(TViewStyle style);
    unsigned ExtendedStyles() const { return m_extendedStyles; }
    void SetExtendedStyles(unsigned styles);
    bool ReadOnly() const { return m_readOnly; }
    void SetReadOnly(bool readOnly);
    bool MultiSelect() const { return m_multiSelect; }
    void SetMultiSelect(bool multiSelect);
    bool HideSelection() const { return m_hideSelection; }
    void SetHideSelection(bool hide);
    bool ShowColumnHeaders() const { return m_showColumnHeaders; }
    void SetShowColumnHeaders(bool show);
    bool ColumnClick() const { return m_columnClick; }
    void SetColumnClick(bool clickable);
    const TVirtualIconOptions& IconOptions() const { return m_iconOptions; }
    void SetIconOptions(const TVirtualIconOptions& options);
    // Image lists (not owned; nullptr for none).
    void SetLargeImages(const platform::ui::TImageList* images);
    void SetSmallImages(const platform::ui::TImageList* images);
    void SetStateImages(const platform::ui::TImageList* images);
    const platform::ui::TImageList* LargeImages() const { return m_largeImages; }
    const platform::ui::TImageList* SmallImages() const { return m_smallImages; }
    TDragMode DragMode() const { return m_dragMode; }
    void SetDragMode(TDragMode mode);
    // Opened by a right click, after the click has selected as the list does (not owned).
    void SetPopupMenu(QMenu* menu) { m_popupMenu = menu; }
    QMenu* PopupMenu() const { return m_popupMenu; }
    // Keeps the column widths and order under the list's key (placement.h) when switched on:
    // restored when the list is first shown, stored when it goes.
    bool SaveSettings() const { return m_saveSettings; }
    void SetSaveSettings(bool save) { m_saveSettings = save; }
    void StoreColumnSettings();
    void RestoreColumnSettings();

    // ---- operations ----
    int ItemCount() const;
    // flags bit 1: the other rows are not repainted; bit 2: the scroll position is kept.
    // Flags 0 reset the view (selection and scroll position).
    void SetItemCount(int count, int flags = 0);
    void RedrawItems(int first, int last);
    int GetNextItem(int start, TSearchDirection direction, unsigned states) const;
    int GetFirstSelected() const;
    int GetFocused() const;
    int GetSelectedCount() const;
    // The selected rows in ascending order.
    std::vector<int> GetSelectedRows() const;
    bool IsSelected(int row) const;
    void SetSelected(int row, bool selected);
    bool GetItemState(int row, unsigned state) const;
    // Row -1 applies a selection state to every row.
    void SetItemState(int row, unsigned state, bool on);
    // In the control's coordinates.
    int HitTest(int x, int y) const;
    QRect GetItemRect(int row, TItemRectPart part) const;
    bool EditLabel(int row);
    void Arrange(TArrangement arrangement);
    // Visual order: order[i] is the column shown at position i.
    void SetColumnOrder(const std::vector<int>& order);
    std::vector<int> GetColumnOrder() const;
    int GetDropTarget() const { return m_dropTarget; }
    void SetDropTarget(int row);
    void SetFocusedRow(int row);
    void ScrollToRow(int row);

    // The views and their model, for owners that need them (tests, screenshots).
    QTreeView* ReportView() const { return m_report; }
    QListView* IconView() const { return m_icons; }
    QAbstractItemView* CurrentView() const;
    TVirtualListModel* Model() const { return m_model; }

    // ---- events ----
    std::function<void(TVirtualListView& sender, int item, int subItem, int mask,
                       TODItemInfo& info)>
        OnODGetItemInfo;
    std::function<void(TVirtualListView& sender, int from, int to)> OnODCacheHint;
    std::function<void(TVirtualListView& sender, const TODFindInfo& find, int& found)> OnODFindItem;
    std::function<void(TVirtualListView& sender, int from, int to, unsigned newState,
                       unsigned oldState)>
        OnODStateChanged;
    std::function<void(TVirtualListView& sender)> OnItemActivate;
    std::function<void(TVirtualListView& sender, bool& canBegin)> OnMarqueeBegin;
    std::function<void(TVirtualListView& sender, int item, TItemChange change)> OnChange;
    std::function<void(TVirtualListView& sender, int item, TItemChange change, bool& allow)>
        OnChanging;
    std::function<void(TVirtualListView& sender, int column)> OnColumnClick;
    std::function<void(TVirtualListView& sender, int item, bool& allowEdit)> OnEditing;
    std::function<void(TVirtualListView& sender, int item, std::string& text)> OnEdited;
    // Drags: a drag of these rows starts; something dragged over (accept defaults to false);
    // dropped.
    std::function<void(TVirtualListView& sender, const std::vector<int>& rows)> OnStartDrag;
    std::function<void(TVirtualListView& sender, const QMimeData& data, int x, int y, bool& accept)>
        OnDragOver;
    std::function<void(TVirtualListView& sender, const QMimeData& data, int x, int y)> OnDragDrop;
    // Runs a drag that starts (default: QDrag::exec with move and copy).
    std::function<void(QDrag& drag)> ExecuteDrag;

    // ---- used by the views and the model ----
    // Asks the owner for a cell; exceptions go to the application's handler.
    TODItemInfo GetItemInfo(int row, int column, int mask) const;
    // Raises an event, handing an exception to the application's handler.
    void Raise(const std::function<void()>& call) const;
    const platform::ui::TImageList* RowImages() const;
    Qt::Alignment ColumnAlignment(int column) const;
    void ApplyColumn(int index);
    bool AllowChanging(int item, TItemChange change);
    void StateChanged(const QItemSelection& selected, const QItemSelection& deselected);
    void KeyboardSearch(const QString& search);
    bool BeginEdit(int row);
    void EditStarted() { m_editStarted = true; }
    void EndEdit(int row, const QString& text);
    void PaintStarts(QAbstractItemView* view);
    void MousePressed(QAbstractItemView* view, QMouseEvent* event, bool& handled);
    bool DragAllowed() const { return m_dragAllowed; }
    void StartDrag();
    void DragEnter(QAbstractItemView* view, QDragEnterEvent* event);
    void DragMove(QAbstractItemView* view, QDragMoveEvent* event);
    void DragLeave();
    void Drop(QAbstractItemView* view, QDropEvent* event);
    void ContextMenu(QAbstractItemView* view, QContextMenuEvent* event);
    bool FullRowSelect() const { return (m_extendedStyles & lvxFullRowSelect) != 0; }

private:
    friend class TVirtualListColumns;

    void ApplyViewStyle();
    void ApplySelectionMode();

    TVirtualListColumns m_columnList;
    TVirtualListModel* m_model = nullptr;
    QStackedWidget* m_stack = nullptr;
    QTreeView* m_report = nullptr;
    QListView* m_icons = nullptr;
    QItemSelectionModel* m_selection = nullptr;

    TViewStyle m_viewStyle = vsIcon;
    unsigned m_extendedStyles = 0;
    bool m_readOnly = false;
    bool m_multiSelect = false;
    bool m_hideSelection = true;
    bool m_showColumnHeaders = true;
    bool m_columnClick = true;
    TVirtualIconOptions m_iconOptions;
    const platform::ui::TImageList* m_largeImages = nullptr;
    const platform::ui::TImageList* m_smallImages = nullptr;
    const platform::ui::TImageList* m_stateImages = nullptr;
    TDragMode m_dragMode = dmManual;
    QMenu* m_popupMenu = nullptr;
    bool m_saveSettings = false;
    bool m_settingsRestored = false;

    std::set<int> m_cutRows;
    int m_dropTarget = -1;
    int m_enteredDropTarget = -1;
    bool m_dragAllowed = false;
    bool m_applyingColumns = false;
    bool m_editStarted = false;

protected:
    void showEvent(QShowEvent* event) override;
};

} // namespace vorlix::console
