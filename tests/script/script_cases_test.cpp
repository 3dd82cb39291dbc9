// script_cases_test.cpp - runs the scripts and templates written in the files
// cases/*.cases and compares what they produce with the expected text beside them, so that
// the language is tested in its own words. Each case becomes a test of its own.
//
// A case file holds cases of this form ("#" lines between cases are comments):
//
//   === title
//   --- script            (or: --- template) the lines to run
//   --- runscript         (instead) a name given to RunScript, whose value is the output
//   --- expandfile        (instead) a template name and, on a second line, an owner given to
//                         ExpandTemplateFile
//   --- vars              (optional) name=value lines given to the run
//   --- settings          (optional) trust=trusted, steps=N, depth=N, parsedepth=N, text=N,
//                         whilepasses=N, repeatpasses=N, openfiles=N, name=X, runfolder=PATH,
//                         ownerstore=PATH, now=2024-03-05T14:03:07Z (the clock stands still
//                         there), tz=ZONE... (the case runs once in each zone named; default UTC)
//   --- config            (optional) a configuration the address helpers answer from:
//                         localhost=HOST, aliases=A, B, ..., mailboxes=NAME, NAME, ...
//   --- file PATH         (optional, repeatable) a file of the database directory, written
//                         with CR LF line ends
//   --- store PATH        (optional, repeatable) entries of the store PATH (a volume store for
//                         mailboxes, POP3 accounts and newsgroups, else a folder store), one a
//                         line: "name;attribute;description", each holding the line "<name>"
//   --- after PATH        (optional, repeatable) the lines the file PATH (below the database
//                         directory) holds after the run; "<missing>" when it must not exist
//   --- entry PATH        (optional, repeatable) the stored-form lines of one message entry:
//                         PATH is the store path and the entry's name ("mail\inbox\smith\m1")
//   --- message           (optional) the stored form of the run's input message: the
//                         selected and in message, and the out message unless one is given
//   --- outmessage        (optional) the stored form of the run's out message
//   --- message afterwards, --- outmessage afterwards
//                         (optional) the stored form the message has after the run
//   --- pending           (optional) the stored forms of the files in the pending queue after
//                         the run, in name order; "<none>" when it must be empty
//   --- plugin NAME       (optional, repeatable) the plug-in entries of a script: "name=value"
//                         values of its key, "Vars\name=value" values of its Vars subkey
//   --- output            the value of the script, or the template's output lines
//   --- error             (optional) a text the run's error message must contain
//   --- notes             (optional) texts the swallowed failures must contain, one a line
//   --- log               (optional) texts the log lines must contain, one a line
//
// Trailing empty lines of a section are dropped; an expected line "<blank>" stands for an
// empty line. Each case runs on a database directory of its own (a temporary folder holding a
// copy of cases/scripts/ as its "scripts" folder), with its own stores and script databases
// (written back when the run ends), and a registry of its own. "${DB}" in any text stands for
// that folder, "${CASES}" for the cases folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <sstream>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "script/scriptfiles.h"
#include "script/templts.h"
#include "storage/afs.h"
#include "storage/commalist.h"
#include "storage/configmailslot.h"
#include "storage/configqueries.h"
#include "storage/datetime.h"
#include "storage/mailenv.h"
#include "storage/msgs.h"
#include "storage/queuefile.h"
#include "tests/script/store_test_host.h"
#include "tests/support/storagelogcapture.h"
#include "tests/support/tempdatabase.h"
#include "tests/support/tempfolder.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

#ifndef VORLIX_SCRIPT_CASES_DIR
#error "VORLIX_SCRIPT_CASES_DIR must name the folder of the case files"
#endif

