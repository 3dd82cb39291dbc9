// bounces_test.cpp - the bounce policies against a recording router, stored entries sent as
// mail, copies kept in a store.
#include "mail/bounces.h"

#include "platform/files.h"
#include "storage/afs.h"
#include "storage/msgs.h"
#include "storage/pendingqueue.h"
#include "tests/storage/msgtestsupport.h"

#include <gtest/gtest.h>

namespace vorlix::storage {
namespace {

using msgtest::Lines;
using msgtest::Load;
using msgtest::TMessageTest;
using Strings = std::vector<std::string>;

// ---- the bounce policies -------------------------------------------------------------------

class MailBounce : public TMessageTest {
protected:
    // EachPolicyAgainstARecordingRouter calls this again for every row, so it starts by emptying
    // m_list and builds a new message. The sender and the recipient are set bare, while the From
    // line also carries a display name, which lets the report tests tell the two sources apart.
    void SetUp() override {
        TMessageTest::SetUp();
        m_list.Clear();
        m_message = std::make_unique<TMailMessage>();
        m_message->SetSender("sender@far.net");
        m_message->AddRecipient("nobody@mail.example.com");
        m_message->AddLine("From: Sender <sender@far.net>");
        m_message->AddLine("Subject: hello");
        m_message->AddLine("");
        m_message->AddLine("body");
        m_list.Add("nobody@mail.example.com");
        // The display name puts blanks into this entry, so the joined recipient list has to quote
        // it, while the plain address before it stays unquoted.
        m_list.Add("Who Else <else@localhost>");
        // A signal left from an earlier send would make the IsSet check in TheDeliveryReport pass
        // without any report being queued.
        PendingMailEvent().Reset();
    }
    // Parses whatever lies in the pending folder and removes nothing, so a second call returns the
    // same reports again.
    std::vector<std::unique_ptr<TMailMessage>> QueuedReports() {
        std::vector<std::unique_ptr<TMailMessage>> reports;
        const std::string folder = m_database->HostPath("mail\\pending\\");
        for (const auto& file : platform::FindFiles(folder, "*", 0))
            reports.push_back(Load(platform::ReadWholeFile(folder + file.Name)));
        return reports;
    }

