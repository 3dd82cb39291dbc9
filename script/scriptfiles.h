// scriptfiles.h - the file side of the scripting language: where scripts and templates lie
// below the database directory, and the entry points through which the rest of the server
// runs them (automatic scripts and the console: RunScript and RunScriptLines; generated mail,
// finger and lists: ExpandTemplateFile; web pages and archives: ExpandTemplateForMessage),
// the per-script variables of "scripts\vars.ini", the plug-in entries of the registry, the
// per-list templates written from a list owner's message (SaveListTemplate), and the two
// diagnostic entry points that parse a script or template and hand the tree to
// ShowParseTree without running it.
//
// Paths: "scripts\" name ".vqs", "scripts\vars.ini", "templates\" name ".tpl" and "templates\"
// name "~" owner ".tpl" (the owner made safe with SafeOwnerName, so that no outside name adds
// a folder level). ScriptFileHostPath is the one rule by which a script path becomes a file:
// relative paths lie below the database directory and never leave it, a path beginning with
// "/" or "\" is a host path, and a drive-letter path names no file here. The store and file
// functions of the library (and "LOADMESSAGE") reach stores and files through the run-aware
// forms of that rule below (RunStorePath, RunFileHostPath), which keep an untrusted run to
// its own folder and store.
//
// Every entry point takes the run's settings (trust, host, limits); each run has its own
// context and variable table and runs on the calling thread. Failures while a script or
// template is evaluated reach the caller as EScriptError; a missing file is logged (scripts)
// or is an empty template.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/stringlist.h"
#include "script/templts.h"
#include "storage/afs.h"

namespace vorlix::platform {
class TRegistryStore;
} // namespace vorlix::platform

namespace vorlix::storage {
class TMailMessage;
} // namespace vorlix::storage

