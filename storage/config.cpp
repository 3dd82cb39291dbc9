// config.cpp - the configuration database's life cycle and its look-ups by name.
#include "storage/config.h"

#include "platform/files.h"
#include "platform/random.h"
#include "platform/stream.h"
#include "storage/afs.h"
#include "storage/dates.h"
#include "storage/misc.h"
#include "storage/storagelog.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <system_error>
#include <tuple>

namespace vorlix::storage {

namespace {

// Loads the configuration when a TConfig is constructed, or builds a new one, then serves look-ups
// and changes from memory and writes them back as one stream. m_Lock guards the object lists and
// the mailslots; methods holding it call others that take it again, so it must be recursive. The
// settings are replaced as a whole under m_SettingsLock, which is taken inside m_Lock, not the
// other way round. Changes raise m_ChangeSeq, and a save copies the number it covered to
// m_SavedSeq; SaveIfDue compares the two. m_Mailslots stays sorted by lower-case name, because the
// look-ups are binary searches.
constexpr double kTenMinutes = 10.0 / 1440.0;

std::string DefaultBuild() {
#ifdef VORLIX_VERSION_TEXT
    const std::string version = VORLIX_VERSION_TEXT;
#else
    const std::string version = "0";
#endif
    // Only the part behind the last dot counts: "2.7.15" gives "15", and a text without a dot is
    // used whole.
    const std::size_t dot = version.rfind('.');
    return dot == std::string::npos ? version : version.substr(dot + 1);
}

std::string DefaultProgramFolder() {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    // When the link cannot be read, the program folder falls back to the current directory.
    if (ec)
        return "./";
    return exe.parent_path().string() + "/";
}

// A mailslot name that can stand as one file-name component below "configuration\mailslots\".
bool IsSafeMailslotName(std::string_view name) {
    if (name.empty() || name.size() > 255 || name == "." || name == "..")
        return false;
    return std::none_of(name.begin(), name.end(), [](char c) {
        // The cast keeps bytes from 0x80 up out of the control character test; as negative chars
        // they would compare below 0x20 and UTF-8 names would be refused.
        const auto u = static_cast<unsigned char>(c);
        return c == '/' || c == '\\' || u < 0x20 || u == 0x7F;
    });
}

// A password of 16 letters and digits from the kernel's random source.
std::string RandomPassword() {
    // Leaves out I, O, l, 0 and 1, which are easily confused when the password is copied by hand;
    // 57 characters remain.
    static constexpr char kAlphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
    // Less one for the terminating null, which must not be drawn.
    constexpr std::size_t kSize = sizeof kAlphabet - 1;
    std::string password;
    while (password.size() < 16)
        password.push_back(kAlphabet[platform::RandomBelow(kSize)]);
    return password;
}

void AnnounceOnStandardError(const std::string& password, const std::string& file) {
    std::fprintf(stderr,
                 "Vorlix: a new configuration was created. The administrator \"admin\" has the "
                 "password %s (kept in %s, readable by this user only).\n",
                 password.c_str(), file.c_str());
    std::fflush(stderr);
}

void LogAlert(const std::string& text) {
    StorageLogEvent(kStorageLogErrors | kStorageLogAlerts, 0, text);
}

// The whole file, or nothing when it does not exist. Other failures throw.
std::optional<std::string> ReadIfExists(const std::string& path) {
    // A missing file and an empty one differ: the empty one gives an empty string, which goes to
    // the stream reader, while a missing one can lead to a new configuration.
    if (!platform::FileExists(path))
        return std::nullopt;
    return platform::ReadWholeFile(path);
}

// Replaces `to` by a copy of `from`; a failure is ignored (the copies are for the
// administrator, nothing reads them back).
void CopyIgnoringFailure(const std::string& from, const std::string& to) {
    try {
        if (platform::FileExists(from))
            platform::CopyFile(from, to);
    } catch (const std::exception& e) {
        StorageLogException(e.what(), "Copying " + from);
    }
}

// rename(2), then an fsync of the folder so that the rename survives a crash.
void RenameDurably(const std::string& from, const std::string& to) {
    platform::RenameFile(from, to);
    // The folder of the new name is the one synced; the callers here rename within one folder, so
    // that covers both names.
    platform::SyncFolder(platform::ParentFolder(to));
}

} // namespace

TConfig::TConfig(std::string databaseRoot, TConfigEnvironment environment)
    : m_Root(std::move(databaseRoot)), m_Env(std::move(environment)) {
    if (m_Env.m_Build.empty())
        m_Env.m_Build = DefaultBuild();
    if (m_Env.m_ProgramFolder.empty())
        m_Env.m_ProgramFolder = DefaultProgramFolder();
    if (!m_Env.m_AnnouncePassword)
        m_Env.m_AnnouncePassword = AnnounceOnStandardError;
    // Settings() needs an object to hand out before anything is loaded; LoadStream or
    // BuildDefaults replaces this one.
    auto settings = std::make_shared<TServerSettings>();
    settings->m_ReservedDate = Now();
    m_Settings = std::move(settings);
    // Throws EConfigInvalid when no configuration can be had, so a TConfig that exists has one.
    LoadOrCreate();
}

TConfig::~TConfig() = default;

std::string TConfig::HostPath(std::string_view relative) const {
    return platform::ToHostPath(m_Root, relative);
}

std::string TConfig::BackupFile() const {
    // The build is part of the name, so saves by another build leave this build's backup alone.
    // Build "15" gives the system file's name with ".15" behind it.
    return std::string(kSystemFile) + "." + m_Env.m_Build;
}

// ---- Loading -----------------------------------------------------------------------------------

void TConfig::LoadOrCreate() {
    std::optional<std::string> bytes;
    try {
        platform::MakeFolderTree(HostPath("configuration"));
        bytes = ReadIfExists(HostPath(kSystemFile));
    } catch (const std::system_error& e) {
        // Not damage: nothing is moved or replaced.
        LogAlert(std::string("Failed to load configuration: ") + e.what());
        throw EConfigInvalid(std::string("Failed to load configuration: ") + e.what());
    }
    if (!bytes) {
        // A damaged configuration was moved aside earlier and no good copy took its place.
        // Building defaults now would quietly start with none of the old users or mailslots, so
        // the start is refused until someone decides.
        if (platform::FileExists(HostPath(kBadFile))) {
            const std::string text =
                "Failed to load configuration: configuration\\system is missing and "
                "configuration\\system.bad holds a configuration that could not be read; restore a "
                "good copy as configuration\\system, or remove configuration\\system.bad to start "
                "with a new configuration";
            LogAlert(text);
            throw EConfigInvalid(text);
        }
        BuildDefaults();
        return;
    }

    std::string reason;
    try {
        LoadStream(*bytes);
        // Copied only after the load succeeded, so a stream that cannot be read does not replace
        // the last good copy, which the fallback below depends on.
        CopyIgnoringFailure(HostPath(kSystemFile), HostPath(kOkFile));
        return;
    } catch (const EConfigUnsupported& e) {
        // With a confirm hook the user decides whether to start afresh. Without one, an
        // unsupported stream takes the same way as a damaged one: moved aside, then system.ok is
        // tried.
        if (m_Env.m_ConfirmClear) {
            if (!m_Env.m_ConfirmClear(kUnsupportedQuestion))
                throw EConfigInvalid("Failed to load configuration");
            if (!MoveAside())
                throw EConfigInvalid(
                    "Failed to load configuration: configuration\\system could not be moved aside");
            BuildDefaults();
            return;
        }
        reason = e.what();
    } catch (const EConfigInvalid& e) {
        reason = e.what();
    } catch (const platform::EStreamError& e) {
        reason = e.what();
    }

    // The unreadable file has to be out of the way before system.ok is written in its place,
    // otherwise the only copy of it would be overwritten.
    if (!MoveAside()) {
        const std::string text =
            "Failed to load configuration: configuration\\system could not be read (" + reason +
            ") nor moved aside";
        LogAlert(text);
        throw EConfigInvalid(text);
    }
    StorageAnnounce("Configuration: configuration\\system could not be read (" + reason +
                    "); it was moved to configuration\\system.bad");
    // Stays as it is when ReadIfExists finds no file; an exception below replaces it with its own
    // text.
    std::string okReason = "it does not exist";
    try {
        if (const auto ok = ReadIfExists(HostPath(kOkFile))) {
            LoadStream(*ok);
            // The bytes go back as configuration\system, so that the next start finds a file there
            // and does not stop at the check for system.bad.
            platform::WriteFileAtomic(HostPath(kSystemFile), *ok);
            StorageAnnounce("Configuration: the last good configuration "
                            "(configuration\\system.ok) was loaded in place of "
                            "configuration\\system; changes made since it was written are lost");
            return;
        }
    } catch (const std::exception& e) {
        okReason = e.what();
    }
    const std::string text =
        "Failed to load configuration: configuration\\system could not be read (" + reason +
        ") and was moved to configuration\\system.bad; "
        "configuration\\system.ok could not be used either (" +
        okReason + ")";
    LogAlert(text);
    throw EConfigInvalid(text);
}

bool TConfig::MoveAside() {
    try {
        RenameDurably(HostPath(kSystemFile), HostPath(kBadFile));
        return true;
    } catch (const std::exception& e) {
        StorageLogException(e.what(), "Moving the configuration aside");
        return false;
    }
}

void TConfig::LoadStream(const std::string& bytes) {
    // Throws on a stream it cannot read, before Install has touched any member.
    TConfigStreamData data = ReadConfigStream(bytes);
    const bool movedAccounts = Install(std::move(data));
    // Runs before the sequence numbers are made equal, and only after Install has filled both the
    // mail groups and the mailslots it compares.
    RepairAfterLoad();
    // What is in memory now counts as saved; only later changes make a save due.
    m_SavedSeq.store(m_ChangeSeq.load());
    // POP3 accounts taken out of old mailbox files are in memory only: the stream holds them
    // before any mailbox file is rewritten without them.
    if (movedAccounts && !WriteStream(WriteConfigStream(Snapshot())))
        LogAlert("Configuration: the POP3 accounts of old mailbox files could not be saved yet");
    // Comes last because Install replaces the settings as a whole and would drop values the hook
    // had put there. A change it counts in m_ChangeSeq stays due for saving.
    if (m_Env.m_ReadRegistryValues)
        m_Env.m_ReadRegistryValues(*this);
}

// Takes over the parsed data and returns true when old mailbox files yielded POP3 accounts that
// the stream does not hold yet. The order matters: the counter goes into data before the settings
// are copied from it, and m_Objects is filled before accounts are appended to it.
bool TConfig::Install(TConfigStreamData data) {
    std::lock_guard lock(m_Lock);
    // Lower case, sorted and free of duplicates is what LowerBound relies on: "Sales", "info",
    // "sales" become "info", "sales".
    TConfigLines names = std::move(data.m_MailslotNames);
    for (std::string& name : names)
        name = LowerCase(name);
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());

