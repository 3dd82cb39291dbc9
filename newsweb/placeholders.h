// placeholders.h - stand-ins for the sessions of the news service and the TCP tunnel until their
// protocols are built: each one is accepted by its service's listener (the listeners
// themselves, TNNTPListen and THTTPPListen, are rows of the one listener of runtime/listener.h)
// and closes the connection at once. The program body installs them with
// RegisterNewsWebSessions; the real sessions replace these classes and that function.
#pragma once

#include "runtime/listener.h"

namespace vorlix::newsweb {

class TNNTPServer : public runtime::TClosingSession {
public:
    using TClosingSession::TClosingSession;
};

// Tunnel traffic keeps a dial-up connection from idling out.
class THTTPProxy : public runtime::TClosingSession {
public:
    THTTPProxy(platform::TSocket socket, const storage::TServiceConfig& config);
};

// The session factories of kinds 2 (NNTP) and 5 (TCP tunnel).
void RegisterNewsWebSessions();

} // namespace vorlix::newsweb
