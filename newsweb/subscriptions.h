// subscriptions.h - the web administrator's pages of a user's own list memberships: the
// memberships of the user's mail slots in local mailing lists, one membership's settings, and
// subscribing and unsubscribing one's mail slots to one list.
//
// What the pages promise:
//   - A user without "System Administration" acts only on memberships of the mail slots the
//     user owns: "removesubscriber" only with such a slot's address, "addsubscriber" only with
//     such a slot's name and only for a list the directory offers the user for subscription
//     (subscription by mail or by proxy on, and a list the user may see), and of a membership
//     only the settings the membership page offers ("password" only on a list that asks for
//     passwords, "sfdigest" only on a list with a digest). Everything else posted changes
//     nothing.
//   - A member's password is never shown; an empty password field leaves it unchanged.
//   - Names, addresses, descriptions and dates are escaped.
//
// The pages keep no state; they run on the HTTP session threads. Any thread.
#pragma once

#include <string>

namespace vorlix::newsweb {

class TAdminPageRequest;

// Fills the routes "/subscriptions", "/subscription" and "/listsubscriptions" and the rights
// rows of their forms. Start-up.
void RegisterSubscriptionPages();

std::string SubscriptionsPage(TAdminPageRequest& request);
std::string SubscriptionPage(TAdminPageRequest& request);
std::string ListSubscriptionsPage(TAdminPageRequest& request);

} // namespace vorlix::newsweb
