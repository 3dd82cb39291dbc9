// dialogside.h - the setting of the small tools that drive the console's dialogs offscreen on a
// prepared database: an offscreen application, the database's mail side as the server has it,
// and where the log ring stood, so that the tool can report the exceptions logged meanwhile.
#pragma once

#include "platform/ui/application.h"
#include "platform/ui/dialogs.h"
#include "runtime/logging.h"
#include "runtime/startup.h"
#include "tests/e2e/mailside.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace vorlix::testtools {

class TDialogSide {
public:
    enum class TQuestions {
        Unanswered,     // a message box would wait for a click (none is expected)
        ToStandardError // each one is answered and written to standard error
    };

    // The platform is chosen before the application exists, so it never needs a display.
    TDialogSide(int& argc, char** argv, const std::string& dir,
                TQuestions questions = TQuestions::Unanswered)
        : m_offscreen(), m_application(argc, argv),
          m_mail(runtime::DatabaseFolderOf(
              std::filesystem::absolute(dir).lexically_normal().string())),
          m_logged(runtime::LogRingNextSequence()) {
        if (questions == TQuestions::ToStandardError)
            platform::ui::SetQuestionLogger(
                [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); });
    }

    storage::TConfig& Config() { return m_mail.Config(); }

    // The tool's exit status: 0, or 1 after writing the exceptions logged since the start.
    int Finish(const char* tool) const { return ReportLoggedExceptions(tool, m_logged) ? 0 : 1; }

    // Saves the configuration as the console does on leaving (a failure throws), then Finish.
    int SaveAndFinish(const char* tool) {
        if (!Config().Save())
            throw std::runtime_error("the configuration could not be saved");
        return Finish(tool);
    }

private:
    struct TOffscreen {
        TOffscreen() { ::setenv("QT_QPA_PLATFORM", "offscreen", 1); }
    };

    TOffscreen m_offscreen;
    platform::ui::TApplication m_application;
    TMailSide m_mail;
    std::uint64_t m_logged;
};

} // namespace vorlix::testtools
