// mlistmsg_test.cpp - postings to a mailing list routed through local delivery on the router
// fixture: the distribution copy and its header, recipients minus those named, anonymous
// copies, refusals and their notices, the loop guard, moderation with the approval token (and
// the forgeries it stops), even distribution, attachments split by the members' flags, the
// explode period, tags, the digest store and the acknowledgment. Copies for remote members are
// read from the outbox, notices and exploded copies from the pending queue.
#include "mail/mlistmsg.h"

#include "mail/maintenance.h"
#include "mail/mime.h"
#include "mail/mlistcheck.h"
#include "storage/keyedcode.h"
#include "storage/mailbase.h"
#include "storage/misc.h"
#include "storage/msgclass.h"
#include "tests/mail/routertestsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace vorlix::mail {
namespace {

using storage::TConfigMailslot;
using storage::TMailMessage;

constexpr const char* kListAddress = "club@mail.example.org";
constexpr const char* kAnna = "anna@remote.example.net";
constexpr const char* kBob = "bob@remote.example.net";
constexpr const char* kCarl = "carl@remote.example.net";
constexpr std::int32_t kRS = storage::kSfRecipient | storage::kSfSender;

class ListPostingTest : public test::RouterFixture {
protected:
    void SetUp() override {
        RouterFixture::SetUp();
        storage::ForgetCodeKeys();
        for (const char* name : {"list_refused", "list_info", "list_acknowledgment",
                                 "delivery_loop", "delivery_ticket"})
            m_db.Write(std::string("templates\\") + name + ".tpl", std::string(name) + "\r\n");
        AddMailbox("keeper");
        AddMailbox("mod");
        m_list = Add("club", TConfigMailslot::kMailingList, false);
        m_list->m_Description = "The Club";
        m_list->m_Maintainer = "keeper";
        m_list->m_Moderator = "mod";
        m_list->m_ExpandAliases = true;
    }
    void TearDown() override {
        storage::ForgetCodeKeys();
        RouterFixture::TearDown();
    }

    void Member(const std::string& address, std::int32_t flags) {
        EXPECT_TRUE(m_list->AddSubscriber(address, address, address));
        m_list->FindSubscriber(address)->m_Flags = flags;
    }
    // A posting from the address to the list, routed as the server routes mail.
    void Post(const std::string& from, const std::vector<std::string>& extra = {},
              const std::string& subject = "Hello", const std::vector<std::string>& body = {}) {
        auto message = Make(from, {kListAddress}, subject, extra);
        for (const std::string& line : body)
            message->GetBodyLines().Add(line);
        RouteMailMessage(*message, 0);
    }
    // The outbox entries and queue files that are new since the last call.
    std::vector<std::unique_ptr<TMailMessage>> NewCopies() {
        std::vector<std::unique_ptr<TMailMessage>> copies;
        for (const std::string& name : OutboxEntries())
            if (m_seen.insert("o:" + name).second)
                copies.push_back(Outbox(name));
        return copies;
    }
    std::vector<std::unique_ptr<TMailMessage>> NewQueued() {
        std::vector<std::unique_ptr<TMailMessage>> queued;
        for (const std::string& name : PendingFiles())
            if (m_seen.insert("p:" + name).second)
                queued.push_back(PendingMessage(name));
        return queued;
    }
    static std::set<std::string> Recipients(const TMailMessage& message) {
        std::set<std::string> set;
        for (int i = 0; i < message.GetRecipients().GetCount(); ++i)
            set.insert(message.GetRecipients().Get(i));
        return set;
    }
    static std::string Field(const TMailMessage& message, const char* name) {
        return storage::GetHeaderField(name, &message.GetHeaderLines());
    }
    // The header field names in order.
    static std::vector<std::string> FieldNames(const TMailMessage& message) {
        std::vector<std::string> names;
        const auto& header = message.GetHeaderLines();
        for (int i = 0; i < header.GetCount(); ++i) {
            const std::string line = header.Get(i);
            if (!line.empty() && line[0] != ' ' && line[0] != '\t')
                names.push_back(line.substr(0, line.find(':')));
        }
        return names;
    }
    // The posting went to the maintainer as a loop report, and to nobody else.
    void ExpectLoopReport() {
        EXPECT_TRUE(NewCopies().empty());
        auto notices = NewQueued();
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_EQ(Recipients(*notices[0]), std::set<std::string>{"keeper@mail.example.org"});
        EXPECT_EQ(storage::GetSubject(&notices[0]->GetHeaderLines()),
                  "Delivery Report (Message Loop)");
    }
    std::vector<std::unique_ptr<TMailMessage>> Held() {
        std::vector<std::unique_ptr<TMailMessage>> held;
        for (const std::string& name : Inbox("mod"))
            held.push_back(Stored("mail\\inbox\\mod\\", name));
        return held;
    }

