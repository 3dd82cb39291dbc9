// msgclass.h - message classes and filter strings.
//
// A message class marks mail the server generated itself (a delivery report, a list response,
// an autoresponder reply, ...) in the header field "X-Ostrel-MessageClass: <n>; <name>", so
// that generated mail is not answered by generated mail. 0 means no class; there is no 4.
//
// A filter string decides whether a message passes (TMailMessage::MatchesFilter):
//     "(Any) subject = *urgent*; #minsize = 50000"
// a mode word ("Any" or "All", "~" in front negates: "(~Any)" is None, "(~All)" is Not All),
// a blank, then criteria separated by ";", each "name = value". A name is a header field
// (its value, lower-cased, holds the value as a substring or matches it as a wildcard
// pattern) or a filter word (#size/#maxsize: stored size below; #minsize: above; #rcpts,
// #maxrcpts: fewer recipients; #minrcpts: more; #priority: high priority; #body: the value
// occurs in the first 501 body lines held in memory, letter case counting). "~" before a
// name negates that criterion. An empty filter passes every message; a filter without a
// blank has no mode word and counts as "any"; only the first 33 criteria of the first 1,024
// characters count. Filters are never rejected. The tables are built once and only read, from
// any thread.
#pragma once

#include "storage/misclists.h"

#include <string>

namespace vorlix::storage {

inline constexpr const char* kMessageClassField = "X-Ostrel-MessageClass";

enum TMessageClass : int {
    mcNone = 0,
    mcDeliveryReport = 1,
    mcArchiveResponse = 2,
    mcMailingListResponse = 3,
    mcPOP3Summary = 5,
    mcAccountingReport = 6,
    mcDeliveryTicket = 7,
    mcMailboxNotification = 8,
    mcAutoresponder = 9,
    mcMailingListMessage = 10,
    mcMailingListVerification = 11,
    mcMailServerResponse = 12,
};

// The criterion numbers of the filter words.
enum TFilterCriterion : int {
    fcHeaderField = 0,
    fcMaxSize = 1,
    fcMinSize = 2,
    fcMaxRecipients = 3,
    fcMinRecipients = 4,
    fcPriority = 5,
    fcBody = 6,
};

// Class names by number ("Delivery Report", ...) and filter words ("#size", ...).
const TVocabulary& MessageClassVocabulary();
const TVocabulary& FilterWordVocabulary();

// The class's name; empty for a number without one.
std::string MessageClassName(int messageClass);

// The default values of criteria whose value is not a whole number.
inline constexpr int kFilterDefaultSize = 1000;
inline constexpr int kFilterDefaultRecipients = 10;
// How much of a filter counts.
inline constexpr std::size_t kFilterMaxLength = 1024;
inline constexpr int kFilterMaxCriteria = 33;
inline constexpr int kFilterBodyLines = 501;

} // namespace vorlix::storage
