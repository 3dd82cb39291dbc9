// testdb.cpp - vorlix-testdb: prepares a database for a server that tests start, with the
// server's own configuration code.
//
//   vorlix-testdb DIR [--host NAME] [--service KIND=PORT]... [--mailbox NAME=PASSWORD]...
//                 [--admin-password TEXT] [--log-password TEXT] [--max-message-size KB]
//                 [--connection-limit N]
//                 [--set NAME=VALUE]... [--http NAME=VALUE]...
//                 [--user NAME=PASSWORD[:PRIVILEGES][,FIELD=VALUE]...]...
//
// DIR holds the database: the tool works on DIR/database/ and records DIR as DatabasePath under
// the product's key in the registry folder of VORLIX_REGISTRY, so that a server started with the
// same environment uses it. The configuration is created when missing (as on a first start).
// --host sets LocalHost and the server's display name made from it. Each --service enables the
// service of KIND (smtp, pop3, nntp, http, tunnel, log, finger) on PORT; every other service is
// disabled. Each --mailbox adds the mailbox (or sets the password of the existing one); an
// empty password is allowed. --admin-password sets the built-in administrator's password (and
// the file that tells it); --log-password the remote log service's password; --max-message-size
// the size in kilobytes above which arriving mail is split or refused (0: no limit);
// --connection-limit the number of clients each named service serves at once.
// --set sets a server setting by its item name in the configuration stream (LogToFile=1,
// RASEntry=Provider); --http a setting of the HTTP service by its member's name without "m_"
// (ServerRoot=DIR, IdleTimeout=5); --user adds a user or changes the one of that name
// (PRIVILEGES a number such as 0x800; FIELD a user field by its name, ReadGroups, PostGroups,
// Homepages, ...); the name "anonymous" changes the guest. Numbers are decimal or "0x" and
// hexadecimal, switches 1/0, true/false or on/off, and a list's lines are joined by ";".
//
// Exit codes: 0 done, 1 the database could not be prepared, 2 a bad command line.
#include "platform/files.h"
#include "platform/registry.h"
#include "runtime/program.h"
#include "runtime/startup.h"
#include "storage/config.h"
#include "storage/configstream.h"
#include "storage/configuser.h"
#include "storage/mailenv.h"
#include "storage/services.h"
#include "storage/storagelog.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <map>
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
    "usage: vorlix-testdb DIR [--host NAME] [--service KIND=PORT]... "
    "[--mailbox NAME=PASSWORD]... [--admin-password TEXT] [--log-password TEXT] "
    "[--max-message-size KB] [--connection-limit N] [--set NAME=VALUE]... [--http NAME=VALUE]... "
    "[--user NAME=PASSWORD[:PRIVILEGES][,FIELD=VALUE]...]...\n"
    "  KIND: smtp, pop3, nntp, http, tunnel, log or finger\n";

struct TUsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct TOptions {
    std::string dir;
    std::optional<std::string> host;
    std::vector<std::pair<std::int32_t, std::string>> services; // kind, port
    std::vector<std::pair<std::string, std::string>> mailboxes; // name, password
    std::optional<std::string> adminPassword;
    std::optional<std::string> logPassword;
    std::optional<std::int32_t> maxMessageSize;
    std::optional<std::int32_t> connectionLimit;
    std::vector<std::pair<std::string, std::string>> settings; // --set
    std::vector<std::pair<std::string, std::string>> http;     // --http
    std::vector<std::string> users;                            // --user, as given
};

std::int32_t ServiceKind(std::string_view name) {
    static const std::map<std::string_view, std::int32_t> kinds = {
        {"smtp", storage::kServiceSMTP},     {"pop3", storage::kServicePOP3},
        {"nntp", storage::kServiceNNTP},     {"http", storage::kServiceHTTP},
        {"tunnel", storage::kServiceProxy},  {"log", storage::kServiceLog},
        {"finger", storage::kServiceFinger},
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
            if (port.empty() || port.find_first_not_of("0123456789") != std::string::npos) {
                throw TUsageError("--service needs a port number, not \"" + port + "\"");
            }
            options.services.emplace_back(ServiceKind(kind), port);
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
        } else if (arg == "--http") {
            options.http.push_back(SplitPair(value(), "--http"));
        } else if (arg == "--user") {
            const std::string user = value();
            SplitPair(user, "--user");
            options.users.push_back(user);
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
    return options;
}

void StorageLogToStandardError(std::uint32_t classes, std::uint32_t, std::string_view text) {
    if ((classes & (storage::kStorageLogErrors | storage::kStorageLogAlerts)) != 0) {
        std::fprintf(stderr, "vorlix-testdb: %.*s\n", static_cast<int>(text.size()), text.data());
    }
}

// Enables the named services on their ports; every other entry is disabled.
void SetServices(storage::TConfig& config, const TOptions& options) {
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

// ---- settings by name ---------------------------------------------------------------------

std::int32_t ParseNumber(const std::string& text, std::string_view what) {
    try {
        std::size_t used = 0;
        const long long value = std::stoll(text, &used, 0);
        if (used == text.size() && value >= INT32_MIN && value <= UINT32_MAX) {
            return static_cast<std::int32_t>(value);
        }
    } catch (const std::exception&) {
    }
    throw std::runtime_error(std::string(what) + " needs a number, not \"" + text + "\"");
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
    throw std::runtime_error(std::string(what) + " needs 1 or 0, not \"" + text + "\"");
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

// Sets the plain item of the table named name (ignoring case) from its text; false when the
// table has no plain item of that name.
template <class R>
bool SetItem(R& record, const storage::TItemTable<R>& table, std::string_view name,
             const std::string& value) {
    for (const auto& item : table) {
        if (!platform::SameText(item.m_Name, name)) {
            continue;
        }
        return std::visit(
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
                    } else {
                        return false; // dates are not set from the command line
                    }
                    return true;
                }
            },
            item.m_Member);
    }
    return false;
}

