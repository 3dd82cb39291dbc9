// scriptfiles.cpp - script, template and plug-in files and the entry points that run them.
#include "script/scriptfiles.h"

#include <atomic>
#include <stdexcept>

#include "platform/files.h"
#include "platform/registry.h"
#include "storage/afs.h"
#include "storage/dates.h"
#include "storage/extini.h"
#include "storage/mailbase.h"
#include "storage/misc.h"
#include "storage/msgs.h"
#include "storage/storagelog.h"

namespace vorlix::script {
namespace {

// Turns script and template names into files and stores, and prepares and starts their runs.
// RunScript gathers the variables, settles the path and reads the lines before handing them to
// RunScriptInContext, while ExpandTemplateFile picks a file, sets the run's trust from its first
// lines and passes them on to ExpandTemplate. RunStorePath and RunFileHostPath decide from the
// context's settings what a run may reach. SaveListTemplate and IsListOwnerTemplate depend on the
// same two opening lines, so they have to change together. The installed parse-tree view is the
// one piece of changeable state this code shares between runs.
constexpr const char* kVarsFile = "scripts\\vars.ini";
// Written by SaveListTemplate and looked for by IsListOwnerTemplate. With other wording, templates
// already on disk would no longer be recognised and would run with the caller's trust.
constexpr const char* kListTemplateTitle = " message for mailing list ";

bool IsControl(char c) {
    // Where char is signed, bytes from 0x80 up are negative and would pass the test below 0x20
    // without this cast.
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7F;
}

TScriptHost& HostOf(const TRunSettings& settings) {
    return settings.Host != nullptr ? *settings.Host : DefaultScriptHost();
}

// Puts the section of "scripts\vars.ini" for the name before the table's lines.
void LoadScriptVariables(TScriptHost& host, const std::string& name, TLFT& table) {
    if (!host.ScriptFileExists(kVarsFile))
        return;
    const std::string hostPath = host.HostPath(kVarsFile);
    // A failure is only logged; the run goes on with the variables the table holds by then.
    try {
        const storage::TExtINIFile ini(hostPath);
        table.LoadSection(name, ini);
    } catch (const std::exception& e) {
        storage::StorageLogException(e.what(), "Unable to load script variables " + hostPath);
    }
}

// Lines as one script text, prepared as script files are: comment lines dropped, the others
// trimmed, each followed by a blank.
std::string PreparedScriptText(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        // Tested before trimming, so only "//" in the first column drops a line; an indented "//"
        // stays in the text.
        if (line.starts_with("//"))
            continue;
        AppendScriptText(text, storage::Trim(line));
        text += ' ';
    }
    return text;
}

// A written template that a list owner's mail made: such text runs untrusted.
bool IsListOwnerTemplate(const std::vector<std::string>& lines) {
    // The size is tested first because the second line is read. Both the lone brace and the title
    // in the comment line must be there.
    return lines.size() >= 2 && lines[0] == "{" && lines[1].starts_with("// ") &&
           lines[1].find(kListTemplateTitle) != std::string::npos;
}

std::string WithoutControls(std::string_view text) {
    std::string result;
    for (char c : text)
        if (!IsControl(c))
            result += c;
    return result;
}

// A header value as the text of a string literal inside a template block: the quote and the
// braces as the escapes that "SETHEADER" decodes; backslashes (which could form other
// escapes) and control characters dropped.
std::string HeaderLiteral(std::string_view value) {
    // Works byte by byte, so the escapes it adds are not escaped again: the value say "{x}"
    // becomes say \q\lx\r\q.
    std::string result;
    for (char c : value) {
        switch (c) {
        case '"':
            result += "\\q";
            break;
        case '{':
            result += "\\l";
            break;
        case '}':
            result += "\\r";
            break;
        case '\\':
            break;
        default:
            if (!IsControl(c))
                result += c;
        }
    }
    return result;
}

// A body line as template text: braces escaped, and a leading "//" kept as text rather than
// read as a comment line.
std::string BodyTemplateLine(std::string_view line) {
    // Braces are escaped first, since the block put in front has braces of its own that must stay.
    // The line //a{ becomes { "/" }/a{ "\l" }, which no longer starts with "//".
    std::string text = EscapeTemplateBraces(line);
    if (line.starts_with("//"))
        text.replace(0, 1, "{ \"/\" }");
    return text;
}

std::atomic<TParseTreeView> g_parseTreeView{nullptr};

// Parses a prepared text in a new context with an empty table and shows the tree.
void ShowParsedText(std::string text, const TRunSettings& settings) {
    // Declared before the context that points to it, so that it is destroyed after the context.
    TLFT table;
    TTemplateContext context(settings);
    context.SetVariables(&table);
    WrapScriptText(text);
    const TTokenPtr tree = ParseExpression(text, context);
    ShowParseTree(*tree);
}

bool IsPathSeparator(char c) {
    return c == '\\' || c == '/';
}

// A relative path of safe parts and no ":" (a trailing separator allowed).
bool IsRelativeScriptPath(std::string_view path) {
    return platform::IsSafeRelativePath(path) && path.find(':') == std::string_view::npos;
}

// Logs an untrusted run's first refusal; control characters of the path do not reach the log.
void NoteRefusal(TTemplateContext& context, std::string_view function, std::string_view path) {
    if (!context.FirstRefusal())
        return;
    // The path comes from the script, so its share of the log line is limited to 256 bytes.
    std::string shown(path.substr(0, 256));
    for (char& c : shown)
        if (IsControl(c))
            c = '?';
    storage::StorageLogEvent(storage::kStorageLogAlerts, 0,
                             "Script " + context.RunName() + ": " + std::string(function) +
                                 " may not reach \"" + shown +
                                 "\" outside the run's own folder and store");
}

} // namespace

