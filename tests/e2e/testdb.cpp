// testdb.cpp - vorlix-testdb: prepares a database for a server that tests start, with the
// server's own configuration code.
//
//   vorlix-testdb DIR [--host NAME] [--service KIND=PORT]... [--no-services]
//                 [--mailbox NAME=PASSWORD]...
//                 [--admin-password TEXT] [--log-password TEXT] [--max-message-size KB]
//                 [--connection-limit N] [--set NAME=VALUE]... [--property PATH=VALUE]...
//                 [--user NAME=PASSWORD[:PRIVILEGES][,FIELD=VALUE]...]...
//                 [--owner SLOT=USER]... [--mailslot-ini FILE]...
//                 [--mailgroup NAME[,KEY=VALUE]...]... [--newsgroup NAME[,KEY=VALUE]...]...
//                 [--pop3-account NAME[,KEY=VALUE]...]... [--newshost NAME[,KEY=VALUE]...]...
//                 [--http NAME=VALUE]... [--tunnel NAME=VALUE]...
//                 [--dialup-entry NAME[=ACCOUNT:PASSWORD]]...
//
// DIR holds the database: the tool works on DIR/database/ and records DIR as DatabasePath under
// the product's key in the registry folder of VORLIX_REGISTRY, so that a server started with the
// same environment uses it. The configuration is created when missing (as on a first start).
// The tool changes only what its options ask for: a database prepared before keeps the rest.
// --host sets LocalHost and the server's display name made from it. Each --service enables the
// service of KIND (smtp, pop3, nntp, http, tunnel, log, finger) on PORT, or the spool-directory
// gateway with "gateway=FOLDER" (FOLDER its port text); every other service is then disabled
// (--no-services disables them all; without either the services stay as they are). Each
// --mailbox adds the mailbox (or sets the password of the existing one); an empty password is
// allowed. --admin-password sets the built-in administrator's password (and the file that tells
// it); --log-password the remote log service's password; --max-message-size the size in
// kilobytes above which arriving mail is split or refused (0: no limit); --connection-limit the
// number of clients each named service (without --service: each enabled one) serves at once.
//
// The other options may each be given more than once and go through the configuration's own
// item tables and INI forms, in the order of the list below. Numbers are decimal or "0x" and
// hexadecimal, switches 1/0, true/false or on/off, and a list's lines are joined by ";".
//   --set NAME=VALUE       a server setting by its item name in the configuration stream
//                          (RemoteSMTP=127.0.0.1:2526, NetworkOption=1); a list setting takes
//                          its lines joined by ";".
//   --property PATH=VALUE  a value written through a system-variable path beginning "sys/"
//                          (sys/addmailbox=dave, sys/mailslots/dave/password=pw), as the
//                          console writes it; a path that names nothing changes nothing.
//   --user NAME=PASSWORD[:PRIVILEGES][,FIELD=VALUE]...
//                          a user (added, or changed when the name exists), PRIVILEGES a number
//                          such as 0x800, FIELD a user field (ReadGroups and PostGroups as masks
//                          joined by ";", Homepages); the name "anonymous" changes the guest.
//                          The password cannot hold "," or ":".
//   --owner SLOT=USER      the mailslot SLOT is owned by the user USER.
//   --mailslot-ini FILE    each section of FILE becomes a mailslot (the INI reader of
//                          mailslots, members included); the keys "OptionWord" (hexadecimal: the
//                          whole option word), "ExplodeCycle" and "VerifyDays" set what the INI
//                          form does not carry.
//   --mailgroup NAME[,KEY=VALUE]...
//                          a mail group below the root (KEY a field by its INI key, or Id=N;
//                          a date, such as NextPeriod, as whole days from now).
//   --autoscript-ini FILE  each section of FILE whose name holds no "/" becomes an automatic
//                          script (the INI reader of automatic scripts: message triggers, their
//                          schedules in the sections "NAME/Schedule0", ...), appended in order.
//   --newsgroup NAME[,KEY=VALUE]...
//                          a local newsgroup (KEY an INI key of newsgroups, NGMailGateways
//                          joined by ";"); a group fetched from a news host is
//                          NAME,NewsHost=HOST,NGLocalGroup=0.
//   --pop3-account NAME[,KEY=VALUE]...   a POP3 collection account (NAME: its Account).
//   --newshost NAME[,KEY=VALUE]...       a news host (one of that name is replaced, its
//                                        run-time marks such as LastAttempt with it).
//   --http NAME=VALUE, --tunnel NAME=VALUE
//                          a setting of the HTTP service or of the TCP tunnel service by its
//                          member's name without "m_" (ServerRoot=DIR, RemoteServer=127.0.0.1).
//   --dialup-entry NAME[=ACCOUNT:PASSWORD]
//                          a dial-up entry with its account and password.
//
// Exit codes: 0 done, 1 the database could not be prepared, 2 a bad command line.
#include "platform/files.h"
#include "platform/registry.h"
#include "runtime/program.h"
#include "runtime/startup.h"
#include "storage/autoscript.h"
#include "storage/config.h"
#include "storage/configini.h"
#include "storage/configmailgroup.h"
#include "storage/configmailslot.h"
#include "storage/confignews.h"
#include "storage/configpop3.h"
#include "storage/configstream.h"
#include "storage/configuser.h"
#include "storage/datetime.h"
#include "storage/mailenv.h"
#include "storage/misc.h"
#include "storage/services.h"
#include "storage/storagelog.h"
#include "tests/e2e/toolargs.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace {

using namespace vorlix;

constexpr const char* kUsage =
    "usage: vorlix-testdb DIR [--host NAME] [--service KIND=PORT]... [--no-services] "
    "[--mailbox NAME=PASSWORD]... [--admin-password TEXT] [--log-password TEXT] "
    "[--max-message-size KB] [--connection-limit N] [--set NAME=VALUE]... [--property "
    "PATH=VALUE]... "
    "[--user NAME=PASSWORD[:PRIVILEGES][,FIELD=VALUE]...]... [--owner SLOT=USER]... "
    "[--mailslot-ini FILE]... [--mailgroup NAME[,KEY=VALUE]...]... [--autoscript-ini FILE]... "
    "[--newsgroup NAME[,KEY=VALUE]...]... [--pop3-account NAME[,KEY=VALUE]...]... "
    "[--newshost NAME[,KEY=VALUE]...]... [--http NAME=VALUE]... [--tunnel NAME=VALUE]... "
    "[--dialup-entry NAME[=ACCOUNT:PASSWORD]]...\n"
    "  KIND: smtp, pop3, nntp, http, tunnel, log or finger (PORT a number), or gateway (PORT "
    "the spool folder)\n";

using testtools::RunTool;
using testtools::TUsageError;

using TPairs = std::vector<std::pair<std::string, std::string>>;

// An object made from a name and KEY=VALUE pairs.
struct TNamedObject {
    std::string name;
    TPairs fields;
};

// A user: name, password, privileges when given, fields.
struct TUserOption {
    std::string name;
    std::string password;
    std::optional<std::int32_t> privileges;
    TPairs fields;
};

struct TDialupEntry {
    std::string name;
    std::string account;
    std::string password;
};

struct TOptions {
    std::string dir;
    std::optional<std::string> host;
    std::vector<std::pair<std::int32_t, std::string>> services; // kind, port
    bool setServices = false; // --service or --no-services: the listed ones replace the rest
    TPairs mailboxes;         // name, password
    std::optional<std::string> adminPassword;
    std::optional<std::string> logPassword;
    std::optional<std::int32_t> maxMessageSize;
    std::optional<std::int32_t> connectionLimit;
    TPairs settings;   // --set
    TPairs properties; // --property
    std::vector<TUserOption> users;
    TPairs owners; // slot, user
    std::vector<std::string> mailslotFiles;
    std::vector<TNamedObject> mailGroups;
    std::vector<std::string> autoScriptFiles;
    std::vector<TNamedObject> newsgroups;
    std::vector<TNamedObject> pop3Accounts;
    std::vector<TNamedObject> newsHosts;
    TPairs httpSettings;
    TPairs tunnelSettings;
    std::vector<TDialupEntry> dialupEntries;
};

std::int32_t ServiceKind(std::string_view name) {
    static const std::map<std::string_view, std::int32_t> kinds = {
        {"smtp", storage::kServiceSMTP},       {"pop3", storage::kServicePOP3},
        {"nntp", storage::kServiceNNTP},       {"http", storage::kServiceHTTP},
        {"gateway", storage::kServiceGateway}, {"tunnel", storage::kServiceProxy},
        {"log", storage::kServiceLog},         {"finger", storage::kServiceFinger},
    };
    const auto it = kinds.find(name);
    if (it == kinds.end()) {
        throw TUsageError("unknown service kind \"" + std::string(name) + "\"");
    }
    return it->second;
}

std::pair<std::string, std::string> SplitPair(std::string_view text, const char* option) {
    const std::size_t equals = text.find('=');
    if (equals == std::string_view::npos || equals == 0) {
        throw TUsageError(std::string(option) + " needs NAME=VALUE, not \"" + std::string(text) +
                          "\"");
    }
    return {std::string(text.substr(0, equals)), std::string(text.substr(equals + 1))};
}

// "NAME[,KEY=VALUE]...".
TNamedObject SplitNamedObject(std::string_view text, const char* option) {
    TNamedObject object;
    std::size_t comma = text.find(',');
    object.name = std::string(text.substr(0, comma));
    if (object.name.empty()) {
        throw TUsageError(std::string(option) + " needs a name, not \"" + std::string(text) + "\"");
    }
    while (comma != std::string_view::npos) {
        const std::size_t next = text.find(',', comma + 1);
        object.fields.push_back(SplitPair(text.substr(comma + 1, next - comma - 1), option));
        comma = next;
    }
    return object;
}