namespace vorlix::script {

// ---- Paths ------------------------------------------------------------------------------------

// The host path of a path as scripts and the server give it, or empty when it names no file
// here: a path beginning with "/" or "\" is a host path ("\" read as "/"; below the database
// directory its letters are lower-cased); any other path holding ":" (a drive letter) names
// nothing; a relative path lies below databaseFolder (a host folder; none: nothing), in lower
// case, and names nothing when it would climb out with "..". A control character names
// nothing.
std::string ScriptFileHostPath(std::string_view databaseFolder, std::string_view path);

// ---- What the store and file functions of a run reach -----------------------------------------
//
// A store path is a path relative to the database directory naming a store of the archive
// file store ("mail\inbox\smith\"). A plain-file path follows ScriptFileHostPath. An untrusted
// run reaches only what its starter named in TRunSettings: plain files below RunFolder (paths
// taken relative to it, never leaving it) and the one store OwnerStore. Anything else behaves
// as a missing file or an empty store, and the run's first such refusal is logged, naming the
// function and the path. "LOADMESSAGE" and the store and file functions all go through here.

// The store path of a path as scripts give it ("/" read as "\", a final "\" added), or empty
// when it names no store: an empty path, a path beginning with "\" or "/" (a host path), one
// holding ":" or a control character, or one with an empty, "." or ".." part.
std::string ScriptStorePath(std::string_view path);

// True for the stores kept as one volume file (a store path holding "mail\inbox\",
// "mail\pop3\" or "news\groups\", letter case ignored); false for a folder store.
bool IsVolumeStorePath(std::string_view storePath);

// The store a store function of the run may open for a path: ScriptStorePath's; for an
// untrusted run only when it is the run's OwnerStore. Empty otherwise.
std::string RunStorePath(TTemplateContext& context, std::string_view path,
                         std::string_view function);

// The host path of a plain file that a file function of the run may use: for a trusted run
// the host's HostPath (ScriptFileHostPath below the database directory); for an untrusted
// one a relative path of safe parts below RunFolder. Empty when the path names no file the
// run may reach.
std::string RunFileHostPath(TTemplateContext& context, std::string_view path,
                            std::string_view function);

// Opens a store path as a volume or a folder store (IsVolumeStorePath), held by the guard,
// which gives it back before the function returns; empty (and logged) when it cannot be
// opened.
storage::TAFSStoreGuard HoldScriptStore(storage::TAFSDatabase& stores,
                                        const std::string& storePath);

// An owner's name as part of a template's file name: SafeFileName, and "\", ":" and every
// control character also become "_".
std::string SafeOwnerName(std::string_view owner);

// "templates\" name "~" SafeOwnerName(owner) ".tpl" (an empty owner gives "name~.tpl"), and
// "templates\" name ".tpl". Empty when the name cannot be part of a file name.
std::string OwnerTemplatePath(const std::string& name, const std::string& owner);
std::string TemplatePath(const std::string& name);

// "scripts\" name ".vqs".
std::string ScriptPath(const std::string& name);

// ---- Plug-ins -----------------------------------------------------------------------------------

// The registry key of the plug-ins, below HKEY_LOCAL_MACHINE; each plug-in is a subkey named
// after its script.
inline constexpr const char* kPlugInsKey = "\\Software\\Falmere Technologies\\Vorlix!\\PlugIns";

// The plug-in entries of a script: when the key of that name exists, its string value
// "ScriptPath" replaces the name and each string value of its subkey "Vars" is added to the
// table (value name = variable name). A failure is logged ("Initialising Script " + name) and
// what was read so far stays. registry: null for the process's registry.
void ApplyScriptPlugIn(std::string& name, TLFT* variables,
                       std::shared_ptr<platform::TRegistryStore> registry = nullptr);

// ---- Runs
// -----------------------------------------------------------------------------------------

// Runs a script file: the section of "scripts\vars.ini" named exactly as the name (or, when
// there is none, the part before "~") goes before the table's lines; the plug-in entries;
// when the name is no existing file it becomes "scripts\" name ".vqs"; the message is the
// run's selected, in and out message; comment lines ("//" in the first column) are dropped
// and the others trimmed. A file that cannot be loaded is logged ("Unable to load script " +
// path) and runs as an empty script. The table is taken over (null: a new one). Returns the
// script's value as text; a failure while it is evaluated reaches the caller.
std::string RunScript(const std::string& name, storage::TMailMessage* message,
                      std::unique_ptr<TLFT> variables, const TRunSettings& settings);

// Runs lines as one script (console buttons and commands), as written: no comment removal,
// no trimming; a new context with an empty table and no messages. Returns the value as text.
std::string RunScriptLines(const std::vector<std::string>& lines, const TRunSettings& settings);
std::string RunScriptLines(const platform::TStrings& lines, const TRunSettings& settings);

// ---- Templates
// ------------------------------------------------------------------------------------

// Expands template lines with the message as the run's only input message (none: no input),
// appending the output lines. The table is taken over.
void ExpandTemplateForMessage(const std::vector<std::string>& lines, storage::TMailMessage* message,
                              storage::TMailMessage* outMessage, platform::TStrings& outputLines,
                              std::unique_ptr<TLFT> variables, const TRunSettings& settings);

// Expands the owner's copy of a template ("templates\" name "~" owner ".tpl"), else the plain
// one ("templates\" name ".tpl"), else nothing, with the trigger as input message and
// outMessage as the out message, appending the output lines. A file that begins as
// SaveListTemplate writes it (a list owner's mail) runs untrusted, reaching only the list's
// store. The table is taken over in every case. False when neither file exists.
bool ExpandTemplateFile(const std::string& name, const std::string& owner,
                        storage::TMailMessage* trigger, platform::TStrings& outputLines,
                        std::unique_ptr<TLFT> variables, storage::TMailMessage* outMessage,
                        const TRunSettings& settings);

// Writes "templates\" name "~" SafeOwnerName(list) ".tpl" whole from a list owner's message:
// a block with two comment lines, one SetHeader call per header field the message has (From,
// Subject, MIME-Version, Content-Type, Content-Transfer-Encoding) and an empty line, then the
// body lines with their braces escaped. Header values are written with the escapes "\q",
// "\l", "\r" for '"', '{', '}', without backslashes and control characters, so that they stay
// literals; a body line beginning with "//" keeps its text. A failure to write throws
// (std::system_error, or std::invalid_argument for a name that makes no file name); the old
// file then stays. host: null for the process's script host.
void SaveListTemplate(const std::string& name, const std::string& list,
                      const storage::TMailMessage& message, TScriptHost* host = nullptr);

// Each "{" becomes the block { "\l" } and each "}" the block { "\r" }, so that text outside
// blocks keeps its braces.
std::string EscapeTemplateBraces(std::string_view text);

// The line mark of template texts handed to TemplateToExpression.
inline constexpr char kTemplateLineMark = '\xFF';

// A template text (lines joined by kTemplateLineMark) as one expression: the text outside
// blocks becomes string literals joined to the blocks by "++"; a line mark is "\n" outside a
// block and a blank inside one; a '"' outside a block becomes "\q".
std::string TemplateToExpression(std::string_view text);

// ---- Parse-tree views
// -------------------------------------------------------------------------------

// What shows a parse tree; the console installs it. None installed: nothing is shown.
using TParseTreeView = void (*)(const TToken& tree);
void SetParseTreeView(TParseTreeView view);
void ShowParseTree(const TToken& tree);

// Parse a script's lines (prepared as RunScript prepares them) or a template's lines (as one
// expression, TemplateToExpression) in a new context with an empty table and show the tree
// without evaluating it.
void ShowScriptGraph(const std::vector<std::string>& lines, const TRunSettings& settings = {});
void ShowTemplateGraph(const std::vector<std::string>& lines, const TRunSettings& settings = {});

} // namespace vorlix::script
