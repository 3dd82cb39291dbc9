// pop3lis.h - the POP3 service's part in the one listener of runtime/listener.h: the session
// factory of service kind 1, which makes a TPOP3Server for every client the listener admits.
// The program body installs it at start-up, before the services start.
#pragma once

namespace vorlix::mail {

// Installs the POP3 session factory (runtime::SetSessionFactory for kind 1).
void RegisterPOP3Session();

} // namespace vorlix::mail
