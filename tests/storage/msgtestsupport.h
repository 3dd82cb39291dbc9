// msgtestsupport.h - what the message tests share: a configuration and mail services that
// record what the message units ask of them, a fresh database folder per test, a log sink
// that keeps the lines, and a stream that hands out its bytes a few at a time.
#pragma once

#include "platform/files.h"
#include "platform/stream.h"
#include "storage/afs.h"
#include "storage/mailenv.h"
#include "storage/misc.h"
#include "storage/msgs.h"
#include "tests/support/lines.h"
#include "tests/support/storagelogcapture.h"
#include "tests/support/tempfolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vorlix::storage::msgtest {

// Stands in for what the message units reach through global pointers: a configuration with
// settable answers, mail services that record each routing request, a database in a temporary
// folder and streams that behave awkwardly on purpose. TMessageTest hands its own members to those
// globals in SetUp and withdraws them in TearDown, so a test changes m_config or m_services
// directly and the units see it at once. StoredForm builds the bytes of a message and Load parses
// such bytes through a TPieceStream, which need no fixture.
class TTestConfig : public TMessageConfig {
public:
    std::string m_localHost = "mail.example.com";
    std::vector<std::string> m_aliases{"localhost", "*.example.org"};
    int m_bounceOption = 1;
    std::string m_bounceUser = "postmaster";
    std::string m_bounceSite;
    std::string m_newMailboxTemplate = "<default>";
    bool m_descriptiveNames = false;
    std::set<std::string> m_mailslots{"postmaster", "smith"}; // lower case
    std::set<std::string> m_newsgroups;
    std::set<std::string> m_aliasAddresses; // accepted under an alternative name
    std::set<std::string> m_mailToNews;
    std::vector<std::pair<std::string, std::string>> m_extraAddresses; // mailbox, address
    std::vector<std::pair<std::string, std::string>> m_created;        // name, template
    bool m_createResult = true;
    int m_saves = 0;

    std::string LocalHost() const override { return m_localHost; }
    std::vector<std::string> Aliases() const override { return m_aliases; }
    int BounceOption() const override { return m_bounceOption; }
    std::string BounceUser() const override { return m_bounceUser; }
    std::string BounceSite() const override { return m_bounceSite; }
    std::string NewMailboxTemplate() const override { return m_newMailboxTemplate; }
    bool DescriptiveNames() const override { return m_descriptiveNames; }
    // The asked name is folded to lower case but the set is not, so "Smith" finds the entry
    // "smith", while an entry added as "Smith" would never be found.
    bool MailslotExists(const std::string& name) const override {
        return m_mailslots.count(LowerCase(name)) > 0;
    }
    void GetMailslotNames(std::vector<std::string>& names) const override {
        names.assign(m_mailslots.begin(), m_mailslots.end());
    }
    // Unlike mailbox names, addresses are compared exactly: a test must list them in the spelling
    // that the unit will ask for.
    bool AnyMailslotMatchesAlias(const std::string& address) const override {
        return m_aliasAddresses.count(address) > 0;
    }
    bool MailboxHasExtraAddress(const std::string& mailbox,
                                const std::string& address) const override {
        for (const auto& [box, extra] : m_extraAddresses)
            if (box == mailbox && extra == address)
                return true;
        return false;
    }
    bool IsMailToNewsAddress(const std::string& address) const override {
        return m_mailToNews.count(address) > 0;
    }
    bool NewsgroupExists(const std::string& name) const override {
        return m_newsgroups.count(name) > 0;
    }
    // The request is recorded before the outcome is decided, so a test can see a refused creation
    // too. With m_createResult false the name stays out of m_mailslots.
    bool CreateMailbox(const std::string& name, const std::string& templateName) override {
        m_created.emplace_back(name, templateName);
        if (m_createResult)
            m_mailslots.insert(name);
        return m_createResult;
    }
    void SaveConfiguration() override { ++m_saves; }
};

// Copies taken during one RouteMailMessage call. They do not depend on the message, which the
// caller may change or destroy afterwards.
struct TRouted {
    std::string sender;
    std::vector<std::string> recipients;
    std::string storedText;
    int depth = 0;
};

class TRecordingServices : public TMailServices {
public:
    std::vector<TRouted> m_routed;
    std::set<std::string> m_aliases;
    bool m_expand = false;
    std::vector<std::string> m_templateVariables;

    // Records the call and returns an empty list whatever the message holds; nothing is delivered
    // or passed on.
    std::vector<std::string> RouteMailMessage(TMailMessage& message, int depth) override {
        TRouted routed;
        routed.sender = message.GetSender();
        for (int i = 0; i < message.GetRecipients().GetCount(); ++i)
            routed.recipients.push_back(message.GetRecipients().Get(i));
        routed.storedText = message.StoredText();
        routed.depth = depth;
        m_routed.push_back(std::move(routed));
        return {};
    }
    bool IsAlias(const std::string& address) override { return m_aliases.count(address) > 0; }
    // The variables are noted as "name:variable" before m_expand is looked at, so they can be
    // checked even when the expansion is refused.
    bool ExpandTemplate(const std::string& name, TMailMessage* /*message*/,
                        const platform::TStrings& variables, platform::TStrings& lines) override {
        for (int i = 0; i < variables.GetCount(); ++i)
            m_templateVariables.push_back(name + ":" + variables.Get(i));
        if (!m_expand)
            return false;
        // The expansion is two fixed lines, the second being the first variable, so a test that
        // sets m_expand needs a caller that passes at least one.
        lines.Add("Template " + name);
        lines.Add(variables.Get(0));
        return true;
    }
};

