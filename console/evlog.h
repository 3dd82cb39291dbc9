// evlog.h - the event-log windows (TFormEventLog, "Event Log", "Event Log (2)", ...): live
// lists of the event-log store's entries (runtime/eventlog.h) filtered by a set of log
// classes per window, with pause, copy to the clipboard, a panel showing the selected entry's
// full line and a button opening another window.
//
// A window lists handles only and reads each line from the store when drawing it; an entry
// that has elapsed from the store is drawn blank and shown as "log entry elapsed". A window
// takes the first free number when it is shown and gives it back when hidden; windows 0 to 9
// keep their geometry ("Position") and class mask ("Mask") under HKEY_CURRENT_USER,
// product key + "\EventLogs\" + number. Windows have no parent and are freed when closed;
// FreeEventLogWindows frees those still open at the end. Main thread only.
#pragma once

#include "runtime/eventlog.h"

#include <QAbstractListModel>
#include <QDialog>

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

class QFrame;
class QLabel;
class QListView;
class QToolBar;
class QToolButton;

namespace vorlix::console {

inline constexpr std::uint32_t kDefaultEventLogMask = 0xF800;
inline constexpr int kEventLogWindowItems = 1000;
inline constexpr int kEventLogSettingsWindows = 10;
inline constexpr int kEventLogCopyLimit = 256000;
inline constexpr int kEventLogDrawnCharacters = 1025;

// The items of ListEvents: store handles, oldest first.
class TEventLogItems : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    void Append(std::int64_t handle);
    void DeleteFirst();
    void Reset(const std::vector<std::int64_t>& handles);
    std::int64_t Handle(int row) const { return m_handles[static_cast<std::size_t>(row)]; }

private:
    std::deque<std::int64_t> m_handles;
};

class TFormEventLog : public QDialog, public runtime::IEventLogWindow {
public:
    explicit TFormEventLog(QWidget* parent = nullptr);
    ~TFormEventLog() override;

    void AddEntry(std::int64_t handle, const std::string& line) override;

    void RefillList();
    void ShowFullText();
    void LoadSettings();
    void SaveSettings();

    void ToolButtonNewClick();
    void ToolButtonPauseClick();
    void ToolButtonCopyClick();
    void MaskButtonClick(QToolButton* button);
    void ListEventsClick();

    // The list's items (handles), for the drawing and for tests.
    int ItemCount() const;
    std::int64_t ItemHandle(int row) const;
    // The image of an entry of these classes: that of the last pressed class button sharing a
    // bit with them; -1 for none.
    int ImageOfClasses(std::uint32_t classes) const;
    // The window number (0 for the first window).
    int Tag() const { return m_tag; }

    std::uint32_t ClassMask = kDefaultEventLogMask;

    QToolBar* ToolBar = nullptr;
    QToolButton* ToolButtonNew = nullptr;
    QToolButton* ToolButtonPause = nullptr;
    QToolButton* ToolButtonCopy = nullptr;
    // The seventeen class buttons in toolbar order; each carries its class bit as "Tag".
    std::vector<QToolButton*> ClassButtons;
    QListView* ListEvents = nullptr;
    QFrame* PanelFullText = nullptr;
    QLabel* LabelFullText = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void FormShow();
    void FormHide();
    void SelectLast();
    std::string SettingsKey() const;

    TEventLogItems* m_items = nullptr;
    int m_tag = 0;
    bool m_shown = false;
};

// Shows the event log: the lowest-numbered open window, or a new one. Returns the window.
TFormEventLog* ShowEventLog();
// The event-log windows that exist now, open or not (tests and the end of the program).
std::vector<TFormEventLog*> EventLogForms();
// Frees every event-log window still existing (at the end of the program).
void FreeEventLogWindows();

} // namespace vorlix::console
