// functable.h - the vocabulary of built-in functions: 102 upper-case names mapped to function
// codes 1 to 106 (several names share a code and are then the same function), and the
// dispatch of a call (TLibraryFunction) to the routine of its code.
//
// Each code carries the fewest arguments its routine needs and a mark of what it needs from
// the server (TFunctionNeeds). Dispatch, in this order: an untrusted run is refused the
// functions that run programs, change the configuration or drive the console (a script
// error); the four names without a routine ("SETSUBPROP", "INSERTRADIO", "INSERTCHECK",
// "INSERTMEMO") yield no value; a function whose routine is not built in yet fails with a
// script error naming it; a call with fewer arguments than needed yields no value and
// evaluates none of them; otherwise the routine runs. Routines evaluate only the arguments
// they use, left to right, each once, and return a fresh value.
//
// The table is constant data: it needs no lock and may be read from any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "script/templts.h"

namespace vorlix::script {

class TLibraryFunction;

// A routine of the library: evaluates the call's arguments as it needs them.
using TScriptRoutine = TEvaluationPtr (*)(TLibraryFunction& call);

// What a function needs; the families that build the routines keep these marks.
enum TFunctionNeeds : std::uint32_t {
    kNeedsNothing = 0,
    kNeedsMessage = 1u << 0,         // acts on the run's messages
    kNeedsConfiguration = 1u << 1,   // reads configuration objects
    kNeedsPasswords = 1u << 2,       // can read passwords: they read as empty when untrusted
    kChangesConfiguration = 1u << 3, // refused when untrusted
    kDrivesConsole = 1u << 4,        // refused when untrusted
    kRunsPrograms = 1u << 5,         // programs, libraries, documents: refused when untrusted
    kNeedsFiles = 1u << 6,           // plain files: only the run's folder when untrusted
    kNeedsStores = 1u << 7,    // stores, loaded messages: only the owner's store when untrusted
    kNeedsDatabases = 1u << 8, // script databases
    kNeedsDialogs = 1u << 9,   // shows windows on the running thread
    kPostsMail = 1u << 10,     // queues new mail
};

constexpr std::uint32_t kRefusedWhenUntrusted =
    kChangesConfiguration | kDrivesConsole | kRunsPrograms;

enum class TFunctionKind {
    Library,   // dispatched to its routine
    Control,   // a class of its own in the interpreter ("DEFINE", "IF", ...)
    NoRoutine, // a name without a routine: no value
};

struct TScriptFunctionCode {
    int Code;
    TFunctionKind Kind;
    int MinArgs;
    std::uint32_t Needs;
    TScriptRoutine Routine; // nullptr: not built in yet
};

struct TScriptFunctionName {
    std::string_view Name;
    int Code;
};

// The 102 names, sorted.
std::span<const TScriptFunctionName> ScriptFunctionTable();
// The function code of an upper-case name; 0 when the name is not in the table.
int FindScriptFunction(std::string_view upperName);
// The entry of a code (1..106); nullptr for codes the table does not use.
const TScriptFunctionCode* ScriptFunctionCode(int code);
// True when a run of that trust may call functions with these needs.
inline bool AllowedForTrust(std::uint32_t needs, TScriptTrust trust) {
    return trust == TScriptTrust::Trusted || (needs & kRefusedWhenUntrusted) == 0;
}

// A call of a library name.
class TLibraryFunction final : public TTemplateFunction {
public:
    TLibraryFunction(std::string name, TTemplateContext& context, int code)
        : TTemplateFunction(std::move(name), context), m_code(code) {}
    int Code() const { return m_code; }

protected:
    TEvaluationPtr EvaluateCall() override;

private:
    int m_code;
};

} // namespace vorlix::script
