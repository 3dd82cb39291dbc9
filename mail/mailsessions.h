// mailsessions.h - RegisterMailSessions, which installs the session factories of the mail
// services (kind 0 SMTP, kind 1 POP3) in the one listener of runtime/listener.h. The program
// body calls it at start-up.
#pragma once

namespace vorlix::mail {

// The session factories of kinds 0 (SMTP, mail/smtplis.h) and 1 (POP3, mail/pop3lis.h).
void RegisterMailSessions();

} // namespace vorlix::mail
