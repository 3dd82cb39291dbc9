// archive.cpp - the archive's commands: store, retrieve, digest, index and help by mail.
#include "mail/archive.h"

#include "mail/digest.h"
#include "mail/localdelivery.h"
#include "mail/mlist.h"
#include "mail/sendtemplate.h"
#include "platform/files.h"
#include "runtime/logging.h"
#include "runtime/serverobjects.h"
#include "storage/afs.h"
#include "storage/config.h"
#include "storage/configmailslot.h"
#include "storage/configuser.h"
#include "storage/dates.h"
#include "storage/mailbase.h"
#include "storage/mailenv.h"
#include "storage/misc.h"
#include "storage/misclists.h"
#include "storage/msgclass.h"
#include "storage/msgs.h"
#include "storage/subscriber.h"

#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace vorlix::mail {

using storage::TConfigMailslot;
using storage::TMailMessage;

namespace {

// Ends the command word in a Subject and also splits the list of wanted entries, so "12,13" and
// "12 13" ask for the same two.
constexpr const char* kSeparators = " ,";

// The archive's settings as one request sees them (read under its lock).
struct TArchiveFacts {
    std::string name;
    std::string address; // normalised
    std::string description;
    std::string maintainer; // normalised; the postmaster's when blank
    std::string replyTo;
    std::string filter;
    std::string defaultMessage;
    std::int32_t options = 0;
    std::int32_t owner = 0;

    // True when at least one bit of the option is set.
    bool Has(std::int32_t option) const { return (options & option) != 0; }
    std::string StorePath() const { return std::string(kInboxFolder) + name + "\\"; }
    std::string FromText() const { return storage::FormatNamedAddress(address, description); }
};

// Copies everything under one lock, so a request works with settings of a single moment and needs
// no lock while it stores or sends. Subscribers are not copied; Run looks them up under the lock
// again.
TArchiveFacts ReadFacts(TConfigMailslot& archive) {
    TArchiveFacts f;
    std::lock_guard lock(archive.m_Lock);
    f.name = archive.m_Name;
    f.address = storage::NormaliseAddress(archive.m_Name);
    f.description = archive.m_Description;
    f.maintainer = storage::Trim(archive.m_Maintainer).empty()
                       ? storage::MessageConfig().GetPostmasterAddress()
                       : storage::NormaliseAddress(archive.m_Maintainer);
    f.replyTo = archive.m_ReplyTo;
    f.filter = archive.m_Filter;
    f.defaultMessage = archive.m_DefaultMessage;
    f.options = archive.m_Options;
    f.owner = archive.m_UserOwner;
    return f;
}

std::string PostmasterAtLocalHost() {
    return "postmaster@" + storage::MessageConfig().LocalHost();
}

std::string FirstAddressOf(const TMailMessage& message, const char* field) {
    return storage::ExtractAddress(storage::GetHeaderField(field, &message.GetHeaderLines()));
}

// A blank address stays empty, so Run and SendError can tell an unknown requester by an empty
// string.
std::string Normalised(const std::string& address) {
    return storage::Trim(address).empty() ? std::string() : storage::NormaliseAddress(address);
}

// Repeats until DeleteHeaderField reports nothing removed, since a field such as Received can
// occur many times.
void DeleteEveryField(const char* name, platform::TStrings& header) {
    while (storage::DeleteHeaderField(name, &header)) {
    }
}

// A header value on one line.
std::string OneLine(std::string text) {
    // A line break inside a configured text would otherwise begin a new header line. Each
    // character is replaced singly, so a CR LF pair becomes two spaces.
    for (char& c : text)
        if (c == '\r' || c == '\n')
            c = ' ';
    return text;
}

// One request to the archive.
class TArchiveRequestRun {
public:
    // The archive and the message are held by reference and must outlive the run;
    // ProcessArchiveMessage uses the object only within one statement.
    TArchiveRequestRun(TConfigMailslot& archive, TMailMessage& message, int depth)
        : m_archive(archive), m_message(message), m_depth(depth), m_facts(ReadFacts(archive)) {}

