// sendtemplate_test.cpp - generated mail: the class guards as a table with their log lines,
// the envelope and header of a sent template (postmaster defaults, Errors-To, X-Hops, class),
// the owner's template before the general one (also for an empty owner), the body as the
// template's text, a bounce's notices going to the postmaster, and the scripting seam; with
// the scripting language installed: expanded bodies, failing templates, header values that
// try to add lines, recipients that are no address, the queued file as Python's email package
// reads it, and eight threads sending at once.
#include "mail/sendtemplate.h"

#include "platform/process.h"
#include "script/scripterror.h"
#include "script/templts.h"
#include "storage/mailbase.h"
#include "storage/msgclass.h"
#include "tests/mail/routertestsupport.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

namespace vorlix::mail {
namespace {

using storage::TMailMessage;

// Sends generated mail through SendTemplate and judges it by what is left behind: the returned
// queue file name, the queued message read back from disk, and the log lines. An empty name means
// that nothing was queued. This base suite runs without a scripting language, so template text
// goes out unexpanded unless a test installs its own scripting. The derived suite installs the
// server's scripting over the same database and repeats the path with expansion.
class SendTemplateTest : public test::RouterFixture {
protected:
    // Fixes what the tests seldom vary: three hops, the subject and one variable. The defaults
    // leave From and Reply-To empty, which brings in the postmaster's address.
    std::string Send(TMailMessage* trigger, int messageClass,
                     const std::string& to = "bob@example.com", const std::string& from = "",
                     const std::string& replyTo = "", const std::string& owner = "anna",
                     const std::string& name = "notice") {
        platform::TStringList variables;
        variables.Add("X=1");
        // SendTemplate takes the reply-to before the from, the reverse of this helper's own order.
        // Both are strings, so a swap would still compile.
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
    // Equal classes are refused, except 0 for 0. The second guard works in one direction: class 9
    // does not answer a trigger of class 1, but class 1 does answer one of class 9.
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
        // The mark has to be set before the send, because it reads from the next log entry
        // onwards. A new one for each case keeps an earlier case's line from satisfying this one.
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

TEST_F(SendTemplateTest, AnAutoresponseNeverAnswersAutomaticMail) {
    struct Case {
        const char* sender;
        std::vector<std::string> fields;
        const char* mark; // nullptr: answered
    };
    // The mark is the reason as logged, not as received: JUNK becomes junk, and the remark in
    // "list (x)" and the parameter after the semicolon are dropped. Field names match in either
    // case. The last three rows show that "Auto-Submitted: no" and an ordinary precedence do not
    // count as automatic.
    const std::vector<Case> cases = {
        {"carl@example.com", {"Precedence: bulk"}, "Precedence: bulk"},
        {"carl@example.com", {"Precedence: JUNK"}, "Precedence: junk"},
        {"carl@example.com", {"Precedence: list (x)"}, "Precedence: list"},
        {"carl@example.com", {"List-Id: Talk <talk.example.com>"}, "List-Id"},
        {"carl@example.com", {"Auto-Submitted: auto-replied"}, "Auto-Submitted: auto-replied"},
        {"carl@example.com",
         {"auto-submitted: Auto-Generated; owner=x"},
         "Auto-Submitted: auto-generated"},
        {"MAILER-DAEMON@example.com", {}, "from MAILER-DAEMON"},
        {"carl@example.com",
         {"From: Mail System <mailer-daemon@example.com>"},
         "from MAILER-DAEMON"},
        {"carl@example.com", {"Auto-Submitted: no"}, nullptr},
        {"carl@example.com", {"Precedence: first-class"}, nullptr},
        {"carl@example.com", {}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sender + std::string(" ") + (c.fields.empty() ? "" : c.fields[0]));
        auto trigger = Make(c.sender, {"anna"});
        for (const std::string& field : c.fields) {
            // Splits "Precedence: bulk" into the name before the colon and the value two
            // characters after it, so each field in the table needs exactly one blank there.
            const std::size_t colon = field.find(':');
            storage::SetHeaderField("", field.substr(0, colon), &trigger->GetHeaderLines(),
                                    field.substr(colon + 2));
        }
        test::TLogMark log;
        const std::string queued = Send(trigger.get(), storage::mcAutoresponder);
        if (c.mark) {
            EXPECT_TRUE(queued.empty());
            EXPECT_TRUE(log.Has(std::string("Did not respond with template notice to "
                                            "bob@example.com (Trigger is automatic mail: ") +
                                c.mark + ")"));
        } else {
            // Without a name there is no queue file to read back, so the test stops here.
            ASSERT_FALSE(queued.empty());
            auto sent = PendingMessage(queued);
            // The answer carries a mark that the table above lists as a reason for refusal, so two
            // autoresponders cannot keep answering each other.
            EXPECT_EQ(storage::GetHeaderField("Auto-Submitted", &sent->GetHeaderLines()),
                      "auto-replied");
        }
        // Other generated mail about it still goes, and says it is an answer.
        auto report = PendingMessage(Send(trigger.get(), storage::mcDeliveryReport));
        ASSERT_TRUE(report);
        EXPECT_EQ(storage::GetHeaderField("Auto-Submitted", &report->GetHeaderLines()),
                  "auto-replied");
    }
    // Mail that answers nothing (no trigger) is not marked an answer.
    auto notice = PendingMessage(Send(nullptr, 0));
    // The index -1 means that the field is absent, which an empty value from GetHeaderField would
    // not prove.
    EXPECT_EQ(storage::FindHeaderField("Auto-Submitted", &notice->GetHeaderLines()), -1);
}

TEST_F(SendTemplateTest, EnvelopeHeaderAndBody) {
    // Both templates exist from the start, so the sends below show which one is chosen and not
    // merely which one is there.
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
    EXPECT_EQ(storage::GetHeaderField("Errors-To", &header), postmaster)
        << "failures go where replies go, even with no reply-to of the caller's";
    EXPECT_EQ(storage::GetHeaderField("To", &header), "Bob <bob@example.com>");
    EXPECT_EQ(storage::GetHeaderField("X-Hops", &header), "3");
    EXPECT_EQ(storage::GetSubject(&header), "A notice");
    EXPECT_FALSE(storage::GetHeaderField("Date", &header).empty());
    EXPECT_EQ(sent->GetMessageClass(), storage::mcMailingListResponse);
    // The search text starts with the empty line that ends the header, so the template must be the
    // very start of the body. The braces stay as written because no scripting is installed.
    EXPECT_NE(sent->StoredText().find("\r\n\r\nAnna's own text\r\n{unexpanded block}\r\n"),
              std::string::npos);

    // A Reply-To of its own becomes the envelope sender; another owner gets the general text.
    sent = PendingMessage(Send(nullptr, 0, "bob@example.com", "\"Lists\" <lists@mail.example.org>",
                               "Keeper <keeper@mail.example.org>", "carl"));
    // The envelope sender follows the Reply-To and not the From, which is a different address
    // here, so that failures reach the one who reads the replies.
    EXPECT_EQ(sent->GetSender(), "keeper@mail.example.org");
    EXPECT_EQ(storage::GetHeaderField("From", &sent->GetHeaderLines()),
              "\"Lists\" <lists@mail.example.org>");
    EXPECT_EQ(storage::GetHeaderField("Errors-To", &sent->GetHeaderLines()),
              "Keeper <keeper@mail.example.org>");
    EXPECT_EQ(sent->GetMessageClass(), 0);
    // There is no template for carl, so the lookup falls back from notice~carl.tpl to notice.tpl.
    EXPECT_NE(sent->StoredText().find("\r\n\r\nGeneral text\r\n"), std::string::npos);

    // An empty owner looks for "name~.tpl" first; no template at all gives an empty body.
    m_db.Write("templates\\notice~.tpl", "Ownerless\r\n");
    sent = PendingMessage(Send(nullptr, 0, "bob@example.com", "", "", ""));
    EXPECT_NE(sent->StoredText().find("\r\n\r\nOwnerless\r\n"), std::string::npos);
    // A missing template is no error: the message is still queued, with its full header.
    sent = PendingMessage(Send(nullptr, 0, "bob@example.com", "", "", "", "missing"));
    EXPECT_EQ(sent->GetBodyLines().GetCount(), 1) << "only the line that ends the header";
}

TEST_F(SendTemplateTest, NoticesAboutABounceGoToThePostmaster) {
    // The empty sender is the null return path of a bounce. An automatic answer to it is refused,
    // while a delivery report is still sent.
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
            // The line names the template, the owner, the first variable and whether there was a
            // trigger, so one text search checks that all four arrived.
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
    // The mailbox exists, so without the script this message would have a place to go. The run
    // count below shows that the script was asked at all.
    RouteMailMessage(*Make("carl@example.com", {"anna"}), 0);
    EXPECT_TRUE(Inbox("anna").empty());
    EXPECT_GT(scripts.runs, 0);
    // The scripting object is local to this test and ends before TearDown runs, so its pointer
    // must be taken out here.
    SetMailScripting(nullptr);
}

// The server's scripting: templates expanded by the language over the test's database.
class ScriptedTemplateTest : public SendTemplateTest {
protected:
    // The base comes first because the script host works on its temporary database. The host is
    // registered by plain pointer and so must exist before the scripting that uses it is switched
    // on.
    void SetUp() override {
        SendTemplateTest::SetUp();
        m_host = std::make_unique<script::TFolderScriptHost>(m_db.Path());
        script::SetDefaultScriptHost(m_host.get());
        SetMailScripting(&ServerMailScripting());
    }
    // Undoes SetUp in reverse: the pointers are cleared before the host is destroyed, and the
    // base's database goes last.
    void TearDown() override {
        SetMailScripting(nullptr);
        script::SetDefaultScriptHost(nullptr);
        m_host.reset();
        SendTemplateTest::TearDown();
    }
    // The raw bytes of the queue file, with envelope lines and line ends, where PendingMessage
    // gives the parsed message.
    std::string QueuedText(const std::string& name) {
        return platform::ReadWholeFile(platform::JoinPath(m_db.File("mail\\pending\\"), name));
    }

    std::unique_ptr<script::TFolderScriptHost> m_host;
};

TEST_F(ScriptedTemplateTest, TheBodyIsTheExpandedTemplate) {
    // The first line is a template comment and leaves nothing behind, not even an empty line.
    // LENGTH("four") gives 4, and the escape \l gives a literal opening brace.
    m_db.Write("templates\\notice~anna.tpl", "// the variables: X\r\n"
                                             "Dear {NAME}, x is {X}.\r\n"
                                             "{LENGTH(\"four\")} {\"\\l\"} braces\r\n");
    platform::TStringList variables;
    variables.Add("NAME=Bob");
    variables.Add("X=1");
    auto sent = PendingMessage(SendTemplate("notice", "anna", nullptr, 0, 0, "bob@example.com", "",
                                            "", "A notice", variables));
    ASSERT_TRUE(sent);
    EXPECT_NE(sent->StoredText().find("\r\n\r\nDear Bob, x is 1.\r\n4 { braces\r\n"),
              std::string::npos)
        << sent->StoredText();

    // A template that fails reaches the caller, and nothing is queued.
    m_db.Write("templates\\broken.tpl", "before\r\n{1 \\ 0}\r\n");
    // The message sent above is still queued, so the check compares the file names before and
    // after instead of expecting an empty queue. The text "before" expands well, yet must not go
    // out as half a message.
    const auto before = PendingFiles();
    EXPECT_THROW(
        SendTemplate("broken", "", nullptr, 0, 0, "bob@example.com", "", "", "x", variables),
        script::EScriptError);
    EXPECT_EQ(PendingFiles(), before);
}

TEST_F(ScriptedTemplateTest, HeaderValuesNeverAddLines) {
    platform::TStringList variables;
    // Recipient, reply-to, from and subject each carry a line break followed by what would be a
    // field of its own.
    auto sent = PendingMessage(
        SendTemplate("notice", "anna", nullptr, 0, 0, "bob@example.com\r\nBcc: eve@example.com",
                     "keeper@example.com\nX-Reply: 1", "Lists <lists@example.com>\r\nX-From: 1",
                     "Hello\r\nX-Injected: yes\r\n\r\nA body of its own", variables));
    ASSERT_TRUE(sent);
    const auto& header = sent->GetHeaderLines();
    std::vector<std::string> names;
    for (int i = 0; i < header.Count(); ++i)
        if (!header.Get(i).empty())
            names.push_back(header.Get(i).substr(0, header.Get(i).find(':')));
    // Comparing the whole list in order catches an added Bcc, X-Reply or X-From as well as the
    // injected subject line. Class 0 writes no class field.
    EXPECT_EQ(names, (std::vector<std::string>{"From", "Reply-To", "To", "Date", "Subject",
                                               "X-Hops", "Errors-To"}));
    // Each CR and each LF becomes one blank: one line end gives two blanks, and the double one
    // before the body text gives four.
    EXPECT_EQ(storage::GetSubject(&header), "Hello  X-Injected: yes    A body of its own");
    EXPECT_EQ(sent->GetRecipients().Count(), 1);
    // The sender is written as a line of the queue file's envelope, so a break in it would start
    // another envelope or header line.
    EXPECT_EQ(sent->GetSender().find_first_of("\r\n"), std::string::npos);
}

TEST_F(ScriptedTemplateTest, ARecipientThatIsNoAddressQueuesNothing) {
    platform::TStringList variables;
    // Nothing, blanks, empty angle brackets and a bare line end: none of them contains an address
    // once reduced to its bare form.
    for (const std::string to : {"", "   ", "<>", "\r\n"}) {
        SCOPED_TRACE("[" + to + "]");
        test::TLogMark log;
        EXPECT_EQ(SendTemplate("notice", "anna", nullptr, 0, 0, to, "", "", "x", variables), "");
        EXPECT_TRUE(log.HasContaining("(No Recipient Address)"));
    }
    EXPECT_TRUE(PendingFiles().empty());
}

TEST_F(ScriptedTemplateTest, TheQueuedFileReadsAsMail) {
    m_db.Write("templates\\notice.tpl", "Line one.\r\n.Line two starts with a dot.\r\n");
    platform::TStringList variables;
    const std::string name = SendTemplate(
        "notice", "anna", nullptr, storage::mcMailingListResponse, 2, "Bob <bob@example.com>", "",
        "Lists <lists@mail.example.org>", "Your request", variables);
    ASSERT_FALSE(name.empty());
    const std::string file = platform::JoinPath(m_db.File("mail\\pending\\"), name);
    const std::string text = QueuedText(name);
    // With no reply-to given, the envelope sender is taken from the From value, without its
    // display name.
    EXPECT_TRUE(text.starts_with("FROM: lists@mail.example.org\r\nRCPT: bob@example.com\r\n"))
        << text;

    const std::string python = platform::FindProgram("python3");
    ASSERT_FALSE(python.empty());
    // Drops the envelope lines, which are no mail header, before parsing. The match is
    // case-sensitive, so the real "From: " field stays. Printing the body with repr keeps it on
    // one output line, whatever line ends it has.
    const char* script = R"(
import email, email.policy, sys
raw = open(sys.argv[1], 'rb').read()
lines = raw.split(b'\r\n')
while lines and (lines[0].startswith(b'FROM: ') or lines[0].startswith(b'RCPT: ')):
    lines.pop(0)
message = email.message_from_bytes(b'\r\n'.join(lines), policy=email.policy.default)
assert not message.defects, message.defects
for key, value in message.items():
    print(key + '=' + str(value))
print('body=' + repr(message.get_content().replace('\r\n', '\n')))
)";
    platform::TRunOptions options;
    options.captureOutput = true;
    // After -c and its script, the next argument is sys.argv[1], the queue file. A failed assert
    // in the script ends Python with an error status, which the check below reports together with
    // the output.
    const auto result = platform::RunProgramAndWait(python, {"-c", script, file}, options);
    ASSERT_TRUE(result.Succeeded()) << result.output;
    std::vector<std::string> lines;
    platform::TStringList output;
    output.SetText(result.output);
    for (int i = 0; i < output.Count(); ++i)
        lines.push_back(output.Get(i));
    // Eight header fields and one body line.
    ASSERT_EQ(lines.size(), 9u) << result.output;
    EXPECT_EQ(lines[0], "From=Lists <lists@mail.example.org>");
    // Reply-To was left empty and takes the From value, as does Errors-To further down.
    EXPECT_EQ(lines[1], "Reply-To=Lists <lists@mail.example.org>");
    EXPECT_EQ(lines[2], "To=Bob <bob@example.com>");
    EXPECT_TRUE(lines[3].starts_with("Date=")) << lines[3];
    EXPECT_EQ(lines[4], "Subject=Your request");
    EXPECT_EQ(lines[5], "X-Hops=2");
    EXPECT_EQ(lines[6], "X-Ostrel-MessageClass=3; Mailing List Response")
        << "the class goes after the last X- field";
    EXPECT_EQ(lines[7], "Errors-To=Lists <lists@mail.example.org>");
    // The leading dot is stored as it is: the queue file does not double it as SMTP does on the
    // wire.
    EXPECT_EQ(lines[8], "body='Line one.\\n.Line two starts with a dot.\\n'");
}

TEST_F(ScriptedTemplateTest, EightThreadsAtOnceLeaveEightWholeFiles) {
    m_db.Write("templates\\notice.tpl", "For {N}: {FOR(\"a b c d e f g h\", \"i\", i)}\r\n");
    constexpr int kThreads = 8;
    // Both vectors have their full size before the threads start. Each thread writes just its own
    // element, so no lock is needed and no element moves.
    std::vector<std::string> names(kThreads);
    std::vector<std::string> failures(kThreads);
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t) {
            // The index is captured by value because the loop goes on changing it; the vectors are
            // captured by reference and outlive the threads.
            threads.emplace_back([&, t] {
                try {
                    platform::TStringList variables;
                    variables.Add("N=" + std::to_string(t));
                    names[t] = SendTemplate("notice", "", nullptr, 0, 0,
                                            "user" + std::to_string(t) + "@example.com", "", "",
                                            "Number " + std::to_string(t), variables);
                } catch (const std::exception& e) {
                    // An exception leaving a thread function would end the whole test program, so
                    // its text is kept and checked after the threads are joined, which the end of
                    // the enclosing block does.
                    failures[t] = e.what();
                }
            });
        }
    }
    // Eight different names alone would not prove eight messages, since a single failed send
    // leaves one empty name that is also different. The file count closes that gap.
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), 8u);
    EXPECT_EQ(PendingFiles().size(), 8u);
    for (int t = 0; t < kThreads; ++t) {
        SCOPED_TRACE(t);
        EXPECT_EQ(failures[t], "");
        auto sent = PendingMessage(names[t]);
        ASSERT_TRUE(sent);
        EXPECT_EQ(sent->GetRecipients().Get(0), "user" + std::to_string(t) + "@example.com");
        EXPECT_EQ(storage::GetSubject(&sent->GetHeaderLines()), "Number " + std::to_string(t));
        // FOR joins its results without a separator, so the eight letters come out as abcdefgh.
        // Matching from the end of the header to the end of the file shows that no other thread's
        // text got mixed in.
        EXPECT_TRUE(
            QueuedText(names[t]).ends_with("\r\n\r\nFor " + std::to_string(t) + ": abcdefgh\r\n"));
    }
}

} // namespace
} // namespace vorlix::mail
