// config.h - the configuration database (TConfig): every server-wide setting and every
// configuration object, loaded from "configuration\system" below the database directory or
// built from defaults, saved atomically, and shared by every thread of the server.
//
// Life cycle. Defaults are built only when "configuration\system" is missing (and no damaged
// stream was set aside before). A stream that cannot be read or whose version is refused is
// never replaced silently: it is moved to "configuration\system.bad" and the copy of the last
// good load, "configuration\system.ok", is tried; when that fails too the constructor throws
// EConfigInvalid with the reason and the program ends with a non-zero exit code. A save
// writes "configuration\system_work", fsyncs it, copies the previous stream to
// "configuration\system." + build and renames the work file over "configuration\system", so a
// crash at any point leaves a complete stream. Files are 0600 and folders 0700.
//
// A new database gets a random password for the built-in "admin", announced once on standard
// error and kept in "configuration\adminpassword" (0600); it never goes to the log. A user with
// an empty password cannot log in.
//
// Threads. The configuration lock (re-entrant) guards the object lists, save and the tree's
// shape. The plain settings are an immutable snapshot: Settings() gives a consistent copy to
// any thread, ChangeSettings swaps a new one. Objects are handed out by shared_ptr, so a
// delete never frees one under a thread that still uses it. Lock order: the configuration
// lock before a mailslot's lock; a thread that holds a mailslot's lock calls nothing here that
// takes the configuration lock unless it took that lock first.
//
// Unique names come from a live counter (SerialCounter) drawn without the lock. The counter is
// handed out in blocks: before the first value of a block is used, the block's end is written
// durably to "configuration\serial", and every load starts the counter at that end (and at
// least kSerialMargin above the value in the stream), so no name is drawn twice, whatever the
// crash. The queries of the barring, routing, user and schedule families
// are built in configqueries.cpp; the message helpers reach this object through the adapter
// of configqueries.h.
#pragma once

#include "storage/configmailslot.h"
#include "storage/configproperty.h"
#include "storage/configstream.h"

#include "platform/registry.h"
#include "platform/stringlist.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace vorlix::storage {

class TConfig;
class TMailMessage;

// What the configuration needs from the rest of the program, filled in at start-up. Every
// member may stay empty; tests fill in what they observe.
struct TConfigEnvironment {
    // The server's shut-down flag: while it is set, Save writes nothing.
    std::function<bool()> m_ShuttingDown;
    // Suffix of the backup copy "configuration\system." + build (default: the part of the
    // program's version text after its last ".").
    std::string m_Build;
    // Host folder of the program with its final separator (default: the executable's folder).
    std::string m_ProgramFolder;
    // The archive store's cache bound, set after every load from AFSCacheCount (default:
    // SetAFSCacheCount).
    std::function<void(std::int32_t)> m_SetStoreCacheBound;
    // Deletes a store volume ("mail\inbox\" + name + "\", "news\groups\" + name + "\").
    std::function<void(const std::string& volume)> m_DeleteVolume;
    // Renames a store volume ("mail\inbox\" + old + "\") to a new name; false when it could
    // not (store files of the new name exist), and then nothing was renamed.
    std::function<bool(const std::string& volume, const std::string& newName)> m_RenameVolume;
    // Reads the registry values at the end of a load of a stored stream.
    std::function<void(TConfig&)> m_ReadRegistryValues;
    // Asks the console to rebuild its mail tree.
    std::function<void()> m_RebuildMailTree;
    // Asks "...do you wish to clear it?" for a stream of a refused version; empty on a
    // headless server, where the rule for damaged streams answers instead. Yes moves the
    // stream aside and builds the defaults; No fails with "Failed to load configuration".
    std::function<bool(const std::string& question)> m_ConfirmClear;
    // Tells the person starting the server the new administrator password (default: one line
    // on standard error). Never logged.
    std::function<void(const std::string& password, const std::string& file)> m_AnnouncePassword;
    // A schedule's next event time (start-up installs TSchedule::NextEventTime, which may
    // store back a corrected interval), given whether mail waits, whether high-priority mail
    // waits, the last-online time and the time after which to look. Empty: GetNextSchedule
    // finds no schedule.
    std::function<TDateTime(TSchedule& schedule, bool mailWaiting, bool highPriorityWaiting,
                            TDateTime lastOnline, TDateTime after)>
        m_NextEventTime;
};

