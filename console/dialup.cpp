// dialup.cpp - the dial-up countdown dialog.
#include "console/dialup.h"

#include "console/iconart.h"
#include "platform/ui/application.h"
#include "runtime/activity.h"
#include "runtime/consolelink.h"
#include "runtime/cycle.h"
#include "runtime/logging.h"
#include "runtime/program.h"
#include "runtime/serverobjects.h"
#include "storage/config.h"
#include "storage/datetime.h"

#include <QBitmap>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace vorlix::console {

// Runs one reusable countdown window for two actions, going online and going offline. The free
// functions at the end are the way in: they answer false without a form or a display, otherwise
// the form sets its texts and mode, starts a one-second timer and returns without waiting. The
// outcome comes later, from a button or from the last tick, which counts as the yes button, and
// m_mode then decides which way the online cycle is sent. An objection stays in m_cancelled until
// the next request clears it.
TFormDialup* FormDialup = nullptr;

namespace {

// The panels of the console's status bar that the buttons refresh.
constexpr unsigned kStatusPanels = 2 | 4 | 8;

// A missing configuration counts as "do not ask", so the callers act at once instead of counting
// down.
bool QueryConnection() {
    storage::TConfig* config = runtime::ServerConfig();
    return config != nullptr && config->Settings()->m_RASQueryConnection;
}

// Without an online cycle this gives default fields, so callers need no null test of their own.
storage::TScheduleFields CurrentFields() {
    if (runtime::TOnlineCycle* cycle = runtime::OnlineCycle()) {
        return cycle->CurrentSchedule().Fields();
    }
    return storage::TScheduleFields{};
}

void MiniStatusAndLog(const std::string& text) {
    runtime::ConsoleLink().SetMiniStatusText(text);
    runtime::LogEvent(runtime::lcDialupService, 0, text);
}

} // namespace

TFormDialup::TFormDialup(QWidget* parent) : QDialog(parent) {
    // The newest form takes over the global pointer that the free functions use.
    FormDialup = this;
    setObjectName(QStringLiteral("FormDialup"));
    setWindowTitle(
        QStringLiteral("%1 Dialup Service").arg(QString::fromUtf8(runtime::kProductName)));
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setModal(false);

    Picture = new QLabel(this);
    Picture->setObjectName(QStringLiteral("Picture"));
    QPixmap phone = QPixmap::fromImage(DrawIconCell(7, 32));
    // Pure green pixels of the drawn icon become transparent.
    phone.setMask(phone.createMaskFromColor(QColor(0, 255, 0)));
    Picture->setPixmap(phone);
    Picture->setAlignment(Qt::AlignTop);
    LabelCaption = new QLabel(this);
    LabelCaption->setObjectName(QStringLiteral("LabelCaption"));
    LabelCaption->setWordWrap(true);
    LabelCaption->setMinimumWidth(320);
    auto* line = new QFrame(this);
    line->setObjectName(QStringLiteral("Bevel1"));
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    ProgressBar = new QProgressBar(this);
    ProgressBar->setObjectName(QStringLiteral("ProgressBar"));
    ProgressBar->setTextVisible(false);
    ButtonYes = new QPushButton(QStringLiteral("&Disconnect"), this);
    ButtonYes->setObjectName(QStringLiteral("ButtonYes"));
    ButtonYes->setDefault(true);
    ButtonNo = new QPushButton(QStringLiteral("St&ay Online"), this);
    ButtonNo->setObjectName(QStringLiteral("ButtonNo"));
    ButtonSnooze = new QPushButton(QStringLiteral("&Snooze"), this);
    ButtonSnooze->setObjectName(QStringLiteral("ButtonSnooze"));
    Timer = new QTimer(this);
    Timer->setObjectName(QStringLiteral("Timer"));
    // One tick a second, so the bar's value is the number of seconds left. StartCountdown starts
    // the timer.
    Timer->setInterval(1000);

    auto* top = new QHBoxLayout;
    top->addWidget(Picture);
    top->addWidget(LabelCaption, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ButtonYes);
    buttons->addWidget(ButtonNo);
    buttons->addWidget(ButtonSnooze);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(line);
    layout->addWidget(ProgressBar);
    layout->addLayout(buttons);

    connect(ButtonYes, &QPushButton::clicked, this, [this] { ButtonYesClick(); });
    connect(ButtonNo, &QPushButton::clicked, this, [this] { ButtonNoClick(); });
    connect(ButtonSnooze, &QPushButton::clicked, this, [this] { ButtonSnoozeClick(); });
    connect(Timer, &QTimer::timeout, this, [this] { TimerTimer(); });
}

