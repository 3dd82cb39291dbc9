// custbb.h - "Customise the Toolbar": edits copies of the console buttons, the toolbar's
// buttons and dividers on the "Toolbar" page and the "Commands" menu's items and separators on
// the "Custom Menu" page. "&Done" replaces the configuration's list by the copies (toolbar
// first, then menu) and rebuilds the command bar; "&Cancel" drops them. "De&faults" resets the
// configuration's list at once. Main thread only.
#pragma once

#include "storage/configbutton.h"

#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>

#include <functional>
#include <memory>
#include <vector>

namespace vorlix::storage {
class TConfig;
}

namespace vorlix::console {

class TFormButtonBar : public QDialog {
public:
    using TButtons = std::vector<std::shared_ptr<storage::TConfigButton>>;

    TFormButtonBar(storage::TConfig& config, QWidget* parent = nullptr);

    // Both pages from copies of the configuration's buttons.
    void Load();
    // The configuration's list becomes the toolbar page's copies, then the menu page's.
    void Apply();

    const TButtons& ToolbarEntries() const { return m_toolbar; }
    const TButtons& MenuEntries() const { return m_menu; }

    void ListBoxClick();
    void ListBoxMenuClick();
    void ListBoxDrawItem(QPainter& painter, const QRect& rect, bool menuPage, int index,
                         bool focused, bool selected) const;
    void ComboImageChange();
    void EditCaptionExit();
    void EditHintExit();
    void MemoScriptExit();
    void ComboImageExit();
    void EditCaptionMenuExit();
    void EditHintMenuExit();
    void MemoScriptMenuExit();
    void ButtonAddClick();
    void ButtonAddSepClick();
    void ButtonDeleteClick();
    void ButtonUpClick();
    void ButtonDownClick();
    void ButtonAddMenuClick();
    void ButtonMenuSepClick();
    void ButtonDeleteMenuClick();
    void ButtonUpMenuClick();
    void ButtonDownMenuClick();
    void ButtonDefaultsClick();
    void ButtonHelpClick();

    QTabWidget* PageControl = nullptr;
    QWidget* PageToolbar = nullptr;
    QWidget* PageMenu = nullptr;
    QListWidget* ListBox = nullptr;
    QListWidget* ListBoxMenu = nullptr;
    QLineEdit* EditCaption = nullptr;
    QLineEdit* EditHint = nullptr;
    QComboBox* ComboImage = nullptr;
    QPlainTextEdit* MemoScript = nullptr;
    QLineEdit* EditCaptionMenu = nullptr;
    QLineEdit* EditHintMenu = nullptr;
    QPlainTextEdit* MemoScriptMenu = nullptr;
    QPushButton* ButtonAdd = nullptr;
    QPushButton* ButtonAddSep = nullptr;
    QPushButton* ButtonDelete = nullptr;
    QPushButton* ButtonUp = nullptr;
    QPushButton* ButtonDown = nullptr;
    QPushButton* ButtonAddMenu = nullptr;
    QPushButton* ButtonMenuSep = nullptr;
    QPushButton* ButtonDeleteMenu = nullptr;
    QPushButton* ButtonUpMenu = nullptr;
    QPushButton* ButtonDownMenu = nullptr;
    QPushButton* ButtonDone = nullptr;
    QPushButton* ButtonCancel = nullptr;
    QPushButton* ButtonDefaults = nullptr;
    QPushButton* ButtonHelp = nullptr;

private:
    // The page's current entry when it is an editable one (a button or a menu item).
    storage::TConfigButton* EditableEntry(bool menuPage) const;
    void Append(bool menuPage, std::shared_ptr<storage::TConfigButton> entry);
    void DeleteSelected(bool menuPage);
    void MoveSelected(bool menuPage, bool up);
    void ShowEntry(bool menuPage);

    storage::TConfig& m_config;
    TButtons m_toolbar;
    TButtons m_menu;
};

// Runs the editor; on "&Done" the configuration's buttons are replaced and rebuild runs (the
// console's BuildCommandBar). True on "&Done".
bool ShowToolbarEditor(storage::TConfig& config, const std::function<void()>& rebuild);

} // namespace vorlix::console
