// configmailslot.h - a mailslot (TConfigMailslot): a local mail recipient of a kind (mailbox,
// postmaster, mailing list, archive, mail server, news server) with its options, its member
// list (the subscribers of a list, the forwarding addresses of a mailbox), its two member
// templates, its per-object template files, its accounting counters and report, and its own
// file "configuration\mailslots\" + name below the database directory.
//
// The file is a record of version 307 described once as a table of items with their version
// gates (FileItems); one reader and one writer walk it. It is written lazily (on release when
// changed, else every 20 to 39 minutes) and always whole through a temporary file, fsync and
// rename, so a crash leaves the old file or the new one. A file that cannot be read (short,
// damaged, of a refused version) is moved aside to "configuration\mailslots.bad\" + name and
// the mailslot starts from its creation values; nothing overwrites it.
//
// Threads. Every mailslot has its own re-entrant lock (m_Lock). Its fields, its member list
// and every member record are read and changed under it; the accessors and operations below
// take it themselves. Lock order: the configuration lock first, then mailslot locks from the
// outer list to the inner one. The look-ups that consult other mailslots (IsMember,
// CollectRecipients, HasSubscriberFlag, IsInAdministrators, AddMember) take the configuration
// lock before their own and keep it for the whole look-up; so a caller that holds a mailslot
// lock must hold the configuration lock too before calling one of them. m_Name changes only
// through the configuration, under its lock.
#pragma once

#include "storage/configproperty.h"
#include "storage/configrecord.h"
#include "storage/configreport.h"
#include "storage/subscriber.h"

#include "platform/stringlist.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace vorlix::storage {

class TConfig;
class TConfigINI;
class TConfigPOP3;
class TMailMessage;

// One entry of a member list: its key (the reply-to address, or a forwarding address) and its
// member record, which a plain forwarding entry of a mailbox may lack until the mailslot has
// been written and read back.
struct TMemberEntry {
    std::string m_Key;
    std::shared_ptr<TSubscriber> m_Subscriber;
};

// The member list: entries in list order, kept sorted by key (ignoring case) once sorted.
// No lock of its own: the owning mailslot's lock guards it.
class TMemberList {
public:
    using TEntries = std::vector<TMemberEntry>;

    int Count() const { return static_cast<int>(m_entries.size()); }
    bool Empty() const { return m_entries.empty(); }
    const TMemberEntry& At(int index) const {
        return m_entries.at(static_cast<std::size_t>(index));
    }
    TMemberEntry& At(int index) { return m_entries.at(static_cast<std::size_t>(index)); }
    TEntries::const_iterator begin() const { return m_entries.begin(); }
    TEntries::const_iterator end() const { return m_entries.end(); }

    bool Sorted() const { return m_sorted; }
    // Sorts by key ignoring case (equal keys keep their order); later additions keep it sorted.
    void Sort();
    // Adds an entry: at the end, or in a sorted list after the entries of an equal key.
    int Add(std::string key, std::shared_ptr<TSubscriber> subscriber);
    // The first entry whose key equals the text ignoring case; -1 when none.
    int IndexOfKey(std::string_view key) const;
    void Delete(int index);
    void Clear() { m_entries.clear(); }
    // A copy with copies of the member records, sorted.
    TMemberList DeepCopy() const;

private:
    TEntries m_entries;
    bool m_sorted = false;
};

// The per-object template files.
enum class TMailslotTemplate {
    Autoresponder,
    Acknowledgement,
    Welcome,
    Goodbye,
    Help,
    Confirmation
};

