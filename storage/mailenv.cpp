// mailenv.cpp - the default answers of the configuration and mail-service seams, and the
// installed objects.
#include "storage/mailenv.h"

#include "storage/datetime.h"
#include "storage/mailbase.h"
#include "storage/misc.h"
#include "storage/msgs.h"
#include "storage/storagelog.h"

#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace vorlix::storage {

namespace {

// Supplies the answers the server gets when no configuration, mail services or database have been
// installed, and holds the three pointers that start-up can set. MessageConfig and MailServices
// look up their pointer on each call and fall back to a built-in object while it is null; the
// database has no fallback. The base-class methods give fixed, cautious answers, while
// TDefaultMessageConfig keeps changeable settings behind one mutex. Names derived from the host,
// such as the unique name and the postmaster address, go through the virtual LocalHost, so a
// derived class changes them by overriding that method alone.
std::atomic<TMessageConfig*> g_config{nullptr};
std::atomic<TMailServices*> g_services{nullptr};
std::atomic<TAFSDatabase*> g_database{nullptr};

TMailServices& DefaultMailServices() {
    // A function-local static is built on first use, and C++ makes that step thread-safe, so no
    // start-up order has to be kept.
    static TMailServices services;
    return services;
}

// ASCII only: the letter is upper-cased and must lie in B to Z without being E, I, O or U. "Y"
// therefore counts as a consonant, and digits and "-" do not.
bool IsConsonant(char c) {
    const char u = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
    return u >= 'B' && u <= 'Z' && u != 'E' && u != 'I' && u != 'O' && u != 'U';
}

} // namespace

// For example, "news.example.org" gives "News Mail Server", while "localhost" (no dot) and ".org"
// (empty first label) give the plain text.
std::string ServerDisplayName(const std::string& hostName) {
    const std::size_t dot = hostName.find('.');
    if (dot == std::string::npos || dot == 0)
        return "Mail Server";
    std::string label = hostName.substr(0, dot);
    if (label[0] >= 'a' && label[0] <= 'z')
        label[0] = static_cast<char>(label[0] - 32);
    return label + " Mail Server";
}

// For example, host "mail.example.org", day 1000.5 and counter 26 give "ML4012001A": "M" and the
// consonant "l", then 24012 hours modulo 10,000, then 26 in hexadecimal.
std::string FormatUniqueId(const std::string& localHost, double nowDays, std::uint32_t counter) {
    std::string id;
    const std::size_t dot = localHost.find('.');
    if (dot != std::string::npos && dot > 0) {
        const char first = localHost[0];
        // The first character is taken whatever it is, vowel or digit; only the later ones must be
        // consonants. The size test in the loop stops at four characters in all.
        id += (first >= 'a' && first <= 'z') ? static_cast<char>(first - 32) : first;
        for (std::size_t i = 1; i < dot && id.size() < 4; ++i)
            if (IsConsonant(localHost[i]))
                id += static_cast<char>(localHost[i] >= 'a' ? localHost[i] - 32 : localHost[i]);
    }
    const auto hours = static_cast<std::int64_t>(std::trunc(nowDays * 24.0));
    // "%" keeps the sign of its left side, so a time before the day-count origin would give a
    // negative number. Adding 10,000 and reducing again brings -1 to 9999. The result is not
    // padded with zeros.
    id += std::to_string(((hours % 10000) + 10000) % 10000);
    char hex[16];
    std::snprintf(hex, sizeof hex, "%04X", counter);
    id += hex;
    return id;
}

// ---- TMessageConfig defaults ---------------------------------------------------------------

std::string TMessageConfig::LocalHost() const {
    // The literals of these settings appear a second time as the field initialisers of
    // TDefaultMessageConfig; a changed default has to be changed in both places.
    return "localhost";
}
std::vector<std::string> TMessageConfig::Aliases() const {
    return {"127.0.0.1", "localhost"};
}
int TMessageConfig::BounceOption() const {
    return 1;
}
std::string TMessageConfig::BounceUser() const {
    return "postmaster";
}
std::string TMessageConfig::BounceSite() const {
    return {};
}
std::string TMessageConfig::NewMailboxTemplate() const {
    return "<default>";
}
bool TMessageConfig::DescriptiveNames() const {
    return false;
}
std::string TMessageConfig::ServerName() const {
    return ServerDisplayName(LocalHost());
}

