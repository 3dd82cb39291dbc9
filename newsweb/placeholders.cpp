// placeholders.cpp - the stand-in session of the TCP tunnel.
#include "newsweb/placeholders.h"

namespace vorlix::newsweb {

THTTPProxy::THTTPProxy(platform::TSocket socket, const storage::TServiceConfig& config)
    : TClosingSession(std::move(socket), config) {
    // Set while the session is being built, so the flag already holds when the factory returns it.
    SetStampsGlobalActivity(true);
}

void RegisterNewsWebSessions() {
    // The factory moves each socket into a new session and gives ownership of that session to its
    // caller.
    runtime::SetSessionFactory(storage::kServiceProxy,
                               [](platform::TSocket socket, const storage::TServiceConfig& config) {
                                   return std::make_unique<THTTPProxy>(std::move(socket), config);
                               });
}

} // namespace vorlix::newsweb
