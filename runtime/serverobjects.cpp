// serverobjects.cpp - the shared objects of the running server.
#include "runtime/serverobjects.h"

#include <atomic>

namespace vorlix::runtime {
namespace {

// Holds three process-wide slots, each its own atomic: a reader gets a whole old or new value, but
// setting one says nothing about the others. Storing a pointer replaces it without freeing the
// object it named before.
std::atomic<storage::TConfig*> g_config{nullptr};
std::atomic<storage::TAFSDirectory*> g_outbox{nullptr};
std::atomic<storage::TDateTime> g_configTimeStamp{0.0};

} // namespace

storage::TConfig* ServerConfig() {
    return g_config.load();
}

void SetServerConfig(storage::TConfig* config) {
    g_config.store(config);
}

storage::TAFSDirectory* OutboxStore() {
    return g_outbox.load();
}

void SetOutboxStore(storage::TAFSDirectory* store) {
    g_outbox.store(store);
}

storage::TDateTime ConfigTimeStamp() {
    return g_configTimeStamp.load();
}

void SetConfigTimeStamp(storage::TDateTime when) {
    g_configTimeStamp.store(when);
}

} // namespace vorlix::runtime