namespace vorlix::script {
namespace {

struct ScriptCase {
    std::string file;
    int line = 0;
    std::string title;
    bool isTemplate = false;
    std::string entry; // "runscript" or "expandfile": the file entry point the case calls
    std::map<std::string, std::vector<std::string>> sections;
};

// How a case shows in test listings and failures.
void PrintTo(const ScriptCase& c, std::ostream* os) {
    *os << c.file << ".cases:" << c.line << ": " << c.title;
}

std::string CasesDir() {
    return VORLIX_SCRIPT_CASES_DIR;
}

std::vector<std::string> TrimTrailingEmpty(std::vector<std::string> lines) {
    while (!lines.empty() && lines.back().empty())
        lines.pop_back();
    return lines;
}

std::vector<ScriptCase> LoadCases() {
    std::vector<ScriptCase> cases;
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(CasesDir()))
        if (entry.path().extension() == ".cases")
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    for (const auto& path : files) {
        std::ifstream in(path);
        std::string line;
        std::string section;
        int number = 0;
        while (std::getline(in, line)) {
            ++number;
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (line.starts_with("=== ")) {
                ScriptCase next;
                next.file = path.stem().string();
                next.line = number;
                next.title = line.substr(4);
                cases.push_back(std::move(next));
                section.clear();
            } else if (line.starts_with("--- ") && !cases.empty()) {
                section = line.substr(4);
                if (section == "template")
                    cases.back().isTemplate = true;
                if (section == "template" || section == "script")
                    section = "source";
                if (section == "runscript" || section == "expandfile")
                    cases.back().entry = section;
                cases.back().sections[section];
            } else if (!cases.empty() && !section.empty()) {
                cases.back().sections[section].push_back(line);
            }
        }
    }
    for (auto& c : cases)
        for (auto& [name, lines] : c.sections)
            lines = TrimTrailingEmpty(std::move(lines));
    return cases;
}

// A database directory with its stores and script databases and a registry of the case's own,
// and the swallowed failures.
class CaseHost : public testing::TStoreTestHost {
public:
    CaseHost(const std::string& root, std::shared_ptr<platform::TRegistryStore> registry)
        : TStoreTestHost(root) {
        SetLocalHost("mail.example.com");
        SetPostmasterAddress("postmaster@mail.example.com");
        SetPlugInRegistry(std::move(registry));
    }
    void NoteSwallowedError(const std::exception& error) override { notes.push_back(error.what()); }
    std::vector<std::string> notes;
};

// The case's store entries, each holding one line "<name>".
void FillStores(const ScriptCase& c, storage::TAFSDatabase& stores) {
    for (const auto& [name, lines] : c.sections) {
        if (!name.starts_with("store "))
            continue;
        const std::string path = name.substr(6);
        storage::TAFSStoreGuard store = IsVolumeStorePath(path) ? stores.HoldVolumeDirectory(path)
                                                                : stores.HoldFolderDirectory(path);
        ASSERT_TRUE(store) << path;
        for (const std::string& line : lines) {
            const std::size_t first = line.find(';');
            const std::size_t second = line.find(';', first + 1);
            ASSERT_NE(second, std::string::npos) << "name;attribute;description: " << line;
            const std::string entry = line.substr(0, first);
            storage::TAFSFileGuard file(
                store.get(), store->CreateNewFile(entry, line.substr(second + 1),
                                                  std::stoi(line.substr(first + 1, second))));
            ASSERT_TRUE(file) << entry;
            file->WriteLine("<" + entry + ">");
            ASSERT_TRUE(file.Close()) << entry;
        }
    }
}

// A message made from the stored-form lines of a section (each line ended with CR LF).
std::unique_ptr<storage::TMailMessage> CaseMessage(const std::vector<std::string>& lines) {
    platform::TMemoryStream stream;
    for (const std::string& line : lines) {
        const std::string text = (line == "<blank>" ? std::string() : line) + "\r\n";
        stream.Write(text.data(), static_cast<std::int64_t>(text.size()));
    }
    stream.SetPosition(0);
    return storage::TMailMessage::CreateFromFileStream(stream, true);
}

std::vector<std::string> ExpectedLines(std::vector<std::string> lines) {
    for (std::string& line : lines)
        if (line == "<blank>")
            line.clear();
    return lines;
}

std::vector<std::string> StoredLines(const std::string& stored) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = stored.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(stored.substr(start, end - start));
    if (start < stored.size())
        lines.push_back(stored.substr(start) + "<unended>");
    return lines;
}

