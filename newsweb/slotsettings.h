// slotsettings.h - the web administrator's settings pages of a mail slot: the configuration
// menus of a mailbox, a mailing list and an archive, and the pages they lead to (description,
// auto-responder, forwarding, POP3 password, expiry, aliases; a list's settings, access
// control, digest and notice templates; an archive's name and membership).
//
// What the pages promise:
//   - Each page is used only by those its rights name: the system administrator (privilege
//     1) or the slot's owner, with the page's own privilege bit where it has one. Anyone else
//     gets "Application not verified".
//   - A form posts its fields to the slot's configuration menu (a template to the templates
//     page), where the router applies them before the menu is built. Every field has its row
//     in the router's rights table, on the form's target, with the right of the page that
//     offers it and for the kind of slot that page serves: a user changes only the slots
//     they own, and only what their privileges allow. The description goes only with
//     "Change Mailslot Descriptions", whichever page offers it; a page shows it as plain text
//     to an owner without that privilege.
//   - The reply choice of a list is one radio group named by the path
//     "sys/mailslots/<slot>/mlreply"; its value names the setting that becomes "1".
//   - The password page sets the password itself, from a POST only, after both typed fields
//     match and hold more than blanks; it never shows a password and logs the change without
//     it.
//   - Every text of a slot shown (name, description, values in fields) is escaped.
//
// The pages keep no state; they run on the HTTP session threads. Any thread.
#pragma once

#include "newsweb/adminrouter.h"
#include "storage/configuser.h"

#include <functional>
#include <string>

namespace vorlix::newsweb {

class TAdminPageRequest;

// Whether the user may configure the mailing list of that name: the administrator, or the
// owner of a mail slot of that name that is a mailing list.
bool MayConfigureList(const storage::TConfigUser& user, const std::string& slot);
// A rights row's check: the user owns the mailing list the path's first "*" names.
std::function<bool(const TAdminRightCheck&)> ListOwnerRight();
// The heading title of a slot's pages: its name in italics, " &#151; " and its description
// (escaped; empty for an unknown slot).
std::string SlotHeadingTitle(const std::string& slot);

// Fills the router's routes of these pages and the rights rows of their forms. Start-up,
// before the services start.
void RegisterSlotSettingsPages();

// The generators, as the router calls them.
std::string MailboxMenuPage(TAdminPageRequest& request);
std::string AutoResponderPage(TAdminPageRequest& request);
std::string SlotDescriptionPage(TAdminPageRequest& request);
std::string MailboxForwardingPage(TAdminPageRequest& request);
std::string MailboxPasswordPage(TAdminPageRequest& request);
std::string SlotExpiryPage(TAdminPageRequest& request);
std::string SlotAliasesPage(TAdminPageRequest& request);
std::string ListMenuPage(TAdminPageRequest& request);
std::string ListSettingsPage(TAdminPageRequest& request);
std::string ListAccessPage(TAdminPageRequest& request);
std::string ListDigestPage(TAdminPageRequest& request);
std::string ListTemplatesPage(TAdminPageRequest& request);
std::string ListTemplatePage(TAdminPageRequest& request);
std::string ArchiveMenuPage(TAdminPageRequest& request);
std::string ArchiveSettingsPage(TAdminPageRequest& request);

} // namespace vorlix::newsweb
