// smallforms.h - the console's windows that the program creates at start and that hold
// nothing yet: the memory-watch window (the About form is console/about.h, the password
// dialog console/pass.h, the dial-up countdown dialog console/dialup.h).
// Each is a window of the system's class name (its object name without the "T"); their
// contents come with the issues that build them.
#pragma once

#include <QDialog>

namespace vorlix::console {

class TFormMemoryWatch : public QDialog {
public:
    explicit TFormMemoryWatch(QWidget* parent = nullptr);
};

} // namespace vorlix::console