// ---- Paths ------------------------------------------------------------------------------------

std::string ScriptFileHostPath(std::string_view databaseFolder, std::string_view path) {
    if (path.empty())
        return {};
    for (char c : path)
        if (IsControl(c))
            return {};
    // A rooted path may hold ":" and needs no database folder; a relative one fails on either
    // count, so "C:\x" names nothing.
    const bool rooted = path.front() == '/' || path.front() == '\\';
    if (!rooted && (path.find(':') != std::string_view::npos || databaseFolder.empty()))
        return {};
    // Only a rooted path gets this far without a database folder. There is no folder to place it
    // against, so just the separators change.
    if (databaseFolder.empty()) {
        std::string host(path);
        for (char& c : host)
            if (c == '\\')
                c = '/';
        return host;
    }
    try {
        return platform::ToHostPath(databaseFolder, path);
    } catch (const std::invalid_argument&) {
        return {}; // it would climb out of the database directory
    }
}

std::string ScriptStorePath(std::string_view path) {
    // Both separators are accepted on input, but the result has one form: "mail/inbox/smith" gives
    // "mail\inbox\smith\". RunStorePath compares and IsVolumeStorePath searches in that form.
    if (!IsRelativeScriptPath(path))
        return {};
    std::string store(path);
    for (char& c : store)
        if (c == '/')
            c = '\\';
    // Reading back() relies on the check above having turned away an empty path.
    if (store.back() != '\\')
        store += '\\';
    return store;
}

bool IsVolumeStorePath(std::string_view storePath) {
    const std::string lower = platform::LowerCaseAscii(storePath);
    // The names are looked for anywhere in the path, not just at its start, and each ends in "\".
    // A path "mail\inbox" without the final separator therefore does not match; ScriptStorePath
    // adds it.
    for (const char* volumeFolder : {"mail\\inbox\\", "mail\\pop3\\", "news\\groups\\"})
        if (lower.find(volumeFolder) != std::string::npos)
            return true;
    return false;
}

std::string RunStorePath(TTemplateContext& context, std::string_view path,
                         std::string_view function) {
    std::string store = ScriptStorePath(path);
    if (context.Trusted())
        return store;
    // The owner's store goes through the same conversion as the path, so a different separator or
    // a left-out final one does not make them differ.
    const std::string owner = ScriptStorePath(context.Settings().OwnerStore);
    // Both must be non-empty: a path that names no store would otherwise equal an OwnerStore that
    // was left empty.
    if (!store.empty() && !owner.empty() && platform::SameText(store, owner))
        return store;
    NoteRefusal(context, function, path);
    return {};
}

std::string RunFileHostPath(TTemplateContext& context, std::string_view path,
                            std::string_view function) {
    if (context.Trusted())
        return context.Host().HostPath(std::string(path));
    std::string folder = context.Settings().RunFolder;
    // With no RunFolder no plain file can be reached. The order matters, as back() is read only
    // after the path has passed the check; a path ending in a separator names a folder and is
    // refused.
    if (!folder.empty() && IsRelativeScriptPath(path) && !IsPathSeparator(path.back())) {
        // Without the separator, folder "out" and path "a.txt" would join to "outa.txt", a file
        // beside the folder instead of in it.
        if (!IsPathSeparator(folder.back()))
            folder += '\\';
        std::string host = context.Host().HostPath(folder + std::string(path));
        // An empty host path counts as a refusal too and falls through to the log entry below.
        if (!host.empty())
            return host;
    }
    NoteRefusal(context, function, path);
    return {};
}