TFormDialup::~TFormDialup() {
    // The pointer is cleared only while it still names this form; a form created later may have
    // replaced it.
    if (FormDialup == this) {
        FormDialup = nullptr;
    }
}

// Integer division: 45 gives 7, 60 gives 10 and 120 gives 20, while 600 would give 100 and is cut
// to 20.
int TFormDialup::CountdownLength(int idleTime) {
    const int n = idleTime <= 30 ? 5 : idleTime / 6;
    return std::min(n, 20);
}

void TFormDialup::StartCountdown() {
    const int n = CountdownLength(CurrentFields().m_IdleTime);
    // The maximum goes first because QProgressBar ignores a value outside its range: after a
    // countdown of 5, a value of 20 would otherwise be dropped.
    ProgressBar->setMaximum(n);
    ProgressBar->setValue(n);
    // Starting a timer that already runs restarts its interval, so a repeated request gets a full
    // first second.
    Timer->start();
    // Centred on the screen by the window system; shown without blocking.
    show();
    raise();
}

void TFormDialup::ShowDialupCountdown() {
    // Cleared before the early returns, so that an objection to an earlier countdown is not taken
    // as the answer to this one.
    m_cancelled = false;
    if (runtime::ShuttingDown()) {
        return;
    }
    if (!QueryConnection()) {
        if (runtime::TOnlineCycle* cycle = runtime::OnlineCycle()) {
            cycle->GoOnlineClick();
        }
        return;
    }
    LabelCaption->setText(QStringLiteral(
        "A dial-up connection is scheduled to begin shortly.  Click \"Cancel\" to prevent this "
        "connection from taking place."));
    // Both countdowns share these buttons, so each sets the captions anew; the last use may have
    // been the other mode.
    ButtonNo->setText(QStringLiteral("&Cancel"));
    ButtonYes->setText(QStringLiteral("C&ontinue"));
    // Snooze restarts the idle time, which has no use before a connection exists.
    ButtonSnooze->setVisible(false);
    m_mode = TMode::Dial;
    StartCountdown();
}

void TFormDialup::ShowDisconnectCountdown() {
    m_cancelled = false;
    if (runtime::ShuttingDown()) {
        return;
    }
    runtime::TOnlineCycle* cycle = runtime::OnlineCycle();
    if (!QueryConnection()) {
        if (cycle != nullptr) {
            cycle->GoOfflineClick();
        }
        return;
    }
    ButtonNo->setText(QStringLiteral("St&ay Online"));
    ButtonYes->setText(QStringLiteral("&Disconnect"));
    const storage::TDateTime now = storage::Now();
    // Without a cycle the connection counts as started now, which gives 0 minutes below.
    const storage::TDateTime connected = cycle != nullptr ? cycle->ConnectTime() : now;
    // Date-times count in days, so a difference of 0.0625 is 90 minutes.
    const int minutes = static_cast<int>(std::lround((now - connected) * storage::kMinutesPerDay));
    const storage::TScheduleFields fields = CurrentFields();
    char text[512];
    // A force time below 1 means no limit. Otherwise it is converted from seconds to days and
    // added to the connect time; up to and including that moment the idle text is shown.
    if (fields.m_ForceTime < 1 || now <= connected + fields.m_ForceTime / storage::kSecondsPerDay) {
        ButtonSnooze->setVisible(true);
        std::snprintf(text, sizeof text,
                      "This dial-up connection has been active for %d minutes, and idle for over "
                      "%d seconds.  The connection will be automatically disconnected shortly.  "
                      "Click on \"Stay Online\" to remain on-line indefinitely.  Click on "
                      "\"Snooze\" to reset the idle counter.",
                      minutes, static_cast<int>(fields.m_IdleTime));
    } else {
        // Past the limit Snooze is hidden: it restarts the idle time but does not shorten the time
        // connected.
        ButtonSnooze->setVisible(false);
        std::snprintf(text, sizeof text,
                      "This dial-up connection has been active for %d minutes, which is beyond "
                      "the maximum time permitted for this schedule. The connection will be "
                      "automatically disconnected shortly.  Click on \"Stay Online\" to remain "
                      "on-line indefinitely.  ",
                      minutes);
    }
    LabelCaption->setText(QString::fromUtf8(text));
    m_mode = TMode::Disconnect;
    StartCountdown();
}

