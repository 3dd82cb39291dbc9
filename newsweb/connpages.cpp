// connpages.cpp - the active connections page and the mail-slot management page.
#include "newsweb/connpages.h"

#include "newsweb/adminrouter.h"
#include "newsweb/html.h"
#include "platform/stringlist.h"
#include "runtime/listener.h"
#include "runtime/serverobjects.h"
#include "runtime/sockthr.h"
#include "storage/config.h"
#include "storage/configmailgroup.h"
#include "storage/configmailslot.h"
#include "storage/configstream.h"
#include "storage/dates.h"
#include "storage/mailbase.h"
#include "storage/misc.h"
#include "storage/services.h"

#include <cctype>
#include <memory>
#include <optional>
#include <vector>

namespace vorlix::newsweb {
namespace {

using storage::TConfigMailslot;

constexpr const char* kCRLF = "\r\n";
// Address and caption alternate, split by commas. Both pages of this unit hand the same text to
// PageFrame.
constexpr const char* kServerNavigation = "/$/menu,Main&nbsp;Menu,/$/server,System&nbsp;Settings";
constexpr const char* kRule = "<HR SIZE=1 COLOR=black>";
// The bits under which an ordinary user creates slots: mailboxes, mailing lists, archives.
constexpr std::int32_t kPrivCreateMailbox = 0x2;
constexpr std::int32_t kPrivCreateMailingList = 0x8;
constexpr std::int32_t kPrivCreateArchive = 0x10;
// The three bits together make 0x2 + 0x8 + 0x10 = 0x1A. ManageMailslotsPage tests this mask before
// it does any work; MayCreate later tests the single bit that belongs to the slot type asked for.
constexpr std::int32_t kPrivCreateAny =
    kPrivCreateMailbox | kPrivCreateMailingList | kPrivCreateArchive;

// The administrator's test. It lifts the ownership rule in DeleteSlot and the per-type rights in
// MayCreate, and without it ActiveConnectionsPage refuses outright.
bool IsPrivileged(const storage::TConfigUser& user) {
    return user.HasPrivilege(storage::kPrivSystemAdministration);
}

// Builds the refusal as an ordinary page text, so a generator can return it directly. It carries
// the session key and the page path of the request being refused.
std::string Refused(TAdminPageRequest& request) {
    return ApplicationNotVerifiedPage(request.Key(), request.PagePath());
}

// A found mail slot, released when it goes.
class TSlotHold {
public:
    // An empty name is not looked up and leaves the hold empty, so callers test the hold before
    // using Get(). The configuration is kept by reference and must outlive the hold.
    TSlotHold(storage::TConfig& config, const std::string& name) : m_config(config) {
        if (!name.empty())
            m_slot = m_config.FindMailslot(name);
    }
    // Gives back what the constructor found, on every way out of the block, early returns
    // included. That is why the callers need no release of their own.
    ~TSlotHold() {
        if (m_slot)
            m_config.ReleaseMailslot(m_slot);
    }
    // A copy would release the same slot a second time for a single find, so copying is ruled out.
    TSlotHold(const TSlotHold&) = delete;
    TSlotHold& operator=(const TSlotHold&) = delete;
    const std::shared_ptr<TConfigMailslot>& Get() const { return m_slot; }
    explicit operator bool() const { return m_slot != nullptr; }

private:
    storage::TConfig& m_config;
    std::shared_ptr<TConfigMailslot> m_slot;
};

struct TOption {
    std::string Caption;
    std::string Value;
};

// Marks the option whose Value equals selected; when none matches, no option is marked and the
// choice is left to the browser. Values and captions are escaped here, so callers pass them as
// plain text. The name goes in unquoted and unescaped and must be a plain word from the code, not
// text from a request.
std::string OptionSelect(std::string_view name, const std::vector<TOption>& options,
                         std::string_view selected) {
    std::string out = "<SELECT NAME=" + std::string(name) + " SIZE=1>" + kCRLF;
    for (const TOption& option : options) {
        out += "<OPTION VALUE=\"" + HTMLAttribute(option.Value) + "\"" +
               (option.Value == selected ? " selected" : "") + ">" + HTMLEscape(option.Caption) +
               kCRLF;
    }
    return out + "</SELECT>";
}

// ---- connections ----

bool IsPausable(int state) {
    // Rows in these states offer "P" (suspend) in ConnectionRows, where other rows offer "K"
    // (close); ConnectionStateIcon also draws them as services.
    return state == 67 || state == 69;
}

bool IsSuspended(int state) {
    // Rows in these states offer "R" (resume), the counterpart of the "P" offered for 67 and 69.
    return state == 68 || state == 70;
}

// Returns clones, so the captions and the start of a listener can work on them after WithObjects
// has returned. Empty entries are skipped, so a position counts the real services. The page
// numbers its "S" options from this list and RunConnectionCommand indexes the same list, so both
// must keep using this function.
std::vector<std::unique_ptr<storage::TServiceConfig>> ServiceList(const storage::TConfig& config) {
    return config.WithObjects([](const storage::TConfigObjects& objects) {
        std::vector<std::unique_ptr<storage::TServiceConfig>> list;
        if (objects.m_ServiceList) {
            for (const auto& entry : objects.m_ServiceList->m_Items)
                if (entry)
                    list.push_back(entry->Clone());
        }
        return list;
    });
}

// The result is plain text, not HTML: OptionSelect escapes it for the list and
// RunConnectionCommand escapes it for the result line. A mail service on port 25 gives "SMTP -
// Mail Server (25)".
std::string ServiceCaption(const storage::TServiceConfig& service) {
    const std::string& port = service.m_Port;
    switch (storage::GetServiceKind(&service)) {
    case storage::kServiceSMTP:
        return "SMTP - Mail Server (" + port + ")";
    case storage::kServicePOP3:
        return "POP3 - Mailbox Server (" + port + ")";
    case storage::kServiceNNTP:
        return "NNTP - News Server (" + port + ")";
    case storage::kServiceHTTP:
        return "HTTP - Web Server/Proxy (" + port + ")";
    case storage::kServiceGateway:
        return "KA9Q/Pegasus Gateway (" + port + ")";
    case storage::kServiceProxy: {
        // The remote server is a field of the derived class alone. Should the cast fail, the
        // caption shows nothing after the dash instead of reading through a null pointer.
        const auto* tunnel = dynamic_cast<const storage::TProxyServiceConfig*>(&service);
        return "TCP/IP Tunnel Proxy (" + port + " - " + (tunnel ? tunnel->m_RemoteServer : "") +
               ")";
    }
    case storage::kServiceLog:
        return "LOG - Remote Logging Server (" + port + ")";
    case storage::kServiceFinger:
        return "FINGER - User Information Server (" + port + ")";
    default:
        return "(" + port + ")";
    }
}

// Runs a "conn" command; the text of what "S" did (empty for the other letters).
std::string RunConnectionCommand(const std::string& command) {
    // A command is one letter and a number, so a lone letter or an absent field does nothing. "P3"
    // splits into 'P' and "3" and pauses entry 3 of the thread list; "p3" does the same because
    // the letter is upper-cased.
    if (command.size() <= 1)
        return {};
    const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(command[0])));
    const std::string rest = command.substr(1);
    runtime::TThreadList& threads = runtime::ThreadList();
    switch (letter) {
    case 'K':
        // A number that cannot be read becomes 9999, not 0, so a malformed command is not taken
        // for the first row.
        threads.CloseConnection(storage::StrToIntDef(rest, 9999));
        return {};
    case 'P':
        threads.PauseConnection(storage::StrToIntDef(rest, 9999), true);
        return {};
    case 'R':
        threads.PauseConnection(storage::StrToIntDef(rest, 9999), false);
        return {};
    case 'S':
        break;
    default:
        return {};
    }
    storage::TConfig* config = runtime::ServerConfig();
    if (config == nullptr)
        return {};
    const int index = storage::StrToIntDef(rest, 0);
    const auto services = ServiceList(*config);
    // The number comes from the request and the service list may have become shorter since the
    // page was drawn, so it is checked before it is used as an index.
    if (index < 0 || index >= static_cast<int>(services.size()))
        return {};
    const storage::TServiceConfig& service = *services[static_cast<std::size_t>(index)];
    const std::string caption = "<B>" + HTMLEscape(ServiceCaption(service)) + "</B>";
    // Asked first, by the service's identity, so a repeated command reports the running service
    // and does not try to start a second listener.
    if (runtime::IsServiceRunning(service.m_IdentityId))
        return caption + " is already running.";
    return runtime::StartServiceListener(service) ? caption + " started."
                                                  : caption + " could not be started.";
}