    // Names drawn since the last save are not in the stream: the counter starts above it (and
    // at the durably reserved end, StartSerial).
    data.m_SerialCounter =
        static_cast<std::int32_t>(static_cast<std::uint32_t>(data.m_SerialCounter) +
                                  static_cast<std::uint32_t>(kSerialMargin));
    StartSerial(data.m_SerialCounter);
    // Reads back the value StartSerial settled on, so that the settings copied next carry the same
    // number as the live counter.
    data.m_SerialCounter = m_SerialCounter.load();
    // Copies only the TServerSettings part of the stream data; the object lists are moved out
    // separately below.
    auto settings = std::make_shared<TServerSettings>(static_cast<const TServerSettings&>(data));
    // Read now because settings is moved away before the bound is applied.
    const std::int32_t cacheBound = settings->m_AFSCacheCount;
    {
        std::lock_guard settingsLock(m_SettingsLock);
        m_Settings = std::move(settings);
    }
    m_SerialCounter.store(data.m_SerialCounter);
    m_Objects = std::move(static_cast<TConfigObjects&>(data));

    m_Mailslots.clear();
    bool movedAccounts = false;
    for (const std::string& name : names) {
        if (!IsSafeMailslotName(name)) {
            LogAlert("Configuration: the mailslot name \"" + name +
                     "\" cannot name a file; it was left out");
            continue;
        }
        std::shared_ptr<TConfigPOP3> legacyAccount;
        // The names are already sorted and skipped ones leave no gap in the order, so appending is
        // enough.
        m_Mailslots.push_back(TConfigMailslot::CreateFromStore(m_Root, name, &legacyAccount));
        // An old mailbox file held a POP3 account of its own: it joins the account list.
        if (legacyAccount) {
            m_Objects.m_POP3Accounts.push_back(std::move(legacyAccount));
            movedAccounts = true;
        }
    }
    // The hook, when set, takes the place of the direct call; the bound is applied once either
    // way.
    if (m_Env.m_SetStoreCacheBound)
        m_Env.m_SetStoreCacheBound(cacheBound);
    else
        SetAFSCacheCount(cacheBound);
    return movedAccounts;
}

