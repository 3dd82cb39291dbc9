// Message classes and the filter evaluator, as the filter strings are read.
#include "storage/msgclass.h"

#include "storage/msgs.h"

#include "tests/storage/msgtestsupport.h"

#include <gtest/gtest.h>

namespace vorlix::storage {
namespace {

using msgtest::TMessageTest;

// Checks how filter strings are judged against messages built in memory. A filter is a mode word
// followed by criteria separated by semicolons; each criterion names a header field or a # word
// and usually a value after an equals sign. A ~ before a criterion reverses that criterion, and a
// ~ in the mode word reverses the combined result. The fixture's builder makes the messages, and
// the tests then only call MatchesFilter on them.
class MessageFilter : public TMessageTest {
protected:
    // The order of the AddLine calls gives the message its shape: header lines, one blank line,
    // then the body. Padding is added as a single long last line, to raise the size without
    // touching the header or the recipients.
    std::unique_ptr<TMailMessage> Message(const std::vector<std::string>& header,
                                          const std::vector<std::string>& body, int recipients = 1,
                                          std::size_t padding = 0) {
        auto message = std::make_unique<TMailMessage>();
        message->SetSender("sender@x");
        for (int i = 0; i < recipients; ++i)
            message->AddRecipient("r" + std::to_string(i) + "@y");
        for (const std::string& line : header)
            message->AddLine(line);
        message->AddLine("");
        for (const std::string& line : body)
            message->AddLine(line);
        if (padding)
            message->AddLine(std::string(padding, 'p'));
        return message;
    }
};

TEST(MessageClasses, NamesAndNumbers) {
    EXPECT_EQ(MessageClassName(mcDeliveryReport), "Delivery Report");
    EXPECT_EQ(MessageClassName(mcMailServerResponse), "Mail Server Response");
    // Numbers without a class, such as 4 and 0, give an empty name instead of failing.
    EXPECT_EQ(MessageClassName(4), "");
    EXPECT_EQ(MessageClassName(0), "");
    EXPECT_EQ(MessageClassVocabulary().GetCount(), 11);
    EXPECT_EQ(MessageClassVocabulary().Lookup("autoresponder"), mcAutoresponder);
    EXPECT_EQ(FilterWordVocabulary().Lookup("#MAXRCPTS"), fcMaxRecipients);
    EXPECT_EQ(FilterWordVocabulary().Lookup("subject"), fcHeaderField);
}

TEST_F(MessageFilter, FilterStringsAsTheEvaluatorReadsThem) {
    auto urgentSmall =
        Message({"Subject: URGENT: act now", "From: Joe Smith <joe@x>", "To: list@y"},
                {"say hello", "Hello"});
    // The 60000 characters of padding let it pass "#minsize = 50000" on size alone, as its subject
    // has no "urgent", and still stay under "#maxsize = 100000".
    auto plainLarge = Message({"Subject: minutes", "From: ann@x", "To: ann@y"}, {"x"}, 1, 60000);
    // Five recipients break "#maxrcpts = 3", so the criterion is false and (~All) turns it into a
    // pass. With the single recipient of urgentSmall the criterion is true and the same filter
    // fails.
    auto manyRecipients = Message({"Subject: many"}, {}, 5);
    auto highPriority = Message({"X-Priority: 1"}, {});
    // "#body = Hello" is expected to fail here, yet it passes for urgentSmall, which also has the
    // line "say hello". Body criteria are therefore not compared without regard to case, as header
    // criteria are.
    auto capitalHello = Message({"Subject: c"}, {"Hello"});
    auto reply = Message({"Subject: Re: x"}, {});
    auto smithToOther = Message({"From: smith@x", "To: other@y"}, {});

    struct Case {
        const char* filter;
        // Borrowed from the unique_ptrs above, which have to outlive the table.
        const TMailMessage* message;
        bool passes;
    };
    // Several rows pin down easily missed rules. A blank filter passes everything, but a mode word
    // without criteria fails. The value starts after the last equals sign: "subject = a = re:"
    // looks for "re:". An empty value matches a missing header, while "*" does not. The mode word
    // works without its brackets too.
    const Case cases[] = {
        {"", urgentSmall.get(), true},
        {"   ", plainLarge.get(), true},
        {"(Any) subject = *urgent*; #minsize = 50000", urgentSmall.get(), true},
        {"(Any) subject = *urgent*; #minsize = 50000", plainLarge.get(), true},
        {"(Any) subject = *urgent*; #minsize = 50000", reply.get(), false},
        {"(All) from = *smith*; ~to = *list*", urgentSmall.get(), false},
        {"(All) from = *smith*; ~to = *list*", smithToOther.get(), true},
        {"(~All) #maxrcpts = 3", manyRecipients.get(), true},
        {"(~All) #maxrcpts = 3", urgentSmall.get(), false},
        {"(~Any) subject = minutes", plainLarge.get(), false},
        {"(~Any) subject = minutes", reply.get(), true},
        {"(Any) #body = Hello", urgentSmall.get(), true},
        {"(Any) #body = Hello", capitalHello.get(), false},
        {"(Any) #size = abc", urgentSmall.get(), true},
        {"(Any) #size = abc", plainLarge.get(), false},
        {"(Any) #maxsize = 100000", plainLarge.get(), true},
        {"(Any) #minrcpts = 4", manyRecipients.get(), true},
        {"(Any) #rcpts = x", manyRecipients.get(), true},
        {"(Any) #priority = ignored", highPriority.get(), true},
        {"(Any) #priority", urgentSmall.get(), false},
        {"(All)", urgentSmall.get(), false},
        {"(Any) subject = re:", reply.get(), true},
        {"(Any) SUBJECT = RE:", reply.get(), true},
        {"(Any) x-missing = *", reply.get(), false},
        {"(Any) x-missing = ", reply.get(), true},
        {"(All) subject", reply.get(), false},
        {"(Any) subject = a = re:", reply.get(), true},
        {"Any subject = re:", reply.get(), true},
        {"subject = re:", reply.get(), false}, // the first word is taken as the mode word
        {"(Any) ~subject = zzz", reply.get(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filter);
        EXPECT_EQ(c.message->MatchesFilter(c.filter), c.passes);
    }
}

TEST_F(MessageFilter, OnlyTheFirst33CriteriaCount) {
    auto message = Message({"Subject: s"}, {});
    std::string all = "(All)";
    for (int i = 0; i < 33; ++i)
        all += std::string(i ? ";" : "") + " subject = s";
    EXPECT_TRUE(message->MatchesFilter(all));
    // Seven failing criteria would sink an (All) filter if they were read; being numbers 34 to 40,
    // they change nothing.
    for (int i = 33; i < 40; ++i)
        all += "; subject = nothing-like-it";
    EXPECT_TRUE(message->MatchesFilter(all));
    std::string any = "(Any)";
    for (int i = 0; i < 33; ++i)
        any += std::string(i ? ";" : "") + " subject = no";
    // The reverse check: the only matching criterion is the 34th, so (Any) still fails.
    any += "; subject = s";
    EXPECT_FALSE(message->MatchesFilter(any));
}

TEST_F(MessageFilter, BodyCriterionLooksAtTheFirst501LinesInMemory) {
    std::vector<std::string> body(600, "filler");
    body[499] = "needle early";
    body[550] = "needle late";
    auto message = Message({"Subject: s"}, body);
    EXPECT_TRUE(message->MatchesFilter("(Any) #body = needle early"));
    EXPECT_FALSE(message->MatchesFilter("(Any) #body = needle late"));
    EXPECT_FALSE(Message({"Subject: s"}, {})->MatchesFilter("(Any) #body = x"));
    TMailMessage headerOnly;
    headerOnly.AddLine("Subject: s");
    // There is no blank line and so no body. The "s" in the subject line must not count, because
    // the header is not searched for #body.
    EXPECT_FALSE(headerOnly.MatchesFilter("(Any) #body = s"));
}

} // namespace
} // namespace vorlix::storage
