// netsync.cpp - the "Synchronised Online Times" grid.
#include "console/netsync.h"

#include "runtime/serverobjects.h"
#include "storage/config.h"
#include "storage/configuser.h"
#include "storage/datetime.h"
#include "storage/misc.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionFocusRect>
#include <QVBoxLayout>

#include <cmath>

namespace vorlix::console {
namespace {

// Edits a week of quarter-hour switches as a table of cells, held by the form apart from the
// configuration. EditNetworkSync loads the cells, runs the dialog and stores them only when it is
// accepted. The drawn grid holds just the selection and the drag state: it reads and sets cells
// through the form, and the form asks it to repaint a changed cell. Painting and hit testing both
// rest on CellRect, so a click lands on the cell that is seen there. The status bar follows the
// pointer or the selection through ShowSpan.
constexpr int kQuarterColumns = TFormSynchronisation::kColumns - 1;
// Where the hour labels end, from the grid's left edge.
constexpr int kLabelRight = 34;
// The grid's size: 31 column units and 24 row units of whole pixels.
constexpr int kGridWidth = 31 * 18;
// The 31 units across are 3 for the hour labels and 1 for each of the 28 quarters, giving 558 by
// 408 pixels.
constexpr int kGridHeight = 24 * 17;

// Light yellow for Monday, Wednesday and Friday: blue 0xD0, green and red 0xFF.
const QColor kOddDayColour(0xFF, 0xFF, 0xD0);

} // namespace

std::string FormatClockMinutes(int minutes) {
    // The C++ remainder keeps the sign, so a day is added and the remainder taken again: -15
    // becomes 1425, shown as 23:45, and 1440 becomes 0, shown as 00:00.
    const int inDay = ((minutes % 1440) + 1440) % 1440;
    return storage::FormatText("%02d:%02d", inDay / 60, inDay % 60);
}

std::string SyncCellSpan(int column, int row) {
    if (column == 0) {
        return storage::FormatText("%s - %s", FormatClockMinutes(row * 60).c_str(),
                                   FormatClockMinutes((row + 1) * 60).c_str());
    }
    // Column 28 of row 23 gives day 6, quarter 3 and start 1380 + 45 = 1425, so the span reads
    // 23:45 - 00:00. The day indexes the names directly, so the column must lie in 0..28.
    const int day = (column - 1) / 4;
    const int quarter = (column - 1) % 4;
    const int start = row * 60 + quarter * 15;
    return storage::FormatText("%s %s - %s", storage::kLongDayNames[day],
                               FormatClockMinutes(start).c_str(),
                               FormatClockMinutes(start + 15).c_str());
}

// ---- The form ----------------------------------------------------------------------------------

TFormSynchronisation::TFormSynchronisation(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("FormSynchronisation"));
    setWindowTitle(QStringLiteral("Synchronised Online Times"));
    setModal(true);
    // Without tracking, Qt sends moves only while a button is held, and the hint would not come
    // back when the pointer leaves the grid.
    setMouseTracking(true);

    DrawGrid = new TSyncGrid(*this);
    DrawGrid->setObjectName(QStringLiteral("DrawGrid"));
    ButtonDone = new QPushButton(QStringLiteral("&Done"), this);
    ButtonDone->setObjectName(QStringLiteral("ButtonDone"));
    ButtonDone->setDefault(true);
    ButtonCancel = new QPushButton(QStringLiteral("&Cancel"), this);
    ButtonCancel->setObjectName(QStringLiteral("ButtonCancel"));
    StatusBar = new QStatusBar(this);
    StatusBar->setObjectName(QStringLiteral("StatusBar"));
    StatusBar->setSizeGripEnabled(false);
    connect(ButtonDone, &QPushButton::clicked, this, [this] { accept(); });
    connect(ButtonCancel, &QPushButton::clicked, this, [this] { reject(); });

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ButtonDone);
    buttons->addWidget(ButtonCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(DrawGrid, 0, Qt::AlignHCenter);
    layout->addLayout(buttons);
    layout->addWidget(StatusBar);
    StatusBar->showMessage(QString::fromLatin1(kOutsideHint));
}

// Copies the slots into the form's own cells, so the lock is not held while the user edits. With
// no grid in the configuration a default-built one is read instead, and none is added to the
// configuration. Column 0 holds labels, so cell column 1 is slot column 0.
void TFormSynchronisation::LoadGrid(const storage::TConfig& config) {
    config.WithObjects([this](const storage::TConfigObjects& objects) {
        const storage::TConfigNetworkSync empty;
        const storage::TConfigNetworkSync& grid =
            objects.m_NetworkSync ? *objects.m_NetworkSync : empty;
        for (int row = 0; row < kRows; ++row) {
            for (int column = 1; column < kColumns; ++column) {
                m_cells[row][column] = grid.GetSlot(column - 1, row);
            }
        }
    });
    DrawGrid->update();
}

