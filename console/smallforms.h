// smallforms.h - the console's windows that the program creates at start and that hold
// nothing yet: the About form, the console password dialog and the memory-watch window (the
// dial-up countdown dialog is console/dialup.h).
// Each is a window of the system's class name (its object name without the "T"); their
// contents come with the issues that build them.
#pragma once

#include <QDialog>

namespace vorlix::console {

class TFormAbout : public QDialog {
public:
    explicit TFormAbout(QWidget* parent = nullptr);
};

class TFormPassword : public QDialog {
public:
    explicit TFormPassword(QWidget* parent = nullptr);
};

class TFormMemoryWatch : public QDialog {
public:
    explicit TFormMemoryWatch(QWidget* parent = nullptr);
};

} // namespace vorlix::console