std::int32_t ParseNumber(const std::string& text, std::string_view what) {
    try {
        std::size_t used = 0;
        const long long value = std::stoll(text, &used, 0);
        if (used == text.size() && value >= INT32_MIN && value <= 0xFFFFFFFFLL) {
            return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
        }
    } catch (const std::exception&) {
    }
    throw TUsageError(std::string(what) + " needs a number, not \"" + text + "\"");
}

// "NAME=PASSWORD[:PRIVILEGES][,FIELD=VALUE]...".
TUserOption SplitUser(std::string_view text) {
    const std::size_t comma = text.find(',');
    const auto [name, secret] = SplitPair(text.substr(0, comma), "--user");
    TUserOption user;
    user.name = name;
    user.password = secret;
    const std::size_t colon = secret.rfind(':');
    if (colon != std::string::npos) {
        user.password = secret.substr(0, colon);
        user.privileges = ParseNumber(secret.substr(colon + 1), "--user's PRIVILEGES");
    }
    if (comma != std::string_view::npos) {
        user.fields = SplitNamedObject("user" + std::string(text.substr(comma)), "--user").fields;
    }
    return user;
}

TOptions ParseArguments(int argc, char** argv) {
    TOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                throw TUsageError(std::string(arg) + " needs a value");
            }
            return argv[++i];
        };
        if (arg == "--host") {
            options.host = value();
        } else if (arg == "--service") {
            auto [kind, port] = SplitPair(value(), "--service");
            const std::int32_t number = ServiceKind(kind);
            if (number != storage::kServiceGateway &&
                (port.empty() || port.find_first_not_of("0123456789") != std::string::npos)) {
                throw TUsageError("--service needs a port number, not \"" + port + "\"");
            }
            if (port.empty()) {
                throw TUsageError("--service gateway needs a folder");
            }
            options.services.emplace_back(number, port);
            options.setServices = true;
        } else if (arg == "--no-services") {
            options.setServices = true;
        } else if (arg == "--mailbox") {
            options.mailboxes.push_back(SplitPair(value(), "--mailbox"));
        } else if (arg == "--admin-password") {
            options.adminPassword = value();
        } else if (arg == "--log-password") {
            options.logPassword = value();
        } else if (arg == "--max-message-size") {
            const std::string size = value();
            if (size.empty() || size.size() > 9 ||
                size.find_first_not_of("0123456789") != std::string::npos) {
                throw TUsageError("--max-message-size needs a number of kilobytes, not \"" + size +
                                  "\"");
            }
            options.maxMessageSize = std::stoi(size);
        } else if (arg == "--connection-limit") {
            const std::string limit = value();
            if (limit.empty() || limit.size() > 6 ||
                limit.find_first_not_of("0123456789") != std::string::npos) {
                throw TUsageError("--connection-limit needs a number, not \"" + limit + "\"");
            }
            options.connectionLimit = std::stoi(limit);
        } else if (arg == "--set") {
            options.settings.push_back(SplitPair(value(), "--set"));
        } else if (arg == "--property") {
            options.properties.push_back(SplitPair(value(), "--property"));
        } else if (arg == "--user") {
            options.users.push_back(SplitUser(value()));
        } else if (arg == "--owner") {
            options.owners.push_back(SplitPair(value(), "--owner"));
        } else if (arg == "--mailslot-ini") {
            options.mailslotFiles.push_back(value());
        } else if (arg == "--mailgroup") {
            options.mailGroups.push_back(SplitNamedObject(value(), "--mailgroup"));
        } else if (arg == "--autoscript-ini") {
            options.autoScriptFiles.push_back(value());
        } else if (arg == "--newsgroup") {
            options.newsgroups.push_back(SplitNamedObject(value(), "--newsgroup"));
        } else if (arg == "--pop3-account") {
            options.pop3Accounts.push_back(SplitNamedObject(value(), "--pop3-account"));
        } else if (arg == "--newshost") {
            options.newsHosts.push_back(SplitNamedObject(value(), "--newshost"));
        } else if (arg == "--http") {
            options.httpSettings.push_back(SplitPair(value(), "--http"));
        } else if (arg == "--tunnel") {
            options.tunnelSettings.push_back(SplitPair(value(), "--tunnel"));
        } else if (arg == "--dialup-entry") {
            const std::string entry = value();
            const std::size_t equals = entry.find('=');
            TDialupEntry dialup{entry.substr(0, equals), "", ""};
            if (equals != std::string::npos) {
                const std::string rest = entry.substr(equals + 1);
                const std::size_t colon = rest.find(':');
                dialup.account = rest.substr(0, colon);
                dialup.password = colon == std::string::npos ? "" : rest.substr(colon + 1);
            }
            if (dialup.name.empty()) {
                throw TUsageError("--dialup-entry needs a name, not \"" + entry + "\"");
            }
            options.dialupEntries.push_back(std::move(dialup));
        } else if (arg.starts_with("--")) {
            throw TUsageError("unknown option " + std::string(arg));
        } else if (options.dir.empty()) {
            options.dir = arg;
        } else {
            throw TUsageError("only one DIR may be given");
        }
    }
    if (options.dir.empty()) {
        throw TUsageError("DIR is missing");
    }
    for (const auto& [path, value] : options.properties) {
        // Only "sys/" paths write: any other would be silently ignored.
        if (!platform::StartsText(path, "sys/")) {
            throw TUsageError("--property needs a path beginning \"sys/\", not \"" + path + "\"");
        }
    }
    return options;
}

