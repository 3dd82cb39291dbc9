// vorlix.cpp - the server program's body. In order: the rights check (the registry must be
// writable), the single-instance lock (a second copy ends silently with exit code 0), the
// application object titled "Vorlix!", the forms (the main form's creation is the server's
// start-up), the main form's start hook, then the message loop until the main form closes.
//
// SIGTERM and SIGINT close the server in order without questions, as the "Vorlix!ShutDown"
// event does; SIGHUP is the end of the user's session (TFormMain::SessionEnd). A fatal
// start-up failure is logged, written to standard error and ends the program with exit code 1.
//
// The program body is where the folders meet, and the one place that knows them all: it
// installs every hook through which a lower library calls up (the storage units' log, report
// lines and report sender, the services' session factories, the mail services that the
// message helpers call: routing, aliases, disk space and templates; the scripting language's
// host; the message boxes of their questions; the new-mail sound on master-queue code 1004; the
// schedules' dialog), and the server's start-up (runtime/startup.h) with the parts that live
// above the runtime (the web cache, the routers). Nothing below app/ includes this folder.
#include "app/closefilter.h"
#include "app/main.h"
#include "app/questions.h"
#include "console/consoledialogs.h"
#include "console/dialup.h"
#include "console/forms.h"
#include "console/formschedule.h"
#include "console/scgraph.h"
#include "console/splash.h"
#include "console/tempform.h"
#include "mail/cyclewake.h"
#include "mail/mailservices.h"
#include "mail/mailsessions.h"
#include "mail/maintenance.h"
#include "mail/outbroker.h"
#include "mail/outroute.h"
#include "mail/pending.h"
#include "mail/pop3rec.h"
#include "mail/sendtemplate.h"
#include "newsweb/crawler.h"
#include "newsweb/httplis.h"
#include "newsweb/httpplis.h"
#include "newsweb/nntpcli.h"
#include "newsweb/nntplis.h"
#include "newsweb/nntpser.h"
#include "newsweb/webcache.h"
#include "platform/registry.h"
#include "platform/service.h"
#include "platform/sync.h"
#include "platform/ui/application.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/signals.h"
#include "runtime/consolelink.h"
#include "runtime/cycle.h"
#include "runtime/eventreport.h"
#include "runtime/finger.h"
#include "runtime/ka9q.h"
#include "runtime/logging.h"
#include "runtime/logserver.h"
#include "runtime/masterqueue.h"
#include "runtime/program.h"
#include "runtime/startup.h"
#include "runtime/timep.h"
#include "runtime/trayctl.h"
#include "script/deftemplates.h"
#include "script/dialogfuncs.h"
#include "script/scriptdb.h"
#include "script/scriptfiles.h"
#include "script/templts.h"
#include "storage/afs.h"
#include "storage/config.h"
#include "storage/mailenv.h"
#include "storage/miscsys.h"
#include "storage/reporthooks.h"
#include "storage/storagelog.h"

#include <QCoreApplication>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <string>

