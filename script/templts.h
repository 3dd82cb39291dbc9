// templts.h - the script and template interpreter. TTemplateContext is the context of one run
// (one template expansion, one script run, one console command): the messages the run works
// on, its variable table (TLFT), the functions the script defined, the trees that must live
// until the run ends, the files it opened. The control functions ("$ITERATOR$"/"DO",
// "DEFINE", calls of defined functions, "IF", "FOR", "CALLSCRIPT") are evaluated here; every
// other built-in name is bound to the function table (functable.h).
//
// A script is a sequence of expressions separated by "," or ";" (WrapScriptText turns it into
// one "$ITERATOR$" call); a template is text with "{...}" blocks, each an expression whose
// text replaces it (ExpandTemplate). Every run has its own context and variable table and
// runs on the thread that starts it; "CALLSCRIPT" runs inside the caller's context.
//
// Every run has a trust level. Untrusted runs (text that came from outside: a user's script
// page, a template written from a list owner's mail) are refused the functions that run
// programs, change the configuration or drive the console, and the function families keep
// their files, stores and passwords within what TRunSettings allows.
//
// Limits: calls nested more than TScriptLimits::MaxCallDepth deep, more than MaxSteps calls
// and loop passes in one run, or a text beyond kMaxScriptText end the run with EScriptLimit,
// which names the script, the line and the token; nothing crashes or hangs.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/stringlist.h"
#include "script/parser.h"

namespace vorlix::platform {
class TRegistryStore;
} // namespace vorlix::platform

namespace vorlix::storage {
class TAFSDatabase;
class TConfig;
class TExtINIFile;
class TMailMessage;
} // namespace vorlix::storage

namespace vorlix::script {

class TLFT;
class TScriptDatabases;

// ---- Run settings and the host --------------------------------------------------------------

enum class TScriptTrust { Untrusted, Trusted };

// What the rest of the server offers a run. The server installs its own at start-up
// (SetDefaultScriptHost); the base answers with nothing, so the interpreter runs alone.
class TScriptHost {
public:
    virtual ~TScriptHost() = default;
    // The variables LOCALHOST (the server's own domain) and MAILSERVERACCOUNT (the
    // postmaster's address).
    virtual std::string LocalHost() { return {}; }
    virtual std::string PostmasterAddress() { return {}; }
    // The host path of a script or template path, or empty when it names no file here. The
    // base knows no database directory and names nothing.
    virtual std::string HostPath(const std::string& path);
    // The lines of a script or template file (a path as scripts give it: "scripts\name.vqs",
    // or a full path); false when it names no file or the file cannot be read. The base reads
    // HostPath's file, retrying while another thread holds it.
    virtual bool ReadScriptLines(const std::string& path, std::vector<std::string>& lines);
    // Whether a file exists at the path (HostPath's).
    virtual bool ScriptFileExists(const std::string& path);
    // The plug-in entries of a script: may replace the name and add variables.
    virtual void ApplyScriptPlugIn(std::string& name, TLFT* variables);
    // A failure that the language swallows (a failing "CALLSCRIPT"); the host may log it.
    virtual void NoteSwallowedError(const std::exception& error);
    // The stores the store functions open (the base: the process's store root,
    // storage::MessageDatabase) and the script databases (the base: the process's,
    // ScriptDatabases); null when there are none.
    virtual storage::TAFSDatabase* Stores();
    virtual TScriptDatabases* Databases();
    // The configuration that the configuration functions read and change; the base has none,
    // and those functions then give no value.
    virtual storage::TConfig* Config() { return nullptr; }
    // Clicks the console's menu entry of that caption on the main thread, returning at once
    // (the caption compared as its upper-case letters and digits); the base has no console.
    virtual void ConsoleMenuCommand(const std::string& /*caption*/) {}
};

// The process's host; the empty one until SetDefaultScriptHost. Set before threads start.
TScriptHost& DefaultScriptHost();
void SetDefaultScriptHost(TScriptHost* host);

// A host over a database directory on disk: paths follow ScriptFileHostPath's rule below the
// root, and plug-in entries come from the registry (the process's, unless one is given).
// Tests and tools use it; the server's own host adds its configuration and its log.
class TFolderScriptHost : public TScriptHost {
public:
    explicit TFolderScriptHost(std::string databaseRoot) : m_root(std::move(databaseRoot)) {}
    std::string LocalHost() override { return m_localHost; }
    std::string PostmasterAddress() override { return m_postmaster; }
    std::string HostPath(const std::string& path) override;
    void ApplyScriptPlugIn(std::string& name, TLFT* variables) override;
    void SetLocalHost(std::string host) { m_localHost = std::move(host); }
    void SetPostmasterAddress(std::string address) { m_postmaster = std::move(address); }
    // The registry whose plug-in entries apply (null: the process's).
    void SetPlugInRegistry(std::shared_ptr<platform::TRegistryStore> registry) {
        m_registry = std::move(registry);
    }

private:
    std::string m_root;
    std::string m_localHost;
    std::string m_postmaster;
    std::shared_ptr<platform::TRegistryStore> m_registry;
};

struct TRunSettings {
    // The script or template, as error messages name it.
    std::string Name;
    TScriptTrust Trust = TScriptTrust::Untrusted;
    // For untrusted runs: the only folder the file functions reach (the user's home-page
    // folder) and the only store the store and message-loading functions reach, as scripts
    // give paths ("web\smith\", "mail\inbox\list1\"); empty: none.
    std::string RunFolder;
    std::string OwnerStore;
    // nullptr: DefaultScriptHost().
    TScriptHost* Host = nullptr;
    TScriptLimits Limits;
};

// ---- Variable tables ------------------------------------------------------------------------

// Lines "name=value", unsorted, duplicates allowed; a name is the text before the first "=",
// matched ignoring case; the first matching line wins.
class TLocalFieldTable : public platform::TStrings {
public:
    std::string Get(int index) const override;
    int GetCount() const override { return static_cast<int>(m_lines.size()); }
    void Insert(int index, const std::string& s) override;
    void Delete(int index) override;
    void Clear() override { m_lines.clear(); }
    void Put(int index, const std::string& s) override;