std::string TMessageConfig::MakeUniqueId() {
    // The counter is one for the whole process, shared by every configuration object that does not
    // override this method, and fetch_add hands concurrent callers different numbers.
    static std::atomic<std::uint32_t> counter{1};
    return FormatUniqueId(LocalHost(), Now(), counter.fetch_add(1));
}

std::string TMessageConfig::GetPostmasterAddress() const {
    // With the default settings this gives "Mail Server <postmaster@localhost>".
    return ServerName() + " <postmaster@" + LocalHost() + ">";
}

bool TMessageConfig::MailslotExists(const std::string& /*name*/) const {
    return false;
}
// Adds nothing and does not clear the list, so names the caller already had in it stay.
void TMessageConfig::GetMailslotNames(std::vector<std::string>& /*names*/) const {}
bool TMessageConfig::AnyMailslotMatchesAlias(const std::string& /*address*/) const {
    return false;
}
bool TMessageConfig::MailboxHasExtraAddress(const std::string& /*mailbox*/,
                                            const std::string& /*address*/) const {
    return false;
}
bool TMessageConfig::IsMailToNewsAddress(const std::string& /*address*/) const {
    return false;
}
bool TMessageConfig::NewsgroupExists(const std::string& /*name*/) const {
    return false;
}
bool TMessageConfig::CreateMailbox(const std::string& /*name*/,
                                   const std::string& /*templateName*/) {
    return false;
}
void TMessageConfig::SaveConfiguration() {}

// ---- TDefaultMessageConfig -----------------------------------------------------------------

std::string TDefaultMessageConfig::LocalHost() const {
    // Each getter copies the value while the lock is held. The caller gets its own copy, which a
    // setter on another thread cannot change under it.
    std::lock_guard lock(m_lock);
    return m_localHost;
}
std::vector<std::string> TDefaultMessageConfig::Aliases() const {
    std::lock_guard lock(m_lock);
    return m_aliases;
}
int TDefaultMessageConfig::BounceOption() const {
    std::lock_guard lock(m_lock);
    return m_bounceOption;
}
std::string TDefaultMessageConfig::BounceUser() const {
    std::lock_guard lock(m_lock);
    return m_bounceUser;
}
std::string TDefaultMessageConfig::BounceSite() const {
    std::lock_guard lock(m_lock);
    return m_bounceSite;
}
std::string TDefaultMessageConfig::NewMailboxTemplate() const {
    std::lock_guard lock(m_lock);
    return m_newMailboxTemplate;
}
bool TDefaultMessageConfig::DescriptiveNames() const {
    std::lock_guard lock(m_lock);
    return m_descriptiveNames;
}
std::string TDefaultMessageConfig::ServerName() const {
    // Must not take m_lock here: LocalHost takes it, and locking a std::mutex twice on one thread
    // is undefined behaviour.
    return ServerDisplayName(LocalHost());
}

void TDefaultMessageConfig::SetLocalHost(std::string host) {
    // The setters take their text by value and only move it in under the lock, so the caller's
    // copying is done before the lock is taken.
    std::lock_guard lock(m_lock);
    m_localHost = std::move(host);
}
void TDefaultMessageConfig::SetAliases(std::vector<std::string> aliases) {
    std::lock_guard lock(m_lock);
    m_aliases = std::move(aliases);
}
void TDefaultMessageConfig::SetBounceOption(int option) {
    std::lock_guard lock(m_lock);
    m_bounceOption = option;
}
void TDefaultMessageConfig::SetBounceUser(std::string user) {
    std::lock_guard lock(m_lock);
    m_bounceUser = std::move(user);
}
void TDefaultMessageConfig::SetBounceSite(std::string site) {
    std::lock_guard lock(m_lock);
    m_bounceSite = std::move(site);
}
void TDefaultMessageConfig::SetNewMailboxTemplate(std::string name) {
    std::lock_guard lock(m_lock);
    m_newMailboxTemplate = std::move(name);
}
void TDefaultMessageConfig::SetDescriptiveNames(bool on) {
    std::lock_guard lock(m_lock);
    m_descriptiveNames = on;
}

