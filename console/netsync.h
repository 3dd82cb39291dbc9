// netsync.h - the "Synchronised Online Times" dialog (TFormSynchronisation): the weekly grid of
// network mode 3, one cell per quarter of an hour of each weekday (28 columns, Sunday first,
// after a column of hour labels) and one row per hour. A press toggles a cell and dragging
// with the button held gives the cells passed over the same value; a press on an hour label
// sets the whole row to the opposite of its first cell; a key toggles the selected cell (an
// hour label: its row). "&Done" writes every cell into the configuration's grid
// (TConfigNetworkSync::SetSlot, bit = quarter + 4 x (day - 1)) under the configuration lock;
// "&Cancel" writes nothing. Main thread only.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QStatusBar>
#include <QWidget>

#include <array>
#include <string>

namespace vorlix::storage {
class TConfig;
}

namespace vorlix::console {

// Minutes since midnight as "hh:nn" (two-digit hours and minutes), wrapping at a day.
std::string FormatClockMinutes(int minutes);

// The span a cell stands for, as the status bar shows it: "01:00 - 02:00" for the hour label
// of row 1 ("23:00 - 00:00" for the last), "Monday 01:15 - 01:30" for column 6 of row 1.
std::string SyncCellSpan(int column, int row);

class TSyncGrid;

class TFormSynchronisation : public QDialog {
public:
    static constexpr int kColumns = 29; // the hour labels and 7 x 4 quarters
    static constexpr int kRows = 24;
    static constexpr const char* kOutsideHint = "Click on the grid to toggle a time block";

    explicit TFormSynchronisation(QWidget* parent = nullptr);

    // The grid of the configuration into the cells (under its lock).
    void LoadGrid(const storage::TConfig& config);
    // Every cell into the configuration's grid (under its lock); the configuration is marked
    // changed.
    void StoreGrid(storage::TConfig& config) const;

    // Cell (column 1..28, row 0..23).
    bool Cell(int column, int row) const;
    void SetCell(int column, int row, bool on);

    TSyncGrid* DrawGrid = nullptr;
    QStatusBar* StatusBar = nullptr;
    QPushButton* ButtonDone = nullptr;
    QPushButton* ButtonCancel = nullptr;

protected:
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    friend class TSyncGrid;
    void ShowSpan(int column, int row);

    std::array<std::array<bool, kColumns>, kRows> m_cells{};
};

// The drawn grid of the dialog.
class TSyncGrid : public QWidget {
public:
    explicit TSyncGrid(TFormSynchronisation& form);

    // The pixel bounds of a cell within the grid, worked out from the grid's size.
    QRect CellRect(int column, int row) const;
    // The cell under a point: false outside every cell.
    bool CellAt(const QPoint& point, int& column, int& row) const;

    int SelectedColumn() const { return m_column; }
    int SelectedRow() const { return m_row; }
    void Select(int column, int row);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // A press or key on a cell: a quarter toggles, an hour label sets its row.
    void Toggle(int column, int row);
    int ColumnLeft(int column) const;
    int ColumnWidth(int column) const;
    int RowHeight() const;

    TFormSynchronisation& m_form;
    int m_column = 1;
    int m_row = 0;
    bool m_dragging = false;
    bool m_dragValue = false;
};

// Runs the dialog on the server's configuration: true when closed with "&Done".
bool EditNetworkSync();
bool EditNetworkSync(storage::TConfig& config, QWidget* parent = nullptr);

} // namespace vorlix::console
