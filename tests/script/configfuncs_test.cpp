// configfuncs_test.cpp - the configuration functions of the language on a fixture
// configuration: a secure list with members, its templates and an empty list, a mailbox in a
// mail group, a mail-server object, a mail-group tree and a POP3 account. Every reading
// function runs trusted and untrusted, every changing one is refused to untrusted runs, and
// changed values survive a reload of the configuration.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "script/scripterror.h"
#include "script/templts.h"
#include "storage/config.h"
#include "storage/configmailgroup.h"
#include "storage/configmailslot.h"
#include "storage/configpop3.h"
#include "storage/dates.h"
#include "storage/subscriber.h"
#include "tests/support/tempdatabase.h"

namespace vorlix::script {
namespace {

using storage::TConfigMailslot;
using storage::TMailGroup;
using storage::TSubscriber;

// Runs small scripts against a configuration built afresh in a temporary database and compares the
// text they return. The host class is the link between the two: the functions ask it for the
// configuration and hand it menu commands. The fixture's Open creates the configuration and points
// the host at it, SetUp fills and saves it, and Run executes one script with a chosen trust,
// turning script errors into text. The tests cover reading, argument evaluation, a host without a
// configuration, refusals, and changes that are read back after a save and a second Open.
class TConfigHost : public TScriptHost {
public:
    storage::TConfig* Config() override { return config; }
    void ConsoleMenuCommand(const std::string& caption) override { captions.push_back(caption); }
    storage::TConfig* config = nullptr;
    std::vector<std::string> captions;
};

// Builds a member with the same volume, limit and join date each time, which the reading test
// expects back as "7 20" and "05/03/2024". The details are derived from the name.
std::shared_ptr<TSubscriber> Member(const std::string& name, const std::string& address,
                                    std::int32_t flags, const std::string& password) {
    auto member = std::make_shared<TSubscriber>();
    member->m_Name = name;
    member->m_Address = address;
    member->m_ReplyTo = address;
    member->m_Flags = flags;
    member->m_Password = password;
    member->m_Volume = 7;
    member->m_Limit = 20;
    member->m_JoinDate = storage::EncodeDate(2024, 3, 5);
    member->m_Details = "details of " + name;
    return member;
}

// The fixture's values are the expected results of the tests, so a change here has to be matched
// in their tables.
class ConfigFunctionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Creates the first configuration, on which everything below works; the reload test calls
        // the same method again.
        Open();
        const auto root = m_config->MailGroupRoot();
        // Groups come before mailboxes, because a mailbox refers to its group by number and that
        // number is needed below.
        m_config->WithObjects([](storage::TConfigObjects& o) {
            auto sales = TMailGroup::CreateChild(o.m_MailGroupRoot);
            sales->m_Name = "Sales Team";
            sales->m_Description = "The sales people";
            sales->m_EnableAccounting = true;
            sales->m_EnableSendLimit = true;
            sales->m_SendLimitMessages = 10;
            sales->m_SendLimitVolume = 2000;
            sales->m_SendLimitMessageSize = 300;
            // The limit is switched off while its value is set, so a script can be seen to read
            // the two separately: FALSE and 5000.
            sales->m_EnableMailboxLimit = false;
            sales->m_MailboxLimit = 5000;
            // A child of Sales Team, whereas Support hangs from the root. GETMAILGROUPS is
            // expected to list a group's children right after it: Sales Team, East, Support.
            TMailGroup::CreateChild(sales)->m_Name = "East";
            TMailGroup::CreateChild(o.m_MailGroupRoot)->m_Name = "Support";
            auto pop = std::make_shared<storage::TConfigPOP3>();
            pop->m_Account = "anna@pop.example.com";
            // Half a day added to the date makes it noon, read back as "05/03/2024 12:00:00".
            pop->m_LastCollection = storage::EncodeDate(2024, 3, 5) + 0.5;
            o.m_POP3Accounts.push_back(pop);
        });
        // Found by a lower-case name, so the lookup must ignore case.
        const std::int32_t salesId = root->FindByName("sales team")->m_Id;

