// The web administrator's sessions under a hand-moved clock, the setting patterns and the
// rights of posted settings on a scratch configuration, the pages' fixed texts, and the push
// loop with a stand-in live page over a socket pair.
#include "newsweb/adminrouter.h"
#include "newsweb/html.h"
#include "newsweb/httpreq.h"
#include "platform/clock.h"
#include "runtime/serverobjects.h"
#include "storage/config.h"
#include "storage/configmailslot.h"
#include "storage/configproperty.h"
#include "storage/configuser.h"
#include "tests/support/tempdatabase.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace vorlix::newsweb {
namespace {

using namespace std::chrono_literals;

// Every test here works on process-wide state: the installed configuration, the session list and
// the table of admin rights. The fixture therefore clears the last two both before and after each
// test, so neither a session nor a granted right leaks into the next one. The three users cover
// the cases the rights tests need: carol may change descriptions, erin has no privilege at all,
// and boss is the system administrator.
class AdminConfig : public ::testing::Test {
protected:
    void SetUp() override {
        m_config =
            std::make_unique<storage::TConfig>(m_root.Path(), testsupport::QuietEnvironment());
        runtime::SetServerConfig(m_config.get());
        m_carol = AddUser("carol", "pw", storage::kPrivChangeDescriptions);
        m_erin = AddUser("erin", "pw", 0);
        m_admin = AddUser("boss", "pw", storage::kPrivSystemAdministration);
        UserAuthenticators().Clear();
        ClearAdminRightsForTest();
    }

    // The installed pointer is taken back before the configuration is destroyed, so the runtime is
    // never left pointing at a dead object.
    void TearDown() override {
        ClearAdminRightsForTest();
        UserAuthenticators().Clear();
        runtime::SetServerConfig(nullptr);
        m_config.reset();
    }

    // The returned pointer is the same object that was handed to the configuration. Tests pass it
    // on to Apply, so a later change to its m_Privileges counts in the next call.
    std::shared_ptr<storage::TConfigUser>
    AddUser(const std::string& name, const std::string& password, std::int32_t privileges) {
        auto user = std::make_shared<storage::TConfigUser>();
        user->m_Name = name;
        user->m_Description = name + " herself";
        user->m_Password = password;
        user->m_Privileges = privileges;
        m_config->AddUser(user);
        return user;
    }

    // Writing a name to sys/addmailbox creates the slot; the owner is then set on the slot itself.
    // A slot from FindMailslot is handed back with ReleaseMailslot. The ASSERT leaves just this
    // helper when it fails, and the calling test carries on.
    void AddMailbox(const std::string& name, std::int32_t owner) {
        m_config->SetProperty("sys/addmailbox", name, storage::TPropertyCaller::Trusted);
        const auto slot = m_config->FindMailslot(name);
        ASSERT_TRUE(slot);
        slot->m_UserOwner = owner;
        m_config->ReleaseMailslot(slot);
    }

    std::string Get(const std::string& path) {
        return m_config->GetProperty(path, storage::TPropertyCaller::Trusted);
    }

