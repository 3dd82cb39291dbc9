// services.cpp - the access check, the proxy's outgoing firewall, the POP-before-SMTP
// permissions and the refresh of a listener's copy.
#include "runtime/services.h"

#include "platform/stringlist.h"
#include "runtime/logging.h"
#include "runtime/serverobjects.h"
#include "storage/config.h"
#include "storage/misc.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace vorlix::runtime {
namespace {

// Answers yes-or-no questions about client addresses and brings a listener's copy of its settings
// up to date. IsAddressAllowed combines the local-network test, the firewall masks and the
// permission list according to the access mode. Firewall lines are copied in their order into a
// fresh string list on each call, because the matcher takes that type and the last match decides.
// The permission list is the state kept here between calls, and its mutex is held for each access
// to it.
void FillList(const storage::TConfigLines& lines, platform::TStrings& list) {
    for (const std::string& line : lines) {
        list.Add(line);
    }
}

struct TTemporaryAuthenticator {
    std::string address;
    storage::TDateTime stamp = 0;
};

// Holds at most one entry per address, since adding erases the earlier one first; the look-up may
// therefore stop at its first match.
struct TPermissions {
    std::mutex lock;
    std::vector<TTemporaryAuthenticator> entries; // oldest first
};

TPermissions& Permissions() {
    static TPermissions permissions;
    return permissions;
}

} // namespace

bool IsFirewallAllowed(const storage::TFirewall& firewall, std::string_view address) {
    platform::TStringList masks;
    FillList(firewall.m_Patterns, masks);
    return storage::MatchMaskList(address, masks);
}

bool IsOnLocalNetwork(std::string_view address) {
    const storage::TConfig* config = ServerConfig();
    return config != nullptr && config->IsOnLocalNetwork(address);
}

bool IsLocalClient(std::string_view address) {
    return address == "127.0.0.1" || IsOnLocalNetwork(address);
}

bool IsAddressAllowed(const storage::TServiceConfig& config, std::string_view address) {
    // Evaluated only when a mode calls it, and the firewall's mask list is built only for clients
    // that are not local.
    const auto localOrFirewall = [&] {
        return IsLocalClient(address) || IsFirewallAllowed(config.m_Firewall, address);
    };
    switch (config.m_AccessMode) {
    case 0:
        return true;
    case 1:
        return localOrFirewall();
    case 2:
        return IsFirewallAllowed(config.m_Firewall, address);
    case 3:
        // Asked last, so the permission lock is taken only for clients the other tests refused.
        return localOrFirewall() || IsTemporarilyAuthenticated(address);
    default:
        // A mode no dialog offers: nobody gets in, and the administrator is told why.
        LogEvent(lcErrors | lcConnections, 0,
                 "Access mode " + std::to_string(config.m_AccessMode) + " of the service on " +
                     config.m_Port + " is not valid: refusing connection from " +
                     std::string(address));
        return false;
    }
}

bool IsProxyRequestAllowed(const storage::THTTPServiceConfig& config, std::string_view client,
                           std::string_view webHost) {
    bool anyRule = false;
    for (const std::string& line : config.m_OutgoingFirewall) {
        const std::size_t equals = line.find('=');
        // Without "=", find gives npos and min turns that into the whole line. From "10.0.* =
        // *.org" the pattern is "10.0.*".
        const std::string pattern =
            storage::Trim(std::string_view(line).substr(0, std::min(equals, line.size())));
        if (pattern.empty()) {
            continue;
        }
        // Set before the client is compared: a rule written for other clients still ends the
        // allow-everything default for this one.
        anyRule = true;
        if (!storage::MatchWildcard(client, pattern)) {
            continue;
        }
        // Fresh for each line, so a "~" mask refuses only within its own line and a later line may
        // still accept the host. A line without "=" leaves it empty, which accepts nothing.
        platform::TStringList masks;
        if (equals != std::string::npos) {
            storage::SplitQuoted(std::string_view(line).substr(equals + 1), masks, " ,;");
        }
        if (storage::MatchMaskList(webHost, masks)) {
            return true;
        }
    }
    return !anyRule;
}

// ---- POP-before-SMTP ------------------------------------------------------------------------

void AddTemporaryAuthentication(std::string_view address) {
    TPermissions& p = Permissions();
    const storage::TDateTime now = storage::Now();
    std::lock_guard guard(p.lock);
    // A new collection starts the 30 minutes again: the entry moves to the newest place.
    p.entries.erase(std::remove_if(p.entries.begin(), p.entries.end(),
                                   [&](const TTemporaryAuthenticator& entry) {
                                       return entry.address == address;
                                   }),
                    p.entries.end());
    p.entries.push_back({std::string(address), now});
}

bool IsTemporarilyAuthenticated(std::string_view address) {
    TPermissions& p = Permissions();
    const storage::TDateTime now = storage::Now();
    std::lock_guard guard(p.lock);
    // Newest first; whatever has expired on the way goes, and an expired match answers no.
    for (std::size_t i = p.entries.size(); i-- > 0;) {
        // Ages are in days and the limit is about 0.02083: 0.020 (28.8 minutes) still counts,
        // 0.021 (about 30.2) has expired.
        const bool expired = now - p.entries[i].stamp > kTemporaryAuthenticationLife;
        // Read before the erase below, after which index i no longer names this entry.
        const bool match = p.entries[i].address == address;
        if (expired) {
            p.entries.erase(p.entries.begin() + static_cast<std::ptrdiff_t>(i));
        }
        if (match) {
            // Older entries beyond the match stay in the list until a later look-up reaches them.
            return !expired;
        }
    }
    return false;
}

void ClearTemporaryAuthenticationsForTest() {
    TPermissions& p = Permissions();
    std::lock_guard guard(p.lock);
    p.entries.clear();
}

// ---- the listener's private copy --------------------------------------------------------------

std::unique_ptr<storage::TServiceConfig>
RefreshServiceConfig(const storage::TServiceList& list,
                     std::unique_ptr<storage::TServiceConfig> copy) {
    if (!copy) {
        return copy;
    }
    for (const auto& entry : list.m_Items) {
        if (entry && entry->m_IdentityId == copy->m_IdentityId) {
            // Only equality is tested, so a lower version number replaces the copy just as a
            // higher one does.
            if (entry->m_VersionId == copy->m_VersionId) {
                return copy;
            }
            // The running listener keeps its own id in the fresh copy.
            const std::int32_t listenerId = copy->m_ListenerId;
            // This assignment destroys the old copy, so its listener id has to be read beforehand,
            // and pointers into the old copy end here.
            copy = entry->Clone();
            copy->m_ListenerId = listenerId;
            return copy;
        }
    }
    return copy;
}

std::unique_ptr<storage::TServiceConfig>
RefreshServiceConfig(const storage::TConfig& config,
                     std::unique_ptr<storage::TServiceConfig> copy) {
    // The clone is also made inside this call, while the service list is held. The copy is
    // captured by reference and moved out on whichever path runs.
    return config.WithObjects([&copy](const storage::TConfigObjects& objects) {
        if (!objects.m_ServiceList) {
            return std::move(copy);
        }
        return RefreshServiceConfig(*objects.m_ServiceList, std::move(copy));
    });
}

} // namespace vorlix::runtime
