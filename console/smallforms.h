// smallforms.h - the console's windows that the program creates at start and that hold
// nothing yet: the status window, the About form, the console password dialog, the progress
// window, the memory-watch window, the mini-status window and the dial-up countdown dialog.
// Each is a window of the system's class name (its object name without the "T"); their
// contents come with the issues that build them.
#pragma once

#include <QDialog>

namespace vorlix::console {

class TFormStatus : public QDialog {
public:
    explicit TFormStatus(QWidget* parent = nullptr);
};

class TFormAbout : public QDialog {
public:
    explicit TFormAbout(QWidget* parent = nullptr);
};

class TFormPassword : public QDialog {
public:
    explicit TFormPassword(QWidget* parent = nullptr);
};

class TFormProgress : public QDialog {
public:
    explicit TFormProgress(QWidget* parent = nullptr);
};

class TFormMemoryWatch : public QDialog {
public:
    explicit TFormMemoryWatch(QWidget* parent = nullptr);
};

class TFormMiniStatus : public QDialog {
public:
    explicit TFormMiniStatus(QWidget* parent = nullptr);
};

class TFormDialup : public QDialog {
public:
    explicit TFormDialup(QWidget* parent = nullptr);
};

} // namespace vorlix::console
