// templts.cpp - the run context, the control functions, templates and script texts.
#include "script/templts.h"

#include <atomic>

#include "platform/files.h"
#include "script/functable.h"
#include "script/scriptdb.h"
#include "script/scriptfiles.h"
#include "storage/extini.h"
#include "storage/mailenv.h"
#include "storage/misc.h"

namespace vorlix::script {
namespace {

// The counter belongs to the context and CallScriptFile only raises it, so this bounds all the
// calls of a run, nested or one after another: nine go on to load, and the tenth returns without
// loading.
constexpr int kMaxCallScriptLoads = 9;

// A script name an untrusted run may give: one plain component, no path.
bool IsPlainScriptName(std::string_view name) {
    // The test for ".." applies anywhere in the name, so "a..b" is refused as well.
    return platform::IsSafeNameComponent(name) && name.find("..") == std::string_view::npos;
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// The value of a variable's text, typed as the table's readers expect.
TEvaluationPtr TypedVariable(std::string_view name, std::string_view value) {
    // The order of the tests decides the type. TRUE and FALSE come before the "$" test, so "$1"
    // holding "TRUE" is a Boolean, while "$1" holding "42" stays text. A variable without "$" in
    // its name would give the integer 42.
    if (value.empty())
        return MakeString({});
    if (platform::SameText(value, "FALSE"))
        return MakeBoolean(false);
    if (platform::SameText(value, "TRUE"))
        return MakeBoolean(true);
    if (name.find('$') != std::string_view::npos)
        return MakeString(std::string(value));
    int dots = 0;
    bool onlyDigits = true;
    for (char c : value) {
        if (c == '.')
            ++dots;
        // One character outside this set makes the whole value text, so "12 kg" never reaches the
        // number conversions.
        if (!(IsDigit(c) || c == '-' || c == '.' || c == 'E' || c == 'e'))
            return MakeString(std::string(value));
        if (!IsDigit(c))
            onlyDigits = false;
    }
    // "1.2.3" passes the character test but is text, as a version or an address would be.
    if (dots > 1)
        return MakeString(std::string(value));
    if (onlyDigits) {
        // The limit is tested after each digit, which also keeps the 64-bit sum from overflowing
        // on a long run of digits. "2147483648" stays text and is not turned into a real; "007"
        // becomes the integer 7.
        std::int64_t number = 0;
        for (char c : value) {
            number = number * 10 + (c - '0');
            if (number > 2147483647)
                return MakeString(std::string(value));
        }
        return MakeInteger(static_cast<std::int32_t>(number));
    }
    double real = 0;
    // Values with a sign, point or exponent come here, so "-5" is tried as a real and not as an
    // integer. What does not convert stays text.
    if (TryTextToRealExact(value, real))
        return MakeReal(real);
    return MakeString(std::string(value));
}

// Appends a block's result to the line text, decoding the output escapes; "\n" hands the
// line so far to the output and starts a new one.
void AppendBlockResult(std::string_view result, std::string& lineText, const TLineSink& output,
                       std::size_t limit) {
    // plainStart marks the first character not yet copied. For a\qb the run "a" is flushed at the
    // backslash, the quote is added, plainStart moves to "b", and the flush after the loop copies
    // "b".
    std::size_t plainStart = 0;
    auto flushPlain = [&](std::size_t end) {
        AppendScriptText(lineText, result.substr(plainStart, end - plainStart), limit);
    };
    for (std::size_t i = 0; i < result.size(); ++i) {
        if (result[i] != '\\')
            continue;
        flushPlain(i);
        // A lone backslash at the end is dropped; moving plainStart to the end keeps the last
        // flush from copying it.
        if (i + 1 >= result.size()) {
            plainStart = result.size();
            break;
        }
        // Stepping over the escape character here means that the second of two backslashes does
        // not start an escape of its own: \\n gives a backslash and an "n", not a new line.
        const char escape = result[++i];
        switch (escape) {
        case '\\':
            lineText += '\\';
            break;
        case 'q':
        case 'Q':
            lineText += '"';
            break;
        case 'l':
        case 'L':
            lineText += '{';
            break;
        case 'r':
        case 'R':
            lineText += '}';
            break;
        case 't':
        case 'T':
            lineText += '\t';
            break;
        case 'n':
        case 'N':
            output(std::move(lineText));
            // A string that was moved from has no defined content, so it is cleared before more
            // text is added.
            lineText.clear();
            break;
        default:
            // An unknown escape disappears with its letter: "a\xb" gives "ab".
            break;
        }
        plainStart = i + 1;
    }
    if (plainStart < result.size())
        flushPlain(result.size());
}

using TLineStarts = std::vector<std::pair<std::size_t, int>>;

// Wraps, parses and evaluates one text in the context; the tree stays with the context.
TEvaluationPtr EvaluateText(TTemplateContext& context, std::string text,
                            const TLineStarts& lineStarts) {
    // Wrapping comes first because the map and the parser must see the same text. The line starts
    // were measured before it, so each is moved by the length of the inserted prefix below.
    WrapScriptText(text);
    TSourceMap map;
    map.Text = text;
    for (const auto& [offset, line] : lineStarts)
        map.LineStarts.emplace_back(offset + kWrapPrefixLength, line);
    TToken* tree = nullptr;
    {
        // The map is registered only while parsing. The guard ends before the evaluation, in which
        // a CALLSCRIPT may parse another text under a map of its own.
        TSourceGuard guard(context, &map);
        // The context has to own the tree, not this function: a DEFINE in it stores a pointer to
        // one of its tokens, and that body may be called from a later block or script.
        tree = context.KeepParseTree(ParseExpression(text, context));
    }
    return tree->Evaluate();
}

} // namespace

// ---- Hosts ----------------------------------------------------------------------------------

std::string TScriptHost::HostPath(const std::string& /*path*/) {
    // An empty path means that the host has no such file; ReadScriptLines and ScriptFileExists
    // both answer false for it. A host with files overrides this method.
    return {};
}

bool TScriptHost::ReadScriptLines(const std::string& path, std::vector<std::string>& lines) {
    const std::string hostPath = HostPath(path);
    if (hostPath.empty() || !platform::FileExists(hostPath))
        return false;
    try {
        platform::TTextFile file;
        file.OpenRead(platform::OpenFileRetrying(hostPath, platform::fmOpenRead |
                                                               platform::fmShareDenyWrite));
        // The lines are gathered apart and added at the end, so a read that fails halfway leaves
        // the caller's list as it was. Lines already in the list are kept.
        std::vector<std::string> read;
        for (std::string line; file.ReadLine(line);)
            read.push_back(line);
        file.Close();
        lines.insert(lines.end(), read.begin(), read.end());
        return true;
    } catch (const std::system_error&) {
        // Only system errors turn into false; other exceptions reach the caller.
        return false;
    }
}

bool TScriptHost::ScriptFileExists(const std::string& path) {
    const std::string hostPath = HostPath(path);
    return !hostPath.empty() && platform::FileExists(hostPath);
}

void TScriptHost::ApplyScriptPlugIn(std::string& /*name*/, TLFT* /*variables*/) {}

void TScriptHost::NoteSwallowedError(const std::exception& /*error*/) {}

storage::TAFSDatabase* TScriptHost::Stores() {
    return storage::MessageDatabase();
}

TScriptDatabases* TScriptHost::Databases() {
    return ScriptDatabases();
}

namespace {
// The pointer is not owned: a host set here must outlive every run that uses it, and
// SetDefaultScriptHost(nullptr) brings back the empty host. The release store pairs with the
// acquire load, so a thread that sees the pointer also sees the finished host.
std::atomic<TScriptHost*> g_defaultHost{nullptr};
} // namespace

TScriptHost& DefaultScriptHost() {
    static TScriptHost emptyHost;
    TScriptHost* host = g_defaultHost.load(std::memory_order_acquire);
    return host != nullptr ? *host : emptyHost;
}

void SetDefaultScriptHost(TScriptHost* host) {
    g_defaultHost.store(host, std::memory_order_release);
}

std::string TFolderScriptHost::HostPath(const std::string& path) {
    return ScriptFileHostPath(m_root, path);
}

void TFolderScriptHost::ApplyScriptPlugIn(std::string& name, TLFT* variables) {
    // The qualifier is needed: a bare ApplyScriptPlugIn would find this member and not the
    // function of the namespace.
    script::ApplyScriptPlugIn(name, variables, m_registry);
}

// ---- Variable tables ------------------------------------------------------------------------

std::string TLocalFieldTable::Get(int index) const {
    if (index < 0 || index >= GetCount())
        IndexError(index);
    return m_lines[static_cast<std::size_t>(index)];
}

void TLocalFieldTable::Insert(int index, const std::string& s) {
    if (index < 0 || index > GetCount())
        IndexError(index);
    m_lines.insert(m_lines.begin() + index, s);
}

void TLocalFieldTable::Put(int index, const std::string& s) {
    if (index < 0 || index >= GetCount())
        IndexError(index);
    m_lines[static_cast<std::size_t>(index)] = s;
}

void TLocalFieldTable::Delete(int index) {
    if (index < 0 || index >= GetCount())
        IndexError(index);
    m_lines.erase(m_lines.begin() + index);
}

// The first matching line wins, without regard to case, and lines without "=" are passed over.
// Comparing lengths first keeps "A" from matching "AB=1".
int TLocalFieldTable::FindName(std::string_view name) const {
    for (std::size_t i = 0; i < m_lines.size(); ++i) {
        const std::string& line = m_lines[i];
        const std::size_t equals = line.find('=');
        if (equals != std::string::npos && equals == name.size() &&
            platform::SameText(std::string_view(line).substr(0, equals), name))
            return static_cast<int>(i);
    }
    return -1;
}

bool TLocalFieldTable::FindValue(std::string_view name, std::string_view& value) const {
    const int index = FindName(name);
    if (index < 0)
        return false;
    const std::string& line = m_lines[static_cast<std::size_t>(index)];
    // The view points into the table's own line, so it must be used before that line is changed or
    // removed. Only the first "=" separates: "Host=a=b" gives "a=b".
    value = std::string_view(line).substr(name.size() + 1);
    return true;
}

TLFT& TLFT::AddField(std::string_view name, std::string_view value) {
    // The line is appended without a search for the name. Since FindName takes the first match, a
    // value added later under a name already present is not seen.
    std::string line(name);
    line += '=';
    line += value;
    m_lines.push_back(std::move(line));
    return *this;
}

TLFT& TLFT::AddDataField(std::string_view name, std::string_view value) {
    // Doubling the backslashes makes the value survive AppendBlockResult unchanged. Without it the
    // "\n" in "C:\new" would break the output line.
    return AddField(name, EscapeScriptData(value));
}

void TLFT::AddLines(const platform::TStrings& lines, bool asData) {
    for (int i = 0; i < lines.Count(); ++i) {
        const std::string line = lines.Get(i);
        const std::size_t equals = line.find('=');
        // Only the part after the first "=" is escaped. A line without "=" has no value and is
        // added as it is, even as data.
        if (asData && equals != std::string::npos)
            AddDataField(std::string_view(line).substr(0, equals),
                         std::string_view(line).substr(equals + 1));
        else
            m_lines.push_back(line);
    }
}

std::unique_ptr<TLFT> TLFT::CreateFromStrings(const platform::TStrings& lines) {
    auto table = std::make_unique<TLFT>();
    for (int i = 0; i < lines.Count(); ++i)
        table->m_lines.push_back(lines.Get(i));
    return table;
}

std::unique_ptr<TLFT> TLFT::CreateFromStrings(const std::vector<std::string>& lines) {
    auto table = std::make_unique<TLFT>();
    table->m_lines = lines;
    return table;
}

void TLFT::LoadSection(const std::string& name, const storage::TExtINIFile& ini) {
    const platform::TStringList* section = ini.FindSection(name);
    // A name without a section of its own falls back to the part before the first "~", as the
    // property file does; when that is missing too, the table is left unchanged.
    const std::size_t tilde = name.find('~');
    if (section == nullptr && tilde != std::string::npos)
        section = ini.FindSection(name.substr(0, tilde));
    if (section == nullptr)
        return;
    std::vector<std::string> lines;
    for (int i = 0; i < section->Count(); ++i)
        lines.push_back(section->Get(i));
    // The lines go to the front so that they win over fields of the same name already in the
    // table, as FindName stops at the first match.
    m_lines.insert(m_lines.begin(), lines.begin(), lines.end());
}

// ---- The context ------------------------------------------------------------------------------

TTemplateContext::TTemplateContext(const TRunSettings& settings)
    : m_settings(settings),
      m_host(settings.Host != nullptr ? settings.Host : &DefaultScriptHost()) {
    SetLimits(settings.Limits);
}

TTemplateContext::~TTemplateContext() {
    // The defined functions are bare pointers into the parse trees, so they are dropped before the
    // trees are.
    m_definedFunctions.clear();
    m_parseTrees.clear();
    for (auto& [name, file] : m_openFiles) {
        // Each file has its own try block, which also keeps an exception from leaving the
        // destructor, where it would end the process.
        try {
            if (file)
                file->Close();
        } catch (...) {
            // A file that fails to close must not keep the others open.
        }
    }
    m_openFiles.clear();
}

std::unique_ptr<TTFunction> TTemplateContext::FindFunction(const std::string& name) {
    // The lookup uses the upper-case name, but the token gets the name as it was written. The case
    // numbers below must agree with the codes FindScriptFunction returns; any other code is handed
    // on to TLibraryFunction.
    const int code = FindScriptFunction(storage::UpperCase(name));
    switch (code) {
    case 0:
        return std::make_unique<TLocalFunction>(name, *this);
    case 1:
        return std::make_unique<TDefineFunction>(name, *this);
    case 2:
        return std::make_unique<TCallScriptFunction>(name, *this);
    case 15:
        return std::make_unique<TIfFunction>(name, *this);
    case 31:
        return std::make_unique<TITERATORFunction>(name, *this);
    case 40:
        return std::make_unique<TForFunction>(name, *this);
    default:
        return std::make_unique<TLibraryFunction>(name, *this, code);
    }
}

TEvaluationPtr TTemplateContext::GetVariable(const std::string& name) {
    // These two names are answered by the host before the table is searched, so a table line of
    // the same name has no effect here.
    if (platform::SameText(name, "LOCALHOST"))
        return MakeString(m_host->LocalHost());
    if (platform::SameText(name, "MAILSERVERACCOUNT"))
        return MakeString(m_host->PostmasterAddress());
    if (m_variables == nullptr)
        return MakeNoValue();
    std::string_view value;
    // A table without the name gives an empty string, while a context without any table gives no
    // value.
    if (!m_variables->FindValue(name, value))
        return MakeString({});
    return TypedVariable(name, value);
}

void TTemplateContext::SetVariable(const std::string& name, const TEvaluation& value) {
    if (m_variables == nullptr)
        return;
    SetVariableText(name, value.AsString());
}

void TTemplateContext::SetVariableText(std::string_view name, std::string_view value) {
    if (m_variables == nullptr)
        return;
    const int index = m_variables->FindName(name);
    // Setting an empty text removes the variable, so an empty variable and a missing one read
    // alike through GetVariable.
    if (value.empty()) {
        if (index >= 0)
            m_variables->Delete(index);
        return;
    }
    std::string line(name);
    line += '=';
    line += value;
    if (index >= 0) {
        m_variables->Put(index, line);
    } else {
        m_variables->Add(line);
    }
}

void TTemplateContext::DefineFunction(const std::string& name, TToken* body) {
    // A second definition under the same name replaces the first. The body is not owned; it lives
    // in a tree kept by KeepParseTree.
    m_definedFunctions.insert_or_assign(name, body);
}

TToken* TTemplateContext::FindDefinedFunction(std::string_view name) const {
    const auto it = m_definedFunctions.find(name);
    return it != m_definedFunctions.end() ? it->second : nullptr;
}

TToken* TTemplateContext::KeepParseTree(TTokenPtr tree) {
    m_parseTrees.push_back(std::move(tree));
    // The pointer stays good while more trees are added: a growing vector moves the owning
    // pointers, not the tokens. Trees are freed only with the context.
    return m_parseTrees.back().get();
}

void TTemplateContext::CountStep() {
    // With a limit of 100, step 101 throws. Function calls and FOR passes share this one counter,
    // and so do the scripts called in the same context.
    if (++m_steps > Limits().MaxSteps)
        throw EScriptLimit("Script ran for more than " + std::to_string(Limits().MaxSteps) +
                           " steps");
}

// ---- Function tokens ------------------------------------------------------------------------

TEvaluationPtr TTemplateFunction::Evaluate() {
    // This is a reference to the context's own counter, which all nested calls raise and lower.
    int& depth = m_context.CallDepth();
    ++depth;
    // The destructor lowers the depth on every way out, a throw included. CallScriptFile swallows
    // most errors and goes on, so a missed step down would use up the depth for the rest of the
    // run.
    struct Leave {
        int& depth;
        ~Leave() { --depth; }
    } leave{depth};
    try {
        // The checks stand inside the try block so that a limit error gets this token's line and
        // text as well. With a limit of 50, the 51st nested call throws before its body runs.
        if (depth > m_context.Limits().MaxCallDepth)
            throw EScriptLimit("Calls nested more than " +
                               std::to_string(m_context.Limits().MaxCallDepth) + " deep");
        m_context.CountStep();
        CheckStackSpace();
        return EvaluateCall();
    } catch (const std::exception&) {
        RethrowLocated(Line(), Text());
    }
}

TEvaluationPtr TTemplateFunction::EvalArg(int index) const {
    // A missing argument reads as no value, which lets a function ask for an optional one without
    // counting first.
    if (index < 0 || index >= ArgCount())
        return MakeNoValue();
    return Arg(index).Evaluate();
}

TEvaluationPtr TITERATORFunction::EvaluateCall() {
    std::string text;
    // The arguments are evaluated from left to right and their texts joined with nothing between
    // them. As WrapScriptText puts each whole text in this call, this is also what runs the
    // statements of a script in order.
    for (int i = 0; i < ArgCount(); ++i)
        AppendScriptText(text, ArgString(i), Context().Limits().MaxText);
    return MakeString(std::move(text));
}

TEvaluationPtr TDefineFunction::EvaluateCall() {
    if (ArgCount() < 2)
        return MakeNoValue();
    // The name is evaluated now, but the body is stored unevaluated as a pointer to its token. It
    // runs anew at each call, with the variables of that moment.
    Context().DefineFunction(ArgString(0), &Arg(1));
    return MakeNoValue();
}

TEvaluationPtr TLocalFunction::EvaluateCall() {
    // The body is looked up when the call runs, not when it is parsed, so a text may mention a
    // function before its definition as long as the DEFINE runs first. An unknown name puts a
    // visible mark in the output instead of stopping the run.
    TToken* body = Context().FindDefinedFunction(Name());
    if (body == nullptr)
        return MakeString("<NO_SUCH_FUNCTION:" + Name() + "()>");
    // F("x","y") sets $0 to 2, $1 to "x" and $2 to "y". These are ordinary variables of the
    // context's table, so they stay set after the call, and an empty argument removes its
    // variable.
    Context().SetVariableText("$0", IntegerToText(ArgCount()));
    for (int i = 0; i < ArgCount(); ++i) {
        std::string name = "$";
        name += IntegerToText(i + 1);
        Context().SetVariableText(name, ArgString(i));
    }
    return body->Evaluate();
}

TEvaluationPtr TIfFunction::EvaluateCall() {
    if (ArgCount() < 2)
        return MakeNoValue();
    // Only the chosen branch is evaluated, so whatever the other would set, call or write does not
    // happen.
    if (ArgBoolean(0))
        return Arg(1).Evaluate();
    if (ArgCount() >= 3)
        return Arg(2).Evaluate();
    return MakeNoValue();
}

TEvaluationPtr TCallScriptFunction::EvaluateCall() {
    if (ArgCount() == 0)
        return MakeNoValue();
    // The result of the called script is dropped; it acts on the caller through the shared
    // context, such as the variables it sets.
    CallScriptFile(ArgString(0), Context());
    return MakeNoValue();
}

TEvaluationPtr TForFunction::EvaluateCall() {
    if (ArgCount() < 3)
        return MakeNoValue();
    // The list and the variable name are evaluated once, before the first pass; only the third
    // argument is evaluated again for every item.
    const std::string list = ArgString(0);
    const std::string variable = ArgString(1);
    std::string text;
    platform::TStringList items;
    storage::SplitQuoted(list, items, storage::TCharSet("\r\n ,"));
    for (int i = 0; i < items.Count(); ++i) {
        // Each pass is counted here because the body may be a plain constant, which counts no step
        // of its own, and a long list would then escape the step limit.
        Context().CountStep();
        // The variable is not restored, so after the loop it still holds the last item.
        Context().SetVariableText(variable, items.Get(i));
        AppendScriptText(text, Arg(2).Evaluate()->AsString(), Context().Limits().MaxText);
    }
    return MakeString(std::move(text));
}

// ---- Source forms ---------------------------------------------------------------------------

void WrapScriptText(std::string& text) {
    // Only a ";" outside quotes and parentheses separates statements: A(1;2);B() becomes
    // $ITERATOR$(A(1;2),B()). One character replaces one, so positions move only by the prefix.
    int depth = 0;
    bool quoted = false;
    for (char& c : text) {
        if (c == '"') {
            quoted = !quoted;
        } else if (!quoted) {
            if (c == '(')
                ++depth;
            else if (c == ')')
                --depth;
            else if (c == ';' && depth == 0)
                c = ',';
        }
    }
    // EvaluateText moves its line starts by kWrapPrefixLength, so that constant must change
    // together with this prefix.
    text.insert(0, "$ITERATOR$(");
    text += ')';
}

std::string UnescapeScriptText(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            result += text[i];
            continue;
        }
        // A lone backslash at the end is dropped.
        if (++i >= text.size())
            break;
        switch (text[i]) {
        case 'L':
        case 'l':
            result += '{';
            break;
        case 'N':
        case 'n':
            // Here the escape gives a CR and LF inside the text, whereas AppendBlockResult ends
            // the output line for it.
            result += "\r\n";
            break;
        case 'Q':
        case 'q':
            result += '"';
            break;
        case 'R':
        case 'r':
            result += '}';
            break;
        default:
            // Only the letters L, N, Q and R are known here; any other pair, "\t" among them, is
            // left out whole.
            break;
        }
    }
    return result;
}

