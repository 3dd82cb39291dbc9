// POP3 collection accounts: the INI form through a real file (every exported field, the keys
// it leaves out, the zeroed start of an import, the older "KeepLocal" key, the password under
// another LocalHost), the console's two texts and the look-up by account.
#include "storage/configpop3.h"

#include "storage/config.h"
#include "storage/configini.h"
#include "storage/extini.h"

#include "tests/support/tempdatabase.h"

#include <gtest/gtest.h>

#include <string>

namespace vorlix::storage {
namespace {

using testsupport::TTempDatabase;

// Accounts go through the INI form in both directions, and the texts and the look-up are tested on
// objects in memory. An import begins with a zeroed account and lays the keys of the section over
// it, so the tests tell apart a key that is missing, one that cannot be read and one that is never
// exported. kHost is the LocalHost that the password is stored under, and reading it back needs
// the same name.
constexpr const char* kHost = "mail.example.org";

// The numbers, texts and lists are all non-empty or non-zero, so one that is lost comes back as
// the zeroed start and fails the comparison. The password holds a space and a "=" to test the
// value through an INI line.
TConfigPOP3 FullAccount() {
    TConfigPOP3 p;
    p.m_Active = true;
    p.m_Account = "joe@pop.example.net";
    p.m_Password = "pop pass=1";
    p.m_Local = true;
    p.m_LastAttempt = EncodeDate(2023, 12, 31) + EncodeTime(23, 59, 59, 0);
    p.m_LastCollection = EncodeDate(2023, 12, 30) + EncodeTime(8, 0, 0, 0);
    p.m_LeaveOnServer = true;
    p.m_RecipientOption = 2;
    p.m_EnableFilter = true;
    p.m_DeleteUnwantedMail = true;
    p.m_SendMessage = true;
    p.m_Filter = "(Any) Subject = *offer*";
    p.m_FilterSize = 65536;
    p.m_Frequency = 15;
    p.m_Routing = true;
    p.m_RouteOption = 2;
    p.m_Recipients = {"a@office.test", "b@office.test"};
    p.m_Error = 1;
    p.m_SendSummary = true;
    p.m_SummaryTo = "boss@office.test";
    p.m_RcptFields = {"To", "Delivered-To"};
    p.m_AutoDelete = true;
    p.m_AutoDeleteDays = 9;
    return p;
}

class Pop3Ini : public ::testing::Test {
protected:
    std::string Path() const { return m_db.File("export.ini"); }
    // Replaces the file on each call, so a loop can import one text after another with nothing
    // left from the text before.
    std::shared_ptr<TConfigPOP3> Import(const std::string& text) {
        m_db.Write("export.ini", "[POP3Account0]\r\n" + text);
        TConfigINI ini(Path());
        return TConfigPOP3::CreateFromINI("POP3Account0", ini, kHost);
    }

