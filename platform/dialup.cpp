// dialup.cpp - the error texts, the "none" back-end, and choosing the process's back-end.
#include "platform/dialup.h"

#include "platform/dialupcommand.h"
#include "platform/dialupsim.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "platform/sync.h"

#include <cstdlib>
#include <mutex>

namespace vorlix::platform {
namespace {

// Decides which dial-up back-end the process uses and supplies the texts for error codes. The name
// comes from the environment or the registry, CreateDialupBackend turns it into an object, and
// Dialup keeps that object for later callers until SetDialup replaces or clears it. One mutex
// guards the kept pointer, not the calls made on the back-end. The text table serves RasErrorText,
// on which the default RasGetErrorString rests.
struct TErrorText {
    int code;
    const char* text;
};

// Our texts for the dial-up codes.
constexpr TErrorText kErrorTexts[] = {
    {RAS_ERROR_PENDING, "The operation has not finished yet"},
    {RAS_ERROR_BUFFER_TOO_SMALL, "The list does not fit the space given for it"},
    {RAS_ERROR_DEVICE_DOES_NOT_EXIST, "The dial-up device or command cannot be found"},
    {RAS_ERROR_PORT_DISCONNECTED, "The line was disconnected"},
    {RAS_ERROR_CANNOT_OPEN_PHONEBOOK, "The phone book cannot be opened"},
    {RAS_ERROR_CANNOT_FIND_PHONEBOOK_ENTRY, "The phone book has no such entry"},
    {RAS_ERROR_CANNOT_WRITE_PHONEBOOK, "The phone book cannot be written"},
    {RAS_ERROR_DISCONNECTION, "The connection was closed"},
    {RAS_ERROR_REMOTE_DISCONNECTION, "The remote side closed the connection"},
    {RAS_ERROR_USER_DISCONNECTION, "The connection was closed on request"},
    {RAS_ERROR_FROM_DEVICE, "The dial-up device or command reported a failure"},
    {RAS_ERROR_NO_CONNECTION, "The connection did not come up or was lost"},
    {RAS_ERROR_LINE_BUSY, "The line is busy"},
    {RAS_ERROR_NO_ANSWER, "The remote side does not answer"},
    {RAS_ERROR_NO_DIALTONE, "There is no dial tone"},
    {RAS_ERROR_AUTHENTICATION_FAILURE, "The user name or password was refused"},
    {RAS_ERROR_PPP_TIMEOUT, "The remote side did not answer in time"},
};

// Every call answers -1, as without a dial-up library.
class TNoDialup final : public TDialupBackend {
public:
    std::string Name() const override { return "none"; }
    int RasDial(const std::string&, const TRasDialParams&, TRasDialFunc,
                HRASCONN& handle) override {
        // Zeroed so that a caller reusing its variable is not left with an old handle. The
        // callback is dropped without being called.
        handle = 0;
        return -1;
    }
    int RasHangUp(HRASCONN) override { return -1; }
    int RasEnumConnections(std::vector<TRasConn>& connections) override {
        // Cleared even though the call fails, so a reused list shows no connections from an
        // earlier back-end.
        connections.clear();
        return -1;
    }
    int RasEnumEntries(const std::string&, std::vector<std::string>& entries) override {
        entries.clear();
        return -1;
    }
    int RasGetConnectStatus(HRASCONN, TRasConnStatus&) override { return -1; }
    // Replaces the table lookup of the base class: here even a known code such as 676 gives -1 and
    // an empty text.
    int RasGetErrorString(int, std::string& text) override {
        text.clear();
        return -1;
    }
    int RasCreatePhonebookEntry(const std::string&, const std::string&,
                                const TRasEntryProperties&) override {
        return -1;
    }
    int RasEditPhonebookEntry(const std::string&, const std::string&,
                              const TRasEntryProperties&) override {
        return -1;
    }
    int RasGetEntryProperties(const std::string&, const std::string&,
                              TRasEntryProperties&) override {
        return -1;
    }
};

std::mutex g_dialupMutex;
std::shared_ptr<TDialupBackend> g_dialup;

// Changes ASCII letters only, so the result does not depend on the locale.
std::string LowerCase(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

} // namespace

std::string RasErrorText(int code) {
    for (const TErrorText& entry : kErrorTexts) {
        if (entry.code == code)
            return entry.text;
    }
    return {};
}

int TDialupBackend::RasGetErrorString(int code, std::string& text) {
    text = RasErrorText(code);
    // An empty text is the mark of an unknown code: 676 gives "The line is busy" and 0, while 5
    // gives an empty text and 87.
    return text.empty() ? kRasInvalidParameter : 0;
}

std::string ConfiguredDialupBackend() {
    // Tested first, so the registry is not opened at all when the variable decides. An empty
    // variable counts as unset.
    if (const char* value = std::getenv("VORLIX_DIALUP"); value != nullptr && *value != '\0')
        return LowerCase(value);
    // The try also covers opening the root, so a standard exception from any registry step ends in
    // "none" instead of reaching the first caller of Dialup.
    try {
        TRegistry registry(HKEY_LOCAL_MACHINE);
        if (registry.OpenKeyReadOnly(std::string(kProductKey) + "\\" + kDialupKey)) {
            if (const auto name = registry.QueryString(kDialupBackendValue); name && !name->empty())
                return LowerCase(*name);
        }
    } catch (const std::exception&) {
        // An unreadable registry leaves the default.
    }
    return "none";
}

// The comparison is exact, so "Command" gives the "none" back-end. ConfiguredDialupBackend lowers
// the case beforehand; other callers must pass lower case themselves.
std::unique_ptr<TDialupBackend> CreateDialupBackend(std::string_view name) {
    if (name == "command")
        return std::make_unique<TCommandDialup>();
    if (name == "simulated")
        return std::make_unique<TSimulatedDialup>(JoinPath(RunFolder(), kSimulatedLineFile));
    return std::make_unique<TNoDialup>();
}

std::shared_ptr<TDialupBackend> Dialup() {
    std::lock_guard<std::mutex> lock(g_dialupMutex);
    // Made under the lock, so two first callers cannot build two back-ends. The mutex is not
    // recursive, so a back-end's constructor must not call Dialup. If making it throws, the
    // pointer stays empty and the next call tries again.
    if (!g_dialup)
        g_dialup = CreateDialupBackend(ConfiguredDialupBackend());
    // The returned copy shares ownership: a caller can finish with its back-end even after
    // SetDialup has replaced it.
    return g_dialup;
}

void SetDialup(std::shared_ptr<TDialupBackend> backend) {
    std::lock_guard<std::mutex> lock(g_dialupMutex);
    // If no caller still holds the old back-end, it is destroyed here with the lock held, so its
    // destructor must not call Dialup or SetDialup.
    g_dialup = std::move(backend);
}

} // namespace vorlix::platform
