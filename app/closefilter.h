// closefilter.h - closing the console or a property window closes that window only. The
// program installs one TWindowCloseFilter on the application: a close event of the console
// window (console::FormConsole) or of a window in the open-window list lets the window hide as
// usual and writes "%x %x" of the event type and the window's state to the debug log
// (runtime::WriteDebugLog); the main loop goes on, as it does for every closed window. Main
// thread only.
#pragma once

#include <QObject>

namespace vorlix::app {

class TWindowCloseFilter : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

} // namespace vorlix::app
