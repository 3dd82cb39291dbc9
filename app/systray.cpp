// systray.cpp - the tray icon's state, its message procedure and the Qt notification area.
#include "app/systray.h"

#include "console/iconart.h"
#include "platform/ui/application.h"

#include <QApplication>
#include <QBitmap>
#include <QCursor>
#include <QEvent>
#include <QMenu>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QWidget>

#include <algorithm>

namespace vorlix::app {

namespace {

// Keeps the tray icon's state and turns what the desktop reports about it into clicks, menus and
// window changes. TTrayIcon holds the picture, tip and flags in m_data and passes them to a shell
// object to add, modify or delete; TQtShellNotifyIcon does this with QSystemTrayIcon. Activations
// come back through Activated, which sends them as mouse messages through WndProc to MouseMessage
// and on to the handlers. m_wanted and m_shown decide whether ShowIcon adds the icon, and
// m_minimized pairs DoMinimize with DoRestore.
std::string CutTip(const std::string& text) {
    return text.substr(0, kMaxTipLength);
}

// Falls back to Qt's display name when there is no application object or its title is empty.
std::string ApplicationTitle() {
    if (const platform::ui::TApplication* application = platform::ui::TApplication::Instance()) {
        if (!application->Title().empty()) {
            return application->Title();
        }
    }
    return QApplication::applicationDisplayName().toStdString();
}

// Packs keys and buttons into one set of bits: Shift held with the left button down gives ssShift
// | ssLeft. queryKeyboardModifiers asks for the keys as they are now, which matters because a tray
// click need not bring a key event to this program.
unsigned QtShiftState() {
    unsigned shift = 0;
    const Qt::KeyboardModifiers keys = QApplication::queryKeyboardModifiers();
    if (keys & Qt::ShiftModifier) {
        shift |= ssShift;
    }
    if (keys & Qt::AltModifier) {
        shift |= ssAlt;
    }
    if (keys & Qt::ControlModifier) {
        shift |= ssCtrl;
    }
    const Qt::MouseButtons buttons = QApplication::mouseButtons();
    if (buttons & Qt::LeftButton) {
        shift |= ssLeft;
    }
    if (buttons & Qt::RightButton) {
        shift |= ssRight;
    }
    if (buttons & Qt::MiddleButton) {
        shift |= ssMiddle;
    }
    return shift;
}

} // namespace

// Only the one busy name picks column 1; any other name, known or not, gets the idle picture.
QIcon TrayIconResource(const std::string& name) {
    // The busy picture is a live connection, the idle one the server.
    const int column = name == "ICON32_SERVERBUSY" ? 1 : 0;
    QIcon icon;
    for (const int size : {16, 32}) {
        QPixmap pixmap = QPixmap::fromImage(console::DrawIconCell(column, size));
        // Pure green is the background colour of the drawn cell and becomes transparent.
        pixmap.setMask(pixmap.createMaskFromColor(QColor(0, 255, 0)));
        icon.addPixmap(pixmap);
    }
    return icon;
}

// ---- TTrayIcon --------------------------------------------------------------------------------

TTrayIcon::TTrayIcon(QObject* owner, std::unique_ptr<TShellNotifyIcon> shell)
    : QObject(owner), m_shell(std::move(shell)) {
    setObjectName(QStringLiteral("TrayIcon"));
    // A caller may pass its own shell object; without one the icon uses Qt's notification area.
    if (!m_shell) {
        m_shell = std::make_unique<TQtShellNotifyIcon>(*this);
    }
    m_icon = QApplication::windowIcon();
    if (m_icon.isNull()) {
        m_icon = TrayIconResource("ICON32_MAILSERVER");
    }
    m_data.icon = m_icon;
    m_data.tip = CutTip(ApplicationTitle());
    // The tip flag is set only with a text to show, the same rule that SetHint keeps later.
    m_data.flags = nifMessage | nifIcon | (m_data.tip.empty() ? 0u : nifTip);
    KeyboardShiftState = [] { return QtShiftState(); };
    CursorPosition = [](int& x, int& y) {
        const QPoint at = QCursor::pos();
        x = at.x();
        y = at.y();
    };
    // The application's minimise: a listed window minimised.
    if (QCoreApplication* application = QCoreApplication::instance()) {
        // Installed on the application, so the filter sees the events of every window without
        // being added to each.
        application->installEventFilter(this);
    }
}

TTrayIcon::~TTrayIcon() {
    if (QCoreApplication* application = QCoreApplication::instance()) {
        application->removeEventFilter(this);
    }
    m_shell->Delete(m_data);
    m_shown = false;
}

void TTrayIcon::ShowIcon() {
    if (m_wanted && !m_shown) {
        // Takes the result of Add, so where no notification area is available the icon counts as
        // not shown and a later call tries again.
        m_shown = m_shell->Add(m_data);
    }
}

// Leaves m_wanted alone, so ShowIcon can bring the icon back; EndSession resets it as well.
void TTrayIcon::RemoveIcon() {
    m_shell->Delete(m_data);
    m_shown = false;
}

void TTrayIcon::SetIconHandle(const QIcon& icon) {
    // Stored even while the icon is hidden, so the next Add carries the new picture.
    m_data.icon = icon;
    if (m_shown) {
        m_shell->Modify(m_data);
    }
}

// m_hint keeps the full text for the comparison, while only the shortened tip goes to the shell.
// An empty text clears the flag, which makes Modify remove the tooltip.
void TTrayIcon::SetHint(const std::string& text) {
    if (text == m_hint) {
        return;
    }
    m_hint = text;
    m_data.tip = CutTip(text);
    if (text.empty()) {
        m_data.flags &= ~nifTip;
    } else {
        m_data.flags |= nifTip;
    }
    UpdateIcon();
}

void TTrayIcon::SetIcon(const QIcon& icon) {
    // Copies of one QIcon share a cache key, so setting the same icon again costs nothing; icons
    // built separately differ even if they look alike.
    if (icon.cacheKey() == m_icon.cacheKey()) {
        return;
    }
    m_icon = icon;
    m_data.icon = icon;
    UpdateIcon();
}

void TTrayIcon::UpdateIcon() {
    m_shell->Modify(m_data);
}

void TTrayIcon::PopupAtCursor() {
    if (m_popupMenu.isNull()) {
        return;
    }
    int x = 0;
    int y = 0;
    CursorPosition(x, y);
    // The menu opens with its default action under the cursor, and popup returns without waiting
    // for a choice.
    m_popupMenu->popup(QPoint(x, y), m_popupMenu->defaultAction());
}

void TTrayIcon::Click() {
    if (OnClick) {
        OnClick();
    }
}

void TTrayIcon::DblClick() {
    if (OnDblClick) {
        OnDblClick();
    }
}

void TTrayIcon::MouseMove(unsigned shift, int x, int y) {
    if (OnMouseMove) {
        OnMouseMove(shift, x, y);
    }
}

void TTrayIcon::MouseDown(TMouseButton button, unsigned shift, int x, int y) {
    if (OnMouseDown) {
        OnMouseDown(button, shift, x, y);
    }
}

void TTrayIcon::MouseUp(TMouseButton button, unsigned shift, int x, int y) {
    if (OnMouseUp) {
        OnMouseUp(button, shift, x, y);
    }
}

// Windows are hidden only on the first call; OnMinimize runs on every call.
void TTrayIcon::DoMinimize() {
    if (!m_minimized) {
        m_minimized = true;
        m_hiddenWindows.clear();
        // Only while the icon is in the notification area: it is then the way back.
        if (TaskbarWindows && m_shown) {
            for (QWidget* window : TaskbarWindows()) {
                // Only visible windows are remembered, so DoRestore does not bring up one that was
                // hidden before.
                if (window != nullptr && window->isVisible()) {
                    m_hiddenWindows.emplace_back(window);
                    window->hide();
                }
            }
        }
    }
    if (OnMinimize) {
        OnMinimize();
    }
}

void TTrayIcon::DoRestore() {
    if (m_minimized) {
        m_minimized = false;
        // The list is taken out of the member before windows are shown, so handlers that run
        // meanwhile find it empty. Windows destroyed since then are null and skipped.
        const std::vector<QPointer<QWidget>> windows = std::move(m_hiddenWindows);
        m_hiddenWindows.clear();
        for (const QPointer<QWidget>& window : windows) {
            if (!window.isNull()) {
                // A plain show would leave a window minimised that had started the minimise
                // itself.
                window->showNormal();
            }
        }
    }
    if (OnRestore) {
        OnRestore();
    }
}

void TTrayIcon::EndSession() {
    m_shell->Delete(m_data);
    m_shown = false;
    // Drops a wish that held for this session only: if the icon was put back while the saved value
    // was false, it is unwanted again from here.
    m_wanted = m_savedWanted;
}

// For the tray callback lParam carries the mouse message. The answer 1 to the query agrees to the
// end of the session; the other messages return 0.
std::intptr_t TTrayIcon::WndProc(unsigned message, std::uintptr_t, std::intptr_t lParam) {
    switch (message) {
    case kMsgDestroy:
    case kMsgClose:
    case kMsgQuit:
        return 0;
    case kMsgEndSession:
        EndSession();
        return 0;
    case kMsgQueryEndSession:
        return 1;
    case kMsgTrayCallback:
        MouseMessage(static_cast<unsigned>(lParam));
        return 0;
    default:
        return 0;
    }
}

void TTrayIcon::MouseMessage(unsigned mouseMessage) {
    const unsigned shift = KeyboardShiftState ? KeyboardShiftState() : 0;
    int x = 0;
    int y = 0;
    if (CursorPosition) {
        CursorPosition(x, y);
    }
    switch (mouseMessage) {
    case kMsgMouseMove:
        MouseMove(shift, x, y);
        break;
    case kMsgLeftButtonDown:
        MouseDown(TMouseButton::mbLeft, shift + ssLeft, x, y);
        m_leftButtonDown = true;
        break;
    case kMsgLeftButtonUp:
        // A click needs its button-down first; a lone button-up reaches only MouseUp. Click runs
        // before MouseUp.
        if (m_leftButtonDown) {
            m_leftButtonDown = false;
            Click();
        }
        MouseUp(TMouseButton::mbLeft, shift + ssLeft, x, y);
        break;
    case kMsgLeftButtonDoubleClick:
    case kMsgRightButtonDoubleClick:
    case kMsgMiddleButtonDoubleClick:
        DblClick();
        break;
    case kMsgRightButtonDown:
        // The application comes forward first, so that the menu closes on a click elsewhere.
        platform::ui::TApplication::ProcessMessages();
        MouseDown(TMouseButton::mbRight, shift + ssRight, x, y);
        PopupAtCursor();
        break;
    case kMsgRightButtonUp:
        MouseUp(TMouseButton::mbRight, shift + ssRight, x, y);
        break;
    case kMsgMiddleButtonDown:
        MouseDown(TMouseButton::mbMiddle, shift + ssMiddle, x, y);
        break;
    case kMsgMiddleButtonUp:
        MouseUp(TMouseButton::mbMiddle, shift + ssMiddle, x, y);
        break;
    default:
        break;
    }
}

// Qt reports one finished activation, so the press and release are played one after the other:
// Trigger gives MouseDown, Click, MouseUp. Reasons not listed send nothing.
void TTrayIcon::Activated(int reason) {
    const auto send = [this](unsigned mouseMessage) {
        WndProc(kMsgTrayCallback, m_data.id, static_cast<std::intptr_t>(mouseMessage));
    };
    switch (static_cast<QSystemTrayIcon::ActivationReason>(reason)) {
    case QSystemTrayIcon::Trigger:
        send(kMsgLeftButtonDown);
        send(kMsgLeftButtonUp);
        break;
    case QSystemTrayIcon::DoubleClick:
        send(kMsgLeftButtonDoubleClick);
        break;
    case QSystemTrayIcon::Context:
        send(kMsgRightButtonDown);
        send(kMsgRightButtonUp);
        break;
    case QSystemTrayIcon::MiddleClick:
        send(kMsgMiddleButtonDown);
        send(kMsgMiddleButtonUp);
        break;
    default:
        break;
    }
}

// Minimising one listed window minimises the whole application to the tray. The event itself is
// passed on to the base class, so the window still handles it.
bool TTrayIcon::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::WindowStateChange && !m_minimized && TaskbarWindows &&
        watched->isWidgetType()) {
        auto* widget = static_cast<QWidget*>(watched);
        if (widget->isWindow() && widget->isMinimized()) {
            const std::vector<QWidget*> windows = TaskbarWindows();
            if (std::find(windows.begin(), windows.end(), widget) != windows.end()) {
                // After the window has finished minimising (showMinimized shows it again).
                QMetaObject::invokeMethod(
                    this,
                    [this] {
                        // Tested again because several windows may queue this call before the
                        // first one runs.
                        if (!m_minimized) {
                            DoMinimize();
                        }
                    },
                    Qt::QueuedConnection);
            }
        }
    }
    return QObject::eventFilter(watched, event);
}

