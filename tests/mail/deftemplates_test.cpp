// deftemplates_test.cpp - the default templates against their senders: each template is sent
// as its sender sends it (name, owner, trigger, class, Subject and the very variables), through
// the real SendTemplate and the scripting language, on a fixture configuration (a secure list
// with members, a mailbox with an autoresponder, a mail group, a POP3 account store, an
// archive). No output holds a script error, each has the Subject the template sets, the text
// that shows the variables arrived, and Python's email package reads every queued message.
// The autoresponse and the full-mailbox report also come from the real delivery; the finger
// answer from the finger service's own expansion; the MIME library makes a multipart message.
#include "script/deftemplates.h"

#include "mail/localdelivery.h"
#include "mail/mailservices.h"
#include "mail/pop3rec.h"
#include "mail/sendtemplate.h"
#include "platform/process.h"
#include "runtime/finger.h"
#include "script/templts.h"
#include "storage/configmailgroup.h"
#include "storage/configpop3.h"
#include "storage/datetime.h"
#include "storage/mailbase.h"
#include "storage/msgclass.h"
#include "tests/mail/routertestsupport.h"

#include <gtest/gtest.h>

namespace vorlix::mail {
namespace {

using storage::TMailMessage;

// The server's script host, as the program body makes it, over the test's configuration.
class TConfigScriptHost : public script::TFolderScriptHost {
public:
    // Keeps a reference to the configuration and does not own it, so the host must be gone before
    // the fixture takes the configuration down.
    TConfigScriptHost(const std::string& root, storage::TConfig& config)
        : TFolderScriptHost(root), m_config(config) {}
    // Read from the settings at each call, so a script sees the present value and not one copied
    // when the host was made.
    std::string LocalHost() override { return m_config.Settings()->m_LocalHost; }
    std::string PostmasterAddress() override { return m_config.GetPostmasterAddress(); }
    storage::TConfig* Config() override { return &m_config; }

private:
    storage::TConfig& m_config;
};

// Serves both as the account's name in the configuration and as the key for its entry store, so
// the POP3 templates can find the stored entries through the ACCOUNT variable alone.
constexpr const char* kAccount = "anna@pop.example.com";

// Holds a full mail set-up that the tests share in shape but not in state, since GoogleTest makes
// a new fixture object for each test. SetUp writes the default templates, installs the script host
// and then creates the objects whose values the templates print.
class DefaultTemplatesSent : public test::RouterFixture {
protected:
    void SetUp() override {
        RouterFixture::SetUp();
        std::vector<std::string> failures;
        // The callback gathers the path and error text of every file that could not be written. A
        // fatal failure here keeps the test body from running, though TearDown still runs, so
        // TearDown must cope with a host that was never made.
        ASSERT_EQ(script::CreateDefaultTemplates(
                      *m_database, [&](const std::exception& e,
                                       const std::string& p) { failures.push_back(p + e.what()); }),
                  30);
        ASSERT_TRUE(failures.empty());
        m_host = std::make_unique<TConfigScriptHost>(m_db.Path(), *m_config);
        // The default host and the mail scripting are process-wide pointers set from outside. The
        // host is passed as a raw pointer, and m_host keeps it alive until TearDown has cleared
        // that pointer.
        script::SetDefaultScriptHost(m_host.get());
        SetMailScripting(&ServerMailScripting());
        MakeObjects();
    }
    // Undoes SetUp from the outside in: the global pointers are cleared first, so nothing can
    // reach the host once it is destroyed, and the host goes before the base fixture because it
    // refers to m_config.
    void TearDown() override {
        SetMailScripting(nullptr);
        script::SetDefaultScriptHost(nullptr);
        m_host.reset();
        RouterFixture::TearDown();
    }

    // Works by property path, as in Set("sys/mailslots/list1/mlsecure", "1"). Paths beginning with
    // sys/add create an object, so they must come before the paths that go through that object.
    void Set(const std::string& path, const std::string& value) {
        m_config->SetProperty(path, value, storage::TPropertyCaller::Trusted);
    }