// One choice of the console's owner box: a user's description and id.
struct TUserChoice {
    std::string m_Description;
    std::int32_t m_Id = 0;
};

class TConfig {
public:
    // Relative names of the configuration files.
    static constexpr const char* kSystemFile = "configuration\\system";
    static constexpr const char* kWorkFile = "configuration\\system_work";
    static constexpr const char* kOkFile = "configuration\\system.ok";
    static constexpr const char* kBadFile = "configuration\\system.bad";
    // The end of the block of unique-name counter values reserved last (decimal text).
    static constexpr const char* kSerialFile = "configuration\\serial";
    static constexpr const char* kPasswordFile = "configuration\\adminpassword";
    static constexpr const char* kUnsupportedQuestion =
        "The configuration structure in this database is not supported, do you wish to clear it?";

    // Loads the configuration of the database directory (a host folder), or builds and writes the
    // defaults when it has none. Throws EConfigInvalid when a stored configuration cannot be used.
    explicit TConfig(std::string databaseRoot, TConfigEnvironment environment = {});
    ~TConfig();
    TConfig(const TConfig&) = delete;
    TConfig& operator=(const TConfig&) = delete;

    const std::string& DatabaseRoot() const { return m_Root; }
    // The host path of a name below the database directory ("configuration\system").
    std::string HostPath(std::string_view relative) const;
    // The backup copy of the previous stream: "configuration\system." + build.
    std::string BackupFile() const;

    // ---- Saving and change tracking ----
    // Writes the stream and keeps the backup copy; false (logged) when nothing was written.
    bool Save(bool flag = false);
    // The periodic save of the online cycle: saves when changed or every 10 minutes, then
    // gives every mailslot its own periodic save.
    void SaveIfDue();
    void MarkChanged();
    // True when "configuration\system" matches memory.
    bool Saved() const;
    void SetListChanged(std::int32_t value) { m_ListChanged.store(value); }
    std::int32_t ListChanged() const { return m_ListChanged.load(); }
    void RefreshConsoleIfListChanged();

    // ---- Settings ----
    std::shared_ptr<const TServerSettings> Settings() const;
    // Changes settings under the lock: a copy is changed and swapped in, and the configuration
    // is marked changed.
    void ChangeSettings(const std::function<void(TServerSettings&)>& change);
    std::int32_t MinimumDiskspace() const { return m_MinimumDiskspace.load(); }
    void SetMinimumDiskspace(std::int32_t bytes) { m_MinimumDiskspace.store(bytes); }
    TDateTime LastDiskSpaceWarning() const { return m_LastDiskSpaceWarning.load(); }
    void SetLastDiskSpaceWarning(TDateTime when) { m_LastDiskSpaceWarning.store(when); }

    // ---- Mailslots (names kept in lower case; found ignoring case) ----
    std::shared_ptr<TConfigMailslot> FindMailslot(std::string_view name) const;
    // Hands back a found mailslot: writes its own file when due (unless it was deleted).
    void ReleaseMailslot(const std::shared_ptr<TConfigMailslot>& mailslot);
    std::string GetMailslotDescription(std::string_view name) const;
    // Adds it under its (lower-cased) name and writes its own file at once. False, and
    // nothing added, when a mailslot of that name exists.
    bool AddMailslot(const std::shared_ptr<TConfigMailslot>& mailslot);
    // False when the old name is unknown, another mailslot has the new name or the store could
    // not take the new name (nothing is changed then: the mailbox keeps its mail). Otherwise the
    // store, the own file and the template files take the new name, and the configuration is
    // saved so that its list of names follows.
    bool RenameMailslot(std::string_view oldName, std::string_view newName);
    void DeleteMailslot(std::string_view name);
    std::vector<std::string> MailslotNames() const;
    std::vector<std::shared_ptr<TConfigMailslot>> Mailslots() const;

    // ---- News ----
    std::shared_ptr<TConfigNewsHost> FindNewsHost(std::string_view name) const;
    void AddNewsHost(const std::shared_ptr<TConfigNewsHost>& host);
    void DeleteNewsHost(std::string_view name);
    std::shared_ptr<TConfigNewsgroup> FindNewsgroup(std::string_view name) const;
    void AddNewsgroup(const std::shared_ptr<TConfigNewsgroup>& group);
    // The named group when it has its own settings, else NewsgroupDefault; null when unknown.
    std::shared_ptr<TConfigNewsgroup> GetNewsgroupSettings(std::string_view name) const;
    void DeleteNewsgroup(std::string_view name);
    // The group after `current` (the first when current is unknown), wrapping; empty when that
    // is `start` or there are no groups.
    std::string NextNewsgroupName(std::string_view start, std::string_view current) const;

