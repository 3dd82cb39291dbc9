// mlist_test.cpp - mailing-list commands on a running server's mail side (the router fixture,
// templates expanded by the language and printing their variables): what counts as a command,
// subscription by mail and by proxy with keyed confirmation codes, passwords as whole words,
// options, status, help and membership replies, unsubscription, the stored notices, the error
// reply with its hop count, and forged requests that must fail. Replies made from templates
// are read from the pending queue; routed ones (errors, confirmation requests) from the outbox.
#include "mail/mlist.h"

#include "script/scriptfiles.h"
#include "script/templts.h"
#include "storage/keyedcode.h"
#include "storage/mailbase.h"
#include "storage/misc.h"
#include "storage/msgclass.h"
#include "tests/mail/routertestsupport.h"

#include <gtest/gtest.h>

#include <set>

namespace vorlix::mail {
namespace {

using storage::TConfigMailslot;
using storage::TMailMessage;
using storage::TSubscriber;

// The address that every command in these cases is mailed to. Its local part is the name given to
// the mailslot in SetUp, and its domain is the one that goes into the confirmation codes.
constexpr const char* kList = "club@mail.example.org";

// A generated message as the tests look at it.
struct TSent {
    std::string to; // envelope recipient
    std::string subject;
    std::string body; // the lines joined by "\n"
    // Stays at -1 when there was no message to describe, so a missing message can't pass for one
    // with zero hops.
    int hops = -1;
    int messageClass = 0;
    bool routed = false; // routed into the outbox, not queued from a template
    // Kept so that Field and the sender checks can read the headers later; null in a default
    // TSent. The unique_ptr makes a TSent movable but not copyable.
    std::unique_ptr<TMailMessage> message;
};

// Fixture that gives each case one mailing list, "club", with templates that print their
// variables. A case sets the options, adds members, calls Command, then takes the generated mail
// with One or Sent, usually through ExpectError or ExpectStatus. Messages stay unread until taken,
// so a reply skipped after one command would be counted against the next.
class MListTest : public test::RouterFixture {
protected:
    void SetUp() override {
        // The base goes first because the lines below already use m_db, both for the script host's
        // path and for writing the templates.
        RouterFixture::SetUp();
        storage::ForgetCodeKeys();
        m_host = std::make_unique<script::TFolderScriptHost>(m_db.Path());
        // Only a raw pointer is registered, so m_host has to stay alive until TearDown clears the
        // registration.
        script::SetDefaultScriptHost(m_host.get());
        SetMailScripting(&ServerMailScripting());
        for (const char* name : {"list_status", "list_members"})
            m_db.Write(std::string("templates\\") + name + ".tpl",
                       std::string(name) + " LIST={LIST} SUBSCRIBER={SUBSCRIBER}\r\n");
        m_db.Write("templates\\list_help.tpl", "list_help LIST={LIST} RCPT={RCPT}\r\n");
        for (const char* name : {"list_welcome", "list_goodbye"})
            m_db.Write(std::string("templates\\") + name + ".tpl",
                       std::string(name) + " LIST={LIST} RCPT={RCPT} PROXY={PROXY}\r\n");
        // The variables are in mixed case here, unlike those of the other templates, and the
        // confirmation case expects them to expand all the same.
        m_db.Write("templates\\list_confirmation.tpl",
                   "confirm List={List} Proxy={Proxy} Subscriber={Subscriber}\r\n");
        m_list = Add("club", TConfigMailslot::kMailingList, false);
        m_list->m_Description = "The Club";
        m_list->m_Maintainer = "keeper";
        m_list->m_ExpandAliases = true;
        // The starting options for a case that doesn't call Options itself, such as the one about
        // *SET words.
        m_list->m_Options = TConfigMailslot::kMLSubscriptionByMail;
    }
    void TearDown() override {
        // Both registrations are cleared before m_host is destroyed, so no pointer to a dead host
        // is left behind. The base goes last, as the reverse of SetUp.
        SetMailScripting(nullptr);
        script::SetDefaultScriptHost(nullptr);
        m_host.reset();
        storage::ForgetCodeKeys();
        RouterFixture::TearDown();
    }

    // Replaces the whole option set instead of adding to it: Options(kMLSecure) also switches off
    // subscription by mail.
    void Options(std::int32_t options) { m_list->m_Options = options; }