// The lines of every file of the pending queue, in name order.
std::vector<std::string> PendingLines(const std::string& root) {
    const std::string folder = platform::ToHostPath(root, storage::kPendingFolder);
    std::vector<std::string> names;
    if (platform::PathExists(folder))
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            names.push_back(entry.path().string());
    std::sort(names.begin(), names.end());
    std::vector<std::string> lines;
    for (const std::string& name : names)
        for (std::string& line : StoredLines(platform::ReadWholeFile(name)))
            lines.push_back(std::move(line));
    return lines;
}

// The case's message entries.
void FillEntries(const ScriptCase& c, storage::TAFSDatabase& stores) {
    for (const auto& [name, lines] : c.sections) {
        if (!name.starts_with("entry "))
            continue;
        const std::string path = name.substr(6);
        const std::string storePath = path.substr(0, path.rfind('\\') + 1);
        std::string entry = path.substr(storePath.size());
        const auto message = CaseMessage(lines);
        storage::TAFSStoreGuard store = IsVolumeStorePath(storePath)
                                            ? stores.HoldVolumeDirectory(storePath)
                                            : stores.HoldFolderDirectory(storePath);
        ASSERT_TRUE(store) << storePath;
        storage::TAFSFileGuard file(
            store.get(),
            storage::CreateStoreEntry(*store, entry, message->GetIndexDescription(), 0));
        ASSERT_TRUE(file) << path;
        message->SaveToFile(file.get());
        ASSERT_TRUE(file.Close()) << path;
    }
}

// The files the case expects after its run.
void CheckFilesAfter(const ScriptCase& c, const std::string& root) {
    for (const auto& [name, lines] : c.sections) {
        if (!name.starts_with("after "))
            continue;
        SCOPED_TRACE("after " + name.substr(6));
        const std::string host = platform::ToHostPath(root, name.substr(6));
        if (lines.size() == 1 && lines[0] == "<missing>") {
            EXPECT_FALSE(platform::PathExists(host));
            continue;
        }
        ASSERT_TRUE(platform::FileExists(host));
        std::string expected;
        for (const std::string& line : lines)
            expected += (line == "<blank>" ? std::string() : line) + "\r\n";
        EXPECT_EQ(platform::ReadWholeFile(host), expected);
    }
}

std::string Substitute(std::string text, const std::string& database) {
    for (const auto& [marker, value] :
         {std::pair<std::string, std::string>{"${CASES}", CasesDir()}, {"${DB}", database}})
        for (std::size_t at; (at = text.find(marker)) != std::string::npos;)
            text.replace(at, marker.size(), value);
    return text;
}

// The case's database directory: the shared scripts, then the case's own files.
void FillDatabase(const ScriptCase& c, const std::string& root) {
    std::filesystem::copy(std::filesystem::path(CasesDir()) / "scripts",
                          std::filesystem::path(root) / "scripts");
    for (const auto& [name, lines] : c.sections) {
        if (!name.starts_with("file "))
            continue;
        const std::string host = platform::ToHostPath(root, name.substr(5));
        std::string text;
        for (const std::string& line : lines)
            text += Substitute(line, root) + "\r\n";
        platform::MakeFolderTree(platform::ParentFolder(host));
        platform::WriteFileAtomic(host, text);
    }
}

