// sendtemplate.cpp - the scripting seam's defaults and SendTemplate.
#include "mail/sendtemplate.h"

#include "platform/files.h"
#include "runtime/logging.h"
#include "runtime/serverobjects.h"
#include "script/scriptfiles.h"
#include "storage/afs.h"
#include "storage/config.h"
#include "storage/dates.h"
#include "storage/mailbase.h"
#include "storage/mailenv.h"
#include "storage/misc.h"
#include "storage/msgclass.h"
#include "storage/msgs.h"
#include "storage/pendingqueue.h"

#include <atomic>

namespace vorlix::mail {

namespace {

// Builds and queues the mail the server generates, and chooses who expands its templates.
// SendTemplate first runs its loop guards on the trigger, then settles the recipient, writes the
// header, gets the body from the scripting in force and queues the result; a refusal returns an
// empty name before any message is built. The shared state is this pointer: SetMailScripting
// stores it, and MailScripting falls back to a default object that copies template text
// unexpanded. The pointer is not owned, so the installed object has to live as long as anything
// may call it.
std::atomic<TMailScripting*> g_scripting{nullptr};

TMailScripting& DefaultScripting() {
    static TMailScripting scripting;
    return scripting;
}

// Reads a template file below the database directory; false when it does not exist.
bool ReadTemplateLines(const std::string& path, platform::TStrings& lines) {
    // False also covers a missing database, an empty path and a file that does not open. Each of
    // these returns before a line is added, so the caller can try another path into the same list.
    storage::TAFSDatabase* database = storage::MessageDatabase();
    if (!database || path.empty() || !database->FileExists(path))
        return false;
    platform::TTextFile file;
    if (!database->ResetTextFile(file, path))
        return false;
    std::string line;
    while (file.ReadLine(line))
        lines.Add(line);
    database->CloseTextFile(file);
    return true;
}

// A header value on one line: CR and LF become blanks.
std::string OneLine(std::string text) {
    // Header values pass through here before they are written, since a line break inside one would
    // start a new header line. CR LF becomes two blanks, which keeps the length.
    for (char& c : text)
        if (c == '\r' || c == '\n')
            c = ' ';
    return text;
}

// The first word of a field's value (before blanks, ";" or "("), lower case.
std::string FieldWord(const storage::TMailMessage& message, const char* name) {
    // Cuts off parameters and comments: "Auto-Replied; owner=x" gives "auto-replied". A value that
    // begins with ";" or "(" gives an empty word.
    const std::string value =
        storage::Trim(storage::GetHeaderField(name, &message.GetHeaderLines()));
    return storage::LowerCase(value.substr(0, value.find_first_of(" \t;(")));
}

bool IsMailerDaemon(const std::string& address) {
    // Only the part before the domain is compared, in either case, so mailer-daemon at any host
    // matches.
    return platform::SameText(storage::Trim(storage::GetAddressUser(address)), "MAILER-DAEMON");
}

} // namespace

bool IsAutoSubmitted(const storage::TMailMessage& message) {
    const std::string word = FieldWord(message, kAutoSubmittedField);
    // An empty word counts as not automatic, so a field without a usable value does not silence a
    // responder.
    return !word.empty() && word != "no";
}

// The first mark found is returned, and SendTemplate puts it in its log line as the reason.
// "Precedence: Bulk (news)" comes back as "Precedence: bulk"; other precedence words fall through
// to the later tests.
std::string AutomaticMailMark(const storage::TMailMessage& message) {
    const std::string precedence = FieldWord(message, "Precedence");
    if (precedence == "bulk" || precedence == "junk" || precedence == "list")
        return "Precedence: " + precedence;
    // The presence of the field is enough; its value is not read.
    if (storage::FindHeaderField("List-Id", &message.GetHeaderLines()) >= 0)
        return "List-Id";
    if (IsAutoSubmitted(message))
        return std::string(kAutoSubmittedField) + ": " + FieldWord(message, kAutoSubmittedField);
    // Both the envelope sender and the From address are tested, because either may carry the name
    // alone.
    if (IsMailerDaemon(message.GetSender()) ||
        IsMailerDaemon(
            storage::ExtractAddress(storage::GetHeaderField("From", &message.GetHeaderLines()))))
        return "from MAILER-DAEMON";
    return {};
}

bool TMailScripting::RunAutoScripts(int event, storage::TMailMessage& message) {
    // Without a configuration the answer is false, which tells the caller that no script took the
    // message and its normal handling goes on.
    storage::TConfig* config = runtime::ServerConfig();
    return config && config->RunAutoScripts(event, &message);
}

bool TMailScripting::ExpandTemplateFile(const std::string& name, const std::string& owner,
                                        storage::TMailMessage* /*trigger*/,
                                        platform::TStrings& lines,
                                        const platform::TStrings& /*variables*/,
                                        storage::TMailMessage& /*output*/) {
    // The general template is read only when the owner's could not be, so the two texts are never
    // joined.
    return ReadTemplateLines(script::OwnerTemplatePath(name, owner), lines) ||
           ReadTemplateLines(script::TemplatePath(name), lines);
}

void TMailScripting::ExpandTemplateLines(const std::vector<std::string>& templateLines,
                                         storage::TMailMessage* /*trigger*/,
                                         platform::TStrings& lines,
                                         const platform::TStrings& /*variables*/,
                                         storage::TMailMessage& /*output*/,
                                         const std::string& /*ownerStore*/) {
    // The variables are left unused, so placeholders stay in the output as they were written.
    for (const std::string& line : templateLines)
        lines.Add(line);
}

void SetMailScripting(TMailScripting* scripting) {
    g_scripting.store(scripting);
}

TMailScripting& MailScripting() {
    // The pointer is loaded once and that copy is both tested and used; a second load could see
    // null if another thread restored the default in between.
    if (TMailScripting* scripting = g_scripting.load())
        return *scripting;
    return DefaultScripting();
}

bool TServerMailScripting::ExpandTemplateFile(const std::string& name, const std::string& owner,
                                              storage::TMailMessage* trigger,
                                              platform::TStrings& lines,
                                              const platform::TStrings& variables,
                                              storage::TMailMessage& output) {
    // The table handed over by move belongs to the run from then on, and the output message is
    // passed along so that the script can work on the mail being built.
    script::TRunSettings settings;
    settings.Trust = script::TScriptTrust::Trusted;
    // The values are the server's own texts about mail from outside (addresses, a peer's
    // refusal): data, written as they are.
    auto table = std::make_unique<script::TLFT>();
    table->AddLines(variables, true);
    return script::ExpandTemplateFile(name, owner, trigger, lines, std::move(table), &output,
                                      settings);
}

void TServerMailScripting::ExpandTemplateLines(const std::vector<std::string>& templateLines,
                                               storage::TMailMessage* trigger,
                                               platform::TStrings& lines,
                                               const platform::TStrings& variables,
                                               storage::TMailMessage& output,
                                               const std::string& ownerStore) {
    // Whoever may retrieve from the store starts this run with a message of their own: it is
    // untrusted and reaches the store alone.
    script::TRunSettings settings;
    // The store's name serves as the run's name and as its OwnerStore, the store the run is
    // confined to. Marking this run trusted, as the file templates are, would lift that limit for
    // template text taken from a store.
    settings.Name = ownerStore;
    settings.Trust = script::TScriptTrust::Untrusted;
    settings.OwnerStore = ownerStore;
    auto table = std::make_unique<script::TLFT>();
    table->AddLines(variables, true);
    script::ExpandTemplateForMessage(templateLines, trigger, &output, lines, std::move(table),
                                     settings);
}

void RunAutoScriptFile(const std::string& script, storage::TMailMessage* message,
                       const std::vector<std::string>& properties) {
    // The "name=value" lines become the script's variable table. No exception is caught here, so a
    // failing script ends the caller's step too.
    script::TRunSettings settings;
    settings.Trust = script::TScriptTrust::Trusted;
    script::RunScript(script, message, script::TLFT::CreateFromStrings(properties), settings);
}

TServerMailScripting& ServerMailScripting() {
    static TServerMailScripting scripting;
    return scripting;
}

std::string SendTemplate(const std::string& templateName, const std::string& owner,
                         storage::TMailMessage* trigger, int messageClass, int hops,
                         const std::string& to, const std::string& replyTo, const std::string& from,
                         const std::string& subject, const platform::TStrings& variables) {
    // toText keeps the address as requested for the refusal log lines, while recipient may be
    // redirected to the postmaster further down.
    const std::string toText = OneLine(to);
    std::string recipient = toText;
    if (trigger) {
        const int triggerClass = trigger->GetMessageClass();
        // A report about a report stops here: class 6 answering a trigger of class 6 is refused.
        // Class 0 means no class, so two messages of class 0 do not match.
        if (messageClass != 0 && triggerClass == messageClass) {
            runtime::LogEvent(runtime::lcSummary, 0,
                              "Did not respond with template " + templateName + " to " + toText +
                                  " (Message Classes Match)");
            return {};
        }
        // Autoresponses are stricter than other generated mail: a trigger of any class above 0
        // refuses them, not just their own.
        if (messageClass == storage::mcAutoresponder && triggerClass > 0) {
            runtime::LogEvent(runtime::lcSummary, 0,
                              "Did not respond with template " + templateName + " to " + toText +
                                  " (Trigger is \"" + storage::MessageClassName(triggerClass) +
                                  "\")");
            return {};
        }
        // A bounce (no envelope sender) is never answered by an autoresponse, and nothing
        // generated about it goes to an address taken from its header: two servers must not
        // bounce mail back and forth.
        if (storage::Trim(trigger->GetSender()).empty()) {
            // For an autoresponse an empty return address ends the matter. Other classes carry on
            // with the postmaster as recipient, so a failure notice about a bounce still reaches
            // someone local.
            if (messageClass == storage::mcAutoresponder) {
                runtime::LogEvent(runtime::lcSummary, 0,
                                  "Did not respond with template " + templateName + " to " +
                                      toText + " (Trigger has no return address)");
                return {};
            }
            recipient = OneLine(storage::MessageConfig().GetPostmasterAddress());
        }
        if (messageClass == storage::mcAutoresponder) {
            // Class numbers mark only mail that carries this server's own classes; automatic mail
            // from other systems has to be recognised by its header fields.
            const std::string mark = AutomaticMailMark(*trigger);
            if (!mark.empty()) {
                runtime::LogEvent(runtime::lcSummary, 0,
                                  "Did not respond with template " + templateName + " to " +
                                      toText + " (Trigger is automatic mail: " + mark + ")");
                return {};
            }
        }
    }

    // An address without a user part ("<>", a blank To) names no one.
    if (storage::Trim(storage::GetAddressUser(recipient)).empty()) {
        runtime::LogEvent(runtime::lcSummary | runtime::lcErrors, 0,
                          "Did not send template " + templateName + "~" + owner + " to \"" +
                              recipient + "\" (No Recipient Address)");
        return {};
    }
    // The message exists only in this local object until the last line queues it, so an exception
    // before that leaves nothing behind.
    storage::TMailMessage message;
    message.AddRecipient(storage::NormaliseAddress(recipient));
    const std::string fromText =
        from.empty() ? OneLine(storage::MessageConfig().GetPostmasterAddress()) : OneLine(from);
    // The fallbacks chain: with from and replyTo both empty, the postmaster's address ends up in
    // From, Reply-To, Errors-To and the envelope sender.
    const std::string replyText = replyTo.empty() ? fromText : OneLine(replyTo);
    message.SetSender(storage::NormaliseAddress(replyText));
    message.AddLine("From: " + fromText);
    message.AddLine("Reply-To: " + replyText);
    message.AddLine("To: " + recipient);
    message.AddLine("Date: " + storage::InternetDateNow());
    message.AddLine("Subject: " + OneLine(subject));
    message.AddLine("X-Hops: " + std::to_string(hops));
    // Failures go where replies go, the envelope sender: old clients that read Errors-To find
    // the same address there.
    message.AddLine("Errors-To: " + replyText);
    // Only mail that answers something carries this mark. AutomaticMailMark recognises it, so a
    // responder using the same test will not reply.
    if (trigger)
        message.AddLine(std::string(kAutoSubmittedField) + ": " + kAutoReplied);
    // The empty line ends the header; template lines added before it would be read as header
    // fields.
    message.AddLine("");
    if (messageClass != 0)
        message.SetMessageClass(messageClass);

    // The template sees the trigger as its input message and this message as its output.
    platform::TStringList body;
    // The expansion is collected in its own list while the script may work on the message, and is
    // appended only after the run has finished.
    MailScripting().ExpandTemplateFile(templateName, owner, trigger, body, variables, message);
    for (int i = 0; i < body.GetCount(); ++i)
        message.AddLine(body.Get(i));

    // Logged before queuing, so this entry can stand in the log even when the queue call then
    // fails.
    runtime::LogEvent(runtime::lcSummary, 0,
                      "Sending template " + templateName + "~" + owner + " to " + recipient);
    return storage::QueuePendingMessage(message);
}

} // namespace vorlix::mail
