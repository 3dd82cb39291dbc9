// propfilter.h - the filter editor: EditFilter and TFormPropertiesFilter, the modal dialog
// behind the "Filter" buttons of the property dialogs. It shows a filter string
//     "(" mode ") " field " = " value "; " field " = " value ...
// (storage/msgclass.h reads it) as up to 18 rows of a field (ComboBox1..ComboBox18) and a
// value (Edit1..Edit18), and the mode as ComboMatch: "Any", "All", "None" ("~Any"), "Not All"
// ("~All"). What the format cannot carry (";" and "=", and in a field also blanks, "*" and "?")
// is removed as the user enters and leaves a row, and again when OK writes the string back.
//
// OK writes the rows that have both a field and a value, joined by "; ", after the mode word;
// no row with "Any" or "All" writes the empty filter (every message passes). Only the first 18
// conditions of a string of this format are shown and kept. A non-empty string that is not of
// the format (it does not begin with a mode word in parentheses and a blank) is shown as well
// as it can be, and handed back byte for byte when OK is pressed without an edit, so that
// nothing the editor cannot show is lost unless the user changes it. Main thread only.
#pragma once

#include "console/propdialog.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QTabWidget>

#include <array>
#include <string>
#include <vector>

namespace vorlix::console {

class TFormPropertiesFilter : public TPropertyDialog {
public:
    static constexpr int kRows = 18;
    // Rows that fit the scroll box without a scroll bar.
    static constexpr int kVisibleRows = 6;
    static constexpr int kRowPitch = 23;
    static constexpr int kHelpContext = 22100;

    explicit TFormPropertiesFilter(QWidget* parent = nullptr);

    // Loads the string, shows the form modally and, on OK, writes the new string into it. True
    // on OK; on Cancel the string is left as it was.
    bool EditFilterString(std::string& filter);

    // The steps of EditFilterString, for callers that drive the form themselves.
    void LoadFilter(const std::string& filter);
    // The string OK writes back.
    std::string FilterString() const;

    // Handlers.
    void SettingExit(QWidget* control);
    void ComboBoxChange(int row);
    void ButtonClearClick();
    // Rows shown, edit widths, the scroll bar and the edits' enabling.
    void LayoutRows();

    // One more than the last row holding text, at most 18; 1 when all are empty.
    int RowsShown() const;
    // The scroll box's vertical range in pixels; 0 while it has no scroll bar.
    int ScrollRange() const;

    QTabWidget* PageControl = nullptr;
    QWidget* TabSheetFilter = nullptr;
    QLabel* LabelDescription = nullptr;
    QLabel* LabelCriteria = nullptr;
    QScrollArea* ScrollBox = nullptr;
    std::array<QComboBox*, kRows> ComboBoxes{};
    std::array<QLineEdit*, kRows> Edits{};
    QLabel* LabelMatch = nullptr;
    QComboBox* ComboMatch = nullptr;
    QPushButton* ButtonClear = nullptr;

protected:
    void LoadSettings() override;
    void ApplySettings() override;

private:
    struct TRowTexts {
        std::vector<std::string> texts;
        int match = 0;
        bool operator==(const TRowTexts&) const = default;
    };
    TRowTexts CurrentTexts() const;

    QWidget* m_rowPanel = nullptr;
    std::string* m_filter = nullptr;
    std::string m_loaded;
    bool m_loadedOfFormat = true;
    TRowTexts m_loadedTexts;
};

// Creates the form captioned "Filter (" + caption + ")", edits the filter and frees the form.
// True when OK was pressed (the filter then holds the new string).
bool EditFilter(const std::string& caption, std::string& filter);

// Whether a filter string is of the editor's format: empty, or a mode word "(Any)", "(All)",
// "(~Any)" or "(~All)" (any letter case) followed by a blank.
bool IsFilterOfEditorFormat(const std::string& filter);

} // namespace vorlix::console