std::string EscapeScriptData(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    for (const char c : text) {
        // Only the backslash needs this, since it alone starts an escape in AppendBlockResult; a
        // value with one backslash grows by one character.
        if (c == '\\')
            result += '\\';
        result += c;
    }
    return result;
}

void ExpandTemplate(const std::vector<std::string>& lines,
                    const std::vector<storage::TMailMessage*>& inputMessages,
                    storage::TMailMessage* outMessage, const TLineSink& output,
                    std::unique_ptr<TLFT> variables, const TRunSettings& settings) {
    // The table is made before the context and so destroyed after it, which matters because the
    // context holds only a bare pointer to it.
    std::unique_ptr<TLFT> table = variables ? std::move(variables) : std::make_unique<TLFT>();
    TTemplateContext context(settings);
    context.InputMessages() = inputMessages;
    context.SetVariables(table.get());
    context.SetOutMessage(outMessage);
    // The first input message starts as both the selected and the incoming one; without input both
    // are null.
    context.SetSelectedMessage(inputMessages.empty() ? nullptr : inputMessages.front());
    context.SetInMessage(context.SelectedMessage());

    bool inBlock = false;
    std::string block;
    TLineStarts blockLines;
    std::string lineText;
    int lineNumber = 0;
    try {
        for (std::size_t index = 0; index < lines.size(); ++index) {
            const std::string& line = lines[index];
            lineNumber = static_cast<int>(index) + 1;
            const bool comment = line.size() >= 2 && line[0] == '/' && line[1] == '/';
            if (!comment) {
                for (std::size_t k = 0; k < line.size(); ++k) {
                    const char c = line[k];
                    // A "{" inside an open block starts the block again and discards what was
                    // collected. A brace meant for the output is written as "\l" in a string.
                    if (c == '{') {
                        inBlock = true;
                        block.clear();
                        blockLines.assign(1, {0, lineNumber});
                    } else if (c == '}' && inBlock) {
                        inBlock = false;
                        const TEvaluationPtr value =
                            EvaluateText(context, block + " \"\"", blockLines);
                        // The text before the block is already in lineText, so the result
                        // continues the same line unless it holds a "\n".
                        AppendBlockResult(value->AsString(), lineText, output,
                                          context.Limits().MaxText);
                    } else if (inBlock) {
                        if (blockLines.back().second != lineNumber)
                            blockLines.emplace_back(block.size(), lineNumber);
                        block += c;
                        // The blank stands for the line break, so that a word at the end of one
                        // line does not run into the first word of the next.
                        if (k + 1 == line.size())
                            block += ' ';
                        // The block grows by single characters and not through AppendScriptText,
                        // so it needs its own length check.
                        if (block.size() > context.Limits().MaxText)
                            throw EScriptLimit("Template block too long");
                    } else {
                        // Text, and a "}" that closes nothing, is copied.
                        lineText += c;
                    }
                }
            }
            // While a block is open no line is handed out, so a block over several lines adds no
            // empty lines to the output. A comment line gives no output, but an empty template
            // line gives an empty one.
            if (!inBlock) {
                if (!(comment && lineText.empty()))
                    output(std::move(lineText));
                lineText.clear();
            }
        }
    } catch (EScriptError& e) {
        e.Locate(lineNumber, {}); // a failure of the expansion itself, outside any token
        e.SetScript(settings.Name);
        throw;
    }
}