        auto list = std::make_shared<TConfigMailslot>("sales");
        list->m_ObjectType = TConfigMailslot::kMailingList;
        list->m_Description = "Sales list";
        list->m_Maintainer = "boss@example.com";
        // The list is given the secure option and the mailbox john is not, so the property
        // "Secure" reads TRUE for one and FALSE for the other.
        list->m_Options = TConfigMailslot::kMLSecure;
        list->WithMembers([](storage::TMemberList& members) {
            members.Add("ann@example.com",
                        Member("Ann", "ann@example.com", storage::kSfRecipient | storage::kSfAdmin,
                               "ann-secret"));
            // The quotation mark in the address is deliberate: it shows that a list of subscribers
            // doubles it and that LISTITEM undoes this.
            members.Add("o\"hara@example.com",
                        Member("Bob", "o\"hara@example.com", storage::kSfBarred, "bob-secret"));
        });
        // The two templates have different flags so that a script's result tells which was used.
        // The address "*" reads the default one (Digest TRUE, Conceal FALSE), and an address that
        // is no member reads the guest one (Conceal TRUE, Receive FALSE).
        list->m_DefaultSubscriber.m_Flags = storage::kSfRecipient | storage::kSfDigest;
        list->m_GuestSubscriber.m_Flags = storage::kSfConceal;
        list->m_GuestSubscriber.m_Password = "guest-secret";
        m_config->AddMailslot(list);

        // A list without members, for which GETSUBSCRIBERS has to give an empty text.
        auto empty = std::make_shared<TConfigMailslot>("empty");
        empty->m_ObjectType = TConfigMailslot::kMailingList;
        m_config->AddMailslot(empty);

        auto john = std::make_shared<TConfigMailslot>("john");
        john->m_Description = "John Smith";
        john->m_AccountingMessages = 5;
        john->m_AccountingVolume = 100;
        john->m_AccountingWarning = true;
        // Only john is put into a group. The list keeps group 0, which a script sees as "Root".
        john->m_MailGroup = salesId;
        m_config->AddMailslot(john);

        auto server = std::make_shared<TConfigMailslot>("mailserver");
        server->m_ObjectType = TConfigMailslot::kMailServer;
        m_config->AddMailslot(server);
        // Written out at the end, once all objects are in place.
        m_config->Save();
    }

    void Open() {
        // Cleared first, so the host does not point at a configuration that is being destroyed.
        m_host.config = nullptr;
        // The old configuration is gone before another is opened on the same folder. Objects
        // obtained from it must be fetched again from the new one.
        m_config.reset();
        m_config = std::make_unique<storage::TConfig>(m_db.Path(), testsupport::QuietEnvironment());
        m_host.config = m_config.get();
    }

    // The script's value as text, or "error: " and the error.
    std::string Run(const std::string& script, TScriptTrust trust = TScriptTrust::Trusted) {
        TRunSettings settings;
        settings.Name = "config";
        settings.Trust = trust;
        // The host is handed over by address and stays the fixture's.
        settings.Host = &m_host;
        TTemplateContext context(settings);
        // The variables belong to the fixture, not to the context, which ends with this call.
        context.SetVariables(&m_variables);
        try {
            // The whole script goes in as a single entry, even when it holds several statements.
            return RunScriptInContext(context, {script}, TScriptLines::AsWritten, "config")
                ->AsString();
        } catch (const EScriptError& e) {
            // Only script errors become text. Any other exception leaves this method and fails the
            // test.
            return std::string("error: ") + e.what();
        }
    }

    testsupport::TTempDatabase m_db{"vorlix-configfuncs"};
    std::unique_ptr<storage::TConfig> m_config;
    TConfigHost m_host;
    TLFT m_variables;
};

// One row of the reading table; the same script is run at both levels of trust.
struct Case {
    std::string script;
    std::string trusted;   // the value in a trusted run
    std::string untrusted; // the value in an untrusted one
};