std::string ConnectionRows(const std::string& key) {
    std::string rows;
    runtime::TThreadList& threads = runtime::ThreadList();
    // The list has no count here: the loop ends when GetRecord has no entry for i. The same i goes
    // into the row's link, as "K0" for the first row, and comes back as the index
    // RunConnectionCommand uses.
    for (int i = 0;; ++i) {
        runtime::TThreadListRecord record;
        if (!threads.GetRecord(i, record))
            break;
        // A status may hold two texts split at its first '|': "Mail|Waiting" shows "Mail" as the
        // description and "Waiting" as the status. Without a bar, substr(0, npos) takes the whole
        // text as the description and the status cell stays empty.
        const std::size_t bar = record.status.find('|');
        const std::string description = record.status.substr(0, bar);
        const std::string status =
            bar == std::string::npos ? std::string() : record.status.substr(bar + 1);
        // Closing is the default action; the two tests below replace picture, letter and hint
        // together, so the three must stay in step.
        const char* image = "/sys/img/close.gif";
        const char* letter = "K";
        const char* hint = "Close this connection";
        if (IsPausable(record.state)) {
            image = "/sys/img/pause.gif";
            letter = "P";
            hint = "Suspend this service";
        } else if (IsSuspended(record.state)) {
            image = "/sys/img/resume.gif";
            letter = "R";
            hint = "Resume this service";
        }
        const std::string action =
            Link(SetParam("/$/activeconnections", "conn", letter + std::to_string(i)), key, "",
                 hint, Image(image, 0));
        rows += Row("", Cell("", Image(ConnectionStateIcon(record.state), 9)) +
                            Cell("", HTMLEscape(description)) + Cell("", HTMLEscape(status)) +
                            Cell("", HTMLEscape(record.peer)) +
                            Cell("", HTMLEscape(storage::FormatLocalDateTime(record.startTime))) +
                            Cell("", action));
    }
    return rows;
}

