// httplis.h - the HTTP service's listener: the runtime's one listener (runtime/listener.h) with
// the HTTP row of its table; what this unit adds is the session it starts for every admitted
// client, THTTPServer (newsweb/httpser.h), installed as the session factory of service kind 3.
#pragma once

namespace vorlix::newsweb {

// Installs the HTTP session factory (service kind 3) and the web administrator's seams of the
// page toolkit (its sessions, its reading of settings). Start-up calls it before the services
// start; any thread.
void RegisterHTTPSession();

} // namespace vorlix::newsweb