// Mends what the loaded data lacks. Mailslots whose mail group id is not in the tree are gathered
// in one group, and the two server mailslots are put back when missing. Unlike in BuildDefaults,
// postmaster is not restored.
void TConfig::RepairAfterLoad() {
    std::lock_guard lock(m_Lock);
    const auto& root = m_Objects.m_MailGroupRoot;
    std::shared_ptr<TMailGroup> lostFound;
    for (const auto& slot : m_Mailslots) {
        if (root->FindById(slot->MailGroup()))
            continue;
        // Created at the first orphan only, so a load without orphans adds no group, and several
        // orphans share one.
        if (!lostFound) {
            lostFound = TMailGroup::CreateChild(root);
            lostFound->m_Name = "lost+found";
        }
        slot->SetMailGroup(lostFound->m_Id);
    }
    for (const auto& [name, kind] :
         {std::pair<const char*, std::int32_t>{"newsserver", TConfigMailslot::kNewsServer},
          {"mailserver", TConfigMailslot::kMailServer}}) {
        if (FindMailslot(name))
            continue;
        auto slot = std::make_shared<TConfigMailslot>(name);
        slot->m_ObjectType = kind;
        // Inserted at its sorted place; appending would break the binary search that the next
        // FindMailslot makes.
        m_Mailslots.insert(LowerBound(name), std::move(slot));
    }
}