// ---- mail slots ----

bool IsManagedType(std::int32_t type) {
    // The types this page creates, lists and deletes. CreateForm, DeleteForm, CreateSlot and
    // DeleteSlot all depend on this test, so a new type belongs here and in CreateRightOf as well.
    return type == TConfigMailslot::kMailbox || type == TConfigMailslot::kMailingList ||
           type == TConfigMailslot::kArchive;
}

std::int32_t CreateRightOf(std::int32_t type) {
    switch (type) {
    case TConfigMailslot::kMailbox:
        return kPrivCreateMailbox;
    case TConfigMailslot::kMailingList:
        return kPrivCreateMailingList;
    case TConfigMailslot::kArchive:
        return kPrivCreateArchive;
    default:
        return 0;
    }
}

bool MayCreate(const storage::TConfigUser& user, std::int32_t type) {
    // This test comes before the rights, so even an administrator cannot create another type here,
    // and the 0 that CreateRightOf gives for such a type is not put to HasPrivilege.
    if (!IsManagedType(type))
        return false;
    return IsPrivileged(user) || user.HasPrivilege(CreateRightOf(type));
}

std::string CouldNotCreate(const std::string& name) {
    return "Could not create mailslot <B>" + HTMLEscape(name) + "</B>";
}

// Creates the slot the request asks for; the result line, or nullopt when the user may not.
std::optional<std::string> CreateSlot(TAdminPageRequest& request, storage::TConfig& config) {
    const storage::TConfigUser& user = request.User();
    const bool privileged = IsPrivileged(user);
    // A missing or unreadable type counts as 4, the value CreateForm preselects. Any other number
    // is left for MayCreate to judge.
    const std::int32_t type = storage::StrToIntDef(request.Field("objecttype"), 4);
    const std::string name = CleanSlotName(request.Field("slotname"));
    // An administrator fails this test only because of the type, so he gets a result line on the
    // normal page. For an ordinary user it is a question of rights, and nullopt makes
    // ManageMailslotsPage refuse the request.
    if (!MayCreate(user, type))
        return privileged ? std::optional<std::string>(CouldNotCreate(name)) : std::nullopt;
    // An ordinary user always owns what he creates; an administrator names a configured user.
    std::int32_t owner = user.m_Id;
    // The posted owner is read for an administrator alone; from an ordinary user it is ignored,
    // whatever was sent. The id must belong to a configured user, or the slot would have an owner
    // who does not exist.
    if (privileged) {
        owner = storage::StrToIntDef(request.Field("username"), 0);
        if (!config.FindUserById(owner))
            return CouldNotCreate(name);
    }
    if (type == TConfigMailslot::kMailbox) {
        platform::TStringList owners;
        config.CountMailslotsPerOwner(owners, TConfigMailslot::kMailbox);
        int index = 0;
        // The list is searched by the owner's id as text and the number stored beside it is the
        // count of mailboxes. If user 7 already owns one, the count 1 is above 0 and a second
        // mailbox is turned down, also when an administrator asks. Mailing lists and archives skip
        // this limit.
        if (owners.Find(std::to_string(owner), index) && owners.GetObject(index) > 0) {
            return std::string("The specified user has already reached their limit for mailbox "
                               "ownership.  Consider creating an archive instead");
        }
    }
    // The cleaned name still has to make a name the server takes from outside ("." first, or
    // nothing left, would not).
    if (!storage::IsCreatableMailboxName(name))
        return CouldNotCreate(name);
    std::int32_t visibility = storage::StrToIntDef(request.Field("visibility"), 0);
    // A value outside 0 to 2 falls back to 0, the private setting, so a bad number does not make
    // the slot more visible than intended.
    if (visibility < 0 || visibility > 2)
        visibility = 0;
    const std::string groupName = request.Field("group");
    const std::int32_t groupId = config.WithObjects([&](const storage::TConfigObjects&) {
        const auto root = config.MailGroupRoot();
        if (!root)
            return std::int32_t{0};
        // An empty or unknown group name puts the slot in the root group instead of failing the
        // request; the id is 0 when there is no root at all.
        const auto group = groupName.empty() ? nullptr : root->FindByName(groupName);
        return group ? group->m_Id : root->m_Id;
    });

    // The name is stored in lower case: "Sales-Team" becomes "sales-team".
    auto slot = std::make_shared<TConfigMailslot>(storage::LowerCase(name));
    slot->m_ObjectType = type;
    slot->m_UserOwner = owner;
    slot->m_Visibility = visibility;
    slot->SetMailGroup(groupId);
    {
        // A name in use gives way to a free one; a free name is kept as typed.
        const TSlotHold existing(config, slot->Name());
        if (existing)
            slot->MakeNameUnique(config);
    }
    // Read after MakeNameUnique, which may have changed the name. The check, the link and the
    // result line below must use this one and not the name that was typed.
    const std::string finalName = slot->Name();
    config.AddMailslot(slot);
    {
        const TSlotHold found(config, finalName);
        // Success is judged by looking the name up again. It must lead to this very object:
        // another slot under the same name would mean that the new one was not added.
        if (!found || found.Get() != slot)
            return CouldNotCreate(finalName);
    }
    const char* label = "Mailbox ";
    const char* page = "/$/configmailbox";
    const char* hint = "Configure this mailbox";
    if (type == TConfigMailslot::kMailingList) {
        label = "Mailing List ";
        page = "/$/configlist";
        hint = "Configure this mailing list";
    } else if (type == TConfigMailslot::kArchive) {
        label = "Archive ";
        page = "/$/configarchive";
        hint = "Configure this archive";
    }
    return label +
           Link(SetParam(page, "slot", finalName), request.Key(), "", hint, HTMLEscape(finalName)) +
           " created.";
}

