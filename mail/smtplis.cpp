// smtplis.cpp - the SMTP session factory.
#include "mail/smtplis.h"

#include "mail/smtprec.h"
#include "runtime/listener.h"
#include "storage/services.h"

namespace vorlix::mail {

// Has every admitted SMTP client served by its own TSMTPReceiver, which takes the socket over by
// move and is given the service configuration.
void RegisterSMTPSession() {
    runtime::SetSessionFactory(
        storage::kServiceSMTP, [](platform::TSocket socket, const storage::TServiceConfig& config) {
            return std::make_unique<TSMTPReceiver>(std::move(socket), config);
        });
}

} // namespace vorlix::mail
