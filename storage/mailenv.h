// mailenv.h - what the message model and the mail helpers need from the rest of the server,
// behind three small seams that start-up fills in:
//   TMessageConfig  the configuration's settings and queries (local host, aliases, bounce
//                   policy, unique names, mailslots, newsgroups); the configuration database
//                   installs its own; until then the defaults below answer.
//   TMailServices   the mail subsystem's operations (routing a message, the alias table, the
//                   disk-space check, template expansion, MIME helpers); the mail units
//                   install theirs; until then the defaults below answer.
//   the database    the archive file store's root, for stores and the pending queue.
// Installing is atomic and may happen on any thread; an installed object must outlive its
// use (it is replaced, never destroyed, while the server runs). Every method may be called
// from any thread at the same time.
#pragma once

#include "platform/stringlist.h"
#include "storage/storagelog.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace vorlix::storage {

class TAFSDatabase;
class TMailMessage;

// The display name of the server made from a host name: "Mail Server", or, when the name has
// a "." after its first character, its first label with the first letter upper-cased followed
// by " Mail Server".
std::string ServerDisplayName(const std::string& hostName);

// The unique-name form: up to four host initials (first character upper-cased, then the
// consonants of the first label; none when the host has no "."), the hours since the day-count
// origin modulo 10,000, and the counter as at least four upper-case hexadecimal digits.
std::string FormatUniqueId(const std::string& localHost, double nowDays, std::uint32_t counter);

class TMessageConfig {
public:
    virtual ~TMessageConfig() = default;

    // ---- settings ----
    // The server's own domain name.
    virtual std::string LocalHost() const;
    // Other names and wildcard patterns of the local domain, in list order.
    virtual std::vector<std::string> Aliases() const;
    // The policy for mail to local recipients that nothing serves (0 to 6) and its texts.
    virtual int BounceOption() const;
    virtual std::string BounceUser() const;
    virtual std::string BounceSite() const;
    virtual std::string NewMailboxTemplate() const;
    // Log texts name a message by sender and subject as well.
    virtual bool DescriptiveNames() const;
    virtual std::string ServerName() const;

    // ---- queries ----
    // A new unique name; never the same twice in the process.
    virtual std::string MakeUniqueId();
    // "%s <postmaster@%s>" of the server name and the local host.
    virtual std::string GetPostmasterAddress() const;
    // A mailslot of that name exists (found and handed back; letter case ignored).
    virtual bool MailslotExists(const std::string& name) const;
    // The names of every mailslot, in the configuration's order.
    virtual void GetMailslotNames(std::vector<std::string>& names) const;
    // Some mailslot, in the configuration's order, accepts the address under an alternative
    // name.
    virtual bool AnyMailslotMatchesAlias(const std::string& address) const;
    // The mailbox of that name lists the address among its extra addresses.
    virtual bool MailboxHasExtraAddress(const std::string& mailbox,
                                        const std::string& address) const;
    // The address is a mail-to-news gateway address.
    virtual bool IsMailToNewsAddress(const std::string& address) const;
    // A newsgroup of that name is configured.
    virtual bool NewsgroupExists(const std::string& name) const;
    // Makes a mailbox named name as a copy of the mailslot templateName (default settings when
    // there is none) and adds it to the configuration. The new mailbox must get a password
    // that nobody can use (never the template's). False when it could not be made.
    virtual bool CreateMailbox(const std::string& name, const std::string& templateName);
    // Saves the configuration.
    virtual void SaveConfiguration();
};

// The defaults of the settings, as a configuration without a stored stream has them, with
// setters for tests. Thread-safe.
class TDefaultMessageConfig : public TMessageConfig {
public:
    std::string LocalHost() const override;
    std::vector<std::string> Aliases() const override;
    int BounceOption() const override;
    std::string BounceUser() const override;
    std::string BounceSite() const override;
    std::string NewMailboxTemplate() const override;
    bool DescriptiveNames() const override;
    std::string ServerName() const override;

    void SetLocalHost(std::string host);
    void SetAliases(std::vector<std::string> aliases);
    void SetBounceOption(int option);
    void SetBounceUser(std::string user);
    void SetBounceSite(std::string site);
    void SetNewMailboxTemplate(std::string name);
    void SetDescriptiveNames(bool on);

private:
    mutable std::mutex m_lock;
    std::string m_localHost = "localhost";
    std::vector<std::string> m_aliases{"127.0.0.1", "localhost"};
    int m_bounceOption = 1;
    std::string m_bounceUser = "postmaster";
    std::string m_bounceSite;
    std::string m_newMailboxTemplate = "<default>";
    bool m_descriptiveNames = false;
};

class TMailServices {
public:
    virtual ~TMailServices() = default;

    // Routes the message (depth: routing passes it has been through) and gives the recipients
    // that did not get it (every recipient when the shut-down stopped the routing part way).
    // The caller keeps the message. The default has no router: it logs an error, routes
    // nothing and gives every recipient.
    virtual std::vector<std::string> RouteMailMessage(TMailMessage& message, int depth);
    // The alias table knows the address. Default: false.
    virtual bool IsAlias(const std::string& address);
    // Enough disk space for a message of that size. Default: true.
    virtual bool CheckDiskSpace(std::int64_t messageSize);
    // Outbox entries waiting for a dial-up. Default: 0.
    virtual int CountOutgoingMessages(bool highPriorityOnly);
    // Expands the template of that name with the message as its message and the variables
    // ("NAME=value" lines) and appends the resulting lines; false when there is no template
    // engine or template. Default: false.
    virtual bool ExpandTemplate(const std::string& name, TMailMessage* message,
                                const platform::TStrings& variables, platform::TStrings& lines);
    // The boundary parameter of the message's Content-Type, without quotes; empty when absent.
    virtual std::string GetMimeBoundary(TMailMessage& message);
    // Deletes every MIME part of the body whose Content-Type contains the text. The default
    // has no MIME helpers: std::runtime_error "not available".
    virtual void DeleteMimeParts(const std::string& contentType, TMailMessage& message);
};

// The message units' way to the program-wide log (the storage log sink, channel 0), with the
// log classes of storagelog.h.
void MessageLogEvent(std::uint32_t classes, const std::string& text);

// Installs an implementation (null restores the default) and gives the one in force.
void SetMessageConfig(TMessageConfig* config);
TMessageConfig& MessageConfig();
// The default configuration object (the one in force while none is installed).
TDefaultMessageConfig& DefaultMessageConfig();

void SetMailServices(TMailServices* services);
TMailServices& MailServices();

// The archive file store's root (not owned); null until start-up sets it.
void SetMessageDatabase(TAFSDatabase* database);
TAFSDatabase* MessageDatabase();

} // namespace vorlix::storage