    // Index of the first line of that name, or -1.
    int FindName(std::string_view name) const;
    // The value text of the first line of that name; false when there is none.
    bool FindValue(std::string_view name, std::string_view& value) const;
    const std::vector<std::string>& Lines() const { return m_lines; }

protected:
    std::vector<std::string> m_lines;
};

// The variable table handed to a run; whoever starts the run creates it and the entry point
// destroys it when the run ends.
class TLFT : public TLocalFieldTable {
public:
    // Appends "name=value"; returns the table so that calls chain.
    TLFT& AddField(std::string_view name, std::string_view value);
    // Appends a value that came from outside (a query, a form field, a header, a peer's
    // reply) as data: a block that writes it gives back the text exactly as it came, its
    // backslashes never read as output escapes (see EscapeScriptData).
    TLFT& AddDataField(std::string_view name, std::string_view value);
    // Adds "name=value" lines; with asData each value is added as by AddDataField.
    void AddLines(const platform::TStrings& lines, bool asData);
    static std::unique_ptr<TLFT> CreateFromStrings(const platform::TStrings& lines);
    static std::unique_ptr<TLFT> CreateFromStrings(const std::vector<std::string>& lines);
    // Inserts the lines of the INI file's section of that name (ignoring case) at the top of
    // the table, in order, so that they win over lines added earlier; when there is none,
    // those of the section named by the part of the name before its first "~".
    void LoadSection(const std::string& name, const storage::TExtINIFile& ini);
};

// ---- What a run holds for the function families ---------------------------------------------

// A file a script opened; the file functions define what it holds. Closed when the run ends.
class TFileHandle {
public:
    virtual ~TFileHandle() = default;
    virtual void Close() = 0;
};

// The script-made dialog under construction; the dialog functions define it.
class TScriptForm {
public:
    virtual ~TScriptForm() = default;
};

// ---- The context ------------------------------------------------------------------------------

class TTemplateContext final : public TContext {
public:
    explicit TTemplateContext(const TRunSettings& settings = {});
    ~TTemplateContext() override;

    // A built-in name gives its function class; any other name a call of a defined function.
    std::unique_ptr<TTFunction> FindFunction(const std::string& name) override;
    // LOCALHOST and MAILSERVERACCOUNT from the host; otherwise the table's first line of that
    // name, typed by its text (booleans, integers, reals, else a string; a name with "$"
    // always a string). No table: no value.
    TEvaluationPtr GetVariable(const std::string& name) override;
    void SetVariable(const std::string& name, const TEvaluation& value) override;
    // The first line of that name gets the text, or a line is appended; an empty text removes
    // the line instead. Nothing without a table.
    void SetVariableText(std::string_view name, std::string_view value);