void StorageLogToStandardError(std::uint32_t classes, std::uint32_t, std::string_view text) {
    if ((classes & (storage::kStorageLogErrors | storage::kStorageLogAlerts)) != 0) {
        std::fprintf(stderr, "vorlix-testdb: %.*s\n", static_cast<int>(text.size()), text.data());
    }
}

// Enables the named services on their ports; every other entry is disabled. Without
// --service or --no-services only a connection limit changes, that of every enabled service.
void SetServices(storage::TConfig& config, const TOptions& options) {
    if (!options.setServices) {
        if (!options.connectionLimit)
            return;
        config.WithObjects([&options](storage::TConfigObjects& objects) {
            if (objects.m_ServiceList)
                for (const auto& item : objects.m_ServiceList->m_Items)
                    if (item && item->m_Enabled) {
                        item->m_ConnectionLimit = *options.connectionLimit;
                        item->NewVersion();
                    }
        });
        config.MarkChanged();
        return;
    }
    config.WithObjects([&options](storage::TConfigObjects& objects) {
        if (!objects.m_ServiceList) {
            objects.m_ServiceList = std::make_shared<storage::TServiceList>();
        }
        auto& items = objects.m_ServiceList->m_Items;
        for (const auto& item : items) {
            if (item) {
                item->m_Enabled = false;
                item->NewVersion();
            }
        }
        std::vector<storage::TServiceConfig*> used;
        for (const auto& [kind, port] : options.services) {
            storage::TServiceConfig* chosen = nullptr;
            for (const auto& item : items) {
                if (item && item->Kind() == kind &&
                    std::find(used.begin(), used.end(), item.get()) == used.end()) {
                    chosen = item.get();
                    break;
                }
            }
            if (chosen == nullptr) {
                items.push_back(storage::CreateServiceConfig(kind));
                chosen = items.back().get();
            }
            used.push_back(chosen);
            chosen->m_Enabled = true;
            chosen->m_Port = port;
            if (options.connectionLimit) {
                chosen->m_ConnectionLimit = *options.connectionLimit;
            }
            chosen->NewVersion();
        }
    });
}

void SetMailbox(storage::TConfig& config, const std::string& name, const std::string& password) {
    if (!platform::IsSafeNameComponent(name)) {
        throw std::runtime_error("the mailbox name \"" + name + "\" cannot name a file");
    }
    if (auto existing = config.FindMailslot(name)) {
        {
            std::lock_guard guard(existing->m_Lock);
            existing->m_Password = password;
        }
        existing->MarkChanged();
        if (!existing->SaveToStore(config.DatabaseRoot())) {
            throw std::runtime_error("the mailbox \"" + name + "\" could not be saved");
        }
        config.ReleaseMailslot(existing);
        return;
    }
    auto mailslot = std::make_shared<storage::TConfigMailslot>(name);
    mailslot->m_Password = password;
    mailslot->m_Description = name;
    if (!config.AddMailslot(mailslot)) {
        throw std::runtime_error("the mailbox \"" + name + "\" could not be added");
    }
}

void SetAdministratorPassword(storage::TConfig& config, const std::string& password) {
    const bool found = config.WithObjects([&password](storage::TConfigObjects& objects) {
        for (const auto& user : objects.m_Users) {
            if (user && user->m_Id == storage::kAdministratorId) {
                user->m_Password = password;
                return true;
            }
        }
        return false;
    });
    if (!found) {
        throw std::runtime_error("the configuration has no administrator");
    }
    config.MarkChanged();
    // The file that tells the administrator's password tells the one in force.
    platform::WriteFileAtomic(config.HostPath(storage::TConfig::kPasswordFile), password + "\n");
}

void SetLogPassword(storage::TConfig& config, const std::string& password) {
    config.WithObjects([&password](storage::TConfigObjects& objects) {
        if (!objects.m_ServiceList) {
            return;
        }
        for (const auto& item : objects.m_ServiceList->m_Items) {
            if (auto* log = dynamic_cast<storage::TLogServiceConfig*>(item.get())) {
                log->m_Password = password;
                log->NewVersion();
            }
        }
    });
    config.ChangeSettings([&password](storage::TServerSettings& settings) {
        settings.m_LogServicePassword = password;
    });
}

// ---- the configuration's own forms ------------------------------------------------------------

