// connpages.h - two administrator pages: the live list of connections and services (close a
// connection, suspend or resume a service, start a stopped one) and the page that creates and
// deletes mail slots (mailboxes, mailing lists, archives).
//
// What the pages promise:
//   - The connection page is for users with "System Administration Privileges" only; the
//     mail-slot page also for users allowed to create mailboxes (0x2), mailing lists (0x8) or
//     archives (0x10). Anyone else, and any request beyond the user's rights (a type the user
//     may not create, a slot the user does not own), is answered "Application not verified"
//     and changes nothing.
//   - A command names an entry by its position when the request arrives; a position that names
//     nothing changes nothing. "S" starts a stopped service and never a second listener of a
//     running one.
//   - A new slot's name keeps only "-", ".", digits, letters and "_" of what was typed, must
//     make a mailbox name the server accepts from outside, and is made unique; its type is one
//     of 4, 6 and 40, its visibility 0, 1 or 2, its owner a configured user (an ordinary user
//     always owns what he creates), its mail group one of the tree (else the root). One mailbox
//     per owner.
//   - Only mailboxes, mailing lists and archives are deleted, and "deleted" is shown only for a
//     slot that left the configuration.
//   - Every text from the configuration or a connection (descriptions, statuses, peers, names)
//     is escaped.
//
// The pages keep no state; they run on the HTTP session threads. Any thread.
#pragma once

#include <string>
#include <string_view>

namespace vorlix::newsweb {

class TAdminPageRequest;

// Fills the router's routes "/activeconnections" and "/managemailslots". Start-up, before the
// services start.
void RegisterConnectionPages();

// The generators, as the router calls them.
std::string ActiveConnectionsPage(TAdminPageRequest& request);
std::string ManageMailslotsPage(TAdminPageRequest& request);

// A typed mail-slot name with every character other than "-", ".", "0"-"9", "A"-"Z", "_" and
// "a"-"z" dropped.
std::string CleanSlotName(std::string_view text);

// The icon of a connection row by its state: a running service, a suspended one, or a
// connection.
std::string ConnectionStateIcon(int state);

} // namespace vorlix::newsweb
