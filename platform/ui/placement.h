// placement.h - window placement and list-view column widths kept per user between runs, in
// the registry under HKEY_CURRENT_USER:
//   product key + "\Forms\" + form name                  "Left", "Top", "Width", "Height"
//                                                          (the normal-state rectangle, in
//                                                          pixels) and "State" (one byte: 0
//                                                          normal, 1 minimised, 2 maximised)
//   product key + "\Forms\" + form name + "\" + list view "ColumnWidth0", "ColumnWidth1", ...
// A form's name is its object name; a list view's form is the window holding it, or the
// console's main window ("FormConsole") when it stands alone. Windows restore when they open
// and save when they close. Main thread.
#pragma once

#include <string>

class QAbstractItemView;
class QWidget;

namespace vorlix::platform::ui {

// The registry key of a form's placement / of a list view's columns (below HKEY_CURRENT_USER).
std::string FormPlacementKey(const QWidget* form);
std::string ListViewColumnsKey(const QAbstractItemView* listView);

// Sets the form to the normal state, then each stored value that exists: the rectangle's
// parts, then the window state. Errors are ignored: the form keeps its design placement.
void RestoreFormPlacement(QWidget* form);
// Stores the rectangle the form returns to in the normal state (also while it is minimised or
// maximised) and its window state. Errors are ignored.
void SaveFormPlacement(QWidget* form);

// The widths of the list view's columns (a tree or table view's header sections), in column
// order. Saving lets a registry error reach the caller; restoring ignores errors, and the
// first missing value ends it (later columns keep their widths).
void SaveListViewColumns(QAbstractItemView* listView);
void RestoreListViewColumns(QAbstractItemView* listView);
// Saves them for a form that closes: a registry that cannot be written loses only the widths.
void SaveListViewColumnsQuietly(QAbstractItemView* listView);
// The same for an owner-data list view (a view over a model that supplies its rows on
// demand), under the same key; saving it ignores registry errors too.
void SaveVirtualListColumns(QAbstractItemView* listView);
void RestoreVirtualListColumns(QAbstractItemView* listView);

// Scales the list view's position and size from 96 pixels per inch to its form's.
void ScaleListViewBounds(QWidget* listView);

} // namespace vorlix::platform::ui