// Builds a new configuration with a random password for its first user, writes it to disk and then
// announces the password. If the stream cannot be written it throws, and no password is announced
// for a configuration that was not kept.
void TConfig::BuildDefaults() {
    std::lock_guard lock(m_Lock);
    TConfigStreamData data = NewConfigData(m_Env.m_ProgramFolder);
    const std::string password = RandomPassword();
    data.m_Users.front()->m_Password = password;
    // The list starts empty because the mailslots are made below through AddMailslot, which also
    // writes their files.
    data.m_MailslotNames.clear();
    {
        auto settings =
            std::make_shared<TServerSettings>(static_cast<const TServerSettings&>(data));
        std::lock_guard settingsLock(m_SettingsLock);
        m_Settings = std::move(settings);
    }
    StartSerial(data.m_SerialCounter);
    m_Objects = std::move(static_cast<TConfigObjects&>(data));
    m_Mailslots.clear();
    for (const auto& [name, kind, description] :
         {std::tuple<const char*, std::int32_t, const char*>{
              "postmaster", TConfigMailslot::kPostmaster, "Postmaster"},
          {"mailserver", TConfigMailslot::kMailServer, "Mailserver"},
          {"newsserver", TConfigMailslot::kNewsServer, "Newsserver"}}) {
        auto slot = std::make_shared<TConfigMailslot>(name);
        slot->m_ObjectType = kind;
        slot->m_Description = description;
        AddMailslot(slot);
    }
    if (!WriteStream(SaveToStream()))
        throw EConfigInvalid(
            "Failed to create configuration: configuration\\system could not be written");
    // The three AddMailslot calls raised m_ChangeSeq and set m_ListChanged. The stream just
    // written holds their result, so both are settled here.
    m_SavedSeq.store(m_ChangeSeq.load());
    m_ListChanged.store(0);

    // A failure is only logged: the configuration is already on disk, and the announcement below
    // still gives the password.
    try {
        platform::WriteFileAtomic(HostPath(kPasswordFile), password + "\n");
    } catch (const std::exception& e) {
        StorageLogException(e.what(), "Writing the administrator password");
    }
    m_Env.m_AnnouncePassword(password, HostPath(kPasswordFile));
}

// ---- Saving ------------------------------------------------------------------------------------

TConfigStreamData TConfig::Snapshot() const {
    std::lock_guard lock(m_Lock);
    TConfigStreamData data;
    static_cast<TServerSettings&>(data) = *Settings();
    // The counter in the settings is only as new as the last load or settings change; the live one
    // has moved on with each name drawn since.
    data.m_SerialCounter = m_SerialCounter.load();
    // Copies the lists but not what they point to: the entries are shared pointers, so the
    // snapshot refers to the live objects.
    static_cast<TConfigObjects&>(data) = m_Objects;
    data.m_MailslotNames.reserve(m_Mailslots.size());
    for (const auto& slot : m_Mailslots)
        data.m_MailslotNames.push_back(slot->m_Name);
    return data;
}

std::string TConfig::SaveToStream() {
    // Held until the stream is built, because the snapshot shares its objects with the live lists
    // and they must not change halfway through.
    std::lock_guard lock(m_Lock);
    const TConfigStreamData data = Snapshot();
    // A save of the configuration takes every mailslot's changed counters to disk too.
    for (const auto& slot : m_Mailslots)
        slot->SaveIfDue(m_Root, true);
    return WriteConfigStream(data);
}

// Writes the bytes to a work file, flushes it and renames it over the system file, so a crash
// leaves either the old stream or the new one, not a partial one. Returns false after logging when
// a step fails; the old file then stays in place.
bool TConfig::WriteStream(const std::string& bytes) {
    const std::string system = HostPath(kSystemFile);
    const std::string work = HostPath(kWorkFile);
    try {
        platform::MakeFolderTree(platform::ParentFolder(system));
        {
            platform::TFileStream file(work, platform::fmCreate | platform::fmShareExclusive);
            file.WriteText(bytes);
            file.Flush();
        }
        // The previous stream stays as the backup copy.
        CopyIgnoringFailure(system, HostPath(BackupFile()));
        RenameDurably(work, system);
        return true;
    } catch (const std::exception& e) {
        platform::DeleteFileQuietly(work);
        StorageLogException(e.what(), "Saving Configuration");
        return false;
    }
}