namespace {

using namespace vorlix;

// The scripting language's view of the server: its domain and postmaster from the live
// configuration, script files below the database directory, plug-ins from the registry, and
// the failures that "CALLSCRIPT" passes over in the log.
class TServerScriptHost final : public script::TFolderScriptHost {
public:
    explicit TServerScriptHost(storage::TConfig& config)
        : TFolderScriptHost(config.DatabaseRoot()), m_config(config) {}
    std::string LocalHost() override { return m_config.Settings()->m_LocalHost; }
    std::string PostmasterAddress() override { return m_config.GetPostmasterAddress(); }
    void NoteSwallowedError(const std::exception& error) override {
        runtime::LogEvent(runtime::lcErrors, 0, std::string("CALLSCRIPT: ") + error.what());
    }
    storage::TConfig* Config() override { return &m_config; }
    void ConsoleMenuCommand(const std::string& caption) override {
        runtime::PostConsoleMenuCommand(caption);
    }

private:
    storage::TConfig& m_config;
};

// The online cycle's jobs that live above the runtime, with the main form's tray and the
// console's countdown dialog.
class TProgramCycleJobs final : public runtime::TCycleJobs {
public:
    void StartPOP3Receiver(const std::shared_ptr<storage::TConfigPOP3>& account) override {
        mail::StartPOP3Receiver(account);
    }
    int MarkPOP3AutoDeletions(const storage::TConfigPOP3& account,
                              storage::TDateTime now) override {
        return mail::MarkPOP3AutoDeletions(account, now);
    }
    void StartNewsHost(const std::shared_ptr<storage::TConfigNewsHost>& host) override {
        newsweb::StartNewsExchange(host);
    }
    int ActiveNewsreaderCount() override { return newsweb::ActiveNewsreaderCount(); }
    void CycleAutomaticMail() override { mail::CycleMailboxMaintenance(); }
    void StartWebCrawlers(const std::string& name) override { newsweb::StartWebCrawlers(name); }
    void StartTimeClient() override { runtime::StartTimeClient(); }
    void StartUpHook() override {
        if (app::FormMain != nullptr) {
            app::FormMain->StartUp();
        }
    }
    void SetTrayHint(const std::string& hint) override {
        if (app::FormMain != nullptr) {
            app::FormMain->TrayIcon->SetHint(hint);
        }
    }
    void ShowTrayIcon() override {
        if (app::FormMain != nullptr) {
            app::FormMain->TrayIcon->ShowIcon();
        }
    }
    void SetTrayMenuItem(runtime::TDialupMenuItem item, bool visible) override {
        if (app::FormMain != nullptr) {
            app::FormMain->SetTrayMenuItem(item, visible);
        }
    }
    bool ShowDialupCountdown() override { return console::ShowDialupCountdown(); }
    bool ShowDisconnectCountdown() override { return console::ShowDisconnectCountdown(); }
    bool CountdownCancelled() override { return console::DialupCountdownCancelled(); }
};

// What start-up makes in the folders above the runtime.
class TProgramParts final : public runtime::TServerParts {
public:
    void CreateWebCache(const std::string& folder) override {
        m_webCache = std::make_unique<newsweb::TWebCache>(folder);
        newsweb::SetWebCache(m_webCache.get());
    }
    void ConfigurationLoaded(storage::TConfig& config) override {
        m_scriptHost = std::make_unique<TServerScriptHost>(config);
        script::SetDefaultScriptHost(m_scriptHost.get());
        script::SetScriptDialogs(&m_scriptDialogs);
        script::SetParseTreeView(&console::ShowParseTree);
        m_scriptDatabases = std::make_unique<script::TScriptDatabases>(config.DatabaseRoot());
        script::SetScriptDatabases(m_scriptDatabases.get());
        mail::SetMailScripting(&mail::ServerMailScripting());
        mail::InstallMailServices();
    }
    void CreateRoutingTable() override { mail::CreateMailRoutingTable(); }
    // Made on demand: the console's forms do not exist yet.
    void ShowSplash() override { console::ShowSplash(); }
    // The default scripts and templates the database lacks; a file that cannot be written is
    // logged and the next one goes on.
    void CreateDefaultTemplates() override {
        if (storage::TAFSDatabase* database = storage::MessageDatabase())
            script::CreateDefaultTemplates(
                *database, [](const std::exception& error, const std::string& place) {
                    runtime::LogException(error, place);
                });
    }
    void StartRouters() override {
        mail::StartMailRouter();
        mail::StartOutboundMailRouter();
    }
    // The dial-up state machine, installed as the online check and the dial requests, and the
    // next dial-up.
    void ScheduleNextDialup() override {
        m_cycle = std::make_unique<runtime::TOnlineCycle>(std::make_shared<TProgramCycleJobs>());
        runtime::SetOnlineCycle(m_cycle.get());
        runtime::TOnlineCycle* cycle = m_cycle.get();
        mail::SetCycleWakeUp([cycle] { cycle->WakeCycle(); });
        m_cycle->ScheduleNextDialup();
    }
    void StartCycle() override {
        if (m_cycle) {
            m_cycleControl = std::make_unique<runtime::TCycleControl>(*m_cycle);
        }
    }
    // The cycle stops first: no pass may start a job while the rest goes.
    void Stop() override {
        m_cycleControl.reset();
        mail::SetCycleWakeUp({});
        mail::StopOutboundMailRouter();
        mail::StopMailRouter();
    }
    void Release() override {
        m_cycleControl.reset();
        mail::SetCycleWakeUp({});
        runtime::SetOnlineCycle(nullptr);
        m_cycle.reset();
        mail::FreeMailRoutingTable();
        mail::UninstallMailServices();
        mail::SetMailScripting(nullptr);
        script::SetScriptDialogs(nullptr);
        script::SetParseTreeView(nullptr);
        script::SetDefaultScriptHost(nullptr);
        m_scriptHost.reset();
        script::SetScriptDatabases(nullptr);
        m_scriptDatabases.reset(); // writes back every changed database
        newsweb::SetWebCache(nullptr);
        m_webCache.reset();
    }

private:
    std::unique_ptr<runtime::TOnlineCycle> m_cycle;
    std::unique_ptr<runtime::TCycleControl> m_cycleControl;
    std::unique_ptr<newsweb::TWebCache> m_webCache;
    std::unique_ptr<TServerScriptHost> m_scriptHost;
    console::TConsoleScriptDialogs m_scriptDialogs;
    std::unique_ptr<script::TScriptDatabases> m_scriptDatabases;
};

bool MayWriteProductKey() {
    try {
        platform::TRegistry registry(platform::HKEY_LOCAL_MACHINE);
        return registry.OpenKey(runtime::kProductKey, true);
    } catch (...) {
        return false;
    }
}

int RefuseWithoutRights(int& argc, char** argv) {
    std::string text = "You do not have the necessary privileges to run %s directly.  Please "
                       "start %s from the Services Control Panel, or under an Administrator "
                       "account.";
    for (std::size_t at; (at = text.find("%s")) != std::string::npos;) {
        text.replace(at, 2, runtime::kProductName);
    }
    std::fprintf(stderr, "%s\n", text.c_str());
    try {
        platform::ui::TApplication application(argc, argv);
        if (platform::ui::TApplication::HasDisplay()) {
            platform::ui::MessageDlg(text, runtime::kProductName,
                                     platform::ui::TMsgDlgType::Warning, {platform::ui::mrOk},
                                     platform::ui::mrOk);
        }
    } catch (...) {
        // The text is on standard error already.
    }
    return 1;
}

int RunServer(int& argc, char** argv) {
    // The storage units log through the program-wide log from the start.
    storage::SetStorageLogSink(&runtime::LogEvent);
    storage::SetReportLineSink(&runtime::AddReportLine);
    storage::SetReportSender(&runtime::SendReport);
    // 1. The rights check.
    if (!MayWriteProductKey()) {
        return RefuseWithoutRights(argc, argv);
    }
    // 2. One copy only; a second one ends silently.
    std::optional<platform::TInstanceLock> instance =
        platform::TInstanceLock::TryAcquire(runtime::kInstanceMutexName);
    if (!instance) {
        return 0;
    }
    // Started as the service (VORLIX_SERVICE=1): say so beside the lock, where the service
    // manager looks; held until the lock goes.
    platform::TServiceProcessMark serviceMark(runtime::kProductName, *instance,
                                              runtime::kShutDownEventName);
    // 3. The application object.
    platform::ui::TApplication application(argc, argv);
    application.SetTitle(runtime::kProductName);
    application.SetHelpFile(runtime::kHelpFileName);
    platform::ui::SetQuestionLogger(
        [](const std::string& line) { runtime::LogEvent(runtime::lcSystemInformation, 0, line); });
    app::InstallQuestionHooks();
    // An exception that escapes a control's handler is logged; the loop runs on.
    platform::ui::TApplication::SetExceptionHandler(
        [] { runtime::LogCurrentException("Application"); });
    // A peer that closes its connection must not end the server.
    std::signal(SIGPIPE, SIG_IGN);
    platform::ui::TSignalWatcher signalWatcher({SIGTERM, SIGINT, SIGHUP},
                                               [&application](int signo) {
                                                   if (app::FormMain == nullptr) {
                                                       application.Terminate(0);
                                                   } else if (signo == SIGHUP) {
                                                       app::FormMain->SessionEnd();
                                                   } else {
                                                       app::FormMain->ShutDown();
                                                   }
                                               });

    // The server's own start-up, and the sessions the listeners start.
    mail::RegisterMailSessions();
    newsweb::RegisterHTTPSession();
    newsweb::RegisterNNTPSession();
    newsweb::RegisterTunnelSession();
    runtime::RegisterLogServerSession();
    runtime::RegisterFingerSession();
    runtime::RegisterKA9QGateway();
    runtime::SetServerLifecycle(
        std::make_unique<runtime::TServerStartUp>(std::make_unique<TProgramParts>()));

    // A new message in a mailbox plays the new-mail sound, with or without a console.
    runtime::SetMasterQueueAction(runtime::mqMailCountChanged, [](std::int32_t outbox, void* data) {
        storage::MailCountChanged(outbox == 1,
                                  static_cast<int>(reinterpret_cast<std::intptr_t>(data)));
    });

    // 4. The forms, in their order: the main form first (its creation brings the server up),
    // then the console's eleven.
    auto formMain = std::make_unique<app::TFormMain>(application);
    auto consoleForms = std::make_unique<console::TConsoleForms>();
    runtime::SetConsoleLink(consoleForms.get());
    formMain->ShowAbout = [about = consoleForms->FormAbout.get()] { about->ShowAbout(); };
    storage::SetScheduleEditor(&console::RunScheduleDialog);
    console::InstallConsoleDialogs();
    // Closing the console or a property window closes that window only.
    app::TWindowCloseFilter closeFilter;
    QCoreApplication::instance()->installEventFilter(&closeFilter);

    // 5. The start hook; 6. the message loop until the main form has closed.
    formMain->StartUp();
    const int exitCode = application.Run();

    // The forms go in the reverse order of their creation.
    QCoreApplication::instance()->removeEventFilter(&closeFilter);
    storage::SetScheduleEditor(nullptr);
    console::ConsoleDialogs() = console::TConsoleDialogs();
    formMain->ShowAbout = nullptr;
    runtime::SetConsoleLink(nullptr);
    consoleForms.reset();
    formMain.reset();
    runtime::SetServerLifecycle(nullptr);
    runtime::SetMasterQueueAction(runtime::mqMailCountChanged, nullptr);
    app::RemoveQuestionHooks();
    platform::ui::TApplication::SetExceptionHandler(nullptr);
    platform::ui::SetQuestionLogger(nullptr);
    storage::SetStorageLogSink(nullptr);
    storage::SetReportLineSink(nullptr);
    storage::SetReportSender(nullptr);
    return exitCode;
}

} // namespace

int main(int argc, char** argv) {
    try {
        return RunServer(argc, argv);
    } catch (const std::exception& e) {
        runtime::LogEvent(runtime::lcErrors | runtime::lcAlerts, 0,
                          std::string("Start-up failed: ") + e.what());
        std::fprintf(stderr, "vorlix: start-up failed: %s\n", e.what());
        return 1;
    } catch (...) {
        std::fprintf(stderr, "vorlix: start-up failed\n");
        return 1;
    }
}