    void Run();

private:
    void SendLoopReport();
    void SendError(const std::string& reason);
    void SendArchiveTemplate(const char* templateName, const std::string& subject,
                             const platform::TStrings& variables);
    void Store(int code, const std::string& templateName);
    void Retrieve(int code, std::string selection, const std::string& replyTo);
    void SendEntries(storage::TAFSDirectory& store, const std::vector<std::string>& names,
                     const std::string& selection, const std::string& replyTo);
    void Log(const std::string& text) {
        runtime::LogNamedEvent(runtime::lcArchives, m_facts.name, text);
    }

    TConfigMailslot& m_archive;
    TMailMessage& m_message;
    int m_depth;
    TArchiveFacts m_facts;
    // Decides the rights and receives error replies; stays empty when no address was found, and
    // then no error reply is sent.
    std::string m_requester;
    // Receives what was asked for. It starts from the request's header and is replaced by the
    // address in the Subject for a proxy request.
    std::string m_replyTo;
    std::string m_subject; // the request's Subject as it came
    std::string m_rest;    // the Subject as step 5 leaves it
};

void TArchiveRequestRun::SendLoopReport() {
    // Works on a copy, so the caller's message keeps its header and recipients.
    auto report = TMailMessage::CreateCopy(m_message);
    auto& header = report->GetHeaderLines();
    auto& body = report->GetBodyLines();
    std::vector<std::string> top = {"",
                                    "MAIL ADMINISTRATION ERROR",
                                    "A mail-loop was detected during the delivery of this message",
                                    "The original content is included below",
                                    std::string(60, '-'),
                                    ""};
    for (int i = 0; i < header.GetCount(); ++i)
        top.push_back(header.Get(i));
    if (body.GetCount() == 0)
        top.push_back("");
    // Each insert goes to the front, so the lines are taken from last to first to come out in
    // reading order: with A and B, first B goes in, then A before it.
    for (int i = static_cast<int>(top.size()) - 1; i >= 0; --i)
        body.Insert(0, top[static_cast<std::size_t>(i)]);
    // The original header lines are already copied into the body text above; clearing any earlier
    // would lose them from the report.
    header.Clear();
    header.Add("From: " + storage::MessageConfig().GetPostmasterAddress());
    header.Add("To: <" + m_facts.maintainer + ">");
    header.Add("Subject: Delivery Report (Failure)");
    header.Add("Date: " + storage::InternetDateNow());
    header.Add("X-Hops: " + std::to_string(m_depth));
    report->SetSender(PostmasterAtLocalHost());
    // The copy may still carry the recipients of the original; without this the report would go to
    // them as well as to the maintainer.
    report->GetRecipients().Clear();
    report->AddRecipient(m_facts.maintainer);
    RouteGeneratedMessage(*report, m_depth);
}

// Logs the reason first, so it is on record even when there is nobody to answer. The reply goes to
// the requester and not to m_replyTo, so someone named by a proxy request gets no errors. It
// quotes m_subject, which Run must have set before.
void TArchiveRequestRun::SendError(const std::string& reason) {
    Log("Error: " + reason);
    if (m_requester.empty())
        return;
    TMailMessage reply;
    reply.SetSender(m_facts.maintainer);
    reply.AddRecipient(m_requester);
    reply.AddLine(OneLine(storage::FormatText("From: \"%s\" <%s>", m_facts.description.c_str(),
                                              m_facts.address.c_str())));
    reply.AddLine(storage::FormatText("Reply-To: %s", PostmasterAtLocalHost().c_str()));
    reply.AddLine(OneLine(storage::FormatText("To: %s", m_message.GetSender().c_str())));
    reply.AddLine("Subject: Unable to process request");
    reply.AddLine(storage::FormatText("Date: %s", storage::InternetDateNow().c_str()));
    reply.AddLine(storage::FormatText(
        "X-Hops: %s", storage::GetHeaderField("X-Hops", &m_message.GetHeaderLines()).c_str()));
    // The empty line ends the header; what follows is the text of the reply.
    reply.AddLine("");
    reply.AddLine("Your request :-");
    reply.AddLine("  " + m_subject);
    reply.AddLine("could not be processed for the following reason :-");
    reply.AddLine("  " + reason);
    RouteGeneratedMessage(reply, 0);
}

// Shared by the help and index answers, which differ only in template, subject and variables.
void TArchiveRequestRun::SendArchiveTemplate(const char* templateName, const std::string& subject,
                                             const platform::TStrings& variables) {
    SendTemplate(templateName, m_facts.name, &m_message, storage::mcArchiveResponse, m_depth,
                 m_replyTo, PostmasterAtLocalHost(), m_facts.FromText(), subject, variables);
}

void TArchiveRequestRun::Store(int code, const std::string& templateName) {
    // The new Subject is set on a copy, since m_message is still needed as it came for the log
    // line at the end.
    auto entry = TMailMessage::CreateCopy(m_message);
    // The entry is stored without its command word: "*ADD price list" becomes "price list". Mail
    // that is no command keeps its whole Subject.
    storage::SetHeaderField("From", "Subject", &entry->GetHeaderLines(), m_rest);
    storage::TAFSDatabase* database = storage::MessageDatabase();
    if (!database)
        throw std::runtime_error("the message store is not open");
    storage::TAFSStoreGuard store = database->HoldVolumeDirectory(m_facts.StorePath());
    if (!store)
        throw std::runtime_error("the store " + m_facts.StorePath() + " could not be opened");
    // Mail is stored as a plain entry whatever the command (*TEMPLATE included): a template
    // runs on the server, and only the console's import writes one.
    const std::int32_t attribute = 0;
    std::string name = templateName;
    std::string replaced;
    // Without a name the entry gets a number. A command can name an entry "12", so the next number
    // may be taken already: if 12 and 13 exist, 14 is used.
    if (name.empty()) {
        std::int32_t number = store->NextNumber();
        while (store->FileExists(std::to_string(number)))
            ++number;
        name = std::to_string(number);
    } else if (store->FileExists(name)) {
        // Written under a name of its own first: the old entry goes only once this one is safe.
        replaced = name;
        name = entry->GetName();
    }
    storage::TAFSFile* file =
        storage::CreateStoreEntry(*store, name, entry->GetIndexDescription(), attribute);
    // Nothing has been deleted up to here, so a refusal leaves an entry of the same name as it
    // was.
    if (!file)
        throw std::runtime_error("the archive refused the entry " + name);
    // A half-written entry must not stay in the store. It is dropped and the exception passed on
    // to ProcessArchiveMessage, which logs it.
    try {
        entry->SaveToFile(file);
    } catch (...) {
        storage::DropStoreEntry(*store, file);
        throw;
    }
    // The result is checked before the old entry is touched, as only a successful close counts as
    // written.
    if (!store->CloseFile(file))
        throw std::runtime_error("the entry " + name + " could not be written");
    if (!replaced.empty()) {
        // The old entry has to go first to free its name. For "*ADD=prices" with "prices" present,
        // the new entry is written under the message's own name, "prices" is deleted and the new
        // one renamed to it. If either step fails, the error text tells under which name the new
        // entry remains.
        if (!store->DeleteFile(replaced) || !store->RenameFile(name, replaced))
            throw std::runtime_error("the entry " + replaced + " could not be replaced (kept as " +
                                     name + ")");
        name = replaced;
    }
    Log(std::string(code == kArchiveTemplate ? "Stored template " : "Stored ") +
        m_message.GetLogText() + " as " + name);
}

// Called for *SEND and *DIGEST, and with the *SEND code for mail from someone who may retrieve but
// not add. The selection is taken by value because it is trimmed here.
void TArchiveRequestRun::Retrieve(int code, std::string selection, const std::string& replyTo) {
    runtime::AddReportLine(
        runtime::rkArchive, m_facts.name,
        storage::FormatText("%s Requested %s", replyTo.c_str(), selection.c_str()));
    selection = storage::Trim(selection);
    storage::TAFSDatabase* database = storage::MessageDatabase();
    if (!database)
        throw std::runtime_error("the message store is not open");
    // Filled inside the block below, so that the digest is built from the names alone after the
    // store has been let go; BuildCollectionMessage is given the path and not the open directory.
    std::vector<std::string> names;
    {
        storage::TAFSStoreGuard store = database->HoldVolumeDirectory(m_facts.StorePath());
        if (!store)
            throw std::runtime_error("the store " + m_facts.StorePath() + " could not be opened");
        names = SelectArchiveEntries(*store, code, selection);
        // The default entry stands in when nothing was found, if the option is on and the entry
        // exists. A template entry is accepted for *SEND only, because SelectArchiveEntries leaves
        // templates out for other commands too.
        if (names.empty() && m_facts.Has(TConfigMailslot::kARDefault) &&
            !storage::Trim(m_facts.defaultMessage).empty() &&
            store->FileExists(m_facts.defaultMessage) &&
            (code == kArchiveSend ||
             store->GetFileAttribute(m_facts.defaultMessage) != kArchiveTemplateEntry))
            names.push_back(m_facts.defaultMessage);
        if (names.empty()) {
            // Lets go of the store before the error reply is routed.
            store.Reset();
            SendError(kArchiveNotFound);
            return;
        }
        // *SEND answers with one message for each entry and needs the store open for that; only
        // *DIGEST goes on below.
        if (code != kArchiveDigest) {
            SendEntries(*store, names, selection, replyTo);
            return;
        }
    }
    platform::TStringList list;
    for (const auto& name : names)
        list.Add(name);
    platform::TStringList recipients;
    recipients.Add(replyTo);
    const std::string postmaster = PostmasterAtLocalHost();
    BuildCollectionMessage(m_facts.StorePath(), list, true, "", recipients, postmaster, replyTo,
                           m_facts.FromText(), postmaster,
                           "File Request from Archive " + m_facts.description, kCollectionMixed);
}

// Sends each entry as a message of its own. A plain entry goes out as stored with a new set of
// addresses, while a template entry is expanded into a new message.
void TArchiveRequestRun::SendEntries(storage::TAFSDirectory& store,
                                     const std::vector<std::string>& names,
                                     const std::string& selection, const std::string& replyTo) {
    const std::string postmaster = PostmasterAtLocalHost();
    for (const std::string& name : names) {
        // Caught for each entry, so one that cannot be read or sent is logged and the rest still
        // go out.
        try {
            const std::int32_t attribute = store.GetFileAttribute(name);
            auto entry = storage::LoadMessageFromDirectory(store, name, true);
            if (!entry)
                continue;
            std::unique_ptr<TMailMessage> reply;
            // Built from nothing, because of the stored header only the Subject is used; the
            // stored body is the template text.
            if (attribute == kArchiveTemplateEntry) {
                reply = std::make_unique<TMailMessage>();
                reply->SetSender(postmaster);
                reply->AddRecipient(replyTo);
                reply->AddLine("From: " + m_facts.FromText());
                if (m_facts.Has(TConfigMailslot::kARMessagesReplyTo))
                    reply->AddLine("Reply-To: " + OneLine(m_facts.replyTo));
                reply->AddLine("Sender: " + m_facts.address);
                reply->AddLine("Date: " + storage::InternetDateNow());
                reply->AddLine("To: " + replyTo);
                reply->AddLine("Subject: " + storage::GetSubject(&entry->GetHeaderLines()));
                reply->AddLine("");
                reply->AddLine("");
                std::vector<std::string> lines;
                const platform::TStrings& body = entry->GetBodyLines();
                // Skips a leading empty line of the body, as the reply has its own: a body of ""
                // and "Hello" gives just "Hello". An empty body starts at 0 and the loop does not
                // run.
                for (int i = body.GetCount() > 0 && body.Get(0).empty() ? 1 : 0;
                     i < body.GetCount(); ++i)
                    lines.push_back(body.Get(i));
                platform::TStringList variables;
                // The template sees what was asked for, the trimmed text after the command, and
                // not the request's full Subject.
                variables.Add("SUBJECT=" + selection);
                platform::TStringList output;
                MailScripting().ExpandTemplateLines(lines, &m_message, output, variables, *reply,
                                                    m_facts.StorePath());
                for (int i = 0; i < output.GetCount(); ++i)
                    reply->AddLine(output.Get(i));
            } else {
                // The loaded message itself becomes the reply, so entry is empty from here on.
                reply = std::move(entry);
                auto& header = reply->GetHeaderLines();
                reply->SetSender(postmaster);
                // Recipients that came with the stored entry must not receive it again; only the
                // one who asked does.
                reply->GetRecipients().Clear();
                reply->AddRecipient(replyTo);
                storage::SetHeaderField("From", "Sender", &header, m_facts.address);
                storage::SetHeaderField("From", "To", &header, replyTo);
                storage::SetHeaderField("From", "Date", &header, storage::InternetDateNow());
                // Removed even when the archive sets none of its own, so that answers are not
                // drawn to an address from the stored mail.
                DeleteEveryField("Reply-To", header);
                if (m_facts.Has(TConfigMailslot::kARMessagesReplyTo))
                    storage::SetHeaderField("From", "Reply-To", &header, OneLine(m_facts.replyTo));
                // These fields tell of the delivery that brought the entry in and do not fit the
                // new one.
                DeleteEveryField("Received", header);
                DeleteEveryField("Return-Path", header);
            }
            RouteGeneratedMessage(*reply, m_depth);
        } catch (const std::exception& e) {
            runtime::LogException(e, "SendArchiveEntries(" + m_facts.name + ", " + name + ")");
        }
    }
}

void TArchiveRequestRun::Run() {
    // Step 1: who asks, and where the answer goes.
    m_requester = FirstAddressOf(m_message, "Sender");
    if (m_requester.empty())
        m_requester = FirstAddressOf(m_message, "From");
    if (m_requester.empty())
        m_requester = m_message.GetSender();
    m_requester = Normalised(m_requester);
    // The answer prefers Reply-To, then From, and falls back to the requester found above.
    m_replyTo = FirstAddressOf(m_message, "Reply-To");
    if (m_replyTo.empty())
        m_replyTo = FirstAddressOf(m_message, "From");
    if (m_replyTo.empty())
        m_replyTo = m_requester;
    m_replyTo = Normalised(m_replyTo);

    // Step 2: the archive answering itself.
    if (!m_requester.empty() && storage::SameAddress(m_requester, m_facts.address)) {
        SendLoopReport();
        return;
    }

    // Step 3: the requester's rights, and a request on someone else's behalf.
    bool mayAdd = !m_facts.Has(TConfigMailslot::kARAdministration);
    bool mayRetrieve = !m_facts.Has(TConfigMailslot::kARMembership);
    if (!m_requester.empty()) {
        // Held for the lookup only, and the member is used just within this block; no mail is
        // stored or routed under the archive's lock.
        std::lock_guard lock(m_archive.m_Lock);
        if (const auto member = m_archive.FindSubscriber(m_requester)) {
            mayAdd = mayAdd || member->HasFlag(storage::kSfSender);
            mayRetrieve = mayRetrieve || member->HasFlag(storage::kSfRecipient);
        }
    }
    m_subject = storage::GetSubject(&m_message.GetHeaderLines());
    const bool addressed = m_message.IsAddressedTo(m_facts.name);
    // An address in the Subject makes a proxy request only when the mail is addressed to the
    // archive by name. Mail that reached it otherwise may mention addresses freely.
    const std::string proxy = storage::ExtractAddress(m_subject);
    if (!proxy.empty() && addressed) {
        if (!m_facts.Has(TConfigMailslot::kARRequestByProxy)) {
            SendError(kArchiveNoProxy);
            return;
        }
        // Only the destination changes. Rights were worked out for the requester, who also gets
        // any error.
        m_replyTo = storage::NormaliseAddress(proxy);
    }

    // Step 4.
    Log(storage::FormatText("%s sent \"%s\"", m_message.GetSender().c_str(), m_subject.c_str()));

    // Step 5.
    const TArchiveRequest request = ParseArchiveSubject(m_subject, addressed);
    m_rest = request.rest;

    // Step 7.
    const int code = request.code;
    // The order of the branches matters. A command whose right is missing is not answered here but
    // falls through to the later branches. Mail that does not match the filter is left unstored
    // and the requester is not told.
    if ((code == kArchiveAdd || code == kArchiveTemplate) && mayAdd) {
        if (m_message.MatchesFilter(m_facts.filter))
            Store(code, request.templateName);
    } else if ((code == kArchiveSend || code == kArchiveDigest || code == kArchiveIndex) &&
               mayRetrieve) {
        // The index is made by a template. The archive's options reach it as the words TRUE and
        // FALSE, so the layout is up to the template.
        if (code == kArchiveIndex) {
            platform::TStringList variables;
            variables.Add("ARCHIVE=" + m_facts.name);
            const auto flag = [this](std::int32_t option) {
                return std::string(m_facts.Has(option) ? "TRUE" : "FALSE");
            };
            variables.Add("SHOW_FROM=" + flag(TConfigMailslot::kARIndexSender));
            variables.Add("SHOW_DATE=" + flag(TConfigMailslot::kARIndexDate));
            variables.Add("SHOW_SIZE=" + flag(TConfigMailslot::kARIndexSize));
            SendArchiveTemplate(kArchiveIndexTemplate, "Index of " + m_facts.description,
                                variables);
        } else {
            Retrieve(code, m_rest, m_replyTo);
        }
    } else if (code == kArchiveHelp) {
        // Help needs neither right, so anyone can ask for it.
        platform::TStringList variables;
        variables.Add("ARCHIVE=" + m_facts.name);
        SendArchiveTemplate(kArchiveHelpTemplate, "Help for archive " + m_facts.description,
                            variables);
    } else if (!mayAdd) {
        // Without the right to add, the mail is read as a request for entries: the plain Subject
        // "price list" asks for the entries "price" and "list". Without either right it is
        // refused.
        if (mayRetrieve)
            Retrieve(kArchiveSend, m_rest, m_replyTo);
        else
            SendError(kArchiveNotPermitted);
    } else if (m_message.MatchesFilter(m_facts.filter)) {
        // Plain mail from someone who may add is stored under the next free number.
        Store(kArchiveAdd, "");
    }
}

} // namespace

