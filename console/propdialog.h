// propdialog.h - the pattern every property dialog follows. TPropertyDialog is a modal
// QDialog whose steps are member functions a test calls without running it: LoadSettings
// (object into controls), ValidateSettings (OK keeps the dialog open while it says no) and
// ApplySettings (controls back into the object, on OK only). Execute loads, runs modally and
// applies on OK; the entry routine of each dialog creates the form, calls Execute and frees it.
//
// A form ends its creation with FormCreated: "%s" in its caption and in the texts of its
// labels, buttons, group boxes and pages becomes the product name ("Vorlix!"), and its page
// controls become wide enough to show every tab's caption (once more when it is shown). The
// help topic is the form's Tag, or, on a form with pages, the active page's Tag when it has
// one; "&Help" and F1 open the documentation page of the form's area with it (helppages.h).
// The caption offers context help. While shown, the form is in the main form's list of open
// windows.
//
// Applying changes server settings through TConfig::ChangeSettings (an immutable snapshot
// swapped whole) and object lists under the configuration lock (TConfig::WithObjects); objects
// are held by shared_ptr, so removing one never frees it under a thread that uses it.
// Main thread only.
#pragma once

#include <QDialog>
#include <QHBoxLayout>
#include <QPushButton>
#include <QTabWidget>

namespace vorlix::console {

// The Tag of a form, a page or a control (0 when none was set).
void SetTag(QWidget* widget, int tag);
int TagOf(const QWidget* widget);

// Replaces "%s" by the product name in the window's caption and the texts of the labels,
// buttons, group boxes and pages below it.
void ReplaceProductName(QWidget* window);

class TPropertyDialog : public QDialog {
public:
    explicit TPropertyDialog(QWidget* parent = nullptr);
    ~TPropertyDialog() override;

    virtual void LoadSettings() {}
    virtual bool ValidateSettings() { return true; }
    virtual void ApplySettings() {}

    // LoadSettings, the modal run, ApplySettings on OK. True when OK was pressed.
    bool Execute();

    // The help topic of the active page, else of the form; opens its help.
    int HelpTopic() const;
    void ButtonHelpClick();

    // OK closes the dialog only when ValidateSettings agrees.
    void accept() override;

    QPushButton* ButtonOK = nullptr;
    QPushButton* ButtonCancel = nullptr;
    QPushButton* ButtonHelp = nullptr;

protected:
    // "&OK" (the default button), "&Cancel" and "&Help", right-aligned, wired to accept,
    // reject and ButtonHelpClick.
    QHBoxLayout* CreateStandardButtons();
    // The end of creation (see above).
    void FormCreated();

    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
};

} // namespace vorlix::console
