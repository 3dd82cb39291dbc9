// placeholders.h - a stand-in for the session of the TCP tunnel until its protocol is built: it
// is accepted by the service's listener (the listener itself, THTTPPListen, is a row of the one
// listener of runtime/listener.h) and closes the connection at once. The program body installs
// it with RegisterNewsWebSessions; the real session replaces this class and that function.
#pragma once

#include "runtime/listener.h"

namespace vorlix::newsweb {

// Tunnel traffic keeps a dial-up connection from idling out.
class THTTPProxy : public runtime::TClosingSession {
public:
    THTTPProxy(platform::TSocket socket, const storage::TServiceConfig& config);
};

// The session factory of kind 5 (TCP tunnel).
void RegisterNewsWebSessions();

} // namespace vorlix::newsweb
