// mailservices.h - the mail subsystem's answers to the mail-services seam of storage/mailenv.h:
// routing a message (local delivery), the alias table, the disk-space check, template
// expansion and the MIME helpers, so that the message helpers below the mail subsystem (the bounce
// policy, stored messages sent as mail, the SMTP session's recipient check) reach the real
// operations. The same call gives the sent-mail accounting its way to send notices (SendTemplate)
// and the automatic scripts their runner (RunAutoScriptFile) and local delivery the processing of
// mailing lists (TMailDeliveryHandlers); removing them first waits for the
// automatic scripts' threads to end.
//
// The program body installs them once the configuration is loaded (before the services start)
// and removes them after every socket thread has ended. Installing is atomic; the object
// lives for the process.
#pragma once

#include "mail/localdelivery.h"
#include "storage/mailenv.h"

namespace vorlix::mail {

class TRouterMailServices : public storage::TMailServices {
public:
    std::vector<std::string> RouteMailMessage(storage::TMailMessage& message, int depth) override;
    bool IsAlias(const std::string& address) override;
    bool CheckDiskSpace(std::int64_t messageSize) override;
    // The outbox's entries that wait for a connection (mail/outbox.h), which the online cycle
    // and the schedules' mail test read.
    int CountOutgoingMessages(bool highPriorityOnly) override;
    // The template's output through the installed mail scripting (expanded by the scripting
    // language once the program body has installed it; the owner's version is not asked for
    // here); false when there is no template file.
    bool ExpandTemplate(const std::string& name, storage::TMailMessage* message,
                        const platform::TStrings& variables, platform::TStrings& lines) override;
    // The MIME helpers' deletion (mail/mime.h); the boundary stays storage's own reader.
    void DeleteMimeParts(const std::string& contentType, storage::TMailMessage& message) override;
};

// The processing local delivery hands to the mail subsystem: the mailing lists (mail/mlistmsg.h),
// the archives' commands (mail/archive.h), the mail server's commands and the news server's
// postings (mail/mailserver.h).
class TMailDeliveryHandlers : public TDeliveryHandlers {
public:
    bool ProcessListMessage(storage::TConfigMailslot& mailslot, storage::TMailMessage& message,
                            int depth) override;
    // False when the request failed part way: local delivery keeps the message.
    bool ProcessArchiveMessage(storage::TConfigMailslot& mailslot, storage::TMailMessage& message,
                               int depth) override;
    bool ProcessMailServerMessage(storage::TConfigMailslot& mailslot,
                                  storage::TMailMessage& message, int depth) override;
    // False when the article could not be written: local delivery keeps the message.
    bool ProcessNewsServerMessage(storage::TConfigMailslot& mailslot,
                                  storage::TMailMessage& message, int depth) override;
};

void InstallMailServices();
void UninstallMailServices();
bool MailServicesInstalled();

} // namespace vorlix::mail
