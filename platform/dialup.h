// dialup.h - the dial-up calls the server makes: dial a phone-book entry and follow the dial's
// progress, hang up, list the entries and the active connections, ask for one connection's
// state, turn an error code into text, and create, read and edit entries. They run over one of
// three back-ends, chosen by the value "Backend" of the product key's subkey "Dialup"
// (VORLIX_DIALUP overrides it):
//   "none"       the default (and what an unknown name gives): every call answers -1 and lists
//                stay empty, as on a machine without dial-up networking;
//   "command"    a phone book of connect and hang-up commands (dialupcommand.h);
//   "simulated"  a simulated line for tests (dialupsim.h).
//
// Results are 0, a dial-up error code (600 and up, TRasError; RasGetErrorString gives their
// texts from our own table), a Windows number (6 for an unknown handle, 87, 123, 183), or -1
// from "none". A dial that starts answers 0 with a handle; its progress then reaches the
// caller's callback on a thread of the back-end, in order: state 0 when it starts, any further
// states, then state 8192 (connected) with error 0, or the error that ended it. The first call
// comes only after RasDial has returned, so the caller knows the handle. A handle stays valid
// until RasHangUp, also after a failed dial; hanging up a dial in progress cancels it, and no
// callback follows RasHangUp's return (unless the callback itself hangs up).
//
// Enumerations return every entry and every connection: the caller decides what it keeps. A
// password is never put into a command line, an environment or a log. Back-ends are shared
// between threads.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vorlix::platform {

// A connection's handle; 0 is none.
using HRASCONN = std::uint64_t;

// Connection states.
enum : std::uint32_t {
    RASCS_OpenPort = 0,
    RASCS_ConnectDevice = 2,
    RASCS_DeviceConnected = 3,
    RASCS_Authenticate = 5,
    RASCS_Authenticated = 14,
    RASCS_Connected = 0x2000,
    RASCS_Disconnected = 0x2001,
};

// The dial-up error codes the back-ends produce or a simulated line is asked to.
enum TRasError : int {
    RAS_ERROR_PENDING = 600,
    RAS_ERROR_BUFFER_TOO_SMALL = 603,
    RAS_ERROR_DEVICE_DOES_NOT_EXIST = 608,
    RAS_ERROR_PORT_DISCONNECTED = 619,
    RAS_ERROR_CANNOT_OPEN_PHONEBOOK = 621,
    RAS_ERROR_CANNOT_FIND_PHONEBOOK_ENTRY = 623,
    RAS_ERROR_CANNOT_WRITE_PHONEBOOK = 624,
    RAS_ERROR_DISCONNECTION = 628,
    RAS_ERROR_REMOTE_DISCONNECTION = 629,
    RAS_ERROR_USER_DISCONNECTION = 631,
    RAS_ERROR_FROM_DEVICE = 651,
    RAS_ERROR_NO_CONNECTION = 668,
    RAS_ERROR_LINE_BUSY = 676,
    RAS_ERROR_NO_ANSWER = 678,
    RAS_ERROR_NO_DIALTONE = 680,
    RAS_ERROR_AUTHENTICATION_FAILURE = 691,
    RAS_ERROR_PPP_TIMEOUT = 718,
};

// Windows numbers the calls answer besides the dial-up codes.
inline constexpr int kRasInvalidHandle = 6;
inline constexpr int kRasInvalidParameter = 87;
inline constexpr int kRasInvalidName = 123;
inline constexpr int kRasAlreadyExists = 183;

// Our text for a dial-up error code; empty for a code the table does not know.
std::string RasErrorText(int code);

struct TRasDialParams {
    std::string entryName;
    std::string phoneNumber; // empty: the entry's own
    std::string callbackNumber;
    std::string userName;
    std::string password;
    std::string domain;
};

struct TRasConnStatus {
    std::uint32_t state = 0;
    int error = 0;
    std::string deviceType;
    std::string deviceName;
};

struct TRasConn {
    HRASCONN handle = 0;
    std::string entryName;
    std::string deviceType;
    std::string deviceName;
};

// The values of a phone-book entry, as the console's dialog asks for them.
struct TRasEntryProperties {
    std::string phoneNumber;
    std::string connect;       // command line run to dial (no shell)
    std::string hangUp;        // command line run to hang up
    std::string interfaceName; // the network interface the connection brings up ("ppp0")
    bool operator==(const TRasEntryProperties&) const = default;
};

// Dial progress: the handle, the state reached, and the error that ended the dial (0 while it
// goes on and when it connected).
using TRasDialFunc = std::function<void(HRASCONN handle, std::uint32_t state, int error)>;

class TDialupBackend {
public:
    virtual ~TDialupBackend() = default;

    // "none", "command" or "simulated".
    virtual std::string Name() const = 0;

    // Starts dialling the entry of the phone book (empty: the default one). 0 with the handle
    // set; else the handle is 0 and no callback comes.
    virtual int RasDial(const std::string& phoneBook, const TRasDialParams& params,
                        TRasDialFunc callback, HRASCONN& handle) = 0;
    virtual int RasHangUp(HRASCONN handle) = 0;
    // The active connections (cleared first).
    virtual int RasEnumConnections(std::vector<TRasConn>& connections) = 0;
    // The entry names of the phone book (cleared first).
    virtual int RasEnumEntries(const std::string& phoneBook, std::vector<std::string>& entries) = 0;
    virtual int RasGetConnectStatus(HRASCONN handle, TRasConnStatus& status) = 0;
    // The text of a code (RasErrorText): 0, or 87 with an empty text for a code without one.
    virtual int RasGetErrorString(int code, std::string& text);
    // Creates an entry (183 when it exists, 123 for a name a phone book cannot hold).
    virtual int RasCreatePhonebookEntry(const std::string& phoneBook, const std::string& entry,
                                        const TRasEntryProperties& properties) = 0;
    // Replaces an entry's values (623 when there is no such entry).
    virtual int RasEditPhonebookEntry(const std::string& phoneBook, const std::string& entry,
                                      const TRasEntryProperties& properties) = 0;
    // An entry's values, for the dialog that edits them.
    virtual int RasGetEntryProperties(const std::string& phoneBook, const std::string& entry,
                                      TRasEntryProperties& properties) = 0;
};

// The back-end the configuration names: $VORLIX_DIALUP when set and not empty, else the
// registry value, else "none"; in lower case.
std::string ConfiguredDialupBackend();
// A new back-end of that name; an unknown name gives "none".
std::unique_ptr<TDialupBackend> CreateDialupBackend(std::string_view name);
// The process's back-end, made from ConfiguredDialupBackend() at the first call.
std::shared_ptr<TDialupBackend> Dialup();
// Replaces the process's back-end (tests, a changed setting); nullptr chooses again at the
// next call.
void SetDialup(std::shared_ptr<TDialupBackend> backend);

// The registry subkey of the product key and its value that name the back-end.
inline constexpr const char* kDialupKey = "Dialup";
inline constexpr const char* kDialupBackendValue = "Backend";

} // namespace vorlix::platform
