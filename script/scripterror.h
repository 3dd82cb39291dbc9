// scripterror.h - how a script or template run reports that it failed: EScriptError names the
// script, the line and the token near which the failure happened, so that an administrator
// can find the fault ("Script "weekly", line 3: Division by zero near '\'"). EScriptLimit is
// the run-ending kind: a run that nests too deeply, takes too many steps or builds too long a
// text ends with it, and nothing inside the run (not even "CALLSCRIPT") swallows it.
//
// The location is filled in from the inside out: the innermost token that sees a failure
// gives it its line and token; the entry point that runs the text gives the script's name.
// A part already filled in is never overwritten.
#pragma once

#include <stdexcept>
#include <string>

namespace vorlix::script {

class EScriptError : public std::runtime_error {
public:
    explicit EScriptError(const std::string& message);

    // The failure itself, without the location.
    const std::string& Message() const { return m_message; }
    const std::string& Script() const { return m_script; }
    int Line() const { return m_line; } // 1-based; 0 when unknown
    const std::string& Near() const { return m_near; }

    // True once a token has given its line and text.
    bool Located() const { return m_located; }
    // Sets line and token unless already located.
    void Locate(int line, const std::string& nearText);
    // Sets the script's name unless one is set.
    void SetScript(const std::string& name);

    const char* what() const noexcept override { return m_what.c_str(); }

private:
    void Format();

    std::string m_message;
    std::string m_script;
    std::string m_near;
    std::string m_what;
    int m_line = 0;
    bool m_located = false;
};

class EScriptLimit : public EScriptError {
public:
    explicit EScriptLimit(const std::string& message) : EScriptError(message) {}
};

// Called inside a catch block, rethrows the exception in flight located at a token: an
// EScriptError (of any kind) gets the line and token unless it has them; any other standard
// exception becomes an EScriptError with its message.
[[noreturn]] void RethrowLocated(int line, const std::string& nearText);

} // namespace vorlix::script