storage::TAFSStoreGuard HoldScriptStore(storage::TAFSDatabase& stores,
                                        const std::string& storePath) {
    try {
        return IsVolumeStorePath(storePath) ? stores.HoldVolumeDirectory(storePath)
                                            : stores.HoldFolderDirectory(storePath);
    } catch (const std::exception& e) {
        storage::StorageLogException(e.what(), "Opening the store " + storePath);
        // The caller gets an empty guard instead of an exception and has to test it before using
        // the store.
        return {};
    }
}

std::string SafeOwnerName(std::string_view owner) {
    std::string name = storage::SafeFileName(owner);
    for (char& c : name)
        if (c == '\\' || c == ':' || IsControl(c))
            c = '_';
    return name;
}

std::string OwnerTemplatePath(const std::string& name, const std::string& owner) {
    const std::string file = name + "~" + SafeOwnerName(owner) + ".tpl";
    // The check covers the whole file name, because only the owner's part has been through
    // SafeOwnerName; the template's name arrives as given.
    if (!platform::IsSafeNameComponent(file))
        return {};
    return "templates\\" + file;
}

std::string TemplatePath(const std::string& name) {
    const std::string file = name + ".tpl";
    if (!platform::IsSafeNameComponent(file))
        return {};
    return "templates\\" + file;
}

std::string ScriptPath(const std::string& name) {
    return "scripts\\" + name + ".vqs";
}

// ---- Plug-ins -----------------------------------------------------------------------------------

void ApplyScriptPlugIn(std::string& name, TLFT* variables,
                       std::shared_ptr<platform::TRegistryStore> registry) {
    if (name.empty())
        return;
    // Kept because the name may be replaced below, while the key and the log entry need the name
    // the caller gave.
    const std::string original = name;
    try {
        platform::TRegistry reg(registry ? std::move(registry)
                                         : platform::TRegistryStore::Default(),
                                platform::HKEY_LOCAL_MACHINE);
        const std::string key = std::string(kPlugInsKey) + "\\" + original;
        if (!reg.OpenKeyReadOnly(key))
            return;
        if (reg.ValueExists("ScriptPath"))
            name = reg.ReadString("ScriptPath");
        // The name has already been replaced here, so a null table or a missing "Vars" key leaves
        // out only the variables.
        if (variables == nullptr || !reg.OpenKeyReadOnly(key + "\\Vars"))
            return;
        for (const std::string& valueName : reg.GetValueNames())
            if (reg.GetDataType(valueName) == platform::TRegDataType::String)
                variables->AddField(valueName, reg.ReadString(valueName));
    } catch (const std::exception& e) {
        storage::StorageLogException(e.what(), "Initialising Script " + original);
    }
}

// ---- Runs
// -----------------------------------------------------------------------------------------

std::string RunScript(const std::string& name, storage::TMailMessage* message,
                      std::unique_ptr<TLFT> variables, const TRunSettings& settings) {
    // Owns the table until the function returns; the context is given only a plain pointer to it.
    const std::unique_ptr<TLFT> table = variables ? std::move(variables) : std::make_unique<TLFT>();
    TScriptHost& host = HostOf(settings);
    // Looks up the section by the name as given, so it must not use the path, which the plug-in
    // may change next.
    LoadScriptVariables(host, name, *table);
    std::string path = name;
    host.ApplyScriptPlugIn(path, table.get());
    // A path that exists as it stands, perhaps one set by the plug-in, is used unchanged.
    // Otherwise "weekly" becomes "scripts\weekly.vqs".
    if (!host.ScriptFileExists(path))
        path = ScriptPath(path);

    // The settings are const and may serve other runs, so the default name goes into a copy.
    TRunSettings run = settings;
    if (run.Name.empty())
        run.Name = path;
    TTemplateContext context(run);
    context.SetVariables(table.get());
    context.SetSelectedMessage(message);
    context.SetOutMessage(message);
    context.SetInMessage(message);

    std::vector<std::string> lines;
    if (!host.ReadScriptLines(path, lines)) {
        const std::string hostPath = host.HostPath(path);
        storage::StorageLogException(
            host.ScriptFileExists(path) ? "The file cannot be read" : "The file does not exist",
            "Unable to load script " + (hostPath.empty() ? path : hostPath));
        // Drops whatever a failed read may have left, so that no part of a script runs. The empty
        // script still goes through the normal run, and its value is returned.
        lines.clear();
    }
    return RunScriptInContext(context, lines, TScriptLines::DropCommentsTrim, run.Name)->AsString();
}