    // ---- Users ----
    // Appends a user; its id is replaced by a new one when it is 0, -1 or already taken.
    // Returns its index.
    int AddUser(const std::shared_ptr<TConfigUser>& user);
    std::shared_ptr<TConfigUser> GuestUser() const;
    // A private copy of a user of the configuration (TConfigUser::CreateCopy), made under the
    // lock; a session keeps it for as long as it needs the user.
    TConfigUser CopyUser(const TConfigUser& user) const;
    // A user's property paths ("prefs/" + key) under the lock; a change marks the
    // configuration changed.
    std::string GetUserProperty(const TConfigUser& user, std::string_view path) const;
    void SetUserProperty(TConfigUser& user, std::string_view path, std::string_view value);

    // ---- System-variable paths (configproperty.cpp) ----
    // The value at a "sys/", "/sys/" or "/" path as text; empty when the path names nothing.
    std::string GetProperty(std::string_view path, TPropertyCaller caller);
    // Sets the value at a "sys/" path, or runs the command it names. A path that names nothing
    // (an unknown user, mailslot or schedule among them), or a value the field cannot take,
    // changes nothing; nothing is reported.
    void SetProperty(std::string_view path, std::string_view value, TPropertyCaller caller);

    // ---- Mail groups ----
    std::shared_ptr<TMailGroup> MailGroupRoot() const;
    std::shared_ptr<TMailGroup> FindMailGroup(std::int32_t id) const;
    std::shared_ptr<TMailGroup> CreateMailGroup(const std::shared_ptr<TMailGroup>& parent);
    // Refused (false) for the root and below the group itself or one of its descendants.
    bool MoveMailGroup(const std::shared_ptr<TMailGroup>& group,
                       const std::shared_ptr<TMailGroup>& newParent);

    // ---- Other objects ----
    std::shared_ptr<TConfigPOP3> FindPOP3Account(std::string_view account) const;
    std::shared_ptr<TConfigCrawler> FindCrawler(std::string_view name) const;
    // The network-synchronisation grid's answer for a local date-time, under the lock.
    bool IsSyncTime(TDateTime when) const;
    void SetDefaultButtons();
    // Offers the event (a message stage 0..6 with its message; kAutoScriptCycle from the
    // online cycle, kAutoScriptConnected and kAutoScriptDisconnected from the dial-up, without
    // one) to each automatic script in order (TAutoScript::Trigger) and stops at the first that
    // takes the message; true when one did. Walks a snapshot of the list, so the list may be
    // replaced meanwhile. Any thread.
    bool RunAutoScripts(int event, TMailMessage* message);
    // Runs fn with the object lists under the configuration lock (read or change them; call
    // MarkChanged after a change).
    template <class F> decltype(auto) WithObjects(F&& fn) {
        std::lock_guard lock(m_Lock);
        return fn(m_Objects);
    }
    template <class F> decltype(auto) WithObjects(F&& fn) const {
        std::lock_guard lock(m_Lock);
        return fn(static_cast<const TConfigObjects&>(m_Objects));
    }

    // ---- The installation wizard's profile (configprofile.cpp) ----
    // The key under HKEY_LOCAL_MACHINE where the wizard leaves its profile for the next start.
    static constexpr const char* kInstallWizardKey =
        "\\Software\\Falmere Technologies\\Vorlix!\\InstallWizard";
    // Applies the profile, when the key exists, to the settings and objects, deletes the key
    // (the profile holds passwords in the clear and takes effect once), then saves the
    // configuration, also when there was no profile.
    void ApplyInstallWizardProfile();
    void ApplyInstallWizardProfile(const std::shared_ptr<platform::TRegistryStore>& store);

