// mailside.h - the server's mail side on a prepared database, as start-up sets it up, for the
// life of one object: the message database, the configuration and its message settings, the
// database folder and the mail services. The small test tools that run a piece of the server's
// mail work while the server itself is not running hold one.
#pragma once

#include "mail/mailservices.h"
#include "runtime/logging.h"
#include "runtime/serverobjects.h"
#include "runtime/startup.h"
#include "storage/afs.h"
#include "storage/config.h"
#include "storage/configqueries.h"
#include "storage/mailenv.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace vorlix::testtools {

class TMailSide {
public:
    explicit TMailSide(const std::string& database)
        : m_store(database), m_config(database, Environment(m_store)) {
        storage::SetMessageDatabase(&m_store);
        storage::InstallConfigMessageConfig(m_config);
        runtime::SetServerConfig(&m_config);
        runtime::SetDatabaseFolder(database);
        runtime::SetConfigurationLoaded(true);
        mail::InstallMailServices();
    }
    ~TMailSide() {
        mail::UninstallMailServices();
        runtime::SetConfigurationLoaded(false);
        runtime::SetDatabaseFolder("");
        runtime::SetServerConfig(nullptr);
        storage::UninstallConfigMessageConfig();
        storage::SetMessageDatabase(nullptr);
    }
    TMailSide(const TMailSide&) = delete;
    TMailSide& operator=(const TMailSide&) = delete;

    storage::TConfig& Config() { return m_config; }

private:
    // A renamed mailslot takes its store along, as in the server.
    static storage::TConfigEnvironment Environment(storage::TAFSDatabase& store) {
        storage::TConfigEnvironment environment;
        environment.m_AnnouncePassword = [](const std::string&, const std::string&) {};
        environment.m_RenameVolume = [&store](const std::string& volume, const std::string& name) {
            return store.RenameVolume(volume, name);
        };
        return environment;
    }

    storage::TAFSDatabase m_store;
    storage::TConfig m_config;
};

// Writes every "EXCEPTION (" line logged from the log ring's sequence `from` on to standard
// error, after the tool's name; true when there was none.
inline bool ReportLoggedExceptions(const char* tool, std::uint64_t from) {
    std::vector<runtime::TLogRingEntry> entries;
    runtime::ReadLogRing(from, entries);
    bool clean = true;
    for (const runtime::TLogRingEntry& entry : entries) {
        if (entry.text.find("EXCEPTION (") != std::string::npos) {
            std::fprintf(stderr, "%s: %s\n", tool, entry.text.c_str());
            clean = false;
        }
    }
    return clean;
}

} // namespace vorlix::testtools
