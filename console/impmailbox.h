// impmailbox.h - mailboxes created in bulk from a file: the configuration's INI export (its
// mailbox, list and archive sections, picked from a list) or comma-separated text (one mailslot
// per line, the columns assigned to name, description and password in a grid). Both place the
// new mailslots in the given mail group. A name from a file becomes a store path, so a name
// that the mailslot dialogs' rule refuses is never created: the INI import asks for another
// (as for a taken name), the CSV import skips the row and reports it afterwards.
// Main thread only.
#pragma once

#include "console/propdialog.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPoint>
#include <QPushButton>
#include <QTableWidget>
#include <QTreeWidget>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vorlix::storage {
class TConfig;
class TConfigINI;
} // namespace vorlix::storage

namespace vorlix::console {

// The rename dialog for a taken (or unusable) name: true with the name replaced when closed
// with OK, false with it unchanged when cancelled.
bool AskNewMailboxName(storage::TConfig& config, std::string& name);

// Both imports; the file is picked by the console. Errors end in a message box.
void ImportMailboxesFromINI(storage::TConfig& config, const std::string& fileName,
                            std::int32_t mailGroup);
void ImportMailboxesFromCSV(storage::TConfig& config, const std::string& fileName,
                            std::int32_t mailGroup);

class TFormRenameMailbox : public TPropertyDialog {
public:
    explicit TFormRenameMailbox(storage::TConfig& config, QWidget* parent = nullptr);
    // Shows the taken name and the suggestion.
    void SetName(const std::string& name);
    void EditNewChange();

    QLabel* LabelTop = nullptr;
    QLineEdit* EditOld = nullptr;
    QLineEdit* EditNew = nullptr;

private:
    storage::TConfig& m_config;
};

class TFormImportMailboxINI : public TPropertyDialog {
public:
    explicit TFormImportMailboxINI(storage::TConfig& config, QWidget* parent = nullptr);
    ~TFormImportMailboxINI() override;

    // Reads the file (throws on an unreadable one) and fills the list; false when it holds no
    // mailbox, list or archive section.
    bool LoadFrom(const std::string& fileName);
    // Load, the error box or the dialog, the import on Import.
    void ImportFrom(const std::string& fileName, std::int32_t mailGroup);
    // Creates the selected items' mailslots in list order; the names of those that could not
    // join the configuration are given back.
    std::vector<std::string> ImportSelected(std::int32_t mailGroup);
    void ExtListViewChange();

    QTreeWidget* ExtListView = nullptr;
    QLabel* LabelStatus = nullptr;

private:
    storage::TConfig& m_config;
    std::unique_ptr<storage::TConfigINI> m_ini;
};

class TFormImportMailboxCSV : public TPropertyDialog {
public:
    explicit TFormImportMailboxCSV(storage::TConfig& config, QWidget* parent = nullptr);

    // LoadCSVIntoGrid and the template box; throws on an unreadable file.
    void LoadFrom(const std::string& fileName);
    void ImportFrom(const std::string& fileName, std::int32_t mailGroup);
    // Creates a mailslot per grid row; the problems (rows skipped, names refused by the
    // configuration), one line each, are given back.
    std::vector<std::string> ImportRows(std::int32_t mailGroup);
    void CheckColumnMenu(const QString& heading);
    // A press on the cell; in row 0 the heading menu opens at the global position.
    void StringGridMouseDown(int row, int column, const QPoint& globalPos);
    void SetClickedHeading(const QString& heading);

    QTableWidget* StringGrid = nullptr;
    QComboBox* ComboMailbox = nullptr;
    QMenu* PopupMenu = nullptr;
    QAction* PMailbox = nullptr;
    QAction* PName = nullptr;
    QAction* PPassword = nullptr;
    QAction* PNotAssigned = nullptr;

private:
    storage::TConfig& m_config;
    int m_clickedColumn = 0;
};

// Fills the grid: one column to start, a row per line (row k for line k), the line's fields
// split at commas with quotes grouping and empty fields dropped, columns widened to their text,
// headings "Mailbox" then "(Not Assigned)" in row 0. Throws on an unreadable file.
void LoadCSVIntoGrid(const std::string& fileName, QTableWidget* grid);

} // namespace vorlix::console