bool TConfig::Save(bool /*flag*/) {
    // Nothing is written once shutdown has begun; the false result leaves the changes marked as
    // unsaved.
    if (m_Env.m_ShuttingDown && m_Env.m_ShuttingDown())
        return false;
    std::lock_guard lock(m_Lock);
    // Taken before the stream is built. MarkChanged needs no lock, so a change counted while the
    // stream is being written gives a higher number and stays due, where storing the current
    // number afterwards would lose it.
    const std::uint64_t seq = m_ChangeSeq.load();
    std::string bytes;
    try {
        bytes = SaveToStream();
    } catch (const std::exception& e) {
        StorageLogException(e.what(), "Saving Configuration");
        return false;
    }
    if (!WriteStream(bytes))
        return false;
    m_SavedSeq.store(seq);
    return true;
}

void TConfig::SaveIfDue() {
    std::lock_guard lock(m_Lock);
    const TDateTime now = Now();
    // Times are counted in days, so ten minutes is 10/1440. Counting a change here forces a save
    // once more than ten minutes have passed, which also takes the serial counter to disk although
    // drawing a number need not count as a change.
    if (now - m_LastSaveTime > kTenMinutes)
        MarkChanged();
    // After a failed save the numbers still differ, so the next call tries again although
    // m_LastSaveTime has moved.
    if (!Saved()) {
        Save();
        m_LastSaveTime = now;
    }
    // Mailslots have files of their own and are looked at on each call, whether or not the stream
    // was due.
    for (const auto& slot : m_Mailslots)
        slot->SaveIfDue(m_Root);
}

void TConfig::MarkChanged() {
    m_ChangeSeq.fetch_add(1);
}

bool TConfig::Saved() const {
    return m_SavedSeq.load() == m_ChangeSeq.load();
}

void TConfig::RefreshConsoleIfListChanged() {
    // Reads and clears the flag in one step, so a list change made during the rebuild sets it
    // again and is picked up by the next call. The flag is cleared even when no hook is set.
    if (m_ListChanged.exchange(0) == 1 && m_Env.m_RebuildMailTree)
        m_Env.m_RebuildMailTree();
}

// ---- Settings ----------------------------------------------------------------------------------

std::shared_ptr<const TServerSettings> TConfig::Settings() const {
    // The lock covers only the copying of the pointer. The caller keeps a fixed set of values for
    // as long as it holds it; a later change installs another object.
    std::lock_guard lock(m_SettingsLock);
    return m_Settings;
}

// Changes a private copy and then swaps it in, so readers see the old settings or the new ones,
// not a mixture. m_Lock keeps two changes from starting from the same copy and losing one of them.
// If the callback throws, nothing is replaced.
void TConfig::ChangeSettings(const std::function<void(TServerSettings&)>& change) {
    std::lock_guard lock(m_Lock);
    auto copy = std::make_shared<TServerSettings>(*Settings());
    // Remembered because the copy's counter usually lags behind the live one. Storing it without
    // this comparison would set the counter back on each settings change and hand out the same
    // numbers again.
    const std::int32_t serial = copy->m_SerialCounter;
    change(*copy);
    // A change of the counter itself (an import) sets the live counter.
    if (copy->m_SerialCounter != serial)
        m_SerialCounter.store(copy->m_SerialCounter);
    {
        std::lock_guard settingsLock(m_SettingsLock);
        m_Settings = std::move(copy);
    }
    MarkChanged();
}

// ---- Mailslots ---------------------------------------------------------------------------------

std::vector<std::shared_ptr<TConfigMailslot>>::const_iterator
TConfig::LowerBound(const std::string& key) const {
    // The key must already be in lower case and the caller must hold m_Lock. Gives the first
    // mailslot whose name is not below the key, which is also the place to insert it, or the end.
    return std::lower_bound(
        m_Mailslots.begin(), m_Mailslots.end(), key,
        [](const auto& slot, const std::string& k) { return slot->m_Name < k; });
}

std::shared_ptr<TConfigMailslot> TConfig::FindMailslot(std::string_view name) const {
    std::lock_guard lock(m_Lock);
    const std::string key = LowerCase(name);
    const auto it = LowerBound(key);
    return it != m_Mailslots.end() && (*it)->m_Name == key ? *it : nullptr;
}

bool TConfig::IsListed(const std::shared_ptr<TConfigMailslot>& mailslot) const {
    const auto it = LowerBound(mailslot->m_Name);
    // Compares the object and not the name: a mailslot that was deleted and followed by a new one
    // of the same name does not count as listed.
    return it != m_Mailslots.end() && *it == mailslot;
}

void TConfig::ReleaseMailslot(const std::shared_ptr<TConfigMailslot>& mailslot) {
    if (!mailslot)
        return;
    std::lock_guard lock(m_Lock);
    // A mailslot deleted while it was in use must not write its file back.
    if (IsListed(mailslot))
        mailslot->SaveIfDue(m_Root);
}

std::string TConfig::GetMailslotDescription(std::string_view name) const {
    const auto slot = FindMailslot(name);
    return slot ? slot->Description() : std::string();
}

