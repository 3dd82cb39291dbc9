// closefilter.cpp - the close of the console and the property windows.
#include "app/closefilter.h"

#include "console/console.h"
#include "console/openwindows.h"
#include "runtime/logging.h"

#include <QEvent>
#include <QWidget>

#include <algorithm>
#include <cstdio>

namespace vorlix::app {

bool TWindowCloseFilter::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::Close || !watched->isWidgetType())
        return false;
    auto* window = static_cast<QWidget*>(watched);
    if (!window->isWindow())
        return false;
    const auto open = console::ListOpenWindows();
    const bool ours =
        window == console::FormConsole || std::find(open.begin(), open.end(), window) != open.end();
    if (ours) {
        char text[32];
        std::snprintf(text, sizeof text, "%x %x", static_cast<unsigned>(event->type()),
                      static_cast<unsigned>(window->windowState().toInt()));
        runtime::WriteDebugLog(text);
    }
    return false; // the window closes (hides) as it would without the filter
}

} // namespace vorlix::app
