// inboxdialog.cpp - vorlix-inbox-dialog: sets inbound-mail settings through the inbox dialog on a
// database that vorlix-testdb prepared (the server itself is not running), on Qt's offscreen
// platform, and presses OK, which saves the configuration. A test then sends mail to the real
// server.
//
//   vorlix-inbox-dialog DIR [--limit KB] [--no-limit] [--break] [--no-break]
//                           [--rewrite PATTERN=REPLACEMENT]
//
// --limit ticks "Limit the size of inbound mail" and enters the size; --no-limit unticks it.
// --break and --no-break tick and untick "Break messages into MIME partials if too large".
// --rewrite adds a row on the rewriting page by "&Add" and types the two texts into its
// edits. It prints "size=N break=0|1 rewriting=LINE,LINE" of the saved settings.
//
// Exit codes: 0 done, 1 a failure, 2 a bad command line.
#include "console/pinbox.h"
#include "platform/ui/application.h"
#include "runtime/logging.h"
#include "runtime/program.h"
#include "runtime/startup.h"
#include "storage/config.h"
#include "tests/e2e/dialogside.h"
#include "tests/e2e/toolargs.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace {

using namespace vorlix;
using testtools::RunTool;
using testtools::TDialogSide;
using testtools::TUsageError;
using testtools::WalkArguments;

constexpr const char* kUsage = "usage: vorlix-inbox-dialog DIR [--limit KB] [--no-limit] "
                               "[--break] [--no-break] [--rewrite PATTERN=REPLACEMENT]\n";

struct TOptions {
    std::string dir;
    std::optional<int> limit;
    std::optional<bool> breakIntoPartials;
    std::string pattern;
    std::string replacement;
};

TOptions ParseArguments(int argc, char** argv) {
    TOptions options;
    options.dir = WalkArguments(argc, argv, [&](std::string_view arg, const auto& value) {
        if (arg == "--limit") {
            const std::string text = value();
            try {
                options.limit = std::stoi(text);
            } catch (const std::exception&) {
                throw TUsageError("--limit needs a number, not \"" + text + "\"");
            }
        } else if (arg == "--no-limit") {
            options.limit = 0;
        } else if (arg == "--break" || arg == "--no-break") {
            options.breakIntoPartials = arg == "--break";
        } else if (arg == "--rewrite") {
            const std::string text = value();
            const std::size_t equals = text.find('=');
            if (equals == std::string::npos || equals == 0)
                throw TUsageError("--rewrite needs PATTERN=REPLACEMENT, not \"" + text + "\"");
            options.pattern = text.substr(0, equals);
            options.replacement = text.substr(equals + 1);
        } else {
            return false;
        }
        return true;
    });
    if (options.dir.empty())
        throw TUsageError("DIR is missing");
    return options;
}

int Apply(int argc, char** argv, const TOptions& options) {
    TDialogSide side(argc, argv, options.dir);
    storage::TConfig& config = side.Config();
    {
        console::TFormPropertiesInbox form(config);
        form.LoadSettings();
        if (options.limit) {
            if (form.CheckBoxLimitSize->isChecked() != (*options.limit > 0))
                form.CheckBoxLimitSize->click();
            if (*options.limit > 0)
                form.EditMessageSize->setValue(*options.limit);
        }
        if (options.breakIntoPartials && form.CheckBreak->isChecked() != *options.breakIntoPartials)
            form.CheckBreak->click();
        if (!options.pattern.empty()) {
            form.ButtonAddExpressionClick();
            form.EditExpression->setText(QString::fromStdString(options.pattern));
            form.EditRewrite->setText(QString::fromStdString(options.replacement));
        }
        if (!form.ValidateSettings())
            throw std::runtime_error("the dialog refused OK");
        form.ApplySettings();
    }
    const auto s = config.Settings();
    std::string rewriting;
    for (const std::string& line : s->m_Rewriting)
        rewriting += (rewriting.empty() ? "" : ",") + line;
    std::printf("size=%d break=%d rewriting=%s\n", s->m_MaximumMessageSize,
                s->m_BreakIntoPartials ? 1 : 0, rewriting.c_str());
    if (!config.Saved())
        throw std::runtime_error("the configuration was not saved");
    return side.Finish("vorlix-inbox-dialog");
}

} // namespace

int main(int argc, char** argv) {
    return RunTool("vorlix-inbox-dialog", kUsage,
                   [&] { return Apply(argc, argv, ParseArguments(argc, argv)); });
}
