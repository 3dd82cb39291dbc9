// mailserver_test.cpp - the mail server's commands on the router fixture: command lines trimmed
// and taken apart, list commands handed to the list (a subscription made), other words answered
// with the error notice, archive commands forwarded, the information message once and with the
// variables a local and an outside sender see, no reply to a bounce; FETCH marking exactly the
// ranges for a trusted local requester and nothing for forged, outside or generated requests;
// the news server's refused and posted groups.
#include "mail/mailserver.h"

#include "mail/mlist.h"
#include "mail/pop3rec.h"
#include "storage/confignews.h"
#include "storage/configpop3.h"
#include "storage/configstream.h"
#include "storage/configuser.h"
#include "storage/mailbase.h"
#include "storage/msgclass.h"
#include "tests/mail/routertestsupport.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace vorlix::mail {
namespace {

using storage::TConfigMailslot;
using storage::TMailMessage;

// Records every template expansion: "name~owner: VAR=value|VAR=value".
struct TRecordingScripting : TMailScripting {
    // One string per expansion, in the order of the calls. Tests compare whole strings or their
    // starts, so a change of the format in ExpandTemplateFile breaks their expected values.
    std::vector<std::string> expansions;
    bool ExpandTemplateFile(const std::string& name, const std::string& owner, TMailMessage*,
                            platform::TStrings& lines, const platform::TStrings& variables,
                            TMailMessage&) override {
        // An empty owner leaves nothing between the tilde and the colon, so the information
        // message reads "mailserver_info~:" while an error for the list club reads
        // "mailserver_error~club:".
        std::string text = name + "~" + owner + ":";
        for (int i = 0; i < variables.GetCount(); ++i)
            text += (i ? "|" : " ") + variables.Get(i);
        expansions.push_back(text);
        // The added line gives the notice a body without a template file on disk, and the true
        // below reports the expansion as done.
        lines.Add("body of " + name);
        return true;
    }
};

// A table of raw lines and what is left of them. Blanks and punctuation go from the front until a
// letter comes, which is why "Re: LIST" stays whole. The last character is kept even when it is
// punctuation, so "--" becomes "-" and "!" stays.
TEST(MailServerCommandLine, LeadingPunctuationGoes) {
    const struct {
        const char* line;
        const char* trimmed;
    } cases[] = {
        {"> LIST", "LIST"},
        {"\" subscribe club", "subscribe club"},
        {"Re: LIST", "Re: LIST"},
        {"  -- fetch acc 1", "fetch acc 1"},
        {"--", "-"},
        {"!", "!"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(TrimCommandLine(c.line), c.trimmed);
    }
}

class MailServerTest : public test::RouterFixture {
protected:
    // The base fixture comes first because everything below works on the configuration it
    // prepares. A failed ASSERT here keeps the test body from running.
    void SetUp() override {
        RouterFixture::SetUp();
        SetMailScripting(&m_scripting);
        // A new configuration has its mail server and news server.
        m_server = m_config->FindMailslot("mailserver");
        ASSERT_TRUE(m_server);
        ASSERT_EQ(m_server->ObjectType(), TConfigMailslot::kMailServer);
        m_list = Add("club", TConfigMailslot::kMailingList, false);
        m_list->m_ExpandAliases = true;
        m_list->m_Description = "The Club";
        // Both options let the subscription in CommandsReachTheirObjects go through at once: the
        // list takes it by mail, and being open it takes anna without further steps.
        m_list->m_Options = TConfigMailslot::kMLSubscriptionByMail | TConfigMailslot::kMLOpen;
        m_list->m_Visibility = TConfigMailslot::kVisibilityPublic;
        m_archive = Add("files", TConfigMailslot::kArchive, true);
        m_archive->m_Visibility = TConfigMailslot::kVisibilityPublic;
        auto anna = AddMailbox("anna");
        // Protected objects show only to a local sender. Of the objects here, anna and open are
        // protected while club and files are public, which gives the two different variable sets
        // in the information test.
        anna->m_Visibility = TConfigMailslot::kVisibilityProtected;
        auto open = Add("open", TConfigMailslot::kMailingList, false);
        open->m_Visibility = TConfigMailslot::kVisibilityProtected;
        open->m_DefaultSubscriber.m_Flags = storage::kSfSender | storage::kSfRecipient;
        EXPECT_TRUE(open->AddSubscriber("Anna", "anna@mail.example.org", "anna@mail.example.org"));
        // Anna's own flags are set as well as the list's defaults. Her membership with both flags
        // is what fills MEMBERS=open and RCPTMEMBERS=open when she asks.
        open->FindSubscriber("anna@mail.example.org")->m_Flags =
            storage::kSfSender | storage::kSfRecipient;
    }

    // A message to the mail server from the sender with the body lines.
    std::unique_ptr<TMailMessage> ToServer(const std::string& from, const std::string& subject,
                                           const std::vector<std::string>& body,
                                           const std::vector<std::string>& extra = {}) {
        auto message = std::make_unique<TMailMessage>();
        message->SetSender(from);
        message->AddRecipient("mailserver@mail.example.org");
        // The extra lines go in before From, so Received lines passed by the fetch tests stand at
        // the top of the header, where a receiving server puts them. The empty line added further
        // down ends the header, and whatever follows it is body.
        for (const auto& line : extra)
            message->AddLine(line);
        message->AddLine("From: <" + from + ">");
        message->AddLine("To: mailserver@mail.example.org");
        message->AddLine("Subject: " + subject);
        message->AddLine("");
        for (const auto& line : body)
            message->AddLine(line);
        return message;
    }
    // Fails the test when routing fails, but lets it go on. The hops or flags argument stays 0 in
    // these tests.
    void Route(TMailMessage& message) { EXPECT_TRUE(RouteMailMessage(message, 0).Succeeded()); }
    std::vector<std::string> Expansions(const std::string& prefix) {
        std::vector<std::string> found;
        // A match must start at position 0. "mailserver_error~" with its tilde matches the whole
        // template name, while "mailserver_info" without it would also match longer names.
        for (const auto& text : m_scripting.expansions)
            if (text.rfind(prefix, 0) == 0)
                found.push_back(text);
        return found;
    }

    TRecordingScripting m_scripting;
    std::shared_ptr<TConfigMailslot> m_server;
    std::shared_ptr<TConfigMailslot> m_list;
    std::shared_ptr<TConfigMailslot> m_archive;
};

TEST_F(MailServerTest, CommandsReachTheirObjects) {
    // One body line for each path: a list command behind a quote mark, an unknown word for a list,
    // an archive command, and a line that names no object. The subject "commands" is no command
    // either.
    auto message = ToServer("anna@mail.example.org", "commands",
                            {"> subscribe club", "frobnicate club now", "send files 1",
                             "nothing here"});
    Route(*message);

    // The list took the forwarded command: anna is a member.
    EXPECT_TRUE(m_list->FindSubscriber("anna@mail.example.org"));
    // The unknown word for the list is answered, with the command as the list sees it.
    const auto errors = Expansions("mailserver_error~");
    // Exactly one notice: neither the subject nor "nothing here" names an object, so neither is
    // answered with an error.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "mailserver_error~club: COMMAND=frobnicate now");
    // The archive keeps the forwarded command in its store (it answers its own commands).
    const auto stored = Inbox("files");
    ASSERT_EQ(stored.size(), 1u);
    auto copy = Stored("mail\\inbox\\files\\", stored[0]);
    ASSERT_TRUE(copy);
    // The archive's name is taken out and a star put in front, so "send files 1" is stored with
    // the subject "*send 1". The command travels in the subject, which is why the body is empty.
    EXPECT_EQ(storage::GetSubject(&copy->GetHeaderLines()), "*send 1");
    EXPECT_EQ(storage::GetHeaderField("To", &copy->GetHeaderLines()), "files@mail.example.org");
    EXPECT_EQ(copy->GetBodyLines().GetCount(), 0);
    // Commands counted: no information message.
    EXPECT_TRUE(Expansions("mailserver_info").empty());

    // The error notice: class 1, to the sender, from the postmaster.
    bool found = false;
    // The queue may hold other messages too, so the notice is looked up by its subject, and found
    // makes sure that the checks in the loop ran at least once.
    for (const std::string& name : PendingFiles()) {
        auto queued = PendingMessage(name);
        if (storage::GetSubject(&queued->GetHeaderLines()) != kMailServerErrorSubject)
            continue;
        found = true;
        EXPECT_EQ(queued->GetMessageClass(), storage::mcDeliveryReport);
        EXPECT_EQ(queued->GetRecipients().Get(0), "anna@mail.example.org");
    }
    EXPECT_TRUE(found);
}

TEST_F(MailServerTest, InformationOnceWithWhatTheSenderMaySee) {
    struct Case {
        const char* from;
        const char* subject;
        std::vector<std::string> body;
        // Compared as the start of the recorded text, so a case may give only the first variable
        // when the rest does not matter to it.
        const char* expected; // empty: nothing sent
    };
    const Case cases[] = {
        {"anna@mail.example.org",
         "help",
         {"LIST"},
         "mailserver_info~: RCPTS=anna,open|LISTS=club|ARCHIVES=files|MEMBERS=open|"
         "RCPTMEMBERS=open"},
        {"zed@example.com",
         "nothing",
         {},
         "mailserver_info~: RCPTS=|LISTS=club|ARCHIVES=files|MEMBERS=|RCPTMEMBERS="},
        // A reply prefix stays the command word: no command, one information message.
        {"zed@example.com", "Re: LIST", {}, "mailserver_info~: RCPTS="},
        // A bounce is never answered.
        {"", "LIST", {"LIST"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.from) + " / " + c.subject);
        // Recordings pile up in the fixture. Without this the count of one below would include the
        // messages of the earlier cases.
        m_scripting.expansions.clear();
        auto message = ToServer(c.from, c.subject, c.body);
        Route(*message);
        const auto info = Expansions("mailserver_info");
        if (std::string(c.expected).empty()) {
            EXPECT_TRUE(info.empty());
            continue;
        }
        // One message even for the first case, where both the subject "help" and the body line
        // "LIST" ask for information.
        ASSERT_EQ(info.size(), 1u);
        EXPECT_EQ(info[0].rfind(c.expected, 0), 0u) << info[0];
    }
}

// Adds a POP3 account whose store holds five messages left on the remote server, so that a FETCH
// has something to mark.
class MailServerFetchTest : public MailServerTest {
protected:
    void SetUp() override {
        MailServerTest::SetUp();
        auto account = std::make_shared<storage::TConfigPOP3>();
        account->m_Account = "office@pop.example.net";
        // The account list is changed inside the callback, which is handed the configuration's
        // object lists.
        m_config->WithObjects(
            [&](storage::TConfigObjects& objects) { objects.m_POP3Accounts.push_back(account); });
        storage::TAFSStoreGuard store =
            m_database->HoldVolumeDirectory(POP3AccountStore(account->m_Account));
        ASSERT_TRUE(store);
        // Each entry is a header with no body and starts as kPOP3Retrieved only. No entry carries
        // kPOP3ToRetrieve, so whatever Marked finds later was set by a FETCH.
        for (int i = 1; i <= 5; ++i) {
            storage::TMailMessage head;
            head.AddLine("Subject: left " + std::to_string(i));
            head.AddLine("");
            std::string name = "uid" + std::to_string(i);
            storage::TAFSFile* file = store->CreateNewFile(name, "left", kPOP3Retrieved);
            ASSERT_TRUE(file);
            head.SaveToFile(file);
            ASSERT_TRUE(store->CloseFile(file));
        }
    }
    // The numbers of the entries marked for retrieval.
    std::vector<int> Marked() {
        std::vector<int> numbers;
        storage::TAFSStoreGuard store =
            m_database->HoldVolumeDirectory(POP3AccountStore("office@pop.example.net"));
        for (int i = 0; i < store->GetEntryCount(); ++i) {
            storage::TAFSEntryInfo info;
            // The attribute is a set of bits, so the mark is tested with a mask; an entry may
            // carry kPOP3Retrieved at the same time.
            if (store->GetEntryInfo(i, info) && (info.Attribute & kPOP3ToRetrieve) != 0)
                numbers.push_back(info.Number);
        }
        return numbers;
    }
    // Reads the numbers in directory order, the same order as Marked, so the two results can be
    // compared element by element.
    std::vector<int> AllNumbers() {
        std::vector<int> numbers;
        storage::TAFSStoreGuard store =
            m_database->HoldVolumeDirectory(POP3AccountStore("office@pop.example.net"));
        for (int i = 0; i < store->GetEntryCount(); ++i) {
            storage::TAFSEntryInfo info;
            if (store->GetEntryInfo(i, info))
                numbers.push_back(info.Number);
        }
        return numbers;
    }
};

TEST_F(MailServerFetchTest, OnlyATrustedLocalRequesterMarks) {
    const auto numbers = AllNumbers();
    ASSERT_EQ(numbers.size(), 5u);
    // The range is built from the numbers the store gave out, not from assumed ones. With entries
    // numbered 1 to 5 it would be "1-3", and the first three entries must be marked.
    const std::string ranges = std::to_string(numbers[0]) + "-" + std::to_string(numbers[2]);
    const std::string command = "FETCH office@pop.example.net " + ranges;
    const std::string ours = "Received: from helo.example ([127.0.0.1]) by mail.example.org";
    struct Case {
        const char* what;
        std::string from;
        std::vector<std::string> received;
        bool marks;
    };
    // The trusted case must stay last. Marks remain in the store, so the cases that expect none
    // would fail after it. In the forged one the client's own HELO text imitates a local Received
    // line, while the real peer address follows later in the same line.
    const Case cases[] = {
        {"outside requester", "zed@example.com", {ours}, false},
        {"generated (no Received)", "anna@mail.example.org", {}, false},
        {"outside client", "anna@mail.example.org",
         {"Received: from helo ([192.0.2.7]) by mail.example.org"}, false},
        {"forged HELO", "anna@mail.example.org",
         {"Received: from x ([127.0.0.1]) by mail.example.org ([192.0.2.7]) by mail.example.org"},
         false},
        {"collected by POP3", "anna@mail.example.org",
         {"Received: from pop.example.net by mail.example.org with POP3 (Vorlix/1)", ours}, false},
        {"trusted", "anna@mail.example.org", {ours, "          with SMTP (Vorlix/1) id x"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TLogMark log;
        auto message = ToServer(c.from, "fetch", {command}, c.received);
        Route(*message);
        if (!c.marks) {
            EXPECT_TRUE(Marked().empty());
            EXPECT_TRUE(log.HasContaining("mailserver: refused FETCH office@pop.example.net"));
        } else {
            // The range includes both ends: numbers[0] to numbers[2] gives three entries, and the
            // last two stay unmarked.
            EXPECT_EQ(Marked(), std::vector<int>(numbers.begin(), numbers.begin() + 3));
            EXPECT_TRUE(log.HasContaining("mailserver: FETCH office@pop.example.net " + ranges +
                                          " by anna@mail.example.org"));
        }
        // FETCH counts as a command: no information message.
        EXPECT_TRUE(Expansions("mailserver_info").empty());
    }
    // An account that is not configured gives -1, which can be told apart from a count of marked
    // messages.
    EXPECT_EQ(MarkPOP3MessagesForFetch("nobody@nowhere 1-3"), -1);
}

TEST_F(MailServerTest, NewsServerPostsOnlyWhatTheGuestMayPost) {
    // Both groups are local and set up alike. Only the guest's posting list tells them apart, so a
    // refusal can come from nothing else.
    for (const char* name : {"local.talk", "local.closed"}) {
        auto group = std::make_shared<storage::TConfigNewsgroup>(name);
        group->SetOption(storage::kNGLocalGroup, true);
        m_config->AddNewsgroup(group);
    }
    m_config->GuestUser()->m_PostGroups = {"local.talk"};
    test::TLogMark log;
    auto message = ToServer("anna@mail.example.org", "An article", {"Text."},
                            {"Newsgroups: local.talk, local.closed"});
    // ToServer addresses the envelope to the mail server, so that recipient is replaced. The To
    // header still names the mail server, which shows that the envelope decides where the article
    // goes.
    message->GetRecipients().Clear();
    message->AddRecipient("newsserver@mail.example.org");
    Route(*message);
    // The refusal is compared as a whole line. The lines for the routed article are matched by
    // parts because the text between them is not known to the test.
    EXPECT_TRUE(log.Has("newsserver: refused to post article to local.closed"));
    EXPECT_TRUE(log.HasContaining("newsserver: routed article "));
    EXPECT_TRUE(log.HasContaining(" for local.talk"));
    EXPECT_EQ(Entries("news\\groups\\local.talk\\").size(), 1u);
    EXPECT_TRUE(Entries("news\\groups\\local.closed\\").empty());
}

} // namespace
} // namespace vorlix::mail