void TFormDialup::Finish() {
    // The timer has to stop as well as the window hide, or later ticks would reach ButtonYesClick
    // with nothing on screen.
    Timer->stop();
    hide();
}

void TFormDialup::ButtonYesClick() {
    // Reached by a click and by the end of the countdown alike. Without a cycle the window just
    // closes.
    if (runtime::TOnlineCycle* cycle = runtime::OnlineCycle()) {
        if (m_mode == TMode::Dial) {
            cycle->GoOnlineClick();
        } else {
            cycle->GoOfflineClick();
        }
    }
    Finish();
    runtime::ConsoleLink().UpdateStatusBar(kStatusPanels);
}

void TFormDialup::ButtonNoClick() {
    // Set before the cycle is called below, so the cycle already finds the objection if it asks.
    m_cancelled = true;
    Finish();
    runtime::TOnlineCycle* cycle = runtime::OnlineCycle();
    if (m_mode == TMode::Dial) {
        MiniStatusAndLog("User cancelled scheduled dialup");
        if (cycle != nullptr) {
            cycle->CancelCountdownDialup();
        }
    } else {
        // "Cancel Automatic Disconnection" is offered while the connection counts as dialled
        // by a schedule.
        if (cycle != nullptr && cycle->AutoDialled()) {
            cycle->MCancelAutomaticDisconnectionClick();
        }
        if (cycle != nullptr) {
            cycle->ClearDisconnectRequest();
        }
        MiniStatusAndLog("User cancelled automatic disconnection");
    }
    if (cycle != nullptr) {
        // The menu item is hidden after either kind of objection.
        cycle->ShowDialupMenuItem(runtime::TDialupMenuItem::CancelAutomaticDisconnection, false);
    }
    runtime::ConsoleLink().UpdateStatusBar(kStatusPanels);
}

void TFormDialup::ButtonSnoozeClick() {
    // m_cancelled stays false here: snoozing drops the present disconnect request but does not
    // count as an objection.
    if (runtime::TOnlineCycle* cycle = runtime::OnlineCycle()) {
        cycle->ClearDisconnectRequest();
    }
    // The idle time starts again.
    runtime::SetNetworkActivityTime(storage::Now());
    Finish();
    runtime::ConsoleLink().UpdateStatusBar(kStatusPanels);
    runtime::LogEvent(runtime::lcDialupService, 0,
                      "User temporarily suspended automatic disconnection (snooze)");
}

void TFormDialup::TimerTimer() {
    // A countdown of 5 goes to 4, 3, 2 and 1 on the first four ticks; the fifth finds 1 and acts,
    // so the length is also the number of seconds.
    if (ProgressBar->value() < 2) {
        ButtonYesClick();
    } else {
        ProgressBar->setValue(ProgressBar->value() - 1);
    }
    platform::ui::TApplication::ProcessMessages();
}

bool ShowDialupCountdown() {
    if (FormDialup == nullptr) {
        return false;
    }
    if (!platform::ui::TApplication::HasDisplay()) {
        // Nobody would see the countdown: the dial-up goes ahead now.
        FormDialup->ClearCancelled();
        runtime::LogEvent(runtime::lcDialupService, 0,
                          "Scheduled dial-up starts at once: no display for the countdown");
        return false;
    }
    FormDialup->ShowDialupCountdown();
    // True also when the form acted at once without asking, or did nothing because the program
    // shuts down.
    return true;
}

bool ShowDisconnectCountdown() {
    if (FormDialup == nullptr) {
        return false;
    }
    if (!platform::ui::TApplication::HasDisplay()) {
        // No form method runs on this path, so an old objection has to be cleared here, or
        // DialupCountdownCancelled would still report it.
        FormDialup->ClearCancelled();
        runtime::LogEvent(runtime::lcDialupService, 0,
                          "Automatic disconnection happens at once: no display for the countdown");
        return false;
    }
    FormDialup->ShowDisconnectCountdown();
    return true;
}

bool DialupCountdownCancelled() {
    return FormDialup != nullptr && FormDialup->Cancelled();
}

} // namespace vorlix::console
