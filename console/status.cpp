// status.cpp - the mini-status and status windows.
#include "console/status.h"

#include "console/openwindows.h"
#include "platform/ui/application.h"
#include "platform/ui/controls.h"
#include "runtime/dialrequests.h"
#include "runtime/online.h"
#include "runtime/program.h"
#include "storage/configschedule.h"

#include <QHeaderView>
#include <QStandardItemModel>
#include <QVBoxLayout>

namespace vorlix::console {

// Builds the two status windows and keeps the one-line dial-up text current. Both constructors
// publish their window in a global pointer and the destructors withdraw it, so the mini-status
// calls test that pointer and go on working while no window exists. RefreshMiniStatus reads its
// facts through g_inputs, picks a text and hands it to SetMiniStatusText, which stamps
// g_lastMiniStatusTime, the shared time that spaces later refreshes. The event log window is only
// laid out here; nothing fills its rows.
TFormMiniStatus* FormMiniStatus = nullptr;
TFormStatus* FormStatus = nullptr;

namespace {

using platform::ui::ScalePixels;
using platform::ui::ScalePixelsAt;

// A TDateTime counts in days, so one second is this fraction of 1; the 60 and 30 second limits
// below are multiples of it.
constexpr double kSecond = 1.0 / storage::kSecondsPerDay;

TMiniStatusInputs g_defaultInputs;
// Not null at any time, because SetMiniStatusInputs swaps nullptr for the default object;
// RefreshMiniStatus therefore calls through it without a test.
TMiniStatusInputs* g_inputs = &g_defaultInputs;
// Starting at 0 makes the first offline refresh find far more than 30 seconds gone, so it sets a
// text at once.
storage::TDateTime g_lastMiniStatusTime = 0;

QString ProductText(const char* format) {
    return QString::fromUtf8(format).arg(QString::fromUtf8(runtime::kProductName));
}

} // namespace

// ---- the mini-status window ---------------------------------------------------------------------

TFormMiniStatus::TFormMiniStatus(QWidget* parent) : QDialog(parent) {
    FormMiniStatus = this;
    setObjectName(QStringLiteral("FormMiniStatus"));
    setWindowTitle(ProductText("%1 Status"));
    setWindowFlags(Qt::Tool | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    LabelText = new QLabel(ProductText("%1 is Idle"), this);
    LabelText->setObjectName(QStringLiteral("LabelText"));
    // The height is at least 13 scaled pixels but follows the font when its line is taller, so a
    // large font is not cut off.
    LabelText->setGeometry(ScalePixels(8), ScalePixels(8), ScalePixels(265),
                           std::max(ScalePixels(13), LabelText->fontMetrics().height()));
    ApplyTrackingSizes(platform::ui::ScreenPixelsPerInch());
    resize(ScalePixels(303), ScalePixels(55));
}

TFormMiniStatus::~TFormMiniStatus() {
    // Clears the global only while it still names this window; destroying an older instance must
    // not withdraw a newer one.
    if (FormMiniStatus == this) {
        FormMiniStatus = nullptr;
    }
}

// Both limits use the same height, so the window can be resized in width only. At 192 dpi the
// range is 312 to 1024 wide and 110 high.
void TFormMiniStatus::ApplyTrackingSizes(int dpi) {
    setMinimumSize(ScalePixelsAt(156, dpi), ScalePixelsAt(55, dpi));
    setMaximumSize(ScalePixelsAt(512, dpi), ScalePixelsAt(55, dpi));
}

void TFormMiniStatus::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    // Keeps 15 pixels free at the right edge: a window 303 wide with the label at x 8 gives 303 -
    // 8 - 15 = 280.
    LabelText->resize(width() - LabelText->x() - 15, LabelText->height());
}

// ---- the status window --------------------------------------------------------------------------

TFormStatus::TFormStatus(QWidget* parent) : QDialog(parent) {
    FormStatus = this;
    setObjectName(QStringLiteral("FormStatus"));
    setWindowTitle(ProductText("%1 Event Log"));
    setWindowFlags(Qt::Window | Qt::WindowSystemMenuHint | Qt::WindowMaximizeButtonHint |
                   Qt::WindowCloseButtonHint);
    resize(ScalePixels(690), ScalePixels(315));

    // The model has no rows. It only supplies the four titles to the header, which stands above
    // the list as a separate widget, so the section widths do not affect the list.
    auto* sections = new QStandardItemModel(0, 4, this);
    sections->setHorizontalHeaderLabels({QStringLiteral("Time"), QStringLiteral("Service"),
                                         QStringLiteral("Client"), QStringLiteral("Server")});
    auto* header = new QHeaderView(Qt::Horizontal, this);
    header->setObjectName(QStringLiteral("HeaderControl"));
    header->setModel(sections);
    header->setSectionsClickable(false);
    const int widths[] = {50, 70, 200, 250};
    for (int i = 0; i < 4; ++i) {
        header->resizeSection(i, ScalePixels(widths[i]));
    }
    ListBox = new QListWidget(this);
    ListBox->setObjectName(QStringLiteral("ListBox"));
    for (int row = 0; row < kRows; ++row) {
        auto* item = new QListWidgetItem(ListBox);
        item->setData(Qt::UserRole, row);
        item->setSizeHint(QSize(0, ScalePixels(16)));
    }
    ListBox->setCurrentRow(kRows - 1);
    StatusBar = new QStatusBar(this);
    StatusBar->setObjectName(QStringLiteral("StatusBar"));
    StatusBar->showMessage(QStringLiteral("Mail Server Inactive"));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(header);
    layout->addWidget(ListBox, 1);
    layout->addWidget(StatusBar);
}

TFormStatus::~TFormStatus() {
    // Once this destructor has run, hiding the window no longer reaches the hideEvent below, so a
    // window destroyed while shown has to be taken off here. The call is thus also made for
    // windows already hidden.
    UnregisterOpenWindow(this);
    if (FormStatus == this) {
        FormStatus = nullptr;
    }
}

void TFormStatus::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    RegisterOpenWindow(this);
}