// The INI file through which values reach the configuration's INI readers; it lies in DIR while
// the tool runs and is removed at the end.
class TWorkINI {
public:
    explicit TWorkINI(const std::string& dir) : m_path(dir + "/vorlix-testdb-work.ini") {
        std::filesystem::remove(m_path);
        m_ini = std::make_unique<storage::TConfigINI>(m_path);
    }
    ~TWorkINI() {
        m_ini.reset();
        std::error_code ignored;
        std::filesystem::remove(m_path, ignored);
    }
    TWorkINI(const TWorkINI&) = delete;
    TWorkINI& operator=(const TWorkINI&) = delete;

    storage::TConfigINI& Get() { return *m_ini; }
    // An empty section of that name.
    std::string Section(const std::string& name) {
        m_ini->EraseSections(name);
        return name;
    }

private:
    std::string m_path;
    std::unique_ptr<storage::TConfigINI> m_ini;
};

template <class R>
const storage::TItem<R>* FindItem(const storage::TItemTable<R>& table, std::string_view name) {
    for (const storage::TItem<R>& item : table) {
        const char* key = item.IniKey();
        if (platform::SameText(item.m_Name, name) ||
            (key != nullptr && platform::SameText(key, name)))
            return &item;
    }
    return nullptr;
}

// Writes a value under the key as the INI form keeps an item of the form: a list as its lines
// (given joined by ";"), a password in the password form.
void WriteINIValue(storage::TConfigINI& ini, const std::string& section, const std::string& key,
                   storage::TItemForm form, const std::string& value, std::string_view localHost) {
    switch (form) {
    case storage::TItemForm::Strings: {
        storage::TConfigLines lines;
        std::size_t start = 0;
        while (!value.empty() && start <= value.size()) {
            const std::size_t end = std::min(value.find(';', start), value.size());
            lines.push_back(value.substr(start, end - start));
            start = end + 1;
        }
        storage::WriteINIList(ini, section, key, lines);
        break;
    }
    case storage::TItemForm::Scrambled:
        ini.WriteString(section, key, storage::ScrambleINIPassword(value, localHost));
        break;
    default:
        ini.WriteString(section, key, value);
        break;
    }
}

bool ParseSwitch(const std::string& text, std::string_view what) {
    for (const char* on : {"1", "true", "on", "yes"}) {
        if (platform::SameText(text, on)) {
            return true;
        }
    }
    for (const char* off : {"0", "false", "off", "no"}) {
        if (platform::SameText(text, off)) {
            return false;
        }
    }
    throw TUsageError(std::string(what) + " needs 1 or 0, not \"" + text + "\"");
}

