// archive_test.cpp - the archive's commands on the router fixture: the Subject taken apart;
// *ADD numbering entries and *TEMPLATE replacing a plain entry by name (an unsafe name numbered);
// *SEND by ranges and names with the header changes; the error reply's exact lines and the
// default message; the membership and addressing rules that store rather than answer; the loop
// report to the maintainer; proxy requests; template entries expanded by *SEND and skipped by
// *DIGEST; the index and help templates.
#include "mail/archive.h"

#include "runtime/logging.h"
#include "runtime/program.h"
#include "storage/mailbase.h"
#include "storage/misclists.h"
#include "storage/msgclass.h"
#include "tests/mail/routertestsupport.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace vorlix::mail {
namespace {

using storage::TConfigMailslot;
using storage::TMailMessage;

// Checks the archive's commands, first the subject parser alone, then whole messages routed
// through the fixture's database. Send builds a request and routes it, and the outcome is read
// from one of three places: the archive's own entries (Store), a user's inbox (Received), or the
// pending files, where digests, index and help messages are found. Import puts entries in place
// without routing. Options are set on the shared m_archive between sends, so within a test the
// order of the steps matters.
TEST(ArchiveSubject, TakenApart) {
    const struct {
        const char* subject;
        bool addressed;
        const char* command;
        const char* name;
        // Zero means no command for the archive. That holds for a plain subject and also for
        // "*SEND 1" when the message is not addressed to it; in both cases rest keeps the whole
        // subject, so nothing of it is lost.
        int code;
        const char* rest;
    } cases[] = {
        {"*SEND 1-3,8", true, "*SEND", "", kArchiveSend, "1-3,8"},
        {"*send readme", true, "*send", "", kArchiveSend, "readme"},
        {"*TEMPLATE=welcome", true, "*TEMPLATE", "welcome", kArchiveTemplate, ""},
        {"*TEMPLATE=\"hello\" Greeting", true, "*TEMPLATE", "hello", kArchiveTemplate, "Greeting"},
        {"*TEMPLATE=../x", true, "*TEMPLATE", "", kArchiveTemplate, ""},
        {"*SEND 1", false, "*SEND", "", 0, "*SEND 1"},
        {"Minutes of the meeting", true, "Minutes", "", 0, "Minutes of the meeting"},
        {"*INDEX", true, "*INDEX", "", kArchiveIndex, ""},
    };
    // The command word is kept as typed ("*send") although its code is found regardless of case.
    // For "*TEMPLATE=../x" the name comes back empty but the code stays kArchiveTemplate, so the
    // request is still carried out, without the name.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.subject);
        const TArchiveRequest request = ParseArchiveSubject(c.subject, c.addressed);
        EXPECT_EQ(request.command, c.command);
        EXPECT_EQ(request.templateName, c.name);
        EXPECT_EQ(request.code, c.code);
        EXPECT_EQ(request.rest, c.rest);
    }
    // The table has no rows for these three commands, so their codes are looked up directly.
    EXPECT_EQ(ArchiveCommands().Lookup("*DIGEST"), kArchiveDigest);
    EXPECT_EQ(ArchiveCommands().Lookup("*HELP"), kArchiveHelp);
    EXPECT_EQ(ArchiveCommands().Lookup("*ADD"), kArchiveAdd);
}

class ArchiveTest : public test::RouterFixture {
protected:
    void SetUp() override {
        RouterFixture::SetUp();
        m_archive = Add("files", TConfigMailslot::kArchive, false);
        m_archive->m_Description = "The Files";
        m_archive->m_Maintainer = "keeper";
        AddMailbox("anna");
        AddMailbox("bea");
        AddMailbox("keeper");
    }