// Built once at the first call and shared after that. The words are in upper case because
// ParseArchiveSubject raises the command to upper case before the lookup, so "*send" works too.
const storage::TVocabulary& ArchiveCommands() {
    static const auto vocabulary = [] {
        auto v = std::make_unique<storage::TVocabulary>();
        v->AddWord("*HELP", kArchiveHelp);
        v->AddWord("*SEND", kArchiveSend);
        v->AddWord("*DIGEST", kArchiveDigest);
        v->AddWord("*ADD", kArchiveAdd);
        v->AddWord("*TEMPLATE", kArchiveTemplate);
        v->AddWord("*INDEX", kArchiveIndex);
        return v;
    }();
    return *vocabulary;
}

// Splits a Subject into command, optional entry name and remaining text. For *TEMPLATE="prices" My
// list these are *TEMPLATE, prices and My list.
TArchiveRequest ParseArchiveSubject(const std::string& subject, bool addressed) {
    TArchiveRequest request;
    // Both positions are capped at the length, since find gives npos when nothing is found and
    // substr throws for a start past the end. An empty Subject, or one of separators only, gives
    // an empty word.
    const std::size_t start = std::min(subject.find_first_not_of(kSeparators), subject.size());
    const std::size_t end = std::min(subject.find_first_of(kSeparators, start), subject.size());
    const std::string token = subject.substr(start, end - start);
    request.command = token;
    // The command ends at the first equals sign and the name begins after the last one, so
    // *ADD=a=b is the command *ADD with the name b.
    const std::size_t firstEqual = token.find('=');
    if (firstEqual != std::string::npos) {
        request.command = token.substr(0, firstEqual);
        std::string name = token.substr(token.rfind('=') + 1);
        // A pair of quotes is taken off. The length test keeps a lone quote character from
        // counting as both ends; it falls to the next branch and leaves an empty name. A quoted
        // name with a blank was already cut at the blank, so its single quote goes there too.
        if (name.size() >= 2 && name.front() == '"' && name.back() == '"')
            name = name.substr(1, name.size() - 2);
        else if (!name.empty() && (name.front() == '"' || name.back() == '"'))
            name.erase(name.front() == '"' ? 0 : name.size() - 1, 1);
        // A refused name is dropped without an error, and Store then gives the entry a number.
        if (platform::IsSafeNameComponent(name))
            request.templateName = name;
    }
    // Mail not addressed to the archive by name is not searched for commands, so its Subject may
    // begin with such a word.
    if (addressed)
        request.code = ArchiveCommands().Lookup(storage::UpperCase(request.command));
    request.rest = subject;
    // The word is cut off only when it was a known command. One separator goes with it: "*SEND
    // 12,13" leaves "12,13", and "*SEND" alone leaves nothing.
    if (request.code != 0)
        request.rest = end + 1 < subject.size() ? subject.substr(end + 1) : std::string();
    return request;
}

