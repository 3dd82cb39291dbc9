// ras.cpp - the dial-up component, its connection list, and the direct dialler.
#include "runtime/ras.h"

#include "platform/mainthread.h"
#include "platform/stringlist.h"

#include <stdexcept>

namespace vorlix::runtime {
namespace {

// The sizes of the dial parameters' fields.
constexpr std::size_t kEntryNameSize = 256;
constexpr std::size_t kPhoneNumberSize = 128;
constexpr std::size_t kCallbackNumberSize = 128;
constexpr std::size_t kUserNameSize = 256;
constexpr std::size_t kPasswordSize = 256;
constexpr std::size_t kDomainSize = 15;
// The error text's buffer.
constexpr std::size_t kErrorTextSize = 256;
// The phone-book entries a listing keeps.
constexpr std::size_t kMaxPhoneBookEntries = 20;

// Keeps the low 16 bits of a reported state, so 0x10005 is treated as 5.
constexpr std::uint32_t kStateMask = 0xFFFF;

// Status query results with texts of their own.
constexpr int kErrorInvalidHandle = 6;
constexpr int kErrorNotEnoughMemory = 8;
constexpr int kFirstRasError = 600;

std::string Cut(const std::string& text, std::size_t size) {
    return text.substr(0, size);
}

// Each state the dial reports, and its event; a state missing here fires OnError.
struct TStateEvent {
    std::uint32_t state;
    // A pointer to a member, so that one constant table serves every TRAS object; WndProc applies
    // it to its own object.
    TRAS::TNotifyEvent TRAS::*event;
};

constexpr TStateEvent kStateEvents[] = {
    {0, &TRAS::m_OnAboutToOpenPort},
    {1, &TRAS::m_OnPortOpened},
    {2, &TRAS::m_OnAboutToConnDev},
    {3, &TRAS::m_OnDevConnected},
    {4, &TRAS::m_OnAllDevsConnected},
    {5, &TRAS::m_OnAuthenticate},
    {6, &TRAS::m_OnAuthNotify},
    {7, &TRAS::m_OnAuthRetry},
    {8, &TRAS::m_OnAuthCallBack},
    {9, &TRAS::m_OnAuthChangePassword},
    {10, &TRAS::m_OnAuthProject},
    {11, &TRAS::m_OnAuthLinkSpeed},
    {12, &TRAS::m_OnAuthAck},
    {13, &TRAS::m_OnReAuthenticate},
    {14, &TRAS::m_OnAuthenticated},
    {15, &TRAS::m_OnPrepareforCallback},
    {16, &TRAS::m_OnWaitForModemReset},
    {17, &TRAS::m_OnCallBack},
    {4096, &TRAS::m_OnInteractiveStarted},
    {4097, &TRAS::m_OnRetryAuth},
    {4099, &TRAS::m_OnPasswordExpired},
    {platform::RASCS_Connected, &TRAS::m_OnConnect},
};

// The status text of each state; a state missing here has none.
struct TStateText {
    std::uint32_t state;
    const char* text;
};

// States 2, 7 and 9 have no entry. GetStatusText builds the text for RASCS_ConnectDevice itself
// before it searches here.
constexpr TStateText kStateTexts[] = {
    {0, "Opening Port"},
    {1, "Port Opened"},
    {3, "Device is connected"},
    {4, "All Required Devices Connected"},
    {5, "Validating User/Password/Domain"},
    {6, "Authentication Notification"},
    {8, "Authentication Call Back"},
    {10, "Project"},
    {11, "Calculating Link speed"},
    {12, "Authentication acknowledged"},
    {13, "Reauthenticating"},
    {14, "Login Authenticated"},
    {15, "Preparing for Callback"},
    {16, "Waiting for Modem Reset"},
    {17, "Waiting for Callback"},
};

// The process-wide direct dialler, and the lock that keeps it from going while a report is
// handed to it.
std::mutex g_serviceLock;
TRemoteAccessService* g_service = nullptr;

// A plain function carries no object, so a report goes to whichever service is registered. The
// lock is held through the whole report, which makes the service's destructor wait for it; a
// notifier must therefore not call Instance() or create or destroy a service from within a report,
// as this mutex is not recursive.
void ServiceDialCallback(platform::HRASCONN handle, std::uint32_t state, int error) {
    std::lock_guard guard(g_serviceLock);
    if (g_service != nullptr)
        g_service->DialEvent(handle, state, error);
}

} // namespace

// ---- TConnectionList ----

TConnectionList::TConnectionList(std::shared_ptr<platform::TDialupBackend> backend)
    : m_backend(std::move(backend)) {}

void TConnectionList::AddConnection(const platform::TRasConn& connection) {
    m_connections.push_back(connection);
}

// at() throws std::out_of_range for an index outside the list; a negative index turns into a huge
// unsigned one and throws as well.
platform::HRASCONN TConnectionList::GetHandle(int index) const {
    return m_connections.at(static_cast<std::size_t>(index)).handle;
}

std::string TConnectionList::GetEntryName(int index) const {
    return m_connections.at(static_cast<std::size_t>(index)).entryName;
}

// Asks the back-end on each call instead of keeping a state, so the answer is current; a failed
// query gives kRasNoState.
std::uint32_t TConnectionList::GetStatus(int index) const {
    platform::TRasConnStatus status;
    if (m_backend->RasGetConnectStatus(GetHandle(index), status) != 0)
        return kRasNoState;
    return status.state;
}

// ---- TRAS ----

// The dial's window: while it lives and carries the serial of the dial a report came from, the
// report is handled. Only the main thread touches it; the back-end's thread holds a weak
// reference.
struct TRAS::TWindow {
    TRAS* owner = nullptr;
    std::uint64_t serial = 0;
};

// The list is given m_backend, since the parameter has been moved from by then; this relies on
// m_backend being declared before m_connections.
TRAS::TRAS(std::shared_ptr<platform::TDialupBackend> backend)
    : m_backend(std::move(backend)), m_connections(m_backend) {}

TRAS::~TRAS() {
    Disconnect();
}

// Starts a dial and returns 0 if the back-end accepted it, else its error code. Acceptance is not
// yet a connection: progress arrives later through WndProc.
int TRAS::Connect() {
    if (m_handle != 0)
        Disconnect();
    if (!m_window) {
        m_window = std::make_shared<TWindow>();
        m_window->owner = this;
    }
    // A failed dial leaves its window in place, and the next Connect reuses it. The serial tells
    // the two apart: a late report of dial 1 finds serial 2 in the window and is dropped.
    const std::uint64_t serial = ++m_dialSerial;
    m_window->serial = serial;

    platform::TRasDialParams params;
    params.entryName = Cut(m_EntryName, kEntryNameSize);
    params.phoneNumber = Cut(m_PhoneNumber, kPhoneNumberSize);
    params.callbackNumber = Cut(m_CallbackNumber, kCallbackNumberSize);
    params.userName = Cut(m_UserName, kUserNameSize);
    params.password = Cut(m_Password, kPasswordSize);
    params.domain = Cut(m_Domain, kDomainSize);

    std::weak_ptr<TWindow> window = m_window;
    auto report = [window, serial](platform::HRASCONN handle, std::uint32_t state, int error) {
        // On the back-end's thread: only the weak reference is copied here.
        platform::PostToMainThread([window, serial, handle, state, error] {
            // Checked when the posted call runs, not when it is posted, so a report still queued
            // after a hang-up finds no window and the owner is not touched.
            const std::shared_ptr<TWindow> alive = window.lock();
            if (alive && alive->serial == serial)
                alive->owner->WndProc(handle, state, error);
        });
    };
    platform::HRASCONN handle = 0;
    m_lastError = m_backend->RasDial(m_phoneBookPath, params, std::move(report), handle);
    // A failed dial leaves 0 here, which the other methods read as "no connection".
    m_handle = m_lastError == 0 ? handle : 0;
    return m_lastError;
}

// The common part of HangUp and Disconnect. With m_KeepConnection set, the handle is only
// forgotten and the line stays up. The window is released in either case, so reports still queued
// for this dial are dropped. Without a handle the back-end is not called and the result is 0, so
// calling it again does no harm.
int TRAS::HangUpHandle() {
    int result = 0;
    if (m_handle != 0 && !m_KeepConnection)
        result = m_backend->RasHangUp(m_handle);
    m_handle = 0;
    ReleaseWindow();
    m_lastError = result;
    return result;
}

int TRAS::HangUp() {
    const int result = HangUpHandle();
    DisconnectStep();
    return result;
}

// Ends the dial without calling OnDisconnect, so neither a redial in Connect nor the destructor
// runs the owner's handler.
int TRAS::Disconnect() {
    return HangUpHandle();
}

void TRAS::ReleaseWindow() {
    m_window.reset();
}

// Handles one report on the main thread. Reports for another handle are ignored, and an error
// takes precedence over the state that came with it, which is then not stored.
void TRAS::WndProc(platform::HRASCONN handle, std::uint32_t state, int error) {
    if (m_handle == 0 || handle != m_handle)
        return;
    if (error != 0) {
        m_lastError = error;
        Fire(m_OnError);
        return;
    }
    m_connectionState = state & kStateMask;
    // Handled ahead of the table because OnDisconnect also takes a result and a text, so it does
    // not fit the table's event type. The handle stays set until HangUp or Disconnect clears it.
    if (m_connectionState == platform::RASCS_Disconnected) {
        DisconnectStep();
        return;
    }
    for (const TStateEvent& entry : kStateEvents) {
        if (entry.state == m_connectionState) {
            Fire(this->*entry.event);
            return;
        }
    }
    Fire(m_OnError);
}

// An event needs both a handler and a held handle; without either, nothing happens.
void TRAS::Fire(const TNotifyEvent& event) {
    if (m_handle != 0 && event)
        event(*this);
}

void TRAS::DisconnectStep() {
    if (!m_OnDisconnect)
        return;
    platform::TRasConnStatus status;
    const int result = m_backend->RasGetConnectStatus(m_handle, status);
    m_OnDisconnect(*this, result, GetErrorText(result));
}

// Without a handle the text is empty; with one, a code the back-end has no text for gives "Status
// Unknown".
std::string TRAS::GetErrorText(int code) {
    if (m_handle == 0)
        return {};
    std::string text;
    m_backend->RasGetErrorString(code, text);
    text = Cut(text, kErrorTextSize);
    return text.empty() ? "Status Unknown" : text;
}

int TRAS::UpdateConnectStatus() {
    if (m_handle == 0)
        return 0;
    platform::TRasConnStatus status;
    if (m_backend->RasGetConnectStatus(m_handle, status) == 0) {
        m_DeviceName = status.deviceName;
        m_DeviceType = status.deviceType;
        m_connectionState = status.state & kStateMask;
    } else {
        status = {}; // the record a failed query leaves untouched
    }
    m_lastError = status.error;
    return m_lastError;
}

// Errors come before states. Codes from 600 up take the back-end's text, 6 and 8 have fixed texts,
// and any other nonzero code gives an empty string: 691 is looked up, 5 gives nothing. Only with
// error 0 is the connection state put into words.
std::string TRAS::GetStatusText() {
    if (m_handle == 0)
        return "Not Active";
    UpdateConnectStatus();
    const int error = m_lastError;
    if (error >= kFirstRasError)
        return GetErrorText(error);
    if (error == kErrorInvalidHandle)
        return "Invalid Handle";
    if (error == kErrorNotEnoughMemory)
        return "Not enough memory";
    if (error != 0)
        return {};
    if (m_connectionState == platform::RASCS_ConnectDevice)
        return "Using Device: " + m_DeviceName + " - " + m_DeviceType;
    for (const TStateText& entry : kStateTexts) {
        if (entry.state == m_connectionState)
            return entry.text;
    }
    return {};
}

int TRAS::GetConnections() {
    // Cleared before the query, so a failed listing leaves an empty list and not the previous one.
    m_connections.Clear();
    std::vector<platform::TRasConn> connections;
    m_lastError = m_backend->RasEnumConnections(connections);
    if (m_lastError == 0) {
        for (const platform::TRasConn& connection : connections)
            m_connections.AddConnection(connection);
    }
    return m_lastError;
}

int TRAS::GetPhoneBookEntries() {
    m_entries.clear();
    std::vector<std::string> entries;
    m_lastError = m_backend->RasEnumEntries(m_phoneBookPath, entries);
    if (m_lastError == 0) {
        for (const std::string& entry : entries) {
            // Blank names are skipped and do not count towards the limit: of 25 entries with 2
            // blank ones, the first 20 named ones are kept.
            if (m_entries.size() == kMaxPhoneBookEntries)
                break;
            if (!entry.empty())
                m_entries.push_back(entry);
        }
    }
    return m_lastError;
}

// Lists the entries again at once, so that they belong to the new path. A failure shows only in
// m_lastError and an empty list.
void TRAS::SetPhoneBookPath(const std::string& path) {
    m_phoneBookPath = path;
    GetPhoneBookEntries();
}

// ---- TRASNotifier ----

void TRASNotifier::Connected(const std::string&) {}
void TRASNotifier::Disconnected(const std::string&) {}
void TRASNotifier::Error(const std::string&, int) {}
void TRASNotifier::Notify(const std::string&, std::uint32_t) {}

// ---- TRemoteAccessService ----

TRemoteAccessService::TRemoteAccessService(std::shared_ptr<platform::TDialupBackend> backend)
    : m_backend(std::move(backend)) {
    std::lock_guard guard(g_serviceLock);
    // The newest service takes over the reports from an earlier one.
    g_service = this;
}

TRemoteAccessService::~TRemoteAccessService() {
    std::lock_guard guard(g_serviceLock);
    // An older service that goes after a newer one was created must not unregister the newer one.
    if (g_service == this)
        g_service = nullptr;
}

TRemoteAccessService* TRemoteAccessService::Instance() {
    std::lock_guard guard(g_serviceLock);
    return g_service;
}

void TRemoteAccessService::SetNotifier(TRASNotifier* notifier) {
    std::lock_guard guard(m_lock);
    m_notifier = notifier;
}

TRASNotifier* TRemoteAccessService::Notifier() const {
    std::lock_guard guard(m_lock);
    return m_notifier;
}

void TRemoteAccessService::SetEntries(const std::vector<std::string>& entries) {
    std::lock_guard guard(m_lock);
    m_entries = entries;
}

std::vector<std::string> TRemoteAccessService::Entries() const {
    std::lock_guard guard(m_lock);
    return m_entries;
}

// True means only that the back-end accepted the dial; how it goes on is told to the notifier
// through DialEvent. A refused dial is reported to the notifier as well and is not listed as open.
bool TRemoteAccessService::Dial(const std::string& entry, const std::string& user,
                                const std::string& password) {
    platform::TRasDialParams params;
    params.entryName = Cut(entry, kEntryNameSize);
    params.userName = Cut(user, kUserNameSize);
    params.password = Cut(password, kPasswordSize);
    platform::HRASCONN handle = 0;
    TRASNotifier* notifier = nullptr;
    int result = 0;
    {
        // Held across the dial, so that a report of this dial finds its entry listed: reports
        // come on the back-end's thread only after RasDial has returned.
        std::lock_guard guard(m_lock);
        result = m_backend->RasDial({}, params, &ServiceDialCallback, handle);
        if (result == 0) {
            // The name is kept as the caller gave it, not cut to the field size, so HangUp can
            // match it and the notifier gets it whole.
            m_open.emplace_back(entry, handle);
            return true;
        }
        notifier = m_notifier;
    }
    // Called after the lock is released, so the notifier can use methods of this service that take
    // m_lock.
    if (notifier != nullptr)
        notifier->Error(entry, result);
    return false;
}

// Ends the most recently opened dial of this entry, searching from the back, so an entry dialled
// twice needs two calls. False means that no open dial matched or that the back-end failed to hang
// up; in the second case the dial has already left the list.
bool TRemoteAccessService::HangUp(const std::string& entry) {
    platform::HRASCONN handle = 0;
    {
        std::lock_guard guard(m_lock);
        for (auto open = m_open.rbegin(); open != m_open.rend(); ++open) {
            if (platform::SameText(open->first, entry)) {
                handle = open->second;
                // A reverse iterator's base() is one element past the one it refers to, so next()
                // is needed to erase the match itself: for the last element, open.base() is end().
                // The erase invalidates the iterators, so the loop must stop here.
                m_open.erase(std::next(open).base());
                break;
            }
        }
    }
    if (handle == 0)
        return false;
    // Without the lock: the hang-up waits for a report that may be waiting for it.
    return m_backend->RasHangUp(handle) == 0;
}

// Runs inside ServiceDialCallback with g_serviceLock held, and then takes m_lock. Code that holds
// m_lock must not take g_serviceLock, or the two could wait for each other. The name and notifier
// are copied under the lock and used after it; a handle no longer listed is reported with an empty
// name.
void TRemoteAccessService::DialEvent(platform::HRASCONN handle, std::uint32_t state, int error) {
    TRASNotifier* notifier = nullptr;
    std::string entry;
    {
        std::lock_guard guard(m_lock);
        notifier = m_notifier;
        for (const auto& [name, openHandle] : m_open) {
            if (openHandle == handle) {
                entry = name;
                break;
            }
        }
    }
    if (notifier == nullptr)
        return;
    // State 0 is not passed on. A report with both a state and an error gives two calls, Notify
    // first and then Error.
    if (state != 0)
        notifier->Notify(entry, state);
    if (error != 0)
        notifier->Error(entry, error);
}

} // namespace vorlix::runtime
