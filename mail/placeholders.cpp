// placeholders.cpp - installing the mail services' session factories.
#include "mail/placeholders.h"

namespace vorlix::mail {

void RegisterMailSessions() {}

} // namespace vorlix::mail