// Walks the directory once and tests each entry against the selection, so the names come in
// directory order and an entry asked for twice is returned once.
std::vector<std::string> SelectArchiveEntries(storage::TAFSDirectory& store, int code,
                                              const std::string& selection) {
    // Number ranges need a hyphen and nothing but digits, blanks and commas besides. "1-5, 9" is
    // read as ranges, while "12" and "v1-2" are looked up as names.
    const bool ranges = selection.find('-') != std::string::npos &&
                        selection.find_first_not_of(" ,-0123456789") == std::string::npos;
    platform::TStringList wanted;
    if (!ranges)
        storage::SplitQuoted(selection, wanted, storage::TCharSet(kSeparators));
    std::vector<std::string> names;
    // Held over the whole walk, because the entry pointers belong to the directory; only copies of
    // the names leave this method.
    platform::TCriticalSectionGuard guard(store.StoreLock());
    for (int i = 0; i < store.GetEntryCount(); ++i) {
        // Inside the loop, so an entry that fails is logged and the next ones are still tested.
        try {
            const storage::TAFSDirectoryEntry* entry = store.GetEntry(i);
            // Commands other than *SEND take only entries with attribute 0, which is what Store
            // writes; a template is thus not put into a digest.
            if (!entry || (code != kArchiveSend && entry->m_attribute != 0))
                continue;
            bool selected = false;
            if (ranges) {
                // A name that is not a number counts as -1.
                selected =
                    storage::InNumberRanges(selection, storage::StrToIntDef(entry->m_name, -1));
            } else {
                // Names are compared ignoring case, and the search ends at the first wanted name
                // that fits.
                for (int w = 0; w < wanted.GetCount() && !selected; ++w)
                    selected = platform::SameText(wanted.Get(w), entry->m_name);
            }
            if (selected)
                names.push_back(entry->m_name);
        } catch (const std::exception& e) {
            runtime::LogException(e, "SelectArchiveEntries(" + store.StorePath() + ")");
        }
    }
    return names;
}

// Turns a standard exception from any step into a log line and false. True means the request was
// dealt with, which includes a refusal by error reply and mail that the filter left out.
bool ProcessArchiveMessage(TConfigMailslot& archive, TMailMessage& message, int depth) {
    try {
        TArchiveRequestRun(archive, message, depth).Run();
        return true;
    } catch (const std::exception& e) {
        runtime::LogException(e, "ProcessArchiveMessage(" + message.GetLogText() + ")");
        return false;
    }
}

} // namespace vorlix::mail