    // Declared before m_config, so it is destroyed after it: the directory outlives the
    // configuration built on its path.
    testsupport::TTempDatabase m_root{"vorlix-adminrouter"};
    std::unique_ptr<storage::TConfig> m_config;
    std::shared_ptr<storage::TConfigUser> m_carol;
    std::shared_ptr<storage::TConfigUser> m_erin;
    std::shared_ptr<storage::TConfigUser> m_admin;
};

// ---- sessions ------------------------------------------------------------------------------

class AdminSessions : public AdminConfig {
protected:
    void SetUp() override {
        AdminConfig::SetUp();
        platform::SetClockForTest(&m_clock);
    }
    // Undone in the reverse order of SetUp. The clock is a member of the fixture, so it has to be
    // uninstalled before the fixture goes away.
    void TearDown() override {
        platform::SetClockForTest(nullptr);
        AdminConfig::TearDown();
    }
    // Starts 20000 whole days after the epoch, well clear of zero, and moves only when a test
    // calls Advance, so expiry can be checked to the minute without waiting.
    platform::ManualClock m_clock{std::chrono::system_clock::time_point{} + 24h * 20000};
};

TEST_F(AdminSessions, KeysAreLongRandomAndOnePerUser) {
    TUserAuthenticatorList& list = UserAuthenticators();
    const std::string carol = list.Login("carol", 20);
    const std::string erin = list.Login("erin", 20);
    for (const std::string& key : {carol, erin}) {
        ASSERT_EQ(key.size(), 32u);
        EXPECT_EQ(key.find_first_not_of("0123456789ABCDEF"), std::string::npos) << key;
    }
    EXPECT_NE(carol, erin);
    // Logging in again (the name in any case) gives the same session.
    EXPECT_EQ(list.Login("CAROL", 20), carol);
    // Three logins but two sessions, because the repeated login of carol reused hers.
    EXPECT_EQ(list.Count(), 2u);
    std::set<std::string> keys;
    for (int i = 0; i < 200; ++i) {
        keys.insert(NewSessionKey());
    }
    // A set drops duplicates, so a size of 200 means that no two of the generated keys were equal.
    EXPECT_EQ(keys.size(), 200u);
    // The user of a key is a copy of the configured user; anything else is the guest.
    EXPECT_EQ(list.UserByKey(carol)->m_Name, "carol");
    EXPECT_EQ(list.UserByKey("")->m_Id, storage::kGuestId);
    EXPECT_EQ(list.UserByKey("127.0.0.1")->m_Id, storage::kGuestId);
    // Login is called for a name that is not configured. Whatever it returns must not resolve to
    // more than the guest.
    EXPECT_EQ(list.UserByKey(list.Login("nobody", 20))->m_Id, storage::kGuestId);
}

TEST_F(AdminSessions, ExpirySlidesWithUseAndPurgeComesADayLater) {
    TUserAuthenticatorList& list = UserAuthenticators();
    const std::string key = list.Login("carol", 20);
    // Every use within the time-out pushes the expiry on.
    for (int i = 0; i < 5; ++i) {
        // Nineteen minutes stay just inside the time-out of 20. Five rounds add up to 95 minutes,
        // far beyond a single time-out, so the session survives only because each Lookup renews
        // it. IsExpired is asked first and must not be what keeps it alive.
        m_clock.Advance(19min);
        EXPECT_FALSE(list.IsExpired(key));
        EXPECT_EQ(list.Lookup(key, 20), "carol");
    }
    // A look-up of 0 minutes (the pages' own) moves nothing.
    m_clock.Advance(19min);
    EXPECT_EQ(list.UserByKey(key)->m_Name, "carol");
    // This makes exactly 20 minutes since the last renewing Lookup, so the limit itself already
    // counts as expired. Had UserByKey renewed the session a minute ago, it would still be valid
    // here.
    m_clock.Advance(1min);
    EXPECT_TRUE(list.IsExpired(key));
    // A Lookup that comes too late returns an empty name and does not revive the session, although
    // it passes 20 minutes; the guest on the next line confirms it.
    EXPECT_EQ(list.Lookup(key, 20), "");
    EXPECT_EQ(list.UserByKey(key)->m_Id, storage::kGuestId);
    // Still there just under a day later; then forgotten: the key is unknown, not expired.
    m_clock.Advance(24h - 1min);
    // The clock is now one minute short of a day past the expiry, and the next step takes it one
    // minute beyond. Between the two the answer turns from true to false, so a false from
    // IsExpired does not by itself mean that the key is valid.
    EXPECT_TRUE(list.IsExpired(key));
    m_clock.Advance(2min);
    EXPECT_FALSE(list.IsExpired(key));
    EXPECT_EQ(list.Count(), 0u);
    // A new login makes a new key.
    EXPECT_NE(list.Login("carol", 20), key);
}

TEST_F(AdminSessions, PreferencesOfTheSessionsUser) {
    // Stored in mixed case and read back below both in lower case and as written, so the case of a
    // preference name must not matter.
    m_config->SetUserProperty(*m_carol, "prefs/ReadMailRows", "35");
    const std::string key = UserAuthenticators().Login("carol", 20);
    // Needed before the free GetUserPref can reach the session list and the configuration. The
    // hooks outlive the test, so they are reset at its end; the checks in between are EXPECTs,
    // which do not return early and skip the reset.
    InstallAdminSeams();
    EXPECT_EQ(UserAuthenticators().GetUserPref(key, "readmailrows"), "35");
    EXPECT_EQ(GetUserPref(key, "ReadMailRows"), "35");
    EXPECT_EQ(UserAuthenticators().GetUserPref("unknown", "readmailrows"), "");
    SetAdminSessionLookup(nullptr);
    SetPropertyReader(nullptr);
}

// ---- posted settings -----------------------------------------------------------------------

TEST(AdminRights, SettingPatterns) {
    // A star stands for exactly one non-empty path segment: it matches neither nothing nor "a/b",
    // and the pattern has to cover the whole path. Case is ignored, and the captured parts come
    // back in lower case, so "Dave" yields "dave".
    struct Case {
        const char* pattern;
        const char* path;
        bool matches;
        std::vector<std::string> parts;
    } cases[] = {
        {"sys/mailslots/*/description", "SYS/Mailslots/Dave/Description", true, {"dave"}},
        {"sys/mailslots/*/description", "sys/mailslots//description", false, {}},
        {"sys/mailslots/*/description", "sys/mailslots/a/b/description", false, {}},
        {"sys/mailslots/*/description", "sys/mailslots/dave/description/x", false, {}},
        {"sys/mailslots/*/subscribers/*/name",
         "sys/mailslots/l/subscribers/a@b/name",
         true,
         {"l", "a@b"}},
        {"sys/localhost", "sys/localhost", true, {}},
        {"sys/localhost", "sys/localhostx", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.path);
        std::vector<std::string> parts;
        EXPECT_EQ(MatchSettingPattern(c.pattern, c.path, parts), c.matches);
        // What a failed match leaves in parts is not checked, so callers should not rely on it.
        if (c.matches) {
            EXPECT_EQ(parts, c.parts);
        }
    }
}

// The lines of a posted body (CR LF between lines) applied to the page for the user.
int Apply(const std::string& body, std::string_view page, const storage::TConfigUser& user) {
    THTTPRequest request;
    request.Method = "POST";
    std::size_t start = 0;
    // The comparison includes the end so that an empty body still adds one empty line, as does the
    // end of a body that closes with CR LF.
    while (start <= body.size()) {
        // A missing CR LF gives npos, which min turns into the end of the body. For "ab\r\ncd" the
        // lines are 0 to 2 and 4 to 6; start then becomes 8, past the size of 6, and the loop
        // ends.
        const std::size_t end = std::min(body.find("\r\n", start), body.size());
        request.FormLines.Add(body.substr(start, end - start));
        start = end + 2;
    }
    return ApplyPostedSettings(request, page, user);
}

TEST_F(AdminConfig, PostedSettingsOnlyWhereTheRightsTableGrantsThem) {
    AddMailbox("dave", m_carol->m_Id);
    AddMailbox("other", m_erin->m_Id);
    // A right joins a page, a setting pattern, a check of the user and the name of a radio group,
    // which is empty for ordinary fields. The check here asks for ownership of the slot and the
    // privilege to change descriptions.
    AddAdminRight({"/slotdescription",
                   "sys/mailslots/*/description",
                   RightOfSlotOwner(storage::kPrivChangeDescriptions),
                   {}});
    // With 0 as the privilege, owning the slot is enough.
    AddAdminRight({"/slotdescription", "sys/mailslots/*/password", RightOfSlotOwner(0), {}});
    const std::string before = Get("sys/localhost");
    const std::string untouched = Get("sys/mailslots/other/description");
    // Makes sure the posted value differs from the present one; otherwise the later check for an
    // unchanged description would prove nothing.
    ASSERT_NE(untouched, "taken");
    // In the field names ".2F" stands for a slash, while the values use ordinary form encoding:
    // "Dave%27s+%7Bbox%7D" is "Dave's {box}".
    const std::string body = "X.sys.2Fmailslots.2Fdave.2Fdescription=Dave%27s+%7Bbox%7D"
                             "&X.sys.2Fmailslots.2Fother.2Fdescription=taken"
                             "&X.sys.2Flocalhost=evil.example"
                             "&X.sys.2Fmailslots.2Fdave.2Fpassword=";
    // The owner with the right: her own slot only, braces made harmless.
    EXPECT_EQ(Apply(body, "/slotdescription", *m_carol), 1);
    EXPECT_EQ(Get("sys/mailslots/dave/description"), "Dave's [box]");
    EXPECT_EQ(Get("sys/mailslots/other/description"), untouched);
    EXPECT_EQ(Get("sys/localhost"), before);
    // The same form posted to another page grants nothing.
    EXPECT_EQ(Apply("X.sys.2Fmailslots.2Fdave.2Fdescription=x", "/slotexpiry", *m_carol), 0);
    // The owner without the privilege, and another user, change nothing.
    m_carol->m_Privileges = 0;
    EXPECT_EQ(Apply("X.sys.2Fmailslots.2Fdave.2Fdescription=x", "/slotdescription", *m_carol), 0);
    EXPECT_EQ(Apply("X.sys.2Fmailslots.2Fdave.2Fdescription=x", "/slotdescription", *m_erin), 0);
    EXPECT_EQ(Get("sys/mailslots/dave/description"), "Dave's [box]");
    // The system administrator changes anything, on any page, braces kept; an empty password
    // field leaves the password alone, and every value of a repeated name is applied in order.
    m_config->SetProperty("sys/mailslots/dave/password", "old", storage::TPropertyCaller::Trusted);
    // Three of the same four fields now count, with the empty password again left out. No right is
    // registered for this page, so the administrator does not depend on the table.
    EXPECT_EQ(Apply(body, "/unlisted", *m_admin), 3);
    EXPECT_EQ(Get("sys/mailslots/dave/description"), "Dave's {box}");
    EXPECT_EQ(Get("sys/mailslots/other/description"), "taken");
    EXPECT_EQ(Get("sys/localhost"), "evil.example");
    {
        const auto dave = m_config->FindMailslot("dave");
        EXPECT_EQ(dave->m_Password, "old");
        m_config->ReleaseMailslot(dave);
    }
    // Two slots are created, then one of them gets an empty description, which makes three. The
    // second line needs the slot from the first, so the order matters. Unlike an empty password,
    // an empty description is applied.
    EXPECT_EQ(Apply("sys/addmailbox=one&sys/addmailbox=two\r\n"
                    "sys/mailslots/one/description=",
                    "/x", *m_admin),
              3);
    EXPECT_TRUE(m_config->FindMailslot("one"));
    EXPECT_TRUE(m_config->FindMailslot("two"));
}

TEST_F(AdminConfig, ARadioGroupsValueNamesTheSettingToSwitchOn) {
    AddMailbox("dave", m_carol->m_Id);
    AddMailbox("other", m_erin->m_Id);
    // The last member names the radio group: a field "keep" carries the setting's encoded name as
    // its value, and that setting is switched to "1". Both slots start at "0" so that a switch is
    // visible.
    AddAdminRight({"/mailboxforwarding", "sys/mailslots/*/storemail", RightOfSlotOwner(0), "keep"});
    m_config->SetProperty("sys/mailslots/dave/storemail", "0", storage::TPropertyCaller::Trusted);
    m_config->SetProperty("sys/mailslots/other/storemail", "0", storage::TPropertyCaller::Trusted);
    EXPECT_EQ(Apply("keep=X.sys.2Fmailslots.2Fdave.2Fstoremail", "/mailboxforwarding", *m_carol),
              1);
    EXPECT_EQ(Get("sys/mailslots/dave/storemail"), "1");
    // Another owner's slot, or the path under another field's name, is not switched.
    EXPECT_EQ(Apply("keep=X.sys.2Fmailslots.2Fother.2Fstoremail&"
                    "other=X.sys.2Fmailslots.2Fdave.2Fstoremail",
                    "/mailboxforwarding", *m_carol),
              0);
    // Checking dave's slot again would show nothing, as it is already "1" from the first post; for
    // that field the count of 0 is the evidence.
    EXPECT_EQ(Get("sys/mailslots/other/storemail"), "0");
}

// ---- pages ---------------------------------------------------------------------------------

TEST(AdminPages, FixedTexts) {
    // An empty name gives the plain login form, while a non-empty one, as below, adds the text
    // about an invalid login.
    const std::string login = LoginPage({}, 20);
    EXPECT_NE(login.find("<TITLE>Login</TITLE>"), std::string::npos);
    EXPECT_NE(login.find("do not access any information for more than <B>20</B> minutes."),
              std::string::npos);
    EXPECT_NE(login.find("<FORM METHOD=POST TARGET=_top ACTION=/$/menu>"), std::string::npos);
    EXPECT_NE(login.find("<FORM METHOD=GET ACTION=/$/menu>"), std::string::npos);
    EXPECT_NE(login.find("VALUE=\"Log in as Guest\""), std::string::npos);
    // A typed name comes back escaped, with the "not valid" text.
    const std::string invalid = LoginPage("a\"><script>", 20);
    EXPECT_NE(invalid.find("not found to be valid.  Please try again."), std::string::npos);
    EXPECT_NE(invalid.find("VALUE=\"a&quot;&gt;&lt;script&gt;\""), std::string::npos);
    // Checks the whole page, so the typed name may not appear raw in any other place either.
    EXPECT_EQ(invalid.find("<script>"), std::string::npos);
    const std::string expired = AuthenticationExpiredPage(1);
    EXPECT_NE(expired.find("<TITLE>Authentication Expired</TITLE>"), std::string::npos);
    EXPECT_NE(expired.find("Login off"), std::string::npos);
    EXPECT_NE(expired.find("more than <B>1</B> \r\nminutes.<P>"), std::string::npos);
    EXPECT_NE(expired.find("<FORM METHOD=POST ACTION=/$/menu>"), std::string::npos);
    EXPECT_NE(ApplicationNotFoundPage("K", "/<x>").find("Application <EM>/&lt;x&gt;</EM> cannot"),
              std::string::npos);
    EXPECT_NE(ApplicationNotVerifiedPage("K", "/server").find("was accessed without valid"),
              std::string::npos);
    // The dial-up page links only an http or https URL, quoted and escaped.
    EXPECT_NE(CausedDialUpPage("http://a.example/?q=\"x\"")
                  .find("<A HREF=\"http://a.example/?q=&quot;x&quot;\">"),
              std::string::npos);
    // The URL has a scheme that is not allowed, so the page must be built without any link.
    EXPECT_EQ(CausedDialUpPage("javascript:alert(1)").find("<A "), std::string::npos);
    EXPECT_NE(CausedDialUpPage("").find("Connecting to the Internet..."), std::string::npos);
}

// Just the Firefox agent gets pushed pages. "Mozilla" also occurs in the MSIE and Chrome agents,
// and Chrome's contains "like Gecko", so neither word can decide the matter alone.
TEST(AdminPages, PushBrowsers) {
    struct Case {
        const char* agent;
        bool push;
    } cases[] = {
        {"Mozilla/5.0 (X11; Linux x86_64; rv:115.0) Gecko/20100101 Firefox/115.0", true},
        {"Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1)", false},
        {"Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120",
         false},
        {"curl/8.0", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.agent);
        EXPECT_EQ(IsPushBrowser(c.agent), c.push);
    }
}

TEST(AdminRoutes, TheTableHoldsEveryPage) {
    // An exact count, so adding or removing a page means changing this number too.
    EXPECT_EQ(AdminRoutes().size(), 42u);
    ASSERT_NE(FindAdminRoute("/status"), nullptr);
    EXPECT_TRUE(FindAdminRoute("/status")->Live);
    EXPECT_TRUE(FindAdminRoute("/activeconnections")->Live);
    EXPECT_FALSE(FindAdminRoute("/server")->Live);
    EXPECT_EQ(FindAdminRoute("/nosuchpage"), nullptr);
    // A generator can be set only for a path already in the table; an unknown path is refused with
    // false rather than added.
    EXPECT_FALSE(SetAdminPageGenerator("/nosuchpage", [](TAdminPageRequest&) { return "x"; }));
}

// ---- the push loop -------------------------------------------------------------------------

TEST(AdminPush, PartsEveryIntervalACommandOnceAndAnEndWhenTheClientLeaves) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    const int server = fds[0];
    const int client = fds[1];
    std::atomic<bool> command{true};
    std::atomic<int> commandsRun{0};
    // Used without a lock: the loop's thread alone touches it until the join, and the test reads
    // it afterwards.
    std::vector<std::chrono::steady_clock::time_point> sent;
    std::thread loop([&] {
        RunPushLoop(
            [&] {
                // A stand-in live page: runs its command when the field is still there.
                if (command.load()) {
                    // The flag is cleared by the third callback, which the loop has to call before
                    // it builds the second page. Otherwise the count would grow with each part.
                    ++commandsRun;
                }
                // The number of parts sent so far numbers the page, starting from 0.
                return std::string("<HTML>page ") + std::to_string(sent.size()) + "</HTML>";
            },
            [&](std::string_view page) {
                sent.push_back(std::chrono::steady_clock::now());
                const std::string part = PushPart(page);
                // Without MSG_NOSIGNAL, writing after the client has closed would raise SIGPIPE
                // and end the test program. A short write is reported as a failure as well.
                return ::send(server, part.data(), part.size(), MSG_NOSIGNAL) ==
                       static_cast<ssize_t>(part.size());
            },
            [&] { command = false; },
            [&](std::chrono::milliseconds wait) {
                // Waits out the interval while watching for the client to leave. Zero bytes from
                // recv mean that the peer has closed, which returns true; having nothing to read
                // gives a negative result and the wait goes on. The do loop looks at least once,
                // even for a wait of zero.
                const auto end = std::chrono::steady_clock::now() + wait;
                do {
                    char c;
                    const ssize_t n = ::recv(server, &c, 1, MSG_DONTWAIT);
                    if (n == 0) {
                        return true;
                    }
                    std::this_thread::sleep_for(10ms);
                } while (std::chrono::steady_clock::now() < end);
                return false;
            });
    });
    // Read until the third part has arrived, then leave.
    std::string received;
    char buffer[4096];
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    // Pages are numbered from 0, so "page 2" is the third. The text is collected across reads
    // because a stream may split or join the parts.
    while (received.find("page 2") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
        const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
        if (n <= 0) {
            break;
        }
        received.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(client);
    // The client's end is closed first, which is what lets the loop finish; joining earlier would
    // hang. The server's end is closed after the join, since the thread uses it until then.
    loop.join();
    ::close(server);
    ASSERT_GE(sent.size(), 3u);
    EXPECT_EQ(commandsRun.load(), 1);
    for (std::size_t i = 1; i < sent.size(); ++i) {
        const auto gap = sent[i] - sent[i - 1];
        // The parts are expected about three seconds apart. The lower bound allows for slight
        // timer differences, the wider upper one for a busy machine.
        EXPECT_GE(gap, 2900ms);
        EXPECT_LT(gap, 4500ms);
    }
    const std::string first = "<HTML>page 0</HTML>";
    EXPECT_TRUE(received.starts_with(PushPart(first))) << received;
    // The length counts the page alone, 19 bytes for "<HTML>page 0</HTML>", without the line break
    // that follows. The boundary comes right after the page, so the browser can tell that the part
    // is complete without waiting for the next one.
    EXPECT_NE(received.find("Content-Length: " + std::to_string(first.size()) + "\r\n\r\n" + first +
                            "\r\n" + std::string(kPushBoundary) + "\r\n"),
              std::string::npos);
}

} // namespace
} // namespace vorlix::newsweb
