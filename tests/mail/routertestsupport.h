// routertestsupport.h - what the router suites share: a temporary database with a loaded
// configuration, the archive store root and the installed mail services, as the server has
// them once started; mailslots made in one call; queue files and store entries read back; and
// the log lines written since a mark.
#pragma once

#include "mail/aliases.h"
#include "mail/localdelivery.h"
#include "mail/mailservices.h"
#include "mail/sendtemplate.h"
#include "platform/files.h"
#include "runtime/logging.h"
#include "runtime/serverobjects.h"
#include "storage/afs.h"
#include "storage/config.h"
#include "storage/configmailslot.h"
#include "storage/configqueries.h"
#include "storage/mailenv.h"
#include "storage/msgs.h"
#include "storage/pendingqueue.h"
#include "tests/support/tempdatabase.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vorlix::mail::test {

inline constexpr const char* kHost = "mail.example.org";

using testsupport::TTempDatabase;

// The log lines (texts only) written since the mark; the ring keeps the last 32.
class TLogMark {
public:
    std::vector<std::string> Lines() {
        std::vector<runtime::TLogRingEntry> entries;
        runtime::ReadLogRing(m_next, entries);
        for (const auto& entry : entries) {
            // "%08X %08X %s"
            m_lines.push_back(entry.text.size() > 18 ? entry.text.substr(18) : entry.text);
        }
        return m_lines;
    }
    bool Has(const std::string& text) {
        for (const std::string& line : Lines())
            if (line == text)
                return true;
        return false;
    }
    bool HasContaining(const std::string& text) {
        for (const std::string& line : Lines())
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }

private:
    std::uint64_t m_next = runtime::LogRingNextSequence();
    std::vector<std::string> m_lines;
};

// A running server's mail side on a temporary database.
class RouterFixture : public ::testing::Test {
protected:
    void SetUp() override {
        m_database = std::make_unique<storage::TAFSDatabase>(m_db.Path());
        storage::SetMessageDatabase(m_database.get());
        m_config = std::make_unique<storage::TConfig>(m_db.Path(), testsupport::QuietEnvironment());
        m_config->ChangeSettings([](storage::TServerSettings& s) {
            s.m_LocalHost = kHost;
            s.m_Aliases = {"localhost", "127.0.0.1"};
            s.m_MaxHops = 5;
        });
        storage::InstallConfigMessageConfig(*m_config);
        runtime::SetServerConfig(m_config.get());
        InstallMailServices();
        AliasManager().Clear();
        // A new configuration has the postmaster's mailbox.
        ASSERT_TRUE(m_config->FindMailslot("postmaster"));
    }
    void TearDown() override {
        AliasManager().Clear();
        UninstallMailServices();
        SetMailScripting(nullptr);
        SetDeliveryHandlers(nullptr);
        runtime::SetServerConfig(nullptr);
        storage::UninstallConfigMessageConfig();
        m_config.reset();
        storage::SetMessageDatabase(nullptr);
        m_database.reset();
    }

    // A mailslot of the kind, added to the configuration.
    std::shared_ptr<storage::TConfigMailslot> Add(const std::string& name, std::int32_t kind,
                                                  bool storeMail = true) {
        auto slot = std::make_shared<storage::TConfigMailslot>(name);
        slot->m_ObjectType = kind;
        slot->m_StoreMail = storeMail;
        EXPECT_TRUE(m_config->AddMailslot(slot)) << name;
        return slot;
    }
    std::shared_ptr<storage::TConfigMailslot> AddMailbox(const std::string& name) {
        return Add(name, storage::TConfigMailslot::kMailbox);
    }

