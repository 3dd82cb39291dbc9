// pop3lis.cpp - the POP3 session factory.
#include "mail/pop3lis.h"

#include "mail/pop3ser.h"
#include "runtime/listener.h"
#include "storage/services.h"

#include <memory>
#include <utility>

namespace vorlix::mail {

// Stores a factory under the POP3 service kind; no session exists until that factory is called
// with a socket.
void RegisterPOP3Session() {
    runtime::SetSessionFactory(storage::kServicePOP3,
                               [](platform::TSocket socket, const storage::TServiceConfig& config) {
                                   // The by-value socket is moved into the session, and the
                                   // returned unique_ptr makes the caller its owner.
                                   return std::make_unique<TPOP3Server>(std::move(socket), config);
                               });
}

} // namespace vorlix::mail
