// systray.h - TTrayIcon, the server's icon in the desktop's notification area: a hint, a
// pop-up menu on a right click, mouse actions reported as events, and the console windows
// taken off the task bar while the application is minimised.
//
// The icon's state is kept whether or not the desktop has a notification area: the
// notification record (flags, callback message 1025, the icon, the tip cut to 63 characters),
// shown (the icon is in the area now), wanted (it should be), and the wanted value to restore
// after a session end. The shell's add, modify and delete calls go to a TShellNotifyIcon: on a
// desktop with a tray it is a QSystemTrayIcon, without one every add fails and shown stays
// false (tests put in a recording one).
//
// WndProc keeps the message procedure of the icon's hidden window: the window messages
// (destroy 2, close 16, query end session 17, quit 18, end session 22) and the callback 1025
// with the mouse message in its second argument (move 512, left down 513 and up 514, right
// down 516 and up 517, middle down 519 and up 520, double clicks 515, 518, 521). The shift
// state is the keyboard's (Shift 1, Alt 2, Ctrl 4) plus the buttons held (left 8, right 16,
// middle 32). Qt's activation signals are turned into these messages: a click into left down
// and left up, the context request into right down and right up, a double click into 515, a
// middle click into middle down and up.
//
// Main thread only; the tray-control thread and the cycle reach it through the main form.
#pragma once

#include <QIcon>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QSystemTrayIcon;
class QWidget;

namespace vorlix::app {

// The hidden window's messages.
enum : unsigned {
    kMsgDestroy = 2,
    kMsgClose = 16,
    kMsgQueryEndSession = 17,
    kMsgQuit = 18,
    kMsgEndSession = 22,
    kMsgMouseMove = 512,
    kMsgLeftButtonDown = 513,
    kMsgLeftButtonUp = 514,
    kMsgLeftButtonDoubleClick = 515,
    kMsgRightButtonDown = 516,
    kMsgRightButtonUp = 517,
    kMsgRightButtonDoubleClick = 518,
    kMsgMiddleButtonDown = 519,
    kMsgMiddleButtonUp = 520,
    kMsgMiddleButtonDoubleClick = 521,
    kMsgTrayCallback = 1025,
};

// The shift state's bits.
enum : unsigned {
    ssShift = 1,
    ssAlt = 2,
    ssCtrl = 4,
    ssLeft = 8,
    ssRight = 16,
    ssMiddle = 32,
};

enum class TMouseButton { mbLeft = 0, mbRight = 1, mbMiddle = 2 };

// The notification record's flags.
enum : unsigned { nifMessage = 1, nifIcon = 2, nifTip = 4 };

// What the shell is given for the icon.
struct TNotifyIconData {
    std::uint32_t size = 88;
    std::uint32_t id = 0;
    unsigned flags = nifMessage | nifIcon;
    unsigned callbackMessage = kMsgTrayCallback;
    QIcon icon;
    std::string tip; // at most 63 characters
};

inline constexpr std::size_t kMaxTipLength = 63;

// The shell's notification-icon calls; each answers whether it succeeded.
class TShellNotifyIcon {
public:
    virtual ~TShellNotifyIcon() = default;
    virtual bool Add(const TNotifyIconData& data) = 0;
    virtual bool Modify(const TNotifyIconData& data) = 0;
    virtual bool Delete(const TNotifyIconData& data) = 0;
};

class TTrayIcon : public QObject {
public:
    // Create: the application's icon and title (as the tip), callback message 1025, the
    // application's minimise and restore hooked. shell: the notification area (nullptr: the
    // desktop's own, through QSystemTrayIcon). The icon is not shown yet.
    explicit TTrayIcon(QObject* owner = nullptr, std::unique_ptr<TShellNotifyIcon> shell = {});
    // Destroy: the icon leaves the notification area.
    ~TTrayIcon() override;

    // Properties.
    const std::string& Hint() const { return m_hint; }
    virtual void SetHint(const std::string& text);
    const QIcon& Icon() const { return m_icon; }
    virtual void SetIcon(const QIcon& icon);
    void SetIconHandle(const QIcon& icon);
    QMenu* PopupMenu() const { return m_popupMenu; }
    void SetPopupMenu(QMenu* menu) { m_popupMenu = menu; }