// The case's plug-in entries.
void FillRegistry(const ScriptCase& c, const std::shared_ptr<platform::TRegistryStore>& store,
                  const std::string& root) {
    for (const auto& [name, lines] : c.sections) {
        if (!name.starts_with("plugin "))
            continue;
        platform::TRegistry registry(store, platform::HKEY_LOCAL_MACHINE);
        const std::string key = std::string(kPlugInsKey) + "\\" + name.substr(7);
        for (const std::string& line : lines) {
            std::string valueName = line.substr(0, line.find('='));
            const std::string value = Substitute(line.substr(line.find('=') + 1), root);
            std::string valueKey = key;
            if (valueName.starts_with("Vars\\")) {
                valueKey += "\\Vars";
                valueName.erase(0, 5);
            }
            ASSERT_TRUE(registry.OpenKey(valueKey, true));
            registry.WriteString(valueName, value);
        }
    }
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i)
        text += (i ? "\n" : "") + lines[i];
    return text;
}

// The process's time zone for the life of the guard.
class ZoneGuard {
public:
    explicit ZoneGuard(const std::string& zone) {
        if (const char* old = std::getenv("TZ"))
            m_old = old;
        m_hadOld = std::getenv("TZ") != nullptr;
        setenv("TZ", zone.c_str(), 1);
        tzset();
    }
    ~ZoneGuard() {
        if (m_hadOld)
            setenv("TZ", m_old.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    ZoneGuard(const ZoneGuard&) = delete;
    ZoneGuard& operator=(const ZoneGuard&) = delete;

private:
    std::string m_old;
    bool m_hadOld = false;
};

// "2024-03-05T14:03:07Z" as a time point.
std::chrono::system_clock::time_point ParseInstant(const std::string& text) {
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
    if (std::sscanf(text.c_str(), "%d-%d-%dT%d:%d:%dZ", &y, &mo, &d, &h, &mi, &sec) != 6)
        throw std::invalid_argument("now= wants 2024-03-05T14:03:07Z, not " + text);
    return storage::DateTimeToTimePoint(storage::EncodeDate(y, mo, d) +
                                        storage::EncodeTime(h, mi, sec, 0));
}

// A configuration on a scratch database, made the one the address helpers answer from.
class CaseConfig {
public:
    explicit CaseConfig(const std::vector<std::string>& lines) {
        m_config = std::make_unique<storage::TConfig>(m_db.Path(), testsupport::QuietEnvironment());
        for (const std::string& line : lines) {
            const std::string key = line.substr(0, line.find('='));
            const std::string value = line.substr(line.find('=') + 1);
            if (key == "localhost") {
                m_config->ChangeSettings(
                    [&](storage::TServerSettings& s) { s.m_LocalHost = value; });
            } else if (key == "aliases") {
                const auto aliases = storage::ReadCommaList(value);
                m_config->ChangeSettings([&](storage::TServerSettings& s) {
                    s.m_Aliases.assign(aliases.begin(), aliases.end());
                });
            } else if (key == "mailboxes") {
                for (const std::string& name : storage::ReadCommaList(value))
                    m_config->AddMailslot(std::make_shared<storage::TConfigMailslot>(name));
            } else {
                throw std::invalid_argument("unknown configuration line " + line);
            }
        }
        storage::InstallConfigMessageConfig(*m_config);
    }
    ~CaseConfig() { storage::UninstallConfigMessageConfig(); }
    CaseConfig(const CaseConfig&) = delete;
    CaseConfig& operator=(const CaseConfig&) = delete;

private:
    testsupport::TTempDatabase m_db{"vorlix-script-case"};
    std::unique_ptr<storage::TConfig> m_config;
};

// Restores the system clock when a case ends.
struct ClockGuard {
    ~ClockGuard() { platform::SetClockForTest(nullptr); }
};

class ScriptCaseTest : public ::testing::TestWithParam<ScriptCase> {};

// Runs the case once and checks what it produced.
void RunCase(const ScriptCase& c, const TRunSettings& base) {
    const testsupport::TTempFolder database("vorlix-script-case");
    const testsupport::TTempFolder registryFolder("vorlix-script-registry");
    auto registry = platform::TRegistryStore::ForFolder(registryFolder.Path());
    FillDatabase(c, database.Path());
    FillRegistry(c, registry, database.Path());
    auto host = std::make_unique<CaseHost>(database.Path(), registry);
    ASSERT_NO_FATAL_FAILURE(FillStores(c, host->stores));
    ASSERT_NO_FATAL_FAILURE(FillEntries(c, host->stores));
    testsupport::TStorageLogCapture log;
    TRunSettings settings = base;
    settings.Host = host.get();
    auto variables = std::make_unique<TLFT>();
    if (c.sections.count("vars"))
        for (const std::string& line : c.sections.at("vars"))
            variables->Add(line);

    std::vector<std::string> source;
    const std::string sourceSection = c.entry.empty() ? "source" : c.entry;
    ASSERT_TRUE(c.sections.count(sourceSection)) << "a case needs something to run";
    for (const std::string& line : c.sections.at(sourceSection))
        source.push_back(Substitute(line, database.Path()));

    std::unique_ptr<storage::TMailMessage> inMessage;
    std::unique_ptr<storage::TMailMessage> outMessage;
    if (c.sections.count("message"))
        inMessage = CaseMessage(c.sections.at("message"));
    if (c.sections.count("outmessage"))
        outMessage = CaseMessage(c.sections.at("outmessage"));
    storage::TMailMessage* out = outMessage ? outMessage.get() : inMessage.get();
    std::vector<storage::TMailMessage*> inputs;
    if (inMessage)
        inputs.push_back(inMessage.get());
    storage::SetMessageDatabase(&host->stores);
    struct DatabaseGuard {
        ~DatabaseGuard() { storage::SetMessageDatabase(nullptr); }
    } databaseGuard;

    std::vector<std::string> output;
    auto addText = [&output](const std::string& text) {
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);)
            output.push_back(line);
    };
    std::string error;
    try {
        if (c.entry == "runscript") {
            addText(RunScript(source.at(0), inMessage.get(), std::move(variables), settings));
        } else if (c.entry == "expandfile") {
            platform::TStringList lines;
            ExpandTemplateFile(source.at(0), source.size() > 1 ? source[1] : std::string(),
                               inMessage.get(), lines, std::move(variables), out, settings);
            for (int i = 0; i < lines.Count(); ++i)
                output.push_back(lines.Get(i));
        } else if (c.isTemplate) {
            ExpandTemplate(source, inputs, out, output, std::move(variables), settings);
        } else {
            TTemplateContext context(settings);
            context.SetVariables(variables.get());
            context.SetInMessage(inMessage.get());
            context.SetSelectedMessage(inMessage.get());
            context.SetOutMessage(out);
            addText(
                RunScriptInContext(context, source, TScriptLines::DropCommentsTrim, settings.Name)
                    ->AsString());
        }
    } catch (const EScriptError& e) {
        error = e.what();
    }

