// readmail.h - the web administrator's first pages and its mail reader: the main menu, the
// directory of mail slots, the mailbox reader (a frameset of a message list and a message
// view) and the plain tree of mail slots that leads to their settings pages.
//
// What the pages promise:
//   - Each shows only what the session's user may see: the directory and the tree list the
//     slots TMailGroup::ListMailslots gives that user; the mailbox pages serve the slot's
//     owner and, for an archive, the users TConfig::CanUserAccess admits. Anyone else gets
//     "Application not verified" and no command of the request runs.
//   - Every text taken from a message or a slot (sender, recipients, subject, display name,
//     date text, description, slot and group names) is HTML-escaped, in titles too. A
//     message's own lines follow the PLAINTEXT marker, after which browsers read no markup.
//   - The message list pages its entries by one formula: R rows a page (the user's
//     ReadMailRows, 1..9999, default 20), first = min(page x R, N - 1).
//   - Deleting entries that are already gone is no error.
//
// The pages keep no state; they run on the HTTP session threads, several at once. Any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "storage/afs.h"
#include "storage/msgs.h"

namespace vorlix::newsweb {

class TAdminPageRequest;

// Fills the router's routes "/", "/menu", "/readmail", "/mailbox", "/viewmailbox",
// "/viewmessage" and "/slotproperties". Start-up, before the services start.
void RegisterMailReadingPages();

// The generators, as the router calls them.
std::string MainMenuPage(TAdminPageRequest& request);
std::string DirectoryPage(TAdminPageRequest& request);
std::string MailboxFramesPage(TAdminPageRequest& request);
std::string MessageListPage(TAdminPageRequest& request);
std::string MessageViewPage(TAdminPageRequest& request);
std::string SlotTreePage(TAdminPageRequest& request);

// The rows a list page shows: first and last (inclusive) of count entries at rowsPerPage
// rows a page; first > last when there is nothing to show.
struct TPageSpan {
    std::int64_t First = 0;
    std::int64_t Last = -1;
};
TPageSpan PageSpan(std::int64_t page, std::int64_t rowsPerPage, std::int64_t count);

// A store's entries as the mail and news lists show them: each with its description's fields
// (sender, recipients, subject, class), in the order a list's sorting text asks for ("from",
// "to", "subject" or "date", ".d" for descending; by date, descending, when empty).
struct TListEntry {
    storage::TAFSEntryInfo Info;
    std::vector<std::string> Fields;
    // Empty past the fields there are. No copy: the sort compares through it.
    const std::string& Field(std::size_t index) const {
        static const std::string none;
        return index < Fields.size() ? Fields[index] : none;
    }
};
struct TSortedEntries {
    std::vector<TListEntry> Entries;
    std::vector<std::size_t> Order; // ascending; the list walks it backwards when Descending
    bool Descending = true;
};
// The page of one message or article: subject, sender and date (HTML-escaped by the caller),
// the links at the right, then the whole message or its body after the PLAINTEXT marker (at
// most its first 5,001 lines).
std::string MessageViewText(const std::string& subject, const std::string& from,
                            const std::string& date, const std::string& links,
                            const storage::TMailMessage& message, bool withHeader);

// Reads every entry of the held store, then lets it go.
TSortedEntries ReadSortedEntries(storage::TAFSStoreGuard& store, const std::string& sorting);

} // namespace vorlix::newsweb