// ---- TMailServices defaults ----------------------------------------------------------------

std::vector<std::string> TMailServices::RouteMailMessage(TMailMessage& message, int /*depth*/) {
    MessageLogEvent(kStorageLogErrors,
                    "No mail router is installed: " + message.GetLogText() + " was not routed");
    // Every recipient is reported as not served, so that the caller cannot take the message for
    // delivered.
    std::vector<std::string> failed;
    for (int i = 0; i < message.GetRecipients().GetCount(); ++i)
        failed.push_back(message.GetRecipients().Get(i));
    return failed;
}

bool TMailServices::IsAlias(const std::string& /*address*/) {
    return false;
}
bool TMailServices::CheckDiskSpace(std::int64_t /*messageSize*/) {
    // Without a disk check in place mail is let through rather than held back.
    return true;
}
int TMailServices::CountOutgoingMessages(bool /*highPriorityOnly*/) {
    return 0;
}

bool TMailServices::ExpandTemplate(const std::string& /*name*/, TMailMessage* /*message*/,
                                   const platform::TStrings& /*variables*/,
                                   platform::TStrings& /*lines*/) {
    // The list of lines is left as it was, so the caller can fall back to a text of its own.
    return false;
}

// The field value, with its continuation lines joined, is cut at spaces and semicolons outside
// quotes. From 'multipart/mixed; boundary="a b"' come the pieces "multipart/mixed" and "boundary=a
// b", and the answer is "a b".
std::string TMailServices::GetMimeBoundary(TMailMessage& message) {
    const std::string contentType = GetHeaderField("Content-Type", &message.GetHeaderLines());
    if (contentType.empty())
        return {};
    platform::TStringList pieces;
    SplitQuoted(contentType, pieces, TCharSet(" ;"));
    for (int i = 0; i < pieces.GetCount(); ++i) {
        const std::string piece = pieces.Get(i);
        // Only the search uses the upper-cased copy. It has the same length as the piece, so a
        // position found in it also fits the piece, whose letter case the boundary must keep.
        const std::string upper = UpperCase(piece);
        if (upper.find("BOUNDARY") == std::string::npos)
            continue;
        // The first piece that contains the word decides: when no "=" follows it directly, the
        // answer is empty and later pieces are not looked at.
        const std::size_t at = upper.find("BOUNDARY=");
        if (at == std::string::npos)
            return {};
        std::string value = piece.substr(at + 9);
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        return value;
    }
    return {};
}

void TMailServices::DeleteMimeParts(const std::string& /*contentType*/, TMailMessage& /*message*/) {
    // Reporting success having deleted nothing would leave a part the caller meant to remove.
    throw std::runtime_error("Deleting MIME parts is not available");
}

void MessageLogEvent(std::uint32_t classes, const std::string& text) {
    StorageLogEvent(classes, 0, text);
}

// ---- installed objects ---------------------------------------------------------------------

TDefaultMessageConfig& DefaultMessageConfig() {
    static TDefaultMessageConfig config;
    return config;
}

void SetMessageConfig(TMessageConfig* config) {
    // Only the pointer is stored; nothing is copied, and the object replaced is not deleted.
    g_config.store(config);
}

TMessageConfig& MessageConfig() {
    // The pointer is loaded once into a local, so the null test and the use see the same object
    // even when another thread installs a different one in between.
    if (TMessageConfig* config = g_config.load())
        return *config;
    return DefaultMessageConfig();
}

void SetMailServices(TMailServices* services) {
    g_services.store(services);
}

TMailServices& MailServices() {
    if (TMailServices* services = g_services.load())
        return *services;
    return DefaultMailServices();
}

void SetMessageDatabase(TAFSDatabase* database) {
    g_database.store(database);
}
TAFSDatabase* MessageDatabase() {
    // Unlike the two look-ups above, this can hand back null, so callers have to test it.
    return g_database.load();
}

} // namespace vorlix::storage