void ExpandTemplate(const std::vector<std::string>& lines,
                    const std::vector<storage::TMailMessage*>& inputMessages,
                    storage::TMailMessage* outMessage, std::vector<std::string>& outputLines,
                    std::unique_ptr<TLFT> variables, const TRunSettings& settings) {
    ExpandTemplate(
        lines, inputMessages, outMessage,
        [&outputLines](std::string line) { outputLines.push_back(std::move(line)); },
        std::move(variables), settings);
}

TEvaluationPtr RunScriptInContext(TTemplateContext& context, const std::vector<std::string>& lines,
                                  TScriptLines mode, const std::string& sourceName) {
    std::string text;
    TLineStarts lineStarts;
    for (std::size_t index = 0; index < lines.size(); ++index) {
        std::string_view line = lines[index];
        // The test is made before any trimming, so only a "//" at the very start of a line makes
        // it a comment.
        if (mode != TScriptLines::AsWritten && line.starts_with("//"))
            continue;
        lineStarts.emplace_back(text.size(), static_cast<int>(index) + 1);
        AppendScriptText(text, mode == TScriptLines::DropCommentsTrim ? storage::Trim(line) : line,
                         context.Limits().MaxText);
        text += ' ';
    }
    try {
        return EvaluateText(context, std::move(text), lineStarts);
    } catch (EScriptError& e) {
        e.SetScript(sourceName);
        throw;
    }
}

