// outboxtestsupport.h - what the outbox suites share: a resolver that answers from a table, a
// broker and a router status that record what the pass asks of them, a template seam that
// records the variables of each report, an outbox that fails a chosen store operation, and a
// fixture with all of them on a temporary database, a replaced clock and the outbox read back
// as names, attributes and recipients.
#pragma once

#include "mail/outbox.h"
#include "mail/outroute.h"
#include "mail/sendtemplate.h"
#include "platform/clock.h"
#include "runtime/online.h"
#include "runtime/serverobjects.h"
#include "storage/afs.h"
#include "storage/msgs.h"
#include "tests/mail/routertestsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace vorlix::mail::test {

// Mail exchangers from a table; a domain not in it has none.
class TFakeMXLookup : public TMXLookup {
public:
    void Set(const std::string& domain, std::vector<TMailExchanger> exchangers) {
        std::lock_guard lock(m_lock);
        m_answers[domain] = std::move(exchangers);
    }
    bool LookupMX(const std::string& domain, const std::vector<std::string>&,
                  std::vector<TMailExchanger>& exchangers) override {
        std::lock_guard lock(m_lock);
        const auto it = m_answers.find(domain);
        exchangers = it == m_answers.end() ? std::vector<TMailExchanger>() : it->second;
        return true;
    }

private:
    std::mutex m_lock;
    std::map<std::string, std::vector<TMailExchanger>> m_answers;
};

class TRecordingBroker : public TDeliveryBroker {
public:
    void Enqueue(const std::string& name) override { m_Queued.push_back(name); }
    bool IsInProgress(const std::string& name) override { return m_InProgress.count(name) > 0; }
    void RemoveQueued(const std::string& name) override { m_Removed.push_back(name); }
    void StartSessions(const std::vector<THostCount>& hostCounts) override {
        m_Sessions.push_back(hostCounts);
    }
    void Clear() {
        m_Queued.clear();
        m_Removed.clear();
        m_Sessions.clear();
    }
    // The names queued, sorted (the pass walks the folder in no particular order).
    std::vector<std::string> Queued() const {
        std::vector<std::string> names = m_Queued;
        std::sort(names.begin(), names.end());
        return names;
    }
    // The host counts of the last start, sorted by key.
    std::vector<THostCount> LastSessions() const {
        if (m_Sessions.empty())
            return {};
        std::vector<THostCount> counts = m_Sessions.back();
        std::sort(counts.begin(), counts.end(), [](const THostCount& a, const THostCount& b) {
            return a.m_HostKey < b.m_HostKey;
        });
        return counts;
    }

    std::set<std::string> m_InProgress;
    std::vector<std::string> m_Queued;
    std::vector<std::string> m_Removed;
    std::vector<std::vector<THostCount>> m_Sessions;
};

class TRecordingStatus : public TRouterStatus {
public:
    void ShowStatus(const std::string& text) override { m_Texts.push_back(text); }
    std::vector<std::string> m_Texts;
};

// Expands templates as the default does, and notes each: its name, variables and the
// trigger's envelope sender.
class TRecordingScripting : public TMailScripting {
public:
    struct TCall {
        std::string m_Template;
        std::vector<std::string> m_Variables;
        std::string m_Trigger;
    };
    bool ExpandTemplateFile(const std::string& name, const std::string& owner,
                            storage::TMailMessage* trigger, platform::TStrings& lines,
                            const platform::TStrings& variables,
                            storage::TMailMessage& output) override {
        TCall call;
        call.m_Template = name;
        for (int i = 0; i < variables.GetCount(); ++i)
            call.m_Variables.push_back(variables.Get(i));
        call.m_Trigger = trigger ? trigger->GetSender() : "(none)";
        m_Calls.push_back(call);
        return TMailScripting::ExpandTemplateFile(name, owner, trigger, lines, variables, output);
    }
    std::vector<TCall> m_Calls;
};

// The outbox whose m_FailAt-th changing call (create, rename, attribute, delete; counted
// from 1) fails without touching the store; 0 fails none.
class TFailingOutbox : public TOutboxFolder {
public:
    using TOutboxFolder::TOutboxFolder;
    bool Create(const storage::TMailMessage& message, std::string& name, std::int32_t attribute,
                const std::function<std::string()>& nextName) override {
        return !Fail() && TOutboxFolder::Create(message, name, attribute, nextName);
    }
    bool Rename(const std::string& oldName, const std::string& newName) override {
        return !Fail() && TOutboxFolder::Rename(oldName, newName);
    }
    bool SetAttribute(const std::string& name, std::int32_t attribute) override {
        return !Fail() && TOutboxFolder::SetAttribute(name, attribute);
    }
    bool Delete(const std::string& name) override { return !Fail() && TOutboxFolder::Delete(name); }
    int m_FailAt = 0;
    int m_Calls = 0;

private:
    bool Fail() { return ++m_Calls == m_FailAt; }
};

// An outbox entry read back.
struct TEntryState {
    std::int32_t m_Attribute = 0;
    std::vector<std::string> m_Recipients;
    bool operator==(const TEntryState&) const = default;
};
using TOutboxState = std::map<std::string, TEntryState>;

inline std::string Describe(const TOutboxState& state) {
    std::string text;
    for (const auto& [name, entry] : state) {
        text += name + " " + std::to_string(entry.m_Attribute) + ":";
        for (const std::string& recipient : entry.m_Recipients)
            text += " " + recipient;
        text += "\n";
    }
    return text;
}