// Creates the configuration's grid if there is none yet, then writes all 28 x 24 = 672 slots,
// changed or not. The configuration is marked changed after the locked section has ended, even if
// no slot differs.
void TFormSynchronisation::StoreGrid(storage::TConfig& config) const {
    config.WithObjects([this](storage::TConfigObjects& objects) {
        if (!objects.m_NetworkSync) {
            objects.m_NetworkSync = std::make_shared<storage::TConfigNetworkSync>();
        }
        for (int row = 0; row < kRows; ++row) {
            for (int column = 1; column < kColumns; ++column) {
                objects.m_NetworkSync->SetSlot(column - 1, row, m_cells[row][column]);
            }
        }
    });
    config.MarkChanged();
}

// The label column and anything outside the table read as off, so callers need no range check of
// their own; SetCell likewise ignores such positions.
bool TFormSynchronisation::Cell(int column, int row) const {
    if (column < 1 || column >= kColumns || row < 0 || row >= kRows) {
        return false;
    }
    return m_cells[row][column];
}

void TFormSynchronisation::SetCell(int column, int row, bool on) {
    if (column < 1 || column >= kColumns || row < 0 || row >= kRows) {
        return;
    }
    // An unchanged cell costs no repaint, which matters when a whole row is set at once.
    if (m_cells[row][column] != on) {
        m_cells[row][column] = on;
        DrawGrid->update(DrawGrid->CellRect(column, row));
    }
}

void TFormSynchronisation::ShowSpan(int column, int row) {
    StatusBar->showMessage(QString::fromStdString(SyncCellSpan(column, row)));
}

void TFormSynchronisation::mouseMoveEvent(QMouseEvent* event) {
    // The grid handles its own moves and does not pass them on, so this runs for the dialog's
    // surface around it and cannot wipe out a span just shown.
    StatusBar->showMessage(QString::fromLatin1(kOutsideHint));
    QDialog::mouseMoveEvent(event);
}

// ---- The grid ----------------------------------------------------------------------------------

TSyncGrid::TSyncGrid(TFormSynchronisation& form) : QWidget(&form), m_form(form) {
    setFixedSize(kGridWidth, kGridHeight);
    setMouseTracking(true);
    // Lets the grid take the keyboard focus by Tab and by click; keyPressEvent depends on it.
    setFocusPolicy(Qt::StrongFocus);
}

// A width without the grid line beside it. At 558 pixels the unit is 18: the labels take 54 and a
// quarter 17. Column 1 then starts at 55 and column 28 at 55 + 27 x 18 = 541, ending exactly at
// the right edge.
int TSyncGrid::ColumnWidth(int column) const {
    const double unit = width() / 31.0;
    return column == 0 ? static_cast<int>(std::lround(3 * unit))
                       : static_cast<int>(std::lround(unit)) - 1;
}

int TSyncGrid::RowHeight() const {
    // One pixel is kept for the line below: 408 / 24 = 17, so a row is 16 high.
    return static_cast<int>(std::lround(height() / 24.0)) - 1;
}

// The columns stand one grid line (1 pixel) apart.
int TSyncGrid::ColumnLeft(int column) const {
    if (column == 0) {
        return 0;
    }
    return ColumnWidth(0) + 1 + (column - 1) * (ColumnWidth(1) + 1);
}

QRect TSyncGrid::CellRect(int column, int row) const {
    return QRect(ColumnLeft(column), row * (RowHeight() + 1), ColumnWidth(column), RowHeight());
}

// Tries the rectangles one by one instead of dividing, so the lines between cells belong to no
// cell. On false, column and row keep the caller's values.
bool TSyncGrid::CellAt(const QPoint& point, int& column, int& row) const {
    for (int c = 0; c < TFormSynchronisation::kColumns; ++c) {
        for (int r = 0; r < TFormSynchronisation::kRows; ++r) {
            if (CellRect(c, r).contains(point)) {
                column = c;
                row = r;
                return true;
            }
        }
    }
    return false;
}

// Clamping lets the arrow keys pass a position one step outside the table: column 29 becomes 28.
// The old rectangle is taken before the selection moves, so that both the old and the new focus
// frame are repainted.
void TSyncGrid::Select(int column, int row) {
    const QRect before = CellRect(m_column, m_row);
    m_column = std::clamp(column, 0, TFormSynchronisation::kColumns - 1);
    m_row = std::clamp(row, 0, TFormSynchronisation::kRows - 1);
    update(before.adjusted(-1, -1, 1, 1));
    update(CellRect(m_column, m_row).adjusted(-1, -1, 1, 1));
    m_form.ShowSpan(m_column, m_row);
}

void TSyncGrid::Toggle(int column, int row) {
    if (column == 0) {
        // The row's first quarter decides for all 28: if it is off, the whole row goes on, even
        // where other quarters were on already.
        const bool on = !m_form.Cell(1, row);
        for (int c = 1; c < TFormSynchronisation::kColumns; ++c) {
            m_form.SetCell(c, row, on);
        }
        // Kept for a drag that starts on the label and moves on to quarters, which then get the
        // row's new value.
        m_dragValue = on;
        return;
    }
    m_dragValue = !m_form.Cell(column, row);
    m_form.SetCell(column, row, m_dragValue);
}

