// httpplis.h - the TCP tunnel's part in the one listener of runtime/listener.h (its row
// "THTTPPListen"): the session factory of service kind 5, which makes a THTTPProxy for every
// client the listener admits. The program body installs it at start-up, before the services
// start.
#pragma once

namespace vorlix::newsweb {

// Installs the tunnel session factory (runtime::SetSessionFactory for kind 5).
void RegisterTunnelSession();

} // namespace vorlix::newsweb