// The entries of an outbox store: names (as the index has them), attributes, recipients.
inline TOutboxState ReadOutbox(storage::TAFSDirectory& store) {
    TOutboxState state;
    for (int i = 0; i < store.GetEntryCount(); ++i) {
        storage::TAFSEntryInfo info;
        if (!store.GetEntryInfo(i, info))
            continue;
        TEntryState entry;
        entry.m_Attribute = info.Attribute;
        if (auto message = storage::LoadMessageFromDirectory(store, info.Name, false)) {
            for (int r = 0; r < message->GetRecipients().GetCount(); ++r)
                entry.m_Recipients.push_back(message->GetRecipients().Get(r));
        }
        state[info.Name] = entry;
    }
    return state;
}

// A route of the static table with the defaults of a new route and the given hosts.
inline TMailRoutingEntry StaticRoute(std::int32_t id, const std::string& pattern,
                                     std::vector<std::string> hosts) {
    TMailRoutingEntry route;
    route.m_Id = id;
    route.m_AddressSpec = pattern;
    route.m_Hosts = std::move(hosts);
    route.m_GiveUpHours = 96;
    route.m_RetryMinutes = 60;
    route.m_NotifyHours = 24;
    route.m_CacheDays = 30;
    return route;
}
inline TMailRoutingEntry MxRoute(std::int32_t id, const std::string& pattern) {
    TMailRoutingEntry route = StaticRoute(id, pattern, {});
    route.m_UseMX = true;
    return route;
}

// The server's mail side with an outbox, a routing table on a fake resolver, a recording
// broker, status and template seam, and a manual clock; online (NetworkOption 1) unless a test
// says otherwise.
class OutboxFixture : public RouterFixture {
protected:
    void SetUp() override {
        RouterFixture::SetUp();
        platform::SetClockForTest(&m_clock);
        runtime::SetConnected(false);
        SetOnline(true);
        m_db.Write("templates\\delivery_delay.tpl", "the delivery_delay template\r\n");
        m_db.Write("templates\\delivery_failure.tpl", "the delivery_failure template\r\n");
        m_held = m_database->HoldFolderDirectory("mail\\outbox\\");
        ASSERT_TRUE(m_held);
        m_outbox = std::make_unique<TOutboxFolder>(*m_held);
        m_faults = std::make_unique<TFailingOutbox>(*m_held);
        auto lookup = std::make_unique<TFakeMXLookup>();
        m_mx = lookup.get();
        m_table = std::make_unique<TMailRoutingTable>(*m_database, std::move(lookup));
        SetMailScripting(&m_scripting);
    }
    void TearDown() override {
        runtime::SetOutboxStore(nullptr);
        FreeMailRoutingTable();
        m_table.reset();
        m_faults.reset();
        m_outbox.reset();
        m_held.Reset();
        runtime::SetConnected(false);
        platform::SetClockForTest(nullptr);
        RouterFixture::TearDown();
    }

    storage::TAFSDirectory& Store() { return *m_held; }

    // One pass with the recording partners.
    bool Pass() {
        TOutboxPass pass(*m_table, *m_outbox, m_broker, &m_status);
        return pass.ProcessOutbox();
    }

    void SetOnline(bool online) {
        Set([online](storage::TServerSettings& s) {
            s.m_NetworkOption = online ? runtime::kNetworkDirect : runtime::kNetworkDialup;
        });
    }
    void SetRoutes(std::vector<TMailRoutingEntry> routes) {
        m_table->SetPendingEdits(std::move(routes), {});
        m_table->ApplyPendingEdits();
    }

    // Stores a message as an outbox entry of that name and attribute.
    void Put(const std::string& name, const std::vector<std::string>& recipients,
             std::int32_t attribute = 0, bool highPriority = false,
             const std::string& sender = "sender@example.com", int messageClass = 0) {
        auto message = Make(sender, recipients, "Hello",
                            highPriority ? std::vector<std::string>{"X-Priority: 1"}
                                         : std::vector<std::string>{});
        if (messageClass != 0)
            message->SetMessageClass(messageClass);
        std::string stored = name;
        ASSERT_TRUE(m_outbox->Create(*message, stored, attribute, {})) << name;
        ASSERT_EQ(stored, name);
    }
    // A file in the outbox's folder that its index does not list.
    void WriteLooseFile(const std::string& name, const std::string& sender,
                        const std::vector<std::string>& recipients) {
        m_db.Write("mail\\outbox\\" + name, Make(sender, recipients)->StoredText());
    }
    void SetAttribute(const std::string& name, std::int32_t attribute) {
        ASSERT_TRUE(Store().SetFileAttribute(name, attribute)) << name;
    }
    // What a session does after a failed attempt.
    void SetRetry(const std::string& name) {
        SetAttribute(name, Store().GetFileAttribute(name) | kOutboxRetry);
    }
    // Every entry deleted.
    void Clear() {
        for (const std::string& name : m_outbox->List())
            Store().DeleteFile(name);
    }

    TOutboxState State() { return ReadOutbox(Store()); }
    // The templates of the reports sent so far.
    std::vector<std::string> Reports() const {
        std::vector<std::string> names;
        for (const auto& call : m_scripting.m_Calls)
            names.push_back(call.m_Template);
        return names;
    }

    platform::ManualClock m_clock{std::chrono::sys_days{std::chrono::year{2025} / 6 / 2} +
                                  std::chrono::hours(9)};
    storage::TAFSStoreGuard m_held;
    std::unique_ptr<TOutboxFolder> m_outbox;
    std::unique_ptr<TFailingOutbox> m_faults;
    TFakeMXLookup* m_mx = nullptr;
    std::unique_ptr<TMailRoutingTable> m_table;
    TRecordingBroker m_broker;
    TRecordingStatus m_status;
    TRecordingScripting m_scripting;
};

} // namespace vorlix::mail::test