    // Events.
    std::function<void()> OnClick;
    std::function<void()> OnDblClick;
    std::function<void()> OnMinimize;
    std::function<void()> OnRestore;
    std::function<void(unsigned shift, int x, int y)> OnMouseMove;
    std::function<void(TMouseButton button, unsigned shift, int x, int y)> OnMouseDown;
    std::function<void(TMouseButton button, unsigned shift, int x, int y)> OnMouseUp;

    // When wanted and not shown, adds the icon; shown when that succeeds. Harmless to repeat.
    void ShowIcon();
    // Deletes the icon from the notification area.
    void RemoveIcon();
    // The shell's "modify".
    virtual void UpdateIcon();
    // Shows the pop-up menu at the cursor, when there is one.
    virtual void PopupAtCursor();
    // The icon leaves the area; wanted goes back to its saved value.
    virtual void EndSession();
    // The console windows leave the task bar (while the icon is shown, so that there is a way
    // back), then OnMinimize; they come back, then OnRestore.
    virtual void DoMinimize();
    virtual void DoRestore();

    // The hidden window's message procedure (the tables above); its answer.
    virtual std::intptr_t WndProc(unsigned message, std::uintptr_t wParam, std::intptr_t lParam);

    // State.
    bool Shown() const { return m_shown; }
    bool Wanted() const { return m_wanted; }
    bool SavedWanted() const { return m_savedWanted; }
    // The main form's start-up step: wanted and the value to restore after a session end.
    void SetWanted(bool wanted) { m_wanted = wanted; }
    void SetSavedWanted(bool wanted) { m_savedWanted = wanted; }
    // The tray-control thread's restore: the icon counts as not shown (the shell that held it
    // may be gone) and is wanted, so that ShowIcon adds it again.
    void SetShown(bool shown) { m_shown = shown; }
    const TNotifyIconData& NotifyIconData() const { return m_data; }
    bool Minimized() const { return m_minimized; }

    // The windows DoMinimize takes off the task bar (the main form's open windows).
    std::function<std::vector<QWidget*>()> TaskbarWindows;

    // The keyboard's shift bits and the cursor position (replaceable for tests).
    std::function<unsigned()> KeyboardShiftState;
    std::function<void(int& x, int& y)> CursorPosition;

    // Qt's activation reasons turned into the callback's mouse messages.
    void Activated(int reason);

protected:
    virtual void Click();
    virtual void DblClick();
    virtual void MouseMove(unsigned shift, int x, int y);
    virtual void MouseDown(TMouseButton button, unsigned shift, int x, int y);
    virtual void MouseUp(TMouseButton button, unsigned shift, int x, int y);

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void MouseMessage(unsigned mouseMessage);

    std::unique_ptr<TShellNotifyIcon> m_shell;
    TNotifyIconData m_data;
    std::string m_hint;
    QIcon m_icon;
    QPointer<QMenu> m_popupMenu;
    bool m_shown = false;
    bool m_wanted = false;
    bool m_savedWanted = false;
    bool m_leftButtonDown = false;
    bool m_minimized = false;
    std::vector<QPointer<QWidget>> m_hiddenWindows;
};

// The desktop's notification area through QSystemTrayIcon; activations go to the tray icon.
class TQtShellNotifyIcon final : public TShellNotifyIcon {
public:
    explicit TQtShellNotifyIcon(TTrayIcon& owner);
    ~TQtShellNotifyIcon() override;
    bool Add(const TNotifyIconData& data) override;
    bool Modify(const TNotifyIconData& data) override;
    bool Delete(const TNotifyIconData& data) override;

private:
    TTrayIcon& m_owner;
    std::unique_ptr<QSystemTrayIcon> m_icon;
};

// The icon pictures of the tray by resource name ("ICON32_MAILSERVER", "ICON32_SERVERBUSY");
// the server's picture for any other name.
QIcon TrayIconResource(const std::string& name);

} // namespace vorlix::app
