// scripterror.cpp - the located script error.
#include "script/scripterror.h"

namespace vorlix::script {

// Builds the text what() returns from the message and whatever location is known so far. Locate
// and SetScript each store their part at most once and call Format again, which rebuilds the text
// from the stored parts. RethrowLocated adds the place while the exception travels outward.
EScriptError::EScriptError(const std::string& message)
    : std::runtime_error(message), m_message(message) {
    Format();
}

void EScriptError::Locate(int line, const std::string& nearText) {
    if (m_located)
        return;
    m_located = true;
    m_line = line;
    m_near = nearText;
    Format();
}

void EScriptError::SetScript(const std::string& name) {
    if (!m_script.empty() || name.empty())
        return;
    m_script = name;
    Format();
}

void RethrowLocated(int line, const std::string& nearText) {
    try {
        throw;
    } catch (EScriptError& e) {
        e.Locate(line, nearText);
        // Rethrows the same object, so an EScriptLimit keeps its type.
        throw;
    } catch (const std::exception& e) {
        EScriptError error(e.what());
        error.Locate(line, nearText);
        throw error;
    }
}

void EScriptError::Format() {
    std::string where;
    if (!m_script.empty())
        where = "Script \"" + m_script + "\"";
    if (m_line > 0)
        where += (where.empty() ? "Line " : ", line ") + std::to_string(m_line);
    m_what = where.empty() ? m_message : where + ": " + m_message;
    if (!m_near.empty())
        m_what += " near '" + m_near + "'";
}

} // namespace vorlix::script