std::string RunScriptLines(const std::vector<std::string>& lines, const TRunSettings& settings) {
    TLFT table;
    TTemplateContext context(settings);
    context.SetVariables(&table);
    return RunScriptInContext(context, lines, TScriptLines::AsWritten, settings.Name)->AsString();
}

std::string RunScriptLines(const platform::TStrings& lines, const TRunSettings& settings) {
    std::vector<std::string> copy;
    for (int i = 0; i < lines.Count(); ++i)
        copy.push_back(lines.Get(i));
    return RunScriptLines(copy, settings);
}

// ---- Templates
// ------------------------------------------------------------------------------------

void ExpandTemplateForMessage(const std::vector<std::string>& lines, storage::TMailMessage* message,
                              storage::TMailMessage* outMessage, platform::TStrings& outputLines,
                              std::unique_ptr<TLFT> variables, const TRunSettings& settings) {
    std::vector<storage::TMailMessage*> inputs;
    // A null message must give an empty list, not a list holding a null pointer.
    if (message != nullptr)
        inputs.push_back(message);
    ExpandTemplate(
        lines, inputs, outMessage, [&outputLines](std::string line) { outputLines.Add(line); },
        std::move(variables), settings);
}

bool ExpandTemplateFile(const std::string& name, const std::string& owner,
                        storage::TMailMessage* trigger, platform::TStrings& outputLines,
                        std::unique_ptr<TLFT> variables, storage::TMailMessage* outMessage,
                        const TRunSettings& settings) {
    TScriptHost& host = HostOf(settings);
    std::vector<std::string> lines;
    std::string used;
    // The owner's copy comes first. A file that exists but cannot be read counts as missing, so
    // the plain template is tried next and the result is false if that fails too.
    for (const std::string& path : {OwnerTemplatePath(name, owner), TemplatePath(name)}) {
        if (!path.empty() && host.ScriptFileExists(path) && host.ReadScriptLines(path, lines)) {
            used = path;
            break;
        }
        // Lines left by a failed read must not mix with the next file or be expanded when there is
        // none.
        lines.clear();
    }
    TRunSettings run = settings;
    if (run.Name.empty())
        run.Name = used.empty() ? name : used;
    // Decided by what the file holds and not by which of the two paths it came from. The changes
    // go to the copy, so the caller's settings stay as they were.
    if (IsListOwnerTemplate(lines)) {
        run.Trust = TScriptTrust::Untrusted;
        // An empty RunFolder makes RunFileHostPath refuse every plain file, whatever folder the
        // caller had named.
        run.RunFolder.clear();
        run.OwnerStore.clear();
        // Owner "smith" gives "mail\inbox\smith\". An owner that cannot be a single path part
        // leaves OwnerStore empty, and RunStorePath then refuses every store.
        if (platform::IsSafeNameComponent(owner))
            run.OwnerStore = "mail\\inbox\\" + owner + "\\";
    }
    // Also called with no lines when no file was found, so the table is handed over in that case
    // as well.
    ExpandTemplateForMessage(lines, trigger, outMessage, outputLines, std::move(variables), run);
    return !used.empty();
}