    if (c.sections.count("error")) {
        ASSERT_FALSE(error.empty()) << "the run should have failed";
        for (const std::string& expected : c.sections.at("error"))
            EXPECT_NE(error.find(expected), std::string::npos)
                << "error: " << error << "\nwanted: " << expected;
    } else {
        EXPECT_EQ(error, "") << "the run failed";
    }
    if (c.sections.count("output")) {
        std::vector<std::string> expected = c.sections.at("output");
        for (std::string& line : expected)
            if (line == "<blank>")
                line.clear();
        EXPECT_EQ(Joined(TrimTrailingEmpty(output)), Joined(expected));
    }
    for (const auto& [section, message] :
         {std::pair<std::string, storage::TMailMessage*>{"message afterwards", inMessage.get()},
          {"outmessage afterwards", outMessage.get()}}) {
        if (!c.sections.count(section))
            continue;
        SCOPED_TRACE(section);
        ASSERT_NE(message, nullptr) << "the case has no such message";
        EXPECT_EQ(Joined(StoredLines(message->StoredText())),
                  Joined(ExpectedLines(c.sections.at(section))));
    }
    if (c.sections.count("pending")) {
        std::vector<std::string> expected = ExpectedLines(c.sections.at("pending"));
        if (expected == std::vector<std::string>{"<none>"})
            expected.clear();
        EXPECT_EQ(Joined(PendingLines(database.Path())), Joined(expected));
    }
    // The stores and databases go as the server's do: databases written back, stores flushed.
    const std::vector<std::string> notesSeen = host->notes;
    host.reset();
    CheckFilesAfter(c, database.Path());
    if (c.sections.count("notes")) {
        const std::string notes = Joined(notesSeen);
        for (const std::string& expected : c.sections.at("notes"))
            EXPECT_NE(notes.find(expected), std::string::npos)
                << "notes: " << notes << "\nwanted: " << expected;
    }
    if (c.sections.count("log")) {
        for (const std::string& expected : c.sections.at("log")) {
            EXPECT_TRUE(log.Contains(Substitute(expected, database.Path())))
                << "wanted in the log: " << expected;
        }
    }
}