    // Messages, none owned.
    storage::TMailMessage* SelectedMessage() const { return m_selectedMessage; }
    void SetSelectedMessage(storage::TMailMessage* message) { m_selectedMessage = message; }
    storage::TMailMessage* OutMessage() const { return m_outMessage; }
    void SetOutMessage(storage::TMailMessage* message) { m_outMessage = message; }
    storage::TMailMessage* InMessage() const { return m_inMessage; }
    void SetInMessage(storage::TMailMessage* message) { m_inMessage = message; }
    std::vector<storage::TMailMessage*>& InputMessages() { return m_inputMessages; }

    // The variable table; not owned.
    TLFT* Variables() const { return m_variables; }
    void SetVariables(TLFT* variables) { m_variables = variables; }

    // Bodies stored by "DEFINE" (not owned: they stay parts of trees the run keeps).
    void DefineFunction(const std::string& name, TToken* body);
    TToken* FindDefinedFunction(std::string_view name) const;

    int CallScriptCount() const { return m_callScriptCount; }
    void SetCallScriptCount(int count) { m_callScriptCount = count; }

    // Keeps a tree alive until the run ends; returns it.
    TToken* KeepParseTree(TTokenPtr tree);

    TScriptForm* DialogForm() const { return m_dialogForm; }
    void SetDialogForm(TScriptForm* form) { m_dialogForm = form; }
    // Handle name to open file; every file still listed is closed when the run ends.
    std::map<std::string, std::unique_ptr<TFileHandle>>& OpenFiles() { return m_openFiles; }

    // The run.
    const std::string& RunName() const { return m_settings.Name; }
    TScriptTrust Trust() const { return m_settings.Trust; }
    bool Trusted() const { return m_settings.Trust == TScriptTrust::Trusted; }
    const TRunSettings& Settings() const { return m_settings; }
    TScriptHost& Host() const { return *m_host; }

    // Counts one call or loop pass; EScriptLimit past the run's step limit.
    void CountStep();
    std::uint64_t Steps() const { return m_steps; }
    int& CallDepth() { return m_callDepth; }
    // True the first time it is asked in a run: an untrusted run's first path refusal is
    // logged, the others are not.
    bool FirstRefusal() { return !std::exchange(m_refusalNoted, true); }

private:
    struct NameLess {
        bool operator()(std::string_view a, std::string_view b) const {
            return CompareScriptText(a, b) < 0;
        }
        using is_transparent = void;
    };

    TRunSettings m_settings;
    TScriptHost* m_host;
    storage::TMailMessage* m_selectedMessage = nullptr;
    storage::TMailMessage* m_outMessage = nullptr;
    storage::TMailMessage* m_inMessage = nullptr;
    std::vector<storage::TMailMessage*> m_inputMessages;
    TLFT* m_variables = nullptr;
    std::map<std::string, TToken*, NameLess> m_definedFunctions;
    int m_callScriptCount = 0;
    std::vector<TTokenPtr> m_parseTrees;
    TScriptForm* m_dialogForm = nullptr;
    std::map<std::string, std::unique_ptr<TFileHandle>> m_openFiles;
    std::uint64_t m_steps = 0;
    int m_callDepth = 0;
    bool m_refusalNoted = false;
};

// ---- Function tokens of a run -----------------------------------------------------------------

// Base of every call in a run. Evaluate counts the call against the run's limits and makes
// every failure inside name this call (unless an inner token already did); subclasses do
// their work in EvaluateCall.
class TTemplateFunction : public TTFunction {
public:
    TTemplateFunction(std::string name, TTemplateContext& context)
        : TTFunction(std::move(name)), m_context(context) {}
    TEvaluationPtr Evaluate() final;
    TTemplateContext& Context() const { return m_context; }