    TTempDatabase m_db;
};

TEST_F(Pop3Ini, RoundTripKeepsTheExportedFields) {
    const TConfigPOP3 account = FullAccount();
    {
        // This writer goes out of scope before the reader below opens the file, so the checks see
        // what was stored and not the lines in memory.
        TConfigINI ini(Path());
        account.SaveToINI("POP3Account0", ini, kHost);
        ini.UpdateFile();
    }
    TConfigINI ini(Path());
    const platform::TStringList* lines = ini.FindSection("POP3Account0");
    ASSERT_TRUE(lines);
    // The two AutoDelete fields are set in the source account, yet come back as false and 0. A
    // missing key of an exported boolean would read true, so the import does not look for
    // AutoDelete as one.
    for (const char* key : {"KeepLocal", "AutoDelete", "AutoDeleteDays"})
        EXPECT_LT(lines->IndexOfName(key), 0) << key << " is not written";
    EXPECT_EQ(ini.ReadString("POP3Account0", "Password", "").front(), '~');

    const auto back = TConfigPOP3::CreateFromINI("POP3Account0", ini, kHost);
    for (const auto& item : TConfigPOP3::StreamItems()) {
        if (item.IniKey() == nullptr)
            continue;
        SCOPED_TRACE(item.m_Name);
        EXPECT_EQ(ItemImages(*back, TItemTable<TConfigPOP3>{item}),
                  ItemImages(account, TItemTable<TConfigPOP3>{item}));
    }
    EXPECT_FALSE(back->m_AutoDelete);
    EXPECT_EQ(back->m_AutoDeleteDays, 0);
    EXPECT_EQ(TConfigPOP3::CreateFromINI("POP3Account0", ini, "other.example.org")->m_Password, "");
}

TEST_F(Pop3Ini, ImportStartsFromZeroNotFromTheCreationValues) {
    const auto p = Import("Account=joe@pop.example.net\r\nError=258\r\nLastAttempt=30/02/2023 "
                          "10:00:00\r\nFilterSize=lots\r\n");
    EXPECT_EQ(p->m_Account, "joe@pop.example.net");
    // A new account may have fields to search for recipients, but none are put in here: the list
    // is just what the file says.
    EXPECT_TRUE(p->m_RcptFields.empty()) << "no RcptFields: an empty list";
    EXPECT_TRUE(p->m_Recipients.empty());
    EXPECT_EQ(p->m_Frequency, 0);
    EXPECT_EQ(p->m_FilterSize, 0) << "not a number: the zero stays";
    EXPECT_EQ(p->m_Error, 2) << "the low byte of 258";
    EXPECT_EQ(p->m_LastAttempt, 0.0) << "an impossible date keeps the zero";
    EXPECT_EQ(p->m_RouteOption, 0);
    EXPECT_TRUE(p->m_Active) << "a missing boolean reads true";
}

TEST_F(Pop3Ini, KeepLocalIsReadAfterRouteOption) {
    struct Case {
        const char* lines;
        std::int32_t routeOption;
    };
    // A KeepLocal that is on, "yes" included, forces RouteOption to 1 wherever it stands in the
    // section. When it is 0 or missing, the RouteOption read before stays, for example 2.
    const Case cases[] = {
        {"RouteOption=2\r\nKeepLocal=1\r\n", 1},
        {"KeepLocal=1\r\nRouteOption=0\r\n", 1},
        {"RouteOption=2\r\n", 2},
        {"RouteOption=2\r\nKeepLocal=0\r\n", 2},
        {"RouteOption=0\r\n", 0},
        {"KeepLocal=yes\r\n", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines);
        EXPECT_EQ(Import(c.lines)->m_RouteOption, c.routeOption);
    }
}

TEST(Pop3Texts, StatusAndDelivery) {
    TConfigPOP3 p;
    // Codes 1 and 2 have words of their own; 3 stands for a value beyond them and falls back to
    // "OK".
    const std::pair<std::uint8_t, const char*> statuses[] = {
        {0, "OK"}, {1, "Account!"}, {2, "Error"}, {3, "OK"}};
    for (const auto& [error, text] : statuses) {
        p.m_Error = error;
        // The cast makes a failure print the code as a number, since a std::uint8_t would be
        // printed as a character.
        EXPECT_EQ(p.GetStatusText(), text) << int(error);
    }
    EXPECT_EQ(p.GetDeliveryText(), "");
    p.m_Recipients = {"a@office.test"};
    EXPECT_EQ(p.GetDeliveryText(), "a@office.test");
    p.m_Recipients = {"a@office.test", "b@office.test", "c"};
    EXPECT_EQ(p.GetDeliveryText(), "a@office.test, b@office.test, c");
    // The recipients are still in place, so this shows that routing takes precedence over them.
    p.m_Routing = true;
    EXPECT_EQ(p.GetDeliveryText(), "Routed");
}

TEST(Pop3Lookup, FindsTheAccountWhateverTheCase) {
    TTempDatabase db;
    TConfig config(db.Path(), testsupport::QuietEnvironment());
    config.WithObjects([](TConfigObjects& o) {
        // The first account does not match, so a look-up that just returned the first entry would
        // fail. The second is stored in mixed case and asked for in another.
        for (const char* name : {"ann@pop.example.net", "Joe@POP.example.net"}) {
            auto p = std::make_shared<TConfigPOP3>();
            p->m_Account = name;
            o.m_POP3Accounts.push_back(p);
        }
    });
    const auto found = config.FindPOP3Account("joe@pop.EXAMPLE.NET");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->m_Account, "Joe@POP.example.net");
    // The text is only the beginning of a stored account name; the match must cover the whole
    // name.
    EXPECT_EQ(config.FindPOP3Account("joe@pop.example"), nullptr);
}

} // namespace
} // namespace vorlix::storage