    std::shared_ptr<TConfigMailslot> m_list;
    std::set<std::string> m_seen;
};

TEST_F(ListPostingTest, TheDistributionCopySpeaksForTheList) {
    m_list->m_Options = TConfigMailslot::kMLReplyToList;
    Member(kAnna, kRS);
    Member(kBob, storage::kSfRecipient);
    Member(kCarl, storage::kSfRecipient);
    Member("dora@remote.example.net", storage::kSfRecipient | storage::kSfSuspended);
    test::TLogMark log;
    Post(kAnna, {"Cc: Carl <Carl@Remote.Example.Net>", "Message-ID: <p1@remote.example.net>"});

    auto copies = NewCopies();
    ASSERT_EQ(copies.size(), 1u);
    const TMailMessage& copy = *copies[0];
    // Carl is named in Cc and gets the posting directly; Dora is suspended.
    EXPECT_EQ(Recipients(copy), (std::set<std::string>{kAnna, kBob}));
    EXPECT_EQ(copy.GetSender(), "keeper@mail.example.org");
    EXPECT_EQ(Field(copy, "Sender"), kListAddress);
    EXPECT_EQ(Field(copy, "To"), "The Club <club@mail.example.org>");
    EXPECT_EQ(Field(copy, "Errors-To"), "keeper@mail.example.org");
    EXPECT_EQ(Field(copy, "Reply-To"), "\"The Club\" <club@mail.example.org>");
    EXPECT_EQ(Field(copy, "From"), "<anna@remote.example.net>");
    EXPECT_EQ(Field(copy, "Message-ID"), "<p1@remote.example.net>");
    EXPECT_EQ(Field(copy, "List-Id"), "\"The Club\" <club.mail.example.org>");
    EXPECT_EQ(Field(copy, "Precedence"), "list");
    EXPECT_EQ(copy.GetMessageClass(), storage::mcMailingListMessage);
    const auto names = FieldNames(copy);
    const auto at = [&](const char* name) {
        return std::find(names.begin(), names.end(), name) - names.begin();
    };
    EXPECT_EQ(at("Sender"), at("To") + 1) << storage::JoinStrings(copy.GetHeaderLines(), ',');
    // Each after From: Reply-To last, so it comes first.
    EXPECT_EQ(at("Reply-To"), at("From") + 1);
    EXPECT_EQ(at("Errors-To"), at("Reply-To") + 1);

    EXPECT_EQ(m_list->FindSubscriber(kAnna)->m_Volume, 1);
    EXPECT_GT(m_list->FindSubscriber(kAnna)->m_PostDate, 0.0);
    EXPECT_TRUE(log.HasContaining("(anna@remote.example.net) sent \"Hello\""));
    EXPECT_TRUE(NewQueued().empty()) << "no acknowledgment without mlsendack";
}

TEST_F(ListPostingTest, ReplyToModes) {
    Member(kBob, storage::kSfRecipient);
    Member(kAnna, kRS);
    m_list->m_ReplyTo = "Talk <talk@example.org>";
    struct Case {
        std::int32_t option;
        const char* replyTo;
    };
    const Case cases[] = {
        {TConfigMailslot::kMLReplyToList, "\"The Club\" <club@mail.example.org>"},
        {TConfigMailslot::kMLReplyToOther, "Talk <talk@example.org>"},
        {TConfigMailslot::kMLReplyToAuthor, "Anna <anna@remote.example.net>"},
        {0, "own@example.net"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        m_list->m_Options = c.option;
        auto message = Make(kAnna, {kListAddress}, "Hello", {"Reply-To: own@example.net"});
        storage::SetHeaderField("", "From", &message->GetHeaderLines(),
                                "Anna <anna@remote.example.net>");
        RouteMailMessage(*message, 0);
        auto copies = NewCopies();
        ASSERT_EQ(copies.size(), 1u);
        EXPECT_EQ(Field(*copies[0], "Reply-To"), c.replyTo);
    }
}

TEST_F(ListPostingTest, AnonymousCopiesKeepOnlyTheirListOfFields) {
    m_list->m_Options = TConfigMailslot::kMLAnonymous;
    Member(kAnna, kRS);
    Post(kAnna, {"Received: from somewhere", "Message-ID: <secret@remote.example.net>",
                 "Organization: Anna's", "References: <r@x>"});
    auto copies = NewCopies();
    ASSERT_EQ(copies.size(), 1u);
    const TMailMessage& copy = *copies[0];
    EXPECT_EQ(Field(copy, "From"), "\"The Club\" <club@mail.example.org>");
    EXPECT_EQ(Field(copy, "Received"), "");
    EXPECT_EQ(Field(copy, "Organization"), "");
    EXPECT_EQ(Field(copy, "Errors-To"), "");
    EXPECT_EQ(Field(copy, "References"), "<r@x>");
    EXPECT_EQ(copy.GetMessageClass(), 0);
    const std::string id = Field(copy, "Message-ID");
    EXPECT_NE(id, "<secret@remote.example.net>");
    EXPECT_TRUE(id.ends_with("@mail.example.org>")) << id;
    // A member who conceals itself is posted anonymously on an open list too.
    m_list->m_Options = 0;
    m_list->FindSubscriber(kAnna)->m_Flags |= storage::kSfConceal;
    Post(kAnna);
    copies = NewCopies();
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(Field(*copies[0], "From"), "\"The Club\" <club@mail.example.org>");
}

TEST_F(ListPostingTest, RefusalsAndTheirNotices) {
    Member(kAnna, kRS);
    Member(kBob, storage::kSfRecipient);
    Member(kCarl, kRS | storage::kSfBarred);
    m_list->FindSubscriber("?")->m_Flags = storage::kSfRecipient;
    struct Case {
        const char* from;
        std::int32_t options;
        const char* notice;
        const char* log;
    };
    const Case cases[] = {
        {"eve@elsewhere.example", 0, "list_refused",
         " (eve@elsewhere.example) was not permitted to post \"Hello\""},
        {"eve@elsewhere.example",
         TConfigMailslot::kMLSubscriptionByMail | TConfigMailslot::kMLSendHelp, "list_info",
         " (eve@elsewhere.example) was not sent information on joining the list (\"Hello\")"},
        {kBob, 0, "list_refused", " (bob@remote.example.net) was not permitted to post \"Hello\""},
        {kCarl, 0, "list_refused",
         " (carl@remote.example.net) was not permitted to post \"Hello\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from);
        m_list->m_Options = c.options;
        test::TLogMark log;
        Post(c.from, {"X-Hops: 2"});
        EXPECT_TRUE(NewCopies().empty());
        auto notices = NewQueued();
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_EQ(Recipients(*notices[0]), std::set<std::string>{c.from});
        EXPECT_EQ(storage::GetSubject(&notices[0]->GetHeaderLines()), "The Club");
        EXPECT_EQ(notices[0]->GetMessageClass(), storage::mcMailingListResponse);
        EXPECT_EQ(Field(*notices[0], "From"), "\"The Club\" <club@mail.example.org>");
        EXPECT_NE(notices[0]->GetBodyLines().Text().find(c.notice), std::string::npos);
        EXPECT_TRUE(log.HasContaining(c.log)) << c.log;
    }
    // A guest whose posting matches the guest record's filter and that may send posts.
    m_list->m_Options = 0;
    m_list->FindSubscriber("?")->m_Flags = kRS;
    m_list->FindSubscriber("?")->m_Filter = "(All) subject = *never*";
    Post("eve@elsewhere.example");
    EXPECT_TRUE(NewCopies().empty());
    EXPECT_EQ(NewQueued().size(), 1u);
    m_list->FindSubscriber("?")->m_Filter = "(All) subject = *Hell*";
    Post("eve@elsewhere.example");
    auto copies = NewCopies();
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(m_list->FindSubscriber("?")->m_Volume, 1);
}

TEST_F(ListPostingTest, ASenderNamingTheListIsALoop) {
    Member(kAnna, kRS);
    test::TLogMark log;
    Post(kAnna, {"Sender: club@mail.example.org"});
    ExpectLoopReport();
    EXPECT_EQ(m_list->FindSubscriber(kAnna)->m_Volume, 0);
}

TEST_F(ListPostingTest, CommandsNeedTheListInTo) {
    m_list->m_Options = TConfigMailslot::kMLSubscriptionByMail;
    Member(kAnna, kRS);
    Member(kBob, storage::kSfRecipient);
    // In Cc only: a posting like any other.
    auto message = Make(kAnna, {kListAddress}, "*UNSUBSCRIBE", {"Cc: club@mail.example.org"});
    storage::SetHeaderField("", "To", &message->GetHeaderLines(), "friends@example.org");
    RouteMailMessage(*message, 0);
    EXPECT_EQ(NewCopies().size(), 1u);
    EXPECT_TRUE(m_list->FindSubscriber(kAnna));
    // In To: the command.
    Post(kAnna, {}, "*UNSUBSCRIBE");
    EXPECT_TRUE(NewCopies().empty());
    EXPECT_FALSE(m_list->FindSubscriber(kAnna));
}

TEST_F(ListPostingTest, ModerationIsProvedByTheApprovalToken) {
    Member(kAnna, kRS | storage::kSfModerated);
    Member(kBob, storage::kSfRecipient);
    // Guests may not post.
    m_list->FindSubscriber("?")->m_Flags = storage::kSfRecipient;
    test::TLogMark log;
    Post(kAnna, {"Message-ID: <m1@remote.example.net>", "X-Hops: 1"}, "Held");
    EXPECT_TRUE(NewCopies().empty());
    EXPECT_TRUE(log.HasContaining("(anna@remote.example.net) sent \"Held\" (Moderation)"));
    auto held = Held();
    ASSERT_EQ(held.size(), 1u);
    const std::string digest = ApprovalBodyDigest(*held[0]);
    EXPECT_EQ(digest.size(), 64u);
    const std::string token = Field(*held[0], kApprovalField);
    ASSERT_EQ(token.size(), 25u) << token;
    const std::string number = token.substr(0, 16);
    EXPECT_EQ(token, MakeApprovalToken(kListAddress, "<m1@remote.example.net>", digest, number));
    EXPECT_EQ(token, number + "-" +
                         storage::KeyedCode(storage::kCodeApprove,
                                            "club@mail.example.org\n<m1@remote.example.net>\n" +
                                                digest + "\n" + number));
    EXPECT_EQ(Field(*held[0], "X-Moderate-For"), kListAddress);
    EXPECT_EQ(held[0]->GetMessageClass(), storage::mcMailingListMessage);
    const auto names = FieldNames(*held[0]);
    const auto hops = std::find(names.begin(), names.end(), "X-Hops");
    ASSERT_NE(hops, names.end());
    EXPECT_EQ(*(hops + 1), "X-Moderate-For");
    EXPECT_EQ(*(hops + 2), kApprovalField);

    // Forgeries: a Sender line naming the moderator, a token made up, a token of another
    // posting. None is distributed.
    Post(kAnna, {"Sender: mod@mail.example.org", "Message-ID: <f1@remote.example.net>"}, "F1");
    Post(kAnna, {"Message-ID: <f2@remote.example.net>", "X-VLX-Approval: 0123ABCD"}, "F2");
    Post(kAnna, {"Message-ID: <f3@remote.example.net>", "X-VLX-Approval: " + token}, "F3");
    EXPECT_TRUE(NewCopies().empty());
    // The Sender line made the moderator the poster: not a member, so refused; the others
    // were held again.
    EXPECT_EQ(Held().size(), 3u);

    // The moderator's release distributes the held posting once, without the two fields.
    std::string entry;
    for (const std::string& name : Inbox("mod"))
        if (storage::GetSubject(&Stored("mail\\inbox\\mod\\", name)->GetHeaderLines()) == "Held")
            entry = name;
    ASSERT_FALSE(entry.empty());
    ReleaseModeratedMessage("mod", entry);
    auto copies = NewCopies();
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(Recipients(*copies[0]), (std::set<std::string>{kAnna, kBob}));
    EXPECT_EQ(Field(*copies[0], "Subject"), "Held");
    EXPECT_EQ(Field(*copies[0], "X-Moderate-For"), "");
    EXPECT_EQ(Field(*copies[0], kApprovalField), "");
    EXPECT_EQ(Held().size(), 2u);
    ReleaseModeratedMessage("mod", entry);
    EXPECT_TRUE(NewCopies().empty()) << "released once";
}

TEST_F(ListPostingTest, AnApprovalCoversTheBodyAndApprovesOnce) {
    Member(kAnna, kRS | storage::kSfModerated);
    Member(kBob, storage::kSfRecipient);
    m_list->FindSubscriber("?")->m_Flags = storage::kSfRecipient;
    Post(kAnna, {"Message-ID: <a1@remote.example.net>"}, "Held", {"The words approved."});
    auto held = Held();
    ASSERT_EQ(held.size(), 1u);
    const std::string token = Field(*held[0], kApprovalField);
    ASSERT_FALSE(token.empty());
    // The digest does not care for blanks at line ends or empty lines around the text.
    auto padded = TMailMessage::CreateCopy(*held[0]);
    padded->GetBodyLines().Add("");
    padded->GetBodyLines().Put(1, padded->GetBodyLines().Get(1) + "  ");
    EXPECT_EQ(ApprovalBodyDigest(*padded), ApprovalBodyDigest(*held[0]));

    // The mark with the same Message-ID over another body approves nothing: from the member it
    // is held again, from an outsider refused.
    const auto withMark = [&](const std::string& from, const std::string& body) {
        Post(from,
             {"Message-ID: <a1@remote.example.net>", std::string(kApprovalField) + ": " + token},
             "Held", {body});
    };
    withMark(kAnna, "Other words.");
    withMark("eve@elsewhere.example", "Other words.");
    EXPECT_TRUE(NewCopies().empty());
    EXPECT_EQ(Held().size(), 2u);

    // The held copy sent back to the list: distributed once.
    const auto sendBack = [&] {
        auto back = TMailMessage::CreateReaddressed("", kListAddress, *held[0]);
        RouteMailMessage(*back, 0);
    };
    sendBack();
    auto copies = NewCopies();
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(Recipients(*copies[0]), (std::set<std::string>{kAnna, kBob}));
    // The same again, and the same body with the mark from an outsider: the mark is spent.
    test::TLogMark log;
    sendBack();
    withMark("eve@elsewhere.example", "The words approved.");
    EXPECT_TRUE(NewCopies().empty());
    EXPECT_TRUE(log.HasContaining("The approval of <a1@remote.example.net> for "
                                  "club@mail.example.org was used before or has expired"));
    EXPECT_EQ(Held().size(), 3u) << "the member's replay went to moderation again";
    // Spent marks leave the store; the held postings' marks wait there.
    storage::TAFSStoreGuard store = m_database->HoldVolumeDirectory(kApprovalStore);
    ASSERT_TRUE(store);
    EXPECT_FALSE(store->FileExists(token));
    EXPECT_EQ(store->GetEntryCount(), 2);
}

TEST_F(ListPostingTest, AutomaticPostingsGoToTheMaintainer) {
    Member(kAnna, kRS);
    Member(kBob, storage::kSfRecipient);
    Post(kAnna, {"Auto-Submitted: auto-replied"}, "Out of office");
    ExpectLoopReport();
    EXPECT_EQ(m_list->FindSubscriber(kAnna)->m_Volume, 0);
    // "no" is what people's mail says: distributed, with the list's marks for responders.
    Post(kAnna, {"Auto-Submitted: no", "Precedence: first-class"}, "By hand");
    auto copies = NewCopies();
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(Field(*copies[0], "Precedence"), "list");
    EXPECT_EQ(Field(*copies[0], "List-Id"), "\"The Club\" <club.mail.example.org>");
}

TEST_F(ListPostingTest, TheModeratorPostsAsAMemberOrNotAtAll) {
    Member(kBob, storage::kSfRecipient);
    m_list->FindSubscriber("?")->m_Flags = storage::kSfRecipient;
    // Not a member: judged by the guest record, which may not post.
    Post("mod@mail.example.org");
    EXPECT_TRUE(NewCopies().empty());
    EXPECT_TRUE(Held().empty());
    // A member that may post: distributed.
    Member("mod@mail.example.org", kRS);
    Post("mod@mail.example.org");
    EXPECT_EQ(NewCopies().size(), 1u);
}

TEST_F(ListPostingTest, EvenDistributionGivesEachRecipientOneInTurn) {
    m_list->m_Options = TConfigMailslot::kMLEvenDistribution;
    Member(kAnna, kRS | storage::kSfRecipient);
    Member(kBob, storage::kSfRecipient);
    Member(kCarl, storage::kSfRecipient);
    std::vector<std::string> order;
    for (int i = 0; i < 3; ++i) {
        Post(kAnna, {}, "Post " + std::to_string(i));
        auto copies = NewCopies();
        ASSERT_EQ(copies.size(), 1u);
        ASSERT_EQ(copies[0]->GetRecipients().GetCount(), 1);
        order.push_back(copies[0]->GetRecipients().Get(0));
    }
    // Counter 1, 2, 3 modulo three over the members in list order.
    EXPECT_EQ(order, (std::vector<std::string>{kBob, kCarl, kAnna}));
    EXPECT_EQ(m_list->m_DistributionPosition, 3);
}

const std::vector<std::string> kAttachment = {
    "",
    "--XYZ",
    "Content-Type: text/plain",
    "",
    "The text.",
    "--XYZ",
    "Content-Type: application/octet-stream",
    "",
    "AAAA",
    "--XYZ--",
};

TEST_F(ListPostingTest, AttachmentsGoToThoseWhoTakeThem) {
    Member(kAnna, kRS | storage::kSfRecBin | storage::kSfSndBin);
    Member(kBob, storage::kSfRecipient);
    Member(kCarl, kRS);
    auto message = Make(kAnna, {kListAddress}, "Files",
                        {"MIME-Version: 1.0", "Content-Type: multipart/mixed; boundary=XYZ"});
    message->GetBodyLines().Clear();
    for (const std::string& line : kAttachment)
        message->GetBodyLines().Add(line);
    auto second = TMailMessage::CreateCopy(*message);
    RouteMailMessage(*message, 0);
    auto copies = NewCopies();
    ASSERT_EQ(copies.size(), 2u);
    for (const auto& copy : copies) {
        const bool binary = Recipients(*copy) == std::set<std::string>{kAnna};
        EXPECT_TRUE(binary || Recipients(*copy) == (std::set<std::string>{kBob, kCarl}));
        EXPECT_EQ(GetMimePartTypes(*copy),
                  binary ? "text/plain, application/octet-stream" : "text/plain");
    }
    // Carl may not send binaries: his posting with the attachment is held.
    second->SetSender(kCarl);
    storage::SetHeaderField("", "From", &second->GetHeaderLines(), kCarl);
    RouteMailMessage(*second, 0);
    EXPECT_TRUE(NewCopies().empty());
    EXPECT_EQ(Held().size(), 1u);
}

TEST_F(ListPostingTest, ExplodePeriodThree) {
    m_list->m_Options = TConfigMailslot::kMLExplode;
    m_list->m_ExplodeCycle = 3;
    m_list->m_ExplodeCounters = 0x00050000;
    Member(kAnna, kRS);
    Member(kBob, storage::kSfRecipient);
    std::vector<bool> exploded;
    for (int i = 0; i < 4; ++i) {
        Post(kAnna, {}, "Post " + std::to_string(i));
        auto copies = NewCopies();
        auto queued = NewQueued();
        exploded.push_back(!queued.empty());
        if (queued.empty()) {
            ASSERT_EQ(copies.size(), 1u);
            EXPECT_EQ(Recipients(*copies[0]), (std::set<std::string>{kAnna, kBob}));
            continue;
        }
        EXPECT_TRUE(copies.empty());
        ASSERT_EQ(queued.size(), 2u);
        for (const auto& copy : queued) {
            ASSERT_EQ(copy->GetRecipients().GetCount(), 1);
            const std::string to = copy->GetRecipients().Get(0);
            EXPECT_EQ(copy->GetSender(), MakeCheckAddress("club", to));
        }
    }
    EXPECT_EQ(exploded, (std::vector<bool>{true, false, false, true}));
    EXPECT_EQ(m_list->m_ExplodeCounters, 0x00050001);
}

TEST_F(ListPostingTest, TagsDigestStoreAndAcknowledgment) {
    m_list->m_Options = TConfigMailslot::kMLAddTag | TConfigMailslot::kMLAddTagFile |
                        TConfigMailslot::kMLDigest | TConfigMailslot::kMLSendAck |
                        TConfigMailslot::kMLStripDeliveryTicket;
    m_list->m_Tag = {"-- ", "The Club's tag"};
    m_list->m_TagFile = "tags\\club.txt";
    m_db.Write("tags\\club.txt", "From the tag file\r\n");
    Member(kAnna, kRS);
    Post(kAnna, {"Return-Receipt-To: anna@remote.example.net", "X-Hops: 1"});
    auto copies = NewCopies();
    ASSERT_EQ(copies.size(), 1u);
    const auto& body = copies[0]->GetBodyLines();
    const int n = body.GetCount();
    ASSERT_GE(n, 3);
    EXPECT_EQ(body.Get(n - 3), "From the tag file");
    EXPECT_EQ(body.Get(n - 2), "-- ");
    EXPECT_EQ(body.Get(n - 1), "The Club's tag");
    EXPECT_EQ(Field(*copies[0], "Return-Receipt-To"), "");
    EXPECT_EQ(Inbox("club").size(), 1u) << "the digest store";

    std::set<std::string> subjects;
    for (const auto& notice : NewQueued())
        subjects.insert(storage::GetSubject(&notice->GetHeaderLines()));
    EXPECT_EQ(subjects,
              (std::set<std::string>{"Delivery Confirmation", "Message received for The Club"}));

    // A tag file that cannot be read adds nothing.
    m_list->m_TagFile = "tags\\missing.txt";
    Post(kAnna);
    copies = NewCopies();
    ASSERT_EQ(copies.size(), 1u);
    const auto& second = copies[0]->GetBodyLines();
    EXPECT_EQ(second.Get(second.GetCount() - 3), "Body line two.");
}

} // namespace
} // namespace vorlix::mail
