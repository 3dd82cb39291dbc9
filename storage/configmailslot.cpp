// configmailslot.cpp - mailslots: members and their look-ups, the own file, the INI form and
// the per-object template files.
#include "storage/configmailslot.h"

#include "platform/files.h"
#include "platform/random.h"
#include "platform/stream.h"
#include "storage/afs.h"
#include "storage/config.h"
#include "storage/configini.h"
#include "storage/configpop3.h"
#include "storage/configstream.h"
#include "storage/dates.h"
#include "storage/extini.h"
#include "storage/mailbase.h"
#include "storage/misc.h"
#include "storage/msgs.h"
#include "storage/reporthooks.h"
#include "storage/storagelog.h"
#include "storage/vfs.h"

#include <algorithm>
#include <optional>
#include <system_error>
#include <unordered_set>

namespace vorlix::storage {

namespace {

using M = TConfigMailslot;

// Minutes as a day fraction.
constexpr double kMinute = 1.0 / 1440.0;

// The list options are split in two because SaveToINI writes the moderator and the reply-to entry
// between them. The order in each table is the order of the keys in the INI section.
const std::vector<TOptionKey> kListOptionsFirst = {
    {"MLAnonymous", M::kMLAnonymous},
    {"MLSubscriptionByMail", M::kMLSubscriptionByMail},
    {"MLSubscriptionByProxy", M::kMLSubscriptionByProxy},
    {"MLProxyIsAdministrator", M::kMLProxyIsAdministrator},
    {"MLReplyToList", M::kMLReplyToList},
    {"MLReplyToOther", M::kMLReplyToOther},
    {"MLReplyToAuthor", M::kMLReplyToAuthor},
    {"MLOpen", M::kMLOpen},
    {"MLPublic", M::kMLPublic},
    {"MLModerated", M::kMLModerated},
};
const std::vector<TOptionKey> kListOptionsSecond = {
    {"MLEvenDistribution", M::kMLEvenDistribution},
    {"MLNewSubscCanPost", M::kMLNewSubscCanPost},
    {"MLStripDeliveryTicket", M::kMLStripDeliveryTicket},
    {"MLAddTag", M::kMLAddTag},
    {"MLAddTagFile", M::kMLAddTagFile},
    {"MLDigest", M::kMLDigest},
    {"MLDigestTime", M::kMLDigestTime},
    {"MLDigestSize", M::kMLDigestSize},
    {"MLDigestContents", M::kMLDigestContents},
};
const std::vector<TOptionKey> kArchiveOptions = {
    {"ARMembership", M::kARMembership},   {"ARAdministration", M::kARAdministration},
    {"ARIndexSender", M::kARIndexSender}, {"ARIndexDate", M::kARIndexDate},
    {"ARIndexSize", M::kARIndexSize},
};
const std::vector<TOptionKey> kMailboxOptions = {
    {"MBGatewayKA9Q", M::kMBGatewayKA9Q},
    {"MBGatewayKA9QQueue", M::kMBGatewayKA9QQueue},
    {"MBGatewayKA9QPegasus", M::kMBGatewayKA9QPegasus},
};
// Used for mailboxes and archives alike, next to the table of their own type.
const std::vector<TOptionKey> kExpiryOptions = {
    {"MBExpireMail", M::kMBExpireMail},
    {"MBExpireNotify", M::kMBExpireNotify},
    {"MBExpireForward", M::kMBExpireForward},
};

// The template files: the base of the own file's name and the fallback.
struct TTemplateName {
    const char* m_Base;
    // A path below the database root, or empty when the template has no shared file to fall back
    // on.
    const char* m_Fallback;
};
TTemplateName TemplateName(TMailslotTemplate which) {
    switch (which) {
    case TMailslotTemplate::Autoresponder:
        // The autoresponder has no shared file, so a mailslot without its own text gets an empty
        // one from GetTemplate.
        return {"autoresponder", ""};
    case TMailslotTemplate::Acknowledgement:
        return {"list_acknowledgment", "templates\\list_acknowledgment.tpl"};
    case TMailslotTemplate::Welcome:
        return {"list_welcome", "templates\\list_welcome.tpl"};
    case TMailslotTemplate::Goodbye:
        return {"list_goodbye", "templates\\list_goodbye.tpl"};
    case TMailslotTemplate::Help:
        return {"list_help", "templates\\list_help.tpl"};
    case TMailslotTemplate::Confirmation:
        return {"list_confirmation", "templates\\list_confirmation.tpl"};
    }
    // Reached only by a value outside the enumeration. The empty base keeps the callers working
    // with a defined text.
    return {"", ""};
}

// The text of a template file, every line followed by CR LF; nullopt when it does not exist.
std::optional<std::string> ReadTemplateFile(const std::string& hostPath) {
    // A missing file and an empty one are different answers: GetTemplate goes on to the fallback
    // only for nullopt.
    if (!platform::FileExists(hostPath))
        return std::nullopt;
    try {
        platform::TTextFile file;
        file.OpenRead(platform::OpenFileRetrying(hostPath, platform::fmOpenRead |
                                                               platform::fmShareDenyWrite));
        std::string text;
        std::string line;
        while (file.ReadLine(line)) {
            // Each line gets CR LF whatever ending it had in the file, including a last line that
            // had none.
            text += line;
            text += "\r\n";
        }
        file.Close();
        return text;
    } catch (const std::exception& e) {
        StorageLogException(e.what(), "Reading template " + hostPath);
        // An existing file that cannot be read counts as empty and not as missing. The shared
        // template then does not silently take the place of the mailslot's own one.
        return std::string();
    }
}

// The member record of a plain entry when it is written: a new member keyed by the entry.
TSubscriber RecordOf(const TMemberEntry& entry) {
    // Gives a copy, so the entry in the list keeps its null record. The new record carries the key
    // as its reply-to, and since the file and INI readers key members by reply-to, the key
    // survives being written and read back.
    if (entry.m_Subscriber)
        return *entry.m_Subscriber;
    TSubscriber s = TSubscriber::Create();
    s.m_ReplyTo = entry.m_Key;
    return s;
}

// The address itself, or the text inside "<" and ">" when it has them.
std::string InsideBrackets(std::string_view address) {
    if (address.find('<') != std::string_view::npos)
        return ExtractEnclosed(address, '<', '>');
    return std::string(address);
}

bool IsLocalAddress(std::string_view address) {
    return IsLocalDomain(GetAddressHost(NormaliseAddress(address)));
}

// The lines of a list as they compare ignoring case, so that adding "once" stays fast on
// lists of thousands of members.
std::unordered_set<std::string> LowerLines(const platform::TStrings& list) {
    std::unordered_set<std::string> lines;
    for (int i = 0; i < list.GetCount(); ++i)
        lines.insert(LowerCase(list.Get(i)));
    return lines;
}

// Adds the text unless the list holds it (ignoring case); seen mirrors the list.
bool AddOnce(platform::TStrings& list, std::unordered_set<std::string>& seen,
             const std::string& text, platform::TStringObject object = 0) {
    // The insertion into the set is the test itself. After "Bob", the text "BOB" is refused and
    // the list keeps the first spelling. Lines added to the list by another way would not be
    // noticed, so additions made while seen is in use go through here.
    if (!seen.insert(LowerCase(text)).second)
        return false;
    list.AddObject(text, object);
    return true;
}

int ToInt(std::int32_t value) {
    return static_cast<int>(value);
}

// Moves an unreadable own file to "configuration\mailslots.bad\" + name, under a new name
// when an older one lies there. False when it could not be moved.
bool MoveDamagedFile(const std::string& databaseRoot, const std::string& name,
                     const std::string& path) {
    try {
        const std::string target =
            platform::ToHostPath(databaseRoot, TConfigMailslot::DamagedName(name));
        platform::MakeFolderTree(platform::ParentFolder(target));
        // Tries the plain name first and then the endings ".1" to ".999". When all 1000 names are
        // taken, the function reports failure and the file stays where it is.
        for (int n = 0; n < 1000; ++n) {
            const std::string candidate = n == 0 ? target : target + "." + std::to_string(n);
            if (platform::PathExists(candidate))
                continue;
            // The earlier check does not reserve the name. Another process could create that file
            // in between, hence a rename that is not to replace one.
            platform::RenameNoReplace(path, candidate);
            return true;
        }
    } catch (const std::exception& e) {
        StorageLogException(e.what(), "Moving aside the file of mailslot " + name);
    }
    return false;
}

} // namespace

// ---- TMemberList -------------------------------------------------------------------------------

void TMemberList::Sort() {
    // Equal keys keep the order in which they stood, as the sort is stable.
    std::stable_sort(m_entries.begin(), m_entries.end(),
                     [](const TMemberEntry& a, const TMemberEntry& b) {
                         return platform::CompareText(a.m_Key, b.m_Key) < 0;
                     });
    // From here on Add inserts in order and IndexOfKey searches by halving. Both depend on the
    // entries staying ordered by CompareText, so a key must not be changed in place.
    m_sorted = true;
}

// Equal keys are accepted, so callers that want a key once look it up first. In a sorted list a
// new entry goes behind its equals: adding "c" to a, c, c gives index 3. In an unsorted list it
// goes to the end.
int TMemberList::Add(std::string key, std::shared_ptr<TSubscriber> subscriber) {
    TEntries::iterator at = m_entries.end();
    if (m_sorted)
        at = std::upper_bound(m_entries.begin(), m_entries.end(), key,
                              [](const std::string& k, const TMemberEntry& e) {
                                  return platform::CompareText(k, e.m_Key) < 0;
                              });
    // The insertion may move the whole vector to new memory, so the index is computed from the
    // iterator that insert returns and not from the old one.
    at = m_entries.insert(at, TMemberEntry{std::move(key), std::move(subscriber)});
    return static_cast<int>(at - m_entries.begin());
}

// Gives the first of several equal keys in either mode, or -1 when there is none.
int TMemberList::IndexOfKey(std::string_view key) const {
    if (m_sorted) {
        const auto at = std::lower_bound(m_entries.begin(), m_entries.end(), key,
                                         [](const TMemberEntry& e, std::string_view k) {
                                             return platform::CompareText(e.m_Key, k) < 0;
                                         });
        // lower_bound gives the place where the key would belong even when it is missing, so the
        // entry found there still has to be compared.
        if (at != m_entries.end() && platform::SameText(at->m_Key, key))
            return static_cast<int>(at - m_entries.begin());
        return -1;
    }
    for (std::size_t i = 0; i < m_entries.size(); ++i)
        if (platform::SameText(m_entries[i].m_Key, key))
            return static_cast<int>(i);
    return -1;
}

// An index outside the list is ignored, including the -1 that IndexOfKey gives for an unknown key.
// Removing an entry leaves the others in order.
void TMemberList::Delete(int index) {
    if (index < 0 || index >= Count())
        return;
    m_entries.erase(m_entries.begin() + index);
}

// Copies the member records and not just the pointers. Otherwise two mailslots would share them,
// and a post counted in one would change the other. The copy is sorted even when this list was
// not.
TMemberList TMemberList::DeepCopy() const {
    TMemberList copy;
    copy.m_entries.reserve(m_entries.size());
    for (const TMemberEntry& e : m_entries)
        copy.m_entries.push_back(
            {e.m_Key, e.m_Subscriber ? std::make_shared<TSubscriber>(*e.m_Subscriber) : nullptr});
    copy.Sort();
    return copy;
}

// ---- Life --------------------------------------------------------------------------------------

TConfigMailslot::TConfigMailslot(std::string name)
    : m_Name(std::move(name)), m_Created(Now()), m_DefaultSubscriber(TSubscriber::Create()),
      m_GuestSubscriber(TSubscriber::Create()) {
    // The comparison is exact, so only the lower-case name gets the postmaster's type and
    // visibility.
    if (m_Name == "postmaster") {
        m_ObjectType = kPostmaster;
        m_Visibility = kVisibilityPublic;
    }
    // These names mark the two templates, and FindSubscriber returns them for the same texts. The
    // readers set them again after loading, because a stored record brings its own name.
    m_DefaultSubscriber.m_Name = "*";
    m_GuestSubscriber.m_Name = "?";
}

// Copies the settings and members of source, or makes a plain new mailslot when source is null.
// Accounting counters, digest times and alternative names are not carried over and keep their
// creation values. With an empty name the copy takes the source's name, made unique when a config
// is given.
std::shared_ptr<TConfigMailslot> TConfigMailslot::CreateCopy(const std::string& name,
                                                             const TConfigMailslot* source,
                                                             const TConfig* config) {
    std::string newName = name;
    if (newName.empty() && source)
        newName = source->Name();
    auto slot = std::make_shared<TConfigMailslot>(newName);
    if (source) {
        // Only the source is locked, as no other thread can know the new mailslot yet.
        std::lock_guard lock(source->m_Lock);
        TConfigMailslot& s = *slot;
        s.m_Created = source->m_Created;
        s.m_MailGroup = source->m_MailGroup;
        s.m_Options = source->m_Options;
        s.m_ObjectType = source->m_ObjectType;
        s.m_Visibility = source->m_Visibility;
        s.m_StoreMail = source->m_StoreMail;
        s.m_Password = source->m_Password;
        // The two mailslots must not share member records, hence the deep copy.
        s.m_Members = source->m_Members.DeepCopy();
        s.m_Description = source->m_Description;
        s.m_ReplyTo = source->m_ReplyTo;
        s.m_Maintainer = source->m_Maintainer;
        s.m_Administrators = source->m_Administrators;
        s.m_Tag = source->m_Tag;
        s.m_TagFile = source->m_TagFile;
        s.m_ExpandAliases = source->m_ExpandAliases;
        s.m_Filter = source->m_Filter;
        s.m_DefaultSubscriber = source->m_DefaultSubscriber;
        s.m_GuestSubscriber = source->m_GuestSubscriber;
        s.m_AutoDeleteAfter = source->m_AutoDeleteAfter;
        s.m_ExpireForward = source->m_ExpireForward;
        s.m_DefaultMessage = source->m_DefaultMessage;
        s.m_UserOwner = source->m_UserOwner;
        s.m_VerifyDays = source->m_VerifyDays;
        s.m_NextVerify = source->m_NextVerify;
        s.m_LastVerify = source->m_LastVerify;
        s.m_ExplodeCounters = source->m_ExplodeCounters;
        s.m_ExplodeCycle = source->m_ExplodeCycle;
        s.m_Report = source->m_Report;
        s.m_GatewayDirectory = source->m_GatewayDirectory;
    }
    // Runs after the source's lock is released, since it calls into the configuration. A name
    // given by the caller is used as it stands, without a check that it is free.
    if (name.empty() && source && config)
        slot->MakeNameUnique(*config);
    return slot;
}

// Lets the exceptions of ReadFile through to the caller, unlike CreateFromStore, which turns them
// into a locked mailslot.
std::shared_ptr<TConfigMailslot>
TConfigMailslot::CreateFromBytes(const std::string& name, std::string_view bytes,
                                 std::shared_ptr<TConfigPOP3>* legacyAccount) {
    auto slot = std::make_shared<TConfigMailslot>(name);
    std::lock_guard lock(slot->m_Lock);
    slot->ReadFile(bytes, legacyAccount);
    return slot;
}

// There are three outcomes: no file gives a mailslot with its creation values, a readable file
// gives its contents, and a failed read gives a fresh mailslot with an unusable password. The name
// passed in is kept, as the one stored in the file is only noted aside.
std::shared_ptr<TConfigMailslot>
TConfigMailslot::CreateFromStore(const std::string& databaseRoot, const std::string& name,
                                 std::shared_ptr<TConfigPOP3>* legacyAccount) {
    auto slot = std::make_shared<TConfigMailslot>(name);
    std::lock_guard lock(slot->m_Lock);
    std::string path;
    try {
        path = platform::ToHostPath(databaseRoot, StoreName(name));
        if (!platform::FileExists(path))
            return slot;
        slot->ReadFile(platform::ReadWholeFile(path), legacyAccount);
        return slot;
    } catch (const std::exception& e) {
        // Nothing read may stand half: the mailslot starts again from its creation values,
        // and the file is kept for the administrator.
        auto fresh = std::make_shared<TConfigMailslot>(name);
        std::lock_guard freshLock(fresh->m_Lock);
        // Nobody may log in to it with an empty password until the administrator acts.
        fresh->m_Password = UnusablePassword();
        // The path is empty when the name itself could not be turned into one, and then there is
        // nothing to move.
        if (!path.empty() && MoveDamagedFile(databaseRoot, name, path)) {
            StorageAnnounce("Mailslot " + name + ": its file could not be read (" + e.what() +
                            "); it was moved to " + DamagedName(name) +
                            " and the mailslot starts from its defaults, locked");
        } else {
            // Makes SaveToStore refuse, so that the defaults held in memory do not overwrite the
            // only copy of the damaged file.
            fresh->m_keepFile = true;
            StorageAnnounce("Mailslot " + name + ": its file could not be read (" + e.what() +
                            "); it is kept and will not be overwritten");
        }
        return fresh;
    }
}

// Fills the mailslot from the bytes of its file and expects the caller to hold its lock. It throws
// on a version it does not support, and fields already read at a later failure stay changed, so a
// caller that catches must discard the object.
void TConfigMailslot::ReadFile(std::string_view bytes,
                               std::shared_ptr<TConfigPOP3>* legacyAccount) {
    platform::TMemoryStream stream;
    stream.WriteText(bytes);
    stream.SetPosition(0);
    // The version has to be known before a reader for it can be made. A temporary reader takes it
    // from the stream, and the second one continues behind it at the same stream position.
    const std::uint32_t version = TConfigReader(stream, 0).ReadUInt32();
    if (!IsConfigVersionSupported(version))
        throw EConfigUnsupported();
    TConfigReader reader(stream, version);
    // The scratch carries values from one table entry to a later step: the stored name for the
    // visibility, and the parts of an old POP3 account. It starts empty so that nothing of an
    // earlier read gets in.
    m_scratch = TFileScratch{};
    ReadItems(*this, FileItems(), reader);

    // Files before version 260 held a POP3 account inside the mailslot. When it was enabled, it is
    // handed out as an object of its own. A caller that passes null does without it.
    if (!reader.AtLeast(260) && m_scratch.m_POP3Enabled && legacyAccount) {
        auto account = std::make_shared<TConfigPOP3>();
        account->m_Active = true;
        account->m_Account = m_scratch.m_POP3Account;
        account->m_Password = m_scratch.m_POP3Password;
        account->m_LastCollection = m_scratch.m_POP3LastCollection;
        account->m_Routing = m_scratch.m_POP3Routing;
        // In those files this setting was a bit of the options, so it can be taken only after the
        // whole table has been read.
        account->m_LeaveOnServer = (m_Options & 0x20000) != 0;
        *legacyAccount = std::move(account);
    }
    // Also removes the old account's password from the mailslot once it has been handed on.
    m_scratch = TFileScratch{};
    if (m_GatewayDirectory.empty())
        m_GatewayDirectory = "mail\\ka9q";
    // Marks the mailslot as unsaved, so the next SaveIfDue writes the file again in the current
    // version.
    m_StoreSaved = false;
}

// ---- The own file ------------------------------------------------------------------------------

std::string TConfigMailslot::StoreName(const std::string& name) {
    // The file bears the mailslot's name without an extension, so the mailslot "sales" lies in
    // "configuration\mailslots\sales".
    return "configuration\\mailslots\\" + name;
}

std::string TConfigMailslot::DamagedName(const std::string& name) {
    return "configuration\\mailslots.bad\\" + name;
}

// The one description of the file's layout, used for reading and writing. Entries stand in file
// order, and each one reads exactly the bytes that its version wrote, or all later fields would be
// read from the wrong place. The entries for old versions read and discard but write nothing.
const TItemTable<TConfigMailslot>& TConfigMailslot::FileItems() {
    // A member record read from the file, keyed by its reply-to address as stored.
    static const auto readMembers = [](M& m, TConfigReader& rd) {
        m.m_Members.Clear();
        const std::int32_t count = rd.ReadCount();
        for (std::int32_t i = 0; i < count; ++i) {
            auto member = std::make_shared<TSubscriber>(TSubscriber::CreateFromStream(rd));
            // Taken before the member is moved into the list, after which the pointer is empty.
            std::string key = member->m_ReplyTo;
            m.m_Members.Add(std::move(key), std::move(member));
        }
        // The records need not come in the order of their keys, so the list is sorted once after
        // they are all in.
        m.m_Members.Sort();
    };
    static const auto writeMembers = [](const M& m, TConfigWriter& w) {
        // The count must match the number of records that follow. Plain entries are therefore
        // written too, as the records that RecordOf makes for them.
        w.WriteInt32(m.m_Members.Count());
        for (const TMemberEntry& e : m.m_Members)
            RecordOf(e).WriteToStream(w);
    };
    static const TItemTable<M> table = {
        /*  2 */ item::Record<M>(
            "Name", [](M& m, TConfigReader& rd) { m.m_scratch.m_StoredName = rd.ReadString(); },
            [](const M& m, TConfigWriter& w) { w.WriteString(m.m_Name); }),
        /*  3 */ item::Int32("ObjectType", &M::m_ObjectType),
        /*  4 */
        item::Int32("Visibility", &M::m_Visibility)
            .FromWith(299,
                      [](M& m) {
                          // Older files have no visibility, so it is derived from the name stored
                          // in the file. This works because the name is the first entry of the
                          // table and is already in the scratch.
                          m.m_Visibility = m.m_scratch.m_StoredName == "postmaster"
                                               ? kVisibilityPublic
                                               : kVisibilityPrivate;
                      }),
        /*  5 */ item::Int32("MailGroup", &M::m_MailGroup).From(259, 0),
        /*  6 */ item::Date("Created", &M::m_Created).From(259, 0.0),
        /*  7 */ item::Bool("StoreMail", &M::m_StoreMail),
        /*  8 */ item::Scrambled("Password", &M::m_Password),
        /* 8a */
        item::Record<M>(
            "LegacyPOP3Account",
            [](M& m, TConfigReader& rd) {
                // From 260 on these fields are not in the file. In an older file they must be read
                // even when nobody wants the account, to reach the fields behind them.
                if (rd.AtLeast(260))
                    return;
                m.m_scratch.m_POP3Enabled = rd.ReadBool();
                m.m_scratch.m_POP3Account = rd.ReadString();
                m.m_scratch.m_POP3Password = rd.ReadScrambled();
                m.m_scratch.m_POP3LastCollection = rd.ReadDateTime();
            },
            [](const M&, TConfigWriter&) {}),
        /*  9 */ item::Bool("ExpandAliases", &M::m_ExpandAliases),
        /* 10, 11 */ item::Record<M>("Members", readMembers, writeMembers),
        /* 12 */ item::String("Description", &M::m_Description),
        /* 13 */ item::Int32("Options", &M::m_Options),
        /* 14 */ item::String("Moderator", &M::m_Moderator),
        /* 15 */ item::Strings("Administrators", &M::m_Administrators),
        /* 15a */
        item::Record<M>(
            "LegacyPOP3Routing",
            [](M& m, TConfigReader& rd) {
                if (rd.AtLeast(260))
                    return;
                // The second part of the old account lies further on in the file. The byte after
                // it is skipped because it takes up space in the record.
                m.m_scratch.m_POP3Routing = rd.ReadBool();
                rd.ReadByte();
            },
            [](const M&, TConfigWriter&) {}),
        /* 16 */ item::String("Maintainer", &M::m_Maintainer),
        /* 17 */ item::String("ReplyTo", &M::m_ReplyTo),
        /* 17a */
        item::Record<M>(
            "Legacy17a",
            [](M&, TConfigReader& rd) {
                // Skips a value that only the old files hold, so that the next field is read from
                // its right place.
                if (!rd.AtLeast(260))
                    rd.ReadInt32();
            },
            [](const M&, TConfigWriter&) {}),
        /* 18 */ item::Int32("DistributionPosition", &M::m_DistributionPosition),
        /* 19 */ item::Strings("AlternativeNames", &M::m_AlternativeNames),
        /* 20 */ item::Strings("Tag", &M::m_Tag),
        /* 21 */
        item::Record<M>(
            "Reserved", [](M&, TConfigReader& rd) { rd.ReadByte(); },
            [](const M&, TConfigWriter& w) { w.WriteByte(0); }),
        /* 22 */
        item::String("DefaultMessage", &M::m_DefaultMessage)
            .Legacy(272, [](M&, TConfigReader& rd) { rd.ReadString(); }),
        /* 23 */ item::String("Filter", &M::m_Filter),
        /* 24 */ item::String("TagFile", &M::m_TagFile),
        /* 25 */
        item::Record<M>(
            "DefaultSubscriber",
            [](M& m, TConfigReader& rd) {
                m.m_DefaultSubscriber = TSubscriber::CreateFromStream(rd);
                m.m_DefaultSubscriber.m_Name = "*";
            },
            [](const M& m, TConfigWriter& w) { m.m_DefaultSubscriber.WriteToStream(w); }),
        /* 26 */ item::Int32("DigestTime", &M::m_DigestTime),
        /* 27 */ item::Int32("DigestSize", &M::m_DigestSize),
        /* 28 */ item::Date("LastDigest", &M::m_LastDigest),
        /* 29 */ item::Date("NextDigest", &M::m_NextDigest),
        /* 30 */
        item::Record<M>(
            "GuestSubscriber",
            [](M& m, TConfigReader& rd) {
                m.m_GuestSubscriber = TSubscriber::CreateFromStream(rd);
                m.m_GuestSubscriber.m_Name = "?";
            },
            [](const M& m, TConfigWriter& w) { m.m_GuestSubscriber.WriteToStream(w); }),
        /* 31 */ item::Int32("AutoDeleteAfter", &M::m_AutoDeleteAfter).From(260, 0),
        /* 32 */ item::String("ExpireForward", &M::m_ExpireForward).From(262, std::string()),
        /* 33 */ item::Int32("AccountingMessages", &M::m_AccountingMessages).From(265, 0),
        item::Int32("AccountingVolume", &M::m_AccountingVolume).From(265, 0),
        item::Bool("AccountingWarning", &M::m_AccountingWarning).From(265, false),
        /* 34 */
        item::String("GatewayDirectory", &M::m_GatewayDirectory)
            .From(291, std::string(kDefaultGatewayDirectory)),
        item::Int32("UserOwner", &M::m_UserOwner).From(291, 0),
        /* 35 */
        item::Record<M>(
            "Report",
            [](M& m, TConfigReader& rd) { m.m_Report = TEventReport::CreateFromStream(rd); },
            [](const M& m, TConfigWriter& w) { m.m_Report.SaveToStream(w); })
            .FromWith(302, [](M& m) { m.m_Report = TEventReport(); }),
        /* 36 */ item::Int32("ReceivedMessages", &M::m_ReceivedMessages).From(305, 0),
        item::Int32("ReceivedVolume", &M::m_ReceivedVolume).From(305, 0),
        item::Date("LastSend", &M::m_LastSend).From(305, 0.0),
        item::Date("LastLogin", &M::m_LastLogin).From(305, 0.0),
        /* 37 */ item::Int32("VerifyDays", &M::m_VerifyDays).From(306, 15),
        item::Date("NextVerify", &M::m_NextVerify).From(306, 0.0),
        item::Date("LastVerify", &M::m_LastVerify).From(306, 0.0),
        item::Int32("ExplodeCounters", &M::m_ExplodeCounters).From(306, 0),
        item::Int32("ExplodeCycle", &M::m_ExplodeCycle).From(306, 20),
    };
    return table;
}

// The version goes first and the items follow, which is the order ReadFile expects. SaveToStore
// calls this with the lock already held, so the lock must allow the same thread to take it again.
std::string TConfigMailslot::FileImage() const {
    std::lock_guard lock(m_Lock);
    platform::TMemoryStream stream;
    TConfigWriter w(stream);
    w.WriteUInt32(kConfigVersion);
    WriteItems(*this, FileItems(), w);
    return stream.Data();
}

// Returns false when nothing was written, either because the damaged file is being kept or because
// the write failed. Errors are logged here and do not reach the caller as exceptions.
bool TConfigMailslot::SaveToStore(const std::string& databaseRoot) {
    std::lock_guard lock(m_Lock);
    if (m_keepFile) {
        // Saving is tried again and again, so the refusal is logged only the first time.
        if (!m_keepFileLogged)
            StorageLogEvent(kStorageLogErrors | kStorageLogAlerts, 0,
                            "Mailslot " + m_Name +
                                ": its unreadable file is kept; the mailslot is not saved");
        m_keepFileLogged = true;
        return false;
    }
    try {
        const std::string path = platform::ToHostPath(databaseRoot, StoreName(m_Name));
        platform::MakeFolderTree(platform::ParentFolder(path));
        platform::WriteFileAtomic(path, FileImage());
        // The flags change only after the write has succeeded. A mailslot that was waiting to be
        // saved keeps waiting after a failure, and SaveIfDue tries again.
        m_StoreSaved = true;
        m_CountersChanged = false;
        return true;
    } catch (const std::exception& e) {
        StorageLogException(e.what(), "Saving Mailslot " + m_Name);
        return false;
    }
}

// Writes the file when the mailslot is marked as unsaved, when its last save is old enough, or
// when changed counters are to be flushed.
void TConfigMailslot::SaveIfDue(const std::string& databaseRoot, bool flushCounters) {
    std::lock_guard lock(m_Lock);
    const double r = ConfigRandom(20);
    const TDateTime now = Now();
    // The age needed is 20 minutes plus a random part drawn anew on each call, which spreads the
    // saves of many mailslots. With r = 5, one saved 26 minutes ago is due and one saved 24
    // minutes ago is not. A mailslot that is old enough is written even if nothing in it changed.
    if (now - (20.0 + r) * kMinute > m_LastStoreSave || (flushCounters && m_CountersChanged))
        m_StoreSaved = false;
    if (!m_StoreSaved) {
        SaveToStore(databaseRoot);
        // Set even when the save failed. The retry does not depend on this time, because
        // m_StoreSaved is still false then.
        m_LastStoreSave = now;
    }
}

void TConfigMailslot::MarkChanged() {
    std::lock_guard lock(m_Lock);
    m_StoreSaved = false;
}

// Weaker than MarkChanged: changed counters alone do not cause a write until the mailslot is old
// enough or the caller of SaveIfDue asks for a flush. This avoids a file write for each message
// counted.
void TConfigMailslot::MarkCountersChanged() {
    std::lock_guard lock(m_Lock);
    m_CountersChanged = true;
}

bool TConfigMailslot::StoreSaved() const {
    std::lock_guard lock(m_Lock);
    return m_StoreSaved;
}

// Changes the name in memory only. The next SaveToStore writes under the new name, while the file
// under the old one is left to the caller.
void TConfigMailslot::Rename(const std::string& newName) {
    std::lock_guard lock(m_Lock);
    m_Name = newName;
}

// The name is read and set in separate steps so that the mailslot's lock is not held during the
// call into the configuration, whose lock has to be taken first.
void TConfigMailslot::MakeNameUnique(const TConfig& config) {
    std::string name = Name();
    config.MakeUniqueMailslotName(name);
    Rename(name);
}

// ---- INI form ----------------------------------------------------------------------------------

void TConfigMailslot::SaveToINI(std::string_view section, TConfigINI& ini,
                                std::string_view localHost) const {
    std::lock_guard lock(m_Lock);
    ini.WriteString(section, "Name", m_Name);
    ini.WriteInteger(section, "ObjectType", ToInt(m_ObjectType));
    ini.WriteInteger(section, "Visibility", ToInt(m_Visibility));
    ini.WriteInteger(section, "MailGroup", ToInt(m_MailGroup));
    ini.WriteBool(section, "StoreMail", m_StoreMail);
    ini.WriteString(section, "Password", ScrambleINIPassword(m_Password, localHost));
    ini.WriteString(section, "Filter", m_Filter);
    ini.WriteBool(section, "ExpandAliases", m_ExpandAliases);
    // The count is followed by one key per member, "Aliases0", "Aliases1" and so on, each holding
    // the member as one line of text. Plain entries are written through RecordOf like the others.
    ini.WriteInteger(section, "Aliases", m_Members.Count());
    for (int i = 0; i < m_Members.Count(); ++i)
        ini.WriteString(section, "Aliases" + std::to_string(i), RecordOf(m_Members.At(i)).AsText());
    ini.WriteString(section, "DefaultAlias", m_DefaultSubscriber.AsText());
    ini.WriteString(section, "GuestAlias", m_GuestSubscriber.AsText());
    WriteINIList(ini, section, "AlternativeNames", m_AlternativeNames);
    ini.WriteString(section, "DefaultMessage", m_DefaultMessage);
    ini.WriteString(section, "MLName", m_Description);
    ini.WriteString(section, "MLMaintainer", m_Maintainer);
    // The option and list keys depend on the type, so that a section holds only what applies to
    // it. CreateFromINI makes the same choices, and the two have to be changed together.
    if (m_ObjectType == kMailingList) {
        WriteOptionKeys(ini, section, kListOptionsFirst, m_Options);
        ini.WriteString(section, "MLModerator", m_Moderator);
        ini.WriteString(section, "MLReplyToOtherEntry", m_ReplyTo);
        WriteOptionKeys(ini, section, kListOptionsSecond, m_Options);
        WriteINIList(ini, section, "MLTag", m_Tag);
        ini.WriteString(section, "MLTagFile", m_TagFile);
    }
    if (m_ObjectType == kArchive)
        WriteOptionKeys(ini, section, kArchiveOptions, m_Options);
    if (m_ObjectType == kMailbox)
        WriteOptionKeys(ini, section, kMailboxOptions, m_Options);
    if (m_ObjectType == kMailbox || m_ObjectType == kArchive)
        WriteOptionKeys(ini, section, kExpiryOptions, m_Options);
    WriteINIList(ini, section, "MLModerators", m_Administrators);
    ini.WriteInteger(section, "DigestTime", ToInt(m_DigestTime));
    ini.WriteInteger(section, "DigestSize", ToInt(m_DigestSize));
    ini.WriteDateTime(section, "LastDigest", m_LastDigest);
    ini.WriteDateTime(section, "NextDigest", m_NextDigest);
    ini.WriteInteger(section, "AutoDeleteAfter", ToInt(m_AutoDeleteAfter));
    ini.WriteString(section, "ExpireForward", m_ExpireForward);
    ini.WriteInteger(section, "AccountingMessages", ToInt(m_AccountingMessages));
    ini.WriteInteger(section, "AccountingVolume", ToInt(m_AccountingVolume));
    ini.WriteBool(section, "AccountingWarning", m_AccountingWarning);
    ini.WriteString(section, "GatewayDirectory", m_GatewayDirectory);
    ini.WriteInteger(section, "UserOwner", ToInt(m_UserOwner));
}

// Starts from the creation values and reads over them, so a missing section leaves a new mailslot
// with an empty name.
std::shared_ptr<TConfigMailslot> TConfigMailslot::CreateFromINI(std::string_view section,
                                                                TConfigINI& ini,
                                                                std::string_view localHost) {
    // Created without a name, so the constructor's postmaster case does not apply. The type and
    // visibility of a postmaster come from the section like those of any other mailslot.
    auto slot = std::make_shared<TConfigMailslot>(std::string());
    TConfigMailslot& m = *slot;
    std::lock_guard lock(m.m_Lock);
    int value = 0;
    // Goes through an int because that is what the INI reader fills in. A missing or malformed
    // number leaves the field as it was.
    const auto readInt = [&](std::string_view key, std::int32_t& field) {
        value = field;
        ini.ReadIntegerInto(section, key, value);
        field = value;
    };
    ini.ReadStringInto(section, "Name", m.m_Name);
    readInt("ObjectType", m.m_ObjectType);
    readInt("Visibility", m.m_Visibility);
    readInt("MailGroup", m.m_MailGroup);
    ini.ReadBoolInto(section, "StoreMail", m.m_StoreMail);
    m.m_Password =
        UnscrambleINIPassword(ini.ReadString(section, "Password", m.m_Password), localHost);
    ini.ReadBoolInto(section, "ExpandAliases", m.m_ExpandAliases);
    ini.ReadStringInto(section, "Filter", m.m_Filter);

    // A count larger than the section could hold is taken as the number of its lines.
    const platform::TStringList* lines = ini.FindSection(section);
    int count = ini.ReadInteger(section, "Aliases", m.m_Members.Count());
    // In a section of 40 lines a stated count of 1000000 becomes 40. A negative count becomes 0,
    // as does any count when the section is missing. This bounds the loop and the records it
    // creates.
    count = std::clamp(count, 0, lines ? lines->GetCount() : 0);
    for (int i = 0; i < count; ++i) {
        auto member = std::make_shared<TSubscriber>(TSubscriber::CreateFromText(
            ini.ReadString(section, "Aliases" + std::to_string(i), "")));
        std::string key = member->m_ReplyTo;
        m.m_Members.Add(std::move(key), std::move(member));
    }
    // The present template in text form serves as the default, so a missing key gives back the
    // same template after parsing.
    m.m_DefaultSubscriber = TSubscriber::CreateFromText(
        ini.ReadString(section, "DefaultAlias", m.m_DefaultSubscriber.AsText()));
    m.m_DefaultSubscriber.m_Name = "*";
    m.m_GuestSubscriber = TSubscriber::CreateFromText(
        ini.ReadString(section, "GuestAlias", m.m_GuestSubscriber.AsText()));
    m.m_GuestSubscriber.m_Name = "?";
    m.m_AlternativeNames = ReadINIList(ini, section, "AlternativeNames");
    ini.ReadStringInto(section, "DefaultMessage", m.m_DefaultMessage);
    ini.ReadStringInto(section, "MLName", m.m_Description);
    ini.ReadStringInto(section, "MLMaintainer", m.m_Maintainer);

    // The type has been read from the section by now, which it must be, since it decides which of
    // the following keys are looked at.
    if (m.m_ObjectType == kMailingList) {
        ReadOptionKeys(ini, section, kListOptionsFirst, m.m_Options);
        ReadOptionKeys(ini, section, kListOptionsSecond, m.m_Options);
        ini.ReadStringInto(section, "MLModerator", m.m_Moderator);
        ini.ReadStringInto(section, "MLReplyToOtherEntry", m.m_ReplyTo);
        m.m_Tag = ReadINIList(ini, section, "MLTag");
        ini.ReadStringInto(section, "MLTagFile", m.m_TagFile);
        m.m_Administrators = ReadINIList(ini, section, "MLModerators");
    }
    if (m.m_ObjectType == kArchive)
        ReadOptionKeys(ini, section, kArchiveOptions, m.m_Options);
    if (m.m_ObjectType == kMailbox)
        ReadOptionKeys(ini, section, kMailboxOptions, m.m_Options);
    if (m.m_ObjectType == kMailbox || m.m_ObjectType == kArchive)
        ReadOptionKeys(ini, section, kExpiryOptions, m.m_Options);

    readInt("DigestTime", m.m_DigestTime);
    readInt("DigestSize", m.m_DigestSize);
    ini.ReadDateTimeInto(section, "LastDigest", m.m_LastDigest);
    ini.ReadDateTimeInto(section, "NextDigest", m.m_NextDigest);
    ini.ReadStringInto(section, "ExpireForward", m.m_ExpireForward);
    readInt("AccountingMessages", m.m_AccountingMessages);
    readInt("AccountingVolume", m.m_AccountingVolume);
    ini.ReadBoolInto(section, "AccountingWarning", m.m_AccountingWarning);
    return slot;
}

// ---- Options and members -----------------------------------------------------------------------

void TConfigMailslot::SetOption(std::int32_t mask, bool on) {
    // The mask may hold several bits, which are all set or cleared together. The mailslot is not
    // marked for saving here.
    std::lock_guard lock(m_Lock);
    if (on)
        m_Options |= mask;
    else
        m_Options &= ~mask;
}

// True when at least one bit of the mask is set, so a mask of several bits asks for any of them
// and not for all.
bool TConfigMailslot::HasOption(std::int32_t mask) const {
    std::lock_guard lock(m_Lock);
    return (m_Options & mask) != 0;
}

// The caller holds the lock. The search goes by the address in the record and not by the key, so
// it visits each entry and passes over plain ones, which have no record.
std::shared_ptr<TSubscriber> TConfigMailslot::FindSubscriberLocked(std::string_view address) const {
    const std::string normalised = NormaliseAddress(address);
    for (const TMemberEntry& e : m_Members)
        if (e.m_Subscriber && SameAddress(e.m_Subscriber->m_Address, normalised))
            return e.m_Subscriber;
    return nullptr;
}

// Hands out the mailslot's own record and not a copy, so a change made through it takes effect in
// the mailslot. A member's record stays valid for its holder even after it is removed from the
// list. Unknown addresses give null.
std::shared_ptr<TSubscriber> TConfigMailslot::FindSubscriber(std::string_view address) {
    std::lock_guard lock(m_Lock);
    // The templates are parts of the mailslot: the pointer keeps the mailslot alive.
    if (address == "*")
        return std::shared_ptr<TSubscriber>(weak_from_this().lock(), &m_DefaultSubscriber);
    if (address == "?")
        return std::shared_ptr<TSubscriber>(weak_from_this().lock(), &m_GuestSubscriber);
    return FindSubscriberLocked(address);
}

// The caller holds the lock. Refuses an address that already has a record, whatever key it stands
// under.
bool TConfigMailslot::AddSubscriberLocked(std::string_view name, std::string_view address,
                                          std::string_view replyTo) {
    if (FindSubscriberLocked(address))
        return false;
    // The new member starts as a copy of the default subscriber and so takes over the list's
    // preset flags and filter. Only what identifies the person, the code and the two dates are
    // replaced.
    auto member = std::make_shared<TSubscriber>(m_DefaultSubscriber);
    member->m_Name = name;
    member->m_Address = address;
    member->m_ReplyTo = replyTo;
    member->m_Password = NewSubscriberCode();
    const TDateTime now = Now();
    member->m_JoinDate = now;
    member->m_PostDate = now;
    m_Members.Add(LowerCase(address), std::move(member));
    return true;
}

bool TConfigMailslot::AddSubscriber(std::string_view name, std::string_view address,
                                    std::string_view replyTo) {
    std::lock_guard lock(m_Lock);
    return AddSubscriberLocked(name, address, replyTo);
}

// Adds a plain entry to an ordinary mailslot and a full record to a mailing list. It returns false
// when the address is already there. For a local host the bare user name counts as the same member
// as user@host.
bool TConfigMailslot::AddMember(const TConfig& config, std::string_view address) {
    // The configuration lock comes before any mailslot lock. With it held, two threads cannot lock
    // two mailslots in opposite orders and wait for each other.
    std::lock_guard configLock(config.Lock());
    std::lock_guard lock(m_Lock);
    const std::string lower = LowerCase(address);
    const std::string user = GetAddressUser(lower);
    const std::string host = GetAddressHost(lower);
    const bool local = IsLocalDomain(host);
    // Tests the full form first. The bare form is tried only for a local host, since a user of the
    // same name elsewhere is somebody else.
    if (m_Members.IndexOfKey(user + "@" + host) >= 0)
        return false;
    if (local && m_Members.IndexOfKey(user) >= 0)
        return false;
    if (m_ObjectType != kMailingList) {
        m_Members.Add(lower, nullptr);
        return true;
    }
    if (local) {
        if (const auto mailbox = config.FindMailslot(user)) {
            std::string description;
            std::string name;
            {
                // Both texts are copied under the other mailslot's lock, which is released again
                // before this mailslot's list is changed.
                std::lock_guard other(mailbox->m_Lock);
                description = mailbox->m_Description;
                name = mailbox->m_Name;
            }
            // A local member is entered under the mailslot's bare name as address and reply-to,
            // with its description as the displayed name.
            return AddSubscriberLocked(description, name, name);
        }
    }
    return AddSubscriberLocked(lower, lower, lower);
}

bool TConfigMailslot::RemoveMember(std::string_view address) {
    // Fetched before the mailslot's lock is taken, so that no call into the message configuration
    // happens under it.
    const std::string localHost = MessageConfig().LocalHost();
    std::lock_guard lock(m_Lock);
    const std::string lower = LowerCase(address);
    const std::string user = GetAddressUser(lower);
    const std::string host = GetAddressHost(lower);
    int index = m_Members.IndexOfKey(user + "@" + host);
    // The bare user name is tried only when the full form was not found and the host is this
    // server's own.
    if (index < 0 && host == localHost)
        index = m_Members.IndexOfKey(user);
    if (index < 0)
        return false;
    m_Members.Delete(index);
    return true;
}

// Works on mailing lists only and matches the address in the record, whereas RemoveMember goes by
// the key. Just the first match is removed.
void TConfigMailslot::RemoveSubscriber(std::string_view address) {
    std::lock_guard lock(m_Lock);
    if (m_ObjectType != kMailingList)
        return;
    for (int i = 0; i < m_Members.Count(); ++i) {
        const auto& s = m_Members.At(i).m_Subscriber;
        if (s && platform::SameText(s->m_Address, address)) {
            // The reference s points into the list and is no longer valid after the deletion, so
            // the loop ends here.
            m_Members.Delete(i);
            return;
        }
    }
}

void TConfigMailslot::ClearMembers() {
    std::lock_guard lock(m_Lock);
    m_Members.Clear();
}

int TConfigMailslot::MemberCount() const {
    std::lock_guard lock(m_Lock);
    return m_Members.Count();
}

// Tells whether the address is a member with the flag, either directly or through a local mailslot
// that is a member and expands its aliases. The Locked form does the search and calls back here
// for nested mailslots.
bool TConfigMailslot::HasSubscriberFlag(const TConfig& config, std::string_view address,
                                        std::int32_t mask, int depth) {
    // Two mailslots may be members of each other. The depth limit ends such a circle with the
    // answer false.
    if (depth >= kMaxNestingDepth)
        return false;
    std::lock_guard configLock(config.Lock());
    std::lock_guard lock(m_Lock);
    return HasSubscriberFlagLocked(config, address, mask, depth);
}

bool TConfigMailslot::HasSubscriberFlagLocked(const TConfig& config, std::string_view address,
                                              std::int32_t mask, int depth) {
    std::shared_ptr<TSubscriber> answered;
    // Tries the key first, which is quick in a sorted list. The key need not be the record's
    // address, so the record is compared as well, and the full search follows when this does not
    // settle it.
    const int keyed = m_Members.IndexOfKey(address);
    if (keyed >= 0) {
        const auto& s = m_Members.At(keyed).m_Subscriber;
        if (s && SameAddress(s->m_Address, address) && s->HasFlag(mask))
            answered = s;
    }
    for (int i = 0; !answered && i < m_Members.Count(); ++i) {
        const auto& s = m_Members.At(i).m_Subscriber;
        if (!s)
            continue;
        // The plain comparison comes first because it is cheaper than SameAddress and settles the
        // common case.
        if (s->HasFlag(mask) && (s->m_Address == address || SameAddress(s->m_Address, address))) {
            answered = s;
        } else if (IsLocalAddress(s->m_Address)) {
            const auto nested = config.FindMailslot(GetAddressUser(s->m_Address));
            // When a nested mailslot answers yes, the member that stands for it in this list is
            // taken as the one who answered. The post is then counted on that entry.
            if (nested && nested->ExpandAliases() &&
                nested->HasSubscriberFlag(config, address, mask, depth + 1))
                answered = s;
        }
    }
    if (!answered)
        return false;
    // Asking for the sender flag is not a pure question: it adds one to the member's volume and
    // sets the date of the last post. In nested mailslots this happens at each level that answered
    // yes.
    if (mask == kSfSender) {
        ++answered->m_Volume;
        answered->m_PostDate = Now();
    }
    return true;
}

bool TConfigMailslot::IsAdministrator(const TConfig& config, std::string_view address) {
    return HasSubscriberFlag(config, address, kSfAdmin, 0);
}

// Each call that succeeds counts as a post of that member, so calling it twice for one message
// counts two.
bool TConfigMailslot::IsSender(const TConfig& config, std::string_view address) {
    return HasSubscriberFlag(config, address, kSfSender, 0);
}

// True when the address is itself an entry, or when an entry names a mailslot that expands its
// aliases and accepts the address as a sender, as one of its own administrators or as its
// maintainer.
bool TConfigMailslot::IsInAdministrators(const TConfig& config, std::string_view address,
                                         int depth) {
    // Ends the recursion when mailslots name each other as administrators.
    if (depth > kMaxNestingDepth)
        return false;
    std::lock_guard configLock(config.Lock());
    std::lock_guard lock(m_Lock);
    const std::string lower = LowerCase(address);
    for (const std::string& entry : m_Administrators) {
        if (entry == lower)
            return true;
        const auto nested = config.FindMailslot(entry);
        if (!nested || !nested->ExpandAliases())
            continue;
        if (nested->IsSender(config, lower) ||
            nested->IsInAdministrators(config, lower, depth + 1) ||
            SameAddress(nested->Maintainer(), lower))
            return true;
    }
    return false;
}

bool TConfigMailslot::IsMember(const TConfig& config, std::string_view address) {
    std::lock_guard configLock(config.Lock());
    std::lock_guard lock(m_Lock);
    // Reduces the address to the form it is compared in: without brackets, in lower case and
    // normalised. The collected addresses are only put in lower case.
    const std::string wanted = LowerCase(NormaliseAddress(LowerCase(InsideBrackets(address))));
    platform::TStringList collected;
    // Takes the mailslot's lock a second time on this thread, which the lock allows.
    GetMemberAddresses(collected);
    for (int i = 0; i < collected.GetCount(); ++i) {
        if (LowerCase(collected.Get(i)) == wanted)
            return true;
        // A member may be another mailslot. Its maintainer's address then counts as a member too,
        // so a person can be recognised by it.
        if (const auto slot = config.FindMailslot(collected.Get(i)))
            if (LowerCase(slot->Maintainer()) == wanted)
                return true;
    }
    return false;
}

// Adds each member's address, or the key where there is no record or its address is empty.
// Mailslots that are members appear as themselves and are not expanded; the depth has no effect.
void TConfigMailslot::GetMemberAddresses(platform::TStrings& list, int /*depth*/) const {
    std::lock_guard lock(m_Lock);
    auto seen = LowerLines(list);
    for (const TMemberEntry& e : m_Members) {
        const std::string address = e.m_Subscriber && !e.m_Subscriber->m_Address.empty()
                                        ? e.m_Subscriber->m_Address
                                        : e.m_Key;
        AddOnce(list, seen, address);
    }
}

// Appends to the list the addresses a message goes to. budget is the number of nesting levels to
// expand: 0 gives the direct members, 1 also those of the mailslots among them.
void TConfigMailslot::CollectRecipients(const TConfig& config, const TMailMessage* message,
                                        platform::TStrings& list, int budget) {
    std::lock_guard configLock(config.Lock());
    // Built once from what the list already holds and then shared by all levels. Building it anew
    // in each nested mailslot would read the growing list over and over.
    auto seen = LowerLines(list);
    CollectRecipientsLocked(config, message, list, budget, seen);
}

// The caller holds the configuration lock, and each level adds the lock of its own mailslot. Those
// locks are held together while the recursion runs.
void TConfigMailslot::CollectRecipientsLocked(const TConfig& config, const TMailMessage* message,
                                              platform::TStrings& list, int budget,
                                              std::unordered_set<std::string>& seen) {
    std::lock_guard lock(m_Lock);
    for (const TMemberEntry& e : m_Members) {
        const auto& s = e.m_Subscriber;
        if (!s || !s->HasFlag(kSfRecipient) || s->HasFlag(kSfSuspended))
            continue;
        // Without a message the filters are not asked and each active recipient is taken.
        if (message && !message->MatchesFilter(s->m_Filter))
            continue;
        const std::string address = NormaliseAddress(s->m_ReplyTo);
        // An address that is already listed is not expanded again, which also stops mailslots that
        // contain each other. The flags stored beside it are those of the member met first.
        if (!AddOnce(list, seen, address, static_cast<platform::TStringObject>(s->m_Flags)))
            continue;
        if (budget <= 0 || !IsLocalDomain(GetAddressHost(address)))
            continue;
        const auto nested = config.FindMailslot(GetAddressUser(address));
        // The nested mailslot's own address stays in the list next to its members.
        if (nested && nested->ExpandAliases())
            nested->CollectRecipientsLocked(config, message, list, budget - 1, seen);
    }
}

// Covers the direct members only, without nested mailslots or filters, and appends their reply-to
// addresses. Suspended members are left out whatever flag is asked for.
void TConfigMailslot::ListSubscribersWithFlag(platform::TStrings& list, std::int32_t mask) const {
    std::lock_guard lock(m_Lock);
    auto seen = LowerLines(list);
    for (const TMemberEntry& e : m_Members) {
        const auto& s = e.m_Subscriber;
        if (s && s->HasFlag(mask) && !s->HasFlag(kSfSuspended))
            AddOnce(list, seen, s->m_ReplyTo);
    }
}

bool TConfigMailslot::MatchesAlias(std::string_view address) const {
    std::lock_guard lock(m_Lock);
    // An entry may be a plain address or a wildcard pattern, so both comparisons are tried. The
    // first entry that fits decides.
    for (const std::string& entry : m_AlternativeNames)
        if (SameAddress(entry, address) || MatchWildcard(address, entry))
            return true;
    return false;
}

// ---- Templates ---------------------------------------------------------------------------------

std::string TConfigMailslot::TemplateFile(TMailslotTemplate which, const std::string& name) {
    // The mailslot's name goes through SafeFileName because it becomes part of a file name. For a
    // name that this leaves as it is, such as "sales", the help text lies in
    // "templates\list_help~sales.tpl".
    return std::string("templates\\") + TemplateName(which).m_Base + "~" + SafeFileName(name) +
           ".tpl";
}

std::string TConfigMailslot::TemplateFallback(TMailslotTemplate which) {
    return TemplateName(which).m_Fallback;
}

// Takes the mailslot's own file when it exists, else the shared one, else an empty text. An own
// file that is empty still wins over the shared one. Errors are logged and give an empty text.
std::string TConfigMailslot::GetTemplate(const std::string& databaseRoot,
                                         TMailslotTemplate which) const {
    try {
        if (auto own =
                ReadTemplateFile(platform::ToHostPath(databaseRoot, TemplateFile(which, Name()))))
            return *own;
        const std::string fallback = TemplateFallback(which);
        if (fallback.empty())
            return {};
        return ReadTemplateFile(platform::ToHostPath(databaseRoot, fallback))
            .value_or(std::string());
    } catch (const std::exception& e) {
        StorageLogException(e.what(), "Reading the templates of " + Name());
        return {};
    }
}

// Writes the mailslot's own file and leaves the shared one as it is. An empty text does not remove
// the file, so GetTemplate goes on preferring it to the shared template. A failure is logged and
// not reported to the caller.
void TConfigMailslot::SetTemplate(const std::string& databaseRoot, TMailslotTemplate which,
                                  std::string_view text) const {
    try {
        platform::TStringList lines;
        lines.SetText(text);
        const std::string path = platform::ToHostPath(databaseRoot, TemplateFile(which, Name()));
        platform::MakeFolderTree(platform::ParentFolder(path));
        platform::WriteFileAtomic(path, lines.Text());
    } catch (const std::exception& e) {
        StorageLogException(e.what(), "Writing the templates of " + Name());
    }
}

// ---- Reports -----------------------------------------------------------------------------------

void TConfigMailslot::RunDueReport() {
    // The report is handled in three steps: copy what is needed under the lock, send without it,
    // then take it again to store the new times.
    TEventReport report;
    std::uint32_t kinds = 0;
    std::string name;
    {
        std::lock_guard lock(m_Lock);
        // The due time itself is not yet late enough; the report goes out once the clock has
        // passed it.
        if (!m_Report.m_Enabled || !(Now() > m_Report.m_NextDue))
            return;
        // Only mailing lists and archives have something to report. For other types the schedule
        // is left as it is.
        if (m_ObjectType == kMailingList)
            kinds = kReportSubscriptions;
        else if (m_ObjectType == kArchive)
            kinds = kReportArchive;
        else
            return;
        report = TEventReport::CreateCopy(m_Report);
        name = m_Name;
    }
    // Sending routes the report, which takes the configuration lock: that lock comes before
    // this mailslot's, so the copy is sent without it and its new schedule written back.
    if (!StorageSendReport(report, kinds, name))
        return;
    // The settings may have been edited while the report was being sent. Only the two times are
    // written back, so such an edit is not overwritten by the older copy.
    std::lock_guard lock(m_Lock);
    if (m_Report.m_LastSent != report.m_LastSent || m_Report.m_NextDue != report.m_NextDue) {
        m_Report.m_LastSent = report.m_LastSent;
        m_Report.m_NextDue = report.m_NextDue;
        // Takes the lock again on the same thread and has the new schedule saved by the next
        // SaveIfDue. Without it a restart could send the report a second time.
        MarkChanged();
    }
}

// ---- Accessors ---------------------------------------------------------------------------------

std::string TConfigMailslot::Name() const {
    // The text accessors return copies made under the lock. A reference would let the caller read
    // the text while another thread changes it.
    std::lock_guard lock(m_Lock);
    return m_Name;
}

std::string TConfigMailslot::Description() const {
    std::lock_guard lock(m_Lock);
    return m_Description;
}

std::int32_t TConfigMailslot::ObjectType() const {
    std::lock_guard lock(m_Lock);
    return m_ObjectType;
}

std::int32_t TConfigMailslot::MailGroup() const {
    std::lock_guard lock(m_Lock);
    return m_MailGroup;
}

void TConfigMailslot::SetMailGroup(std::int32_t group) {
    std::lock_guard lock(m_Lock);
    m_MailGroup = group;
    // Has the next SaveIfDue write the new group to the mailslot's file.
    m_StoreSaved = false;
}

std::int32_t TConfigMailslot::UserOwner() const {
    std::lock_guard lock(m_Lock);
    return m_UserOwner;
}

std::int32_t TConfigMailslot::Visibility() const {
    std::lock_guard lock(m_Lock);
    return m_Visibility;
}

bool TConfigMailslot::ExpandAliases() const {
    std::lock_guard lock(m_Lock);
    return m_ExpandAliases;
}

std::string TConfigMailslot::Maintainer() const {
    std::lock_guard lock(m_Lock);
    return m_Maintainer;
}

// Turns 16 random bytes into 32 hexadecimal digits, high half of each byte first, so 0xA7 becomes
// "a7". CreateFromStore sets the text without showing it to anyone, so nobody knows a password
// that would fit.
std::string UnusablePassword() {
    unsigned char bytes[16];
    platform::FillRandom(bytes, sizeof bytes);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    for (const unsigned char b : bytes) {
        text += kHex[b >> 4];
        text += kHex[b & 0x0F];
    }
    return text;
}

} // namespace vorlix::storage
