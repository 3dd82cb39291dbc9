// smtplis.h - the SMTP service's listener: the runtime's one listener (runtime/listener.h)
// with the SMTP row of its table; what this unit adds is the session it starts for every
// admitted client, TSMTPReceiver, installed as the session factory of service kind 0.
#pragma once

namespace vorlix::mail {

// Installs the SMTP session factory (service kind 0). Start-up calls it before the services
// start; any thread.
void RegisterSMTPSession();

} // namespace vorlix::mail