    // A member with flags and a password.
    std::shared_ptr<TSubscriber> Member(const std::string& address, std::int32_t flags,
                                        const std::string& password = "") {
        // The one address serves for all three arguments, so a new member's m_ReplyTo starts out
        // as its own address; the forged-request case relies on this to see that nothing changed
        // it.
        EXPECT_TRUE(m_list->AddSubscriber(address, address, address));
        auto member = m_list->FindSubscriber(address);
        // Overwrites whatever flags the list gave the new member, so a case starts from exactly
        // the flags it names.
        member->m_Flags = flags;
        member->m_Password = password;
        // This is the list's own record, not a copy: cases keep the pointer and read the effect of
        // later commands through it.
        return member;
    }
    std::shared_ptr<TSubscriber> Find(const std::string& address) {
        // Null when the address is not subscribed, which is how the cases test for membership.
        return m_list->FindSubscriber(address);
    }

    // Sends a command from the address with the Subject (and header lines).
    void Command(const std::string& from, const std::string& subject,
                 const std::vector<std::string>& extra = {}) {
        // A From line of the case's own replaces the plain one.
        std::vector<std::string> lines;
        std::string ownFrom;
        // The conditional picks the string to assign to. A From line goes to ownFrom, and any
        // other line to a new element of lines; emplace_back runs only in that second case, so a
        // From line leaves no blank entry behind.
        for (const std::string& line : extra)
            (storage::IsHeaderFieldLine(line, "From") ? ownFrom : lines.emplace_back()) = line;
        auto message = Make(from, {kList}, subject, lines);
        if (!ownFrom.empty()) {
            // The From line that came with the message has to go first, otherwise the header would
            // hold two and the sender would be ambiguous.
            storage::DeleteHeaderField("From", &message->GetHeaderLines());
            message->GetHeaderLines().Insert(0, ownFrom);
        }
        // Calls the command processor directly, without asking IsListCommand; that check has its
        // own test below.
        ProcessListCommand(*m_list, *message);
    }

    // The messages generated since the last call, queued ones first.
    std::vector<TSent> Sent() {
        // Files are left where they are, and m_seen remembers which were already reported.
        // insert().second is true only the first time a name is met, so a second call right after
        // the first returns nothing.
        std::vector<TSent> sent;
        for (const std::string& name : PendingFiles())
            if (m_seen.insert("p:" + name).second)
                sent.push_back(Describe(PendingMessage(name), false));
        // The "p:" and "o:" prefixes keep the two folders apart, so a file name found in both
        // still counts as two messages.
        for (const std::string& name : OutboxEntries())
            if (m_seen.insert("o:" + name).second)
                sent.push_back(Describe(Outbox(name), true));
        return sent;
    }
    // The one message generated since the last call.
    TSent One() {
        auto sent = Sent();
        // EXPECT rather than ASSERT, because a function that returns a value can't use ASSERT.
        // With no message it returns a default TSent, and with several it returns the first after
        // recording the failure.
        EXPECT_EQ(sent.size(), 1u);
        if (sent.empty())
            return {};
        return std::move(sent.front());
    }
    static TSent Describe(std::unique_ptr<TMailMessage> message, bool routed) {
        TSent s;
        if (!message)
            return s;
        // Only the first envelope recipient is kept, or an empty string when there is none.
        s.to = message->GetRecipients().GetCount() ? message->GetRecipients().Get(0) : "";
        s.subject = storage::GetSubject(&message->GetHeaderLines());
        s.hops = message->GetHopCount();
        s.messageClass = message->GetMessageClass();
        // Blank lines are dropped and no newline is put before the first line kept, so a one-line
        // template compares equal to its text without a trailing line end.
        const auto& body = message->GetBodyLines();
        for (int i = 0; i < body.GetCount(); ++i)
            if (!body.Get(i).empty())
                s.body += (s.body.empty() ? "" : "\n") + body.Get(i);
        s.routed = routed;
        // Comes last, since everything above still reads through message, which is null after the
        // move.
        s.message = std::move(message);
        return s;
    }
    std::string Field(const TSent& s, const char* name) {
        // Needs a TSent that holds a message, as it dereferences the pointer without a check.
        return storage::GetHeaderField(name, &s.message->GetHeaderLines());
    }
    void ExpectError(const char* reason, const std::string& to = "anna@example.com") {
        // Takes the one new message, so it also proves that the command produced nothing besides
        // the error.
        TSent s = One();
        EXPECT_TRUE(s.routed);
        EXPECT_EQ(s.to, to);
        EXPECT_EQ(s.subject, "Unable to process request");
        // The newline and two spaces tie the reason to the start of its own indented line, so the
        // same words inside the quoted request wouldn't match.
        EXPECT_NE(s.body.find(std::string("\n  ") + reason), std::string::npos) << s.body;
    }
    void ExpectStatus(const std::string& subscriber, const std::string& to = "anna@example.com") {
        // The subscriber reported on and the recipient are separate arguments because they differ
        // when an administrator acts for a member: the status is the member's, but the reply goes
        // to the administrator.
        TSent s = One();
        EXPECT_FALSE(s.routed);
        EXPECT_EQ(s.to, to);
        EXPECT_EQ(s.subject, "Subscription Status");
        EXPECT_EQ(s.body, "list_status LIST=club SUBSCRIBER=" + subscriber);
    }

