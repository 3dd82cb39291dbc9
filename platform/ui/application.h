// application.h - the application object: the one Qt application of a program, its title and
// help file, and the main thread's event loop. Create it on the thread that will be the main
// thread, before any form. With no display (no DISPLAY or WAYLAND_DISPLAY and no platform
// chosen) it selects Qt's offscreen platform, so a server on a machine without a screen runs
// the same way, shows nothing, and answers its own questions (dialogs.h).
//
// The idle handler runs once whenever the loop has handled everything waiting and is about to
// sleep; the loop then waits for the next event as usual. Closing the last window does not end
// the loop: only Terminate does. This header does not include Qt.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace vorlix::platform::ui {

class TApplication {
public:
    // argc and argv must outlive the object (Qt keeps them). Only one may exist at a time.
    TApplication(int& argc, char** argv);
    ~TApplication();
    TApplication(const TApplication&) = delete;
    TApplication& operator=(const TApplication&) = delete;

    // The running application, or nullptr.
    static TApplication* Instance();

    void SetTitle(const std::string& title);
    const std::string& Title() const { return m_title; }
    void SetHelpFile(const std::string& helpFile) { m_helpFile = helpFile; }
    const std::string& HelpFile() const { return m_helpFile; }

    // Called once per idle pass on the main thread; an empty function removes it.
    void SetIdleHandler(std::function<void()> onIdle);

    // Runs the event loop until Terminate; returns the code given to Terminate. Synchronised
    // calls still waiting when the loop ends are released without running (mainthread.h).
    int Run();
    // Ends Run with the given code once control returns to the loop. Any thread.
    void Terminate(int exitCode = 0);
    bool Terminated() const;

    // Handles the events that wait now, then returns (the class library's ProcessMessages).
    static void ProcessMessages();

    // Whether a person can see the program's windows: false on Qt's offscreen and minimal
    // platforms.
    static bool HasDisplay();

    // The application's exception handler: controls call HandleException inside a catch
    // block for an exception that escaped one of their handlers, so that it never leaves the
    // event loop. The installed handler (the program points it at its log) rethrows to see
    // the exception; without one the exception's text goes to the question logger. An empty
    // function removes it. Main thread.
    static void SetExceptionHandler(std::function<void()> handler);
    static void HandleException();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
    std::string m_title;
    std::string m_helpFile;
};

// Chooses Qt's offscreen platform when no display is reachable and none was chosen. Called by
// TApplication's constructor; exposed for programs that must decide before it runs.
void ChooseOffscreenWithoutDisplay();

} // namespace vorlix::platform::ui
