// ras.h - the dial-up component and the direct dialler over the process's dial-up back-end
// (platform/dialup.h).
//
// TRAS dials one phone-book entry at a time, reports each state the dial reaches as an event,
// hangs up, lists the phone-book entries and the active connections, and gives English status
// texts. It lives on the main thread: the back-end reports a dial's progress on a thread of its
// own, and TRAS posts each report to the main thread (platform::PostToMainThread), where it is
// handled in order and fires its event. A report belongs to the dial it came from: one that
// reaches the main thread after a hang-up, a disconnect, a new Connect, ReleaseWindow or the
// component's end fires nothing. Without a main loop (no dispatch installed) no event fires.
//
// Results are the back-end's: 0, a dial-up error code, a Windows number, or -1 when there is no
// dial-up back-end ("none"). The last result is kept as the last error. Passwords go to the
// back-end only and are never logged.
//
// TRemoteAccessService is the second, direct dialler of the diagnostics window: it dials and
// hangs up entries by name and reports every state and error to a TRASNotifier on the
// back-end's thread; a notifier that touches the screen must post to the main thread.
//
// This unit does not include Qt.
#pragma once

#include "platform/dialup.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace vorlix::runtime {

// What TConnectionList::GetStatus answers when the status query fails: no valid state.
inline constexpr std::uint32_t kRasNoState = 0xFFFFFFFF;

// Copies of the active connections as the last enumeration listed them.
class TConnectionList {
public:
    explicit TConnectionList(std::shared_ptr<platform::TDialupBackend> backend);

    void Clear() { m_connections.clear(); }
    void AddConnection(const platform::TRasConn& connection);
    int Count() const { return static_cast<int>(m_connections.size()); }
    // An index outside the list throws std::out_of_range.
    platform::HRASCONN GetHandle(int index) const;
    std::string GetEntryName(int index) const;
    // The connection's state from a fresh status query; kRasNoState when the query fails.
    // Only platform::RASCS_Connected counts as connected.
    std::uint32_t GetStatus(int index) const;

private:
    std::shared_ptr<platform::TDialupBackend> m_backend;
    std::vector<platform::TRasConn> m_connections;
};

class TRAS {
public:
    using TNotifyEvent = std::function<void(TRAS& sender)>;
    using TRasStateEvent =
        std::function<void(TRAS& sender, int error, const std::string& errorText)>;

    // No handle, no window, empty lists, RedialAttempts 1, KeepConnection false.
    explicit TRAS(std::shared_ptr<platform::TDialupBackend> backend = platform::Dialup());
    // Disconnect: hangs up unless KeepConnection is set.
    ~TRAS();
    TRAS(const TRAS&) = delete;
    TRAS& operator=(const TRAS&) = delete;

    // The dial parameters; each is cut to its field's size when dialling.
    std::string m_EntryName;
    std::string m_PhoneNumber;
    std::string m_CallbackNumber;
    std::string m_UserName;
    std::string m_Password;
    std::string m_Domain;
    // Filled by the status query.
    std::string m_DeviceType;
    std::string m_DeviceName;
    // Set when the user chooses at shut-down to stay online: neither HangUp nor the
    // component's end ends the line.
    bool m_KeepConnection = false;

    // The events. Each fires only while a handle exists (the OnDisconnect step of HangUp
    // excepted) and only when assigned.
    TNotifyEvent m_OnConnect;
    TRasStateEvent m_OnDisconnect;
    TNotifyEvent m_OnCallBack;
    TNotifyEvent m_OnAboutToOpenPort;
    TNotifyEvent m_OnPortOpened;
    TNotifyEvent m_OnAboutToConnDev;
    TNotifyEvent m_OnDevConnected;
    TNotifyEvent m_OnAllDevsConnected;
    TNotifyEvent m_OnAuthenticate;
    TNotifyEvent m_OnAuthNotify;
    TNotifyEvent m_OnAuthRetry;
    TNotifyEvent m_OnAuthCallBack;
    TNotifyEvent m_OnAuthChangePassword;
    TNotifyEvent m_OnAuthProject;
    TNotifyEvent m_OnAuthLinkSpeed;
    TNotifyEvent m_OnAuthAck;
    TNotifyEvent m_OnReAuthenticate;
    TNotifyEvent m_OnAuthenticated;
    TNotifyEvent m_OnPrepareforCallback;
    TNotifyEvent m_OnWaitForModemReset;
    TNotifyEvent m_OnInteractiveStarted;
    TNotifyEvent m_OnRetryAuth;
    TNotifyEvent m_OnPasswordExpired;
    TNotifyEvent m_OnError;

    // Starts dialling m_EntryName (a held handle is disconnected first). 0 when the dial
    // started; its progress then arrives as events. The result is the last error.
    int Connect();
    // Hangs up the handle unless KeepConnection is set, clears the handle in every case,
    // releases the window, then runs the OnDisconnect step. The hang-up's result (0 when
    // nothing was hung up), also kept as the last error.
    int HangUp();
    // HangUp without the OnDisconnect step.
    int Disconnect();
    // Forgets the dial's window: reports still on their way fire nothing.
    void ReleaseWindow();