// Deletes the slot the request names; the result line (empty when nothing went), or nullopt
// when the user may not.
std::optional<std::string> DeleteSlot(TAdminPageRequest& request, storage::TConfig& config) {
    const storage::TConfigUser& user = request.User();
    const std::string name = CleanSlotName(request.Field("slotname"));
    // An empty name is what the blank first entry of DeleteForm posts. It ends without a message
    // and without a refusal.
    if (name.empty())
        return std::string();
    {
        const TSlotHold found(config, name);
        if (!found)
            return std::string();
        const bool owner = found.Get()->UserOwner() == user.m_Id;
        // Checked again here although DeleteForm lists only slots the user may delete, because a
        // request can name any slot.
        if (!IsPrivileged(user) && !owner)
            return std::nullopt;
        // The postmaster's mailbox, the servers and other special slots are not this page's.
        if (!IsManagedType(found.Get()->ObjectType()))
            return IsPrivileged(user) ? std::optional<std::string>(std::string()) : std::nullopt;
    }
    // The hold above ended with its block, so this function no longer holds the slot when it is
    // deleted.
    config.DeleteMailslot(name);
    // The outcome is read by a new lookup. A slot that can still be found gives an empty result,
    // so no deletion is reported that did not happen.
    const TSlotHold still(config, name);
    if (still)
        return std::string();
    return "Mail slot <B>" + HTMLEscape(name) + "</B> deleted";
}