    // The envelope recipient is the archive whatever "to" says; "to" changes the header line only.
    // A test can so deliver a message to the archive that is not addressed to it.
    std::unique_ptr<TMailMessage> Request(const std::string& from, const std::string& subject,
                                          const std::vector<std::string>& extra = {},
                                          const std::string& to = "files@mail.example.org") {
        auto message = std::make_unique<TMailMessage>();
        message->SetSender(from);
        message->AddRecipient("files@mail.example.org");
        // Gives the stored entry a Received line, so that its absence from the copies sent out
        // proves something.
        message->AddLine("Received: from client ([127.0.0.1]) by mail.example.org");
        message->AddLine("From: <" + from + ">");
        message->AddLine("To: " + to);
        message->AddLine("Subject: " + subject);
        for (const auto& line : extra)
            message->AddLine(line);
        message->AddLine("");
        message->AddLine("Text of " + subject);
        return message;
    }
    // Success is expected of refused requests too: a refusal is an answer by mail, not a routing
    // failure.
    void Send(const std::string& from, const std::string& subject,
              const std::vector<std::string>& extra = {},
              const std::string& to = "files@mail.example.org") {
        auto message = Request(from, subject, extra, to);
        EXPECT_TRUE(RouteMailMessage(*message, 0).Succeeded());
    }
    // The archive's entries lie in an inbox folder under its own name, so the mailbox helper lists
    // them.
    std::vector<std::string> Store() { return Inbox("files"); }
    // Messages come in the order Inbox lists them, which tests rely on when they compare subjects
    // one by one.
    std::vector<std::unique_ptr<TMailMessage>> Received(const std::string& box) {
        std::vector<std::unique_ptr<TMailMessage>> found;
        for (const auto& name : Inbox(box))
            found.push_back(Stored("mail\\inbox\\" + box + "\\", name));
        return found;
    }
    static std::string Field(const TMailMessage& message, const char* name) {
        return storage::GetHeaderField(name, &message.GetHeaderLines());
    }
    static std::vector<std::string> Body(const TMailMessage& message) {
        std::vector<std::string> lines;
        const auto& body = message.GetBodyLines();
        for (int i = 0; i < body.GetCount(); ++i)
            lines.push_back(body.Get(i));
        return lines;
    }
    // Writes an entry as the console's import does.
    void Import(const std::string& name, int attribute, const std::vector<std::string>& lines) {
        // The attribute is what sets a template entry (kArchiveTemplateEntry) apart from a plain
        // one (0). *TEMPLATE by mail stores 0, so tests that need a real template entry have to
        // come through here.
        auto* store = m_database->OpenVolumeDirectory("mail\\inbox\\files\\");
        // A failed ASSERT leaves only this helper; the calling test runs on, already marked as
        // failed.
        ASSERT_TRUE(store);
        TMailMessage message;
        for (const auto& line : lines)
            message.AddLine(line);
        auto* file = store->CreateNewFile(name, message.GetIndexDescription(), attribute);
        ASSERT_TRUE(file);
        message.SaveToFile(file);
        EXPECT_TRUE(store->CloseFile(file));
        m_database->CloseDirectory(store);
    }

    std::shared_ptr<TConfigMailslot> m_archive;
};

TEST_F(ArchiveTest, AddNumbersEntriesAndSendReturnsTheSelection) {
    for (int i = 1; i <= 9; ++i)
        Send("bea@mail.example.org", "*ADD Item " + std::to_string(i));
    Send("bea@mail.example.org", "*TEMPLATE=readme About");
    // Nine numbered entries keep to single digits, where text order and number order agree; "10"
    // would sort before "2" as text.
    const std::vector<std::string> expected = {"1", "2", "3", "4", "5",
                                               "6", "7", "8", "9", "readme"};
    EXPECT_EQ(Store(), expected);
    auto stored = Stored("mail\\inbox\\files\\", "2");
    ASSERT_TRUE(stored);
    // The command word is cut from the subject before storing: "*ADD Item 2" becomes "Item 2".
    EXPECT_EQ(storage::GetSubject(&stored->GetHeaderLines()), "Item 2");
    // A successful *ADD or *TEMPLATE is not answered.
    EXPECT_TRUE(Received("bea").empty());

    Send("anna@mail.example.org", "*SEND 1-3,8");
    Send("anna@mail.example.org", "*send README");
    auto got = Received("anna");
    // The range 1-3 gives three messages, 8 gives one and the name, found regardless of case, one
    // more. Each entry is sent as a message of its own.
    ASSERT_EQ(got.size(), 5u);
    std::vector<std::string> subjects;
    for (const auto& m : got) {
        subjects.push_back(storage::GetSubject(&m->GetHeaderLines()));
        EXPECT_EQ(Field(*m, "Sender"), "files@mail.example.org");
        EXPECT_EQ(Field(*m, "To"), "anna@mail.example.org");
        EXPECT_EQ(Field(*m, "Reply-To"), "");
        EXPECT_EQ(storage::FindHeaderField("Received", &m->GetHeaderLines()), -1);
        // This is the envelope sender, which differs from the Sender field above: the field names
        // the archive, the envelope the postmaster.
        EXPECT_EQ(m->GetSender(), "postmaster@mail.example.org");
    }
    const std::vector<std::string> want = {"Item 1", "Item 2", "Item 3", "Item 8", "About"};
    EXPECT_EQ(subjects, want);
}