    // ---- INI export and import (configexport.cpp) ----
    // Writes the settings and every object the INI form carries into the file, under the
    // configuration lock. An existing file is read first and keeps the sections and keys the
    // export does not write; the file is made readable by the server's user only and replaced
    // atomically. Passwords are in the INI password form (hidden, not encrypted). Throws
    // std::system_error when the file cannot be read or written; it is then as it was.
    void ExportToINIFile(const std::string& fileName);
    // Reads the settings and rebuilds the object lists from such a file, under the
    // configuration lock. Everything is read first and swapped in whole: a file that does not
    // exist or cannot be read throws EConfigInvalid and changes nothing. Settings the file
    // does not carry keep their values; mailslots it does not name leave the list, their
    // files stay on disk. Passwords are checked against the file's own LocalHost. The file is
    // never written, and the configuration is not saved: the caller saves it.
    void ImportFromINIFile(const std::string& fileName);

    // ---- The stream ----
    // The stream as a save would write it now (also gives every mailslot its periodic save).
    std::string SaveToStream();
    // Everything the stream holds, as it stands (objects shared, not copied).
    TConfigStreamData Snapshot() const;

    // The configuration lock, for callers that need several operations in one step.
    std::recursive_mutex& Lock() const { return m_Lock; }

    // ---- Mailslot names ----
    // The name made unique among the mailslots: its last two characters, when they are a
    // number, are counted up (else "01", "02", ... is appended) until no mailslot has it;
    // "box" gives "box01", "box07" "box08", "box99" "box100".
    void MakeUniqueMailslotName(std::string& name) const;
    // The same numbering, until no group of the mail-group tree has the name (ignoring case).
    void MakeUniqueMailGroupName(std::string& name) const;
    // Whether a report of the kind bits is enabled: 0x1 barring, 0x20 dial-up, 0x2 delivery
    // failures of the server; for 0x8 and 0x10 the named mailslot's own report.
    bool IsReportEnabled(std::uint32_t kinds, std::string_view mailslotName) const;

    // ---- Queries (configqueries.cpp) ----
    // "%s <postmaster@%s>" of ServerName and LocalHost.
    std::string GetPostmasterAddress() const;
    // A new unique name (host initials, hours mod 10,000, the counter in hexadecimal); the
    // counter goes up by one. Never the same twice, across restarts and crashes too (see above).
    std::string MakeUniqueId();
    // The counter's value, then raised by one (reserved as for MakeUniqueId).
    std::int32_t NextSequenceNumber();
    // The counter as it stands (the live value; a settings snapshot holds the loaded one).
    std::int32_t SerialCounter() const { return m_SerialCounter.load(); }
    static constexpr std::int32_t kSerialMargin = 0x10000;
    // Counter values reserved by one write of "configuration\serial".
    static constexpr std::uint32_t kSerialBlock = 4096;
    // The address matches the barring list (mask list, last matching line decides); a match
    // writes a report line of kind 1 when that report is enabled.
    bool IsSenderBarred(std::string_view address) const;
    bool IsRecipientBarred(std::string_view address) const;
    bool IsOnLocalNetwork(std::string_view address) const;
    // Recipients that only name mailslots' alternative names are replaced by those mailslots.
    void ResolveAliasRecipients(platform::TStrings& recipients) const;
    // Applies the rewriting rules ("pattern=replacement") to every recipient.
    void RewriteRecipients(platform::TStrings& recipients) const;
    // The host of the first routing rule (local table first) that matches; empty when none.
    std::string LookupRoute(std::string_view address) const;
    // The host (in file-name form, "_" for ".") is the host of a local routing rule.
    bool IsLocalRouteHost(std::string_view hostFileName) const;
    bool IsMailToNewsAddress(std::string_view address) const;
    // Adds the mail gateways of the local newsgroups of the list that the article passes, and
    // sets its To field when any was added.
    void GatewayNewsToMail(TMailMessage& message, const platform::TStrings& newsgroups,
                           platform::TStrings& recipients) const;
    std::string NewsHostForOutboxFile(std::string_view fileName) const;
    // The mailslot names (not the excluded one, not the mail and news servers), then the
    // newsgroups that take mail; each list read up to its 257th entry.
    void GetMailslotNames(platform::TStrings& names, std::string_view excluded) const;
    // The user of that name (ignoring case), else the guest; never null.
    std::shared_ptr<TConfigUser> FindUser(std::string_view name) const;
    std::shared_ptr<TConfigUser> FindUserById(std::int32_t id) const;
    // Mailslots the user owned get owner 0; the user leaves Users.
    void RemoveUser(const std::shared_ptr<TConfigUser>& user);
    // A sorted list of owner ids (decimal text) with the number of mailslots of the type each
    // owns as the line's object; every user is listed.
    void CountMailslotsPerOwner(platform::TStringList& owners, std::int32_t type) const;
    // The first user id in text order that owns no mailbox; -1 when every user owns one.
    std::int32_t FindUserWithoutMailbox() const;
    // The choices of the owner box for a mailslot of the type and the index of the given
    // user's choice (0 when not listed): for mailboxes the users owning none, plus the given
    // user; for other types every user.
    std::vector<TUserChoice> ListOwnerChoices(std::int32_t userId, std::int32_t type,
                                              int& selected) const;
    // The user may see the object: an administrator, or public, or protected and logged in,
    // or private and the owner.
    bool CanUserAccess(std::int32_t ownerId, std::int32_t visibility, std::int32_t userId) const;
    bool CanUserAccess(const TConfigMailslot& mailslot, std::int32_t userId) const;
    bool CanUserAccess(const TConfigCrawler& crawler, std::int32_t userId) const;
    // The active schedule due first (the first of equal times); null when schedules are off.
    std::shared_ptr<TSchedule> GetNextSchedule(bool mailWaiting, TDateTime lastOnline,
                                               TDateTime after) const;
    std::string GetRASAccount(std::string_view entry) const;
    std::string GetRASPassword(std::string_view entry) const;
    std::string GetNextRASEntry(std::string_view entry) const;
    void AdvanceRASEntry();
    std::shared_ptr<TConfigFinger> FindFingerClient(std::string_view account) const;
    void DeleteFingerClient(std::string_view account);
    // The INI password form under this configuration's LocalHost.
    std::string ScrambleINIPassword(std::string_view text) const;
    std::string UnscrambleINIPassword(std::string_view text) const;

private:
    void LoadOrCreate();
    void LoadStream(const std::string& bytes);
    // True when POP3 accounts were taken out of old mailbox files.
    bool Install(TConfigStreamData data);
    void RepairAfterLoad();
    void BuildDefaults();
    bool MoveAside();
    bool WriteStream(const std::string& bytes);
    bool IsListed(const std::shared_ptr<TConfigMailslot>& mailslot) const;
    void MoveTemplateFiles(const std::string& oldName, const std::string& newName);
    std::vector<std::shared_ptr<TConfigMailslot>>::const_iterator
    LowerBound(const std::string& key) const;