    // The entry names of a volume store ("mail\inbox\x\").
    std::vector<std::string> Entries(const std::string& store) {
        return EntryNames(m_database->OpenVolumeDirectory(store));
    }
    std::vector<std::string> Inbox(const std::string& mailbox) {
        return Entries("mail\\inbox\\" + mailbox + "\\");
    }
    // The message stored in a volume store under that entry name (null when absent).
    std::unique_ptr<storage::TMailMessage> Stored(const std::string& store,
                                                  const std::string& name) {
        return StoredMessage(m_database->OpenVolumeDirectory(store), name);
    }
    // The stored text of the first entry of a mailbox.
    std::string FirstStoredText(const std::string& mailbox) {
        const auto names = Inbox(mailbox);
        if (names.empty())
            return {};
        auto message = Stored("mail\\inbox\\" + mailbox + "\\", names.front());
        return message ? message->StoredText() : std::string();
    }
    // The files of the outbox folder store (without its index).
    std::vector<std::string> OutboxEntries() {
        return EntryNames(m_database->OpenFolderDirectory("mail\\outbox\\"));
    }
    std::unique_ptr<storage::TMailMessage> Outbox(const std::string& name) {
        return StoredMessage(m_database->OpenFolderDirectory("mail\\outbox\\"), name);
    }
    // The entry names of a store just opened (none when it could not be); closes the store.
    std::vector<std::string> EntryNames(storage::TAFSDirectory* dir) {
        std::vector<std::string> names;
        if (!dir)
            return names;
        for (int i = 0; i < dir->GetEntryCount(); ++i) {
            storage::TAFSEntryInfo info;
            if (dir->GetEntryInfo(i, info))
                names.push_back(info.Name);
        }
        m_database->CloseDirectory(dir);
        return names;
    }
    // The message of an entry of a store just opened (null when absent); closes the store.
    std::unique_ptr<storage::TMailMessage> StoredMessage(storage::TAFSDirectory* dir,
                                                         const std::string& name) {
        if (!dir)
            return nullptr;
        auto message = storage::LoadMessageFromDirectory(*dir, name, true);
        m_database->CloseDirectory(dir);
        return message;
    }
    // The queue files of "mail\pending\" (plain, visible files), sorted.
    std::vector<std::string> PendingFiles() {
        std::vector<std::string> names;
        for (const auto& file : platform::FindFiles(m_db.File("mail\\pending\\"), "*", 0))
            names.push_back(file.Name);
        return names;
    }
    std::unique_ptr<storage::TMailMessage> PendingMessage(const std::string& name) {
        platform::TFileStream stream(platform::JoinPath(m_db.File("mail\\pending\\"), name),
                                     platform::fmOpenRead | platform::fmShareDenyNone);
        return storage::TMailMessage::CreateFromFileStream(stream, true);
    }
    // A message from stored-form text ("FROM: ...\r\nRCPT: ...\r\nheader\r\n\r\nbody").
    static std::unique_ptr<storage::TMailMessage> Parse(const std::string& text) {
        platform::TMemoryStream stream;
        stream.Write(text.data(), static_cast<std::int64_t>(text.size()));
        stream.SetPosition(0);
        return storage::TMailMessage::CreateFromFileStream(stream, true);
    }
    // A plain message from the sender to the recipients with a subject.
    static std::unique_ptr<storage::TMailMessage> Make(const std::string& from,
                                                       const std::vector<std::string>& to,
                                                       const std::string& subject = "Hello",
                                                       const std::vector<std::string>& extra = {}) {
        auto message = std::make_unique<storage::TMailMessage>();
        message->SetSender(from);
        for (const auto& r : to)
            message->AddRecipient(r);
        message->AddLine("From: <" + from + ">");
        message->AddLine("To: <" + (to.empty() ? std::string("nobody") : to.front()) + ">");
        message->AddLine("Subject: " + subject);
        for (const auto& line : extra)
            message->AddLine(line);
        message->AddLine("");
        message->AddLine("Body line one.");
        message->AddLine("Body line two.");
        return message;
    }

    void Set(const std::function<void(storage::TServerSettings&)>& change) {
        m_config->ChangeSettings(change);
    }

    TTempDatabase m_db;
    std::unique_ptr<storage::TAFSDatabase> m_database;
    std::unique_ptr<storage::TConfig> m_config;
};

} // namespace vorlix::mail::test
