// The web administrator's page toolkit: encodings, query parameters and the link checksum,
// every fragment against its expected text, the form controls over a fake property reader,
// the title bar over a fake session list, and the directory listing of a scratch folder.
// Python's html.parser reads the hostile cases in web_pycheck.py.
#include "newsweb/html.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <utime.h>

#include "platform/clock.h"
#include "platform/process.h"
#include "storage/dates.h"
#include "storage/misc.h"
#include "tests/support/tempfolder.h"

using namespace vorlix::newsweb;
namespace storage = vorlix::storage;

namespace {

// Stands in for the property store. A path that is missing from the map reads as an empty string,
// the same as a stored empty value, and paths must match exactly, including case.
class TFakeProperties final : public TPropertyReader {
public:
    std::string GetProperty(const std::string& path) override {
        const auto found = values.find(path);
        return found == values.end() ? std::string() : found->second;
    }
    std::map<std::string, std::string> values;
};

// An unknown key yields a newly made guest and not null, so the code under test has a user to read
// even without a session. The guest isn't added to the map.
class TFakeSessions final : public TAdminSessionLookup {
public:
    std::shared_ptr<const storage::TConfigUser> UserByKey(const std::string& key) override {
        const auto found = users.find(key);
        if (found != users.end())
            return found->second;
        return std::make_shared<storage::TConfigUser>(storage::TConfigUser::CreateGuest());
    }
    std::map<std::string, std::shared_ptr<const storage::TConfigUser>> users;
};

// Installs the fakes for one test.
class HTMLToolkit : public ::testing::Test {
protected:
    // The toolkit is given raw pointers to the fixture's own members. They stay owned by the
    // fixture, so tests may fill the maps after this point and the toolkit sees the change.
    void SetUp() override {
        SetPropertyReader(&m_properties);
        SetAdminSessionLookup(&m_sessions);
    }
    // Googletest runs this even after a failed ASSERT in the test body. The pointers must go
    // before the fixture is destroyed, or later tests would reach dead members through them.
    void TearDown() override {
        SetPropertyReader(nullptr);
        SetAdminSessionLookup(nullptr);
    }
    // The name is "smith" for every user made here; tests tell users apart by key, description and
    // preferences. Adding the same key again replaces the earlier user.
    void AddUser(const std::string& key, const std::string& description,
                 std::vector<std::string> prefs = {}) {
        auto user = std::make_shared<storage::TConfigUser>();
        user->m_Name = "smith";
        user->m_Description = description;
        user->m_Prefs = std::move(prefs);
        m_sessions.users[key] = user;
    }

    TFakeProperties m_properties;
    TFakeSessions m_sessions;
};

// The link with its random "cx" value replaced by "??".
std::string WithoutCx(std::string link) {
    const std::size_t p = link.rfind("cx=");
    if (p != std::string::npos && p + 5 <= link.size())
        link.replace(p + 3, 2, "??");
    return link;
}

} // namespace

// ---- encodings ---------------------------------------------------------------------------

