// getprop.cpp - vorlix-getprop: the values of system-variable paths of a prepared database, read
// with the server's own configuration code (TConfig::GetProperty, as the console reads them).
//
//   vorlix-getprop DIR PATH...
//
// DIR is the folder that holds the database (as for vorlix-testdb); while a server runs on it,
// give the tool a copy. Each value goes to standard output as its length in bytes on a line of
// its own, then its bytes and a line feed, so that values holding line breaks read back whole.
//
// Exit codes: 0 done, 1 the database could not be read, 2 a bad command line.
#include "runtime/startup.h"
#include "storage/config.h"
#include "storage/configqueries.h"
#include "tests/e2e/toolargs.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace vorlix;

constexpr const char* kUsage = "usage: vorlix-getprop DIR PATH...\n";

int Print(const std::string& folder, const std::vector<std::string>& paths) {
    const std::string dir = std::filesystem::absolute(folder).lexically_normal().string();
    storage::TConfigEnvironment environment;
    environment.m_AnnouncePassword = [](const std::string&, const std::string&) {};
    storage::TConfig config(runtime::DatabaseFolderOf(dir), std::move(environment));
    // Addresses are read as the server reads them (a bare name is at the local host).
    storage::InstallConfigMessageConfig(config);
    for (const std::string& path : paths) {
        const std::string value = config.GetProperty(path, storage::TPropertyCaller::Trusted);
        std::printf("%zu\n", value.size());
        std::fwrite(value.data(), 1, value.size(), stdout);
        std::fputc('\n', stdout);
    }
    storage::UninstallConfigMessageConfig();
    return std::fflush(stdout) == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    return testtools::RunTool("vorlix-getprop", kUsage, [&] {
        if (argc < 3)
            throw testtools::TUsageError("DIR and at least one PATH are needed");
        return Print(argv[1], std::vector<std::string>(argv + 2, argv + argc));
    });
}