void SetServerSetting(storage::TConfig& config, const std::string& name, const std::string& value) {
    bool found = false;
    config.ChangeSettings([&](storage::TServerSettings& settings) {
        // The stream's table names the settings; only those of the settings part are set here.
        storage::TConfigStreamData data;
        static_cast<storage::TServerSettings&>(data) = settings;
        found = SetItem(data, storage::ConfigStreamItems(), name, value);
        settings = static_cast<const storage::TServerSettings&>(data);
    });
    if (!found) {
        throw std::runtime_error("--set: no setting \"" + name + "\"");
    }
}

void SetHTTPSettings(storage::TConfig& config, const TOptions& options) {
    if (options.http.empty()) {
        return;
    }
    config.WithObjects([&options](storage::TConfigObjects& objects) {
        storage::THTTPServiceConfig* http = nullptr;
        if (objects.m_ServiceList) {
            for (const auto& item : objects.m_ServiceList->m_Items) {
                if (auto* found = dynamic_cast<storage::THTTPServiceConfig*>(item.get())) {
                    http = found;
                    break;
                }
            }
        }
        if (http == nullptr) {
            throw std::runtime_error("--http: the configuration has no HTTP service");
        }
        for (const auto& [name, value] : options.http) {
            if (!SetItem<storage::TServiceConfig>(*http, storage::TServiceConfig::BaseItems(), name,
                                                  value) &&
                !SetItem(*http, storage::THTTPServiceConfig::OwnItems(), name, value)) {
                throw std::runtime_error("--http: no setting \"" + name + "\"");
            }
        }
        http->NewVersion();
    });
}

// NAME=PASSWORD[:PRIVILEGES][,FIELD=VALUE]...
void SetUser(storage::TConfig& config, const std::string& text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t comma; (comma = text.find(',', start)) != std::string::npos;) {
        parts.push_back(text.substr(start, comma - start));
        start = comma + 1;
    }
    parts.push_back(text.substr(start));
    auto [name, password] = SplitPair(parts.front(), "--user");
    std::optional<std::int32_t> privileges;
    if (const std::size_t colon = password.rfind(':'); colon != std::string::npos) {
        privileges = ParseNumber(password.substr(colon + 1), "--user privileges");
        password.erase(colon);
    }
    const bool guest = platform::SameText(name, "anonymous");
    std::shared_ptr<storage::TConfigUser> user = config.FindUser(name);
    if (!guest && (user == nullptr || user->m_Id == storage::kGuestId)) {
        user = std::make_shared<storage::TConfigUser>();
        user->m_Name = name;
        config.AddUser(user);
    }
    config.WithObjects([&](storage::TConfigObjects&) {
        user->m_Password = password;
        if (privileges) {
            user->m_Privileges = *privileges;
        }
        for (std::size_t i = 1; i < parts.size(); ++i) {
            const auto [field, value] = SplitPair(parts[i], "--user");
            if (!SetItem(*user, storage::TConfigUser::StreamItems(), field, value)) {
                throw std::runtime_error("--user: no field \"" + field + "\"");
            }
        }
    });
    config.MarkChanged();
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
    for (const auto& [name, value] : options.settings) {
        SetServerSetting(config, name, value);
    }
    SetHTTPSettings(config, options);
    for (const std::string& user : options.users) {
        SetUser(config, user);
    }
    if (!config.Save()) {
        throw std::runtime_error("the configuration could not be saved");
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    storage::SetStorageLogSink(&StorageLogToStandardError);
    TOptions options;
    try {
        options = ParseArguments(argc, argv);
    } catch (const TUsageError& e) {
        std::fprintf(stderr, "vorlix-testdb: %s\n%s", e.what(), kUsage);
        return 2;
    }
    try {
        return Prepare(options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vorlix-testdb: %s\n", e.what());
        return 1;
    }
}
