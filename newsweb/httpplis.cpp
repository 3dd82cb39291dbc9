// httpplis.cpp - the tunnel session factory.
#include "newsweb/httpplis.h"

#include "newsweb/httpprox.h"
#include "runtime/listener.h"
#include "storage/services.h"

#include <memory>
#include <utility>

namespace vorlix::newsweb {

// Hands the runtime a capture-free factory that turns each proxy client's socket into its own
// THTTPProxy session.
void RegisterTunnelSession() {
    runtime::SetSessionFactory(storage::kServiceProxy,
                               [](platform::TSocket socket, const storage::TServiceConfig& config) {
                                   // A config that is not a TProxyServiceConfig still yields a
                                   // session, but its Execute disconnects without connecting
                                   // anywhere.
                                   return std::make_unique<THTTPProxy>(std::move(socket), config);
                               });
}

} // namespace vorlix::newsweb
