// program.cpp - the program's shared values.
#include "runtime/program.h"

#include "platform/process.h"

#include <atomic>
#include <mutex>

namespace vorlix::runtime {
namespace {

// Holds the folders and closing flags that the program's threads share. The folder strings have
// one lock and are handed out as copies, so no caller holds a reference into them; the two flags
// are independent atomics.
std::mutex g_lock;
std::string g_programFolder;
std::string g_databaseFolder;
std::atomic<bool> g_shuttingDown{false};
std::atomic<bool> g_closing{false};

// An empty folder stays empty instead of becoming "/", the root.
std::string WithFinalSlash(std::string folder) {
    if (!folder.empty() && folder.back() != '/') {
        folder += '/';
    }
    return folder;
}

} // namespace

std::string ProgramFolder() {
    std::lock_guard guard(g_lock);
    // Empty stands for "not set", so setting an empty folder makes the next call look up the
    // default again.
    if (g_programFolder.empty()) {
        g_programFolder = WithFinalSlash(platform::ProgramFolder());
    }
    return g_programFolder;
}

void SetProgramFolder(const std::string& folder) {
    std::lock_guard guard(g_lock);
    g_programFolder = WithFinalSlash(folder);
}

std::string DatabaseFolder() {
    std::lock_guard guard(g_lock);
    return g_databaseFolder;
}

void SetDatabaseFolder(const std::string& folder) {
    std::lock_guard guard(g_lock);
    g_databaseFolder = WithFinalSlash(folder);
}

bool ShuttingDown() {
    return g_shuttingDown.load();
}

void SetShuttingDown(bool shuttingDown) {
    g_shuttingDown.store(shuttingDown);
}

bool ProgramClosing() {
    return g_closing.load();
}

void SetProgramClosing(bool closing) {
    g_closing.store(closing);
}

} // namespace vorlix::runtime