void SaveListTemplate(const std::string& name, const std::string& list,
                      const storage::TMailMessage& message, TScriptHost* host) {
    TScriptHost& scriptHost = host != nullptr ? *host : DefaultScriptHost();
    const std::string path = OwnerTemplatePath(name, list);
    const std::string hostPath = path.empty() ? std::string() : scriptHost.HostPath(path);
    // Checked before any text is built, and it covers both a refused file name and a path the host
    // cannot place.
    if (hostPath.empty())
        throw std::invalid_argument("No template file for " + WithoutControls(name) + "~" +
                                    WithoutControls(list));

    std::string text;
    auto add = [&text](std::string_view line) {
        text.append(line);
        text += "\r\n";
    };
    add("{");
    // Names and sender lose their control characters because a line break in them would end the
    // comment line and put the rest into the block as script text.
    add("// " + WithoutControls(name) + kListTemplateTitle + WithoutControls(list));
    add("// Added by " + WithoutControls(message.GetSender()) + " on " +
        storage::InternetDateNow());
    add("");
    for (const char* field :
         {"From", "Subject", "MIME-Version", "Content-Type", "Content-Transfer-Encoding"}) {
        const std::string value =
            HeaderLiteral(storage::GetHeaderField(field, &message.GetHeaderLines()));
        // A field that is missing, or has nothing left after HeaderLiteral, gets no call. The
        // subject Hi "all" is written as SetHeader("Subject", "Hi \qall\q").
        if (!value.empty())
            add(std::string("  SetHeader(\"") + field + "\", \"" + value + "\");");
    }
    add("\"\"");
    add("}");
    // A body line holding a line break is written as the lines a reader will see.
    const platform::TStrings& body = message.GetBodyLines();
    for (int i = 0; i < body.Count(); ++i) {
        const std::string line = body.Get(i);
        std::size_t start = 0;
        // Each piece goes through BodyTemplateLine by itself, so a "//" that follows an embedded
        // break is kept as text too.
        for (;;) {
            const std::size_t end = line.find_first_of("\r\n", start);
            add(BodyTemplateLine(std::string_view(line).substr(
                start, end == std::string::npos ? std::string::npos : end - start)));
            if (end == std::string::npos)
                break;
            // A CR LF pair counts as one break: in "a\r\nb" the break is at 1 and the next piece
            // starts at 3. A break at the very end leaves start at the line's length, and the last
            // pass adds an empty line.
            start = end + (line.compare(end, 2, "\r\n") == 0 ? 2 : 1);
        }
    }
    platform::MakeFolderTree(platform::ParentFolder(hostPath));
    // The text is complete before the file is touched, so a failure while building it leaves an
    // existing template alone.
    platform::WriteFileAtomic(hostPath, text);
}

std::string EscapeTemplateBraces(std::string_view text) {
    // Reads the input once, so the braces of the added blocks stay as they are: a{b becomes a{
    // "\l" }b. Escaping a text a second time would escape those braces as well.
    std::string result;
    result.reserve(text.size());
    for (char c : text) {
        if (c == '{')
            result += "{ \"\\l\" }";
        else if (c == '}')
            result += "{ \"\\r\" }";
        else
            result += c;
    }
    return result;
}

std::string TemplateToExpression(std::string_view text) {
    // Starts and ends inside a literal, so an empty template gives "". The text Hi {Name}! becomes
    // "Hi " ++ Name++ "!".
    std::string result = "\"";
    bool inBlock = false;
    for (char c : text) {
        if (c == '{') {
            result += "\" ++ ";
            // The flag tells literal text from script code: a "}" met while it is false is
            // ordinary text and is copied.
            inBlock = true;
        } else if (c == '}' && inBlock) {
            result += "++ \"";
            inBlock = false;
        } else if (c == kTemplateLineMark) {
            // Inside a block the blank keeps the last word of one line apart from the first word
            // of the next.
            result += inBlock ? " " : "\\n";
        } else if (c == '"' && !inBlock) {
            // Outside a block a bare quote would end the literal being built; inside one it
            // belongs to the script's own strings and is copied.
            result += "\\q";
        } else {
            result += c;
        }
    }
    result += '"';
    return result;
}

// ---- Parse-tree views
// -------------------------------------------------------------------------------

void SetParseTreeView(TParseTreeView view) {
    // Pairs with the acquire load in ShowParseTree, which may run on another thread than the one
    // installing the view.
    g_parseTreeView.store(view, std::memory_order_release);
}

void ShowParseTree(const TToken& tree) {
    // Loaded once into a local, so a view removed between the test and the call cannot turn it
    // into a null call.
    if (const TParseTreeView view = g_parseTreeView.load(std::memory_order_acquire))
        view(tree);
}

void ShowScriptGraph(const std::vector<std::string>& lines, const TRunSettings& settings) {
    ShowParsedText(PreparedScriptText(lines), settings);
}

void ShowTemplateGraph(const std::vector<std::string>& lines, const TRunSettings& settings) {
    std::string text;
    for (const std::string& line : lines) {
        if (line.starts_with("//"))
            continue;
        // Lines are not trimmed as script lines are, because blanks outside blocks are part of the
        // output.
        AppendScriptText(text, line);
        // Every kept line gets a mark, the last one too, so text that ends outside a block ends in
        // "\n".
        text += kTemplateLineMark;
    }
    ShowParsedText(TemplateToExpression(text), settings);
}

} // namespace vorlix::script