    std::unique_ptr<script::TFolderScriptHost> m_host;
    std::shared_ptr<TConfigMailslot> m_list;
    // Lives as long as the fixture object, which is new for each test, so file names seen in one
    // case don't hide messages in the next.
    std::set<std::string> m_seen;
};

TEST(ListCommandWords, WhatIsACommand) {
    struct Case {
        const char* subject;
        bool command;
    };
    // The star, letter case and leading blanks don't matter, but the command has to be the first
    // word. After "RE: " only a subscription counts, since confirmations come back as replies;
    // "RE: *HELP" is ordinary mail, and so is "RE:*SUBSCRIBE" without the blank. An option word
    // such as DIGEST is no command by itself.
    const Case cases[] = {
        {"*SUBSCRIBE", true},
        {"*subscribe", true},
        {"  *Status, secret", true},
        {"SUBSCRIBE", true},
        {"unsubscribe me", true},
        {"*INFO", true},
        {"\"*SET\" MAIL", true},
        {"RE: *SUBSCRIBE {0123ABCD}", true},
        {"re: subscribe", true},
        {"RE: *HELP", false},
        {"RE:*SUBSCRIBE", false},
        {"RE:", false},
        {"Hello *SUBSCRIBE", false},
        {"DIGEST", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.subject);
        EXPECT_EQ(IsListCommand(c.subject), c.command);
    }
    const auto& vocabulary = ListCommandVocabulary();
    // An abbreviation is enough to find a command, and the two lookups after it show that letter
    // case is ignored.
    EXPECT_EQ(vocabulary.Lookup("*stat"), kCmdStatus);
    EXPECT_EQ(vocabulary.Lookup("Digest3"), kOptDigestText);
    EXPECT_EQ(vocabulary.Lookup("nosndbin"), kOptNoSndBin);
    // The reply prefix is dropped, the comma separates words, and quotes hold a value with a blank
    // together while being removed themselves: NAME="Anna Smith" becomes NAME=Anna Smith.
    EXPECT_EQ(SplitCommandWords("Re: *SET NAME=\"Anna Smith\", MAIL"),
              (std::vector<std::string>{"*SET", "NAME=Anna Smith", "MAIL"}));
}

TEST_F(MListTest, SubscriptionByMailAddsTheMemberAndWelcomesIt) {
    Options(TConfigMailslot::kMLSubscriptionByMail | TConfigMailslot::kMLSendWelcome);
    // The defaults are chosen so that each shows a different fate: the flags are kept and DIGEST
    // is added to them, the details give way to the Organization line, and the volume of 7 is not
    // taken over, as the new member has 0.
    m_list->m_DefaultSubscriber.m_Flags = storage::kSfRecipient | storage::kSfPublic;
    m_list->m_DefaultSubscriber.m_Details = "default details";
    m_list->m_DefaultSubscriber.m_Volume = 7;
    test::TLogMark log;
    Command("anna@example.com", "*subscribe DIGEST NAME=\"Anna S\"",
            {"From: Anna Smith <Anna@Example.com>", "Reply-To: <home@example.net>",
             "Organization: Acme", "X-Hops: 2"});
    auto anna = Find("anna@example.com");
    ASSERT_TRUE(anna);
    EXPECT_EQ(anna->m_Name, "Anna S");
    EXPECT_EQ(anna->m_Address, "anna@example.com");
    EXPECT_EQ(anna->m_ReplyTo, "home@example.net");
    EXPECT_EQ(anna->m_Details, "Acme");
    EXPECT_EQ(anna->m_Volume, 0);
    EXPECT_EQ(anna->m_Flags, storage::kSfRecipient | storage::kSfPublic | storage::kSfDigest);
    // The request gave no password, so one had to be generated.
    EXPECT_FALSE(anna->m_Password.empty());
    EXPECT_GT(anna->m_JoinDate, 0.0);
    EXPECT_TRUE(log.Has("anna@example.com sent command: *subscribe DIGEST NAME=\"Anna S\""));

    TSent welcome = One();
    EXPECT_EQ(welcome.to, "anna@example.com");
    EXPECT_EQ(Field(welcome, "To"), "\"Anna S\" <anna@example.com>") << "the NAME option first";
    EXPECT_EQ(welcome.subject, "Subscription accepted for The Club");
    EXPECT_EQ(welcome.body, "list_welcome LIST=club RCPT=anna@example.com PROXY=anna@example.com");
    // A reply made from a template carries the request's X-Hops value unchanged, 2 here, whereas a
    // routed one comes out one higher.
    EXPECT_EQ(welcome.hops, 2);
    EXPECT_EQ(welcome.messageClass, storage::mcMailingListResponse);
    EXPECT_EQ(Field(welcome, "From"), "\"The Club\" <club@mail.example.org>");
    EXPECT_EQ(Field(welcome, "Reply-To"), "keeper@mail.example.org");

    // Without subscription by mail: refused.
    Options(0);
    Command("bob@example.com", "*SUBSCRIBE");
    EXPECT_FALSE(Find("bob@example.com"));
    ExpectError(kErrNoMail, "bob@example.com");
}

TEST_F(MListTest, ConfirmationByKeyedCode) {
    Options(TConfigMailslot::kMLSubscriptionByMail | TConfigMailslot::kMLConfirmSubscription);
    Command("anna@example.com", "*SUBSCRIBE", {"X-Hops: 1"});
    EXPECT_FALSE(Find("anna@example.com"));
    TSent request = One();
    ASSERT_TRUE(request.message);
    // The code depends only on the address and the server's key and domain, so the test can
    // compute it instead of cutting it out of the Subject.
    const std::string code = ConfirmationCode("anna@example.com");
    EXPECT_EQ(code, storage::KeyedCode("confirm", "anna@example.commail.example.org"));
    EXPECT_TRUE(request.routed);
    EXPECT_EQ(request.to, "anna@example.com");
    EXPECT_EQ(request.message->GetSender(), "keeper@mail.example.org");
    EXPECT_EQ(request.messageClass, 0);
    // The header lines in their order, and the body from "list_confirmation".
    std::vector<std::string> names;
    const auto& header = request.message->GetHeaderLines();
    // Collects the part of each line before its colon and stops at the blank line that ends the
    // header.
    for (int i = 0; i < header.GetCount(); ++i) {
        const std::string line = header.Get(i);
        if (line.empty())
            break;
        names.push_back(line.substr(0, line.find(':')));
    }
    // (The router adds its Message-ID among them.)
    std::erase(names, "Message-ID");
    EXPECT_EQ(names,
              (std::vector<std::string>{"From", "To", "Subject", "Reply-To", "Date", "X-Hops"}))
        << storage::JoinStrings(header, ',');
    EXPECT_EQ(Field(request, "From"), "The Club <club@mail.example.org>");
    // The code travels in the Subject because an ordinary reply repeats it: answering "*SUBSCRIBE
    // {code}" gives "RE: *SUBSCRIBE {code}", which is again a command.
    EXPECT_EQ(request.subject, "*SUBSCRIBE {" + code + "}");
    EXPECT_EQ(Field(request, "Reply-To"), kList);
    EXPECT_EQ(request.hops, 1 + 1) << "the routing counts its own hop";
    EXPECT_EQ(request.body, "confirm List=club Proxy=anna@example.com Subscriber=anna@example.com");

    // Codes that are no proof: lower-case, the unkeyed hash, another address's.
    const std::string unkeyed =
        storage::HashToText(storage::StringHash("anna@example.com" + std::string(test::kHost)));
    for (const std::string& wrong :
         {storage::LowerCase(code), unkeyed, ConfirmationCode("bob@example.com")}) {
        SCOPED_TRACE(wrong);
        if (wrong == code)
            continue; // a code of digits only has no lower-case form
        Command("anna@example.com", "Re: *SUBSCRIBE {" + wrong + "}");
        EXPECT_FALSE(Find("anna@example.com"));
        // A wrong code counts as none at all, so the request starts over: the Subject is kept as
        // it came, wrong code included, and the right code is appended. That mail goes to the
        // subscribing address, not to whoever wrote the wrong code.
        EXPECT_EQ(One().subject, "Re: *SUBSCRIBE {" + wrong + "} {" + code + "}");
    }
    // The reply that keeps the code subscribes.
    Command("anna@example.com", "RE: *SUBSCRIBE {" + code + "}");
    EXPECT_TRUE(Find("anna@example.com"));
    EXPECT_TRUE(Sent().empty()) << "no welcome without the option";
}

TEST_F(MListTest, SubscriptionByProxy) {
    // Two addresses and a quoted name, with subscription by proxy.
    Options(TConfigMailslot::kMLSubscriptionByProxy | TConfigMailslot::kMLSendWelcome);
    m_list->m_DefaultSubscriber.m_Details = "from the default";
    // The first address is the subscriber, the second its reply address and the quoted text its
    // name. The Organization line describes anna, who only sends the request, so carl keeps the
    // default details.
    Command("anna@example.com", "*SUBSCRIBE carl@example.com carl@home.example.net \"Carl C\"",
            {"Organization: Acme"});
    auto carl = Find("carl@example.com");
    ASSERT_TRUE(carl);
    EXPECT_EQ(carl->m_ReplyTo, "carl@home.example.net");
    EXPECT_EQ(carl->m_Name, "Carl C");
    EXPECT_EQ(carl->m_Details, "from the default");
    TSent welcome = One();
    EXPECT_EQ(welcome.to, "carl@example.com");
    EXPECT_EQ(welcome.body, "list_welcome LIST=club RCPT=carl@example.com PROXY=anna@example.com");

    // Not accepted by proxy, and no confirmation: refused.
    Options(TConfigMailslot::kMLSubscriptionByMail);
    Command("anna@example.com", "*SUBSCRIBE dora@example.com");
    EXPECT_FALSE(Find("dora@example.com"));
    ExpectError(kErrNoProxy);
    // Proxy must be an administrator.
    Options(TConfigMailslot::kMLSubscriptionByProxy | TConfigMailslot::kMLProxyIsAdministrator);
    // Proxies are accepted here, but anna is not even a member of the list, so she can't count as
    // an administrator.
    Command("anna@example.com", "*SUBSCRIBE dora@example.com");
    ExpectError(kErrNoProxy);

    // With confirmation on, the proxied address confirms even where proxies are not accepted:
    // the request goes to it, and only its reply carries its code.
    Options(TConfigMailslot::kMLConfirmSubscription);
    Command("anna@example.com", "*SUBSCRIBE dora@example.com");
    EXPECT_FALSE(Find("dora@example.com"));
    ExpectError(kErrNoProxy);
    // With both options on, anna's request is accepted far enough to send a confirmation, but dora
    // is not subscribed by it.
    Options(TConfigMailslot::kMLConfirmSubscription | TConfigMailslot::kMLSubscriptionByProxy);
    Command("anna@example.com", "*SUBSCRIBE dora@example.com");
    TSent request = One();
    EXPECT_EQ(request.to, "dora@example.com");
    EXPECT_EQ(request.body, "confirm List=club Proxy=anna@example.com Subscriber=dora@example.com");
    // The proxy option is taken away again before dora answers, so only the code in the Subject
    // can explain her subscription; neither by-mail nor by-proxy is on.
    Options(TConfigMailslot::kMLConfirmSubscription);
    Command("dora@example.com", "RE: " + request.subject);
    EXPECT_TRUE(Find("dora@example.com"));
}

TEST_F(MListTest, PasswordsAreWholeWordsOfTheSubject) {
    Options(TConfigMailslot::kMLSubscriptionByMail | TConfigMailslot::kMLSecure);
    Member("anna@example.com", storage::kSfRecipient, "s3cret");
    Member("bob@example.com", storage::kSfRecipient, "");
    struct Case {
        const char* from;
        const char* subject;
        bool passes;
    };
    // The password has to stand as a word of its own in its exact case: a comma may precede it,
    // but "xs3cretx" and "S3CRET" fail. PASSWORD=s3cret is an option that sets a password, so it
    // proves nothing. A member whose stored password is empty, like bob, passes without one.
    const Case cases[] = {
        {"anna@example.com", "*STATUS", false},
        {"anna@example.com", "*STATUS s3cret", true},
        {"anna@example.com", "*status,s3cret", true},
        {"anna@example.com", "*STATUS xs3cretx", false},
        {"anna@example.com", "*STATUS S3CRET", false},
        {"anna@example.com", "*STATUS PASSWORD=s3cret", false},
        {"bob@example.com", "*STATUS", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.subject);
        Command(c.from, c.subject);
        if (c.passes)
            ExpectStatus(c.from, c.from);
        else
            ExpectError(kErrBadPassword, c.from);
    }
    // A non-member asking its status.
    Options(TConfigMailslot::kMLSubscriptionByMail);
    Command("carl@example.com", "*STATUS");
    ExpectError(kErrNotSubscribed, "carl@example.com");
}

TEST_F(MListTest, OptionsLaterWordsWinAndSndBinNeedsAnAdministrator) {
    auto anna = Member("anna@example.com", storage::kSfRecipient | storage::kSfDigest);
    // Words apply from left to right. Starting from recipient and digest, MAIL keeps the recipient
    // flag, NOMAIL clears it, DIGEST3 puts the text digest in place of the plain one, and PUBLIC
    // is added. SNDBIN from a member who is no administrator is passed over without an error, and
    // the rest still takes effect.
    Command("anna@example.com", "*SET MAIL NOMAIL DIGEST3 SNDBIN PUBLIC NAME=Anna DETAILS:x:y "
                                "PASSWORD REC=ann@new.example.org");
    EXPECT_EQ(anna->m_Flags, storage::kSfDigestText | storage::kSfPublic);
    EXPECT_EQ(anna->m_Name, "Anna");
    // DETAILS:x:y leaves only "y", the part after the second colon.
    EXPECT_EQ(anna->m_Details, "y");
    EXPECT_EQ(anna->m_ReplyTo, "ann@new.example.org");
    EXPECT_NE(anna->m_Password, "PASSWORD") << "the key alone gives no value";
    ExpectStatus("anna@example.com");

    Member("admin@example.com", storage::kSfAdmin);
    // An address among the words names the member to change, so the flag lands on anna, not on the
    // administrator who sent the command.
    Command("admin@example.com", "*SET SNDBIN anna@example.com");
    EXPECT_TRUE(anna->HasFlag(storage::kSfSndBin));
    ExpectStatus("anna@example.com", "admin@example.com");

    // *SUBSCRIBE of a member applies options; *SUSPEND and *RESUME.
    Command("anna@example.com", "*SUBSCRIBE NODIGEST MAIL");
    // NODIGEST also clears the text digest set earlier, and MAIL brings the recipient flag back.
    // Public and the administrator's SNDBIN stay, so options change only the flags they name.
    EXPECT_EQ(anna->m_Flags, storage::kSfPublic | storage::kSfRecipient | storage::kSfSndBin);
    // A member who subscribes again gets a status reply, not a welcome.
    ExpectStatus("anna@example.com");
    Command("anna@example.com", "*SUSPEND");
    EXPECT_TRUE(anna->HasFlag(storage::kSfSuspended));
    ExpectStatus("anna@example.com");
    Command("anna@example.com", "*RESUME");
    EXPECT_FALSE(anna->HasFlag(storage::kSfSuspended));
    ExpectStatus("anna@example.com");
}

TEST_F(MListTest, HelpMembersUnsubscribeAndSilentCommands) {
    Options(TConfigMailslot::kMLSubscriptionByMail | TConfigMailslot::kMLSendGoodbye);
    Member("anna@example.com", storage::kSfRecipient);
    // Help doesn't require membership, and the reply goes to the Reply-To address instead of the
    // From address.
    Command("carl@example.com", "*HELP", {"Reply-To: Carl <carl@home.example.net>", "X-Hops: 3"});
    TSent help = One();
    EXPECT_EQ(help.to, "carl@home.example.net");
    EXPECT_EQ(help.subject, "Information on Mailing List");
    EXPECT_EQ(help.body, "list_help LIST=club RCPT=carl@home.example.net");
    EXPECT_EQ(help.hops, 3);

    Command("anna@example.com", "*MEMBERS");
    TSent members = One();
    EXPECT_EQ(members.subject, "Membership List");
    EXPECT_EQ(members.body, "list_members LIST=club SUBSCRIBER=anna@example.com");

    Command("carl@example.com", "*UNSUBSCRIBE");
    ExpectError(kErrNoSuchSubscriber, "carl@example.com");
    // The star is left out on purpose: the bare word works as well here as it does in
    // IsListCommand.
    Command("anna@example.com", "UNSUBSCRIBE");
    EXPECT_FALSE(Find("anna@example.com"));
    TSent goodbye = One();
    EXPECT_EQ(goodbye.subject, "Unsubscription received for The Club");
    EXPECT_EQ(goodbye.body, "list_goodbye LIST=club RCPT=anna@example.com PROXY=anna@example.com");

    // *INFO and a barred requester: nothing at all.
    Member("barred@example.com", storage::kSfBarred);
    Command("anna@example.com", "*INFO");
    // Even *HELP, which carl got as a non-member, is not answered for a barred address.
    Command("barred@example.com", "*HELP");
    Command("barred@example.com", "*SUBSCRIBE");
    EXPECT_TRUE(Sent().empty());
}

TEST_F(MListTest, ForgedRequestsAboutOthersFail) {
    // Password protection is off, so these refusals rest only on the requester being neither the
    // member concerned nor an administrator.
    Options(TConfigMailslot::kMLSubscriptionByMail);
    auto victim = Member("victim@example.com", storage::kSfRecipient, "v1ctim");
    Member("anna@example.com", storage::kSfRecipient);
    const std::vector<std::string> subjects = {
        "*UNSUBSCRIBE victim@example.com",      "*SET REC=evil@example.net victim@example.com",
        "*SUSPEND victim@example.com",          "*STATUS victim@example.com",
        "*SUBSCRIBE NOMAIL victim@example.com", "*UNSUBSCRIBE nobody@example.com",
    };
    for (const std::string& subject : subjects) {
        SCOPED_TRACE(subject);
        Command("anna@example.com", subject);
        // The last subject names an address that isn't subscribed and gets the same error as the
        // others, so the answer doesn't reveal who is on the list.
        ExpectError(kErrNotAdministrator);
    }
    ASSERT_TRUE(Find("victim@example.com"));
    EXPECT_EQ(victim->m_ReplyTo, "victim@example.com");
    EXPECT_EQ(victim->m_Flags, storage::kSfRecipient);

    // An administrator may; under password protection only with its own password, or with the
    // member's own.
    Member("admin@example.com", storage::kSfAdmin, "adm1n");
    // Without kMLSecure the administrator's flag is enough, and its password may be left out.
    Command("admin@example.com", "*SUSPEND victim@example.com");
    EXPECT_TRUE(victim->HasFlag(storage::kSfSuspended));
    ExpectStatus("victim@example.com", "admin@example.com");
    Options(TConfigMailslot::kMLSecure);
    Command("admin@example.com", "*RESUME victim@example.com");
    ExpectError(kErrNotAdministrator, "admin@example.com");
    Command("admin@example.com", "*RESUME victim@example.com adm1n");
    EXPECT_FALSE(victim->HasFlag(storage::kSfSuspended));
    ExpectStatus("victim@example.com", "admin@example.com");
    // Anna is no administrator; the member's own password, v1ctim, is what authorizes this
    // removal.
    Command("anna@example.com", "*UNSUBSCRIBE victim@example.com v1ctim");
    EXPECT_FALSE(Find("victim@example.com"));
    EXPECT_TRUE(Sent().empty()) << "no goodbye without the option";
}

TEST_F(MListTest, StoredNoticesNeedTheAdministratorsPassword) {
    // kMLSecure is not set, yet the notice commands below still insist on the administrator's
    // password, unlike *SUSPEND in the case above.
    Options(TConfigMailslot::kMLSubscriptionByMail);
    Member("admin@example.com", storage::kSfAdmin | storage::kSfRecipient, "adm1n");
    Member("anna@example.com", storage::kSfRecipient);
    // A stored notice is a template of this list alone: the general name, then "~" and the list's
    // name.
    const std::string file = "templates\\list_welcome~club.tpl";

    // A forged administrator (From is the admin's, no password), a member, a wrong password.
    Command("admin@example.com", "*WELCOME Hello");
    ExpectError(kErrBadPassword, "admin@example.com");
    Command("anna@example.com", "*WELCOME Hello");
    // The role is checked before the password: anna gave none either, but is told that she is no
    // administrator.
    ExpectError(kErrNotAdministrator);
    Command("admin@example.com", "*WELCOME Hello xadm1n");
    ExpectError(kErrBadPassword, "admin@example.com");
    // One check covers all three refused commands, as none of them may have written the file.
    EXPECT_FALSE(m_db.Exists(file));

    // The quoted word becomes the notice's Subject and the mail's body its text, while the
    // password is left out of the file. Success brings no reply.
    Command("admin@example.com", "*WELCOME \"Welcome aboard\" adm1n");
    EXPECT_TRUE(Sent().empty());
    ASSERT_TRUE(m_db.Exists(file));
    const std::string text = m_db.Read(file);
    EXPECT_NE(text.find("Welcome aboard"), std::string::npos) << text;
    EXPECT_NE(text.find("Body line one."), std::string::npos) << text;
    EXPECT_EQ(text.find("adm1n"), std::string::npos) << text;

    // The password as the second word never becomes the notice's Subject.
    Command("admin@example.com", "*ACK adm1n");
    const std::string ack = m_db.Read("templates\\list_acknowledgment~club.tpl");
    EXPECT_EQ(ack.find("adm1n"), std::string::npos) << ack;
    EXPECT_EQ(ack.find("*ACK"), std::string::npos) << ack;
}

TEST_F(MListTest, ErrorReplyAndLogLines) {
    Options(TConfigMailslot::kMLSecure);
    Member("anna@example.com", storage::kSfRecipient, "0ld");
    test::TLogMark log;
    // The last word is one letter off the real password 0ld, so the command is refused and the new
    // password must not be set.
    Command("anna@example.com", "*SET PASSWORD=n3w x0ld", {"X-Hops: 4"});
    TSent error = One();
    EXPECT_EQ(error.message->GetSender(), "keeper@mail.example.org");
    EXPECT_EQ(Field(error, "From"), "\"The Club\" <club@mail.example.org>");
    EXPECT_EQ(Field(error, "Reply-To"), "keeper@mail.example.org");
    EXPECT_EQ(Field(error, "To"), "anna@example.com");
    EXPECT_EQ(error.hops, 4 + 1);
    // The request is quoted back with the new password masked. The word x0ld stays readable,
    // because it matches no password and is shown as an ordinary word.
    EXPECT_EQ(error.body, "Your request :-\n  *SET PASSWORD=***** x0ld\n"
                          "could not be processed for the following reason :-\n  " +
                              std::string(kErrBadPassword));

    // The old password authorizes the command that replaces it, so the check has to use the value
    // stored before the option is applied.
    Command("anna@example.com", "*SET PASSWORD=n3w 0ld");
    EXPECT_EQ(Find("anna@example.com")->m_Password, "n3w");
    ExpectStatus("anna@example.com");
    EXPECT_TRUE(log.Has("anna@example.com sent command: *SET PASSWORD=***** x0ld"));
    // When the word is the real password it is masked too, so both the old and the new one appear
    // as stars.
    EXPECT_TRUE(log.Has("anna@example.com sent command: *SET PASSWORD=***** *****"));
    for (const std::string& line : log.Lines()) {
        EXPECT_EQ(line.find("n3w"), std::string::npos) << line;
        // The blank before 0ld matters: x0ld from the refused command is legitimately in the log
        // and contains the same letters.
        EXPECT_EQ(line.find(" 0ld"), std::string::npos) << line;
    }
}

} // namespace
} // namespace vorlix::mail
