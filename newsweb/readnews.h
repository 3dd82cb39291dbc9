// readnews.h - the web administrator's news reader: the newsgroups a user may read, and a
// group's reader (a frameset of a sortable, paged article list and an article view), after
// the mailbox reader.
//
// What the pages promise:
//   - A group opens only when the configuration names it and the session's user may read it
//     (TConfigUser::CanReadNewsgroup); otherwise "Application not verified", and no store is
//     opened or made for the name.
//   - An article is copied out of its store entry under the news lock and shown after.
//   - Senders, subjects, dates and group names are escaped; an article's own lines follow the
//     PLAINTEXT marker, at most 5,001 of them.
//
// The pages keep no state; they run on the HTTP session threads. Any thread.
#pragma once

#include <string>

namespace vorlix::newsweb {

class TAdminPageRequest;

// Fills the routes "/readnews", "/framegroup", "/newsgroup" and "/viewarticle". Start-up.
void RegisterNewsPages();

std::string NewsgroupsPage(TAdminPageRequest& request);
std::string GroupFramesPage(TAdminPageRequest& request);
std::string ArticleListPage(TAdminPageRequest& request);
std::string ArticleViewPage(TAdminPageRequest& request);

} // namespace vorlix::newsweb