// Takes a mailslot into the sorted list under its lower-case name and writes its own file at once;
// the stream that lists it waits for the next save. Returns false for a null pointer, a name that
// cannot be a file name, or a name already taken.
bool TConfig::AddMailslot(const std::shared_ptr<TConfigMailslot>& mailslot) {
    if (!mailslot)
        return false;
    std::lock_guard lock(m_Lock);
    const std::string key = LowerCase(mailslot->Name());
    if (!IsSafeMailslotName(key))
        return false;
    const auto it = LowerBound(key);
    if (it != m_Mailslots.end() && (*it)->m_Name == key)
        return false;
    // Renamed before it is inserted, since the list is ordered by the stored name. The iterator
    // stays valid, as the vector has not changed yet.
    mailslot->Rename(key);
    m_Mailslots.insert(it, mailslot);
    mailslot->SaveToStore(m_Root);
    MarkChanged();
    SetListChanged(1);
    return true;
}

bool TConfig::RenameMailslot(std::string_view oldName, std::string_view newName) {
    std::lock_guard lock(m_Lock);
    const std::string oldKey = LowerCase(oldName);
    const std::string newKey = LowerCase(newName);
    const auto slot = FindMailslot(oldKey);
    if (!slot)
        return false;
    // Names are kept in lower case: a change of letter case alone changes nothing.
    if (newKey == oldKey)
        return true;
    // Checked before anything is touched, so a refusal leaves the mailslot, its store and its
    // files as they were.
    if (!IsSafeMailslotName(newKey) || FindMailslot(newKey))
        return false;
    // The store goes first: a mailslot renamed onto another store would show that store's
    // mail and lose sight of its own.
    if (m_Env.m_RenameVolume && !m_Env.m_RenameVolume("mail\\inbox\\" + oldKey + "\\", newKey))
        return false;
    // Taken out, renamed and put back in that order. Renaming it in place would leave it in the
    // wrong position: with "info", "news", "sales", turning "info" into "team" must move it from
    // first to last.
    m_Mailslots.erase(LowerBound(oldKey));
    slot->Rename(newKey);
    m_Mailslots.insert(LowerBound(newKey), slot);
    // The own file is written under the new name at once and the stream saved, so that a
    // restart finds the mailslot under its new name; only then does the old file go (when it
    // is another file: a change of letter case alone maps to the same one). A crash before
    // the save leaves the old name with its old file.
    const bool written = slot->SaveToStore(m_Root);
    MoveTemplateFiles(oldKey, newKey);
    MarkChanged();
    SetListChanged(1);
    const bool saved = Save();
    const std::string oldFile = HostPath(TConfigMailslot::StoreName(oldKey));
    // The old file goes only when both the new file and the stream are on disk; otherwise a
    // restart may still need it.
    if (written && saved && oldFile != HostPath(TConfigMailslot::StoreName(newKey)))
        platform::DeleteFileQuietly(oldFile);
    return true;
}

void TConfig::MoveTemplateFiles(const std::string& oldName, const std::string& newName) {
    for (const TMailslotTemplate which :
         {TMailslotTemplate::Autoresponder, TMailslotTemplate::Acknowledgement,
          TMailslotTemplate::Welcome, TMailslotTemplate::Goodbye, TMailslotTemplate::Help,
          TMailslotTemplate::Confirmation}) {
        // Each template has its own try block, so one that cannot be renamed does not keep the
        // others from moving.
        try {
            const std::string from = HostPath(TConfigMailslot::TemplateFile(which, oldName));
            const std::string to = HostPath(TConfigMailslot::TemplateFile(which, newName));
            if (from == to || !platform::FileExists(from))
                continue;
            RenameDurably(from, to);
        } catch (const std::exception& e) {
            StorageLogException(e.what(), "Renaming the templates of mailslot " + oldName);
        }
    }
}

void TConfig::DeleteMailslot(std::string_view name) {
    std::lock_guard lock(m_Lock);
    const std::string key = LowerCase(name);
    const auto it = LowerBound(key);
    if (it != m_Mailslots.end() && (*it)->m_Name == key) {
        // The list lets go of the mailslot, but a caller still using it keeps the object alive;
        // ReleaseMailslot then finds it unlisted and does not write its file again.
        m_Mailslots.erase(it);
        if (m_Env.m_DeleteVolume)
            m_Env.m_DeleteVolume("mail\\inbox\\" + key + "\\");
        if (IsSafeMailslotName(key))
            platform::DeleteFileQuietly(HostPath(TConfigMailslot::StoreName(key)));
        SetListChanged(1);
    }
    MarkChanged();
}

std::vector<std::string> TConfig::MailslotNames() const {
    std::lock_guard lock(m_Lock);
    std::vector<std::string> names;
    names.reserve(m_Mailslots.size());
    for (const auto& slot : m_Mailslots)
        names.push_back(slot->m_Name);
    return names;
}

