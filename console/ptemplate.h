// ptemplate.h - the property dialog of a template or script: the properties its folder's
// "props.ini" declares for it (its own section, else the one of its name before "~"), one row
// each with a value picked from the declared options or typed (when the options allow free
// entry, "?"), the notes of the row in focus, and the values written back into the caller's
// "name=value" list on OK (an empty value removes the name). Main thread.
#pragma once

#include "console/propdialog.h"
#include "script/templateprops.h"

#include <string>
#include <vector>

class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QScrollArea;
class QWidget;

namespace vorlix::platform {
class TStrings;
} // namespace vorlix::platform

namespace vorlix::storage {
class TAFSDatabase;
} // namespace vorlix::storage

namespace vorlix::console {

class TFormPropertiesTemplate : public TPropertyDialog {
public:
    // fileName: the template or script as a database path ("templates\weekly~list1.tpl",
    // "scripts\backup.vqs"); properties: the declared properties; variables: the caller's list.
    TFormPropertiesTemplate(const std::string& fileName,
                            std::vector<script::TDeclaredProperty> properties,
                            platform::TStrings& variables, QWidget* parent = nullptr);

    void LoadSettings() override;
    void ApplySettings() override;

    // One row: the name box and the value control (an edit or a drop-down).
    struct TRow {
        QLineEdit* Name = nullptr;
        QLineEdit* Edit = nullptr;
        QComboBox* Combo = nullptr;
        bool FreeEntry = false;
        std::vector<std::string> Options;
        std::string Notes;
    };
    const std::vector<TRow>& Rows() const { return m_rows; }
    // The text of a row's value control.
    std::string RowValue(std::size_t row) const;

    QTabWidget* PageControl = nullptr;
    QScrollArea* ScrollBox = nullptr;
    QPlainTextEdit* MemoNotes = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildRows();

    std::vector<script::TDeclaredProperty> m_properties;
    platform::TStrings& m_variables;
    std::vector<TRow> m_rows;
    QWidget* m_rowsHost = nullptr;
};

// The entry routine: true when OK was pressed (the values are then in variables). The
// process's database unless another is given.
bool EditTemplateProperties(const std::string& fileName, platform::TStrings& variables,
                            storage::TAFSDatabase* database = nullptr);

} // namespace vorlix::console
