// about.h - the About window "About Vorlix!" (TFormAbout): the product's name, "Version %s (%s)"
// with the program's version text and the date of the program file ("ddd d mmm, yyyy", read
// once when the window is made), and who makes it. "&OK" hides it; it lives as long as the
// program and is in the main form's list of open windows while shown. Main thread only.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QPushButton>

#include <string>

namespace vorlix::console {

// "Version %s (%s)": the version text and the file date of the program.
std::string AboutVersionText();

class TFormAbout : public QDialog {
public:
    explicit TFormAbout(QWidget* parent = nullptr);

    // Shows the window, brought to the front.
    void ShowAbout();

    QLabel* LabelProduct = nullptr;
    QLabel* LabelVersion = nullptr;
    QLabel* LabelMaker = nullptr;
    QPushButton* ButtonOK = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
};

} // namespace vorlix::console