TEST_F(ConfigFunctionsTest, ReadingFunctions) {
    // A marker in the untrusted column meaning that trust makes no difference. The exceptions are
    // the rows that read passwords: an untrusted run gets an empty text in their place, not an
    // error, so two passwords joined by a bar become just "|".
    const std::string same = "<same>";
    // Names of mailboxes, groups, members and properties are written in varying case on purpose.
    // Several readings are joined in one script, with bars where an empty value has to show: an
    // unknown mailbox and an unknown property both give empty text, hence "Sales Team|Root||".
    // LISTITEM counts from 0, so item 1 is the second subscriber.
    const std::vector<Case> cases = {
        {"GETMAILBOXPROP(\"john\", \"TYPE\") ++ GETMAILBOXPROP(\"SALES\", \"type\") ++ "
         "GETMAILBOXPROP(\"mailserver\", \"Type\")",
         "MAILBOXLISTSYSTEM", same},
        {"GETMAILBOXPROP(\"john\", \"description\") ++ \"|\" ++ GETMAILBOXPROP(\"john\", "
         "\"AccMessages\") ++ \"|\" ++ GETMAILBOXPROP(\"john\", \"ACCVOLUME\") ++ \"|\" ++ "
         "GETMAILBOXPROP(\"john\", \"AccWarning\")",
         "John Smith|5|100|TRUE", same},
        {"GETMAILBOXPROP(\"sales\", \"Secure\") ++ GETMAILBOXPROP(\"john\", \"Secure\") ++ "
         "GETMAILBOXPROP(\"sales\", \"Maintainer\")",
         "TRUEFALSEboss@example.com", same},
        {"GETMAILBOXPROP(\"john\", \"MailGroup\") ++ \"|\" ++ GETMAILBOXPROP(\"sales\", "
         "\"MailGroup\") ++ \"|\" ++ GETMAILBOXPROP(\"nobody\", \"type\") ++ \"|\" ++ "
         "GETMAILBOXPROP(\"john\", \"colour\")",
         "Sales Team|Root||", same},
        {"GETGROUPPROP(\"sales team\", \"Description\") ++ \"|\" ++ GETGROUPPROP(\"Sales Team\", "
         "\"accounting\") ++ GETGROUPPROP(\"Sales Team\", \"SendLimited\") ++ "
         "GETGROUPPROP(\"Sales Team\", \"MailboxLimited\") ++ \"|\" ++ GETGROUPPROP(\"Sales "
         "Team\", \"SendLimitMessages\") ++ \" \" ++ GETGROUPPROP(\"Sales Team\", "
         "\"SendLimitVolume\") ++ \" \" ++ GETGROUPPROP(\"Sales Team\", \"SendLimitSize\") ++ \" "
         "\" ++ GETGROUPPROP(\"Sales Team\", \"MailboxLimit\") ++ \"|\" ++ GETGROUPPROP(\"West\", "
         "\"Description\")",
         "The sales people|TRUETRUEFALSE|10 2000 300 5000|", same},
        {"GETSUBPROP(\"sales\", \"ANN@example.com\", \"Name\") ++ \"|\" ++ GETSUBPROP(\"sales\", "
         "\"ann@example.com\", \"email\") ++ \"|\" ++ GETSUBPROP(\"sales\", \"ann@example.com\", "
         "\"Volume\") ++ \" \" ++ GETSUBPROP(\"sales\", \"ann@example.com\", \"Limit\") ++ \"|\" "
         "++ GETSUBPROP(\"sales\", \"ann@example.com\", \"Details\") ++ \"|\" ++ "
         "REALTODATE(GETSUBPROP(\"sales\", \"ann@example.com\", \"JoinDate\"))",
         "Ann|ann@example.com|7 20|details of Ann|05/03/2024", same},
        {"GETSUBPROP(\"sales\", \"ann@example.com\", \"Receive\") ++ GETSUBPROP(\"sales\", "
         "\"ann@example.com\", \"Admin\") ++ GETSUBPROP(\"sales\", \"ann@example.com\", "
         "\"Barred\") ++ \"|\" ++ GETSUBPROP(\"sales\", \"*\", \"Digest\") ++ "
         "GETSUBPROP(\"sales\", "
         "\"*\", \"Conceal\") ++ \"|\" ++ GETSUBPROP(\"sales\", \"stranger@example.com\", "
         "\"Conceal\") ++ GETSUBPROP(\"sales\", \"stranger@example.com\", \"Receive\")",
         "TRUETRUEFALSE|TRUEFALSE|TRUEFALSE", same},
        {"GETSUBPROP(\"sales\", \"ann@example.com\", \"Password\") ++ \"|\" ++ "
         "GETSUBPROP(\"sales\", \"stranger@example.com\", \"password\")",
         "ann-secret|guest-secret", "|"},
        {"GETSYSTEMVAR(\"sys/mailslots/sales/subscribers/ann@example.com/password\") ++ \"|\" ++ "
         "GETSYSTEMVAR(\"sys/mailslots/john/description\")",
         "ann-secret|John Smith", "|John Smith"},
        {"REALTODATETIME(GETPOP3PROP(\"ANNA@pop.example.com\", \"lastcollection\")) ++ \"|\" ++ "
         "GETPOP3PROP(\"nobody@pop.example.com\", \"LastCollection\") ++ \"|\" ++ "
         "GETPOP3PROP(\"anna@pop.example.com\", \"LastAttempt\")",
         "05/03/2024 12:00:00||", same},
        {"GETSUBSCRIBERS(\"sales\") ++ \"|\" ++ GETSUBSCRIBERS(\"empty\") ++ \"|\" ++ "
         "GETSUBSCRIBERS(\"john\") ++ \"|\" ++ LISTITEM(GETSUBSCRIBERS(\"sales\"), 1) ++ \"|\" ++ "
         "LISTCOUNT(GETSUBSCRIBERS(\"sales\"))",
         "\"ann@example.com\",\"o\"\"hara@example.com\"|||o\"hara@example.com|2", same},
        {"GETMAILBOXES() ++ \"|\" ++ GETMAILSLOTS()",
         "empty, john, mailserver, newsserver, postmaster, sales|empty, john, mailserver, "
         "newsserver, postmaster, sales",
         same},
        {"GETMAILGROUPS()", "Sales Team, East, Support", same},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        EXPECT_EQ(Run(c.script), c.trusted);
        // Picks the trusted value for rows with the marker and the row's own value for the rest.
        EXPECT_EQ(Run(c.script, TScriptTrust::Untrusted),
                  c.untrusted == same ? c.trusted : c.untrusted);
    }
}