    // The arguments: count, trees, and each one evaluated and converted (a missing argument
    // reads as no value).
    int ArgCount() const { return static_cast<int>(Arguments().size()); }
    TToken& Arg(int index) const { return *Arguments().at(static_cast<std::size_t>(index)); }
    TEvaluationPtr EvalArg(int index) const;
    std::string ArgString(int index) const { return EvalArg(index)->AsString(); }
    std::int32_t ArgInteger(int index) const { return EvalArg(index)->AsInteger(); }
    double ArgReal(int index) const { return EvalArg(index)->AsReal(); }
    bool ArgBoolean(int index) const { return EvalArg(index)->AsBoolean(); }

protected:
    virtual TEvaluationPtr EvaluateCall() = 0;

private:
    TTemplateContext& m_context;
};

// "$ITERATOR$" and "DO": every argument in order; the concatenation of their texts.
class TITERATORFunction final : public TTemplateFunction {
public:
    using TTemplateFunction::TTemplateFunction;

protected:
    TEvaluationPtr EvaluateCall() override;
};

// "DEFINE"(name, body): stores the body's tree, unevaluated, under the name.
class TDefineFunction final : public TTemplateFunction {
public:
    using TTemplateFunction::TTemplateFunction;

protected:
    TEvaluationPtr EvaluateCall() override;
};

// A call of a name outside the table: the body defined under that name, with "$0" the
// argument count and "$1".. the arguments' texts; "<NO_SUCH_FUNCTION:name()>" when nothing
// is defined.
class TLocalFunction final : public TTemplateFunction {
public:
    using TTemplateFunction::TTemplateFunction;

protected:
    TEvaluationPtr EvaluateCall() override;
};

// "IF"(condition, then [, else]): only the chosen branch is evaluated.
class TIfFunction final : public TTemplateFunction {
public:
    using TTemplateFunction::TTemplateFunction;

protected:
    TEvaluationPtr EvaluateCall() override;
};

// "CALLSCRIPT"(name): runs the script in this context (CallScriptFile).
class TCallScriptFunction final : public TTemplateFunction {
public:
    using TTemplateFunction::TTemplateFunction;

protected:
    TEvaluationPtr EvaluateCall() override;
};

// "FOR"(list, variable, body): the body once per item, the texts concatenated.
class TForFunction final : public TTemplateFunction {
public:
    using TTemplateFunction::TTemplateFunction;

protected:
    TEvaluationPtr EvaluateCall() override;
};

// ---- Source forms and entry points --------------------------------------------------------------

// Every ";" outside double quotes at parenthesis depth 0 becomes ","; then the text becomes
// "$ITERATOR$(" + text + ")".
void WrapScriptText(std::string& text);
// The number of characters WrapScriptText puts before the text.
constexpr std::size_t kWrapPrefixLength = 11;

// The escape decoding of text a script writes into messages and files: backslash with "L"
// "{", "N" CR LF, "Q" a double quote, "R" "}" (either case); a backslash with any other
// character (another backslash included) is dropped with it, and so is a final backslash.
std::string UnescapeScriptText(std::string_view text);

// The form in which outside text enters a run as a variable: every backslash doubled, so
// that the output escapes of a block give the text back unchanged; no outside text can start
// an output line, a quote or a brace of its own.
std::string EscapeScriptData(std::string_view text);

// Receives each output line of an expansion.
using TLineSink = std::function<void(std::string line)>;

// Expands a template: text outside "{...}" is copied, each block is evaluated and its text
// (with the output escapes "\\", "\q", "\l", "\r", "\n", "\t" decoded) replaces it. A line of
// at least two characters beginning "//" is a comment. The first input message is selected
// and is the in message. The table is taken over (a new empty one when none) and destroyed
// at the end. A failure while a block is evaluated ends the expansion with EScriptError
// named after settings.Name; the lines output so far stay.
void ExpandTemplate(const std::vector<std::string>& lines,
                    const std::vector<storage::TMailMessage*>& inputMessages,
                    storage::TMailMessage* outMessage, const TLineSink& output,
                    std::unique_ptr<TLFT> variables, const TRunSettings& settings = {});
void ExpandTemplate(const std::vector<std::string>& lines,
                    const std::vector<storage::TMailMessage*>& inputMessages,
                    storage::TMailMessage* outMessage, std::vector<std::string>& outputLines,
                    std::unique_ptr<TLFT> variables, const TRunSettings& settings = {});

// How script lines become one text: each kept line is followed by one blank.
enum class TScriptLines {
    AsWritten,        // every line, unchanged (console commands, buttons)
    DropComments,     // lines whose first "//" is at their start dropped ("CALLSCRIPT")
    DropCommentsTrim, // the same, and the other lines trimmed (script files)
};

// Prepares the lines, wraps, parses and evaluates them in the context; returns the value.
// The tree stays with the context, so functions it defines remain callable. A failure
// reaches the caller as EScriptError named sourceName (unless a nested run named it).
TEvaluationPtr RunScriptInContext(TTemplateContext& context, const std::vector<std::string>& lines,
                                  TScriptLines mode, const std::string& sourceName);

// The body of "CALLSCRIPT": the plug-in entries, at most 9 loads in one run, the name as a
// script of "scripts\" (".vqs" added) unless it holds ":", "\" or "/": a path, taken as it
// stands (a relative one below the database directory), then the file run in this context.
// Failures are swallowed (the host may note them), except the run-ending EScriptLimit.
// Untrusted runs may call scripts of "scripts\" by name only.
void CallScriptFile(const std::string& name, TTemplateContext& context);

} // namespace vorlix::script