// ---- the desktop's notification area ----------------------------------------------------------

TQtShellNotifyIcon::TQtShellNotifyIcon(TTrayIcon& owner) : m_owner(owner) {}

// Defined where QSystemTrayIcon is a complete type, as the unique_ptr needs for deleting it.
TQtShellNotifyIcon::~TQtShellNotifyIcon() = default;

bool TQtShellNotifyIcon::Add(const TNotifyIconData& data) {
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        return false;
    }
    // Created and connected once; later calls reuse the object that Delete only hid, so an
    // activation is not reported twice.
    if (!m_icon) {
        m_icon = std::make_unique<QSystemTrayIcon>();
        QObject::connect(m_icon.get(), &QSystemTrayIcon::activated, &m_owner,
                         [this](QSystemTrayIcon::ActivationReason reason) {
                             m_owner.Activated(static_cast<int>(reason));
                         });
    }
    // Picture and tip are set before show, so the icon does not appear empty.
    Modify(data);
    m_icon->show();
    return m_icon->isVisible();
}

// Fails until the first Add has created the icon. Without nifIcon the old picture stays, but
// without nifTip the tooltip is cleared.
bool TQtShellNotifyIcon::Modify(const TNotifyIconData& data) {
    if (!m_icon) {
        return false;
    }
    if (data.flags & nifIcon) {
        m_icon->setIcon(data.icon);
    }
    m_icon->setToolTip((data.flags & nifTip) ? QString::fromStdString(data.tip) : QString());
    return true;
}

bool TQtShellNotifyIcon::Delete(const TNotifyIconData&) {
    if (!m_icon) {
        return false;
    }
    m_icon->hide();
    return true;
}

} // namespace vorlix::app
