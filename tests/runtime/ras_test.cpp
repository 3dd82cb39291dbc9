// ras_test.cpp - the dial-up component and the direct dialler on the test main thread (no Qt):
// states reported from another thread become events in order on the main thread; errors,
// status texts, hang-ups with and without KeepConnection; reports that arrive after a hang-up,
// a new dial or the component's end fire nothing; the enumerations on the simulated line (five
// connections, 25 entries); the "none" back-end; the direct dialler's notifier; and one dial
// through the command back-end with small scripts and "lo" as the interface.
#include "runtime/ras.h"

#include "platform/dialupcommand.h"
#include "platform/dialupsim.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "tests/runtime/testsupport.h"
#include "tests/support/mainthreadqueue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vorlix::runtime {
namespace {

using namespace std::chrono_literals;
using platform::HRASCONN;

// A back-end whose dial reports what the test says, from a thread of its own, and whose status
// query answers what the test sets. It records hang-ups.
class TScriptedDialup final : public platform::TDialupBackend {
public:
    std::string Name() const override { return "scripted"; }
    int RasDial(const std::string&, const platform::TRasDialParams& params,
                platform::TRasDialFunc callback, HRASCONN& handle) override {
        // The lock is needed because Report, the status query and the dial may run on different
        // threads.
        std::lock_guard guard(m_lock);
        m_params = params;
        m_callback = std::move(callback);
        // Counting up before use gives each dial a new handle and never 0, which TRAS shows when
        // it has none.
        handle = ++m_nextHandle;
        return 0;
    }
    int RasHangUp(HRASCONN handle) override {
        std::lock_guard guard(m_lock);
        m_hungUp.push_back(handle);
        return 0;
    }
    int RasEnumConnections(std::vector<platform::TRasConn>& connections) override {
        connections.clear();
        return 0;
    }
    int RasEnumEntries(const std::string&, std::vector<std::string>& entries) override {
        entries.clear();
        return 0;
    }
    int RasGetConnectStatus(HRASCONN, platform::TRasConnStatus& status) override {
        std::lock_guard guard(m_lock);
        // On failure the caller's status is left untouched, so a test sees what the component
        // itself keeps.
        if (m_statusResult == 0)
            status = m_status;
        return m_statusResult;
    }
    int RasCreatePhonebookEntry(const std::string&, const std::string&,
                                const platform::TRasEntryProperties&) override {
        return -1;
    }
    int RasEditPhonebookEntry(const std::string&, const std::string&,
                              const platform::TRasEntryProperties&) override {
        return -1;
    }
    int RasGetEntryProperties(const std::string&, const std::string&,
                              platform::TRasEntryProperties&) override {
        return -1;
    }

