// placement.cpp - window placement and column widths in the per-user registry.
#include "platform/ui/placement.h"

#include "platform/registry.h"
#include "platform/ui/controls.h"

#include <QHeaderView>
#include <QTableView>
#include <QTreeView>
#include <QWidget>

#include <cstdint>
#include <optional>

namespace vorlix::platform::ui {
namespace {

// Carries window rectangles, window states and column widths between widgets and the registry. The
// keys are built from object names, so renaming a form or list cuts it off from its stored values.
// Restoring lays the values it finds over the widget's present geometry or widths and leaves the
// rest alone. SaveListViewColumns is the one save that throws; the quiet and virtual-list variants
// wrap the same code. ScaleListViewBounds stands apart and touches no registry.
constexpr const char* kFormsKey = "\\Forms\\";
constexpr const char* kConsoleFormName = "FormConsole";

// Gives null for a view that is neither a tree nor a table; saving and restoring both take that as
// nothing to do.
QHeaderView* ColumnHeader(QAbstractItemView* listView) {
    if (auto* tree = qobject_cast<QTreeView*>(listView)) {
        return tree->header();
    }
    if (auto* table = qobject_cast<QTableView*>(listView)) {
        return table->horizontalHeader();
    }
    return nullptr;
}

std::optional<int> QueryInteger(TRegistry& registry, const char* name) {
    if (const auto value = registry.QueryDWord(name)) {
        // The signed cast brings back negative positions, as on a monitor left of the primary one:
        // 0xFFFFFFF8 becomes -8.
        return static_cast<std::int32_t>(*value);
    }
    return std::nullopt;
}

} // namespace

std::string FormPlacementKey(const QWidget* form) {
    return std::string(kProductKey) + kFormsKey + form->objectName().toStdString();
}

std::string ListViewColumnsKey(const QAbstractItemView* listView) {
    const QWidget* form = listView->window();
    // window() returns the widget itself when no window holds it, which is how a list standing
    // alone is recognised.
    const std::string formName =
        form == listView ? kConsoleFormName : form->objectName().toStdString();
    return std::string(kProductKey) + kFormsKey + formName + "\\" +
           listView->objectName().toStdString();
}

void RestoreFormPlacement(QWidget* form) {
    try {
        form->setWindowState(Qt::WindowNoState);
        TRegistry registry(HKEY_CURRENT_USER);
        if (!registry.OpenKeyReadOnly(FormPlacementKey(form))) {
            return;
        }
        QRect rect = form->geometry();
        // moveLeft and moveTop keep the size, and setWidth and setHeight keep the top left corner,
        // so each value acts alone. From (100, 100) 300 x 200, a stored Left of 40 and Width of
        // 500 give (40, 100) 500 x 200.
        if (const auto left = QueryInteger(registry, "Left")) {
            rect.moveLeft(*left);
        }
        if (const auto top = QueryInteger(registry, "Top")) {
            rect.moveTop(*top);
        }
        if (const auto width = QueryInteger(registry, "Width")) {
            rect.setWidth(*width);
        }
        if (const auto height = QueryInteger(registry, "Height")) {
            rect.setHeight(*height);
        }
        // Set before the window state, so that a form reopened maximised has this rectangle to
        // return to.
        form->setGeometry(rect);
        if (const auto state = registry.QueryBinary("State"); state && !state->empty()) {
            if ((*state)[0] == 1) {
                form->setWindowState(Qt::WindowMinimized);
            } else if ((*state)[0] == 2) {
                form->setWindowState(Qt::WindowMaximized);
            }
        }
    } catch (...) {
        // The form keeps its design placement.
    }
}

void SaveFormPlacement(QWidget* form) {
    try {
        const Qt::WindowStates states = form->windowState();
        QRect rect = form->geometry();
        if ((states & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen)) &&
            form->normalGeometry().isValid()) {
            rect = form->normalGeometry();
        }
        // A window minimised from the maximised state carries both flags, and minimised wins. Full
        // screen alone is stored as 0, so such a form reopens in the normal state.
        const std::uint8_t state = (states & Qt::WindowMinimized)   ? 1
                                   : (states & Qt::WindowMaximized) ? 2
                                                                    : 0;
        TRegistry registry(HKEY_CURRENT_USER);
        if (!registry.OpenKey(FormPlacementKey(form), true)) {
            return;
        }
        registry.WriteInteger("Left", rect.left());
        registry.WriteInteger("Top", rect.top());
        registry.WriteInteger("Width", rect.width());
        registry.WriteInteger("Height", rect.height());
        registry.WriteBinaryData("State", &state, 1);
    } catch (...) {
        // A window that closes keeps closing.
    }
}

void SaveListViewColumns(QAbstractItemView* listView) {
    QHeaderView* header = ColumnHeader(listView);
    if (header == nullptr) {
        return;
    }
    TRegistry registry(HKEY_CURRENT_USER);
    if (!registry.OpenKey(ListViewColumnsKey(listView), true)) {
        throw ERegistryException("Failed to create key " + ListViewColumnsKey(listView));
    }
    // The index is the logical one here and in resizeSection, so a column the user has dragged
    // elsewhere still gets its own width back.
    for (int column = 0; column < header->count(); ++column) {
        registry.WriteInteger("ColumnWidth" + std::to_string(column), header->sectionSize(column));
    }
}

void RestoreListViewColumns(QAbstractItemView* listView) {
    try {
        QHeaderView* header = ColumnHeader(listView);
        TRegistry registry(HKEY_CURRENT_USER);
        if (header == nullptr || !registry.OpenKeyReadOnly(ListViewColumnsKey(listView))) {
            return;
        }
        // The sections come from the model, so it must be set before this runs; with no columns
        // yet, nothing is restored.
        for (int column = 0; column < header->count(); ++column) {
            const std::string name = "ColumnWidth" + std::to_string(column);
            const auto width = QueryInteger(registry, name.c_str());
            if (!width) {
                break;
            }
            header->resizeSection(column, *width);
        }
    } catch (...) {
        // The columns keep their design widths.
    }
}

void SaveListViewColumnsQuietly(QAbstractItemView* listView) {
    try {
        SaveListViewColumns(listView);
    } catch (...) {
        // A list that closes keeps closing.
    }
}

void SaveVirtualListColumns(QAbstractItemView* listView) {
    SaveListViewColumnsQuietly(listView);
}

void RestoreVirtualListColumns(QAbstractItemView* listView) {
    RestoreListViewColumns(listView);
}

void ScaleListViewBounds(QWidget* listView) {
    // Works from the present geometry, so it must run once per list: at 144 dots per inch a left
    // of 100 becomes 150, and a second call would make it 225.
    const int dpi = listView->window()->logicalDpiY();
    const QRect bounds = listView->geometry();
    listView->setGeometry(ScalePixelsAt(bounds.left(), dpi), ScalePixelsAt(bounds.top(), dpi),
                          ScalePixelsAt(bounds.width(), dpi), ScalePixelsAt(bounds.height(), dpi));
}

} // namespace vorlix::platform::ui
