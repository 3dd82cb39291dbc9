// configexport_pycheck - writes what configexport_pycheck.py reads with Python's configparser.
//   configexport_pycheck <database folder> <ini path>
//       exports a configuration with objects of every kind (passwords with blanks and UTF-8
//       letters among them) to the INI path, then prints every value line of the file as this
//       system's INI reader finds it: "section<TAB>key<TAB>value".
#include <cstdio>
#include <string>

#include "storage/config.h"
#include "tests/support/tempdatabase.h"

using namespace vorlix::storage;

// Fills a configuration through the setter calls, exports it, then reopens the exported file with
// TConfigINI, so the printed lines come from the file and not from the objects built here. Returns
// 2 on a wrong argument count, before any folder is opened.
int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: configexport_pycheck <database folder> <ini path>\n");
        return 2;
    }
    TConfig config(argv[1], vorlix::testsupport::QuietEnvironment());
    config.ChangeSettings([](TServerSettings& s) {
        s.m_LocalHost = "office.example.org";
        s.m_AccessPassword = "two words inside";
        s.m_LogServicePassword = "Grüße, naïve café";
        s.m_RASEntries = {"ISP"};
        // Percent, equals, semicolon and hash can each have a special meaning to an INI parser, so
        // this one value tests them together.
        s.m_RASPasswords = {"100% = sure; #1"};
        // The colon is also a key delimiter for configparser, and here it appears twice inside a
        // value.
        s.m_LogFilename = "C:\\Vorlix\\log: today.txt";
    });
    auto host = std::make_shared<TConfigNewsHost>("news.example.org");
    host->m_Password = "news secret";
    config.AddNewsHost(host);
    config.AddNewsgroup(std::make_shared<TConfigNewsgroup>("comp.lang.c"));
    auto box = std::make_shared<TConfigMailslot>("carol");
    box->m_ObjectType = TConfigMailslot::kMailbox;
    box->m_Password = "box secret";
    config.AddMailslot(box);
    config.WithObjects([](TConfigObjects& o) {
        o.m_FingerClients.push_back(std::make_shared<TConfigFinger>("user@finger.example.org"));
        auto pop3 = std::make_shared<TConfigPOP3>();
        pop3->m_Account = "office@pop.example.org";
        pop3->m_Password = "pop secret";
        o.m_POP3Accounts.push_back(pop3);
        o.m_RASSchedules.push_back(std::make_shared<TSchedule>("Timed"));
        auto script = std::make_shared<TAutoScript>();
        script->m_TriggerKind = TAutoScript::kOnSchedule;
        // Gives the script one default-constructed schedule to go with its kOnSchedule trigger.
        script->m_Schedules.resize(1);
        o.m_AutoScripts.push_back(script);
        TMailGroup::CreateChild(o.m_MailGroupRoot)->m_Name = "Sales";
    });
    config.ExportToINIFile(argv[2]);

    TConfigINI ini(argv[2]);
    for (int i = 0; i < ini.SectionCount(); ++i) {
        const std::string section = ini.SectionName(i);
        // The name was just taken from the same ini object, so the result is used without a null
        // check.
        const auto* lines = ini.FindSection(section);
        for (int k = 0; k < lines->GetCount(); ++k) {
            const std::string line = lines->Get(k);
            // Splits at the first equals sign only: "key=100% = sure; #1" gives "key" and "100% =
            // sure; #1". Lines without one are not printed.
            const std::size_t eq = line.find('=');
            if (eq == std::string::npos)
                continue;
            std::printf("%s\t%s\t%s\n", section.c_str(), line.substr(0, eq).c_str(),
                        line.substr(eq + 1).c_str());
        }
    }
    return 0;
}