void TFormStatus::hideEvent(QHideEvent* event) {
    QDialog::hideEvent(event);
    UnregisterOpenWindow(this);
}

// ---- the mini-status calls ----------------------------------------------------------------------

bool TMiniStatusInputs::IsOnline() {
    return runtime::IsOnline();
}

storage::TDateTime TMiniStatusInputs::ReconnectTime() {
    return runtime::DialupState().nextReconnect;
}

storage::TDateTime TMiniStatusInputs::NextScheduledDialup() {
    return runtime::DialupState().nextScheduledDialup;
}

void SetMiniStatusInputs(TMiniStatusInputs* inputs) {
    g_inputs = inputs != nullptr ? inputs : &g_defaultInputs;
}

storage::TDateTime LastMiniStatusTime() {
    return g_lastMiniStatusTime;
}

void SetMiniStatusText(const std::string& text) {
    // The time is stamped even without a window, and before ProcessMessages lets other events run,
    // so a refresh entered from there already sees the new time.
    g_lastMiniStatusTime = storage::Now();
    if (FormMiniStatus != nullptr) {
        FormMiniStatus->LabelText->setText(QString::fromStdString(text));
    }
    // Painted now, even while a long operation keeps the loop from running.
    platform::ui::TApplication::ProcessMessages();
}

void RefreshMiniStatus() {
    // While online the text set last stays in the label.
    if (g_inputs->IsOnline()) {
        return;
    }
    const storage::TDateTime now = storage::Now();
    const storage::TDateTime reconnect = g_inputs->ReconnectTime();
    // An overdue reconnect gives a negative difference and passes this test too. One due in 45
    // seconds is shown, one due in 90 is not.
    if (reconnect - now < 60 * kSecond) {
        SetMiniStatusText(
            storage::FormatDateTime("\"Dial-up reconnect attempt at\" hh:nn:ss", reconnect));
        return;
    }
    // The reconnect text restarts this spacing as well. After a text at 12:00:00, a pass at
    // 12:00:20 changes nothing and one at 12:00:31 sets a new text.
    if (now - g_lastMiniStatusTime > 30 * kSecond) {
        const storage::TDateTime next = g_inputs->NextScheduledDialup();
        if (next != storage::kNoScheduleTime) {
            SetMiniStatusText(
                storage::FormatDateTime("\"Dial-up scheduled for\" hh:nn mmmm d", next));
        } else {
            SetMiniStatusText(ProductText("%1 is Idle").toStdString());
        }
        // Replaces the time SetMiniStatusText stamped with the one read at the start of this pass,
        // so the 30 seconds count from there.
        g_lastMiniStatusTime = now;
    }
}

std::string MiniStatusText() {
    return FormMiniStatus != nullptr ? FormMiniStatus->LabelText->text().toStdString()
                                     : std::string();
}

void MiniStatusOn() {
    if (FormMiniStatus != nullptr && !FormMiniStatus->isVisible()) {
        FormMiniStatus->show();
    }
}

// Leaves the window as it is: one opened by MiniStatusOn is not hidden by this call.
void MiniStatusOff() {}

void ShowRASStatus() {}
void HideRASStatus() {}
void AddStatusLine(const std::string&, const std::string&, const std::string&) {}
void StatusSessionStarted(const std::string&, const std::string&, const std::string&) {}
void StatusSessionEnded(const std::string&, const std::string&, const std::string&) {}

} // namespace vorlix::console