    std::string m_Root;
    TConfigEnvironment m_Env;

    mutable std::recursive_mutex m_Lock;
    mutable std::mutex m_SettingsLock; // guards the snapshot pointer only
    std::shared_ptr<const TServerSettings> m_Settings;
    TConfigObjects m_Objects;
    std::vector<std::shared_ptr<TConfigMailslot>> m_Mailslots; // sorted by name

    // Saved when the saved sequence has caught up with the change sequence.
    std::atomic<std::uint64_t> m_ChangeSeq{1};
    std::atomic<std::uint64_t> m_SavedSeq{0};
    TDateTime m_LastSaveTime = 0.0;
    std::atomic<std::int32_t> m_ListChanged{0};
    // The live SerialCounter: unique names are drawn from it without the lock.
    std::atomic<std::int32_t> m_SerialCounter{1};
    // The end of the reserved block (values before it may be used); guarded by m_SerialLock,
    // read without it as a hint.
    std::atomic<std::uint32_t> m_SerialEnd{0};
    std::mutex m_SerialLock;
    // Draws the next counter value, reserving a new block first when it is needed.
    std::int32_t DrawSerial();
    // Starts the counter at value, or at the reserved end in "configuration\serial" when that
    // is ahead.
    void StartSerial(std::int32_t value);
    std::atomic<std::int32_t> m_MinimumDiskspace{5242880};
    std::atomic<TDateTime> m_LastDiskSpaceWarning{0.0};
};

// The registry values read at the end of every load of a stored configuration (start-up
// installs this as TConfigEnvironment::m_ReadRegistryValues): the local date and time formats
// become the short formats, replaced by "LocalDateFormat" and "LocalTimeFormat" of the
// product key (platform::kProductKey) under HKEY_LOCAL_MACHINE when present;
// "MinimumDiskspace" sets the setting, or is written there with the current value when
// absent. A key that does not exist is not made.
void ReadConfigRegistryValues(TConfig& config);
void ReadConfigRegistryValues(TConfig& config,
                              const std::shared_ptr<platform::TRegistryStore>& store);

} // namespace vorlix::storage
