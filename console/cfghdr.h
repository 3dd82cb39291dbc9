// cfghdr.h - "Configure Visible Fields": chooses and orders the columns of the console's list
// for its column header class. "Available Fields" offers the columns the class allows that are
// not shown (each 100 pixels wide); "Fields to Display" holds the shown ones with their widths.
// Entries move between the lists with the arrow buttons or by dragging, and within "Fields to
// Display" by dragging or "Move Up" / "Move Down". OK rebuilds the list's columns in that order.
// Main thread only.
#pragma once

#include <QDialog>
#include <QListWidget>
#include <QPushButton>

#include <string>
#include <vector>

namespace vorlix::console {

class TVirtualListColumns;
class TVirtualListView;

// Whether the header class offers the column of that caption.
bool HeaderClassAllowsColumn(int headerClass, const std::string& caption);
// The alignment a chosen column gets: right for dates, times, sizes and counts.
Qt::Alignment ColumnAlignmentOf(const std::string& caption);

class TFormConfigHeader;

// A list of the chooser: starts dragging by itself and takes drops from either list.
class TFieldList : public QListWidget {
public:
    TFieldList(TFormConfigHeader& form, QWidget* parent);

protected:
    void startDrag(Qt::DropActions supportedActions) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    TFormConfigHeader& m_form;
};

class TFormConfigHeader : public QDialog {
public:
    explicit TFormConfigHeader(QWidget* parent = nullptr);

    // Fills both lists from the columns shown and the class's allowed ones.
    void Load(int headerClass, const TVirtualListColumns& columns);
    // Replaces the columns by the entries of "Fields to Display".
    void Apply(TVirtualListColumns& columns) const;

    // The width remembered for an entry.
    static int EntryWidth(const QListWidgetItem& item);

    void FormShow();
    void ListAvailableClick();
    void ListDisplayClick();
    void ButtonAddClick();
    void ButtonAddAllClick();
    void ButtonRemoveClick();
    void ButtonRemoveAllClick();
    void ButtonUpClick();
    void ButtonDownClick();
    // Whether a drag from source may end on target (both are the chooser's lists).
    bool ListDisplayDragOver(QObject* source, QObject* target) const;
    // A drop at the point (target's viewport coordinates): onto the entry under it, else at the
    // end.
    void ListDisplayDragDrop(QListWidget& source, QPoint at);
    void ListAvailableDragDrop(QListWidget& source, QPoint at);

    // The move shared by the buttons and dragging: the selected (or all) entries of source go
    // into target at the position when it lies inside target, else to its end.
    void MoveEntries(QListWidget& source, QListWidget& target, int position, bool all);
    void RefreshButtons();

    QListWidget* ListAvailable = nullptr;
    QListWidget* ListDisplay = nullptr;
    QPushButton* ButtonAdd = nullptr;
    QPushButton* ButtonAddAll = nullptr;
    QPushButton* ButtonRemove = nullptr;
    QPushButton* ButtonRemoveAll = nullptr;
    QPushButton* ButtonUp = nullptr;
    QPushButton* ButtonDown = nullptr;
    QPushButton* ButtonOK = nullptr;
    QPushButton* ButtonCancel = nullptr;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void DropOn(QListWidget& source, QListWidget& target, QPoint at);
};

// Runs the chooser for the list's columns; true when OK changed them.
bool ShowColumnChooser(int headerClass, TVirtualListView& listView);

} // namespace vorlix::console
