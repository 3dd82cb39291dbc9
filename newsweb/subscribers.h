// subscribers.h - the web administrator's subscriber pages: a mailing list's members as a
// frameset of a sortable, paged table (with a remove box on every row) and a detail frame that
// edits one member, or the list's default and guest templates.
//
// What the pages promise:
//   - They serve the system administrator and the list's owner only; anyone else gets
//     "Application not verified", and the router applies none of their fields (the rights rows
//     of the member paths and of "removesubscriber" name the list's owner).
//   - Every ticked remove box removes its member.
//   - A member's password is never shown; an empty password field leaves it as it is.
//   - Names, addresses and dates are escaped.
//
// The pages keep no state; they run on the HTTP session threads. Any thread.
#pragma once

#include <string>

namespace vorlix::newsweb {

class TAdminPageRequest;

// Fills the routes "/framesubscribers", "/listsubscribers" and "/subscriber" and the rights
// rows of their forms. Start-up, before the services start.
void RegisterSubscriberPages();

std::string SubscriberFramesPage(TAdminPageRequest& request);
std::string SubscriberListPage(TAdminPageRequest& request);
std::string SubscriberPage(TAdminPageRequest& request);

} // namespace vorlix::newsweb
