// System-variable paths: the text forms, the server's names and commands, mailslot, member,
// schedule and user sub-paths read and written through one table of paths, what each kind of
// caller may read and set, and threads that read and write paths while mailslots are renamed
// and deleted.
#include "storage/configproperty.h"

#include "storage/commalist.h"
#include "storage/config.h"
#include "storage/configschedule.h"
#include "storage/configuser.h"
#include "storage/dates.h"
#include "storage/misc.h"

#include "tests/storage/mailslottestsupport.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace vorlix::storage {
namespace {

using namespace mailslottest;

// A path is taken apart from the left: a prefix chooses between reading alone and writing, the
// next name leads to a server setting, a command or a collection, and what remains names an object
// and its field. Values travel as text in both directions, and a path or value that does not fit
// changes nothing and reads empty, without an exception. The caller passed with each access
// decides about passwords and host paths. Most tests here use the trusted caller, so that these
// limits do not blur the other results.
constexpr TPropertyCaller kTrusted = TPropertyCaller::Trusted;

TEST(PropertyTextForms, ConvertAsTheKindsSay) {
    TConfigLines lines;
    // All three kinds of line end split, and the one at the very end does not add an empty line.
    // The way back ends each line with CR LF, so text with other line ends does not return byte
    // for byte.
    PropertyToStrings(lines, "a\r\nb\rc\nd\r\n");
    EXPECT_EQ(lines, (TConfigLines{"a", "b", "c", "d"}));
    EXPECT_EQ(PropertyFromStrings(lines), "a\r\nb\r\nc\r\nd\r\n");
    PropertyToStrings(lines, "");
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(PropertyFromStrings(lines), "");

    std::int32_t number = 7;
    // The number starts at 7, so the 0 shows that unreadable text is written as zero and does not
    // leave the old value.
    PropertyToInteger(number, "x12");
    EXPECT_EQ(number, 0);
    PropertyToInteger(number, "-42");
    EXPECT_EQ(PropertyFromInteger(number), "-42");

    for (const char* text : {"1", "0", "true", "yes", " 1", "01", ""}) {
        SCOPED_TRACE(text);
        // Starts as the opposite of the expected result, so a conversion that left the flag alone
        // would fail.
        bool flag = !DigitToBool(text);
        PropertyToBoolean(flag, text);
        EXPECT_EQ(flag, std::string_view(text) == "1");
        EXPECT_EQ(PropertyFromBoolean(flag), BoolToDigit(flag));
    }
    EXPECT_EQ(BoolToDigit(true), "1");
    EXPECT_EQ(BoolToDigit(false), "0");
}

class PropertyPaths : public ConfigFixture {
protected:
    std::string Get(const std::string& path, TPropertyCaller caller = kTrusted) {
        return m_config->GetProperty(path, caller);
    }
    void Set(const std::string& path, const std::string& value, TPropertyCaller caller = kTrusted) {
        m_config->SetProperty(path, value, caller);
    }
    // Reads the whole option mask from the object itself, under the mailslot's lock, so that side
    // effects on other bits show which a path for one option would hide.
    std::int32_t Options(const std::string& name) {
        const auto slot = m_config->FindMailslot(name);
        std::lock_guard lock(slot->m_Lock);
        return slot->m_Options;
    }
};

// One walk through the paths: each step writes (when it has a value to write) and then reads.
struct Step {
    const char* m_SetPath; // nullptr: only read
    const char* m_Value;
    const char* m_GetPath;
    const char* m_Want;
};

// The steps share one configuration and build on each other. Where a write must be refused, the
// wanted text is what an earlier step left: "satellite" expects the "direct" written just before
// it.
void Walk(TConfig& config, const std::vector<Step>& steps) {
    for (const Step& step : steps) {
        // Guards both pointers against null, because a std::string must not be made from one;
        // reading steps have neither path nor value to set.
        SCOPED_TRACE(std::string(step.m_SetPath ? step.m_SetPath : "(read)") + " = " +
                     (step.m_Value ? step.m_Value : "") + " / " + step.m_GetPath);
        if (step.m_SetPath != nullptr)
            config.SetProperty(step.m_SetPath, step.m_Value, kTrusted);
        EXPECT_EQ(config.GetProperty(step.m_GetPath, kTrusted), step.m_Want);
    }
}

TEST_F(PropertyPaths, ServerNamesThroughEveryPrefix) {
    // The wanted text of the last step points into a temporary string, which lives until this
    // whole call has returned.
    Walk(*m_config,
         {
             // The three prefixes read the same names; no prefix names nothing.
             {nullptr, nullptr, "sys/localhost", kDefaultLocalHost},
             {nullptr, nullptr, "/sys/localhost", kDefaultLocalHost},
             {nullptr, nullptr, "/localhost", kDefaultLocalHost},
             {nullptr, nullptr, "localhost", ""},
             {nullptr, nullptr, "sys/", ""},
             {nullptr, nullptr, "sys/nosuchname", ""},
             // Only "sys/" writes; capitals in the path do not matter, the value keeps its case.
             {"/localhost", "one.example", "sys/localhost", kDefaultLocalHost},
             {"/sys/localhost", "one.example", "sys/localhost", kDefaultLocalHost},
             {"SYS/LocalHost", "Mail.Example.COM", "/SYS/LOCALHOST", "Mail.Example.COM"},
             // Words: any letter case in, lower case out; another word changes nothing.
             {"sys/networkoption", "DIRECT", "sys/networkoption", "direct"},
             {"sys/networkoption", "satellite", "sys/networkoption", "direct"},
             {"sys/networkoption", "Virtual", "sys/networkoption", "virtual"},
             {"sys/bounceoption", "ReturnReport", "sys/bounceoption", "returnreport"},
             {"sys/bounceoption", "drop", "sys/bounceoption", "returnreport"},
             {"sys/bounceoption", "returntosender", "sys/bounceoption", "returntosender"},
             // Lines split at CR LF, CR or LF; read back each followed by CR LF.
             {"sys/hostaliases", "a.example\r\nb.example\rc.example\nd.example", "sys/hostaliases",
              "a.example\r\nb.example\r\nc.example\r\nd.example\r\n"},
             {"sys/senderbarring", "*@spam.example", "sys/senderbarring", "*@spam.example\r\n"},
             {"sys/senderbarringrcpt", "x\ny", "sys/senderbarringrcpt", "x\r\ny\r\n"},
             {"sys/localareanetwork", "192.168.1.*", "sys/localareanetwork", "192.168.1.*\r\n"},
             {"sys/mailsortingrules", "", "sys/mailsortingrules", ""},
             // Booleans are true only for "1"; integers 0 for text that is no number.
             {"sys/outgoingforward", "1", "sys/outgoingforward", "1"},
             {"sys/outgoingforward", "true", "sys/outgoingforward", "0"},
             {"sys/breakintopartials", "0", "sys/breakintopartials", "0"},
             {"sys/rasscheduleenable", "1", "sys/rasscheduleenable", "1"},
             {"sys/forwardincoming", "1", "sys/forwardincoming", "1"},
             {"sys/maximummessagesize", "2048", "sys/maximummessagesize", "2048"},
             {"sys/maximummessagesize", "big", "sys/maximummessagesize", "0"},
             {"sys/remotesmtp", "relay.example:2525", "sys/remotesmtp", "relay.example:2525"},
             {"sys/outgoingforwarduser", "Out", "sys/outgoingforwarduser", "Out"},
             {"sys/bounceuser", "Keeper", "sys/bounceuser", "Keeper"},
             {"sys/bouncesite", "site.example", "sys/bouncesite", "site.example"},
             {"sys/bounceaddress", "b@site.example", "sys/bounceaddress", "b@site.example"},
             {"sys/mailboxtemplate", "Tpl", "sys/mailboxtemplate", "Tpl"},
             {"sys/rasentry", "Provider", "sys/rasentry", "Provider"},
             {"sys/senderbarringmessage", "Go away", "sys/senderbarringmessage", "Go away"},
             {"sys/forwardincomingto", "all@x.example", "sys/forwardincomingto", "all@x.example"},
             // Read-only names take no write.
             {"sys/schedulecount", "5", "sys/schedulecount", "0"},
             {"sys/mailslotlist", "x", "sys/mailslotlist",
              CommaListText(m_config->MailslotNames()).c_str()},
         });

    const auto settings = m_config->Settings();
    EXPECT_EQ(settings->m_LocalHost, "Mail.Example.COM");
    // The last accepted words were "virtual", kept as 4, and "returntosender", kept as 0; the
    // refused ones in between left no trace.
    EXPECT_EQ(settings->m_NetworkOption, 4);
    EXPECT_EQ(settings->m_BounceOption, 0);
    EXPECT_EQ(settings->m_Aliases,
              (TConfigLines{"a.example", "b.example", "c.example", "d.example"}));
    EXPECT_EQ(settings->m_MaximumMessageSize, 0);
    EXPECT_EQ(settings->m_ForwardIncomingTo, "all@x.example");

    // A stored value outside the words reads empty.
    m_config->ChangeSettings([](TServerSettings& s) {
        // Put in directly, since a write through the path would refuse them. The 9 and the -1 lie
        // on either side of the known range, so both ends of the look-up are tried.
        s.m_NetworkOption = 9;
        s.m_BounceOption = -1;
    });
    EXPECT_EQ(Get("sys/networkoption"), "");
    EXPECT_EQ(Get("sys/bounceoption"), "");
}

TEST_F(PropertyPaths, AServerWriteMarksTheConfigurationChangedAndAWordOutsideDoesNot) {
    // Starts from a saved state; otherwise the check after the two refused writes could not tell
    // whether they had marked anything.
    ASSERT_TRUE(m_config->Save());
    Set("sys/networkoption", "carrier pigeon");
    Set("/sys/localhost", "read.only.example");
    EXPECT_TRUE(m_config->Saved());
    Set("sys/localhost", "saved.example");
    EXPECT_FALSE(m_config->Saved());
    ASSERT_TRUE(m_config->Save());
    // Loads the configuration again from disk, so the host name read next was stored by the Save
    // above.
    Open();
    EXPECT_EQ(Get("/localhost"), "saved.example");
}

TEST_F(PropertyPaths, CommandsAddAndRemoveMailslotsOfSafeNames) {
    Set("sys/addmailbox", "NewBox");
    Set("sys/addmailinglist", "team-list");
    Set("sys/addarchive", "old_mail+2");
    const std::vector<std::string> listed = ReadCommaList(Get("sys/mailslotlist"));
    // The comma list is split again and must give the same names in the same order as the direct
    // call.
    EXPECT_EQ(listed, m_config->MailslotNames());
    for (const auto& [name, type] : std::vector<std::pair<std::string, std::string>>{
             {"newbox", "mailbox"}, {"team-list", "list"}, {"old_mail+2", "archive"}}) {
        SCOPED_TRACE(name);
        EXPECT_NE(std::find(listed.begin(), listed.end(), name), listed.end());
        EXPECT_EQ(Get("sys/mailslots/" + name + "/type"), type);
    }
    // The new mailbox's own file is on disk at once.
    EXPECT_TRUE(platform::FileExists(m_config->HostPath(TConfigMailslot::StoreName("newbox"))));

    // An existing name changes nothing, whatever the command.
    Set("sys/mailslots/newbox/description", "Kept");
    // The name matches the existing mailbox when case is ignored, so the command neither makes a
    // second slot nor turns the first into a list.
    Set("sys/addmailinglist", "NEWBOX");
    EXPECT_EQ(Get("sys/mailslots/newbox/type"), "mailbox");
    EXPECT_EQ(Get("sys/mailslots/newbox/description"), "Kept");

    // Names from outside: letters, digits, ".", "-", "_", "+"; 1 to 64; no leading ".".
    const std::size_t before = m_config->MailslotNames().size();
    const std::vector<std::string> bad = {"",           ".hidden",  "a b",
                                          "../up",      "a/b",      "a\\b",
                                          "semi;colon", "quote\"d", std::string(65, 'x')};
    // The count is compared once after the loop: if one of these names were accepted, the total
    // would be higher. The 65 characters are one more than allowed, and the 64 tried afterwards
    // are the longest that pass.
    for (const std::string& name : bad) {
        SCOPED_TRACE(name);
        Set("sys/addmailbox", name);
    }
    EXPECT_EQ(m_config->MailslotNames().size(), before);
    Set("sys/addmailbox", std::string(64, 'y'));
    EXPECT_TRUE(m_config->FindMailslot(std::string(64, 'y')));

    Set("sys/removemailslot", "NewBox");
    EXPECT_FALSE(m_config->FindMailslot("newbox"));
    EXPECT_EQ(Get("sys/mailslots/newbox/description"), "");
}

TEST_F(PropertyPaths, SchedulesAreAddedFoundByIdAndRemoved) {
    // The value of this command is not used: a text and an empty one both make a schedule with the
    // name "Timed".
    Set("sys/addschedule", "ignored");
    Set("sys/addschedule", "");
    EXPECT_EQ(Get("sys/schedulecount"), "2");
    std::vector<std::int32_t> ids;
    // Paths name a schedule by its id and not by its place in the list, so the ids have to be
    // fetched from the objects first.
    m_config->WithObjects([&ids](const TConfigObjects& objects) {
        for (const auto& schedule : objects.m_RASSchedules) {
            EXPECT_EQ(schedule->m_Name, "Timed");
            ids.push_back(schedule->Fields().m_Id);
        }
    });
    ASSERT_EQ(ids.size(), 2u);
    const std::string first = "sys/schedules/" + std::to_string(ids[0]) + "/";

    Set(first + "Retries", "7");
    EXPECT_EQ(Get(first + "retries"), "7");
    Set(first + "option", "specifictime");
    Set(first + "eventtimeinminutes.once", "10:30:00");
    // Remembered as it reads after a valid write, and compared with itself after the refused one,
    // so the check does not depend on how the time is formatted.
    const std::string once = Get(first + "eventtimeinminutes.once");
    // A time of day out of range changes nothing and raises nothing.
    Set(first + "eventtimeinminutes.once", "25:00:00");
    EXPECT_EQ(Get(first + "eventtimeinminutes.once"), once);
    EXPECT_EQ(Get(first + "nosuchfield"), "");
    // The ids are not predictable, so 12345 may by chance belong to one of the two. In that case
    // its path reads 3, the retries of a new schedule, instead of nothing.
    EXPECT_EQ(Get("sys/schedules/12345/retries"), ids[0] == 12345 || ids[1] == 12345 ? "3" : "");

    // Text that is no number removes nothing (unless a schedule has the id -1).
    Set("sys/removeschedule", "first");
    EXPECT_EQ(Get("sys/schedulecount"), "2");
    Set("sys/removeschedule", std::to_string(ids[0]));
    EXPECT_EQ(Get("sys/schedulecount"), "1");
    // The path of a removed schedule reads empty, like one that never existed.
    EXPECT_EQ(Get(first + "retries"), "");
}

TEST_F(PropertyPaths, UsersPathsReachPreferencesAndReadTheGuestForAnUnknownName) {
    auto bob = std::make_shared<TConfigUser>();
    bob->m_Name = "Bob";
    m_config->AddUser(bob);
    // User and preference names are matched without regard to case, while the value keeps its own.
    Set("sys/users/BOB/prefs/Colour", "Blue");
    EXPECT_EQ(Get("sys/users/bob/prefs/colour"), "Blue");
    // A write names an existing user: an unknown name changes nobody, the guest least of all.
    Set("sys/users/nobody/prefs/colour", "Grey");
    // GetUserProperty takes the part of the path after the user's name. This looks at the guest
    // directly, since a wrong write to an unknown name would end up there.
    EXPECT_EQ(m_config->GetUserProperty(*m_config->GuestUser(), "prefs/colour"), "");
    EXPECT_EQ(Get("sys/users/nobody/prefs/colour"), "");
    // The guest by its own name; an unknown name reads the guest's values.
    Set("sys/users/" + m_config->GuestUser()->m_Name + "/prefs/colour", "Green");
    EXPECT_EQ(m_config->GetUserProperty(*m_config->GuestUser(), "prefs/colour"), "Green");
    // The read under "nobody" above was empty only because the guest had no colour yet; now that
    // it has, another unknown name shows it.
    EXPECT_EQ(Get("sys/users/someoneelse/prefs/colour"), "Green");
    EXPECT_EQ(Get("sys/users/bob"), "");
}

class MailslotPaths : public PropertyPaths {
protected:
    void SetUp() override {
        // The base class must run first, because Add needs the open configuration.
        PropertyPaths::SetUp();
        Add("team", TConfigMailslot::kMailingList);
        Add("box", TConfigMailslot::kMailbox);
    }
};

TEST_F(MailslotPaths, FieldsReadAndWritten) {
    {
        // These fields cannot be set through a path: the walk below tries it for mailgroup and
        // lastcollection and must find 3 and 45000.5 unchanged. The block gives up the lock before
        // the walk starts on the same mailslot.
        const auto team = m_config->FindMailslot("team");
        std::lock_guard lock(team->m_Lock);
        team->m_LastLogin = 45000.5;
        team->m_MailGroup = 3;
        team->m_AccountingMessages = 11;
        team->m_AccountingVolume = 12345;
    }
    // The password reads empty even for the trusted caller, so whether it was stored is checked on
    // the object afterwards. For nextdigest, text that is no date and a 31 February keep the
    // previous value, whereas the 1985 date is accepted and only its reading is suppressed.
    Walk(*m_config,
         {
             {nullptr, nullptr, "sys/mailslots/team/type", "list"},
             {"sys/mailslots/team/type", "mailbox", "sys/mailslots/team/type", "list"},
             {"sys/mailslots/team/visibility", "PUBLIC", "sys/mailslots/team/visibility", "public"},
             {"sys/mailslots/team/visibility", "secret", "sys/mailslots/team/visibility", "public"},
             {"sys/mailslots/team/password", "Pw-1", "sys/mailslots/team/password", ""},
             {"sys/mailslots/team/storemail", "0", "sys/mailslots/team/storemail", "0"},
             {"sys/mailslots/team/enableforwarding", "1", "sys/mailslots/team/enableforwarding",
              "1"},
             {"sys/mailslots/team/aliases", "t1\nt2", "sys/mailslots/team/aliases", "t1\r\nt2\r\n"},
             {"sys/mailslots/team/Description", "The Team", "/mailslots/TEAM/description",
              "The Team"},
             {"sys/mailslots/team/maintainer", "Ann@X.example", "sys/mailslots/team/maintainer",
              "Ann@X.example"},
             {"sys/mailslots/team/filter", "(Any) Subject = *x*", "sys/mailslots/team/filter",
              "(Any) Subject = *x*"},
             {"sys/mailslots/team/moderator", "mod@x.example", "sys/mailslots/team/moderator",
              "mod@x.example"},
             {"sys/mailslots/team/replyto", "team@x.example", "sys/mailslots/team/replyto",
              "team@x.example"},
             {"sys/mailslots/team/tag", "-- \r\nTeam", "sys/mailslots/team/tag", "-- \r\nTeam\r\n"},
             {"sys/mailslots/team/tagfile", "tags\\team.txt", "sys/mailslots/team/tagfile",
              "tags\\team.txt"},
             {"sys/mailslots/team/defaultmessage", "Hello", "sys/mailslots/team/defaultmessage",
              "Hello"},
             {"sys/mailslots/team/digesttime", "7", "sys/mailslots/team/digesttime", "7"},
             {"sys/mailslots/team/digestsize", "x", "sys/mailslots/team/digestsize", "0"},
             {"sys/mailslots/team/nextdigest", "05/06/2001 10:20:30",
              "sys/mailslots/team/nextdigest", "05/06/2001 10:20:30"},
             {"sys/mailslots/team/nextdigest", "not a date", "sys/mailslots/team/nextdigest",
              "05/06/2001 10:20:30"},
             {"sys/mailslots/team/nextdigest", "31/02/2001 10:20:30",
              "sys/mailslots/team/nextdigest", "05/06/2001 10:20:30"},
             // Before 1 January 1990 a date reads empty.
             {"sys/mailslots/team/nextdigest", "01/01/1985 00:00:00",
              "sys/mailslots/team/nextdigest", ""},
             {"sys/mailslots/team/expirehours", "48", "sys/mailslots/team/expirehours", "48"},
             {"sys/mailslots/team/expireforward", "keep@x.example",
              "sys/mailslots/team/expireforward", "keep@x.example"},
             {"sys/mailslots/team/gatewaydirectory", "spool\\team\\",
              "sys/mailslots/team/gatewaydirectory", "spool\\team\\"},
             {"sys/mailslots/team/mailgroup", "9", "sys/mailslots/team/mailgroup", "3"},
             {"sys/mailslots/team/lastcollection", "1", "sys/mailslots/team/lastcollection",
              "45000.5"},
             {nullptr, nullptr, "sys/mailslots/team/accmessages", "11"},
             {nullptr, nullptr, "sys/mailslots/team/accvolume", "12345"},
             {"sys/mailslots/team/welcometemplate", "Welcome\nto the team",
              "sys/mailslots/team/welcometemplate", "Welcome\r\nto the team\r\n"},
             {"sys/mailslots/team/autorespondertext", "Away",
              "sys/mailslots/team/autorespondertext", "Away\r\n"},
             // Names that name nothing, mailslots that do not exist, paths without a field.
             {"sys/mailslots/team/nosuchfield", "x", "sys/mailslots/team/nosuchfield", ""},
             {"sys/mailslots/nosuchslot/description", "x", "sys/mailslots/nosuchslot/description",
              ""},
             {nullptr, nullptr, "sys/mailslots/team", ""},
             {nullptr, nullptr, "sys/mailslots/team/", ""},
             {nullptr, nullptr, "sys/mailslots//description", ""},
             {nullptr, nullptr, "sys/elsewhere/team/description", ""},
         });

    const auto team = m_config->FindMailslot("team");
    std::lock_guard lock(team->m_Lock);
    // The lock is held for these direct reads of the fields, as they do not go through a path.
    EXPECT_EQ(team->m_Password, "Pw-1");
    EXPECT_EQ(team->m_ObjectType, TConfigMailslot::kMailingList);
    EXPECT_EQ(team->m_AlternativeNames, (TConfigLines{"t1", "t2"}));
    // Confirms that the early date is really stored although its path gave an empty text.
    EXPECT_EQ(team->m_NextDigest, EncodeDate(1985, 1, 1));
    // The welcome text lives in a file named after the mailslot and not in a field, so its write
    // is confirmed on disk.
    EXPECT_TRUE(platform::FileExists(
        m_config->HostPath(TConfigMailslot::TemplateFile(TMailslotTemplate::Welcome, "team"))));
}

TEST_F(MailslotPaths, AWriteReachesTheMailslotsOwnFile) {
    Set("sys/mailslots/team/description", "On disk");
    Set("sys/mailslots/team/mlmoderated", "1");
    // A second object is loaded from the store with no Save in between, so each path write must
    // have reached the file by itself.
    const auto loaded = TConfigMailslot::CreateFromStore(m_db.Path(), "team");
    std::lock_guard lock(loaded->m_Lock);
    EXPECT_EQ(loaded->m_Description, "On disk");
    EXPECT_NE(loaded->m_Options & TConfigMailslot::kMLModerated, 0);
}

TEST_F(MailslotPaths, MemberListsFilledFromQuotedPieces) {
    // Commas, spaces, semicolons and line ends all separate the members. Quotes keep the space in
    // "bob smith" and disappear, and what follows directly after them, "@y.example", still belongs
    // to the same piece.
    Set("sys/mailslots/team/members", "ann@x.example, \"bob smith\"@y.example;carl@z.example\r\n");
    EXPECT_EQ(Get("sys/mailslots/team/members"),
              "ann@x.example\r\nbob smith@y.example\r\ncarl@z.example\r\n");
    EXPECT_EQ(Get("sys/mailslots/team/subscribers/carl@z.example/email"), "carl@z.example");
    // "forwardto" is written for mailboxes and the postmaster only.
    Set("sys/mailslots/team/forwardto", "dan@x.example");
    // The write was ignored, so this still gives the three members. The two names differ in form:
    // forwardto has no line end after the last address, while members ends each line with one.
    EXPECT_EQ(Get("sys/mailslots/team/forwardto"),
              "ann@x.example\r\nbob smith@y.example\r\ncarl@z.example");
    Set("sys/mailslots/box/forwardto", "one@x.example two@y.example");
    EXPECT_EQ(Get("sys/mailslots/box/forwardto"), "one@x.example\r\ntwo@y.example");
    EXPECT_EQ(Get("sys/mailslots/box/members"), "one@x.example\r\ntwo@y.example\r\n");
    // An empty value clears the list, and both names show it because they read the same members.
    Set("sys/mailslots/box/members", "");
    EXPECT_EQ(Get("sys/mailslots/box/forwardto"), "");

    Set("sys/mailslots/team/administrators", "boss@x.example;\"deputy\"@x.example");
    EXPECT_EQ(Get("sys/mailslots/team/administrators"), "boss@x.example\r\ndeputy@x.example\r\n");

    // The address is stored in lower case and found that way, and the removal below matches in
    // spite of its capitals. A new member goes to the end, so the order of the others remains.
    Set("sys/mailslots/team/addsubscriber", "Eve@X.example");
    EXPECT_EQ(Get("sys/mailslots/team/subscribers/eve@x.example/email"), "eve@x.example");
    Set("sys/mailslots/team/removesubscriber", "ANN@x.example");
    EXPECT_EQ(Get("sys/mailslots/team/subscribers/ann@x.example/email"), "");
    EXPECT_EQ(Get("sys/mailslots/team/members"),
              "bob smith@y.example\r\ncarl@z.example\r\neve@x.example\r\n");
}

TEST_F(MailslotPaths, OptionsAndTheReplyToGroup) {
    const std::string base = "sys/mailslots/team/";
    Set(base + "mlmoderated", "1");
    // Compares the whole mask, so the write must not have set another bit as well.
    EXPECT_EQ(Options("team"), TConfigMailslot::kMLModerated);
    // Names that share a mask read the same bit.
    Set(base + "mlreplytolist", "1");
    EXPECT_EQ(Get(base + "arlimitmembership"), "1");
    EXPECT_EQ(Get(base + "mlreplytodefault"), "0");

    Set(base + "mlreplytoother", "0");
    // 0x580 covers the bits 0x400, 0x100 and 0x80, which together express where replies go. Here
    // 0x100 is clear and the other two are set.
    EXPECT_EQ(Options("team") & 0x580, 0x480);
    EXPECT_EQ(Get(base + "mlreplytodefault"), "0");
    Set(base + "mlreplytoauthor", "1");
    // Writing one name of the group can move the others too: with the author chosen the three bits
    // go from 0x480 to 0x400.
    EXPECT_EQ(Options("team") & 0x580, 0x400);
    Set(base + "mlreplytodefault", "1");
    // The default is the state with all three bits clear, and it reads 1 only then. Writing 0 to
    // it below sets all three, giving 0x580.
    EXPECT_EQ(Options("team") & 0x580, 0);
    EXPECT_EQ(Get(base + "mlreplytodefault"), "1");
    Set(base + "mlreplytodefault", "0");
    EXPECT_EQ(Options("team") & 0x580, 0x580);
    // The moderation bit lies outside the group and must have survived all the writes to it.
    EXPECT_EQ(Options("team") & TConfigMailslot::kMLModerated, TConfigMailslot::kMLModerated);

    // The archive's names on the same bits are plain options.
    Set(base + "arlimitmembership", "1");
    Set(base + "arlimitadministration", "0");
    Set(base + "arindexdate", "1");
    EXPECT_EQ(Options("team") & 0x580, 0x480);

    const struct {
        const char* m_Name;
        std::int32_t m_Mask;
    } masks[] = {{"mlsecure", 0x1000000},
                 {"mbautoresponder", 0x10000000},
                 {"mbgatewayka9qpegasus", 0x8000000},
                 {"ardefault", 0x2000},
                 {"mldigestcontents", 0x40000},
                 {"mbexpireforward", 0x2000000}};
    for (const auto& option : masks) {
        SCOPED_TRACE(option.m_Name);
        Set(base + option.m_Name, "1");
        EXPECT_EQ(Options("team") & option.m_Mask, option.m_Mask);
        EXPECT_EQ(Get(base + option.m_Name), "1");
        // Anything but "1" counts as false, so "yes" clears the bit that was just set.
        Set(base + option.m_Name, "yes");
        EXPECT_EQ(Options("team") & option.m_Mask, 0);
    }
}

TEST_F(MailslotPaths, MembersAndTheTwoTemplates) {
    Set("sys/mailslots/team/addsubscriber", "ann@x.example");
    const std::string ann = "sys/mailslots/team/subscribers/ann@x.example/";
    // The paths are built from temporary strings whose pointers stay valid until Walk has
    // returned. Join dates are written as text but read as a day number: 2 January 2000 at noon is
    // 36527.5, half a day past 36527. The names .default and .guest reach the mailslot's two
    // templates, and the guest's name keeps reading "?" whatever is written.
    Walk(*m_config,
         {
             {(ann + "Name").c_str(), "Ann A.", (ann + "name").c_str(), "Ann A."},
             {(ann + "replyto").c_str(), "ann@home.example", (ann + "replyto").c_str(),
              "ann@home.example"},
             {(ann + "volume").c_str(), "12", (ann + "volume").c_str(), "12"},
             {(ann + "limit").c_str(), "many", (ann + "limit").c_str(), "0"},
             {(ann + "details").c_str(), "Sales", (ann + "details").c_str(), "Sales"},
             {(ann + "filter").c_str(), "(All)", (ann + "filter").c_str(), "(All)"},
             {(ann + "password").c_str(), "Secret-9", (ann + "password").c_str(), "Secret-9"},
             {(ann + "joindate").c_str(), "02/01/2000 12:00:00", (ann + "joindate").c_str(),
              "36527.5"},
             {(ann + "joindate").c_str(), "garbage", (ann + "joindate").c_str(), "36527.5"},
             {(ann + "postdate").c_str(), "03/01/2000 00:00:00", (ann + "postdate").c_str(),
              "36528"},
             {(ann + "nosuchname").c_str(), "1", (ann + "nosuchname").c_str(), ""},
             {nullptr, nullptr, "sys/mailslots/team/subscribers/nobody@x.example/name", ""},
             {nullptr, nullptr, "sys/mailslots/team/subscribers/ann@x.example", ""},
             {"sys/mailslots/team/subscribers/.default/sfdigest", "1",
              "sys/mailslots/team/subscribers/.default/sfdigest", "1"},
             {"sys/mailslots/team/subscribers/.guest/name", "Visitor",
              "sys/mailslots/team/subscribers/.guest/name", "?"},
             {"sys/mailslots/team/subscribers/.guest/limit", "5",
              "sys/mailslots/team/subscribers/.guest/limit", "5"},
         });
    const auto team = m_config->FindMailslot("team");
    {
        // Looks at the two template objects themselves, to show that the writes went there and not
        // to a member with such an address.
        std::lock_guard lock(team->m_Lock);
        EXPECT_TRUE(team->m_DefaultSubscriber.HasFlag(kSfDigest));
        EXPECT_EQ(team->m_GuestSubscriber.m_Limit, 5);
    }

    // The thirteen flags, each on its own bit.
    for (const TSubscriberFlag& flag : SubscriberFlags()) {
        SCOPED_TRACE(flag.m_PathName);
        // The member object is fetched once per flag and used on both sides of the write; the path
        // must change this same object and not a copy.
        const auto member = team->FindSubscriber("ann@x.example");
        {
            std::lock_guard lock(team->m_Lock);
            // Cleared before each flag, so the final comparison with a single bit also proves that
            // no other flag was set. The lock ends with the block, before Set works on the same
            // mailslot.
            member->m_Flags = 0;
        }
        Set(ann + flag.m_PathName, "1");
        EXPECT_EQ(Get(ann + flag.m_PathName), "1");
        std::lock_guard lock(team->m_Lock);
        EXPECT_EQ(member->m_Flags, flag.m_Bit);
    }
}

TEST_F(MailslotPaths, CallersSeeAndSetWhatTheyMay) {
    Set("sys/mailslots/team/addsubscriber", "ann@x.example");
    const std::string password = "sys/mailslots/team/subscribers/ann@x.example/password";
    Set(password, "Secret-9");
    // Gives both host paths a known value, so a refused write shows as this text and not as an
    // empty one.
    Set("sys/mailslots/team/tagfile", "start.txt");
    Set("sys/mailslots/team/gatewaydirectory", "start\\");

    // Sight of passwords and the right to set host paths are separate permissions: the privileged
    // web caller has the second without the first.
    struct Case {
        TPropertyCaller m_Caller;
        const char* m_What;
        bool m_SeesPassword;
        bool m_SetsHostPaths;
    };
    const Case cases[] = {
        {TPropertyCaller::Trusted, "trusted", true, true},
        {TPropertyCaller::WebPrivileged, "web, privilege 1", false, true},
        {TPropertyCaller::WebUser, "web user", false, false},
        {TPropertyCaller::Untrusted, "untrusted script", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_What);
        EXPECT_EQ(Get(password, c.m_Caller), c.m_SeesPassword ? "Secret-9" : "");

        // Samples of paths that leave the database folder: from the root, upwards at the start or
        // in the middle, through a network share and with a drive letter. Slashes of both kinds
        // occur.
        for (const char* path :
             {"/etc/passwd", "..\\x", "a/../../b", "\\\\host\\share\\f", "c:\\boot.ini"}) {
            SCOPED_TRACE(path);
            Set("sys/mailslots/team/tagfile", path, c.m_Caller);
            // Read back as the trusted caller, so the result depends on the write alone. The field
            // is then reset, otherwise an accepted path would still stand there when the next one
            // is tried.
            EXPECT_EQ(Get("sys/mailslots/team/tagfile"), c.m_SetsHostPaths ? path : "start.txt");
            Set("sys/mailslots/team/tagfile", "start.txt");
        }
        // A name below the database directory is any caller's to set.
        Set("sys/mailslots/team/tagfile", "tags\\team.txt", c.m_Caller);
        EXPECT_EQ(Get("sys/mailslots/team/tagfile"), "tags\\team.txt");
        Set("sys/mailslots/team/tagfile", "start.txt");

        // This field is stricter than tagfile: even a directory below the database folder is
        // refused from a caller who may not set host paths.
        Set("sys/mailslots/team/gatewaydirectory", "spool\\in\\", c.m_Caller);
        EXPECT_EQ(Get("sys/mailslots/team/gatewaydirectory"),
                  c.m_SetsHostPaths ? "spool\\in\\" : "start\\");
        Set("sys/mailslots/team/gatewaydirectory", "start\\");
    }
}

// Eight threads read and write paths of mailslots while another adds, renames and deletes
// them (run clean under ThreadSanitizer too).
TEST_F(PropertyPaths, ThreadsReadAndWritePathsWhileMailslotsComeAndGo) {
    for (int i = 0; i < 4; ++i)
        Add("slot" + std::to_string(i), TConfigMailslot::kMailingList);
    // Each round takes a slot through a rename, a removal and a new start under its old name, so
    // all four names exist again when the thread ends. The schedule added per round makes 20 in
    // total.
    std::thread changer([&] {
        for (int round = 0; round < 20; ++round) {
            const std::string name = "slot" + std::to_string(round % 4);
            m_config->RenameMailslot(name, name + "x");
            m_config->SetProperty("sys/removemailslot", name + "x", kTrusted);
            m_config->SetProperty("sys/addmailinglist", name, kTrusted);
            m_config->SetProperty("sys/addschedule", "", kTrusted);
        }
    });
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            // The 36 turns run six times through the six kinds of access. Nothing is checked
            // inside the threads, because a slot may be missing at any moment and such a call then
            // has no effect.
            for (int i = 0; i < 36; ++i) {
                // Adding the thread number to the turn makes neighbouring threads work on
                // different slots in the same turn and meet on shared ones over time.
                const std::string slot = "sys/mailslots/slot" + std::to_string((t + i) % 4) + "/";
                const std::string member = "m" + std::to_string(t) + "@x.example";
                switch (i % 6) {
                case 0:
                    m_config->SetProperty(slot + "addsubscriber", member, kTrusted);
                    break;
                case 1:
                    m_config->SetProperty(slot + "subscribers/" + member + "/sfdigest", "1",
                                          TPropertyCaller::WebUser);
                    break;
                case 2:
                    m_config->GetProperty(slot + "members", TPropertyCaller::Untrusted);
                    m_config->GetProperty("/mailslotlist", TPropertyCaller::Untrusted);
                    break;
                case 3:
                    m_config->SetProperty(slot + "description", "d" + std::to_string(i),
                                          TPropertyCaller::WebPrivileged);
                    m_config->SetProperty(slot + "mlreplytoauthor", "1", kTrusted);
                    break;
                case 4:
                    m_config->SetProperty("sys/localhost", "h" + std::to_string(t) + ".example",
                                          kTrusted);
                    m_config->GetProperty("sys/schedulecount", kTrusted);
                    break;
                default:
                    m_config->GetProperty(slot + "subscribers/" + member + "/password", kTrusted);
                    // Replaces the whole member list, so it also drops members that other threads
                    // have added. Their next access by address may therefore find nobody, which
                    // must be harmless.
                    m_config->SetProperty(slot + "members", member + " other@x.example", kTrusted);
                    break;
                }
            }
        });
    }
    // All threads are joined before the checks, so these see the final state; a std::thread that
    // is destroyed while still joinable ends the program.
    changer.join();
    for (auto& thread : threads)
        thread.join();
    // One schedule for each round of the changer; a lower number would mean that an addition was
    // lost among the parallel accesses.
    EXPECT_EQ(Get("sys/schedulecount"), "20");
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(Get("sys/mailslots/slot" + std::to_string(i) + "/type"), "list");
}

} // namespace
} // namespace vorlix::storage
