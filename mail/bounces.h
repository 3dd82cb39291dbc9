// bounces.h - the mail policies that act on a message as a whole: what happens to mail for
// local recipients that nothing serves (the bounce policy with its delivery report), sending a
// stored entry as a message, and keeping a copy of a message in a store.
//
// Routing goes through the mail-services seam (storage/mailenv.h), which the router fills in,
// so each function can say which recipients it could not serve. They keep no state and may
// run on any thread that may route.
#pragma once

#include "mail/localdelivery.h"
#include "platform/stringlist.h"

#include <string>

namespace vorlix::storage {
class TMailMessage;
} // namespace vorlix::storage

namespace vorlix::mail {

// Applies the bounce policy (BounceOption) to the unserved local recipients of the list:
// 0 and 6 send the sender a delivery report, 1 forwards to BounceUser, 2 to BounceSite, 3
// re-addresses each recipient to its user part at BounceSite, 4 creates mailboxes. The list is
// cleared when the policy dealt with them; 5 and other values leave it. A report never goes to
// an empty envelope sender: it goes to the postmaster. The result names the recipients whose
// copy could not be routed.
TDeliveryResult HandleUnknownRecipients(platform::TStrings& list, storage::TMailMessage& message,
                                        int depth);
// Sends the stored entry path (a volume store folder ending "\" and the entry name) to the
// recipient as a message from the sender, routed at the depth. Nothing for a missing or empty
// entry.
TDeliveryResult SendFileAsMessage(const std::string& sender, const std::string& recipient,
                                  const std::string& path, int depth);
// Stores the message, with its Return-Path set, as a new entry path (a volume store folder
// ending "\" and the entry name; a "%s" in the name becomes the message's name). On a clash
// with an existing entry the name gets "." and a new unique name. A failing write raises.
void StoreMessageAs(storage::TMailMessage& message, const std::string& path, bool flag);

} // namespace vorlix::mail
