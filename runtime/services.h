// services.h - what the service configurations do; their records, defaults and stream form are
// storage/services.h. Here: the access check every listener applies to each client (access
// mode, loopback, the configuration's local-network list, the firewall, and the POP-before-SMTP
// permission of clients that recently collected their mail), the web proxy's outgoing
// firewall, and the refresh of a listener's private copy from the configuration's service list.
//
// Access modes: 0 any client; 1 "127.0.0.1", the local network or the firewall; 2 the firewall
// alone; 3 as 1, or a client whose POP3 collection is less than 30 minutes old. Any other mode
// admits nobody, and each refusal for that reason is logged.
//
// Any thread may call everything here. The local-network list is read from the server's
// configuration (ServerConfig); with none installed no address is on the local network. The
// permission list has its own lock and the replaceable clock measures its 30 minutes.
// This unit does not include Qt.
#pragma once

#include "storage/datetime.h"
#include "storage/services.h"

#include <memory>
#include <string_view>

namespace vorlix::storage {
class TConfig;
} // namespace vorlix::storage

namespace vorlix::runtime {

// The firewall's verdict: the last matching line decides, a "~" line refuses, and an address
// that matches no line (an empty firewall too) is refused.
bool IsFirewallAllowed(const storage::TFirewall& firewall, std::string_view address);

// The address matches the configuration's local-network list (wildcard masks).
bool IsOnLocalNetwork(std::string_view address);
// A client of the office: "127.0.0.1" or an address on the local-network list.
bool IsLocalClient(std::string_view address);

// Whether a client of that dotted address may use the service.
bool IsAddressAllowed(const storage::TServiceConfig& config, std::string_view address);

// The proxy's outgoing firewall: lines "client pattern = host masks" (masks split at blanks,
// "," and ";", double quotes grouping one). With no line that has a client pattern every
// request is allowed; otherwise one whose pattern matches the client and whose masks accept
// the web host.
bool IsProxyRequestAllowed(const storage::THTTPServiceConfig& config, std::string_view client,
                           std::string_view webHost);

// ---- POP-before-SMTP ------------------------------------------------------------------------

// How long a collection lets a client relay: 30 minutes, as a day fraction.
inline constexpr storage::TDateTime kTemporaryAuthenticationLife = 1.0 / 48.0;

// The POP3 server calls this once a client has collected its mail: the address may connect to
// a service of access mode 3 for the next 30 minutes; a later collection starts them again.
void AddTemporaryAuthentication(std::string_view address);
// True while the address's last collection is less than 30 minutes old. Expired permissions
// are dropped on the way.
bool IsTemporarilyAuthenticated(std::string_view address);
// Forgets every permission (tests).
void ClearTemporaryAuthenticationsForTest();

// ---- the listener's private copy --------------------------------------------------------------

// The entry of the list with the copy's identity: when its version differs, a new copy of the
// entry replaces the given one; when the version is the same or no entry has that identity,
// the copy comes back unchanged. The configuration's form takes its lock around the look-up.
std::unique_ptr<storage::TServiceConfig>
RefreshServiceConfig(const storage::TServiceList& list,
                     std::unique_ptr<storage::TServiceConfig> copy);
std::unique_ptr<storage::TServiceConfig>
RefreshServiceConfig(const storage::TConfig& config, std::unique_ptr<storage::TServiceConfig> copy);

} // namespace vorlix::runtime
