// sendtemplate_test.cpp - generated mail: the class guards as a table with their log lines,
// the envelope and header of a sent template (postmaster defaults, Errors-To, X-Hops, class),
// the owner's template before the general one (also for an empty owner), the body as the
// template's text, a bounce's notices going to the postmaster, and the scripting seam.
#include "mail/sendtemplate.h"

#include "storage/mailbase.h"
#include "storage/msgclass.h"
#include "tests/mail/routertestsupport.h"

#include <gtest/gtest.h>

namespace vorlix::mail {
namespace {

using storage::TMailMessage;

class SendTemplateTest : public test::RouterFixture {
protected:
    std::string Send(TMailMessage* trigger, int messageClass,
                     const std::string& to = "bob@example.com", const std::string& from = "",
                     const std::string& replyTo = "", const std::string& owner = "anna",
                     const std::string& name = "notice") {
        platform::TStringList variables;
        variables.Add("X=1");
        return SendTemplate(name, owner, trigger, messageClass, 3, to, replyTo, from, "A notice",
                            variables);
    }
};

TEST_F(SendTemplateTest, ClassGuards) {
    struct Case {
        int messageClass;
        int triggerClass;
        bool sent;
        const char* logged;
    };
    const std::vector<Case> cases = {
        {3, 3, false,
         "Did not respond with template notice to bob@example.com (Message Classes Match)"},
        {3, 10, true, nullptr},
        {0, 0, true, nullptr},
        {0, 5, true, nullptr},
        {9, 1, false,
         "Did not respond with template notice to bob@example.com (Trigger is \"Delivery "
         "Report\")"},
        {9, 0, true, nullptr},
        {1, 9, true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.messageClass) + " for " + std::to_string(c.triggerClass));
        auto trigger = Make("carl@example.com", {"anna"});
        trigger->SetMessageClass(c.triggerClass);
        test::TLogMark log;
        const std::string queued = Send(trigger.get(), c.messageClass);
        EXPECT_EQ(!queued.empty(), c.sent);
        if (c.logged)
            EXPECT_TRUE(log.Has(c.logged));
        else
            EXPECT_TRUE(log.Has("Sending template notice~anna to bob@example.com"));
    }
    // Without a trigger no guard applies.
    EXPECT_FALSE(Send(nullptr, 9).empty());
}

TEST_F(SendTemplateTest, EnvelopeHeaderAndBody) {
    m_db.Write("templates\\notice.tpl", "General text\r\n");
    m_db.Write("templates\\notice~anna.tpl", "Anna's own text\r\n{unexpanded block}\r\n");
    const std::string postmaster = m_config->GetPostmasterAddress();

    auto sent =
        PendingMessage(Send(nullptr, storage::mcMailingListResponse, "Bob <bob@example.com>"));
    EXPECT_EQ(sent->GetSender(), "postmaster@mail.example.org");
    EXPECT_EQ(sent->GetRecipients().Get(0), "bob@example.com");
    auto& header = sent->GetHeaderLines();
    EXPECT_EQ(storage::GetHeaderField("From", &header), postmaster);
    EXPECT_EQ(storage::GetHeaderField("Reply-To", &header), postmaster);
    EXPECT_EQ(storage::FindHeaderField("Errors-To", &header), -1) << "no reply-to, no Errors-To";
    EXPECT_EQ(storage::GetHeaderField("To", &header), "Bob <bob@example.com>");
    EXPECT_EQ(storage::GetHeaderField("X-Hops", &header), "3");
    EXPECT_EQ(storage::GetSubject(&header), "A notice");
    EXPECT_FALSE(storage::GetHeaderField("Date", &header).empty());
    EXPECT_EQ(sent->GetMessageClass(), storage::mcMailingListResponse);
    EXPECT_NE(sent->StoredText().find("\r\n\r\nAnna's own text\r\n{unexpanded block}\r\n"),
              std::string::npos);

    // A Reply-To of its own becomes the envelope sender; another owner gets the general text.
    sent = PendingMessage(Send(nullptr, 0, "bob@example.com", "\"Lists\" <lists@mail.example.org>",
                               "Keeper <keeper@mail.example.org>", "carl"));
    EXPECT_EQ(sent->GetSender(), "keeper@mail.example.org");
    EXPECT_EQ(storage::GetHeaderField("From", &sent->GetHeaderLines()),
              "\"Lists\" <lists@mail.example.org>");
    EXPECT_EQ(storage::GetHeaderField("Errors-To", &sent->GetHeaderLines()),
              "Keeper <keeper@mail.example.org>");
    EXPECT_EQ(sent->GetMessageClass(), 0);
    EXPECT_NE(sent->StoredText().find("\r\n\r\nGeneral text\r\n"), std::string::npos);

    // An empty owner looks for "name~.tpl" first; no template at all gives an empty body.
    m_db.Write("templates\\notice~.tpl", "Ownerless\r\n");
    sent = PendingMessage(Send(nullptr, 0, "bob@example.com", "", "", ""));
    EXPECT_NE(sent->StoredText().find("\r\n\r\nOwnerless\r\n"), std::string::npos);
    sent = PendingMessage(Send(nullptr, 0, "bob@example.com", "", "", "", "missing"));
    EXPECT_EQ(sent->GetBodyLines().GetCount(), 1) << "only the line that ends the header";
}

TEST_F(SendTemplateTest, NoticesAboutABounceGoToThePostmaster) {
    auto bounce = Make("", {"anna"}, "Undeliverable");
    test::TLogMark log;
    EXPECT_TRUE(Send(bounce.get(), storage::mcAutoresponder).empty());
    EXPECT_TRUE(log.Has("Did not respond with template notice to bob@example.com (Trigger has no "
                        "return address)"));
    auto report = PendingMessage(Send(bounce.get(), storage::mcDeliveryReport));
    EXPECT_EQ(report->GetRecipients().Get(0), "postmaster@mail.example.org");
}

TEST_F(SendTemplateTest, TheScriptingSeam) {
    struct TScripts : TMailScripting {
        int runs = 0;
        bool RunAutoScripts(int event, TMailMessage&) override {
            ++runs;
            return event == kScriptMailRouting;
        }
        bool ExpandTemplateFile(const std::string& name, const std::string& owner,
                                TMailMessage* trigger, platform::TStrings& lines,
                                const platform::TStrings& variables, TMailMessage&) override {
            lines.Add("expanded " + name + " for " + owner + " with " + variables.Get(0) +
                      (trigger ? " on a trigger" : ""));
            return true;
        }
    } scripts;
    SetMailScripting(&scripts);
    auto trigger = Make("carl@example.com", {"anna"});
    auto sent = PendingMessage(Send(trigger.get(), 0));
    EXPECT_NE(sent->StoredText().find("expanded notice for anna with X=1 on a trigger"),
              std::string::npos);

    // A routing script that takes the message stops its delivery.
    AddMailbox("anna");
    RouteMailMessage(*Make("carl@example.com", {"anna"}), 0);
    EXPECT_TRUE(Inbox("anna").empty());
    EXPECT_GT(scripts.runs, 0);
    SetMailScripting(nullptr);
}

} // namespace
} // namespace vorlix::mail