std::string CreateForm(TAdminPageRequest& request, storage::TConfig& config) {
    const storage::TConfigUser& user = request.User();
    const bool privileged = IsPrivileged(user);
    std::vector<TOption> types;
    // Offers just the types MayCreate would accept, so a user with the mailbox right alone sees
    // one entry. CreateSlot makes the same test again on what is posted.
    for (const auto& [caption, type] : {std::pair{"Mailbox", TConfigMailslot::kMailbox},
                                        std::pair{"Mailing List", TConfigMailslot::kMailingList},
                                        std::pair{"Archive", TConfigMailslot::kArchive}}) {
        if (MayCreate(user, type))
            types.push_back({caption, std::to_string(type)});
    }
    const std::vector<TOption> visibilities = {{"Public (Everyone)", "2"},
                                               {"Protected (Only local users)", "1"},
                                               {"Private (Only listed owner)", "0"}};
    std::vector<TOption> groups;
    config.WithObjects([&](const storage::TConfigObjects&) {
        const auto root = config.MailGroupRoot();
        if (!root)
            return;
        std::vector<std::shared_ptr<storage::TMailGroup>> list;
        root->CollectGroups(list);
        // The option's value is the group's name, not its id, because CreateSlot finds the group
        // by name.
        for (const auto& group : list)
            groups.push_back({group->m_Description + " (" + group->m_Name + ")", group->m_Name});
    });
    std::vector<TOption> owners;
    std::string selectedOwner = "0";
    if (privileged) {
        config.WithObjects([&](const storage::TConfigObjects& objects) {
            for (const auto& each : objects.m_Users)
                if (each)
                    owners.push_back({each->m_Description + " (" + each->m_Name + ")",
                                      std::to_string(each->m_Id)});
        });
    } else {
        // An ordinary user sees himself as the single owner. The list merely informs him, since
        // CreateSlot takes his own id without reading this field.
        owners.push_back(
            {user.m_Description + " (" + user.m_Name + ")", std::to_string(user.m_Id)});
        selectedOwner = std::to_string(user.m_Id);
    }
    const std::string contents =
        "Mail slot name: <INPUT TYPE=text NAME=slotname SIZE=20 MAXLENGTH=64><BR>" +
        std::string(kCRLF) + "Slot Type: " + OptionSelect("objecttype", types, "4") +
        "&nbsp;&nbsp;&nbsp;Directory Visibility: " + OptionSelect("visibility", visibilities, "0") +
        "<BR>" + kCRLF + "Mail Group: " + OptionSelect("group", groups, "Root") + "<BR>" + kCRLF +
        "Mail Slot Owner: " + OptionSelect("username", owners, selectedOwner) + "<P>" + kCRLF +
        SubmitButton("submit", "Create Mail Slot") + " " + ResetButton();
    return FormBlock("POST", "/$/managemailslots?command=create", request.Key(), contents, "_top");
}

std::string DeleteForm(TAdminPageRequest& request, storage::TConfig& config) {
    const storage::TConfigUser& user = request.User();
    const bool privileged = IsPrivileged(user);
    // The blank entry comes first and is the one marked as selected, so pressing Delete without
    // choosing a slot deletes nothing.
    std::vector<TOption> slots = {{"", ""}};
    for (const auto& slot : config.Mailslots()) {
        if (!IsManagedType(slot->ObjectType()))
            continue;
        // The same two conditions as in DeleteSlot, managed type and ownership, decide what is
        // listed; a change to one place needs the other.
        if (!privileged && slot->UserOwner() != user.m_Id)
            continue;
        const std::string name = slot->Name();
        slots.push_back({slot->Description() + " [" + name + "]", name});
    }
    const std::string contents = "Mail Slot: " + OptionSelect("slotname", slots, "") + "<P>" +
                                 kCRLF + SubmitButton("submit", "Delete") + " " + ResetButton();
    return FormBlock("POST", "/$/managemailslots?command=delete", request.Key(), contents, "_top");
}

} // namespace

std::string CleanSlotName(std::string_view text) {
    // Unwanted characters are dropped, not reported: "Sales Team!" becomes "SalesTeam", and text
    // without a permitted character becomes empty, so callers must expect an empty name. The
    // ranges are written out so that the result does not depend on the locale and bytes outside
    // ASCII fall away.
    std::string name;
    for (const char c : text) {
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
            c == '-' || c == '.' || c == '_')
            name += c;
    }
    return name;
}

