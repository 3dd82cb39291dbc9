// nntplis.cpp - the NNTP session factory.
#include "newsweb/nntplis.h"

#include "newsweb/nntpser.h"
#include "runtime/listener.h"
#include "storage/services.h"

#include <memory>
#include <utility>

namespace vorlix::newsweb {

// Ties the listener to the news session class through a stateless callback, so registering it
// opens no socket.
void RegisterNNTPSession() {
    runtime::SetSessionFactory(storage::kServiceNNTP,
                               [](platform::TSocket socket, const storage::TServiceConfig& config) {
                                   // Ownership of the socket passes to the session, and the caller
                                   // owns the session.
                                   return std::make_unique<TNNTPServer>(std::move(socket), config);
                               });
}

} // namespace vorlix::newsweb
