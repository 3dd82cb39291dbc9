// Address and header helpers, the bounce policies against a recording router, and the
// stored-message helpers.
#include "storage/mailbase.h"

#include "platform/files.h"
#include "storage/afs.h"
#include "storage/msgs.h"

#include "tests/storage/msgtestsupport.h"

#include <gtest/gtest.h>

namespace vorlix::storage {
namespace {

using msgtest::Lines;
using msgtest::Load;
using msgtest::TMessageTest;
using Strings = std::vector<std::string>;

// Runs tables of texts and header lists through the address and header functions and compares
// complete results. The two fixtures add nothing to TMessageTest and only group the tests; the
// address cases depend on the local names it sets up, such as mail.example.com and the mailbox
// smith. The header cases build a THeader from literal lines, let a function change it in place
// and compare the whole list through Lines, so a lost or stray line fails as well.
class MailAddresses : public TMessageTest {};

TEST_F(MailAddresses, TakingAddressesApart) {
    struct Case {
        const char* text;
        const char* user;
        const char* host;
        const char* normalised;
        const char* display;
    };
    const Case cases[] = {
        {"\"Joe Smith\" <Joe.Smith@Example.COM>", "joe.smith", "example.com",
         "joe.smith@example.com", "Joe Smith"},
        {"Joe Smith <Joe@Example.com>", "joe", "example.com", "joe@example.com", "Joe Smith"},
        {"joe@example.com (Joe Smith)", "joe", "example.com (joe smith)", "joe@example.com",
         "Joe Smith"},
        {"<joe@example.com>", "joe", "example.com", "joe@example.com", "joe@example.com"},
        {"Smith", "smith", "mail.example.com", "smith@mail.example.com", "Smith"},
        {"<mailto:Joe@X.org>", "joe", "x.org", "joe@x.org", "mailto:Joe@X.org"},
        {"'Joe' <j@x>", "j", "x", "j@x", "Joe"},
        {"", "", "mail.example.com", "@mail.example.com", ""},
        // A domain literal is one domain: its colons are no source route.
        {"<alice@[IPv6:::1]>", "alice", "[ipv6:::1]", "alice@[ipv6:::1]", "alice@[IPv6:::1]"},
        {"Bob <bob@[IPv6:2001:db8::5]>", "bob", "[ipv6:2001:db8::5]", "bob@[ipv6:2001:db8::5]",
         "Bob"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(GetAddressUser(c.text), c.user);
        EXPECT_EQ(GetAddressHost(c.text), c.host);
        EXPECT_EQ(NormaliseAddress(c.text), c.normalised);
        EXPECT_EQ(ExtractDisplayName(c.text), c.display);
    }
    // The address loses its brackets and capitals; the name keeps its case and gains quotes.
    EXPECT_EQ(FormatNamedAddress("<Joe@X>", "Joe"), "\"Joe\" <joe@x>");
}

TEST_F(MailAddresses, CuttingAddressesOutOfText) {
    // Dots, plus signs and hyphens belong to the address, the comma ends it, and the result is in
    // lower case.
    EXPECT_EQ(ExtractAddress("Mail to Joe.S+tag@Ex-ample.com, please"), "joe.s+tag@ex-ample.com");
    EXPECT_EQ(ExtractAddress("no address here"), "");
    // A position past the end of the three characters gives an empty result.
    EXPECT_EQ(ExtractAddressAt("a@b", 5), "");
    // Position 4 is the "@" itself; the address reaches out from it to both sides and stops at the
    // brackets.
    EXPECT_EQ(ExtractAddressAt("x <a@b> y", 4), "a@b");
    EXPECT_EQ(ExtractAddress("to <a@[IPv6:::1]>: hi"), "a@[ipv6:::1]");
    platform::TStringList list;
    // Four addresses are found but a@x is listed once, at its first place.
    ExtractAddresses("a@x, B@Y; a@x and c@z", list);
    EXPECT_EQ(Lines(list), (Strings{"a@x", "b@y", "c@z"}));
    platform::TStringList twice;
    ExtractAddresses("one@x one@x two@x", twice);
    EXPECT_EQ(twice.GetCount(), 2);
}

TEST_F(MailAddresses, BracketsAndQuotes) {
    struct Case {
        const char* text;
        char open;
        char close;
        const char* bracketed;
        const char* enclosed;
    };
    // ExtractBracketed joins the contents of the outer pairs, so "<b>" and "<d>" give "bd", and
    // nested brackets keep the inner pair. ExtractEnclosed strips the inner pair too, and returns
    // the whole text when there is no pair. A closing bracket ahead of the opening one gives
    // nothing from either. Empty quotes are passed over in favour of the text that follows.
    const Case cases[] = {
        {"a <b> c <d>", '<', '>', "bd", "bd"},
        {"no brackets", '<', '>', "", "no brackets"},
        {"x <<in>> y", '<', '>', "<in>", "in"},
        {"a > b < c", '<', '>', "", ""},
        {"say \"hello there\" now", '"', '"', "", "hello there"},
        {"\"\" <x@y>", '"', '"', "", "<x@y>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The quote rows have the same opening and closing character, so their bracketed value is
        // not compared.
        if (c.open != c.close) {
            EXPECT_EQ(ExtractBracketed(c.text, c.open, c.close), c.bracketed);
        }
        EXPECT_EQ(ExtractEnclosed(c.text, c.open, c.close), c.enclosed);
    }
}

TEST_F(MailAddresses, LocalDomainsMailboxesAndRecipients) {
    EXPECT_TRUE(IsLocalDomain("MAIL.example.com"));
    EXPECT_TRUE(IsLocalDomain("localhost"));
    EXPECT_TRUE(IsLocalDomain("news.example.org")); // alias pattern *.example.org
    EXPECT_TRUE(IsLocalDomain("joe@news.example.org"));
    EXPECT_FALSE(IsLocalDomain("example.net"));
    // A bare name stands for a local address, so it equals the same user at the local host.
    EXPECT_TRUE(SameAddress("smith", "Smith@mail.example.com"));
    // Both hosts are local, localhost by name and a.example.org through the alias pattern, so the
    // user part decides.
    EXPECT_TRUE(SameAddress("smith@localhost", "SMITH@a.example.org"));
    EXPECT_FALSE(SameAddress("smith@x.net", "smith@y.net"));
    EXPECT_FALSE(SameAddress("smith", "jones"));

    EXPECT_TRUE(IsLocalMailbox("Smith <smith@localhost>"));
    EXPECT_FALSE(IsLocalMailbox("smith@example.net"));
    // The domain is local but there is no mailbox jones, so a local domain alone is not enough.
    EXPECT_FALSE(IsLocalMailbox("jones@localhost"));

    EXPECT_TRUE(IsLocalRecipient("smith"));
    // Refused until the address is in the alias set. The two sets filled below add recipients in
    // the same way, and the last check shows that an entry admits its own address, not the whole
    // domain x.
    EXPECT_FALSE(IsLocalRecipient("alias@x"));
    m_services.m_aliases.insert("alias@x");
    EXPECT_TRUE(IsLocalRecipient("alias@x"));
    m_config.m_aliasAddresses.insert("alt@x");
    EXPECT_TRUE(IsLocalRecipient("alt@x"));
    m_config.m_mailToNews.insert("local.group@x");
    EXPECT_TRUE(IsLocalRecipient("local.group@x"));
    EXPECT_FALSE(IsLocalRecipient("stranger@x"));
}

TEST_F(MailAddresses, SmallTexts) {
    EXPECT_EQ(AbbreviateText(std::string(99, 'a')), std::string(99, 'a'));
    // 100 characters is the first length that is cut: the first 50 stay and three dots follow, 53
    // in all.
    EXPECT_EQ(AbbreviateText(std::string(100, 'a')), std::string(50, 'a') + "...");
    EXPECT_FALSE(IsArchiveAccessDenied("joe@x", "archive", "item.txt"));
    // Either kind of path separator, a parent step and an empty name are refused, whoever asks.
    for (const char* item : {"../secret", "a/b", "a\\b", "..", ""})
        EXPECT_TRUE(IsArchiveAccessDenied("joe@x", "archive", item)) << item;
}

class MailHeaderFields : public TMessageTest {};

// A header list of the given lines.
struct THeader : platform::TStringList {
    // Lines keep the given order, so a position in the literal list is the index FindHeaderField
    // returns.
    explicit THeader(const Strings& lines) {
        for (const std::string& line : lines)
            Add(line);
    }
};

TEST_F(MailHeaderFields, GettingFields) {
    // The empty line ends the header, so "Subject: body" must not appear in any value.
    const THeader header({"Subject: first", "To: a@b,", "\tc@d", "subject:second", "Received: x",
                          "  Subject: folded", "X-Odd:x", "No colon here", "", "Subject: body"});
    struct Case {
        const char* name;
        const char* value;
    };
    // Fields of the same name are joined with ", ", whatever their case. A continuation is joined
    // with one space and keeps its own white space, so "a@b," and "\tc@d" give "a@b, \tc@d". A
    // line without a colon counts as a continuation, which is how X-Odd gets "x No colon here".
    const Case cases[] = {
        {"Subject", "first, second, folded"},
        {"SUBJECT", "first, second, folded"},
        {"To", "a@b, \tc@d"},
        {"X-Odd", "x No colon here"},
        {"Missing", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(GetHeaderField(c.name, &header), c.value);
    }
    EXPECT_EQ(GetSubject(&header), "first, second, folded");
    EXPECT_EQ(GetHeaderField("Subject", nullptr), "");
    EXPECT_EQ(FindHeaderField("received", &header), 4);
    EXPECT_EQ(FindHeaderField("Missing", &header), -1);
    // A continuation line that begins with white space and a field name counts as that field.
    EXPECT_EQ(GetHeaderField("Received", &header), "x   Subject: folded");
}

TEST_F(MailHeaderFields, SettingFields) {
    struct Case {
        const char* what;
        Strings header;
        const char* anchor;
        const char* name;
        Strings want;
    };
    // The anchor matches as a prefix: "X" finds X-A and X-B, and the new field goes after the last
    // match and its continuation lines. A field that already exists is replaced where it stands,
    // wherever the anchor is. Lines after the empty line are body text, so "Date: body" is neither
    // replaced nor counted as present.
    const Case cases[] = {
        {"after the anchor",
         {"From: f", "Subject: s", "To: t", "", "Date: body"},
         "Subject",
         "Date",
         {"From: f", "Subject: s", "Date: v", "To: t", "", "Date: body"}},
        {"no anchor: before the empty line",
         {"From: f", "To: t", "", "b"},
         "Subject",
         "Date",
         {"From: f", "To: t", "Date: v", "", "b"}},
        {"no empty line: at the end", {"From: f"}, "Subject", "Date", {"From: f", "Date: v"}},
        {"replaced in place with its continuation",
         {"Date: old", " cont", "To: t"},
         "To",
         "Date",
         {"Date: v", "To: t"}},
        {"last anchor line wins",
         {"X-A: 1", "Y: 2", "X-B: 3", "Z: 4"},
         "X",
         "X-C",
         {"X-A: 1", "Y: 2", "X-B: 3", "X-C: v", "Z: 4"}},
        {"empty anchor", {"A: 1", ""}, "", "B", {"A: 1", "B: v", ""}},
        {"after the anchor field's continuation lines",
         {"X-A: 1", " more", "\tand more", "To: t"},
         "X",
         "X-B",
         {"X-A: 1", " more", "\tand more", "X-B: v", "To: t"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        THeader header(c.header);
        SetHeaderField(c.anchor, c.name, &header, "v");
        EXPECT_EQ(Lines(header), c.want);
    }
    // Without a list the call must simply return; there is no result to compare.
    SetHeaderField("A", "B", nullptr, "v");
}

TEST_F(MailHeaderFields, DeletingAndKeepingFields) {
    THeader header({"Received: one", "  two", "\tthree", "To: t", "", "Received: body"});
    EXPECT_TRUE(DeleteHeaderField("received", &header));
    EXPECT_EQ(Lines(header), (Strings{"To: t", "", "Received: body"}));
    // The only Received line left is in the body, so nothing is deleted and the result is false.
    EXPECT_FALSE(DeleteHeaderField("received", &header));
    EXPECT_FALSE(DeleteHeaderField("To", nullptr));
    // A short continuation line goes with its field rather than join the field before it.
    THeader shortLine({"A: 1", " x", "B: 2"});
    DeleteHeaderField("A", &shortLine);
    EXPECT_EQ(Lines(shortLine), (Strings{"B: 2"}));

    THeader keep({"From x@y Mon", "Received: from a", "   by b", "To: a,", "  b", "Subject: s",
                  "Bad line: here", "X: y", "", "Body: stays"});
    // Continuation lines share the fate of their field. The "From " line goes, and so does "Bad
    // line: here", whose name contains a space.
    EXPECT_TRUE(KeepHeaderFields("To, Subject", &keep));
    EXPECT_EQ(Lines(keep), (Strings{"To: a,", "  b", "Subject: s", "", "Body: stays"}));
    // Names must be separated by commas; this list is refused.
    EXPECT_FALSE(KeepHeaderFields("To Subject", &keep));
    THeader all({"A: 1", "B: 2"});
    // An empty list of names keeps no field at all, and still succeeds.
    EXPECT_TRUE(KeepHeaderFields("", &all));
    EXPECT_EQ(all.GetCount(), 0);
    THeader quoted({"A-B: 1", "C: 2"});
    EXPECT_TRUE(KeepHeaderFields("\"A-B\"", &quoted));
    EXPECT_EQ(Lines(quoted), Strings{"A-B: 1"});
}

TEST_F(MailHeaderFields, HopCountsAndReturnPath) {
    struct Case {
        Strings header;
        int previous;
        Strings want;
    };
    // The result is the count found, and the header then holds one more. Junk and negative counts
    // are taken as 0, so "-50" becomes 1. The largest 32-bit value goes on to 2147483648 and does
    // not wrap. A missing field is added ahead of the empty line.
    const Case cases[] = {
        {{"To: t", "", "b"}, 0, {"To: t", "X-Hops: 1", "", "b"}},
        {{"X-Hops: 7", "To: t"}, 7, {"X-Hops: 8", "To: t"}},
        {{"X-Hops:25"}, 25, {"X-Hops: 26"}},
        {{"x-hops: junk"}, 0, {"X-Hops: 1"}},
        {{"X-Hops: -50"}, 0, {"X-Hops: 1"}},
        {{"X-Hops: 2147483647"}, 2147483647, {"X-Hops: 2147483648"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header[0]);
        THeader header(c.header);
        EXPECT_EQ(IncrementHopCount(&header), c.previous);
        EXPECT_EQ(Lines(header), c.want);
    }
    EXPECT_EQ(IncrementHopCount(nullptr), 0);

    THeader header({"To: t"});
    SetReturnPath(&header, "a@b");
    EXPECT_EQ(Lines(header), (Strings{"Return-Path: <a@b>", "To: t"}));
    // The second call replaces the line and adds none; an empty address is written as "<>", the
    // null return path.
    SetReturnPath(&header, "");
    EXPECT_EQ(Lines(header), (Strings{"Return-Path: <>", "To: t"}));
}

} // namespace
} // namespace vorlix::storage
