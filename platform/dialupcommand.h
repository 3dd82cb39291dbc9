// dialupcommand.h - the command dial-up back-end: dials by running the connect command of a
// phone-book entry (phonebook.h) and hangs up by running its hang-up command, both without a
// shell. The connect command gets the entry, the user name, the phone number (the dial's, else
// the entry's) and the interface in its environment (VORLIX_DIALUP_ENTRY, VORLIX_DIALUP_USER,
// VORLIX_DIALUP_PHONE, VORLIX_DIALUP_INTERFACE) and the password, followed by a line end, on
// its standard input: never in its arguments or environment. A command that daemonises must
// do so only once the link is up (pppd's "updetach"); its output goes where the server's goes.
//
// A dial reports state 0 when it starts, then 8192 when the command ended with exit code 0 and
// the entry's interface (when it names one) is up, else an error: 608 when the command cannot
// be run, 651 when it failed, 668 when the interface is not up after it. Hanging up a dial in
// progress stops its command (SIGTERM). Answered at once: 621 for a phone book that may not be
// used, 623 for an unknown entry, 608 for an entry without a connect command.
//
// Connections: the entries whose interface is up ("up" and "running" flags), also those
// brought up outside the server, in the default phone book and every book a call has named;
// an entry without an interface is connected from a successful dial to its hang-up. Hanging
// up a connection (also one made outside) runs the entry's hang-up command: 0 when it ended
// with 0 or there is none, else 651 (608 when it cannot be run).
#pragma once

#include "platform/dialuplines.h"

#include <mutex>
#include <string>
#include <vector>

namespace vorlix::platform {

inline constexpr const char* kDialupEntryVariable = "VORLIX_DIALUP_ENTRY";
inline constexpr const char* kDialupUserVariable = "VORLIX_DIALUP_USER";
inline constexpr const char* kDialupPhoneVariable = "VORLIX_DIALUP_PHONE";
inline constexpr const char* kDialupInterfaceVariable = "VORLIX_DIALUP_INTERFACE";

class TCommandDialup final : public TDialupLines {
public:
    TCommandDialup() = default;
    ~TCommandDialup() override;

    std::string Name() const override { return "command"; }
    int RasEnumEntries(const std::string& phoneBook, std::vector<std::string>& entries) override;
    int RasCreatePhonebookEntry(const std::string& phoneBook, const std::string& entry,
                                const TRasEntryProperties& properties) override;
    int RasEditPhonebookEntry(const std::string& phoneBook, const std::string& entry,
                              const TRasEntryProperties& properties) override;
    int RasGetEntryProperties(const std::string& phoneBook, const std::string& entry,
                              TRasEntryProperties& properties) override;

protected:
    int PrepareDial(const std::string& phoneBook, const TRasDialParams& params,
                    TLine& line) override;
    int Dial(const std::shared_ptr<TLine>& line, TRasDialParams& params,
             const TProgress& progress) override;
    int HangUpLine(const TLine& line) override;
    bool IsLineUp(const TLine& line) override;
    std::vector<TUpEntry> UpEntries() override;

private:
    // The phone book's path (empty: the default one); remembers the books named.
    std::string BookPath(const std::string& phoneBook);
    int WriteEntry(const std::string& phoneBook, const std::string& entry,
                   const TRasEntryProperties& properties, bool create);

    std::mutex m_booksMutex; // the books named, and writing them
    std::vector<std::string> m_books;
};

} // namespace vorlix::platform
