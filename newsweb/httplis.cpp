// httplis.cpp - the HTTP session factory.
#include "newsweb/httplis.h"

#include "newsweb/adminrouter.h"
#include "newsweb/connpages.h"
#include "newsweb/httpser.h"
#include "newsweb/readmail.h"
#include "newsweb/readnews.h"
#include "newsweb/serverpages.h"
#include "newsweb/slotsettings.h"
#include "newsweb/subscribers.h"
#include "newsweb/subscriptions.h"
#include "newsweb/userpages.h"
#include "runtime/listener.h"
#include "storage/services.h"

namespace vorlix::newsweb {

void RegisterHTTPSession() {
    // The administrator's pages read the sessions and the settings through the toolkit.
    InstallAdminSeams();
    RegisterMailReadingPages();
    // The system branch: settings menu, schedules, connections, mail-slot management.
    RegisterServerPages();
    RegisterConnectionPages();
    // The settings, subscriber, news and subscription pages of mail slots and newsgroups.
    RegisterSlotSettingsPages();
    RegisterSubscriberPages();
    RegisterNewsPages();
    RegisterSubscriptionPages();
    // The user, status, web-site, search and web-cache pages.
    RegisterUserPages();
    runtime::SetSessionFactory(storage::kServiceHTTP,
                               [](platform::TSocket socket, const storage::TServiceConfig& config) {
                                   return std::make_unique<THTTPServer>(std::move(socket), config);
                               });
}

} // namespace vorlix::newsweb