std::vector<std::shared_ptr<TConfigMailslot>> TConfig::Mailslots() const {
    std::lock_guard lock(m_Lock);
    // A copy of the list: the caller can walk it without the lock while mailslots are added or
    // deleted, but the mailslots themselves are shared.
    return m_Mailslots;
}

// ---- News --------------------------------------------------------------------------------------

std::shared_ptr<TConfigNewsHost> TConfig::FindNewsHost(std::string_view name) const {
    std::lock_guard lock(m_Lock);
    for (const auto& host : m_Objects.m_NewsHosts)
        if (platform::SameText(host->m_Name, name))
            return host;
    return nullptr;
}

void TConfig::AddNewsHost(const std::shared_ptr<TConfigNewsHost>& host) {
    if (!host)
        return;
    std::lock_guard lock(m_Lock);
    m_Objects.m_NewsHosts.push_back(host);
    // Sorting on each addition keeps the list in name order, which decides the host that
    // DeleteNewsHost promotes to default.
    SortByName(m_Objects.m_NewsHosts);
    MarkChanged();
}

void TConfig::DeleteNewsHost(std::string_view name) {
    std::lock_guard lock(m_Lock);
    auto& hosts = m_Objects.m_NewsHosts;
    const auto it = std::find_if(hosts.begin(), hosts.end(), [name](const auto& h) {
        return platform::SameText(h->m_Name, name);
    });
    if (it != hosts.end()) {
        hosts.erase(it);
        const auto settings = Settings();
        // When the default host goes, the first one left takes over. With hosts "alpha" and "beta"
        // and default "alpha", deleting "alpha" makes "beta" the default, and the groups of
        // "alpha" move to "beta" below.
        if (platform::SameText(settings->m_NNTPDefaultHost, name) && !hosts.empty()) {
            const std::string first = hosts.front()->m_Name;
            ChangeSettings([&](TServerSettings& s) { s.m_NNTPDefaultHost = first; });
        }
    }
    // Fetched again because the settings pointer above still shows the values from before
    // ChangeSettings.
    const std::string defaultHost = Settings()->m_NNTPDefaultHost;
    for (const auto& group : m_Objects.m_Newsgroups)
        if (platform::SameText(group->m_NewsHost, name))
            group->m_NewsHost = defaultHost;
    MarkChanged();
}

std::shared_ptr<TConfigNewsgroup> TConfig::FindNewsgroup(std::string_view name) const {
    std::lock_guard lock(m_Lock);
    for (const auto& group : m_Objects.m_Newsgroups)
        if (platform::SameText(group->m_Name, name))
            return group;
    return nullptr;
}

void TConfig::AddNewsgroup(const std::shared_ptr<TConfigNewsgroup>& group) {
    if (!group)
        return;
    std::lock_guard lock(m_Lock);
    m_Objects.m_Newsgroups.push_back(group);
    SortByName(m_Objects.m_Newsgroups);
    MarkChanged();
}

// A group without settings of its own gets the shared default object, so changing what is returned
// may affect other groups as well. An unknown name gives null and not the default.
std::shared_ptr<TConfigNewsgroup> TConfig::GetNewsgroupSettings(std::string_view name) const {
    std::lock_guard lock(m_Lock);
    const auto group = FindNewsgroup(name);
    if (!group)
        return nullptr;
    return group->HasOwnSettings() ? group : m_Objects.m_NewsgroupDefault;
}

void TConfig::DeleteNewsgroup(std::string_view name) {
    std::lock_guard lock(m_Lock);
    auto& groups = m_Objects.m_Newsgroups;
    const auto it = std::find_if(groups.begin(), groups.end(), [name](const auto& g) {
        return platform::SameText(g->m_Name, name);
    });
    if (it != groups.end()) {
        // The volume goes before the entry is erased, because its path is built from the name held
        // in that entry.
        if (m_Env.m_DeleteVolume)
            m_Env.m_DeleteVolume("news\\groups\\" + (*it)->m_Name + "\\");
        groups.erase(it);
    }
    MarkChanged();
}

// Walks the groups as a ring and gives an empty text when the next one is start again. With a, b,
// c and start b, the calls give c for b, a for c, and then an empty text for a.
std::string TConfig::NextNewsgroupName(std::string_view start, std::string_view current) const {
    std::lock_guard lock(m_Lock);
    const auto& groups = m_Objects.m_Newsgroups;
    if (groups.empty())
        return {};
    // Stays 0 when current is not in the list, so the walk goes on from the first group.
    std::size_t next = 0;
    for (std::size_t i = 0; i < groups.size(); ++i) {
        if (platform::SameText(groups[i]->m_Name, current)) {
            next = (i + 1) % groups.size();
            break;
        }
    }
    const std::string& name = groups[next]->m_Name;
    return platform::SameText(name, start) ? std::string() : name;
}

