// util_pycheck - writes what util_pycheck.py checks with Python's own readers.
//   util_pycheck ini <ini path> <expected path>
//       writes an INI file through TExtINIFile, TConfigINI and the INI list form, and the
//       values a reader must find as lines "section<TAB>key<TAB>value".
//   util_pycheck records <ini path>
//       writes the INI forms of a news host, two newsgroups, a POP3 account, a finger entry
//       and the synchronisation grid, with the values util_pycheck.py expects.
//   util_pycheck dates
//       prints "<unix seconds><TAB><Internet date>" for instants across the years and the
//       daylight-saving changes, then "now<TAB><unix seconds><TAB>InternetDateNow()".
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

#include "platform/clock.h"
#include "storage/confignews.h"
#include "storage/configpop3.h"
#include "storage/configuser.h"
#include "storage/dates.h"
#include "storage/extini.h"
#include "storage/vfs.h"

using namespace vorlix::storage;

namespace {

// Every expected value is written out as a literal beside the call that stores it and is not read
// back through the INI classes, so a mistake in them cannot hide itself. Change both lines of a
// pair together.
int WriteIni(const std::string& path, const std::string& expectedPath) {
    std::ofstream expected(expectedPath, std::ios::binary);
    auto put = [&expected](const std::string& section, const std::string& key,
                           const std::string& value) {
        expected << section << '\t' << key << '\t' << value << '\n';
    };
    {
        TConfigINI ini(path);
        ini.WriteString("Main", "DatabasePath", "C:\\Vorlix\\database\\");
        put("Main", "DatabasePath", "C:\\Vorlix\\database\\");
        ini.WriteString("Main", "Greeting", "Hello there; # not a comment = still value");
        put("Main", "Greeting", "Hello there; # not a comment = still value");
        ini.WriteString("Main", "MixedCase", "[brackets] and ~tilde~");
        put("Main", "MixedCase", "[brackets] and ~tilde~");
        // The line break would split the INI line. CR and LF each become one space, hence the two
        // spaces in the expected value.
        ini.WriteString("Main", "Folded", "line one\r\nline two");
        put("Main", "Folded", "line one  line two");
        ini.WriteString("Main", "Removed", "x");
        // The empty write follows a real one, and no expected line is put for this key.
        ini.WriteString("Main", "Removed", "");
        ini.WriteInteger("Mailbox smith.jones", "Limit", -25);
        put("Mailbox smith.jones", "Limit", "-25");
        ini.WriteBool("Mailbox smith.jones", "Enabled", true);
        put("Mailbox smith.jones", "Enabled", "1");
        const std::uint8_t bytes[] = {0x00, 0x01, 0xAB, 0xFF};
        // Four bytes become eight upper-case hexadecimal digits, two for each byte and in the same
        // order.
        ini.WriteBinary("Mailbox smith.jones", "Grid", 4, bytes);
        put("Mailbox smith.jones", "Grid", "0001ABFF");
        ini.WriteDateTime("Mailbox smith.jones", "LastLogin",
                          EncodeDate(2026, 12, 15) + EncodeTime(8, 30, 0, 0));
        put("Mailbox smith.jones", "LastLogin", "15/12/2026 08:30:00");
        TStreamStringList aliases;
        aliases.Add("smith");
        aliases.Add("jones@example.com");
        // The key itself holds the number of items, and each item goes under the key with its
        // index appended, counting from 0.
        aliases.SaveToINI("template~list", "Aliases", ini);
        put("template~list", "Aliases", "2");
        put("template~list", "Aliases0", "smith");
        put("template~list", "Aliases1", "jones@example.com");
        ini.GetSection("Empty section");
        ini.UpdateFile();
    }
    return expected.good() ? 0 : 1;
}

// No expected file is written here, so the values set below must stay in step with those in
// util_pycheck.py.
int WriteRecords(const std::string& path) {
    TConfigINI ini(path);
    const char* localHost = "mail.example.org";

    TConfigNewsHost host("news.example.org");
    host.m_Username = "reader";
    host.m_Password = "s3cret";
    host.m_MaxThreads = 4;
    host.m_Error = 2;
    host.m_LastAttempt = EncodeDate(2001, 3, 5) + EncodeTime(14, 3, 9, 0);
    host.m_CollectionMethod = 2;
    host.SaveToINI("NewsHost0", ini, localHost);

    TConfigNewsgroup local("office.chat");
    local.SetOption(kNGLocalGroup | kNGEnablePosting, true);
    // The second gateway carries a space, "=" and ";", characters that an INI reader could mistake
    // for syntax.
    local.m_NGMailGateways = {"a@example.org", "b@example.org Subject=x;y"};
    local.m_Filter = "(Any) From = *%s*";
    local.SaveToINI("Newsgroup0", ini);
    TConfigNewsgroup plain("comp.misc");
    plain.m_NewsHost = "news.example.org";
    plain.SaveToINI("Newsgroup1", ini);

    TConfigPOP3 account;
    account.m_Active = true;
    account.m_Account = "joe@pop.example.net";
    account.m_Password = "pop pass";
    account.m_RouteOption = 2;
    account.m_Recipients = {"a@office.test", "b@office.test"};
    account.m_AutoDelete = true;
    account.SaveToINI("POP3Account0", ini, localHost);

    TConfigFinger finger("who@example.org");
    finger.m_RecordChanges = true;
    finger.SaveToINI("Finger0", ini);

    // The first index is day * 4 + quarter hour, with Sunday as day 0, and the second is the hour.
    // Slot (9, 7) is 2 * 4 + 1, so Tuesday, second quarter, 07:15; (27, 23) is 6 * 4 + 3, the last
    // slot of the week.
    TConfigNetworkSync grid;
    grid.SetSlot(0, 0, true);   // Sunday 00:00
    grid.SetSlot(27, 23, true); // Saturday 23:45
    grid.SetSlot(9, 7, true);   // Tuesday 07:15
    grid.SaveToINI("Network", ini);
    ini.UpdateFile();
    return 0;
}

int PrintDates() {
    // The fields are UTC. On a British clock both October instants read 01:30, and the offset
    // alone tells them apart; the March pair straddles the spring change at 01:00 UTC. The 2038
    // instant is 2147483648 seconds, one more than a signed 32-bit count can hold.
    struct Instant {
        int y, mo, d, h, mi, s;
    } instants[] = {
        {1990, 1, 1, 0, 0, 0},    {1995, 6, 1, 12, 34, 56}, {2000, 2, 29, 23, 59, 59},
        {2024, 3, 31, 0, 59, 59}, {2024, 3, 31, 1, 0, 0},   {2024, 10, 27, 0, 30, 0},
        {2024, 10, 27, 1, 30, 0}, {2024, 12, 31, 23, 0, 0}, {2038, 1, 19, 3, 14, 8},
        {2099, 7, 4, 9, 8, 7},
    };
    for (const auto& i : instants) {
        const TDateTime utc = EncodeDate(i.y, i.mo, i.d) + EncodeTime(i.h, i.mi, i.s, 0);
        const long long seconds = std::chrono::duration_cast<std::chrono::seconds>(
                                      DateTimeToTimePoint(utc).time_since_epoch())
                                      .count();
        // The offset is asked for the same UTC instant as the local time, so the two agree on
        // either side of a clock change.
        std::printf("%lld\t%s\n", seconds,
                    FormatInternetDate(UTCToLocal(utc), LocalOffsetMinutesAtUTC(utc)).c_str());
    }
    // InternetDateNow() is not given this instant, so its text may already show the next second; a
    // comparison has to allow for that.
    const auto now = vorlix::platform::NowUtc();
    std::printf(
        "now\t%lld\t%s\n",
        static_cast<long long>(
            std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count()),
        InternetDateNow().c_str());
    return 0;
}

} // namespace

// argc counts the program name, so "ini" with its two paths needs 4 and "records" with one needs
// 3. Extra arguments after "dates" are ignored. A wrong call returns 2, which keeps it apart from
// the 1 that WriteIni can return.
int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "ini" && argc == 4)
        return WriteIni(argv[2], argv[3]);
    if (mode == "records" && argc == 3)
        return WriteRecords(argv[2]);
    if (mode == "dates")
        return PrintDates();
    std::fprintf(stderr, "usage: util_pycheck ini <path> <expected> | util_pycheck records <path> "
                         "| util_pycheck dates\n");
    return 2;
}
