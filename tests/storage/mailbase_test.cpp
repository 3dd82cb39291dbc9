// Address and header helpers, the bounce policies against a recording router, and the
// stored-message helpers.
#include "storage/mailbase.h"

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

class MailAddresses : public TMessageTest {};

TEST_F(MailAddresses, TakingAddressesApart) {
    struct Case {
        const char* text;
        const char* user;
        const char* host;
        const char* normalised;
        const char* display;
    };
    const Case cases[] = {
        {"\"Joe Smith\" <Joe.Smith@Example.COM>", "joe.smith", "example.com",
         "joe.smith@example.com", "Joe Smith"},
        {"Joe Smith <Joe@Example.com>", "joe", "example.com", "joe@example.com", "Joe Smith"},
        {"joe@example.com (Joe Smith)", "joe", "example.com (joe smith)", "joe@example.com",
         "Joe Smith"},
        {"<joe@example.com>", "joe", "example.com", "joe@example.com", "joe@example.com"},
        {"Smith", "smith", "mail.example.com", "smith@mail.example.com", "Smith"},
        {"<mailto:Joe@X.org>", "joe", "x.org", "joe@x.org", "mailto:Joe@X.org"},
        {"'Joe' <j@x>", "j", "x", "j@x", "Joe"},
        {"", "", "mail.example.com", "@mail.example.com", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(GetAddressUser(c.text), c.user);
        EXPECT_EQ(GetAddressHost(c.text), c.host);
        EXPECT_EQ(NormaliseAddress(c.text), c.normalised);
        EXPECT_EQ(ExtractDisplayName(c.text), c.display);
    }
    EXPECT_EQ(FormatNamedAddress("<Joe@X>", "Joe"), "\"Joe\" <joe@x>");
}

TEST_F(MailAddresses, CuttingAddressesOutOfText) {
    EXPECT_EQ(ExtractAddress("Mail to Joe.S+tag@Ex-ample.com, please"), "joe.s+tag@ex-ample.com");
    EXPECT_EQ(ExtractAddress("no address here"), "");
    EXPECT_EQ(ExtractAddressAt("a@b", 5), "");
    EXPECT_EQ(ExtractAddressAt("x <a@b> y", 4), "a@b");
    platform::TStringList list;
    ExtractAddresses("a@x, B@Y; a@x and c@z", list);
    EXPECT_EQ(Lines(list), (Strings{"a@x", "b@y", "c@z"}));
    platform::TStringList twice;
    ExtractAddresses("one@x one@x two@x", twice);
    EXPECT_EQ(twice.GetCount(), 2);
}

TEST_F(MailAddresses, BracketsAndQuotes) {
    struct Case {
        const char* text;
        char open;
        char close;
        const char* bracketed;
        const char* enclosed;
    };
    const Case cases[] = {
        {"a <b> c <d>", '<', '>', "bd", "bd"},
        {"no brackets", '<', '>', "", "no brackets"},
        {"x <<in>> y", '<', '>', "<in>", "in"},
        {"a > b < c", '<', '>', "", ""},
        {"say \"hello there\" now", '"', '"', "", "hello there"},
        {"\"\" <x@y>", '"', '"', "", "<x@y>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        if (c.open != c.close) {
            EXPECT_EQ(ExtractBracketed(c.text, c.open, c.close), c.bracketed);
        }
        EXPECT_EQ(ExtractEnclosed(c.text, c.open, c.close), c.enclosed);
    }
}

TEST_F(MailAddresses, LocalDomainsMailboxesAndRecipients) {
    EXPECT_TRUE(IsLocalDomain("MAIL.example.com"));
    EXPECT_TRUE(IsLocalDomain("localhost"));
    EXPECT_TRUE(IsLocalDomain("news.example.org")); // alias pattern *.example.org
    EXPECT_TRUE(IsLocalDomain("joe@news.example.org"));
    EXPECT_FALSE(IsLocalDomain("example.net"));
    EXPECT_TRUE(SameAddress("smith", "Smith@mail.example.com"));
    EXPECT_TRUE(SameAddress("smith@localhost", "SMITH@a.example.org"));
    EXPECT_FALSE(SameAddress("smith@x.net", "smith@y.net"));
    EXPECT_FALSE(SameAddress("smith", "jones"));

    EXPECT_TRUE(IsLocalMailbox("Smith <smith@localhost>"));
    EXPECT_FALSE(IsLocalMailbox("smith@example.net"));
    EXPECT_FALSE(IsLocalMailbox("jones@localhost"));

    EXPECT_TRUE(IsLocalRecipient("smith"));
    EXPECT_FALSE(IsLocalRecipient("alias@x"));
    m_services.m_aliases.insert("alias@x");
    EXPECT_TRUE(IsLocalRecipient("alias@x"));
    m_config.m_aliasAddresses.insert("alt@x");
    EXPECT_TRUE(IsLocalRecipient("alt@x"));
    m_config.m_mailToNews.insert("local.group@x");
    EXPECT_TRUE(IsLocalRecipient("local.group@x"));
    EXPECT_FALSE(IsLocalRecipient("stranger@x"));
}

TEST_F(MailAddresses, SmallTexts) {
    EXPECT_EQ(AbbreviateText(std::string(99, 'a')), std::string(99, 'a'));
    EXPECT_EQ(AbbreviateText(std::string(100, 'a')), std::string(50, 'a') + "...");
    EXPECT_FALSE(IsArchiveAccessDenied("joe@x", "archive", "item.txt"));
    for (const char* item : {"../secret", "a/b", "a\\b", "..", ""})
        EXPECT_TRUE(IsArchiveAccessDenied("joe@x", "archive", item)) << item;
}

class MailHeaderFields : public TMessageTest {};

// A header list of the given lines.
struct THeader : platform::TStringList {
    explicit THeader(const Strings& lines) {
        for (const std::string& line : lines)
            Add(line);
    }
};

TEST_F(MailHeaderFields, GettingFields) {
    const THeader header({"Subject: first", "To: a@b,", "\tc@d", "subject:second", "Received: x",
                          "  Subject: folded", "X-Odd:x", "No colon here", "", "Subject: body"});
    struct Case {
        const char* name;
        const char* value;
    };
    const Case cases[] = {
        {"Subject", "first, second, folded"},
        {"SUBJECT", "first, second, folded"},
        {"To", "a@b, \tc@d"},
        {"X-Odd", "x No colon here"},
        {"Missing", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(GetHeaderField(c.name, &header), c.value);
    }
    EXPECT_EQ(GetSubject(&header), "first, second, folded");
    EXPECT_EQ(GetHeaderField("Subject", nullptr), "");
    EXPECT_EQ(FindHeaderField("received", &header), 4);
    EXPECT_EQ(FindHeaderField("Missing", &header), -1);
    // A continuation line that begins with white space and a field name counts as that field.
    EXPECT_EQ(GetHeaderField("Received", &header), "x   Subject: folded");
}

TEST_F(MailHeaderFields, SettingFields) {
    struct Case {
        const char* what;
        Strings header;
        const char* anchor;
        const char* name;
        Strings want;
    };
    const Case cases[] = {
        {"after the anchor",
         {"From: f", "Subject: s", "To: t", "", "Date: body"},
         "Subject",
         "Date",
         {"From: f", "Subject: s", "Date: v", "To: t", "", "Date: body"}},
        {"no anchor: before the empty line",
         {"From: f", "To: t", "", "b"},
         "Subject",
         "Date",
         {"From: f", "To: t", "Date: v", "", "b"}},
        {"no empty line: at the end", {"From: f"}, "Subject", "Date", {"From: f", "Date: v"}},
        {"replaced in place with its continuation",
         {"Date: old", " cont", "To: t"},
         "To",
         "Date",
         {"Date: v", "To: t"}},
        {"last anchor line wins",
         {"X-A: 1", "Y: 2", "X-B: 3", "Z: 4"},
         "X",
         "X-C",
         {"X-A: 1", "Y: 2", "X-B: 3", "X-C: v", "Z: 4"}},
        {"empty anchor", {"A: 1", ""}, "", "B", {"A: 1", "B: v", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        THeader header(c.header);
        SetHeaderField(c.anchor, c.name, &header, "v");
        EXPECT_EQ(Lines(header), c.want);
    }
    SetHeaderField("A", "B", nullptr, "v");
}

TEST_F(MailHeaderFields, DeletingAndKeepingFields) {
    THeader header({"Received: one", "  two", "\tthree", "To: t", "", "Received: body"});
    EXPECT_TRUE(DeleteHeaderField("received", &header));
    EXPECT_EQ(Lines(header), (Strings{"To: t", "", "Received: body"}));
    EXPECT_FALSE(DeleteHeaderField("received", &header));
    EXPECT_FALSE(DeleteHeaderField("To", nullptr));
    THeader shortLine({"A: 1", " x", "B: 2"});
    DeleteHeaderField("A", &shortLine);
    EXPECT_EQ(Lines(shortLine), (Strings{" x", "B: 2"}));

    THeader keep({"From x@y Mon", "Received: from a", "   by b", "To: a,", "  b", "Subject: s",
                  "Bad line: here", "X: y", "", "Body: stays"});
    EXPECT_TRUE(KeepHeaderFields("To, Subject", &keep));
    EXPECT_EQ(Lines(keep), (Strings{"To: a,", "  b", "Subject: s", "", "Body: stays"}));
    EXPECT_FALSE(KeepHeaderFields("To Subject", &keep));
    THeader all({"A: 1", "B: 2"});
    EXPECT_TRUE(KeepHeaderFields("", &all));
    EXPECT_EQ(all.GetCount(), 0);
    THeader quoted({"A-B: 1", "C: 2"});
    EXPECT_TRUE(KeepHeaderFields("\"A-B\"", &quoted));
    EXPECT_EQ(Lines(quoted), Strings{"A-B: 1"});
}

TEST_F(MailHeaderFields, HopCountsAndReturnPath) {
    struct Case {
        Strings header;
        int previous;
        Strings want;
    };
    const Case cases[] = {
        {{"To: t", "", "b"}, 0, {"To: t", "X-Hops: 1", "", "b"}},
        {{"X-Hops: 7", "To: t"}, 7, {"X-Hops: 8", "To: t"}},
        {{"X-Hops:25"}, 25, {"X-Hops: 26"}},
        {{"x-hops: junk"}, 0, {"X-Hops: 1"}},
        {{"X-Hops: -50"}, 0, {"X-Hops: 1"}},
        {{"X-Hops: 2147483647"}, 2147483647, {"X-Hops: 2147483648"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header[0]);
        THeader header(c.header);
        EXPECT_EQ(IncrementHopCount(&header), c.previous);
        EXPECT_EQ(Lines(header), c.want);
    }
    EXPECT_EQ(IncrementHopCount(nullptr), 0);

    THeader header({"To: t"});
    SetReturnPath(&header, "a@b");
    EXPECT_EQ(Lines(header), (Strings{"Return-Path: <a@b>", "To: t"}));
    SetReturnPath(&header, "");
    EXPECT_EQ(Lines(header), (Strings{"Return-Path: <>", "To: t"}));
}

// ---- the bounce policies -------------------------------------------------------------------

class MailBounce : public TMessageTest {
protected:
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
        m_list.Add("Who Else <else@localhost>");
        PendingMailEvent().Reset();
    }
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
    struct Case {
        int option;
        const char* site;
        bool handled;
        std::vector<Strings> routedRecipients;
        int reports;
        const char* log;
    };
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
        platform::RemoveFolderTree(m_folder / "db");
        SetUp();
        m_config.m_bounceOption = c.option;
        m_config.m_bounceSite = c.site;
        const std::string original = m_message->StoredText();
        EXPECT_EQ(HandleUnknownRecipients(m_list, *m_message, 3), c.handled);
        EXPECT_EQ(m_list.GetCount(), c.handled ? 0 : 2);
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
        m_services.m_routed.clear();
        m_config.m_created.clear();
        m_config.m_mailslots = {"postmaster", "smith"};
    }
}

TEST_F(MailBounce, TheDeliveryReport) {
    m_config.m_bounceOption = 0;
    m_services.m_expand = true;
    ASSERT_TRUE(HandleUnknownRecipients(m_list, *m_message, 2));
    EXPECT_TRUE(PendingMailEvent().IsSet());
    auto reports = QueuedReports();
    ASSERT_EQ(reports.size(), 1u);
    const TMailMessage& report = *reports[0];
    EXPECT_EQ(report.GetSender(), "postmaster@mail.example.com");
    EXPECT_EQ(Lines(report.GetRecipients()), Strings{"sender@far.net"});
    const Strings header = Lines(report.GetHeaderLines());
    ASSERT_EQ(header.size(), 6u);
    EXPECT_EQ(header[0], "Sender: Mail Mail Server <postmaster@mail.example.com>");
    EXPECT_EQ(header[1], "From: Mail Mail Server <postmaster@mail.example.com>");
    EXPECT_EQ(header[2], "To: Sender <sender@far.net>");
    EXPECT_EQ(header[3], "Subject: Delivery Report (Failure)");
    EXPECT_EQ(header[4].rfind("Date: ", 0), 0u);
    EXPECT_EQ(header[5], "X-Hops: 2");
    const std::string recipients = "nobody@mail.example.com,\"Who Else <else@localhost>\"";
    EXPECT_EQ(m_services.m_templateVariables, Strings{"bounce:RECIPIENT=" + recipients});
    EXPECT_EQ(Lines(report.GetBodyLines()),
              (Strings{"", "Template bounce", "RECIPIENT=" + recipients}));
}

TEST_F(MailBounce, AReportAboutABounceGoesToThePostmaster) {
    m_config.m_bounceOption = 6;
    m_message->SetSender("");
    ASSERT_TRUE(HandleUnknownRecipients(m_list, *m_message, 0));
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
    const Strings addresses = {"new.user+tag@mail.example.com",
                               "j.doe@mail.example.com",
                               "../etc@mail.example.com",
                               ".hidden@mail.example.com",
                               std::string(65, 'a') + "@mail.example.com",
                               "ok-name_2@localhost"};
    for (const std::string& a : addresses)
        m_list.Add(a);
    ASSERT_TRUE(HandleUnknownRecipients(m_list, *m_message, 1));
    EXPECT_EQ(m_config.m_created, (std::vector<std::pair<std::string, std::string>>{
                                      {"new.user+tag", "<default>"}, {"ok-name_2", "<default>"}}));
    EXPECT_EQ(m_config.m_saves, 1);
    ASSERT_EQ(m_services.m_routed.size(), 2u);
    EXPECT_EQ(m_services.m_routed[0].recipients, Strings{"new.user+tag@mail.example.com"});
    EXPECT_EQ(m_services.m_routed[1].recipients, Strings{"ok-name_2@localhost"});
    // The refused ones get the report of policy 0.
    auto reports = QueuedReports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(m_services.m_templateVariables.size(), 1u);
    EXPECT_NE(m_services.m_templateVariables[0].find("j.doe@mail.example.com"), std::string::npos);
    EXPECT_EQ(m_services.m_templateVariables[0].find("new.user"), std::string::npos);

    // A configuration that cannot make the mailbox refuses it too.
    m_config.m_createResult = false;
    m_services.m_routed.clear();
    m_list.Add("fresh@localhost");
    ASSERT_TRUE(HandleUnknownRecipients(m_list, *m_message, 1));
    EXPECT_TRUE(m_services.m_routed.empty());
}

// ---- stored messages -----------------------------------------------------------------------

class MailStoredMessages : public TMessageTest {};

TEST_F(MailStoredMessages, SendFileAsMessageRoutesTheEntryReaddressed) {
    TAFSDirectory* store = m_database->OpenVolumeDirectory("mail\\archive\\files\\");
    ASSERT_NE(store, nullptr);
    TAFSFile* file = store->CreateFile("item", "", 0);
    ASSERT_NE(file, nullptr);
    file->WriteText(
        "FROM: old@x\r\nRCPT: old@y\r\nFrom: archive@x\r\nSubject: item\r\n\r\ncontent\r\n");
    ASSERT_TRUE(store->CloseFile(file));
    TAFSFile* empty = store->CreateFile("empty", "", 0);
    ASSERT_TRUE(store->CloseFile(empty));
    m_database->CloseDirectory(store);

    SendFileAsMessage("archive@x", "asker@z", "mail\\archive\\files\\item", 4);
    ASSERT_EQ(m_services.m_routed.size(), 1u);
    const auto& routed = m_services.m_routed[0];
    EXPECT_EQ(routed.sender, "archive@x");
    EXPECT_EQ(routed.recipients, Strings{"asker@z"});
    EXPECT_EQ(routed.depth, 4);
    auto message = Load(routed.storedText);
    const Strings header = Lines(message->GetHeaderLines());
    ASSERT_EQ(header.size(), 4u);
    EXPECT_EQ(header[1], "To: asker@z");
    EXPECT_EQ(header[3].rfind("Date: ", 0), 0u);

    SendFileAsMessage("a", "b", "mail\\archive\\files\\empty", 0);
    SendFileAsMessage("a", "b", "mail\\archive\\files\\missing", 0);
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
    StoreMessageAs(*message, "mail\\inbox\\postmaster\\failed.%s", true);
    EXPECT_EQ(message->GetHeaderLines().Get(0), "Return-Path: <loop@x>");
    StoreMessageAs(*message, "mail\\inbox\\postmaster\\failed.%s", true);

    TAFSDirectory* store = m_database->OpenVolumeDirectory("mail\\inbox\\postmaster\\");
    platform::TStringList names;
    store->ListFiles(names, "*");
    ASSERT_EQ(names.GetCount(), 2);
    EXPECT_EQ(names.Get(0), "failed.LOOP0001");
    EXPECT_EQ(names.Get(1).rfind("failed.LOOP0001.", 0), 0u);
    auto stored = LoadMessageFromDirectory(*store, "failed.LOOP0001", true);
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->GetHeaderLines().Get(0), "Return-Path: <loop@x>");
    m_database->CloseDirectory(store);
}

} // namespace
} // namespace vorlix::storage