void CallScriptFile(const std::string& name, TTemplateContext& context) {
    const bool isPath =
        name.find(':') != std::string::npos || name.starts_with('\\') || name.starts_with('/');
    // The check comes before the plug-in and covers the name the script gave, not the one the
    // plug-in may put in its place. An empty name passes, as the plug-in may supply one.
    if (!context.Trusted() && !name.empty() && (isPath || !IsPlainScriptName(name))) {
        // The refusal is noted and not thrown, so the calling script goes on after the call.
        context.Host().NoteSwallowedError(EScriptError(
            "CALLSCRIPT of \"" + name + "\" refused: untrusted scripts call scripts by name only"));
        return;
    }
    std::string scriptName = name;
    try {
        context.Host().ApplyScriptPlugIn(scriptName, context.Variables());
    } catch (const std::exception& e) {
        // A plug-in that fails does not stop the call, which goes on with the name as it then
        // stands.
        context.Host().NoteSwallowedError(e);
    }
    if (context.CallScriptCount() >= kMaxCallScriptLoads)
        return;
    // The count is raised before the name and the file are looked at, so an empty name or an
    // unreadable file uses up one of the calls too.
    context.SetCallScriptCount(context.CallScriptCount() + 1);
    if (scriptName.empty())
        return;
    // A name with a folder in it ("scripts\dialogues.VLX") is a path of its own: relative ones
    // lie below the database directory (the host's path rule keeps them there). Only a bare
    // name is a script of "scripts\" with ".vqs" added.
    const bool scriptIsPath = scriptName.find_first_of(":\\/") != std::string::npos;
    const std::string path = scriptIsPath ? scriptName : ScriptPath(scriptName);
    try {
        std::vector<std::string> lines;
        if (!context.Host().ReadScriptLines(path, lines)) {
            context.Host().NoteSwallowedError(EScriptError("CALLSCRIPT could not read " + path));
            return;
        }
        // The script runs in the caller's context, so variables, defined functions, steps and
        // depth carry over in both directions. An error gets the name as the plug-in left it.
        RunScriptInContext(context, lines, TScriptLines::DropComments, scriptName);
    } catch (const EScriptLimit&) {
        // This handler must stay ahead of the general one. If a limit were swallowed like other
        // errors, the caller would carry on after the limit had been reached.
        throw;
    } catch (const std::exception& e) {
        // Any other failure ends only the called script; the caller continues and the host is
        // told.
        context.Host().NoteSwallowedError(e);
    }
}

} // namespace vorlix::script