    // The dial-up system's text for a code: empty without a handle, "Status Unknown" when the
    // system has none.
    std::string GetErrorText(int code);
    // With a handle: asks the connection's status; the device and the state follow it when
    // the query succeeds. The status record's error becomes the last error and the result,
    // so a failed query keeps the state and reports 0. Without a handle: 0.
    int UpdateConnectStatus();
    // "Not Active" without a handle; else the status in words (see ras.cpp).
    std::string GetStatusText();
    // Lists every active connection into Connections(); the result is the last error.
    int GetConnections();
    // Lists the phone book's entry names (at most the first 20 non-empty ones) into
    // PhoneBookEntries(); the result is the last error.
    int GetPhoneBookEntries();
    // Stores the phone book's path (empty: the default book) and lists its entries.
    void SetPhoneBookPath(const std::string& path);
    // Stored only: the component itself never redials.
    void SetRedialAttempts(int attempts) { m_redialAttempts = attempts; }

    const std::string& PhoneBookPath() const { return m_phoneBookPath; }
    int RedialAttempts() const { return m_redialAttempts; }
    platform::HRASCONN Handle() const { return m_handle; }
    int LastError() const { return m_lastError; }
    // The last state reached (16 bits).
    std::uint32_t ConnectionState() const { return m_connectionState; }
    const std::vector<std::string>& PhoneBookEntries() const { return m_entries; }
    TConnectionList& Connections() { return m_connections; }
    // Whether the dial's window exists (from Connect to a hang-up, disconnect or release).
    bool HasWindow() const { return m_window != nullptr; }

    const std::shared_ptr<platform::TDialupBackend>& Backend() const { return m_backend; }

private:
    struct TWindow;
    // A progress report of the back-end, on the main thread.
    void WndProc(platform::HRASCONN handle, std::uint32_t state, int error);
    void Fire(const TNotifyEvent& event);
    void DisconnectStep();
    int HangUpHandle();

    std::shared_ptr<platform::TDialupBackend> m_backend;
    std::string m_phoneBookPath;
    int m_redialAttempts = 1;
    std::vector<std::string> m_entries;
    TConnectionList m_connections;
    int m_lastError = 0;
    platform::HRASCONN m_handle = 0;
    std::uint32_t m_connectionState = 0;
    std::shared_ptr<TWindow> m_window;
    std::uint64_t m_dialSerial = 0;
};

// The receiver of the direct dialler's reports; every operation is empty here. Called on the
// back-end's thread.
class TRASNotifier {
public:
    virtual ~TRASNotifier() = default;
    virtual void Connected(const std::string& entry);
    virtual void Disconnected(const std::string& entry);
    virtual void Error(const std::string& entry, int code);
    virtual void Notify(const std::string& entry, std::uint32_t state);
};

// The direct dialler. Made, it becomes the process-wide instance that dial reports reach;
// destroyed, it stops being one (its open connections stay up). Main thread, except DialEvent.
class TRemoteAccessService {
public:
    explicit TRemoteAccessService(
        std::shared_ptr<platform::TDialupBackend> backend = platform::Dialup());
    ~TRemoteAccessService();
    TRemoteAccessService(const TRemoteAccessService&) = delete;
    TRemoteAccessService& operator=(const TRemoteAccessService&) = delete;

    // The notifier (not owned; none at first). Set it before dialling.
    void SetNotifier(TRASNotifier* notifier);
    TRASNotifier* Notifier() const;
    // Replaces the list of entry names.
    void SetEntries(const std::vector<std::string>& entries);
    std::vector<std::string> Entries() const;
    // Dials the entry on the default phone book. A failure goes to the notifier's Error and
    // gives false; on success the entry is kept with its handle.
    bool Dial(const std::string& entry, const std::string& user, const std::string& password);
    // Hangs up the entry's latest connection: false when the entry was never dialled (or is
    // hung up already), else whether the hang-up succeeded.
    bool HangUp(const std::string& entry);
    // A dial's report, on the back-end's thread: a non-zero state goes to the notifier's
    // Notify, then a non-zero error to its Error, with the entry dialled on that handle (empty
    // when none).
    void DialEvent(platform::HRASCONN handle, std::uint32_t state, int error);

    // The process-wide instance (nullptr when none).
    static TRemoteAccessService* Instance();

private:
    std::shared_ptr<platform::TDialupBackend> m_backend;
    mutable std::mutex m_lock; // the lists and the notifier; never held across a hang-up
    TRASNotifier* m_notifier = nullptr;
    std::vector<std::string> m_entries;
    std::vector<std::pair<std::string, platform::HRASCONN>> m_open;
};

} // namespace vorlix::runtime