TEST_P(ScriptCaseTest, ProducesExpectedText) {
    const ScriptCase& c = GetParam();
    SCOPED_TRACE(c.file + ".cases:" + std::to_string(c.line) + ": " + c.title);

    TRunSettings settings;
    settings.Name = c.entry.empty() ? c.file : std::string(); // file entries name their file
    std::vector<std::string> zones{"UTC"};
    std::unique_ptr<platform::ManualClock> clock;
    ClockGuard clockGuard;
    if (c.sections.count("settings")) {
        for (const std::string& line : c.sections.at("settings")) {
            const std::string key = line.substr(0, line.find('='));
            const std::string value = line.substr(line.find('=') + 1);
            if (key == "trust")
                settings.Trust =
                    value == "trusted" ? TScriptTrust::Trusted : TScriptTrust::Untrusted;
            else if (key == "steps")
                settings.Limits.MaxSteps = std::stoull(value);
            else if (key == "depth")
                settings.Limits.MaxCallDepth = std::stoi(value);
            else if (key == "parsedepth")
                settings.Limits.MaxParseDepth = std::stoi(value);
            else if (key == "text")
                settings.Limits.MaxText = std::stoull(value);
            else if (key == "whilepasses")
                settings.Limits.MaxWhilePasses = std::stoi(value);
            else if (key == "repeatpasses")
                settings.Limits.MaxRepeatPasses = std::stoi(value);
            else if (key == "openfiles")
                settings.Limits.MaxOpenFiles = std::stoi(value);
            else if (key == "name")
                settings.Name = value;
            else if (key == "runfolder")
                settings.RunFolder = value;
            else if (key == "ownerstore")
                settings.OwnerStore = value;
            else if (key == "now")
                clock = std::make_unique<platform::ManualClock>(ParseInstant(value));
            else if (key == "tz") {
                zones.clear();
                std::istringstream names(value);
                for (std::string zone; names >> zone;)
                    zones.push_back(zone);
            } else
                FAIL() << "unknown setting " << key;
        }
    }
    if (clock)
        platform::SetClockForTest(clock.get());
    std::unique_ptr<CaseConfig> config;
    if (c.sections.count("config"))
        config = std::make_unique<CaseConfig>(c.sections.at("config"));

    for (const std::string& zone : zones) {
        SCOPED_TRACE("TZ=" + zone);
        ZoneGuard zoneGuard(zone);
        RunCase(c, settings);
    }
}

std::string CaseName(const ::testing::TestParamInfo<ScriptCase>& info) {
    std::string name = info.param.file + "_" + std::to_string(info.param.line) + "_";
    for (char c : info.param.title.substr(0, 48))
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Cases, ScriptCaseTest, ::testing::ValuesIn(LoadCases()), CaseName);

} // namespace
} // namespace vorlix::script
