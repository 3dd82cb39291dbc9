// mailservices.cpp - the installed mail services.

#include "mail/mailservices.h"
#include "mail/aliases.h"
#include "mail/archive.h"
#include "mail/diskspace.h"
#include "mail/localdelivery.h"
#include "mail/mailserver.h"
#include "mail/mime.h"
#include "mail/mlistcheck.h"
#include "mail/mlistmsg.h"
#include "mail/outbox.h"
#include "mail/pending.h"
#include "mail/sendlimits.h"
#include "mail/sendtemplate.h"
#include "storage/autoscript.h"
#include "storage/msgclass.h"
#include "storage/msgs.h"

#include <atomic>

namespace vorlix::mail {

namespace {

// Raised as the last step of installing and cleared as the last step of removing, so it still
// reads true while UninstallMailServices is taking the parts out.
std::atomic<bool> g_installed{false};

// Built at the first call, so the pointer handed to the storage seam does not depend on the order
// in which static objects of different files are constructed.
TRouterMailServices& Services() {
    static TRouterMailServices services;
    return services;
}

TMailDeliveryHandlers& Handlers() {
    static TMailDeliveryHandlers handlers;
    return handlers;
}

} // namespace

std::vector<std::string> TRouterMailServices::RouteMailMessage(storage::TMailMessage& message,
                                                               int depth) {
    // Copied before routing: the branch for a stopped run needs the whole list as it was, whatever
    // routing does to the message's own.
    platform::TStringList recipients;
    recipients.Assign(message.GetRecipients());
    // The qualifier is needed: inside the class the bare name finds this member function first and
    // hides the one of the namespace.
    TDeliveryResult result = mail::RouteMailMessage(message, depth);
    // Stopped part way by the shut-down: the recipients not tried did not get it either. The
    // caller cannot tell which they were, so it hears of all of them (a copy twice, never none).
    if (result.interrupted)
        result.Fail(recipients);
    return result.failed;
}

bool TRouterMailServices::IsAlias(const std::string& address) {
    return AliasManager().IsAlias(address);
}

bool TRouterMailServices::CheckDiskSpace(std::int64_t messageSize) {
    return mail::CheckDiskSpace(messageSize);
}

int TRouterMailServices::CountOutgoingMessages(bool highPriorityOnly) {
    return mail::CountOutgoingMessages(highPriorityOnly);
}

bool TRouterMailServices::ExpandTemplate(const std::string& name, storage::TMailMessage* message,
                                         const platform::TStrings& variables,
                                         platform::TStrings& lines) {
    // The expansion asks for a message to write to; this one is dropped at return, and the caller
    // gets the lines and the result.
    storage::TMailMessage output;
    return MailScripting().ExpandTemplateFile(name, "", message, lines, variables, output);
}

void TRouterMailServices::DeleteMimeParts(const std::string& contentType,
                                          storage::TMailMessage& message) {
    mail::DeleteMimeParts(contentType, message);
}

bool TMailDeliveryHandlers::ProcessListMessage(storage::TConfigMailslot& mailslot,
                                               storage::TMailMessage& message, int depth) {
    // List processing hands no result back here, so local delivery is told true for each list
    // message that returns normally; the archive and news handlers pass a real result on.
    mail::ProcessListMessage(mailslot, message, depth);
    return true;
}

bool TMailDeliveryHandlers::ProcessArchiveMessage(storage::TConfigMailslot& mailslot,
                                                  storage::TMailMessage& message, int depth) {
    return mail::ProcessArchiveMessage(mailslot, message, depth);
}

bool TMailDeliveryHandlers::ProcessMailServerMessage(storage::TConfigMailslot& mailslot,
                                                     storage::TMailMessage& message, int depth) {
    mail::ProcessMailServerMessage(mailslot, message, depth);
    return true;
}

bool TMailDeliveryHandlers::ProcessNewsServerMessage(storage::TConfigMailslot& mailslot,
                                                     storage::TMailMessage& message, int depth) {
    return mail::ProcessNewsServerMessage(mailslot, message, depth);
}

void InstallMailServices() {
    storage::SetMailServices(&Services());
    // Turns the four texts of an accounting notice into a SendTemplate call: there is no message
    // to answer, the hop count starts at 0 and the list of variables is empty.
    SetAccountingNotifier([](const std::string& templateName, const std::string& owner,
                             const std::string& to, const std::string& subject) {
        platform::TStringList variables;
        SendTemplate(templateName, owner, nullptr, storage::mcAccountingReport, 0, to, "", "",
                     subject, variables);
    });
    storage::SetAutoScriptRunner(&RunAutoScriptFile);
    SetAddressCheck(&ListAddressCheck());
    SetDeliveryHandlers(&Handlers());
    g_installed.store(true);
}

void UninstallMailServices() {
    // Script threads still running may send mail: they end before the services go.
    storage::WaitForAutoScriptThreads();
    // The parts go in the reverse of the order in which InstallMailServices put them in, so the
    // services object, installed first, is the last to be taken away.
    SetDeliveryHandlers(nullptr);
    SetAddressCheck(nullptr);
    storage::SetAutoScriptRunner({});
    SetAccountingNotifier({});
    storage::SetMailServices(nullptr);
    g_installed.store(false);
}

bool MailServicesInstalled() {
    return g_installed.load();
}

} // namespace vorlix::mail
