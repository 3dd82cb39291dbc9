// sendtemplate.h - what mail needs of the scripting subsystem, and the mail it generates.
//
// TMailScripting is the seam to the scripting language: the automatic scripts that run on the
// message road (an event number and the message; true when a script took the message) and the
// expansion of a template file for a message. The automatic scripts are the configuration's
// (TConfig::RunAutoScripts), which run their script files through the runner that
// InstallMailServices installs (RunAutoScriptFile); without it they are noted in the log and
// skipped. The default "expands" a template by copying the template file's text as it stands
// (for tools and tests that run without the language); the program body installs
// TServerMailScripting, which expands templates with the scripting language, with
// SetMailScripting.
//
// SendTemplate builds one generated message (a delivery report, an autoresponse, a notice):
// envelope and header lines, the message class, the body from the template, and queues it into
// the pending queue, from which the inbound router delivers it like any other mail. It refuses
// to answer generated mail with generated mail of the same class, and an autoresponse to any
// generated mail, so that two servers never answer each other without end. A message with an
// empty envelope sender (a bounce) is never answered by an autoresponse, and other generated
// mail about it goes to the postmaster instead of to an address from its header.
//
// Other systems' automatic mail is told by the marks the mail conventions give it (RFC 3834):
// an autoresponse never answers a message that has them (AutomaticMailMark), and every message
// sent in answer to one (a trigger is given) says "Auto-Submitted: auto-replied", so that the
// other side's responders stay quiet too.
//
// Any thread; no lock of its own (the pending queue takes its own). Failures while the message
// is written reach the caller.
#pragma once

#include "platform/stringlist.h"

#include <string>
#include <vector>

namespace vorlix::storage {
class TMailMessage;
} // namespace vorlix::storage

namespace vorlix::mail {

// Events of the automatic message scripts.
enum : int {
    kScriptInboundDelivery = 0,
    kScriptOutboundDelivery = 1,
    kScriptMailRouting = 2,
    kScriptMailStorage = 3,
    kScriptInboundNews = 4,
    kScriptOutboundNews = 5,
    kScriptMessageBounce = 6,
};

class TMailScripting {
public:
    virtual ~TMailScripting() = default;
    // Runs the active automatic message scripts of the event, in turn, until one reports that
    // it took the message; true when one did. The default offers the event to the server's
    // configuration (false without one).
    virtual bool RunAutoScripts(int event, storage::TMailMessage& message);
    // Appends the template's output to lines: the owner's own version of the template
    // ("templates\" name "~" owner ".tpl", the owner made file-safe) when it exists, else the
    // general one ("templates\" name ".tpl"). variables are "NAME=value" lines; trigger may be
    // null; output is the message being generated. False (nothing added) when neither file
    // exists. The default copies the file's lines unexpanded.
    virtual bool ExpandTemplateFile(const std::string& name, const std::string& owner,
                                    storage::TMailMessage* trigger, platform::TStrings& lines,
                                    const platform::TStrings& variables,
                                    storage::TMailMessage& output);
    // Appends the expansion of template lines that a store holds (an archive's template
    // entry): the trigger is the run's input message, output the message being generated.
    // The run is untrusted and reaches only ownerStore. The default copies the lines
    // unexpanded.
    virtual void ExpandTemplateLines(const std::vector<std::string>& templateLines,
                                     storage::TMailMessage* trigger, platform::TStrings& lines,
                                     const platform::TStrings& variables,
                                     storage::TMailMessage& output, const std::string& ownerStore);
};

// Installs the scripting seam (null restores the default) and gives the one in force. The
// installed object must outlive its use.
void SetMailScripting(TMailScripting* scripting);
TMailScripting& MailScripting();

// The server's mail scripting: templates expanded by the scripting language (a trusted run over
// the process's script host, script/scriptfiles.h), the automatic message scripts as the base
// runs them. The program body installs this one object once the configuration is loaded.
class TServerMailScripting : public TMailScripting {
public:
    bool ExpandTemplateFile(const std::string& name, const std::string& owner,
                            storage::TMailMessage* trigger, platform::TStrings& lines,
                            const platform::TStrings& variables,
                            storage::TMailMessage& output) override;
    void ExpandTemplateLines(const std::vector<std::string>& templateLines,
                             storage::TMailMessage* trigger, platform::TStrings& lines,
                             const platform::TStrings& variables, storage::TMailMessage& output,
                             const std::string& ownerStore) override;
};
TServerMailScripting& ServerMailScripting();

// Runs an automatic script's file as a trusted run of the scripting language, with the message
// (or none) and "name=value" variable lines; the script's failure reaches the caller.
void RunAutoScriptFile(const std::string& script, storage::TMailMessage* message,
                       const std::vector<std::string>& properties);

// Why a message is automatic mail that no autoresponse answers: "Precedence" bulk, junk or
// list, a "List-Id" field, "Auto-Submitted" other than "no", or a sender (envelope or From)
// named MAILER-DAEMON. Empty for mail a person sent.
std::string AutomaticMailMark(const storage::TMailMessage& message);
// The message says "Auto-Submitted" with a value other than "no".
bool IsAutoSubmitted(const storage::TMailMessage& message);
// The field every answer carries.
inline constexpr const char* kAutoSubmittedField = "Auto-Submitted";
inline constexpr const char* kAutoReplied = "auto-replied";

// Sends a generated message (see above): to, replyTo and from are header texts (a display
// name with the address in angle brackets, or a bare address); an empty from is the
// postmaster's address, an empty replyTo is from; "Reply-To" and "Errors-To" both carry the
// reply-to, which is also the envelope sender. A line break in to, replyTo, from or subject becomes
// a blank, so no value adds a header line. hops goes into "X-Hops"; messageClass 0 sets no class.
// variables are "NAME=value" lines for the template, which sees the trigger as its input message
// and the new message as its output message. Returns the queue file's name, or an empty text when
// nothing was sent (a guard refused, or to holds no address: logged). A failure while the
// template runs or the message is queued reaches the caller, and nothing is queued.
std::string SendTemplate(const std::string& templateName, const std::string& owner,
                         storage::TMailMessage* trigger, int messageClass, int hops,
                         const std::string& to, const std::string& replyTo, const std::string& from,
                         const std::string& subject, const platform::TStrings& variables);

} // namespace vorlix::mail
