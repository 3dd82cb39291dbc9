// log.h - TFormLog ("Event Logging"): a list under a header with the sections "Time",
// "Service", "Channel" and "Event". The program creates it with its other forms; it is never
// shown or filled (the event-log windows, console/evlog.h, show the log). Main thread only.
#pragma once

#include <QDialog>

class QHeaderView;
class QListWidget;

namespace vorlix::console {

class TFormLog : public QDialog {
public:
    explicit TFormLog(QWidget* parent = nullptr);
    ~TFormLog() override;

    QHeaderView* HeaderControl = nullptr;
    QListWidget* ListBoxLog = nullptr;
};

} // namespace vorlix::console