    void MakeObjects() {
        // A secure list: Bob public with details, Carl not.
        Set("sys/addmailinglist", "list1");
        // This description, not the slot name, is what the list templates print in subjects and
        // text, while commands such as "subscribe list1" use the slot name.
        Set("sys/mailslots/list1/description", "Hill Walkers");
        Set("sys/mailslots/list1/maintainer", "keeper@mail.example.org");
        Set("sys/mailslots/list1/mlsecure", "1");
        for (const char* member : {"bob@example.com", "carl@example.com"})
            Set("sys/mailslots/list1/addsubscriber", member);
        // The member's address is itself a step in the path, so the subscriber has to be added
        // before its fields can be set.
        const std::string bob = "sys/mailslots/list1/subscribers/bob@example.com/";
        // The name, the details and the password come back in the rows for list_welcome,
        // list_members and list_status, so a change here has to be made there too.
        Set(bob + "name", "Bob Walker");
        Set(bob + "details", "Hills and dales");
        Set(bob + "password", "pw-bob");
        for (const char* flag : {"sfpublic", "sfsender", "sfrecipient"})
            Set(bob + flag, "1");
        // Makes Carl the counterpart to Bob: list_members must leave him out, and his list_welcome
        // must say that his entry is not public.
        Set("sys/mailslots/list1/subscribers/carl@example.com/sfpublic", "0");

        // Mailboxes: Anna public with an autoresponder, Ben private, both in a mail group with
        // accounting counts; Cleo outside the group.
        for (const char* name : {"anna", "ben", "cleo"})
            AddMailbox(name);
        // The description appears as the name in the server information, the automatic reply, the
        // accounting report and the finger answer.
        Set("sys/mailslots/anna/description", "Anna Smith");
        // Anna is the only mailbox made public here; the finger test relies on her being listed
        // and on Ben being left out.
        Set("sys/mailslots/anna/visibility", "public");
        Set("sys/mailslots/anna/mbautoresponder", "1");
        Set("sys/mailslots/ben/description", "Ben Jones");
        // Cleo exists to be left out: she has no mail group, so the accounting report must not
        // name her.
        Set("sys/mailslots/cleo/description", "Cleo Outside");
        m_group = m_config->CreateMailGroup(m_config->MailGroupRoot());
        m_group->m_Name = "Sales Team";
        m_group->m_Description = "Sales";
        for (const char* name : {"anna", "ben"}) {
            auto slot = m_config->FindMailslot(name);
            // The slot refers to its group by id, so the group has to exist before this loop. Each
            // slot found is handed back with ReleaseMailslot once its fields are set.
            slot->SetMailGroup(m_group->m_Id);
            // These counts are printed in the accounting row as "3" and "1200 b" for both members.
            slot->m_AccountingMessages = 3;
            slot->m_AccountingVolume = 1200;
            m_config->ReleaseMailslot(slot);
        }

        // A POP3 account whose store holds a new entry, an erased one and a fetched one.
        auto account = std::make_shared<storage::TConfigPOP3>();
        account->m_Account = kAccount;
        account->m_LastCollection = storage::Now() - 1;
        // The account list is changed inside the callback, the way the configuration gives access
        // to its objects. The shared pointer leaves the account owned by that list after
        // MakeObjects returns.
        m_config->WithObjects(
            [&](storage::TConfigObjects& objects) { objects.m_POP3Accounts.push_back(account); });
        // One entry for each state the summary must tell apart: the untouched one is offered for
        // fetching, the erased one is listed under DELETED, and the retrieved one must not be
        // shown at all.
        StoreEntries(POP3AccountStore(kAccount), {{"u1", "Kept one", 0},
                                                  {"u2", "Erased one", kPOP3Deleted},
                                                  {"u3", "Fetched one", kPOP3Retrieved}});

        // An archive with two entries.
        Set("sys/addarchive", "papers");
        Set("sys/mailslots/papers/description", "Papers");
        // The names also test the column layout of the index. "minutes" is followed by 9 blanks
        // and "agenda-for-june", with its 15 letters, by one, so both descriptions start after 16
        // characters, in line with the heading "Name" and its 12 blanks.
        StoreEntries("mail\\inbox\\papers\\",
                     {{"minutes", "Minutes of May", 0}, {"agenda-for-june", "June agenda", 0}});
    }

    // The attribute is written with the entry: 0 for an ordinary one, or one of the kPOP3 marks
    // for an entry that was erased or fetched.
    struct TEntry {
        const char* name;
        const char* subject;
        std::int32_t attribute;
    };
    // Writes one message per entry into the store at the given path. An ASSERT leaves only this
    // helper, not MakeObjects, but the recorded fatal failure still keeps the test body from
    // running.
    void StoreEntries(const std::string& storePath, const std::vector<TEntry>& entries) {
        storage::TAFSStoreGuard store = m_database->HoldVolumeDirectory(storePath);
        ASSERT_TRUE(store);
        for (const TEntry& entry : entries) {
            auto message = Make("dora@example.com", {"anna"}, entry.subject);
            // The index description is stored beside the content, so a listing has the subject and
            // sender at hand without parsing the message.
            storage::TAFSFile* file =
                store->CreateNewFile(entry.name, message->GetIndexDescription(), entry.attribute);
            ASSERT_TRUE(file);
            message->SaveToFile(file);
            // The close is checked too, because an entry that was written but not closed properly
            // must not pass as set-up.
            ASSERT_TRUE(store->CloseFile(file));
        }
    }

