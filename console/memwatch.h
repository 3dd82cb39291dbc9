// memwatch.h - the diagnostics window "Memory Manager" (TFormMemoryWatch): the heap statistics
// with two marks and their differences, the archive store's open and cached directories, the
// three lists of the outbound delivery broker, the time of the last socket activity, and a test
// dialler ("Connect", "Disconnect", "Setup") of its own, apart from the server's dial-up.
//
// The heap figures come from the C library's allocator (mallinfo2); MemoryStatus says how its
// fields fill the nine rows. The 2-second refresh runs only while the window is shown. The test
// dialler (made at its first use, on the configured back-end) reports on the back-end's thread
// through TMyNotification: each report is posted to the main thread as one line of "Content",
// which only the main thread writes, and a report for a window gone meanwhile is dropped.
// Created once at start (console/forms.h); main thread only.
#pragma once

#include "runtime/ras.h"

#include <QDialog>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

#include <array>
#include <cstdint>
#include <memory>
#include <string>

namespace vorlix::console {

// The nine statistics rows, in their order.
inline constexpr int kMemoryRows = 9;
using TMemoryStatus = std::array<std::int64_t, kMemoryRows>;
// The allocator's figures now (all 0 under a sanitizer, which keeps the heap itself).
TMemoryStatus MemoryStatus();

// The test dialler's notifier: one line per report, posted to the main thread.
class TMyNotification : public runtime::TRASNotifier {
public:
    // Where the lines go; owned by the window, touched on the main thread only.
    struct TSink {
        std::function<void(const std::string& line)> add;
    };
    explicit TMyNotification(std::weak_ptr<TSink> sink) : m_sink(std::move(sink)) {}

    void Connected(const std::string& entry) override;
    void Disconnected(const std::string& entry) override;
    void Error(const std::string& entry, int code) override;
    void Notify(const std::string& entry, std::uint32_t state) override;

private:
    void Post(const std::string& text);
    std::weak_ptr<TSink> m_sink;
};

class TFormMemoryWatch : public QDialog {
public:
    explicit TFormMemoryWatch(QWidget* parent = nullptr);
    ~TFormMemoryWatch() override;

    // "Mark 1", "Mark 2": a snapshot into the mark.
    void Button1Click();
    void Button2Click();
    // "Connect", "Disconnect", "Setup": the test dialler on the configured entry and entries.
    void Button3Click();
    void Button5Click();
    void Button4Click();
    // The refresh; nothing while the window is hidden.
    void Timer1Timer();

    runtime::TRemoteAccessService& DialTestService();

    QTreeWidget* ListView = nullptr;
    QListWidget* ListOpen = nullptr;
    QListWidget* ListCache = nullptr;
    QListWidget* ListThreads = nullptr;
    QListWidget* ListBlocks = nullptr;
    QListWidget* ListContent = nullptr;
    QLabel* LabelActivity = nullptr;
    QTimer* Timer1 = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    TMemoryStatus m_mark1{};
    TMemoryStatus m_mark2{};
    std::shared_ptr<TMyNotification::TSink> m_sink;
    std::unique_ptr<TMyNotification> m_notification;
    std::unique_ptr<runtime::TRemoteAccessService> m_dialTestService;
};

} // namespace vorlix::console