    // Reports the steps of the last dial from a thread of their own, and waits for it.
    void Report(const std::vector<std::pair<std::uint32_t, int>>& steps) {
        platform::TRasDialFunc callback;
        HRASCONN handle = 0;
        {
            std::lock_guard guard(m_lock);
            callback = m_callback;
            handle = m_nextHandle;
        }
        std::thread([&] {
            for (const auto& [state, error] : steps)
                callback(handle, state, error);
        }).join();
    }
    void SetStatus(int result, platform::TRasConnStatus status = {}) {
        std::lock_guard guard(m_lock);
        m_statusResult = result;
        m_status = std::move(status);
    }
    std::vector<HRASCONN> HungUp() {
        std::lock_guard guard(m_lock);
        return m_hungUp;
    }
    platform::TRasDialParams Params() {
        std::lock_guard guard(m_lock);
        return m_params;
    }

private:
    std::mutex m_lock;
    // Each dial replaces this, so reports of an earlier dial can only be those already queued.
    platform::TRasDialFunc m_callback;
    platform::TRasDialParams m_params;
    HRASCONN m_nextHandle = 0;
    std::vector<HRASCONN> m_hungUp;
    int m_statusResult = 0;
    platform::TRasConnStatus m_status;
};

class RasTest : public ::testing::Test {
protected:
    // Records every event of the component by name, with the thread it ran on.
    void Watch(TRAS& ras) {
        struct TNamed {
            TRAS::TNotifyEvent TRAS::*event;
            const char* name;
        };
        const TNamed events[] = {
            {&TRAS::m_OnConnect, "Connect"},
            {&TRAS::m_OnCallBack, "CallBack"},
            {&TRAS::m_OnAboutToOpenPort, "AboutToOpenPort"},
            {&TRAS::m_OnPortOpened, "PortOpened"},
            {&TRAS::m_OnAboutToConnDev, "AboutToConnDev"},
            {&TRAS::m_OnDevConnected, "DevConnected"},
            {&TRAS::m_OnAllDevsConnected, "AllDevsConnected"},
            {&TRAS::m_OnAuthenticate, "Authenticate"},
            {&TRAS::m_OnAuthNotify, "AuthNotify"},
            {&TRAS::m_OnAuthRetry, "AuthRetry"},
            {&TRAS::m_OnAuthCallBack, "AuthCallBack"},
            {&TRAS::m_OnAuthChangePassword, "AuthChangePassword"},
            {&TRAS::m_OnAuthProject, "AuthProject"},
            {&TRAS::m_OnAuthLinkSpeed, "AuthLinkSpeed"},
            {&TRAS::m_OnAuthAck, "AuthAck"},
            {&TRAS::m_OnReAuthenticate, "ReAuthenticate"},
            {&TRAS::m_OnAuthenticated, "Authenticated"},
            {&TRAS::m_OnPrepareforCallback, "PrepareforCallback"},
            {&TRAS::m_OnWaitForModemReset, "WaitForModemReset"},
            {&TRAS::m_OnInteractiveStarted, "InteractiveStarted"},
            {&TRAS::m_OnRetryAuth, "RetryAuth"},
            {&TRAS::m_OnPasswordExpired, "PasswordExpired"},
            {&TRAS::m_OnError, "Error"},
        };
        for (const TNamed& named : events) {
            // The name is copied into the handler because the table is gone when the event fires.
            // An error also records its code, giving for instance "Error 676".
            ras.*named.event = [this, name = std::string(named.name)](TRAS& sender) {
                Record(name + (name == "Error" ? " " + std::to_string(sender.LastError()) : ""));
            };
        }
        ras.m_OnDisconnect = [this](TRAS&, int error, const std::string& text) {
            Record("Disconnect " + std::to_string(error) + " '" + text + "'");
        };
    }
    // Events are meant to run on the main thread alone, so the list has no lock; a call from
    // elsewhere is remembered in m_offMain, which the tests check at the end.
    void Record(const std::string& event) {
        m_events.push_back(event);
        if (std::this_thread::get_id() != m_mainId)
            m_offMain = true;
    }
    // Runs the main thread's waiting calls until the event was recorded.
    bool WaitForEvent(const std::string& event) {
        return m_main.RunUntil([&] {
            for (const std::string& seen : m_events)
                if (seen == event)
                    return true;
            return false;
        });
    }

