// winlist.h - TFormWindowList, "List of open windows" (the "&Windows" menu's "&More..."): the
// main form's open windows by caption. "&View" (exactly one selected) answers that window;
// "&Close" closes every selected window, from the last, and takes it off the list; "&Done"
// answers none. Main thread only.
#pragma once

#include <QDialog>
#include <QListWidget>
#include <QPushButton>

namespace vorlix::console {

class TFormWindowList : public QDialog {
public:
    explicit TFormWindowList(QWidget* parent = nullptr);

    // The current window of the list (a window listed and still open), or nullptr.
    QWidget* CurrentWindow() const;
    void ButtonCloseClick();

    QListWidget* ListBox = nullptr;
    QPushButton* ButtonView = nullptr;
    QPushButton* ButtonClose = nullptr;
    QPushButton* ButtonDone = nullptr;

private:
    void ListBoxClick();
};

// The window chosen with "&View", or nullptr.
QWidget* ChooseOpenWindow();

} // namespace vorlix::console