    std::unique_ptr<TConfigScriptHost> m_host;
    // Kept after SetUp because the accounting row needs the group's id and the delivery test
    // switches its limits on.
    std::shared_ptr<storage::TMailGroup> m_group;
};

// Python's email package reads each queued file: no defects; prints the Subject.
std::vector<std::string> PythonSubjects(const std::vector<std::string>& files) {
    // An EXPECT is used because an ASSERT returns without a value, which does not compile in a
    // function that returns a vector. Without Python the run below fails as well.
    const std::string python = platform::FindProgram("python3");
    EXPECT_FALSE(python.empty());
    // The script takes off the leading FROM and RCPT lines first, since they are the queue's
    // envelope and would be read as header fields. Asking for the content makes the package decode
    // the body, so a wrong charset or encoding shows up as an exception.
    const char* script = R"(
import email, email.policy, sys
for path in sys.argv[1:]:
    raw = open(path, 'rb').read()
    lines = raw.split(b'\r\n')
    while lines and (lines[0].startswith(b'FROM: ') or lines[0].startswith(b'RCPT: ')):
        lines.pop(0)
    message = email.message_from_bytes(b'\r\n'.join(lines), policy=email.policy.default)
    assert not message.defects, (path, message.defects)
    message.get_content()
    print(message['Subject'])
)";
    // With -c the script text comes first and the file paths after it arrive as sys.argv[1:], in
    // the order of the rows.
    std::vector<std::string> arguments = {"-c", script};
    arguments.insert(arguments.end(), files.begin(), files.end());
    platform::TRunOptions options;
    options.captureOutput = true;
    const auto result = platform::RunProgramAndWait(python, arguments, options);
    // A failed assertion in the script ends Python with an error at that file, so the subjects of
    // later files are missing and the caller's comparison fails as well.
    EXPECT_TRUE(result.Succeeded()) << result.output;
    std::vector<std::string> subjects;
    std::size_t start = 0;
    // Splits at line feeds without adding an empty last item. For "A\nB\n" the start goes from 0
    // to 2 to 4, which is the size, and the result is A and B. An empty subject in between still
    // takes its place, so the positions keep matching the files.
    while (start < result.output.size()) {
        const std::size_t end = result.output.find('\n', start);
        subjects.push_back(result.output.substr(start, end - start));
        // Output that does not end in a line feed gives npos; the substr above has then taken the
        // rest, and moving to the size ends the loop.
        start = end == std::string::npos ? result.output.size() : end + 1;
    }
    return subjects;
}

// The scripting language reports trouble by writing a mark into the expanded text and not by
// failing the send, so the output has to be searched for these marks.
void ExpectNoScriptError(const std::string& text) {
    for (const char* mark : {"<NO_SUCH_FUNCTION", "<ERROR>", "<TOKENISATION_ERROR>"})
        EXPECT_EQ(text.find(mark), std::string::npos) << mark << " in\n" << text;
}

// Sends each row through SendTemplate, loads the file that was queued and checks its text, Subject
// and class. The paths are collected on the way, and one Python run at the end reads all the
// messages.
TEST_F(DefaultTemplatesSent, EachTemplateAsItsSenderSendsIt) {
    const std::string postmaster = m_config->GetPostmasterAddress();
    const std::string accountingSubject =
        "Accounting for Mail Group \"Sales Team\" (01/05/2026 - 01/06/2026)";
    // The owner is a mail slot, a mail group's name, or empty for the server itself. Two subjects
    // are held because a template may replace the one its sender passes: mailserver_error is sent
    // as "Mail Server Error" and arrives as "Mail Server Error (Invalid Command)".
    struct Case {
        const char* name;
        std::string owner;
        bool trigger;
        int messageClass;
        std::vector<std::string> variables;
        std::string senderSubject;
        std::string subject; // after the template
        std::vector<std::string> shows;
        // The default lets a row leave this member out when it has nothing to exclude.
        std::vector<std::string> hides = {};
    };
    // A template is listed twice where its text depends on the variables: list_welcome names the
    // subscriber only when PROXY differs from RCPT. The accounting widths fit the headings:
    // "Mailbox", 36 blanks and "Msgs Posted" end at column 54, as do "Anna Smith (anna)", 36
    // blanks and "3". Ben's label is two letters shorter and gets 38 blanks. The volume ends at
    // column 68 in the heading and in both rows.
    const std::vector<Case> cases = {
        {"delivery_ticket",
         "anna",
         true,
         storage::mcDeliveryTicket,
         {"RCPT=anna@mail.example.org"},
         "Delivery Confirmation",
         "Delivery Confirmation",
         {"    Trigger subject", "was delivered to anna@mail.example.org at "}},
        {"delivery_failure",
         "",
         true,
         storage::mcDeliveryReport,
         {"RCPTLIST=\"bob@example.com [550 No such user]\", \"carl@example.com [550 Gone]\"",
          "ERROR=Connection refused for good"},
         "Delivery Report (Failure)",
         "Delivery Report (Failure)",
         {"    Subject: Trigger subject", "\r\n    bob@example.com [550 No such user]\r\n",
          "\r\n    carl@example.com [550 Gone]\r\n", "\r\nConnection refused for good\r\n",
          "postmaster@mail.example.org", "Your message is quoted below :-",
          "\r\nSubject: Trigger subject\r\n", "\r\nBody line two.\r\n"}},
        {"delivery_failure",
         "anna",
         true,
         storage::mcDeliveryReport,
         {"RCPTLIST=anna", "ERROR=Mailbox is Full"},
         "Delivery Report (Failure)",
         "Delivery Report (Failure)",
         {"\r\n    anna\r\n", "\r\nMailbox is Full\r\n"}},
        {"news_failure",
         "",
         true,
         storage::mcDeliveryReport,
         {"ERROR=441 Posting refused", "SERVER=news.example.net"},
         "News Delivery Report (Failure)",
         "News Delivery Report (Failure)",
         {"  News Server: news.example.net", "  Response: 441 Posting refused"}},
        {"mailserver_error",
         "list1",
         true,
         storage::mcDeliveryReport,
         {"COMMAND=frobnicate list1"},
         "Mail Server Error",
         "Mail Server Error (Invalid Command)",
         {"    frobnicate list1"}},
        {"mailserver_info",
         "",
         true,
         storage::mcMailServerResponse,
         {"RCPTS=anna,list1", "LISTS=list1", "ARCHIVES=papers", "MEMBERS=list1", "RCPTMEMBERS="},
         "Mail Server Information",
         "Mail Server Information",
         {"Addresses\r\n------", "anna  --  Anna Smith\r\n", "Public Mailing Lists\r\n",
          "list1  --  Hill Walkers\r\n", "Public Archives\r\n------", "papers  --  Papers\r\n",
          "You are a member of the following Mailing Lists", "SUBSCRIBE list", "UNSUBSCRIBE list",
          "INDEX archive", "mailserver@mail.example.org", "postmaster@mail.example.org"}},
        {"delivery_loop",
         "",
         true,
         storage::mcDeliveryReport,
         {"RCPT=list1@mail.example.org"},
         "Delivery Report (Message Loop)",
         "Delivery Report (Message Loop)",
         {"was not delivered to list1@mail.example.org", "    From:    <carl@example.com>"}},
        {"delivery_delay",
         "",
         true,
         storage::mcDeliveryReport,
         {"AFTER_H=4", "FURTHER_H=92"},
         "Delivery Report (Delay)",
         "Delivery Report (Delay)",
         {"After 4 hour(s), your message", "further 92 hour(s)"}},
        {"list_welcome",
         "list1",
         false,
         storage::mcMailingListResponse,
         {"LIST=list1", "RCPT=bob@example.com", "PROXY=bob@example.com"},
         "Subscription accepted for Hill Walkers",
         "Welcome to the list: Hill Walkers",
         {"joined the mailing list \"Hill Walkers\"", "unsubscribe list1", "help list1",
          "Name:    Bob Walker", "Details: Hills and dales", "Your entry is public",
          "Your address is shown", "    pw-bob", "from bob@example.com.",
          "sent to bob@example.com.", "keeper@mail.example.org."},
         {"subscribed by", "digests"}},
        {"list_welcome",
         "list1",
         false,
         storage::mcMailingListResponse,
         {"LIST=list1", "RCPT=carl@example.com", "PROXY=bob@example.com"},
         "Subscription accepted for Hill Walkers",
         "Welcome to the list: Hill Walkers",
         {"You were subscribed by bob@example.com.", "Your entry is not public"}},
        {"list_goodbye",
         "list1",
         false,
         storage::mcMailingListResponse,
         {"LIST=list1", "RCPT=bob@example.com", "PROXY=bob@example.com"},
         "Unsubscription received for Hill Walkers",
         "Unsubscription received for Hill Walkers",
         {"You have un-subscribed from the mailing list.  Thank you for \r\nparticipation."}},
        {"list_members",
         "list1",
         false,
         storage::mcMailingListResponse,
         {"LIST=list1", "SUBSCRIBER=bob@example.com"},
         "Membership List",
         "Mailing List Membership for Hill Walkers",
         {"\r\nbob@example.com - Bob Walker (Hills and dales)\r\n"},
         {"carl@example.com"}},
        {"list_help",
         "list1",
         false,
         storage::mcMailingListResponse,
         {"LIST=list1", "RCPT=bob@example.com"},
         "Information on Mailing List Hill Walkers",
         "Help using mailing list Hill Walkers",
         {"PASSWORD=yourpassword", "    STATUS list1 ", "    SET list1 DIGEST or NODIGEST",
          "    SET list1 REC=bob@example.com"}},
        {"list_info",
         "list1",
         true,
         storage::mcMailingListResponse,
         {"LIST=list1", "SENDER=carl@example.com"},
         "Hill Walkers",
         "Information about mailing list Hill Walkers",
         {"    subscribe list1", "maintained by keeper@mail.example.org."}},
        {"list_refused",
         "list1",
         true,
         storage::mcMailingListResponse,
         {"LIST=list1", "SENDER=carl@example.com"},
         "Hill Walkers",
         "Hill Walkers",
         {"carl@example.com may not send messages to the mailing list \"Hill Walkers\"."}},
        {"list_acknowledgment",
         "list1",
         true,
         storage::mcMailingListResponse,
         {"LIST=list1", "SENDER=bob@example.com", "RCPT=bob@example.com"},
         "Message received for Hill Walkers",
         "Message received for Hill Walkers",
         {"    Subject: Trigger subject", "distributed to the mailing list \"Hill Walkers\""}},
        {"autoresponder",
         "anna",
         true,
         storage::mcAutoresponder,
         {"mailbox=anna"},
         "Automatic Response",
         "Automatic Reply from Anna Smith",
         {"    Subject: Trigger subject", "has been received by Anna Smith."}},
        {"pop3_summary",
         "anna",
         false,
         storage::mcPOP3Summary,
         {std::string("ACCOUNT=") + kAccount},
         "Summary of filtered POP3 messages",
         "Summary of filtered POP3 messages",
         {"for the POP3 account\r\nanna@pop.example.com by its filter",
          "\r\nFETCH anna@pop.example.com 1\r\n", "Subject: Kept one\r\n", "\r\nDELETED\r\n",
          "Subject: Erased one\r\n", "\r\nBody line one.\r\nBody line two.\r\n",
          "    FETCH anna@pop.example.com 10-15"},
         {"Fetched one"}},
        {"pop3_deleted",
         "anna",
         true,
         storage::mcPOP3Summary,
         {std::string("ACCOUNT=") + kAccount},
         "Your message was deleted",
         "Your message was deleted",
         {"    Subject: Trigger subject", "accepted by its recipient, <anna>, and has been"}},
        {"bounce",
         "",
         true,
         0,
         {"RECIPIENT=nobody@mail.example.org"},
         "Delivery Report (Failure)",
         "Delivery Report (Failure)",
         {"    To:      nobody@mail.example.org", "no such mailbox",
          "\r\n--\r\nFrom: <carl@example.com>\r\n"}},
        {"list_confirmation",
         "list1",
         false,
         0,
         {"List=list1", "Proxy=bob@example.com", "Subscriber=carl@example.com"},
         "subscribe list1 {ab12cd34}",
         "subscribe list1 {ab12cd34}",
         {"Hill Walkers", "----------------", "on your behalf by\r\nbob@example.com.",
          "reply with an empty subject", "postmaster@example.com", "\r\n" + postmaster + "\r\n"}},
        {"list_verify",
         "list1",
         false,
         storage::mcMailingListVerification,
         {"LIST=list1", "RCPT=bob@example.com"},
         "Subscription Address Check",
         "Address Check",
         {"Hill Walkers", "your address, bob@example.com, still reaches you"}},
        {"list_exverify",
         "list1",
         false,
         storage::mcMailingListResponse,
         {"LIST=list1", "RCPT=bob@example.com"},
         "List Subscription Removed",
         "Subscription Removed",
         {"your address, bob@example.com, came back undelivered"}},
        {"account_warning",
         "Sales Team",
         false,
         storage::mcAccountingReport,
         {},
         "Mailbox Limit Warning",
         "Mailbox Limit Warning",
         {"Warning:  You are approaching the limits set on your account\r\nusage.  If you "
          "exceed these limits you will not be able to\r\nsend or receive new mail.\r\n\r\nIf "
          "you have any queries, please contact your postmaster.\r\n"}},
        {"account_exceeded",
         "Sales Team",
         false,
         storage::mcAccountingReport,
         {},
         "Mailbox Limit Exceeded!",
         "Mailbox Limit Exceeded!",
         {"Warning:  You have exceeded the limits set on your account,\r\nwhich has been "
          "temporarily suspended.  Until your account\r\nis re-instated, you will not be "
          "permitted to send or receive\r\nnew mail.  Messages sent to you will be returned to "
          "the sender\r\n\r\nIf you have any queries, please contact your postmaster.\r\n"}},
        {"accounting",
         "Sales Team",
         false,
         storage::mcAccountingReport,
         {"MAILGROUP=" + std::to_string(m_group->m_Id), "DESC=Sales"},
         accountingSubject,
         accountingSubject,
         {"Accounting Report for Mail Group \"Sales\"",
          "Mailbox" + std::string(36, ' ') + "Msgs Posted   Vol. Posted\r\n",
          std::string(72, '-') + "\r\n",
          "Anna Smith (anna)" + std::string(36, ' ') + "3" + std::string(8, ' ') + "1200 b\r\n",
          "Ben Jones (ben)" + std::string(38, ' ') + "3" + std::string(8, ' ') + "1200 b\r\n"},
         {"Cleo"}},
        {"list_status",
         "list1",
         false,
         storage::mcMailingListResponse,
         {"LIST=list1", "SUBSCRIBER=bob@example.com"},
         "Subscription Status",
         "Subscription Status",
         {"Hill Walkers", "list1@mail.example.org", "Subscriber Status Report",
          "~Name: Bob Walker\r\n", "~Details: Hills and dales", "~Posting address: bob@example.com",
          "~Last posting: ", "~May post (SEND): Yes", "~Receives the list (MAIL/NOMAIL): Yes",
          "~Public entry (PUBLIC/NOPUBLIC): Yes", "~Digests (DIGEST/NODIGEST): No",
          "SET list1 NODIGEST"},
         {"List Administrator"}},
        {"archive_help",
         "papers",
         true,
         storage::mcArchiveResponse,
         {"ARCHIVE=papers"},
         "Help for archive Papers",
         "Help with archive Papers",
         {"    index papers" + std::string(28, ' ') + "the index",
          "    send papers name" + std::string(24, ' ') + "one message", "    digest papers 1-"}},
        {"archive_index",
         "papers",
         true,
         storage::mcArchiveResponse,
         {"ARCHIVE=papers", "SHOW_FROM=TRUE", "SHOW_DATE=FALSE", "SHOW_SIZE=TRUE"},
         "Index of Papers",
         "Index of messages in Papers",
         {"\r\nName" + std::string(12, ' ') + "Description\r\n", std::string(76, '-'),
          "\r\nminutes" + std::string(9, ' ') + "Minutes of May (dora@example.com) - ",
          "\r\nagenda-for-june June agenda (dora@example.com) - ", "send papers name"}},
    };

    std::vector<std::string> files;
    std::vector<std::string> subjects;
    for (const Case& c : cases) {
        // Name and owner together tell apart the two rows for delivery_failure.
        SCOPED_TRACE(std::string(c.name) + "~" + c.owner);
        // Made anew for each row, even for those that do not pass it on, so no row can see changes
        // made by another.
        auto trigger = Make("carl@example.com", {"anna"}, "Trigger subject");
        platform::TStringList variables;
        for (const std::string& line : c.variables)
            variables.Add(line);
        // The return value is the name of the file in the pending folder, and an empty one means
        // that nothing was queued. A row without a trigger passes a null pointer.
        const std::string queued =
            SendTemplate(c.name, c.owner, c.trigger ? trigger.get() : nullptr, c.messageClass, 0,
                         "Bob <bob@example.com>", "", "", c.senderSubject, variables);
        ASSERT_FALSE(queued.empty());
        auto sent = PendingMessage(queued);
        ASSERT_TRUE(sent);
        // The stored text includes the envelope and header lines, so the expected pieces may come
        // from any part of the message.
        const std::string text = sent->StoredText();
        ExpectNoScriptError(text);
        // The Subject is read back from the queued header, after the template had its chance to
        // replace the one passed in.
        EXPECT_EQ(storage::GetSubject(&sent->GetHeaderLines()), c.subject);
        // The class has to survive being written to the queue and read again, since the message
        // checked here was loaded from the file.
        EXPECT_EQ(sent->GetMessageClass(), c.messageClass);
        // "~" compares with runs of blanks taken as one blank.
        std::string collapsed;
        // A blank is dropped only when the last character kept is a blank too, so "Name:    Bob"
        // becomes "Name: Bob". Line ends are kept, which lets an expected piece still end in \r\n.
        for (const char ch : text)
            if (ch != ' ' || collapsed.empty() || collapsed.back() != ' ')
                collapsed += ch;
        for (const std::string& shown : c.shows) {
            // The mark is cut off before the search. It is used for the list_status row, whose
            // column widths are not under test; the other rows compare blanks exactly.
            if (shown.starts_with("~"))
                EXPECT_NE(collapsed.find(shown.substr(1)), std::string::npos)
                    << "[" << shown << "] in\n"
                    << text;
            else
                EXPECT_NE(text.find(shown), std::string::npos) << "[" << shown << "] in\n" << text;
        }
        for (const std::string& hidden : c.hides)
            EXPECT_EQ(text.find(hidden), std::string::npos) << "[" << hidden << "] in\n" << text;
        // The path and the expected Subject are added together, so both vectors keep the order of
        // the rows.
        files.push_back(platform::JoinPath(m_db.File("mail\\pending\\"), queued));
        subjects.push_back(c.subject);
    }
    // Comparing whole vectors checks the count, the order and the text at once, and shows that an
    // independent parser reads the same subjects as GetSubject does.
    EXPECT_EQ(PythonSubjects(files), subjects);
}

TEST_F(DefaultTemplatesSent, TheDeliveryRoadSendsTheAutoresponseAndTheFullMailboxReport) {
    // Anna belongs to this group, so its limit applies to her. The limit of 1 is low enough that a
    // single stored message fills the mailbox.
    m_group->m_EnableAccounting = true;
    m_group->m_EnableMailboxLimit = true;
    m_group->m_MailboxLimit = 1;
    // Anna's first message is stored and answered; her second finds the mailbox full.
    RouteMailMessage(*Make("carl@example.com", {"anna"}, "First"), 0);
    RouteMailMessage(*Make("carl@example.com", {"anna"}, "Second"), 0);
    // The second message must not have been stored, otherwise the failure report below would speak
    // of mail that had arrived.
    ASSERT_EQ(Inbox("anna").size(), 1u);
    // The queue is searched by Subject because the order of the pending files is of no interest
    // here. Texts with the same Subject are joined, so nothing is lost if there are several.
    std::map<std::string, std::string> bySubject;
    for (const std::string& name : PendingFiles()) {
        auto message = PendingMessage(name);
        ASSERT_TRUE(message);
        ExpectNoScriptError(message->StoredText());
        EXPECT_EQ(message->GetRecipients().Get(0), "carl@example.com");
        bySubject[storage::GetSubject(&message->GetHeaderLines())] += message->StoredText();
    }
    // The key is checked first because operator[] adds an empty entry for a missing key, and the
    // search after it would then fail with a misleading reason.
    ASSERT_EQ(bySubject.count("Automatic Reply from Anna Smith"), 1u);
    EXPECT_NE(bySubject["Automatic Reply from Anna Smith"].find("    Subject: First\r\n"),
              std::string::npos);
    ASSERT_EQ(bySubject.count("Delivery Report (Failure)"), 1u);
    const std::string& report = bySubject["Delivery Report (Failure)"];
    // The report must quote the second message, the refused one. Its recipient and error lines are
    // the same as those of the delivery_failure row with owner anna, which ties that row to what
    // real delivery sends.
    EXPECT_NE(report.find("    Subject: Second\r\n"), std::string::npos) << report;
    EXPECT_NE(report.find("\r\n    anna\r\n"), std::string::npos) << report;
    EXPECT_NE(report.find("\r\nMailbox is Full\r\n"), std::string::npos) << report;
}

TEST_F(DefaultTemplatesSent, TheFingerAnswerShowsPublicSlotsOnly) {
    // Calls the service's answer function directly, so no connection is needed, and copies the
    // lines into a vector that can be compared whole.
    const auto answer = [](const std::string& slot) {
        platform::TStringList lines;
        runtime::AnswerFingerQuery(runtime::TFingerQuery{slot}, lines);
        std::vector<std::string> result;
        for (int i = 0; i < lines.Count(); ++i)
            result.push_back(lines.Get(i));
        return result;
    };
    // An empty query asks for the directory of all public slots.
    const auto directory = answer("");
    // Guards the index below and makes sure that there is more than a heading.
    ASSERT_GE(directory.size(), 3u);
    EXPECT_EQ(directory[0], "Mail Slot Directory");
    EXPECT_NE(std::find(directory.begin(), directory.end(), "anna - Anna Smith"), directory.end());
    // The private mailbox and the mailing list must not be named in any line, whether as an entry
    // or inside another text.
    for (const std::string& line : directory)
        EXPECT_TRUE(line.find("ben") == std::string::npos &&
                    line.find("list1") == std::string::npos)
            << line;

    const auto anna = answer("anna");
    // The answer for one slot has a fixed shape of five lines, which the checks below address by
    // index.
    ASSERT_EQ(anna.size(), 5u);
    EXPECT_EQ(anna[0], "Mail Slot: anna@mail.example.org");
    EXPECT_EQ(anna[1], "Name: Anna Smith");
    // Only the label is compared, as the value after it is not fixed by the test.
    EXPECT_TRUE(anna[2].starts_with("Last Collected Mail: ")) << anna[2];
    EXPECT_EQ(anna[3], "");
    // Nothing was routed to Anna in this test. The messages made by StoreEntries are addressed to
    // her but lie in the POP3 account's store and in the archive, so they do not count.
    EXPECT_EQ(anna[4], "There are 0 message(s) waiting");
    // A private slot is answered in the same words as one that does not exist, so the reply does
    // not give away that ben has a mailbox.
    EXPECT_EQ(answer("ben"), std::vector<std::string>{"Mail Slot ben not found."});
    EXPECT_EQ(answer("nobody"), std::vector<std::string>{"Mail Slot nobody not found."});
}

TEST_F(DefaultTemplatesSent, TheMimeLibraryMakesAMultipartMessage) {
    // The first line loads the library whose functions the later lines call, so it has to stay
    // first. Each part function opens a part that holds the text after it, and the end function
    // closes the message.
    m_db.Write("templates\\twoparts.tpl",
               "{CALLSCRIPT(\"scripts\\mime.VLX\"); MIME_Message_Multipart_Alternative()}\r\n"
               "{MIME_Part_Plain()}Plain words.\r\n"
               "{MIME_Part_HTML()}<p>HTML words.</p>\r\n"
               "{MIME_Message_End()}\r\n");
    platform::TStringList variables;
    // SendTemplate finds the file by its bare name, without folder or extension. No owner and no
    // trigger are needed, because the template uses neither.
    const std::string queued = SendTemplate("twoparts", "", nullptr, 0, 0, "bob@example.com", "",
                                            "", "Two parts", variables);
    ASSERT_FALSE(queued.empty());
    const std::string python = platform::FindProgram("python3");
    // Takes off the envelope lines as PythonSubjects does, then prints one line per part. The
    // strip removes the line ends around the text, so the comparison does not depend on where a
    // part's last line break is counted.
    const char* script = R"(
import email, email.policy, sys
raw = open(sys.argv[1], 'rb').read().split(b'\r\n')
while raw and (raw[0].startswith(b'FROM: ') or raw[0].startswith(b'RCPT: ')):
    raw.pop(0)
message = email.message_from_bytes(b'\r\n'.join(raw), policy=email.policy.default)
assert message.is_multipart(), message.get_content_type()
for part in message.iter_parts():
    print(part.get_content_type() + '|' + part.get_content().strip())
)";
    platform::TRunOptions options;
    options.captureOutput = true;
    const auto result = platform::RunProgramAndWait(
        python, {"-c", script, platform::JoinPath(m_db.File("mail\\pending\\"), queued)}, options);
    // The captured output is shown on failure, and the comparison after it would only repeat the
    // trouble, so the test stops here.
    ASSERT_TRUE(result.Succeeded()) << result.output;
    // The order matters as well as the content: in multipart/alternative the plainest form comes
    // first and the preferred one last.
    EXPECT_EQ(result.output, "text/plain|Plain words.\ntext/html|<p>HTML words.</p>\n");
}

} // namespace
} // namespace vorlix::mail
