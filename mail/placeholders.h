// placeholders.h - RegisterMailSessions, which installs the session factories of the mail
// services (kind 0 SMTP, kind 1 POP3) in the one listener of runtime/listener.h. The program
// body calls it at start-up. Until a kind's session exists, the listener's closing session
// accepts and closes its clients.
#pragma once

#include "runtime/listener.h"

namespace vorlix::mail {

void RegisterMailSessions();

} // namespace vorlix::mail