TEST_F(ConfigFunctionsTest, TheObjectIsLookedUpBeforeTheOtherArguments) {
    // The assignments inside the arguments show what was evaluated. No mailbox "nobody" and no
    // group "West" exist, so the later arguments are not run and a to f stay empty.
    EXPECT_EQ(Run("GETMAILBOXPROP(\"nobody\", a := \"type\"); SETMAILBOXPROP(\"nobody\", "
                  "b := \"Description\", c := \"x\"); GETGROUPPROP(\"West\", d := 1); "
                  "SETGROUPPROP(\"West\", e := 1, f := 2); \"[\" ++ a ++ b ++ c ++ d ++ e ++ f ++ "
                  "\"]\""),
              "[]");
    // These two functions differ: they evaluate their arguments even though the object does not
    // exist, so g, h and i are set and give "xyz".
    EXPECT_EQ(Run("GETSUBPROP(\"nobody\", g := \"x\", h := \"y\"); GETPOP3PROP(\"nobody\", "
                  "i := \"z\"); g ++ h ++ i"),
              "xyz");
}

TEST_F(ConfigFunctionsTest, WithoutAConfigurationNothingIsRead) {
    // Only the host's pointer is cleared; the configuration itself still exists. The functions
    // have to cope with null and give empty text, leaving just the brackets.
    m_host.config = nullptr;
    EXPECT_EQ(Run("\"[\" ++ GETMAILBOXPROP(\"john\", \"type\") ++ GETMAILBOXES() ++ "
                  "GETSYSTEMVAR(\"sys/localhost\") ++ GETMAILGROUPS() ++ \"]\""),
              "[]");
}