TEST_F(ArchiveTest, TemplateByMailReplacesAPlainEntry) {
    Send("bea@mail.example.org", "*TEMPLATE=welcome", {}, "files@mail.example.org");
    // Built by hand rather than with Send because the body needs another line before routing.
    auto first = Request("bea@mail.example.org", "*TEMPLATE=welcome Second");
    first->GetBodyLines().Add("{SUBJECT} stays as written");
    EXPECT_TRUE(RouteMailMessage(*first, 0).Succeeded());
    Send("bea@mail.example.org", "*TEMPLATE=../x");
    // The unsafe name takes the store's next entry number (two entries were written before).
    const std::vector<std::string> expected = {"welcome", "3"};
    // The second "welcome" took the place of the first, so the name appears once, yet both writes
    // counted towards the next number, 3.
    EXPECT_EQ(Store(), expected);
    auto* store = m_database->OpenVolumeDirectory("mail\\inbox\\files\\");
    ASSERT_TRUE(store);
    // Attribute 0 makes it a plain entry, and that is why the braces in the body come back
    // untouched when it is sent below.
    EXPECT_EQ(store->GetFileAttribute("welcome"), 0);
    m_database->CloseDirectory(store);
    auto stored = Stored("mail\\inbox\\files\\", "welcome");
    ASSERT_TRUE(stored);
    EXPECT_EQ(storage::GetSubject(&stored->GetHeaderLines()), "Second");

    Send("anna@mail.example.org", "*SEND welcome");
    auto got = Received("anna");
    ASSERT_EQ(got.size(), 1u);
    const auto body = Body(*got[0]);
    ASSERT_FALSE(body.empty());
    EXPECT_EQ(body.back(), "{SUBJECT} stays as written");
}

TEST_F(ArchiveTest, NothingFoundIsAnsweredOrTheDefaultSent) {
    test::TLogMark mark;
    // The archive is still empty, so the whole range finds nothing and one error reply covers it.
    Send("anna@mail.example.org", "*SEND 4-6");
    auto got = Received("anna");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(Field(*got[0], "From"), "\"The Files\" <files@mail.example.org>");
    EXPECT_EQ(Field(*got[0], "Reply-To"), "postmaster@mail.example.org");
    EXPECT_EQ(Field(*got[0], "Subject"), "Unable to process request");
    // Error replies carry the maintainer as envelope sender, unlike delivered entries, which carry
    // the postmaster.
    EXPECT_EQ(got[0]->GetSender(), "keeper@mail.example.org");
    const std::vector<std::string> body = {"", "Your request :-", "  *SEND 4-6",
                                           "could not be processed for the following reason :-",
                                           "  The specified message(s) could not be found"};
    EXPECT_EQ(Body(*got[0]), body);
    EXPECT_TRUE(mark.HasContaining("anna@mail.example.org sent \"*SEND 4-6\""));
    EXPECT_TRUE(mark.HasContaining("Error: The specified message(s) could not be found"));

    Import("info", 0, {"From: files", "Subject: Information", "", "What is here."});
    m_archive->m_Options |= TConfigMailslot::kARDefault;
    // Written in capitals while the entry is "info": the default is found regardless of case.
    m_archive->m_DefaultMessage = "INFO";
    Send("bea@mail.example.org", "*SEND nothing");
    auto info = Received("bea");
    // One message only: the default entry replaces the error reply and does not come on top of it.
    ASSERT_EQ(info.size(), 1u);
    EXPECT_EQ(storage::GetSubject(&info[0]->GetHeaderLines()), "Information");
}