// Keeps every line logged through the storage log sink while a test runs.
using TLogLines = testsupport::TStorageLogCapture;

using testsupport::Lines;
using testsupport::TTempFolder;

// Installs the test configuration, the recording services, a log sink and a fresh database.
class TMessageTest : public ::testing::Test {
protected:
    // The log capture starts before the database is constructed, so that lines logged while it
    // opens are kept too. The database is published last, once it is complete.
    void SetUp() override {
        SetMessageConfig(&m_config);
        SetMailServices(&m_services);
        m_log.emplace();
        m_database = std::make_unique<TAFSDatabase>(m_folder / "db");
        SetMessageDatabase(m_database.get());
    }
    // Undoes SetUp backwards. The global pointer to the database is cleared before the object is
    // destroyed, so no unit can reach a dead one, and the capture ends after that, so lines logged
    // while closing are still kept.
    void TearDown() override {
        SetMessageDatabase(nullptr);
        m_database.reset();
        m_log.reset();
        SetMailServices(nullptr);
        SetMessageConfig(nullptr);
    }

    // Members are destroyed in reverse order of declaration, so the folder must stay ahead of the
    // database that lives in it. The log and the database are held indirectly because they begin
    // in SetUp and end in TearDown.
    TTempFolder m_folder;
    std::optional<TLogLines> m_log;
    TTestConfig m_config;
    TRecordingServices m_services;
    std::unique_ptr<TAFSDatabase> m_database;
};

// A stream over bytes in memory that gives at most m_piece bytes per Read.
class TPieceStream : public platform::TStream {
public:
    TPieceStream(std::string data, std::int64_t piece) : m_data(std::move(data)), m_piece(piece) {}
    void SetSize(std::int64_t newSize) override {
        m_data.resize(static_cast<std::size_t>(newSize));
    }
    // Gives the smallest of the request, the piece and what is left. With 10 bytes and a piece of
    // 4, requests for 100 return 4, 4, 2 and then 0, so a reader that takes a short read for the
    // end fails here. The lower bound of 0 covers a negative remainder after SetSize has shortened
    // the data.
    std::int64_t Read(void* buffer, std::int64_t count) override {
        const std::int64_t left = static_cast<std::int64_t>(m_data.size()) - m_position;
        const std::int64_t n = std::max<std::int64_t>(0, std::min({count, m_piece, left}));
        std::copy_n(m_data.data() + m_position, n, static_cast<char*>(buffer));
        m_position += n;
        return n;
    }
    // Writes are cut to the piece as well, so the caller must loop on the returned count. Existing
    // bytes are overwritten and the string grows just as far as needed: 3 bytes at position 4 of 6
    // make it 7 long.
    std::int64_t Write(const void* buffer, std::int64_t count) override {
        const auto* bytes = static_cast<const char*>(buffer);
        const std::int64_t n = std::min(count, m_piece);
        if (m_position + n > static_cast<std::int64_t>(m_data.size()))
            m_data.resize(static_cast<std::size_t>(m_position + n));
        std::copy_n(bytes, n, m_data.data() + m_position);
        m_position += n;
        return n;
    }
    // The result is held between 0 and the size, so a seek cannot leave a gap for a later write to
    // fill. With 10 bytes, -3 from the end gives 7 and 5 past the end gives 10.
    std::int64_t Seek(std::int64_t offset, platform::TSeekOrigin origin) override {
        const std::int64_t size = static_cast<std::int64_t>(m_data.size());
        std::int64_t to = origin == platform::soBeginning ? offset
                          : origin == platform::soCurrent ? m_position + offset
                                                          : size + offset;
        m_position = std::clamp<std::int64_t>(to, 0, size);
        return m_position;
    }
    const std::string& Data() const { return m_data; }

private:
    std::string m_data;
    std::int64_t m_piece;
    std::int64_t m_position = 0;
};

// A stream that refuses to take more than m_limit bytes in all.
class TFullDiskStream : public platform::TStream {
public:
    explicit TFullDiskStream(std::int64_t limit) : m_limit(limit) {}
    void SetSize(std::int64_t) override {}
    std::int64_t Read(void*, std::int64_t) override { return 0; }
    // A full disk shows as a short count, not as an exception: with a limit of 10, two writes of 6
    // return 6 and 4, and later ones 0. The bytes are counted but not kept.
    std::int64_t Write(const void*, std::int64_t count) override {
        const std::int64_t n = std::max<std::int64_t>(0, std::min(count, m_limit - m_written));
        m_written += n;
        return n;
    }
    std::int64_t Seek(std::int64_t, platform::TSeekOrigin) override { return m_written; }

private:
    std::int64_t m_limit;
    std::int64_t m_written = 0;
};

// The stored form of a message given as its parts.
inline std::string StoredForm(const std::string& sender, const std::vector<std::string>& recipients,
                              const std::vector<std::string>& lines) {
    // Each part gets its own CR LF, but no blank line is put between header and body: a caller
    // that wants a body must pass "" among the lines.
    std::string text = "FROM: " + sender + "\r\n";
    for (const std::string& r : recipients)
        text += "RCPT: " + r + "\r\n";
    for (const std::string& l : lines)
        text += l + "\r\n";
    return text;
}

// Loads a message from stored bytes.
inline std::unique_ptr<TMailMessage> Load(const std::string& bytes, bool wholeBody = true,
                                          std::int64_t piece = 1 << 30) {
    // The default piece is far larger than a test message, so one read can give everything; a
    // small piece makes the parser join lines across reads.
    TPieceStream stream(bytes, piece);
    return TMailMessage::CreateFromFileStream(stream, wholeBody);
}

} // namespace vorlix::storage::msgtest