TEST_F(ConfigFunctionsTest, ChangingFunctionsAreRefusedToUntrustedRuns) {
    for (const std::string name :
         {"SETMAILBOXPROP(\"john\", \"Description\", \"x\")",
          "SETGROUPPROP(\"Sales Team\", \"Description\", \"x\")",
          "SETSYSTEMVAR(\"sys/mailslots/john/description\", \"x\")", "CONSOLEMENUCOMMAND(\"x\")"}) {
        SCOPED_TRACE(name);
        // A refusal is a script error, which Run returns as text, so its wording can be searched.
        const std::string result = Run(name, TScriptTrust::Untrusted);
        EXPECT_NE(result.find("is not allowed in an untrusted script"), std::string::npos)
            << result;
        // The part before the bracket is the function's name, such as SETGROUPPROP, and the error
        // must mention it.
        EXPECT_NE(result.find(name.substr(0, name.find('('))), std::string::npos) << result;
    }
    // A refusal must also come before any effect: the description is as SetUp left it and the host
    // has received no command.
    EXPECT_EQ(m_config->FindMailslot("john")->Description(), "John Smith");
    EXPECT_TRUE(m_host.captions.empty());
}

TEST_F(ConfigFunctionsTest, ChangedValuesSurviveAReload) {
    // Mixes valid changes with ones that must have no effect. Numbers and truth values are
    // accepted as text too ("42", "TRUE"), and NOT(1) supplies a false. Without effect are the
    // maintainer, the unknown group "West" and the call with only two arguments. None of these
    // raises an error, and the script's value is empty.
    EXPECT_EQ(Run("SETMAILBOXPROP(\"john\", \"description\", \"John Q. Smith\"); "
                  "SETMAILBOXPROP(\"john\", \"AccMessages\", \"42\"); "
                  "SETMAILBOXPROP(\"john\", \"AccVolume\", 4096); "
                  "SETMAILBOXPROP(\"john\", \"AccWarning\", NOT(1)); "
                  "SETMAILBOXPROP(\"john\", \"MailGroup\", \"east\"); "
                  "SETMAILBOXPROP(\"john\", \"Maintainer\", \"nobody\"); "
                  "SETMAILBOXPROP(\"sales\", \"MailGroup\", \"West\"); "
                  "SETGROUPPROP(\"Sales Team\", \"SendLimitMessages\", 99); "
                  "SETGROUPPROP(\"sales team\", \"MAILBOXLIMITED\", \"TRUE\"); "
                  "SETGROUPPROP(\"Sales Team\", \"Description\"); "
                  "SETSYSTEMVAR(\"sys/mailslots/sales/description\", \"Renamed list\")"),
              "");
    // Fatal, since the checks below would mean nothing if the changes had not been written.
    ASSERT_TRUE(m_config->Save());
    // Replaces the configuration, so everything is looked up again after this line and comes from
    // storage, not from the objects the script changed.
    Open();
    const auto john = m_config->FindMailslot("john");
    EXPECT_EQ(john->Description(), "John Q. Smith");
    EXPECT_EQ(john->m_AccountingMessages, 42);
    EXPECT_EQ(john->m_AccountingVolume, 4096);
    EXPECT_FALSE(john->m_AccountingWarning);
    EXPECT_EQ(john->Maintainer(), "postmaster") << "not a property the script may set";
    // The script gave the group as "east"; the mailbox holds a number, which is turned back into
    // the name "East" here.
    EXPECT_EQ(m_config->MailGroupRoot()->GetNameById(john->MailGroup()), "East");
    EXPECT_EQ(m_config->FindMailslot("sales")->MailGroup(), 0) << "no group of that name";
    EXPECT_EQ(m_config->FindMailslot("sales")->Description(), "Renamed list");
    const auto sales = m_config->MailGroupRoot()->FindByName("Sales Team");
    EXPECT_EQ(sales->m_SendLimitMessages, 99);
    // SetUp had this off, so true can only come from the script's text "TRUE".
    EXPECT_TRUE(sales->m_EnableMailboxLimit);
    EXPECT_EQ(sales->m_Description, "The sales people") << "two arguments change nothing";
}

TEST_F(ConfigFunctionsTest, ConsoleMenuCommandGoesToTheHost) {
    // The function gives no value of its own, and the caption reaches the host unchanged,
    // ampersand included.
    EXPECT_EQ(Run("CONSOLEMENUCOMMAND(\"&Go Online\")"), "");
    EXPECT_EQ(m_host.captions, std::vector<std::string>{"&Go Online"});
}

} // namespace
} // namespace vorlix::script