TEST_F(ArchiveTest, StoredRatherThanAnswered) {
    // A non-member that may add is stored under membership; so is a copy not addressed to it.
    m_archive->m_Options |= TConfigMailslot::kARMembership;
    Send("bea@mail.example.org", "*SEND 1");
    // Cleared again so that the next send is stored for its To line alone and not for the
    // membership rule.
    m_archive->m_Options &= ~TConfigMailslot::kARMembership;
    Send("bea@mail.example.org", "*SEND 1", {}, "club@mail.example.org");
    EXPECT_EQ(Store().size(), 2u);
    EXPECT_TRUE(Received("bea").empty());

    // May neither add nor retrieve: refused.
    m_archive->m_Options |= TConfigMailslot::kARMembership | TConfigMailslot::kARAdministration;
    // With both options set anna may not add either, so there is no ground left for storing her
    // message and she gets a refusal.
    Send("anna@mail.example.org", "*ADD more");
    auto got = Received("anna");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(Body(*got[0]).back(), "  You are not permitted to access this archive");
    // Still the two entries from before: a refused message is not kept.
    EXPECT_EQ(Store().size(), 2u);
}

TEST_F(ArchiveTest, TheArchiveItselfLoopsToTheMaintainer) {
    // The sender is the archive's own address, so an answer would come straight back to it. The
    // report goes to the maintainer instead, and the request is neither answered nor stored.
    Send("files@mail.example.org", "*SEND 1");
    auto got = Received("keeper");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(Field(*got[0], "Subject"), "Delivery Report (Failure)");
    EXPECT_EQ(Field(*got[0], "To"), "<keeper@mail.example.org>");
    EXPECT_EQ(got[0]->GetSender(), "postmaster@mail.example.org");
    const auto body = Body(*got[0]);
    // Stops the test before the fixed indexes below could read past the end of a short body.
    ASSERT_GT(body.size(), 6u);
    EXPECT_EQ(body[1], "MAIL ADMINISTRATION ERROR");
    EXPECT_EQ(body[4], std::string(60, '-'));
    EXPECT_TRUE(Store().empty());
}

TEST_F(ArchiveTest, ProxyRequestsOnlyWithTheOption) {
    Import("1", 0, {"From: files", "Subject: One", "", "First."});
    // An address after the selection names who is to receive the entries in place of the sender.
    // When that is refused, the reply goes to anna, who asked, and bea hears nothing.
    Send("anna@mail.example.org", "*SEND 1 bea@mail.example.org");
    auto refused = Received("anna");
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(Body(*refused[0]).back(), "  Requests by proxy are not permitted");
    EXPECT_TRUE(Received("bea").empty());

    m_archive->m_Options |= TConfigMailslot::kARRequestByProxy;
    Send("anna@mail.example.org", "*SEND 1 bea@mail.example.org");
    // Only bea's inbox is counted here, as anna's still holds the earlier refusal.
    auto served = Received("bea");
    ASSERT_EQ(served.size(), 1u);
    EXPECT_EQ(storage::GetSubject(&served[0]->GetHeaderLines()), "One");
}

