// controls.cpp - scaling, the look of enabled and disabled fields, and event filters on
// controls.
#include "platform/ui/controls.h"

#include "platform/ui/dialogs.h"

#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPalette>
#include <QPlainTextEdit>
#include <QScreen>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QTextEdit>

#include <algorithm>
#include <cmath>

namespace vorlix::platform::ui {
namespace {

// Returning true from the filter swallows the key press; anything else goes on to the control. The
// predicate is called without a check, so it must not be empty.
class TKeyFilter final : public QObject {
public:
    TKeyFilter(QObject* owner, std::function<bool(QChar)> allowed)
        : QObject(owner), m_allowed(std::move(allowed)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress) {
            const auto* key = static_cast<QKeyEvent*>(event);
            // Shortcuts (paste among them) and keys without text pass.
            if (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) {
                return false;
            }
            for (QChar c : key->text()) {
                // Backspace, Tab and Enter carry text too, but it is not printable, so they are
                // never offered to the predicate. One refused character drops the whole key press,
                // even when its text holds several.
                if (c.isPrint() && !m_allowed(c)) {
                    return true;
                }
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<bool(QChar)> m_allowed;
};

class TEnterExitHooks final : public QObject {
public:
    TEnterExitHooks(QObject* owner, std::function<void()> onEnter, std::function<void()> onExit)
        : QObject(owner), m_onEnter(std::move(onEnter)), m_onExit(std::move(onExit)) {}

protected:
    // Qt runs event filters before the control's own handling, so the hooks run before the control
    // has processed the focus change. The event is never swallowed here.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) {
            const auto reason = static_cast<QFocusEvent*>(event)->reason();
            // A pop-up (a combo box's list) or another window taking the focus is not a
            // move to another control of the form.
            // Nor is the focus that a window takes along when it is hidden or destroyed: the
            // form may be half destroyed by then.
            const auto* widget = qobject_cast<QWidget*>(watched);
            // Tabbing from one edit to the next in a visible window passes all three tests, so the
            // first edit's onExit and the second's onEnter run. Opening a combo box's list, or
            // switching to another program and back, runs neither.
            const bool between = reason != Qt::PopupFocusReason &&
                                 reason != Qt::ActiveWindowFocusReason &&
                                 (widget == nullptr || widget->window()->isVisible());
            if (between && event->type() == QEvent::FocusIn && m_onEnter) {
                m_onEnter();
            } else if (between && event->type() == QEvent::FocusOut && m_onExit) {
                m_onExit();
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> m_onEnter;
    std::function<void()> m_onExit;
};

} // namespace

int ScalePixelsAt(int n, int dpi) {
    // The 64-bit product keeps a large n times dpi from overflowing int.
    const long long product = static_cast<long long>(n) * dpi;
    long long quotient = product / 96;
    long long remainder = product % 96;
    // C++ division truncates toward zero, so a negative product is moved to the floor, with a
    // remainder from 0 to 95. For n = -5 at 120 dpi the product is -600: -6 remainder -24 becomes
    // -7 remainder 72, which rounds up to -6 (exactly -6.25).
    if (remainder < 0) {
        remainder += 96;
        quotient -= 1;
    }
    // A remainder of 48 is a tie and goes to the even neighbour. At 120 dpi, n = 2 gives 2
    // remainder 48 and stays 2, while n = 6 gives 7 remainder 48 and becomes 8.
    if (remainder * 2 > 96 || (remainder * 2 == 96 && quotient % 2 != 0)) {
        quotient += 1;
    }
    return static_cast<int>(quotient);
}

int ScreenPixelsPerInch() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) {
        // With 96 as the fallback, ScalePixels returns its argument unchanged.
        return 96;
    }
    return static_cast<int>(std::lround(screen->logicalDotsPerInch()));
}

int ScalePixels(int n) {
    return ScalePixelsAt(n, ScreenPixelsPerInch());
}

// Subclasses of these types match as well, and a null pointer gives false.
bool IsFieldControl(const QWidget* control) {
    // Date pickers and spin edits are spin boxes; list views and list boxes item views.
    return qobject_cast<const QLineEdit*>(control) != nullptr ||
           qobject_cast<const QAbstractSpinBox*>(control) != nullptr ||
           qobject_cast<const QComboBox*>(control) != nullptr ||
           qobject_cast<const QAbstractItemView*>(control) != nullptr ||
           qobject_cast<const QTextEdit*>(control) != nullptr ||
           qobject_cast<const QPlainTextEdit*>(control) != nullptr;
}

void SetControlEnabled(QWidget* control, bool enabled) {
    if (control == nullptr) {
        return;
    }
    if (IsFieldControl(control)) {
        // The colours come from the application's palette for this kind of control, not from the
        // control's own, which may still hold the colours of an earlier call.
        const QPalette standard = QApplication::palette(control);
        const QColor background = enabled ? standard.color(QPalette::Active, QPalette::Base)
                                          : standard.color(QPalette::Active, QPalette::Button);
        const QColor text = enabled ? standard.color(QPalette::Active, QPalette::ButtonText)
                                    : standard.color(QPalette::Disabled, QPalette::Text);
        // Starting from the control's own palette keeps its other colour roles as they are.
        QPalette palette = control->palette();
        // setColor without a group writes all groups, so the Active group shows what an earlier
        // call chose. Skipping an equal palette spares the control a needless palette change and
        // repaint.
        if (palette.color(QPalette::Active, QPalette::Base) != background ||
            palette.color(QPalette::Active, QPalette::Text) != text) {
            // Every colour group alike, so that the disabled look is the one chosen here.
            palette.setColor(QPalette::Base, background);
            palette.setColor(QPalette::Text, text);
            control->setPalette(palette);
        }
    }
    if (control->isEnabled() != enabled) {
        control->setEnabled(enabled);
    }
}

void SetTabShown(QTabWidget* pages, QWidget* page, bool shown) {
    const int index = pages->indexOf(page);
    // A page that is not in this page control has index -1 and is ignored.
    if (index < 0) {
        return;
    }
    pages->setTabVisible(index, shown);
    pages->setTabEnabled(index, shown);
}

void FitTabCaptions(QWidget* window) {
    // Never wider than the screen: there the tab bar's scroll buttons reach the last tabs.
    const QScreen* screen = window->screen();
    // Zero stands for no known screen and means no upper limit. Multiplying before dividing keeps
    // the precision: 1920 pixels give 1728.
    const int widest = screen != nullptr ? screen->availableGeometry().width() * 9 / 10 : 0;
    // The search is recursive, so page controls nested inside other pages are widened too.
    for (QTabWidget* pages : window->findChildren<QTabWidget*>()) {
        const int frame = pages->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, pages);
        // The frame is counted on both sides: a tab bar wanting 700 pixels with a frame of 2 needs
        // 704.
        int needed = pages->tabBar()->sizeHint().width() + 2 * frame;
        if (widest > 0) {
            needed = std::min(needed, widest);
        }
        // The minimum width is only ever raised, so a larger one set elsewhere stays.
        if (pages->minimumWidth() < needed) {
            pages->setMinimumWidth(needed);
        }
    }
}

void BrowseEditFolder(QLineEdit* edit) {
    std::string folder = edit->text().toStdString();
    // The string carries the starting folder in and the choice out. The edit is written only on
    // true, so a cancelled dialog leaves its text alone.
    if (PromptFolder("Select Folder", folder)) {
        edit->setText(QString::fromStdString(folder));
    }
}

void InstallKeyFilter(QWidget* control, std::function<bool(QChar)> allowed) {
    // The control is the filter's parent and deletes it. A second call adds a filter rather than
    // replacing the first, so a character must then pass both.
    control->installEventFilter(new TKeyFilter(control, std::move(allowed)));
}

void InstallKeyFilter(QWidget* control, const QString& allowedCharacters) {
    // The list is captured by value because the filter outlives this call. Matching is
    // case-sensitive, and an empty list refuses every printable character.
    InstallKeyFilter(control,
                     [allowedCharacters](QChar c) { return allowedCharacters.contains(c); });
}

void InstallEnterExitHooks(QWidget* control, std::function<void()> onEnter,
                           std::function<void()> onExit) {
    // Each call adds another pair of hooks. Qt runs the filter installed last first, so the newest
    // pair is called before older ones.
    control->installEventFilter(
        new TEnterExitHooks(control, std::move(onEnter), std::move(onExit)));
}

} // namespace vorlix::platform::ui