storage::TConfigLines ParseLines(const std::string& text) {
    storage::TConfigLines lines;
    std::size_t start = 0;
    while (start <= text.size() && !text.empty()) {
        const std::size_t end = std::min(text.find(';', start), text.size());
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// Sets the plain item of the table of that name or INI key (ignoring case) from its text.
template <class R>
void SetItem(R& record, const storage::TItemTable<R>& table, const std::string& name,
             const std::string& value, const std::string& what) {
    const storage::TItem<R>* item = FindItem(table, name);
    const bool set = item != nullptr &&
                     std::visit(
                         [&](auto member) -> bool {
                             if constexpr (std::is_same_v<decltype(member), std::monostate>) {
                                 return false;
                             } else {
                                 auto& field = record.*member;
                                 using T = std::remove_reference_t<decltype(field)>;
                                 if constexpr (std::is_same_v<T, bool>) {
                                     field = ParseSwitch(value, name);
                                 } else if constexpr (std::is_same_v<T, std::int32_t>) {
                                     field = ParseNumber(value, name);
                                 } else if constexpr (std::is_same_v<T, std::uint8_t>) {
                                     field = static_cast<std::uint8_t>(ParseNumber(value, name));
                                 } else if constexpr (std::is_same_v<T, std::string>) {
                                     field = value;
                                 } else if constexpr (std::is_same_v<T, storage::TConfigLines>) {
                                     field = ParseLines(value);
                                 } else if constexpr (std::is_same_v<T, storage::TDateTime>) {
                                     // A date as whole days from now ("30", "-1").
                                     field = storage::Now() + ParseNumber(value, name);
                                 } else {
                                     return false;
                                 }
                                 return true;
                             }
                         },
                         item->m_Member);
    if (!set) {
        throw TUsageError(what + " has no setting \"" + name + "\"");
    }
}

bool SectionHasKey(storage::TConfigINI& ini, const std::string& section, std::string_view key) {
    const platform::TStringList* lines = ini.FindSection(section);
    for (int i = 0; lines != nullptr && i < lines->GetCount(); ++i) {
        const std::string line = lines->Get(i);
        const std::size_t equals = line.find('=');
        if (equals != std::string::npos && platform::SameText(line.substr(0, equals), key))
            return true;
    }
    return false;
}

// An object through its INI form: the start object written with its INI writer, the fields
// written over it (each a key the form knows), read back with its INI reader.
template <class T, class Save, class Create>
auto ObjectFromINI(const T& start, const TNamedObject& object, const storage::TItemTable<T>& table,
                   TWorkINI& work, std::string_view localHost, const std::string& what, Save save,
                   Create create) {
    const std::string section = work.Section("object");
    save(start, section, work.Get());
    for (const auto& [key, value] : object.fields) {
        const storage::TItem<T>* item = FindItem(table, key);
        if ((item == nullptr || item->IniKey() == nullptr) &&
            !SectionHasKey(work.Get(), section, key))
            throw TUsageError(what + " has no key \"" + key + "\"");
        WriteINIValue(work.Get(), section, item != nullptr && item->IniKey() ? item->IniKey() : key,
                      item != nullptr ? item->m_Form : storage::TItemForm::String, value,
                      localHost);
    }
    return create(section, work.Get());
}

void SetServerSetting(storage::TConfig& config, const std::string& name, const std::string& value) {
    // Only plain settings: the objects of the stream have their own options.
    if (platform::SameText(name, "MailslotNames"))
        throw TUsageError("--set has no setting \"" + name + "\"");
    config.ChangeSettings([&](storage::TServerSettings& settings) {
        storage::TConfigStreamData data;
        static_cast<storage::TServerSettings&>(data) = settings;
        SetItem(data, storage::ConfigStreamItems(), name, value, "--set");
        settings = static_cast<const storage::TServerSettings&>(data);
    });
}

void SetUser(storage::TConfig& config, const TUserOption& option) {
    const bool guest = platform::SameText(option.name, "anonymous");
    std::shared_ptr<storage::TConfigUser> added;
    config.WithObjects([&](storage::TConfigObjects& objects) {
        std::shared_ptr<storage::TConfigUser> user;
        if (guest) {
            if (!objects.m_GuestUser)
                objects.m_GuestUser =
                    std::make_shared<storage::TConfigUser>(storage::TConfigUser::CreateGuest());
            user = objects.m_GuestUser;
        } else {
            for (const auto& known : objects.m_Users)
                if (known && platform::SameText(known->m_Name, option.name))
                    user = known;
        }
        if (!user) {
            user = added = std::make_shared<storage::TConfigUser>();
            user->m_Name = option.name;
            user->m_Description = option.name;
        }
        user->m_Password = option.password;
        if (option.privileges)
            user->m_Privileges = *option.privileges;
        for (const auto& [field, value] : option.fields)
            SetItem(*user, storage::TConfigUser::StreamItems(), field, value, "--user");
    });
    if (added)
        config.AddUser(added);
    config.MarkChanged();
}

void SetOwner(storage::TConfig& config, const std::string& slotName, const std::string& userName) {
    const auto user = config.FindUser(userName);
    if (!user || !platform::SameText(user->m_Name, userName))
        throw std::runtime_error("--owner: no user \"" + userName + "\"");
    const auto slot = config.FindMailslot(slotName);
    if (!slot)
        throw std::runtime_error("--owner: no mailslot \"" + slotName + "\"");
    {
        std::lock_guard guard(slot->m_Lock);
        slot->m_UserOwner = user->m_Id;
    }
    slot->MarkChanged();
    const bool saved = slot->SaveToStore(config.DatabaseRoot());
    config.ReleaseMailslot(slot);
    if (!saved)
        throw std::runtime_error("the mailbox \"" + slotName + "\" could not be saved");
}

void AddMailslotsFromINI(storage::TConfig& config, const std::string& file) {
    if (!std::filesystem::is_regular_file(file))
        throw std::runtime_error("--mailslot-ini: no file " + file);
    const std::string localHost = config.Settings()->m_LocalHost;
    storage::TConfigINI ini(file);
    for (int i = 0; i < ini.SectionCount(); ++i) {
        const std::string section = ini.SectionName(i);
        auto slot = storage::TConfigMailslot::CreateFromINI(section, ini, localHost);
        std::string name;
        {
            std::lock_guard guard(slot->m_Lock);
            if (slot->m_Name.empty())
                slot->m_Name = section;
            const std::string optionWord = storage::Trim(ini.ReadString(section, "OptionWord", ""));
            if (!optionWord.empty())
                slot->m_Options = storage::HexToInt(optionWord);
            int value = slot->m_ExplodeCycle;
            ini.ReadIntegerInto(section, "ExplodeCycle", value);
            slot->m_ExplodeCycle = value;
            value = slot->m_VerifyDays;
            ini.ReadIntegerInto(section, "VerifyDays", value);
            slot->m_VerifyDays = value;
            name = slot->m_Name;
        }
        if (!platform::IsSafeNameComponent(name))
            throw std::runtime_error("the mailslot name \"" + name + "\" cannot name a file");
        if (!config.AddMailslot(slot))
            throw std::runtime_error("the mailslot \"" + name + "\" could not be added");
    }
}

void AddAutoScriptsFromINI(storage::TConfig& config, const std::string& file) {
    if (!std::filesystem::is_regular_file(file))
        throw std::runtime_error("--autoscript-ini: no file " + file);
    storage::TConfigINI ini(file);
    std::vector<std::shared_ptr<storage::TAutoScript>> scripts;
    for (int i = 0; i < ini.SectionCount(); ++i) {
        const std::string section = ini.SectionName(i);
        if (section.find('/') == std::string::npos)
            scripts.push_back(storage::TAutoScript::CreateFromINI(section, ini));
    }
    config.WithObjects([&scripts](storage::TConfigObjects& objects) {
        objects.m_AutoScripts.insert(objects.m_AutoScripts.end(), scripts.begin(), scripts.end());
    });
    config.MarkChanged();
}

void AddMailGroup(storage::TConfig& config, const TNamedObject& option) {
    config.WithObjects([&](storage::TConfigObjects&) {
        const auto group = config.CreateMailGroup(nullptr);
        group->m_Name = option.name;
        for (const auto& [key, value] : option.fields)
            SetItem(*group, storage::TMailGroup::StreamItems(), key, value, "--mailgroup");
    });
    config.MarkChanged();
}

void AddNewsgroup(storage::TConfig& config, const TNamedObject& option, TWorkINI& work) {
    if (config.FindNewsgroup(option.name))
        throw std::runtime_error("the newsgroup \"" + option.name + "\" exists");
    std::optional<storage::TConfigNewsgroup> defaults;
    config.WithObjects([&defaults](const storage::TConfigObjects& objects) {
        if (objects.m_NewsgroupDefault)
            defaults = *objects.m_NewsgroupDefault;
    });
    const storage::TConfigNewsgroup* base = defaults ? &*defaults : nullptr;
    storage::TConfigNewsgroup start(option.name, base);
    start.SetOption(storage::kNGLocalGroup, true);
    auto group = ObjectFromINI(
        start, option, storage::TConfigNewsgroup::StreamItems(), work, "", "--newsgroup",
        [](const storage::TConfigNewsgroup& g, const std::string& section,
           storage::TConfigINI& ini) { g.SaveToINI(section, ini); },
        [base](const std::string& section, storage::TConfigINI& ini) {
            return storage::TConfigNewsgroup::CreateFromINI(section, ini, base);
        });
    if (!platform::IsSafeNameComponent(group->m_Name))
        throw std::runtime_error("the newsgroup name \"" + group->m_Name +
                                 "\" cannot name a store");
    config.AddNewsgroup(group);
}

void AddNewsHost(storage::TConfig& config, const TNamedObject& option, TWorkINI& work) {
    const std::string localHost = config.Settings()->m_LocalHost;
    auto host = ObjectFromINI(
        storage::TConfigNewsHost(option.name), option, storage::TConfigNewsHost::StreamItems(),
        work, localHost, "--newshost",
        [&localHost](const storage::TConfigNewsHost& h, const std::string& section,
                     storage::TConfigINI& ini) { h.SaveToINI(section, ini, localHost); },
        [&localHost](const std::string& section, storage::TConfigINI& ini) {
            return storage::TConfigNewsHost::CreateFromINI(section, ini, localHost);
        });
    // A host of that name is replaced whole (its groups stay its own).
    const bool replaced = config.WithObjects([&host](storage::TConfigObjects& objects) {
        for (auto& existing : objects.m_NewsHosts)
            if (platform::SameText(existing->m_Name, host->m_Name)) {
                existing = host;
                return true;
            }
        return false;
    });
    if (replaced)
        config.MarkChanged();
    else
        config.AddNewsHost(host);
}

void AddPOP3Account(storage::TConfig& config, const TNamedObject& option, TWorkINI& work) {
    const std::string localHost = config.Settings()->m_LocalHost;
    storage::TConfigPOP3 start;
    start.m_Account = option.name;
    auto account = ObjectFromINI(
        start, option, storage::TConfigPOP3::StreamItems(), work, localHost, "--pop3-account",
        [&localHost](const storage::TConfigPOP3& a, const std::string& section,
                     storage::TConfigINI& ini) { a.SaveToINI(section, ini, localHost); },
        [&localHost](const std::string& section, storage::TConfigINI& ini) {
            return storage::TConfigPOP3::CreateFromINI(section, ini, localHost);
        });
    config.WithObjects([&account](storage::TConfigObjects& objects) {
        objects.m_POP3Accounts.push_back(account);
    });
    config.MarkChanged();
}

// A setting of the first service of the kind (one is added, disabled, when there is none).
template <class S>
void SetServiceSettings(storage::TConfig& config, std::int32_t kind, const TPairs& settings,
                        const std::string& what) {
    if (settings.empty())
        return;
    config.WithObjects([&](storage::TConfigObjects& objects) {
        if (!objects.m_ServiceList)
            objects.m_ServiceList = std::make_shared<storage::TServiceList>();
        auto& items = objects.m_ServiceList->m_Items;
        storage::TServiceConfig* service = nullptr;
        for (const auto& item : items)
            if (item && item->Kind() == kind && service == nullptr)
                service = item.get();
        if (service == nullptr) {
            items.push_back(storage::CreateServiceConfig(kind));
            items.back()->m_Enabled = false;
            service = items.back().get();
        }
        for (const auto& [name, value] : settings) {
            if (FindItem(storage::TServiceConfig::BaseItems(), name) != nullptr)
                SetItem(*service, storage::TServiceConfig::BaseItems(), name, value, what);
            else
                SetItem(static_cast<S&>(*service), S::OwnItems(), name, value, what);
        }
        service->NewVersion();
    });
    config.MarkChanged();
}

void AddDialupEntry(storage::TConfig& config, const TDialupEntry& entry) {
    config.ChangeSettings([&entry](storage::TServerSettings& settings) {
        // The three lists go together by position.
        const std::size_t at = settings.m_RASEntries.size();
        settings.m_RASUserNames.resize(std::max(settings.m_RASUserNames.size(), at));
        settings.m_RASPasswords.resize(std::max(settings.m_RASPasswords.size(), at));
        settings.m_RASEntries.push_back(entry.name);
        settings.m_RASUserNames.insert(settings.m_RASUserNames.begin() + static_cast<long>(at),
                                       entry.account);
        settings.m_RASPasswords.insert(settings.m_RASPasswords.begin() + static_cast<long>(at),
                                       entry.password);
    });
}

int Prepare(const TOptions& options) {
    const std::string dir = std::filesystem::absolute(options.dir).lexically_normal().string();
    const std::string databaseFolder = runtime::DatabaseFolderOf(dir);
    platform::MakeFolderTree(databaseFolder);

    platform::TRegistry registry(platform::HKEY_LOCAL_MACHINE);
    if (!registry.OpenKey(runtime::kProductKey, true)) {
        throw std::runtime_error("the registry folder " + platform::RegistryFolder() +
                                 " cannot be written");
    }
    registry.WriteString("DatabasePath", dir);

    storage::TConfigEnvironment environment;
    if (options.adminPassword) {
        // The password of a new database is replaced at once: nothing to announce.
        environment.m_AnnouncePassword = [](const std::string&, const std::string&) {};
    }
    storage::TConfig config(databaseFolder, std::move(environment));
    if (options.host) {
        config.ChangeSettings([&options](storage::TServerSettings& settings) {
            settings.m_LocalHost = *options.host;
            settings.m_ServerName = storage::ServerDisplayName(*options.host);
        });
    }
    SetServices(config, options);
    if (options.setServices)
        config.MarkChanged();
    for (const auto& [name, password] : options.mailboxes) {
        SetMailbox(config, name, password);
    }
    if (options.adminPassword) {
        SetAdministratorPassword(config, *options.adminPassword);
    }
    if (options.logPassword) {
        SetLogPassword(config, *options.logPassword);
    }
    if (options.maxMessageSize) {
        config.ChangeSettings([&options](storage::TServerSettings& settings) {
            settings.m_MaximumMessageSize = *options.maxMessageSize;
        });
    }
    TWorkINI work(dir);
    for (const auto& [name, value] : options.settings) {
        SetServerSetting(config, name, value);
    }
    for (const auto& [path, value] : options.properties) {
        config.SetProperty(path, value, storage::TPropertyCaller::Trusted);
    }
    for (const TUserOption& user : options.users) {
        SetUser(config, user);
    }
    for (const std::string& file : options.mailslotFiles) {
        AddMailslotsFromINI(config, file);
    }
    for (const auto& [slot, user] : options.owners) {
        SetOwner(config, slot, user);
    }
    for (const TNamedObject& group : options.mailGroups) {
        AddMailGroup(config, group);
    }
    for (const std::string& file : options.autoScriptFiles) {
        AddAutoScriptsFromINI(config, file);
    }
    for (const TNamedObject& host : options.newsHosts) {
        AddNewsHost(config, host, work);
    }
    for (const TNamedObject& group : options.newsgroups) {
        AddNewsgroup(config, group, work);
    }
    for (const TNamedObject& account : options.pop3Accounts) {
        AddPOP3Account(config, account, work);
    }
    SetServiceSettings<storage::THTTPServiceConfig>(config, storage::kServiceHTTP,
                                                    options.httpSettings, "--http");
    SetServiceSettings<storage::TProxyServiceConfig>(config, storage::kServiceProxy,
                                                     options.tunnelSettings, "--tunnel");
    for (const TDialupEntry& entry : options.dialupEntries) {
        AddDialupEntry(config, entry);
    }
    if (!config.Save()) {
        throw std::runtime_error("the configuration could not be saved");
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    storage::SetStorageLogSink(&StorageLogToStandardError);
    return RunTool("vorlix-testdb", kUsage, [&] { return Prepare(ParseArguments(argc, argv)); });
}