TEST(HTMLEncodings, XNames) {
    // Rows are checked in both directions, so the two forms must be exact inverses. A name made of
    // letters, digits and dots passes unchanged. Any other character switches the whole name to
    // the "X." form, where a byte is written as a dot and two hex digits: "/" is 2F and gives
    // ".2F".
    struct Case {
        const char* plain;
        const char* encoded;
    } cases[] = {
        {"sys/mailslots/postmaster/description", "X.sys.2Fmailslots.2Fpostmaster.2Fdescription"},
        {"readme.txt", "readme.txt"},
        {"a.b c", "X.a.2Eb.20c"}, // once encoded, "." is encoded too
        {"", ""},
        {"\xE9t\xE9", "X..E9t.E9"},
        {"a&b=c", "X.a.26b.3Dc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.plain);
        EXPECT_EQ(EncodeXName(c.plain), c.encoded);
        EXPECT_EQ(DecodeXName(c.encoded), c.plain);
    }
    // A text of letters, digits and dots that begins with "X." is still decoded.
    EXPECT_EQ(DecodeXName("X.41B"), "41B");
    // The "X." prefix is dropped, "file" is copied, and ".41" is the byte 0x41, which is "A".
    EXPECT_EQ(DecodeXName("X.file.41"), "fileA");
    EXPECT_EQ(DecodeXName("X."), "");
    EXPECT_EQ(DecodeXName("X.a.4"), "a.4"); // a cut escape stays
    // The prefix is matched with its case, so a small "x" leaves the text alone, escape included.
    EXPECT_EQ(DecodeXName("x.41"), "x.41");
    EXPECT_EQ(DecodeXName("X"), "X");
}

// The encoders differ in where their result may stand: in a query, in a path, in element text or
// in a quoted attribute. The tests pin which characters each one leaves alone, because swapping
// one for another would break the surrounding markup or address.
TEST(HTMLEncodings, URLAndHTMLForms) {
    // "+" becomes a space, %41 is "A" and %2F is "/". The last "%" has no digits after it and
    // stays as it is.
    EXPECT_EQ(URLDecode("a+b%41%2Fc%"), "a bA/c%");
    EXPECT_EQ(URLDecode("%2541"), "%41"); // one decoding only
    EXPECT_EQ(URLDecode("%4"), "%4");
    // A space is written as %20, not "+", and a real "+" as %2B, so that decoding can't mistake
    // one for the other.
    EXPECT_EQ(URLEncode("a b&c=d+e%f/g.h-i_j\"<>'"), "a%20b%26c%3Dd%2Be%25f%2Fg.h-i_j%22%3C%3E%27");
    // Slashes stay because they separate the path's parts, while "#" has to be encoded or a
    // browser would start a fragment there.
    EXPECT_EQ(URLEncodePath("/my docs/a#b"), "/my%20docs/a%23b");
    // The round trip covers text that already looks encoded, bytes above 127, a control character
    // and the empty string.
    for (const char* text : {"a&b", "100% sure", "x+y=z", "\xC3\xA9\x01", ""}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(URLDecode(URLEncode(text)), text);
    }
    EXPECT_EQ(HTMLEncodeAll("a b<1>"), "a&#32;b&#60;1&#62;");
    // The byte must be read as unsigned: 0xE9 is 233, but as a signed char it would come out as
    // -23.
    EXPECT_EQ(HTMLEncodeAll("\xE9"), "&#233;");
    // Double quotes pass through, so this form suits element text and not a quoted attribute.
    EXPECT_EQ(HTMLEscape("<a href=\"x\">Tom & 'Jerry'</a>"),
              "&lt;a href=\"x\"&gt;Tom &amp; 'Jerry'&lt;/a&gt;");
    // Double quotes are encoded here but the apostrophe is not, so the result has to be put
    // between double quotes.
    EXPECT_EQ(HTMLAttribute("\"<&>'"), "&quot;&lt;&amp;&gt;'");
    // Only tags are removed; character references stay. In the next two checks an unclosed "<"
    // takes the rest of the text with it, while a lone ">" is ordinary text.
    EXPECT_EQ(StripTags("<B>Main</B>&nbsp;<I>Menu"), "Main&nbsp;Menu");
    EXPECT_EQ(StripTags("a<b"), "a");
    EXPECT_EQ(StripTags("a > b"), "a > b");
}

// ---- query parameters and the link checksum ----------------------------------------------

TEST(HTMLLinks, GetParam) {
    // Parameters are looked for only after a "?", so "slot=1" alone finds nothing. Names match in
    // any case, the value ends at the next "&", and a missing parameter can't be told from an
    // empty one, as both give an empty string.
    struct Case {
        const char* url;
        const char* name;
        const char* value;
    } cases[] = {
        {"/$/mailbox?slot=Smith&amp;auth=1A", "slot", "Smith"},
        {"/$/mailbox?auth=1A&amp;slot=Smith", "slot", "Smith"}, // after "&amp;"
        {"/$/mailbox?auth=1A&slot=Smith&page=2", "SLOT", "Smith"},
        {"/$/mailbox?xslot=1&slot=2", "slot", ""}, // the first occurrence ends a longer name
        {"slot=1", "slot", ""},
        {"/$/menu", "auth", ""},
        {"/$/menu?auth=", "auth", ""},
        {"/$/x?a=1&a=2", "a", "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(GetParam(c.url, c.name), c.value);
    }
}

// An existing parameter is taken out and the new one goes to the end, so the order can change:
// "auth=1&slot=a" with auth set to 2 gives "slot=a&amp;auth=2". The separator written is "&amp;",
// since the result is meant for HTML, but a "?" or "&" already at the end of the URL is used as it
// is.
TEST(HTMLLinks, SetParam) {
    struct Case {
        const char* url;
        const char* name;
        const char* value;
        const char* result;
    } cases[] = {
        {"/$/mailbox?slot=a&amp;auth=1", "auth", "2", "/$/mailbox?slot=a&amp;auth=2"},
        {"/$/menu", "auth", "5F3E", "/$/menu?auth=5F3E"},
        {"/$/mailbox?auth=1&amp;slot=a", "auth", "2", "/$/mailbox?slot=a&amp;auth=2"},
        {"/$/mailbox?auth=1&slot=a", "auth", "2", "/$/mailbox?slot=a&amp;auth=2"},
        {"/$/x?", "a", "1", "/$/x?a=1"},
        {"/$/x?a=1&", "b", "2", "/$/x?a=1&b=2"},
        // Only a whole parameter name is replaced.
        {"/$/x?docs=1", "cs", "AB", "/$/x?docs=1&amp;cs=AB"},
        // Values are percent-encoded, an "X." value passes as it is.
        {"/$/x", "slot", "a&b=c d", "/$/x?slot=a%26b%3Dc%20d"},
        {"/$/x", "slot", "X.a.26b", "/$/x?slot=X.a.26b"},
        // A URL in the "X." form is decoded first.
        {"X..2F.24.2Fmenu", "auth", "1", "/$/menu?auth=1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(SetParam(c.url, c.name, c.value), c.result);
    }
}

TEST(HTMLLinks, ChecksumAndVerify) {
    // The query is cut off before the last separator is sought; otherwise the slash in "slot=a/b"
    // would give "b". A backslash separates as well, and a path that ends in a slash has an empty
    // name.
    EXPECT_EQ(LinkPathName("/$/mailbox?slot=a/b"), "mailbox");
    EXPECT_EQ(LinkPathName("dir\\page"), "page");
    EXPECT_EQ(LinkPathName("/$/"), "");
    const std::string cs = LinkChecksum("mailbox", "smith", "", "1A2B3C4D");
    EXPECT_TRUE(std::regex_match(cs, std::regex("[0-9A-F]{8}")));
    EXPECT_EQ(cs, LinkChecksum("MAILBOX", "SMITH", "", "1a2b3c4d")); // case does not count
    EXPECT_NE(cs, LinkChecksum("mailbox", "smyth", "", "1A2B3C4D"));
    // Pins the recipe: the parts are upper-cased and joined with nothing between them, and an
    // empty part adds nothing. A change here would invalidate links in pages that are already
    // open.
    EXPECT_EQ(cs,
              vorlix::storage::HashToText(vorlix::storage::StringChecksum("MAILBOXSMITH1A2B3C4D")));

    // The slot and auth values are read from the link itself, so the cs expected here equals the
    // one computed above from the same parts. The cx digits are random and can only be matched by
    // pattern.
    const std::string link = MakeLink("/$/mailbox?slot=smith&amp;auth=1A2B3C4D");
    EXPECT_TRUE(std::regex_match(
        link, std::regex("/\\$/mailbox\\?slot=smith&amp;auth=1A2B3C4D&amp;cs=" + cs +
                         "&amp;cx=[0-9A-F]{2}")));
    // What the browser sends back: "&amp;" read as "&".
    std::string sent = std::regex_replace(link, std::regex("&amp;"), "&");
    EXPECT_TRUE(VerifyLink(sent));
    // The link is accepted with either separator, "&amp;" as written in the page or "&" as sent.
    EXPECT_TRUE(VerifyLink(link));
    // Letters that changed case on the way are accepted; an edited slot is not.
    std::string lower = sent;
    // Lower-casing the whole link also changes the hex digits of cs and auth, so the comparison
    // must ignore case there too. The cast is needed because tolower is undefined for negative
    // char values.
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_TRUE(VerifyLink(lower));
    EXPECT_FALSE(VerifyLink(std::regex_replace(sent, std::regex("slot=smith"), "slot=jones")));
    // A link with no cs at all is refused, not let through as one that needs no check.
    EXPECT_FALSE(VerifyLink("/$/mailbox?slot=smith&auth=1A2B3C4D"));
    // MakeLink again refreshes cs and cx instead of adding more.
    const std::string again = MakeLink(link);
    // Both sides are masked because the second call draws its own cx.
    EXPECT_EQ(WithoutCx(again), WithoutCx(link));
    // A value with "&" and "=" is encoded once and checked as sent.
    const std::string odd = MakeLink(SetParam("/$/configmailbox?auth=K", "slot", "a&b=c"));
    EXPECT_NE(odd.find("slot=a%26b%3Dc"), std::string::npos);
    EXPECT_TRUE(VerifyLink(std::regex_replace(odd, std::regex("&amp;"), "&")));
}

// Preferences are "name=value" strings whose names match in any case, whichever side has the
// capitals.
TEST_F(HTMLToolkit, UserPreferences) {
    AddUser("K1", "John Smith", {"ReadMailRows=35", "readmailframe=v", "SubscribersRows=lots"});
    EXPECT_EQ(GetUserPref("K1", "readmailrows"), "35");
    EXPECT_EQ(GetUserPref("K1", "ReadMailFrame"), "v");
    EXPECT_EQ(GetUserPrefInt("K1", "ReadMailRows", 20), 35);
    // "lots" isn't a number, so the caller's default comes back, just as it does for the missing
    // preference below.
    EXPECT_EQ(GetUserPrefInt("K1", "SubscribersRows", 50), 50);
    EXPECT_EQ(GetUserPrefInt("K1", "SubscribersFrame", 7), 7);
    // The fake answers an unknown key with a guest, who has no such preference, so the result is
    // empty.
    EXPECT_EQ(GetUserPref("unknown", "ReadMailRows"), "");
}

// ---- fragments ---------------------------------------------------------------------------

TEST(HTMLFragments, TextAndTables) {
    // The fragments are built while this table is initialised, before the loop runs. Expected
    // texts are exact down to spaces and CR LF. An empty attribute argument still leaves its
    // separating space, as in "<TR >", and an image address is quoted only in the row where it
    // holds a space and a quote.
    struct Case {
        std::string got;
        const char* expected;
    } cases[] = {
        {WhiteFont("x"), "<FONT COLOR=white SIZE=-2 FACE=\"Tahoma, Verdana, Ariel, Helvetica\">x"
                         "</FONT>"},
        {BigFont("x"), "<FONT FACE=\"Verdana, Arial, Helvetica\" SIZE=+1>x</FONT>"},
        {SmallFont("x"), "<FONT FACE=\"Verdana, Arial, Helvetica\" SIZE=-1>x</FONT>"},
        {HeadTitle("T"), "<HEAD><TITLE>T</TITLE></HEAD>\r\n"},
        {BodyWrap("b"), "<BODY BGCOLOR=white LINK=\"#707070\" VLINK=\"#707070\" ALINK=\"#707070\">"
                        "<FONT FACE=\"Verdana, Arial, Helvetica\" SIZE=-1>b</FONT></BODY>"},
        {Cell("ALIGN=right", "c"),
         "<TD VALIGN=top ALIGN=right><FONT SIZE=-1 FACE=\"Verdana, Arial, Helvetica\">c</TD>\r\n"},
        {Row("", "cells"), "<TR >\r\ncells</TR>\r\n"},
        {Table("BORDER=0", "rows"), "<TABLE BORDER=0>\r\nrows</TABLE>\r\n"},
        {InfoRow("L", "t"),
         "<TABLE WIDTH=\"100%\">\r\n"
         "<TR >\r\n<TD VALIGN=top BGCOLOR=\"#FFF8D9\"><FONT SIZE=-1 FACE=\"Verdana, Arial, "
         "Helvetica\"><B>L</B></TD>\r\n</TR>\r\n"
         "<TR >\r\n<TD VALIGN=top ><FONT SIZE=-1 FACE=\"Verdana, Arial, Helvetica\">t</TD>\r\n"
         "</TR>\r\n</TABLE>\r\n"},
        {CenterTable(90, "t"),
         "<CENTER>\r\n<TABLE WIDTH=\"90%\">\r\n<TR >\r\n<TD VALIGN=top ><FONT SIZE=-1 "
         "FACE=\"Verdana, Arial, Helvetica\">t</TD>\r\n</TR>\r\n</TABLE>\r\n</CENTER>\r\n"},
        {DefList("items"), "<DL>\r\nitems</DL>\r\n"},
        {DefItem("term", "text"), "<DT>term</DT>\r\n<DD>text</DD>\r\n"},
        {Image("/sys/img/mg.gif", 9), "<IMG BORDER=0 HSPACE=9 SRC=/sys/img/mg.gif>"},
        {Image("/a b\".gif", 0), "<IMG BORDER=0 HSPACE=0 SRC=\"/a b&quot;.gif\">"},
        {StatusText("Main&nbsp;Menu"), " OnMouseOver=\"status='Main&nbsp;Menu'; return true;\""
                                       " OnMouseOut=\"status=''; return true;\""},
        {PageHeading("Title"), "<FONT FACE=\"Verdana, Arial, Helvetica\">\r\n<FONT SIZE=+2><B>"
                               "Title</B></FONT>\r\n</FONT><HR SIZE=1 COLOR=black>\r\n"},
        {PageHeading("Title", "Sub"),
         "<FONT FACE=\"Verdana, Arial, Helvetica\">\r\n<FONT SIZE=+2><B>Title</B></FONT>\r\n"
         "<BR><FONT SIZE=+1>Sub</FONT></FONT><HR SIZE=1 COLOR=black>\r\n"},
        {PageHeading("Title", "", "Right"),
         "<TABLE WIDTH=\"100%\">\r\n<TR >\r\n<TD VALIGN=top WIDTH=\"100%\"><FONT SIZE=-1 "
         "FACE=\"Verdana, Arial, Helvetica\"><FONT FACE=\"Verdana, Arial, Helvetica\">\r\n"
         "<FONT SIZE=+2><B>Title</B></FONT>\r\n</FONT></TD>\r\n<TD VALIGN=top VALIGN=bottom>"
         "<FONT SIZE=-1 FACE=\"Verdana, Arial, Helvetica\">Right</TD>\r\n</TR>\r\n</TABLE>\r\n"
         "<HR SIZE=1 COLOR=black>\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(c.got, c.expected);
    }
}

// The caption ends up in a single-quoted script string inside a double-quoted attribute. The
// browser resolves character references before the script runs, so quotes and backslashes have to
// go in both raw and reference form.
TEST(HTMLFragments, StatusTextLeavesNoWayOutOfTheScript) {
    // Raw quotes turn into spaces, while backslashes and the references are dropped. Removal has
    // to look again at what it joins: in "&#3\9;" dropping the backslash leaves "&#39;", an
    // apostrophe, which must go as well. References to other characters, such as "&nbsp;", are
    // kept.
    struct Case {
        const char* caption;
        const char* shown;
    } cases[] = {
        {"It's \"here\"", "It s  here "},
        {"back\\slash", "backslash"},
        {"a&quot;b&#39;c&#x27;d&#X5c;e&apos;f&QUOT;g&#0000034h&quotx", "abcdefgh"},
        {"&&#35;39;", "&&#35;39;"}, // "&#35;" is "#": nothing to remove
        {"&&quot;#39;", ""},        // what a removal joins is removed as well
        {"&#3\\9;", ""},
        {"Main&nbsp;Menu &#151; &amp; more", "Main&nbsp;Menu &#151; &amp; more"},
    };
    // References nested deeper than any caption needs: every "&" goes, in linear time.
    std::string nested(100000, '&');
    // With 100000 "&" in front of as many "quot;", each removal of the innermost pair would form
    // the next one. A routine that started over after each removal would take far too long on
    // this.
    for (int i = 0; i < 100000; ++i)
        nested += "quot;";
    const std::string deep = StatusText(nested + "x&#39;");
    EXPECT_EQ(deep.find('&'), std::string::npos);
    // Peeling off every pair would leave nothing before the "x". Finding "quot;x" shows that at
    // this depth the "&" signs are dropped and the rest is left as plain text, which can't form a
    // reference any more.
    EXPECT_NE(deep.find("quot;x"), std::string::npos);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.caption);
        EXPECT_EQ(StatusText(c.caption), std::string(" OnMouseOver=\"status='") + c.shown +
                                             "'; return true;\" OnMouseOut=\"status=''; "
                                             "return true;\"");
    }
}

TEST_F(HTMLToolkit, Links) {
    // An administrator's address gets the session key and the checksum.
    const std::string link =
        Link("/$/mailbox?slot=smith", "1A2B3C4D", "TARGET=sub", "", "<B>Read</B>");
    // The caption argument is empty, so the hint is taken from the link text with its tags
    // stripped: "<B>Read</B>" gives "Read".
    EXPECT_EQ(WithoutCx(link),
              "<A TARGET=sub HREF=\"/$/mailbox?slot=smith&amp;auth=1A2B3C4D&amp;cs=" +
                  LinkChecksum("mailbox", "smith", "", "1A2B3C4D") +
                  "&amp;cx=??\" OnMouseOver=\"status='Read'; return true;\" "
                  "OnMouseOut=\"status=''; return true;\"><B>Read</B></A>");
    // A mailto address: the hint names the address, and no key leaves with it.
    EXPECT_EQ(
        Link("mailto:smith@example.com", "1A2B3C4D", "", "", "smith"),
        "<A  HREF=\"mailto:smith@example.com\" OnMouseOver=\"status='Write an e-mail to "
        "smith@example.com'; return true;\" OnMouseOut=\"status=''; return true;\">smith</A>");
    // Nor to another site, even one whose path holds "$".
    EXPECT_EQ(Link("http://www.example.com/$/x?a=1&b=2", "1A2B3C4D", "", "Browse", "site"),
              "<A  HREF=\"http://www.example.com/$/x?a=1&amp;b=2\" OnMouseOver=\"status='Browse'; "
              "return true;\" OnMouseOut=\"status=''; return true;\">site</A>");
    // These resemble the administrator's "/$/" addresses but don't begin that way. A browser reads
    // "//name/" as another host, so the session key must not be added.
    for (const char* outside : {"//evil.example/$/menu", "http:/$/x", " /$/menu"}) {
        SCOPED_TRACE(outside);
        EXPECT_EQ(Link(outside, "1A2B3C4D", "", "c", "t").find("1A2B3C4D"), std::string::npos);
    }
    // No caption and no rule for one: no hint.
    EXPECT_EQ(Link("page.html", "K", "", "", "t"), "<A  HREF=\"page.html\">t</A>");
    // A hostile address stays inside its attribute.
    EXPECT_EQ(Link("http://x/\"><script>", "K", "", "", "t"),
              "<A  HREF=\"http://x/&quot;&gt;&lt;script&gt;\">t</A>");
}

TEST_F(HTMLToolkit, TitleBarAndPageFrame) {
    AddUser("K1", "John <Smith>");
    // The list holds pairs of address and caption, and either may be quoted. The fifth item has no
    // caption to go with it and produces no link in the expected bar.
    const std::string nav = "/$/menu,Main&nbsp;Menu,\"/$/readmail\",\"Mail Slots\",/$/odd";
    const std::string bar = TitleBar("K1", nav, "BODY");
    const std::string menuLink = WithoutCx(MakeLink("/$/menu?auth=K1"));
    const std::string readLink = WithoutCx(MakeLink("/$/readmail?auth=K1"));
    const std::string expected =
        "<TABLE WIDTH=\"100%\">\r\n  <TR>\r\n    <TD BGCOLOR=\"#0090C0\">\r\n"
        "      <TABLE WIDTH=\"100%\" BGCOLOR=\"#0090C0\">\r\n        <TR>\r\n"
        "          <TD WIDTH=\"100%\">\r\n"
        "<FONT COLOR=white SIZE=-2 FACE=\"Tahoma, Verdana, Ariel, Helvetica\"><EM>Vorlix! Web "
        "Administrator (John &lt;Smith&gt;)</EM></FONT>\r\n          </TD>\r\n"
        "<TD><A TARGET=_top HREF=\"" +
        menuLink +
        "\"  OnMouseOver=\"status='Main&nbsp;Menu'; return true;\" OnMouseOut=\"status=''; "
        "return true;\"><FONT COLOR=white SIZE=-2 FACE=\"Tahoma, Verdana, Ariel, Helvetica\">"
        "Main&nbsp;Menu</FONT></A></TD>\r\n"
        "<TD><A TARGET=_top HREF=\"" +
        readLink +
        "\"  OnMouseOver=\"status='Mail Slots'; return true;\" OnMouseOut=\"status=''; "
        "return true;\"><FONT COLOR=white SIZE=-2 FACE=\"Tahoma, Verdana, Ariel, Helvetica\">"
        "Mail Slots</FONT></A></TD>\r\n"
        "        </TR>\r\n      </TABLE>\r\n    </TD>\r\n  </TR>\r\n</TABLE>\r\n<P>\r\n\r\n"
        "BODY";
    // The bar holds two links, each with its own random digits. WithoutCx would mask only the
    // last, so the pattern replaces both.
    EXPECT_EQ(std::regex_replace(bar, std::regex("cx=[0-9A-F]{2}"), "cx=??"), expected);

    // An unknown key shows the guest.
    EXPECT_NE(TitleBar("nobody", "", "").find("(Guest)"), std::string::npos);

    // With one navigation link in the page, WithoutCx is enough. Both sides are masked because
    // each is built by a separate call with its own cx.
    EXPECT_EQ(WithoutCx(PageFrame("K1", "Menu", "/$/menu,Main&nbsp;Menu", "B")),
              WithoutCx("<HTML>\r\n<HEAD><TITLE>Menu</TITLE></HEAD>\r\n" +
                        BodyWrap(TitleBar("K1", "/$/menu,Main&nbsp;Menu", "B")) + "</HTML>"));
    // An empty navigation list leaves out the whole title bar, even though the key belongs to a
    // known user.
    EXPECT_EQ(PageFrame("K1", "Login", "", "B"),
              "<HTML>\r\n<HEAD><TITLE>Login</TITLE></HEAD>\r\n" + BodyWrap("B") + "</HTML>");
}

TEST(HTMLFragments, PageFooter) {
    const std::string footer = PageFooter();
    const std::string head = std::string("<P><HR SIZE=1 COLOR=black><ADDRESS><FONT SIZE=-2>"
                                         "Generated by Vorlix! (") +
                             vorlix::platform::VersionText() + ") on ";
    // This has to stop the test on failure: the next check calls substr at the length of head,
    // which throws if the footer is shorter than that.
    ASSERT_EQ(footer.substr(0, head.size()), head);
    // The time changes from run to run, so only its shape is checked, for example "Mon, 05 Jan
    // 2026 09:30:00 +0100".
    EXPECT_TRUE(std::regex_match(footer.substr(head.size()),
                                 std::regex("[A-Z][a-z]{2}, \\d{2} [A-Z][a-z]{2} \\d{4} "
                                            "\\d{2}:\\d{2}:\\d{2} [+-]\\d{4}</FONT></ADDRESS>"
                                            "</BODY></HTML>")));
}

// ---- form controls -----------------------------------------------------------------------

TEST_F(HTMLToolkit, FormControls) {
    const std::string desc = "sys/mailslots/postmaster/description";
    const std::string x = "X.sys.2Fmailslots.2Fpostmaster.2Fdescription";
    // The values must be in place before the table below, because its initialisers already call
    // the controls. They include quotes and tags that could end an attribute or a text area early,
    // and a text that begins with a line break.
    m_properties.values = {{"sys/mailslots/smith/mlsecure", "1"},
                           {"sys/mailslots/smith/mlmoderated", "0"},
                           {desc, "Post \"master\" <&>"},
                           {"sys/mailslots/smith/password", "secret"},
                           {"sys/mailslots/smith/visibility", "public"},
                           {"sys/mailslots/smith/welcometemplate", "Hello\r\n</TEXTAREA>"},
                           {"sys/mailslots/smith/helptemplate", "\r\nfirst line empty"}};
    // A browser sends nothing for an unticked box, so a hidden "0" of the same name comes first
    // and a ticked box adds "1" after it. TextFieldWithValue writes VALUE twice, and HTML parsers
    // keep the first, so the typed text shows. A parser also drops a line break right after the
    // TEXTAREA tag, so a value that starts with one gets an extra. With no values, SelectField
    // uses the captions as values.
    struct Case {
        std::string got;
        std::string expected;
    } cases[] = {
        {CheckBoxField("sys/mailslots/smith/mlsecure"),
         "<INPUT TYPE=hidden NAME=X.sys.2Fmailslots.2Fsmith.2Fmlsecure VALUE=\"0\">\r\n"
         "<INPUT TYPE=checkbox NAME=X.sys.2Fmailslots.2Fsmith.2Fmlsecure VALUE=\"1\" checked>\r\n"},
        {CheckBoxField("sys/mailslots/smith/mlmoderated"),
         "<INPUT TYPE=hidden NAME=X.sys.2Fmailslots.2Fsmith.2Fmlmoderated VALUE=\"0\">\r\n"
         "<INPUT TYPE=checkbox NAME=X.sys.2Fmailslots.2Fsmith.2Fmlmoderated VALUE=\"1\" >\r\n"},
        {RadioField("sys/mailslots/smith/visibility", "public"),
         "<INPUT TYPE=radio NAME=X.sys.2Fmailslots.2Fsmith.2Fvisibility VALUE=\"public\" "
         "checked>\r\n"},
        {RadioField("sys/mailslots/smith/visibility", "private"),
         "<INPUT TYPE=radio NAME=X.sys.2Fmailslots.2Fsmith.2Fvisibility VALUE=\"private\" >\r\n"},
        {PasswordField("sys/mailslots/smith/password", 20),
         "<INPUT TYPE=password NAME=X.sys.2Fmailslots.2Fsmith.2Fpassword SIZE=20 MAXLENGTH=256 "
         "VALUE=\"\">\r\n"},
        {TextField(desc, 40), "<INPUT TYPE=text NAME=" + x +
                                  " SIZE=40 MAXLENGTH=256 VALUE=\"Post &quot;master&quot; "
                                  "&lt;&amp;&gt;\">\r\n"},
        {TextFieldWithValue(desc, 30, "typed"),
         "<INPUT TYPE=text NAME=" + x +
             " VALUE=\"typed\" SIZE=30 MAXLENGTH=256 VALUE=\"Post &quot;master&quot; "
             "&lt;&amp;&gt;\">\r\n"},
        {HiddenField("auth", "1A2B"), "<INPUT TYPE=hidden NAME=auth VALUE=\"1A2B\">\r\n"},
        {HiddenField("sys/removeschedule", "3"),
         "<INPUT TYPE=hidden NAME=X.sys.2Fremoveschedule VALUE=\"3\">\r\n"},
        {SelectField("objecttype", "Mailbox,\"Mailing List\",Archive", "4,6,40", "6"),
         "<SELECT TYPE=select NAME=objecttype SIZE=1>\r\n<OPTION VALUE=\"4\" >Mailbox\r\n"
         "<OPTION VALUE=\"6\" selected>Mailing List\r\n<OPTION VALUE=\"40\" >Archive\r\n"
         "</SELECT>"},
        {SelectField("param", "Office,Home", "", "Home"),
         "<SELECT TYPE=select NAME=param SIZE=1>\r\n<OPTION VALUE=\"Office\" >Office\r\n"
         "<OPTION VALUE=\"Home\" selected>Home\r\n</SELECT>"},
        {SelectField("n", "a,b,c", "1,2", ""), // the smaller count
         "<SELECT TYPE=select NAME=n SIZE=1>\r\n<OPTION VALUE=\"1\" >a\r\n"
         "<OPTION VALUE=\"2\" >b\r\n</SELECT>"},
        {TextAreaField("sys/mailslots/smith/welcometemplate", 72, 25),
         "<TEXTAREA NAME=X.sys.2Fmailslots.2Fsmith.2Fwelcometemplate COLS=72 ROWS=25>"
         "Hello\r\n&lt;/TEXTAREA&gt;</TEXTAREA>\r\n"},
        {TextAreaField("sys/mailslots/smith/helptemplate", 72, 25),
         "<TEXTAREA NAME=X.sys.2Fmailslots.2Fsmith.2Fhelptemplate COLS=72 ROWS=25>"
         "\r\n\r\nfirst line empty</TEXTAREA>\r\n"},
        {SubmitButton("com", "Go Offline"), "<INPUT TYPE=submit NAME=com VALUE=\"Go Offline\">"},
        {SubmitButton("", "\"x\""), "<INPUT TYPE=submit NAME=\"\" VALUE=\"&quot;x&quot;\">"},
        {ResetButton(), "<INPUT TYPE=reset>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(c.got, c.expected);
    }
    // The stored password appears nowhere.
    EXPECT_EQ(PasswordField("sys/mailslots/smith/password", 20).find("secret"), std::string::npos);

    // The session key and checksum are put into the action address, as Link does for an anchor, so
    // the form's target can be verified too.
    const std::string form =
        FormBlock("POST", "/$/configlist?slot=smith", "K1", "CONTENTS", "_top");
    EXPECT_EQ(WithoutCx(form),
              "<FORM METHOD=POST ACTION=\"/$/configlist?slot=smith&amp;auth=K1&amp;cs=" +
                  LinkChecksum("configlist", "smith", "", "K1") +
                  "&amp;cx=??\" TARGET=_top>\r\nCONTENTS\r\n</FORM>\r\n");
    // An empty target is still written, as TARGET="".
    EXPECT_NE(FormBlock("POST", "/$/x", "K1", "", "").find("\" TARGET=\"\">"), std::string::npos);
}

// ---- directory listing -------------------------------------------------------------------

TEST(HTMLListing, RowsForEveryEntry) {
    vorlix::testsupport::TTempFolder folder("vorlix-listing");
    {
        // The name needs both encodings, percent signs in the address and references in the
        // visible text. The 2048 bytes appear as "2kb", while the 5 bytes of the other file appear
        // as a plain number. Each stream is a temporary and closes at the end of its statement, so
        // the sizes are on disk before the listing reads them.
        std::ofstream(folder / "a&b <c>.txt") << std::string(2048, 'x');
        std::ofstream(folder / "small") << "12345";
    }
    ASSERT_EQ(::mkdir((folder / "sub dir").c_str(), 0700), 0);
    // A date before 1990 is not shown.
    utimbuf old{};
    old.actime = old.modtime = 315532800; // 1 January 1980
    // The time is set after the file is closed, since a later write would bring the modification
    // time back to now.
    ASSERT_EQ(::utime((folder / "small").c_str(), &old), 0);

    const std::string page = DirectoryListing("/files/my docs/", folder.Path());
    const std::string head =
        "<HTML><HEAD>\r\n<TITLE>Directory listing of \"/files/my docs/\"</TITLE>\r\n</HEAD>\r\n"
        "<BODY>\r\n<H1>Directory listing of \"/files/my docs/\"</H1><P>\r\n"
        "<TABLE WIDTH=100%><TR><TD><TT><B>Filename</B></TD><TD><TT><B>Size</B></TD><TD><TT><B>"
        "Date</B></TD></TR>\r\n<TR><TD COLSPAN=\"3\"><HR SIZE=1 COLOR=\"#000000\"></TD></TR>\r\n";
    // An ASSERT, because the row check below cuts the page at this length and substr would throw
    // on a shorter page.
    ASSERT_EQ(page.substr(0, head.size()), head);
    const std::string date = "[A-Z][a-z]{2} \\d{1,2} [A-Z][a-z]{2}, \\d{4} \\d{2}:\\d{2}:\\d{2}";
    // Folder rows have a slash after both the address and the shown name, and a size of 0. NAME
    // and SHOWN are filled in by the helper below.
    const std::string folderRow = "<TR><TD><TT><A HREF=\"/files/my%20docs/NAME/\"><IMG HSPACE="
                                  "\"9\" ALIGN=absbottom BORDER=0 SRC=\"/sys/img/mg.gif\">"
                                  "SHOWN/</A></TD><TD><TT>0</TD><TD><TT>" +
                                  date + "</TD></TR>\r\n";
    // The texts go into a regular expression, so dots in names must be passed in already escaped.
    // The pattern is taken by value and changed locally, which lets folderRow serve several rows.
    auto row = [](std::string pattern, const std::string& name, const std::string& shown) {
        pattern = std::regex_replace(pattern, std::regex("NAME"), name);
        return std::regex_replace(pattern, std::regex("SHOWN"), shown);
    };
    // The order is part of the check: "." and ".." first, then files and folders mixed by name.
    // The date cell of "small" is empty. The closing ".*" stands for the footer and doesn't match
    // line breaks, so nothing may follow on a further line.
    const std::string rows =
        row(folderRow, "\\.", "\\.") + row(folderRow, "\\.\\.", "\\.\\.") +
        "<TR><TD><TT><A HREF=\"/files/my%20docs/a%26b%20%3Cc%3E\\.txt\"><IMG HSPACE=\"9\" "
        "ALIGN=absbottom BORDER=0 SRC=\"/sys/img/file\\.gif\">a&amp;b &lt;c&gt;\\.txt</A></TD>"
        "<TD><TT>2kb</TD><TD><TT>" +
        date + "</TD></TR>\r\n" +
        "<TR><TD><TT><A HREF=\"/files/my%20docs/small\"><IMG HSPACE=\"9\" ALIGN=absbottom "
        "BORDER=0 SRC=\"/sys/img/file\\.gif\">small</A></TD><TD><TT>5</TD><TD><TT></TD></TR>"
        "\r\n" +
        row(folderRow, "sub%20dir", "sub dir") + "</TABLE>\r\n<P><HR SIZE=1 COLOR=black>.*";
    // The whole remainder must match, so an extra, missing or misplaced row fails the test, and
    // the actual text is printed to show where.
    EXPECT_TRUE(std::regex_match(page.substr(head.size()), std::regex(rows)))
        << page.substr(head.size());
}
