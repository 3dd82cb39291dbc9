// mailsessions.cpp - installing the mail services' session factories.
#include "mail/mailsessions.h"

#include "mail/pop3lis.h"
#include "mail/smtplis.h"

namespace vorlix::mail {

void RegisterMailSessions() {
    RegisterSMTPSession();
    RegisterPOP3Session();
}

} // namespace vorlix::mail