    std::unique_ptr<TMailMessage> m_message;
    platform::TStringList m_list;
};

TEST_F(MailBounce, EachPolicyAgainstARecordingRouter) {
    // A row gives the policy and its site, then the expected outcome. In routedRecipients each
    // inner list is one routed message, so policy 3 expects one message with two recipients and
    // policy 4 two messages with one each. An empty log means that no log line is checked.
    struct Case {
        int option;
        const char* site;
        bool handled;
        std::vector<Strings> routedRecipients;
        int reports;
        const char* log;
    };
    // Policies 1 to 4 route the mail and queue no report, 0 and 6 queue a report and route
    // nothing, and 5, 7 and -1 do neither and leave the list as it was.
    const Case cases[] = {
        {1,
         "",
         true,
         {{"postmaster"}},
         0,
         "Bounce: Forwarded mail for nobody@mail.example.com,\"Who Else <else@localhost>\" to "
         "postmaster"},
        {2, "relay.example.net", true, {{"relay.example.net"}}, 0, "Bounce: Forwarded mail for"},
        {3,
         "other.org",
         true,
         {{"nobody@other.org", "else@other.org"}},
         0,
         "Bounce: Re-addressed mail for nobody@mail.example.com,\"Who Else <else@localhost>\" to "
         "nobody@other.org"},
        {4,
         "",
         true,
         {{"nobody@mail.example.com"}, {"Who Else <else@localhost>"}},
         0,
         "Bounce: Mailbox created for nobody@mail.example.com"},
        {0, "", true, {}, 1, ""},
        {6, "", true, {}, 1, ""},
        {5, "", false, {}, 0, ""},
        {7, "", false, {}, 0, ""},
        {-1, "", false, {}, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        TearDown();
        // Removing the folder between TearDown and SetUp gives each row an empty pending queue.
        // The row for policy 0 leaves one report behind, and the row for policy 6 would otherwise
        // count two.
        platform::RemoveFolderTree(m_folder / "db");
        SetUp();
        m_config.m_bounceOption = c.option;
        m_config.m_bounceSite = c.site;
        const std::string original = m_message->StoredText();
        // The call succeeds even for a policy that handles nothing, so the caller has to look at
        // the list to learn whether recipients are left over.
        EXPECT_TRUE(mail::HandleUnknownRecipients(m_list, *m_message, 3).Succeeded());
        EXPECT_EQ(m_list.GetCount(), c.handled ? 0 : 2);
        // This has to stop the test on a mismatch, because the loop below indexes m_routed by the
        // expected count.
        ASSERT_EQ(m_services.m_routed.size(), c.routedRecipients.size());
        for (std::size_t i = 0; i < c.routedRecipients.size(); ++i) {
            EXPECT_EQ(m_services.m_routed[i].recipients, c.routedRecipients[i]);
            EXPECT_EQ(m_services.m_routed[i].depth, 3);
            EXPECT_EQ(m_services.m_routed[i].sender, "sender@far.net");
        }
        EXPECT_EQ(QueuedReports().size(), static_cast<std::size_t>(c.reports));
        if (*c.log) {
            EXPECT_TRUE(msgtest::TLogLines::Contains(c.log));
        }
        EXPECT_EQ(m_message->StoredText(), original); // the caller's message is kept unchanged
        // Brings the recording objects back to a known state, so that the next row counts routed
        // messages from zero.
        m_services.m_routed.clear();
        m_config.m_created.clear();
        m_config.m_mailslots = {"postmaster", "smith"};
    }
}

TEST_F(MailBounce, TheDeliveryReport) {
    m_config.m_bounceOption = 0;
    // Lets the recording services expand the template, which is where the "Template bounce" body
    // checked below comes from.
    m_services.m_expand = true;
    ASSERT_TRUE(mail::HandleUnknownRecipients(m_list, *m_message, 2).Succeeded());
    EXPECT_EQ(m_list.GetCount(), 0);
    EXPECT_TRUE(PendingMailEvent().IsSet());
    auto reports = QueuedReports();
    ASSERT_EQ(reports.size(), 1u);
    const TMailMessage& report = *reports[0];
    // The report turns the envelope around: the postmaster sends it and the sender of the
    // undelivered message receives it.
    EXPECT_EQ(report.GetSender(), "postmaster@mail.example.com");
    EXPECT_EQ(Lines(report.GetRecipients()), Strings{"sender@far.net"});
    const Strings header = Lines(report.GetHeaderLines());
    ASSERT_EQ(header.size(), 6u);
    EXPECT_EQ(header[0], "Sender: Mail Mail Server <postmaster@mail.example.com>");
    EXPECT_EQ(header[1], "From: Mail Mail Server <postmaster@mail.example.com>");
    // The display name can only come from the From line of the original message, since SetSender
    // was given the bare address.
    EXPECT_EQ(header[2], "To: Sender <sender@far.net>");
    EXPECT_EQ(header[3], "Subject: Delivery Report (Failure)");
    // Searching backwards from position 0 can match only at the start, so this checks the prefix
    // and leaves the changing date out.
    EXPECT_EQ(header[4].rfind("Date: ", 0), 0u);
    // The hop count is the depth given to HandleUnknownRecipients, here 2.
    EXPECT_EQ(header[5], "X-Hops: 2");
    const std::string recipients = "nobody@mail.example.com,\"Who Else <else@localhost>\"";
    EXPECT_EQ(m_services.m_templateVariables, Strings{"bounce:RECIPIENT=" + recipients});
    EXPECT_EQ(Lines(report.GetBodyLines()),
              (Strings{"", "Template bounce", "RECIPIENT=" + recipients}));
}

// A message with an empty sender is itself a bounce and has nobody to answer to, so its report
// goes to the postmaster address.
TEST_F(MailBounce, AReportAboutABounceGoesToThePostmaster) {
    m_config.m_bounceOption = 6;
    m_message->SetSender("");
    ASSERT_TRUE(mail::HandleUnknownRecipients(m_list, *m_message, 0).Succeeded());
    auto reports = QueuedReports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(Lines(reports[0]->GetRecipients()), Strings{"postmaster@mail.example.com"});
    // Without a template engine the body still names the recipients.
    EXPECT_EQ(reports[0]->GetBodyLines().Get(2),
              "nobody@mail.example.com,\"Who Else <else@localhost>\"");
}

TEST_F(MailBounce, CreatingMailboxesOnlyForSafeNewNames) {
    m_config.m_bounceOption = 4;
    m_config.m_mailslots = {"postmaster", "smith", "j_doe"};
    m_list.Clear();
    // Two of the six names may become mailboxes. The others are refused: j.doe while a slot j_doe
    // exists, one that climbs out of a folder, one with a leading dot, and one of 65 letters.
    const Strings addresses = {"new.user+tag@mail.example.com",
                               "j.doe@mail.example.com",
                               "../etc@mail.example.com",
                               ".hidden@mail.example.com",
                               std::string(65, 'a') + "@mail.example.com",
                               "ok-name_2@localhost"};
    for (const std::string& a : addresses)
        m_list.Add(a);
    ASSERT_TRUE(mail::HandleUnknownRecipients(m_list, *m_message, 1).Succeeded());
    EXPECT_EQ(m_config.m_created, (std::vector<std::pair<std::string, std::string>>{
                                      {"new.user+tag", "<default>"}, {"ok-name_2", "<default>"}}));
    // Two mailboxes are made but the configuration is saved once, after the batch and not per
    // name.
    EXPECT_EQ(m_config.m_saves, 1);
    ASSERT_EQ(m_services.m_routed.size(), 2u);
    EXPECT_EQ(m_services.m_routed[0].recipients, Strings{"new.user+tag@mail.example.com"});
    EXPECT_EQ(m_services.m_routed[1].recipients, Strings{"ok-name_2@localhost"});
    // The refused ones get the report of policy 0.
    auto reports = QueuedReports();
    // The four refused addresses share a single report, and the created ones must not be named in
    // it.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(m_services.m_templateVariables.size(), 1u);
    EXPECT_NE(m_services.m_templateVariables[0].find("j.doe@mail.example.com"), std::string::npos);
    EXPECT_EQ(m_services.m_templateVariables[0].find("new.user"), std::string::npos);

    // A configuration that cannot make the mailbox refuses it too.
    m_config.m_createResult = false;
    m_services.m_routed.clear();
    m_list.Add("fresh@localhost");
    ASSERT_TRUE(mail::HandleUnknownRecipients(m_list, *m_message, 1).Succeeded());
    EXPECT_TRUE(m_services.m_routed.empty());
}

// ---- stored messages -----------------------------------------------------------------------

class MailStoredMessages : public TMessageTest {};

TEST_F(MailStoredMessages, SendFileAsMessageRoutesTheEntryReaddressed) {
    TAFSDirectory* store = m_database->OpenVolumeDirectory("mail\\archive\\files\\");
    ASSERT_NE(store, nullptr);
    TAFSFile* file = store->CreateFile("item", "", 0);
    ASSERT_NE(file, nullptr);
    // The upper-case FROM and RCPT lines are the stored envelope, and the mail header starts after
    // them. Both are replaced when the entry is sent, so old@x and old@y must not reach the
    // router.
    file->WriteText(
        "FROM: old@x\r\nRCPT: old@y\r\nFrom: archive@x\r\nSubject: item\r\n\r\ncontent\r\n");
    ASSERT_TRUE(store->CloseFile(file));
    TAFSFile* empty = store->CreateFile("empty", "", 0);
    ASSERT_TRUE(store->CloseFile(empty));
    // The test gives up its own hold here, so that the check of open directories at the end sees
    // only what SendFileAsMessage left.
    m_database->CloseDirectory(store);

    mail::SendFileAsMessage("archive@x", "asker@z", "mail\\archive\\files\\item", 4);
    ASSERT_EQ(m_services.m_routed.size(), 1u);
    const auto& routed = m_services.m_routed[0];
    EXPECT_EQ(routed.sender, "archive@x");
    EXPECT_EQ(routed.recipients, Strings{"asker@z"});
    EXPECT_EQ(routed.depth, 4);
    auto message = Load(routed.storedText);
    const Strings header = Lines(message->GetHeaderLines());
    // The entry had two header lines, From and Subject. Sending adds To as the second line and
    // Date as the last, which makes four.
    ASSERT_EQ(header.size(), 4u);
    EXPECT_EQ(header[1], "To: asker@z");
    EXPECT_EQ(header[3].rfind("Date: ", 0), 0u);

    mail::SendFileAsMessage("a", "b", "mail\\archive\\files\\empty", 0);
    mail::SendFileAsMessage("a", "b", "mail\\archive\\files\\missing", 0);
    // An entry without content and a missing one are both skipped, so the count stays at the one
    // message sent above.
    EXPECT_EQ(m_services.m_routed.size(), 1u);
    // The store is released in every case: only the cache holds it.
    platform::TStringList open;
    m_database->ListOpenDirectories(open);
    ASSERT_EQ(open.GetCount(), 1);
    EXPECT_NE(open.Get(0).find("(*1)"), std::string::npos);
}

TEST_F(MailStoredMessages, StoreMessageAsFillsTheNameAndNeverReplaces) {
    auto message = std::make_unique<TMailMessage>();
    message->SetSender("loop@x");
    message->SetName("LOOP0001");
    message->AddLine("Subject: looping");
    message->AddLine("");
    mail::StoreMessageAs(*message, "mail\\inbox\\postmaster\\failed.%s", true);
    // Storing also changes the caller's message: the Return-Path line, made from the envelope
    // sender, is put in front of its header.
    EXPECT_EQ(message->GetHeaderLines().Get(0), "Return-Path: <loop@x>");
    mail::StoreMessageAs(*message, "mail\\inbox\\postmaster\\failed.%s", true);

    TAFSDirectory* store = m_database->OpenVolumeDirectory("mail\\inbox\\postmaster\\");
    platform::TStringList names;
    store->ListFiles(names, "*");
    ASSERT_EQ(names.GetCount(), 2);
    EXPECT_EQ(names.Get(0), "failed.LOOP0001");
    // The %s is filled with the message name. The second store finds failed.LOOP0001 taken and
    // adds a dot and a further part, so the first copy stays.
    EXPECT_EQ(names.Get(1).rfind("failed.LOOP0001.", 0), 0u);
    auto stored = LoadMessageFromDirectory(*store, "failed.LOOP0001", true);
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->GetHeaderLines().Get(0), "Return-Path: <loop@x>");
    m_database->CloseDirectory(store);
}

} // namespace
} // namespace vorlix::storage