class TConfigMailslot : public TConfigResource,
                        public std::enable_shared_from_this<TConfigMailslot> {
public:
    // Kinds (ObjectType).
    static constexpr std::int32_t kMailbox = 4;
    static constexpr std::int32_t kPostmaster = 5;
    static constexpr std::int32_t kMailingList = 6;
    static constexpr std::int32_t kArchive = 40;
    static constexpr std::int32_t kMailServer = 47;
    static constexpr std::int32_t kNewsServer = 48;

    // Visibility.
    static constexpr std::int32_t kVisibilityPrivate = 0;
    static constexpr std::int32_t kVisibilityProtected = 1;
    static constexpr std::int32_t kVisibilityPublic = 2;

    // Option bits of a mailing list.
    static constexpr std::int32_t kMLAnonymous = 0x1;
    static constexpr std::int32_t kMLSubscriptionByMail = 0x2;
    static constexpr std::int32_t kMLSubscriptionByProxy = 0x4;
    static constexpr std::int32_t kMLProxyIsAdministrator = 0x8;
    static constexpr std::int32_t kMLOpen = 0x10;
    static constexpr std::int32_t kMLPublic = 0x20;
    static constexpr std::int32_t kMLModerated = 0x40;
    static constexpr std::int32_t kMLReplyToList = 0x80;
    static constexpr std::int32_t kMLReplyToOther = 0x100;
    static constexpr std::int32_t kMLEvenDistribution = 0x200;
    static constexpr std::int32_t kMLReplyToAuthor = 0x400;
    static constexpr std::int32_t kMLNewSubscCanPost = 0x800;
    static constexpr std::int32_t kMLStripDeliveryTicket = 0x1000;
    static constexpr std::int32_t kMLAddTag = 0x2000;
    static constexpr std::int32_t kMLAddTagFile = 0x4000;
    static constexpr std::int32_t kMLDigest = 0x8000;
    static constexpr std::int32_t kMLDigestTime = 0x10000;
    static constexpr std::int32_t kMLDigestSize = 0x20000;
    static constexpr std::int32_t kMLDigestContents = 0x40000;
    static constexpr std::int32_t kMLConfirmSubscription = 0x80000;
    static constexpr std::int32_t kMLSendWelcome = 0x100000;
    static constexpr std::int32_t kMLSendGoodbye = 0x200000;
    static constexpr std::int32_t kMLSendHelp = 0x400000;
    static constexpr std::int32_t kMLSendAck = 0x800000;
    static constexpr std::int32_t kMLSecure = 0x1000000;
    static constexpr std::int32_t kMLAutoVerify = 0x2000000;
    static constexpr std::int32_t kMLExplode = 0x4000000;
    // Option bits of an archive.
    static constexpr std::int32_t kARMembership = 0x80;
    static constexpr std::int32_t kARAdministration = 0x100;
    static constexpr std::int32_t kARIndexSender = 0x200;
    static constexpr std::int32_t kARIndexDate = 0x400;
    static constexpr std::int32_t kARIndexSize = 0x800;
    static constexpr std::int32_t kARRequestByProxy = 0x1000;
    static constexpr std::int32_t kARDefault = 0x2000;
    // "Messages Reply-To:" the archive's reply-to address (the bit of kMLAddTagFile).
    static constexpr std::int32_t kARMessagesReplyTo = 0x4000;
    // Option bits of a mailbox (the expiry bits of an archive too).
    static constexpr std::int32_t kMBGatewayKA9Q = 0x200000;
    static constexpr std::int32_t kMBGatewayKA9QQueue = 0x800000;
    static constexpr std::int32_t kMBExpireNotify = 0x1000000;
    static constexpr std::int32_t kMBExpireForward = 0x2000000;
    static constexpr std::int32_t kMBExpireMail = 0x4000000;
    static constexpr std::int32_t kMBGatewayKA9QPegasus = 0x8000000;
    static constexpr std::int32_t kMBAutoResponder = 0x10000000;
    static constexpr std::int32_t kMBDeliveryTickets = 0x20000000;

    // How deep the nested look-ups go.
    static constexpr int kMaxNestingDepth = 10;

    // ---- Life ----
    // The creation values: kind 5 and visibility 2 for the name "postmaster" (exactly), else
    // kind 4 and 0; created now; the templates "*" and "?" as new members.
    explicit TConfigMailslot(std::string name);
    TConfigMailslot(const TConfigMailslot&) = delete;
    TConfigMailslot& operator=(const TConfigMailslot&) = delete;

    // A new mailslot named name with the settings of source (null: the creation values).
    // Alternative names, moderator, digest settings, distribution position, accounting and
    // the log-in and send times are not copied. An empty name takes the source's name made
    // unique in the configuration.
    static std::shared_ptr<TConfigMailslot> CreateCopy(const std::string& name,
                                                       const TConfigMailslot* source,
                                                       const TConfig* config = nullptr);
    // The mailslot of that name from its own file below the database directory (a host
    // folder). A missing file gives the creation values; an unreadable one is moved aside and
    // logged, and gives them too. A legacy POP3 account stored in a file older than 260 and
    // enabled comes back through legacyAccount (when given).
    static std::shared_ptr<TConfigMailslot>
    CreateFromStore(const std::string& databaseRoot, const std::string& name,
                    std::shared_ptr<TConfigPOP3>* legacyAccount = nullptr);
    // The same from the bytes of a file. Throws platform::EStreamError "Stream contains invalid
    // data" for a short or damaged record and EConfigUnsupported for a refused version word.
    static std::shared_ptr<TConfigMailslot>
    CreateFromBytes(const std::string& name, std::string_view bytes,
                    std::shared_ptr<TConfigPOP3>* legacyAccount = nullptr);
    // A mailslot from its section of the configuration's INI file; passwords in their INI form
    // are read under localHost.
    static std::shared_ptr<TConfigMailslot> CreateFromINI(std::string_view section, TConfigINI& ini,
                                                          std::string_view localHost);

    // ---- The own file ----
    // "configuration\mailslots\" + name, and where an unreadable one is moved.
    static std::string StoreName(const std::string& name);
    static std::string DamagedName(const std::string& name);
    // The items 2 to 37 of the file (item 1, the version word, is written before them).
    static const TItemTable<TConfigMailslot>& FileItems();
    // The file's bytes as SaveToStore writes them.
    std::string FileImage() const;
    // Writes the own file (atomically) and sets StoreSaved; false (logged) when it could not.
    bool SaveToStore(const std::string& databaseRoot);
    // Writes the file when it changed, or when only its counters changed (or nothing) and its
    // last write is 20 + 0..19 minutes old; flushCounters writes changed counters at once (the
    // configuration's save, at shut-down).
    void SaveIfDue(const std::string& databaseRoot, bool flushCounters = false);
    void MarkChanged();
    // Only the counters changed (accounting, the last login): the file is written lazily, so a
    // delivery costs no rewrite of it; a crash may lose the counts of the last minutes.
    void MarkCountersChanged();
    bool StoreSaved() const;
    // Writes the mailslot's INI section; the password in its INI form under localHost.
    void SaveToINI(std::string_view section, TConfigINI& ini, std::string_view localHost) const;
    // Sets the name. The configuration's RenameMailslot moves the files and the store.
    void Rename(const std::string& newName);
    // Name := the configuration's unique form of it.
    void MakeNameUnique(const TConfig& config);

    // ---- Options and members ----
    void SetOption(std::int32_t mask, bool on);
    bool HasOption(std::int32_t mask) const;
    // "*" the default template, "?" the guest template; otherwise the first member, in list
    // order, whose address is the same address as the normalised one. Change the record only
    // under this mailslot's lock.
    std::shared_ptr<TSubscriber> FindSubscriber(std::string_view address);
    // Adds a copy of the default template with the name, address and reply-to, a new code and
    // today's dates, keyed by the lower-cased address; false when the address is a member.
    bool AddSubscriber(std::string_view name, std::string_view address, std::string_view replyTo);
    // Adds an address: a list gets a member (named after the local mailbox it names, if
    // any), any other kind a plain entry. False when an entry exists.
    bool AddMember(const TConfig& config, std::string_view address);
    // Removes the entry of the address (or of its bare user name at the local host).
    bool RemoveMember(std::string_view address);
    // Lists only: removes the first member whose address equals the text ignoring case.
    void RemoveSubscriber(std::string_view address);
    void ClearMembers();
    int MemberCount() const;
    // Runs fn with the member list under the mailslot lock.
    template <class F> decltype(auto) WithMembers(F&& fn) {
        std::lock_guard lock(m_Lock);
        return fn(m_Members);
    }
    template <class F> decltype(auto) WithMembers(F&& fn) const {
        std::lock_guard lock(m_Lock);
        return fn(static_cast<const TMemberList&>(m_Members));
    }

    // A member of this list, or of a list nested through members' local addresses (depth
    // below 10), has the address and any bit of the mask. With the mask sfsender exactly, the
    // member that answered counts a post.
    bool HasSubscriberFlag(const TConfig& config, std::string_view address, std::int32_t mask,
                           int depth);
    bool IsAdministrator(const TConfig& config, std::string_view address);
    bool IsSender(const TConfig& config, std::string_view address);
    // The address is in Administrators, or, through an entry naming a list with
    // ExpandAliases, a sender, administrator or maintainer there (depth at most 10).
    bool IsInAdministrators(const TConfig& config, std::string_view address, int depth);
    // The address is a member address, or the maintainer of a mailslot a member address names.
    bool IsMember(const TConfig& config, std::string_view address);
    // Adds each member's address (or the key of a plain entry) once, ignoring case.
    void GetMemberAddresses(platform::TStrings& list, int depth = 0) const;
    // Adds the normalised reply-to of every receiving, not suspended member whose filter
    // accepts the message (when given), with its flags as the line's object; with a budget
    // above 0 the members of local mailboxes with ExpandAliases are collected too.
    void CollectRecipients(const TConfig& config, const TMailMessage* message,
                           platform::TStrings& list, int budget);
    // Adds the reply-to of every not suspended member with any bit of the mask, once.
    void ListSubscribersWithFlag(platform::TStrings& list, std::int32_t mask) const;
    // Some alternative name is the same address, or matches it as a wildcard pattern.
    bool MatchesAlias(std::string_view address) const;

    // ---- Templates ----
    // "templates\<base>~" + the name made file-safe + ".tpl", and the fallback (empty for the
    // autoresponder).
    static std::string TemplateFile(TMailslotTemplate which, const std::string& name);
    static std::string TemplateFallback(TMailslotTemplate which);
    // The own file's text, or the fallback's; every line followed by CR LF; empty when
    // neither can be read.
    std::string GetTemplate(const std::string& databaseRoot, TMailslotTemplate which) const;
    // Writes the text's lines, each ended by CR LF, into the own file (atomically); nothing
    // happens when the file cannot be written.
    void SetTemplate(const std::string& databaseRoot, TMailslotTemplate which,
                     std::string_view text) const;
    std::string GetAutoresponderText(const std::string& root) const {
        return GetTemplate(root, TMailslotTemplate::Autoresponder);
    }
    std::string GetAckTemplate(const std::string& root) const {
        return GetTemplate(root, TMailslotTemplate::Acknowledgement);
    }
    std::string GetWelcomeTemplate(const std::string& root) const {
        return GetTemplate(root, TMailslotTemplate::Welcome);
    }
    std::string GetGoodbyeTemplate(const std::string& root) const {
        return GetTemplate(root, TMailslotTemplate::Goodbye);
    }
    std::string GetHelpTemplate(const std::string& root) const {
        return GetTemplate(root, TMailslotTemplate::Help);
    }
    std::string GetConfirmationTemplate(const std::string& root) const {
        return GetTemplate(root, TMailslotTemplate::Confirmation);
    }
    void SetAutoresponderText(const std::string& root, std::string_view t) const {
        SetTemplate(root, TMailslotTemplate::Autoresponder, t);
    }
    void SetAckTemplate(const std::string& root, std::string_view t) const {
        SetTemplate(root, TMailslotTemplate::Acknowledgement, t);
    }
    void SetWelcomeTemplate(const std::string& root, std::string_view t) const {
        SetTemplate(root, TMailslotTemplate::Welcome, t);
    }
    void SetGoodbyeTemplate(const std::string& root, std::string_view t) const {
        SetTemplate(root, TMailslotTemplate::Goodbye, t);
    }
    void SetHelpTemplate(const std::string& root, std::string_view t) const {
        SetTemplate(root, TMailslotTemplate::Help, t);
    }
    void SetConfirmationTemplate(const std::string& root, std::string_view t) const {
        SetTemplate(root, TMailslotTemplate::Confirmation, t);
    }

    // ---- System-variable paths (configproperty.cpp) ----
    // A field or option by its lower-case name, or a member's field by "subscribers/" +
    // address (".default", ".guest") + "/" + name; empty for a name that names nothing.
    std::string GetProperty(const TConfig& config, std::string_view name, TPropertyCaller caller);
    // Sets it, or runs "addsubscriber" / "removesubscriber"; then the mailslot is marked
    // changed. Takes the configuration lock, then this mailslot's.
    void SetProperty(TConfig& config, std::string_view name, std::string_view value,
                     TPropertyCaller caller);

    // ---- Reports ----
    // A list or an archive whose report is enabled and due sends it (kind 0x10 or 0x8) through
    // the installed report sender: a copy, sent without this mailslot's lock (sending routes
    // mail, which takes the configuration lock), whose new schedule is then written back.
    void RunDueReport();

    // ---- Accessors (each under the lock) ----
    std::string Name() const;
    std::string Description() const;
    std::int32_t ObjectType() const;
    std::int32_t MailGroup() const;
    void SetMailGroup(std::int32_t group);
    std::int32_t UserOwner() const;
    std::int32_t Visibility() const;
    bool ExpandAliases() const;
    std::string Maintainer() const;

    // The mailslot lock: guards every field below, the member records and the own file.
    mutable std::recursive_mutex m_Lock;

    bool m_StoreSaved = false;
    bool m_CountersChanged = false;
    TDateTime m_LastStoreSave = 0.0; // never stored
    std::string m_Name;
    std::int32_t m_ObjectType = kMailbox;
    std::int32_t m_Visibility = kVisibilityPrivate;
    std::int32_t m_MailGroup = 0;
    TDateTime m_Created = 0.0;
    TDateTime m_LastLogin = 0.0;
    TDateTime m_LastSend = 0.0;
    std::int32_t m_Options = 0;
    bool m_StoreMail = true;
    std::string m_Password;
    std::int32_t m_DistributionPosition = 0;
    bool m_ExpandAliases = false;
    TMemberList m_Members;
    TSubscriber m_DefaultSubscriber; // name always "*"
    TSubscriber m_GuestSubscriber;   // name always "?"
    TConfigLines m_AlternativeNames;
    std::string m_Description = "New Mailslot";
    std::string m_Maintainer = "postmaster";
    std::string m_ReplyTo;
    std::string m_Filter;
    std::string m_Moderator;
    TConfigLines m_Administrators;
    TConfigLines m_Tag;
    std::string m_TagFile;
    std::string m_DefaultMessage;
    std::int32_t m_DigestTime = 0; // days
    std::int32_t m_DigestSize = 0; // kilobytes
    TDateTime m_LastDigest = 0.0;
    TDateTime m_NextDigest = 0.0;
    std::int32_t m_AutoDeleteAfter = 0; // hours
    std::string m_ExpireForward;
    std::int32_t m_AccountingMessages = 0;
    std::int32_t m_AccountingVolume = 0;
    std::int32_t m_ReceivedMessages = 0;
    std::int32_t m_ReceivedVolume = 0;
    bool m_AccountingWarning = false;
    std::string m_GatewayDirectory = kDefaultGatewayDirectory;
    std::int32_t m_UserOwner = 0;
    TEventReport m_Report;
    std::int32_t m_VerifyDays = 15;
    TDateTime m_NextVerify = 0.0;
    TDateTime m_LastVerify = 0.0;
    std::int32_t m_ExplodeCounters = 0; // low half messages, high half digests
    std::int32_t m_ExplodeCycle = 20;
    TDateTime m_LastExpiry = 0.0; // never stored

    static constexpr const char* kDefaultGatewayDirectory = "mail\\ka9q\\";

private:
    // What the file reader keeps while it reads and the object does not: the stored name and
    // the legacy POP3 account of files older than 260.
    struct TFileScratch {
        std::string m_StoredName;
        bool m_POP3Enabled = false;
        std::string m_POP3Account;
        std::string m_POP3Password;
        TDateTime m_POP3LastCollection = 0.0;
        bool m_POP3Routing = false;
    };

    void ReadFile(std::string_view bytes, std::shared_ptr<TConfigPOP3>* legacyAccount);
    std::shared_ptr<TSubscriber> FindSubscriberLocked(std::string_view address) const;
    bool AddSubscriberLocked(std::string_view name, std::string_view address,
                             std::string_view replyTo);
    bool HasSubscriberFlagLocked(const TConfig& config, std::string_view address, std::int32_t mask,
                                 int depth);
    void CollectRecipientsLocked(const TConfig& config, const TMailMessage* message,
                                 platform::TStrings& list, int budget,
                                 std::unordered_set<std::string>& seen);

    TFileScratch m_scratch;
    // Set when an unreadable own file could not be moved aside: it is never overwritten.
    bool m_keepFile = false;
    bool m_keepFileLogged = false;
};

// A password nobody knows: 32 hexadecimal digits from the kernel's random source. A mailbox
// made without its owner's password (for an unknown recipient, or in place of a damaged file)
// gets one, so nobody logs in to it until a password is set.
std::string UnusablePassword();

} // namespace vorlix::storage