    testsupport::TMainThreadQueue m_main;
    // Taken when the fixture is constructed, which happens on the thread that runs the test.
    const std::thread::id m_mainId = std::this_thread::get_id();
    std::vector<std::string> m_events;
    bool m_offMain = false;
};

TEST_F(RasTest, ReportedStatesFireTheirEventsOnTheMainThread) {
    // steps are the pairs of state and error that the back-end reports; state and lastError are
    // what the component must hold afterwards.
    struct Case {
        const char* what;
        std::vector<std::pair<std::uint32_t, int>> steps;
        std::vector<std::string> events;
        std::uint32_t state;
        int lastError;
    };
    // In the row with 0x10003 the upper bits are dropped, which leaves state 3 and its event
    // DevConnected.
    const Case cases[] = {
        {"a whole dial",
         {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {14, 0}, {8192, 0}},
         {"AboutToOpenPort", "PortOpened", "AboutToConnDev", "DevConnected", "AllDevsConnected",
          "Authenticate", "Authenticated", "Connect"},
         8192,
         0},
        {"callback and authentication states",
         {{6, 0},
          {7, 0},
          {8, 0},
          {9, 0},
          {10, 0},
          {11, 0},
          {12, 0},
          {13, 0},
          {15, 0},
          {16, 0},
          {17, 0},
          {4096, 0},
          {4097, 0},
          {4099, 0}},
         {"AuthNotify", "AuthRetry", "AuthCallBack", "AuthChangePassword", "AuthProject",
          "AuthLinkSpeed", "AuthAck", "ReAuthenticate", "PrepareforCallback", "WaitForModemReset",
          "CallBack", "InteractiveStarted", "RetryAuth", "PasswordExpired"},
         4099,
         0},
        {"an unknown state is an error", {{4098, 0}}, {"Error 0"}, 4098, 0},
        {"only the low 16 bits count", {{0x10003, 0}}, {"DevConnected"}, 3, 0},
        {"an error keeps the state", {{2, 0}, {2, 678}}, {"AboutToConnDev", "Error 678"}, 2, 678},
        {"disconnected",
         {{8192, 0}, {8193, 0}},
         {"Connect", "Disconnect 0 'Status Unknown'"},
         8193,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto line = std::make_shared<TScriptedDialup>();
        TRAS ras(line);
        Watch(ras);
        m_events.clear();
        ras.m_EntryName = "Provider";
        ASSERT_EQ(ras.Connect(), 0);
        line->Report(c.steps);
        // The wait ends as soon as enough events are there; the extra run after it brings out any
        // surplus event, which the exact comparison would then show.
        ASSERT_TRUE(m_main.RunUntil([&] { return m_events.size() >= c.events.size(); }));
        m_main.RunWaitingCalls();
        EXPECT_EQ(m_events, c.events);
        EXPECT_EQ(ras.ConnectionState(), c.state);
        EXPECT_EQ(ras.LastError(), c.lastError);
    }
    EXPECT_FALSE(m_offMain);
}

TEST_F(RasTest, DialParametersAreCutToTheirFields) {
    auto line = std::make_shared<TScriptedDialup>();
    TRAS ras(line);
    ras.m_EntryName = std::string(300, 'e');
    ras.m_PhoneNumber = std::string(200, '1');
    ras.m_CallbackNumber = std::string(200, '2');
    ras.m_UserName = std::string(300, 'u');
    ras.m_Password = std::string(300, 'p');
    ras.m_Domain = "a-rather-long-domain-name";
    ASSERT_EQ(ras.Connect(), 0);
    // The scripted line stores the parameters as it receives them, so the cut was made by the
    // component before the dial.
    const platform::TRasDialParams params = line->Params();
    EXPECT_EQ(params.entryName.size(), 256u);
    EXPECT_EQ(params.phoneNumber.size(), 128u);
    EXPECT_EQ(params.callbackNumber.size(), 128u);
    EXPECT_EQ(params.userName.size(), 256u);
    EXPECT_EQ(params.password.size(), 256u);
    // Of the 25 characters the first 15 remain.
    EXPECT_EQ(params.domain, "a-rather-long-d");
}

TEST_F(RasTest, StatusTexts) {
    auto line = std::make_shared<TScriptedDialup>();
    TRAS ras(line);
    // Without a handle there is no line to ask, so the text is fixed.
    EXPECT_EQ(ras.GetStatusText(), "Not Active");
    EXPECT_EQ(ras.GetErrorText(678), "") << "no handle";
    // The dial is needed only for its handle. No steps are reported here, so state and error come
    // from the status query alone.
    ASSERT_EQ(ras.Connect(), 0);

    struct Case {
        std::uint32_t state;
        int error;
        const char* text;
    };
    // An error takes precedence over the state: state 2 alone names the device, while state 2 with
    // 678 gives the error's text. Some states and errors have an empty text.
    const Case cases[] = {
        {0, 0, "Opening Port"},
        {1, 0, "Port Opened"},
        {2, 0, "Using Device: Line 1 - modem"},
        {3, 0, "Device is connected"},
        {4, 0, "All Required Devices Connected"},
        {5, 0, "Validating User/Password/Domain"},
        {6, 0, "Authentication Notification"},
        {7, 0, ""},
        {8, 0, "Authentication Call Back"},
        {10, 0, "Project"},
        {11, 0, "Calculating Link speed"},
        {12, 0, "Authentication acknowledged"},
        {13, 0, "Reauthenticating"},
        {14, 0, "Login Authenticated"},
        {15, 0, "Preparing for Callback"},
        {16, 0, "Waiting for Modem Reset"},
        {17, 0, "Waiting for Callback"},
        {8192, 0, ""},
        {2, 678, "The remote side does not answer"},
        {2, 650, "Status Unknown"},
        {2, 6, "Invalid Handle"},
        {2, 8, "Not enough memory"},
        {2, 5, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        SCOPED_TRACE(c.error);
        line->SetStatus(0, {c.state, c.error, "modem", "Line 1"});
        EXPECT_EQ(ras.GetStatusText(), c.text);
        EXPECT_EQ(ras.LastError(), c.error);
    }
    // A failed query keeps the state and device, and reports 0.
    line->SetStatus(0, {2, 0, "modem", "Line 1"});
    // A successful query comes first so that the failing one has a state and a device to keep.
    EXPECT_EQ(ras.UpdateConnectStatus(), 0);
    line->SetStatus(platform::kRasInvalidHandle);
    EXPECT_EQ(ras.UpdateConnectStatus(), 0);
    EXPECT_EQ(ras.ConnectionState(), 2u);
    // This asks the line again and fails again, yet the text is still built from the kept values.
    EXPECT_EQ(ras.GetStatusText(), "Using Device: Line 1 - modem");
}

TEST_F(RasTest, HangUpClearsTheHandleAndReportsTheDisconnection) {
    // Both rounds expect the same from the component; only the line differs, as it stays up with
    // KeepConnection.
    for (const bool keep : {false, true}) {
        SCOPED_TRACE(keep ? "KeepConnection" : "hang up");
        auto line = std::make_shared<platform::TSimulatedDialup>();
        line->AddEntry("Provider");
        TRAS ras(line);
        Watch(ras);
        m_events.clear();
        ras.m_EntryName = "Provider";
        ASSERT_EQ(ras.Connect(), 0);
        ASSERT_TRUE(WaitForEvent("Connect"));
        EXPECT_EQ(ras.GetStatusText(), "");
        EXPECT_EQ(ras.ConnectionState(), platform::RASCS_Connected);
        ras.m_KeepConnection = keep;
        EXPECT_EQ(ras.HangUp(), 0);
        // The handle is cleared even when the line is kept, so this component can no longer hang
        // it up afterwards.
        EXPECT_EQ(ras.Handle(), 0u);
        EXPECT_FALSE(ras.HasWindow());
        // The step's status query has no handle left to ask about; its text is empty.
        EXPECT_EQ(m_events.back(), "Disconnect 6 ''");
        std::vector<platform::TRasConn> connections;
        line->RasEnumConnections(connections);
        // The line is asked directly, because the component has already forgotten the connection.
        EXPECT_EQ(connections.size(), keep ? 1u : 0u);
        // The component's end leaves a kept line up, too.
    }
}

TEST_F(RasTest, ADialOnTheSimulatedLine) {
    auto line = std::make_shared<platform::TSimulatedDialup>();
    line->AddEntry("Provider");
    // The long delay holds the dial at the device step while the status is checked and the dial is
    // ended.
    line->SetConnectDelay(10s);
    line->SetFailure("Busy", platform::RAS_ERROR_LINE_BUSY);
    TRAS ras(line);
    Watch(ras);
    ras.m_EntryName = "Provider";
    ASSERT_EQ(ras.Connect(), 0);
    ASSERT_TRUE(WaitForEvent("AboutToConnDev"));
    EXPECT_EQ(ras.GetStatusText(), "Using Device: Simulated line - modem");
    EXPECT_EQ(m_events, (std::vector<std::string>{"AboutToOpenPort", "AboutToConnDev"}));
    EXPECT_EQ(ras.Disconnect(), 0);
    // HangUp would have added a Disconnect event here; Disconnect ends the dial silently.
    EXPECT_EQ(m_events.size(), 2u) << "Disconnect has no OnDisconnect step";

    // A failing dial ends in OnError; the dial-up system's text for it needs the handle.
    line->SetConnectDelay(0ms);
    // Cleared so that the wait below sees only the events of the second dial.
    m_events.clear();
    ras.m_EntryName = "Busy";
    // The dial is accepted with 0 although it will fail; the failure arrives later as an event,
    // unlike that of the unknown entry below.
    ASSERT_EQ(ras.Connect(), 0);
    ASSERT_TRUE(WaitForEvent("Error 676"));
    EXPECT_EQ(ras.GetErrorText(ras.LastError()), "The line is busy");
    EXPECT_EQ(ras.GetStatusText(), "The line is busy");

    // An unknown entry is refused at once and leaves no handle.
    ras.m_EntryName = "Nowhere";
    EXPECT_EQ(ras.Connect(), platform::RAS_ERROR_CANNOT_FIND_PHONEBOOK_ENTRY);
    EXPECT_EQ(ras.Handle(), 0u);
    EXPECT_EQ(ras.LastError(), platform::RAS_ERROR_CANNOT_FIND_PHONEBOOK_ENTRY);
    EXPECT_FALSE(m_offMain);
}

TEST_F(RasTest, ReportsOfAnEndedDialFireNothing) {
    // The five ways in which a dial can end while its reports are still queued for the main
    // thread.
    enum class TEnd { HangUp, Disconnect, ReleaseWindow, NewConnect, Destroy };
    for (const TEnd end :
         {TEnd::HangUp, TEnd::Disconnect, TEnd::ReleaseWindow, TEnd::NewConnect, TEnd::Destroy}) {
        SCOPED_TRACE(static_cast<int>(end));
        auto line = std::make_shared<TScriptedDialup>();
        // Held by pointer so that the last case can destroy the component before its queued
        // reports are run; they must then not reach the destroyed object.
        auto ras = std::make_unique<TRAS>(line);
        Watch(*ras);
        ASSERT_EQ(ras->Connect(), 0);
        // A state, the connection and an error, so that each kind of report is shown to be
        // dropped.
        line->Report({{3, 0}, {8192, 0}, {0, 678}});
        ASSERT_EQ(m_main.Waiting(), 3u) << "the reports wait for the main thread";
        switch (end) {
        case TEnd::HangUp:
            ras->HangUp();
            break;
        case TEnd::Disconnect:
            ras->Disconnect();
            break;
        case TEnd::ReleaseWindow:
            ras->ReleaseWindow();
            break;
        case TEnd::NewConnect:
            ASSERT_EQ(ras->Connect(), 0);
            break;
        case TEnd::Destroy:
            ras.reset();
            break;
        }
        // HangUp fires its own Disconnect event, so the record is cleared after the end; whatever
        // appears now could come only from the old reports.
        m_events.clear();
        m_main.RunWaitingCalls();
        EXPECT_TRUE(m_events.empty());
        if (end == TEnd::NewConnect) {
            // The new dial's own reports still arrive.
            line->Report({{3, 0}});
            m_main.RunWaitingCalls();
            EXPECT_EQ(m_events, (std::vector<std::string>{"DevConnected"}));
        }
    }
}

TEST_F(RasTest, EnumerationsOnTheSimulatedLine) {
    auto line = std::make_shared<platform::TSimulatedDialup>();
    for (int i = 1; i <= 25; ++i)
        line->AddEntry("Entry " + std::to_string(i));
    for (int i = 1; i <= 5; ++i)
        line->BringUp("Entry " + std::to_string(i));
    TRAS ras(line);

    // Every active connection is listed, also a fifth one.
    ASSERT_EQ(ras.GetConnections(), 0);
    // The list keeps the order in which the entries were brought up, so index 0 is "Entry 1".
    ASSERT_EQ(ras.Connections().Count(), 5);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(ras.Connections().GetEntryName(i), "Entry " + std::to_string(i + 1));
        EXPECT_NE(ras.Connections().GetHandle(i), 0u);
        EXPECT_EQ(ras.Connections().GetStatus(i), platform::RASCS_Connected);
    }
    // Valid indexes run from 0 to Count() - 1; 5 is the first one past the end.
    EXPECT_THROW(ras.Connections().GetHandle(5), std::out_of_range);
    // A connection that went since it was listed has no state.
    line->TakeDown("Entry 1");
    // The list is a snapshot and keeps its five rows until GetConnections is called again, while
    // GetStatus asks the line at the time of the call.
    ASSERT_EQ(ras.Connections().Count(), 5);
    EXPECT_NE(ras.Connections().GetStatus(0), platform::RASCS_Connected);
    ASSERT_EQ(ras.GetConnections(), 0);
    EXPECT_EQ(ras.Connections().Count(), 4);
    const platform::HRASCONN gone = 987654;
    // Four rows are left, so the added one gets index 4. The line does not know its handle, and
    // the failed query gives kRasNoState.
    ras.Connections().AddConnection({gone, "Gone", "", ""});
    EXPECT_EQ(ras.Connections().GetStatus(4), kRasNoState);

    // Of 25 phone-book entries the first 20 are kept.
    ras.SetPhoneBookPath("");
    ASSERT_EQ(ras.LastError(), 0);
    // Setting the path has already read the entries; no separate call to GetPhoneBookEntries is
    // needed.
    ASSERT_EQ(ras.PhoneBookEntries().size(), 20u);
    EXPECT_EQ(ras.PhoneBookEntries().front(), "Entry 1");
    EXPECT_EQ(ras.PhoneBookEntries().back(), "Entry 20");
}

TEST_F(RasTest, WithoutADialupBackend) {
    TRAS ras(platform::CreateDialupBackend("none"));
    Watch(ras);
    // One attempt is the default, and 0 is accepted as it is.
    EXPECT_EQ(ras.RedialAttempts(), 1);
    ras.SetRedialAttempts(0);
    EXPECT_EQ(ras.RedialAttempts(), 0);
    ras.m_EntryName = "Provider";
    // The refusal comes back from Connect itself: no handle, no event and nothing queued for the
    // main thread.
    EXPECT_EQ(ras.Connect(), -1);
    EXPECT_EQ(ras.Handle(), 0u);
    EXPECT_EQ(ras.GetPhoneBookEntries(), -1);
    EXPECT_TRUE(ras.PhoneBookEntries().empty());
    EXPECT_EQ(ras.GetConnections(), -1);
    EXPECT_EQ(ras.Connections().Count(), 0);
    EXPECT_EQ(ras.GetStatusText(), "Not Active");
    EXPECT_EQ(m_main.Waiting(), 0u);
    m_main.RunWaitingCalls();
    EXPECT_TRUE(m_events.empty());
}

// The memory-watch window's kind of notifier: one line per call, with the thread it ran on.
class TRecordingNotifier final : public TRASNotifier {
public:
    void Error(const std::string& entry, int code) override {
        Add("ERROR: " + entry + " -- " + std::to_string(code));
    }
    void Notify(const std::string& entry, std::uint32_t state) override {
        Add("NOTIFY: " + entry + " -- " + std::to_string(state));
    }
    std::vector<std::string> Lines() {
        // Returns a copy made under the lock, so the caller can walk through it while the
        // back-end's thread adds more.
        std::lock_guard guard(m_lock);
        return m_lines;
    }
    // An empty record also gives true, so wait for a line before relying on the answer.
    bool NoneOn(std::thread::id thread) {
        std::lock_guard guard(m_lock);
        for (const std::thread::id seen : m_threads)
            if (seen == thread)
                return false;
        return true;
    }
    bool Has(const std::string& line) {
        // Lines() takes the lock, so this method must not hold it itself; the mutex is not
        // recursive.
        for (const std::string& seen : Lines())
            if (seen == line)
                return true;
        return false;
    }

private:
    void Add(const std::string& line) {
        std::lock_guard guard(m_lock);
        m_lines.push_back(line);
        // Written under the same lock as the line, so both lists stay equally long.
        m_threads.push_back(std::this_thread::get_id());
    }
    std::mutex m_lock;
    std::vector<std::string> m_lines;
    std::vector<std::thread::id> m_threads;
};

TEST_F(RasTest, TheDirectDialler) {
    auto line = std::make_shared<platform::TSimulatedDialup>();
    line->AddEntry("Provider");
    line->SetFailure("Busy", platform::RAS_ERROR_LINE_BUSY);
    // Declared outside the block so that it outlives the service, which keeps only a pointer to
    // it.
    TRecordingNotifier notifier;
    {
        TRemoteAccessService service(line);
        EXPECT_EQ(TRemoteAccessService::Instance(), &service);
        service.SetNotifier(&notifier);
        service.SetEntries({"Provider", "Busy"});
        EXPECT_EQ(service.Entries(), (std::vector<std::string>{"Provider", "Busy"}));
        EXPECT_FALSE(service.HangUp("Provider")) << "never dialled";

        auto connections = [&] {
            std::vector<platform::TRasConn> list;
            line->RasEnumConnections(list);
            return list;
        };
        // The record is never cleared, so the count runs on: round 2 waits for the second notice
        // and cannot be satisfied by the first.
        auto connectedNotices = [&] {
            int count = 0;
            for (const std::string& seen : notifier.Lines())
                count += seen == "NOTIFY: Provider -- 8192" ? 1 : 0;
            return count;
        };
        // Dialled and hung up twice: the second hang-up ends the second connection.
        for (int round = 1; round <= 2; ++round) {
            SCOPED_TRACE(round);
            ASSERT_TRUE(service.Dial("Provider", "smith", "secret"));
            ASSERT_TRUE(testing::Eventually([&] { return connectedNotices() == round; }));
            ASSERT_EQ(connections().size(), 1u);
            EXPECT_TRUE(service.HangUp("Provider"));
            EXPECT_TRUE(connections().empty());
            // The entry has no connection left, so a repeated hang-up finds nothing to end.
            EXPECT_FALSE(service.HangUp("Provider"));
        }
        // Two connections to one entry: each hang-up ends the latest one still up.
        ASSERT_TRUE(service.Dial("Provider", "smith", "secret"));
        ASSERT_TRUE(service.Dial("Provider", "smith", "secret"));
        ASSERT_TRUE(testing::Eventually([&] { return connections().size() == 2; }));
        // The handle of the older connection is kept to show which of the two survives the first
        // hang-up.
        const platform::HRASCONN first = connections().front().handle;
        // The entry is found regardless of letter case.
        EXPECT_TRUE(service.HangUp("PROVIDER"));
        ASSERT_EQ(connections().size(), 1u);
        EXPECT_EQ(connections().front().handle, first);
        EXPECT_TRUE(service.HangUp("Provider"));
        EXPECT_TRUE(connections().empty());

        // A dial refused at once, and one that fails on the line.
        EXPECT_FALSE(service.Dial("Nowhere", "smith", "secret"));
        EXPECT_TRUE(notifier.Has("ERROR: Nowhere -- 623"));
        // Dial returns true because the line took the call; the busy error reaches the notifier
        // later.
        ASSERT_TRUE(service.Dial("Busy", "smith", "secret"));
        ASSERT_TRUE(testing::Eventually([&] { return notifier.Has("ERROR: Busy -- 676"); }));
        EXPECT_TRUE(notifier.Has("NOTIFY: Busy -- 2"));
        // A failed dial still counts as one to hang up until this call.
        EXPECT_TRUE(service.HangUp("Busy"));
        EXPECT_EQ(notifier.Lines().front(), "NOTIFY: Provider -- 2") << "state 0 is not passed on";
    }
    EXPECT_EQ(TRemoteAccessService::Instance(), nullptr);
}

TEST_F(RasTest, DirectDiallerReportsOnTheBackendThread) {
    auto line = std::make_shared<platform::TSimulatedDialup>();
    line->AddEntry("Provider");
    TRecordingNotifier notifier;
    // Held by pointer so that the test can choose the order in which the two services end.
    auto service = std::make_unique<TRemoteAccessService>(line);
    service->SetNotifier(&notifier);
    ASSERT_TRUE(service->Dial("Provider", "smith", "secret"));
    ASSERT_TRUE(testing::Eventually([&] { return notifier.Has("NOTIFY: Provider -- 8192"); }));
    // Unlike the component's events, these calls are not passed to the main thread, so a notifier
    // has to do its own locking.
    EXPECT_TRUE(notifier.NoneOn(std::this_thread::get_id()));
    EXPECT_TRUE(service->HangUp("Provider"));
    // A second service replaces the first as the process-wide instance; the first's end does
    // not unregister the second.
    auto second = std::make_unique<TRemoteAccessService>(line);
    EXPECT_EQ(TRemoteAccessService::Instance(), second.get());
    // The instance is cleared only by the service that is registered at the time; the first one
    // has already been replaced.
    service.reset();
    EXPECT_EQ(TRemoteAccessService::Instance(), second.get());
    second.reset();
    EXPECT_EQ(TRemoteAccessService::Instance(), nullptr);
}

TEST_F(RasTest, ThroughTheCommandBackend) {
    testsupport::TTempFolder dir;
    // Set before the phone-book entry is created and put back at the end, since the setting
    // applies to the whole process.
    platform::SetRegistryFolder(dir.Path() + "/registry");
    platform::MakeFolder(dir.Path() + "/registry");
    const std::string connect = dir.Path() + "/connect";
    const std::string hangUp = dir.Path() + "/hangup";
    // Both scripts need the execute permission. This one only reports success, and the one for
    // hanging up leaves a file as proof that it ran.
    platform::WriteFileAtomic(connect, "#!/bin/sh\nexit 0\n", 0755);
    platform::WriteFileAtomic(hangUp, "#!/bin/sh\ntouch '" + dir.Path() + "/hung-up'\n", 0755);
    {
        auto line = std::make_shared<platform::TCommandDialup>();
        platform::TRasEntryProperties properties;
        properties.connect = connect;
        properties.hangUp = hangUp;
        // The loopback interface can stand for the dialled line because it is present without a
        // real connection.
        properties.interfaceName = "lo";
        ASSERT_EQ(line->RasCreatePhonebookEntry("", "Provider", properties), 0);

        TRAS ras(line);
        Watch(ras);
        ASSERT_EQ(ras.GetPhoneBookEntries(), 0);
        EXPECT_EQ(ras.PhoneBookEntries(), (std::vector<std::string>{"Provider"}));
        ras.m_EntryName = "Provider";
        ras.m_UserName = "smith";
        ras.m_Password = "secret";
        ASSERT_EQ(ras.Connect(), 0);
        ASSERT_TRUE(WaitForEvent("Connect"));
        // A command reports no steps in between, so only the opening and the connected state
        // appear.
        EXPECT_EQ(m_events, (std::vector<std::string>{"AboutToOpenPort", "Connect"}));
        ASSERT_EQ(ras.GetConnections(), 0);
        ASSERT_EQ(ras.Connections().Count(), 1);
        EXPECT_EQ(ras.Connections().GetEntryName(0), "Provider");
        // The enumeration must give the same handle that the dial returned.
        EXPECT_EQ(ras.Connections().GetHandle(0), ras.Handle());
        EXPECT_EQ(ras.Connections().GetStatus(0), platform::RASCS_Connected);
        EXPECT_EQ(ras.HangUp(), 0);
        // Checked without waiting, so HangUp may return only after the script has done its work.
        EXPECT_TRUE(platform::FileExists(dir.Path() + "/hung-up"));
    }
    platform::SetRegistryFolder("");
}

} // namespace
} // namespace vorlix::runtime