TEST_F(ArchiveTest, TemplateEntriesAreSentExpandedAndLeftOutOfDigests) {
    Import("1", 0, {"From: files", "Subject: One", "", "First."});
    Import("greeting", kArchiveTemplateEntry, {"From: files", "Subject: Hello", "", "Hi {X}"});
    // This option puts m_ReplyTo into the messages sent; without it the copies in the earlier
    // *SEND test have no Reply-To value.
    m_archive->m_Options |= TConfigMailslot::kARMessagesReplyTo;
    m_archive->m_ReplyTo = "desk@mail.example.org";
    Send("anna@mail.example.org", "*SEND greeting");
    auto got = Received("anna");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(Field(*got[0], "Subject"), "Hello");
    EXPECT_EQ(Field(*got[0], "Reply-To"), "desk@mail.example.org");
    EXPECT_EQ(Field(*got[0], "Sender"), "files@mail.example.org");
    // The text arrives with its braces as written, which lets the same string serve below to show
    // that the digest lacks this entry.
    EXPECT_EQ(Body(*got[0]).back(), "Hi {X}");

    Send("anna@mail.example.org", "*DIGEST greeting 1");
    // A digest is a newly composed message and is found among the pending files, not in anna's
    // inbox like a sent entry.
    const auto pending = PendingFiles();
    ASSERT_EQ(pending.size(), 1u);
    auto digest = PendingMessage(pending[0]);
    ASSERT_TRUE(digest);
    EXPECT_EQ(Field(*digest, "Subject"), "File Request from Archive The Files");
    std::string text;
    for (const auto& line : Body(*digest))
        text += line + "\n";
    EXPECT_NE(text.find("Subject: One"), std::string::npos);
    // The entry is left out even though the request named it, and the request still succeeds with
    // what remains.
    EXPECT_EQ(text.find("Hi {X}"), std::string::npos);
}

TEST_F(ArchiveTest, EachRetrievalIsReported) {
    runtime::SetDatabaseFolder(m_db.Path());
    // Reports are written only for what this check accepts, here the archive kind under the name
    // "files".
    runtime::SetReportEnabledCheck([](std::uint32_t kinds, const std::string& name) {
        return kinds == runtime::rkArchive && name == "files";
    });
    Import("1", 0, {"From: files", "Subject: One", "", "First."});
    Send("anna@mail.example.org", "*SEND 1");
    // The doubled space is deliberate: one space ends the command word and the other stays in the
    // selection, so the report reads "Requested  1-3" with two spaces.
    Send("bea@mail.example.org", "*DIGEST  1-3 ");
    std::string text;
    const bool read = runtime::ReadReportFile(runtime::rkArchive, "files", text);
    // The process-wide settings are put back before the ASSERT on the result, which would
    // otherwise leave them set for later tests when the read fails.
    runtime::SetReportEnabledCheck(nullptr);
    runtime::SetDatabaseFolder("");
    ASSERT_TRUE(read);
    EXPECT_NE(text.find("|anna@mail.example.org Requested 1"), std::string::npos) << text;
    EXPECT_NE(text.find("|bea@mail.example.org Requested  1-3"), std::string::npos) << text;
}

TEST_F(ArchiveTest, IndexAndHelpAreTemplates) {
    m_archive->m_Options |= TConfigMailslot::kARIndexDate;
    // The template holds one word and no subject, so the Subject values checked below are made by
    // the archive from its description.
    m_db.Write("templates\\archive_index.tpl", "INDEX\r\n");
    m_db.Write("templates\\archive_help.tpl", "HELP\r\n");
    Send("anna@mail.example.org", "*INDEX");
    Send("anna@mail.example.org", "*HELP");
    std::vector<std::string> subjects;
    for (const auto& name : PendingFiles()) {
        auto message = PendingMessage(name);
        ASSERT_TRUE(message);
        subjects.push_back(Field(*message, "Subject"));
        EXPECT_EQ(message->GetMessageClass(), storage::mcArchiveResponse);
        EXPECT_EQ(Field(*message, "From"), "\"The Files\" <files@mail.example.org>");
    }
    // Sorted so that the test does not depend on the order in which the pending files are listed;
    // "Help" then comes before "Index".
    std::sort(subjects.begin(), subjects.end());
    const std::vector<std::string> want = {"Help for archive The Files", "Index of The Files"};
    EXPECT_EQ(subjects, want);
}

} // namespace
} // namespace vorlix::mail