void TSyncGrid::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    // The dark ground stays visible in the one-pixel gaps between the cells and so forms the grid
    // lines.
    painter.fillRect(rect(), palette().color(QPalette::Dark));
    for (int row = 0; row < TFormSynchronisation::kRows; ++row) {
        for (int column = 0; column < TFormSynchronisation::kColumns; ++column) {
            const QRect cell = CellRect(column, row);
            if (!cell.intersects(event->rect())) {
                continue;
            }
            if (column == 0) {
                painter.fillRect(cell, palette().color(QPalette::Button));
                painter.setPen(palette().color(QPalette::ButtonText));
                const QRect text(0, cell.top(), kLabelRight, cell.height());
                painter.drawText(text, Qt::AlignRight | Qt::AlignVCenter,
                                 QStringLiteral("%1:00").arg(row));
            } else {
                const int day = (column - 1) / 4;
                const QColor colour = day % 2 == 0 ? QColor(Qt::white) : kOddDayColour;
                painter.fillRect(cell, colour);
                // Four pixels are left free on each side, so a cell of 17 by 16 gets a mark of 9
                // by 8. The validity test below skips the mark if a cell is too small for it.
                const QRect inner = cell.adjusted(1 + 3, 1 + 3, -(1 + 3), -(1 + 3));
                if (m_form.Cell(column, row) && inner.isValid()) {
                    painter.fillRect(inner, Qt::black);
                }
            }
            if (column == m_column && row == m_row) {
                QStyleOptionFocusRect focus;
                focus.initFrom(this);
                focus.rect = cell.adjusted(1, 1, -1, -1);
                style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &painter, this);
                if (!hasFocus()) {
                    // Without the keyboard focus the style may draw nothing: a plain frame then.
                    painter.setPen(QPen(Qt::gray, 1, Qt::DotLine));
                    painter.setBrush(Qt::NoBrush);
                    // A one-pixel outline reaches one pixel beyond the rectangle's width and
                    // height, hence the reduction to stay inside the cell.
                    painter.drawRect(cell.adjusted(0, 0, -1, -1));
                }
            }
        }
    }
}

void TSyncGrid::mousePressEvent(QMouseEvent* event) {
    int column = 0;
    int row = 0;
    if (event->button() != Qt::LeftButton || !CellAt(event->position().toPoint(), column, row)) {
        QWidget::mousePressEvent(event);
        return;
    }
    // Selecting first makes this the current cell, so small moves within it do not count as a
    // drag. Toggle then fixes the value that the drag will spread.
    Select(column, row);
    Toggle(column, row);
    m_dragging = true;
}

void TSyncGrid::mouseMoveEvent(QMouseEvent* event) {
    int column = 0;
    int row = 0;
    // With the button held Qt keeps sending moves from outside the grid; those, and points on a
    // grid line, change nothing.
    if (!CellAt(event->position().toPoint(), column, row)) {
        return;
    }
    m_form.ShowSpan(column, row);
    // Acts only on entering another cell. Hour labels are skipped, so dragging across them cannot
    // set a row, and the button state is tested as well as the drag flag.
    if (m_dragging && (event->buttons() & Qt::LeftButton) && column != 0 &&
        (column != m_column || row != m_row)) {
        Select(column, row);
        m_form.SetCell(column, row, m_dragValue);
    }
}

void TSyncGrid::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        m_dragging = false;
    }
    QWidget::mouseReleaseEvent(event);
}

// Moves go through Select, which does the clamping, so no case tests for an edge.
void TSyncGrid::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Left:
        Select(m_column - 1, m_row);
        return;
    case Qt::Key_Right:
        Select(m_column + 1, m_row);
        return;
    case Qt::Key_Up:
        Select(m_column, m_row - 1);
        return;
    case Qt::Key_Down:
        Select(m_column, m_row + 1);
        return;
    case Qt::Key_Home:
        Select(0, m_row);
        return;
    case Qt::Key_End:
        Select(TFormSynchronisation::kColumns - 1, m_row);
        return;
    default:
        break;
    }
    const QString text = event->text();
    // Any printable character toggles, the space included. Enter and Escape carry control
    // characters below 0x20 and go on to the dialog, where they press the default button or
    // cancel.
    if (!text.isEmpty() && text.at(0).unicode() >= 0x20 && text.at(0).unicode() != 0x7F) {
        Toggle(m_column, m_row);
        return;
    }
    QWidget::keyPressEvent(event);
}

// ---- Entry routines
// ------------------------------------------------------------------------------

bool EditNetworkSync(storage::TConfig& config, QWidget* parent) {
    TFormSynchronisation form(parent);
    // Loading has to come before exec, which returns only when the dialog closes; the cells start
    // out all off.
    form.LoadGrid(config);
    if (form.exec() != QDialog::Accepted) {
        return false;
    }
    form.StoreGrid(config);
    return true;
}

bool EditNetworkSync() {
    storage::TConfig* config = runtime::ServerConfig();
    // Without a configuration no dialog appears, and the result is the same as for a cancelled
    // one.
    if (config == nullptr) {
        return false;
    }
    return EditNetworkSync(*config);
}

} // namespace vorlix::console