// ---- Users, groups, other objects --------------------------------------------------------------

int TConfig::AddUser(const std::shared_ptr<TConfigUser>& user) {
    std::lock_guard lock(m_Lock);
    auto& users = m_Objects.m_Users;
    // The administrator and guest ids are refused even when no user in the list has them.
    auto taken = [&](std::int32_t id) {
        return id == kAdministratorId || id == kGuestId ||
               std::any_of(users.begin(), users.end(),
                           [id](const auto& u) { return u->m_Id == id; });
    };
    // Draws new ids until one is free, so an imported or copied user may end up with another id
    // than it came with. The user must not be null.
    while (taken(user->m_Id))
        user->m_Id = TConfigUser::NewUserId();
    users.push_back(user);
    MarkChanged();
    // The position of the new user in the list, which is its last place.
    return static_cast<int>(users.size()) - 1;
}

std::shared_ptr<TConfigUser> TConfig::GuestUser() const {
    std::lock_guard lock(m_Lock);
    return m_Objects.m_GuestUser;
}

std::shared_ptr<TMailGroup> TConfig::MailGroupRoot() const {
    std::lock_guard lock(m_Lock);
    return m_Objects.m_MailGroupRoot;
}

std::shared_ptr<TMailGroup> TConfig::FindMailGroup(std::int32_t id) const {
    std::lock_guard lock(m_Lock);
    return m_Objects.m_MailGroupRoot->FindById(id);
}

std::shared_ptr<TMailGroup> TConfig::CreateMailGroup(const std::shared_ptr<TMailGroup>& parent) {
    std::lock_guard lock(m_Lock);
    // Without a parent the group is placed directly below the root.
    auto group = TMailGroup::CreateChild(parent ? parent : m_Objects.m_MailGroupRoot);
    MarkChanged();
    return group;
}

bool TConfig::MoveMailGroup(const std::shared_ptr<TMailGroup>& group,
                            const std::shared_ptr<TMailGroup>& newParent) {
    if (!group)
        return false;
    std::lock_guard lock(m_Lock);
    // A refused move changes nothing, so it is not counted as a change either.
    if (!group->MoveTo(newParent))
        return false;
    MarkChanged();
    return true;
}

std::shared_ptr<TConfigPOP3> TConfig::FindPOP3Account(std::string_view account) const {
    std::lock_guard lock(m_Lock);
    for (const auto& p : m_Objects.m_POP3Accounts)
        if (platform::SameText(p->m_Account, account))
            return p;
    return nullptr;
}

std::shared_ptr<TConfigCrawler> TConfig::FindCrawler(std::string_view name) const {
    std::lock_guard lock(m_Lock);
    for (const auto& c : m_Objects.m_Crawlers)
        if (c->m_Name == name)
            return c;
    return nullptr;
}

bool TConfig::IsSyncTime(TDateTime when) const {
    std::lock_guard lock(m_Lock);
    // Without a network sync object no time is a sync time.
    return m_Objects.m_NetworkSync && m_Objects.m_NetworkSync->IsSyncTime(when);
}

void TConfig::SetDefaultButtons() {
    std::lock_guard lock(m_Lock);
    m_Objects.m_ButtonBar = DefaultButtonBar();
    MarkChanged();
}

// ---- Registry values ---------------------------------------------------------------------------

void ReadConfigRegistryValues(TConfig& config) {
    ReadConfigRegistryValues(config, platform::TRegistryStore::Default());
}

void ReadConfigRegistryValues(TConfig& config,
                              const std::shared_ptr<platform::TRegistryStore>& store) {
    // These formats stand unless the registry has a value of its own, each one separately.
    std::string dateFormat = kShortDateFormat;
    std::string timeFormat = kShortTimeFormat;
    try {
        platform::TRegistry registry(store, platform::HKEY_LOCAL_MACHINE);
        // The false keeps a missing key from being created; nothing is then read or written.
        if (registry.OpenKey(platform::kProductKey, false)) {
            if (auto date = registry.QueryString("LocalDateFormat"))
                dateFormat = *date;
            if (auto time = registry.QueryString("LocalTimeFormat"))
                timeFormat = *time;
            // A missing value is written with the figure in force, so that it can be found and
            // edited in the registry later.
            if (auto bytes = registry.QueryDWord("MinimumDiskspace"))
                config.SetMinimumDiskspace(static_cast<std::int32_t>(*bytes));
            else
                registry.WriteInteger("MinimumDiskspace", config.MinimumDiskspace());
        }
    } catch (const std::exception& e) {
        StorageLogException(e.what(), "Reading the registry values of the configuration");
    }
    // Outside the try block, so formats are set even when the registry fails: those already read,
    // and the defaults for the rest.
    SetLocalFormats(dateFormat, timeFormat);
}

} // namespace vorlix::storage