std::string ConnectionStateIcon(int state) {
    // The service states are tested first, then the suspended ones, and whatever is left counts as
    // a connection. State 24 gives the service picture, 70 the suspended one, and 43, the
    // administrator's own session, the connection one.
    if ((state >= 21 && state <= 26) || state == 41 || state == 44 || state == 45 ||
        IsPausable(state))
        return "/sys/img/service.gif";
    if (IsSuspended(state))
        return "/sys/img/suspsvc.gif";
    return "/sys/img/conn.gif";
}

std::string ActiveConnectionsPage(TAdminPageRequest& request) {
    if (!IsPrivileged(request.User()))
        return Refused(request);
    storage::TConfig* config = runtime::ServerConfig();
    // An empty page text makes the router answer "Application not found".
    if (config == nullptr)
        return {};
    const std::string& key = request.Key();
    // Runs before the rows are built, so the table already reflects a connection just closed,
    // paused or resumed. The result is finished HTML with its caption escaped, and goes into the
    // body as it is.
    const std::string result = RunConnectionCommand(request.Field("conn"));

    // The address has no "conn" parameter, so refreshing does not repeat the last command.
    const std::string refresh =
        Link("/$/activeconnections", key, "", "Update this page", "Refresh");
    std::string rows =
        Row("", Cell("", "") + Cell("", "<B>Description</B>") + Cell("", "<B>Status</B>") +
                    Cell("", "<B>Connected to</B>") + Cell("", "<B>Started</B>") + Cell("", "")) +
        Row("",
            "<TD></TD><TD COLSPAN=4><HR SIZE=1 COLOR=black></TD><TD></TD>" + std::string(kCRLF)) +
        ConnectionRows(key);

    std::vector<TOption> services;
    const auto list = ServiceList(*config);
    // The option's value is itself a command: the third service has "S2". The list posts it under
    // the name "conn", so starting a service takes the same way as the links in the rows.
    for (std::size_t i = 0; i < list.size(); ++i)
        services.push_back({ServiceCaption(*list[i]), "S" + std::to_string(i)});
    const std::string start = FormBlock(
        "POST", "/$/activeconnections", key,
        SubmitButton("submit", "Start Service") + " " + OptionSelect("conn", services, ""), "_top");

    std::string body = PageHeading("Active Connections", "Services currently operating", refresh);
    if (!result.empty())
        body += result + "<P>" + kCRLF;
    body += Table("WIDTH=\"100%\"", rows) + "<P>" + kCRLF + start + PageFooter();
    return PageFrame(key, "Active Connections", kServerNavigation, body);
}

std::string ManageMailslotsPage(TAdminPageRequest& request) {
    const storage::TConfigUser& user = request.User();
    // An ordinary user needs a creation right to get in even if he just wants to delete a slot of
    // his own.
    if (!IsPrivileged(user) && !user.HasPrivilege(kPrivCreateAny))
        return Refused(request);
    storage::TConfig* config = runtime::ServerConfig();
    if (config == nullptr)
        return {};
    const std::string command = request.Field("command");
    // Three outcomes share this value: text is shown above the forms, an empty text shows the
    // forms alone, and nullopt replaces the whole page with a refusal. It starts as an empty text
    // so that a plain visit is not refused.
    std::optional<std::string> result = std::string();
    if (platform::SameText(command, "create"))
        result = CreateSlot(request, *config);
    else if (platform::SameText(command, "delete"))
        result = DeleteSlot(request, *config);
    if (!result)
        return Refused(request);

    std::string body = PageHeading("Manage Mail Slots", "Create and delete mail slots");
    if (!result->empty())
        body += *result + kRule + kCRLF;
    // The forms are built after the command has run, so a new slot can be chosen for deletion at
    // once and a deleted one is gone from the list.
    body += InfoRow("Create a new mail slot", CreateForm(request, *config)) + kRule + kCRLF +
            InfoRow("Delete an existing mail slot", DeleteForm(request, *config)) + PageFooter();
    return PageFrame(request.Key(), "Manage Mail Slots", kServerNavigation, body);
}

void RegisterConnectionPages() {
    // The paths are those of the route table, without the "/$" used in links. This must run at
    // start-up, before the services, because the table is read without a lock afterwards.
    SetAdminPageGenerator("/activeconnections", ActiveConnectionsPage);
    SetAdminPageGenerator("/managemailslots", ManageMailslotsPage);
}

} // namespace vorlix::newsweb
