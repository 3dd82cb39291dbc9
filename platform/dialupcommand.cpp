// dialupcommand.cpp - dialling and hanging up by the commands of a phone book.
#include "platform/dialupcommand.h"

#include "platform/net.h"
#include "platform/phonebook.h"
#include "platform/process.h"

#include "platform/stringlist.h"

#include <algorithm>

namespace vorlix::platform {
namespace {

std::vector<std::string> CommandEnvironment(const std::string& entry,
                                            const TRasEntryProperties& properties) {
    return {std::string(kDialupEntryVariable) + "=" + entry,
            std::string(kDialupInterfaceVariable) + "=" + properties.interfaceName};
}

// Runs a command line; 0 when it ended with 0, 651 when it did not, 608 when it cannot run.
// While it runs, the line (when given) knows it so that a hang-up can stop it.
int RunCommand(const std::string& commandLine, const TRunOptions& options, std::mutex& mutex,
               TChildProcess** running, const bool* cancelled) {
    const std::vector<std::string> words = SplitCommandLine(commandLine);
    if (words.empty())
        return RAS_ERROR_DEVICE_DOES_NOT_EXIST;
    std::unique_ptr<TChildProcess> child;
    try {
        child = std::make_unique<TChildProcess>(
            words.front(), std::vector<std::string>(words.begin() + 1, words.end()), options);
    } catch (const std::exception&) {
        return RAS_ERROR_DEVICE_DOES_NOT_EXIST;
    }
    if (running != nullptr) {
        std::lock_guard<std::mutex> lock(mutex);
        if (*cancelled)
            child->Terminate();
        *running = child.get();
    }
    TRunResult result;
    try {
        result = child->Wait();
    } catch (const std::exception&) {
        result = TRunResult{};
    }
    if (running != nullptr) {
        std::lock_guard<std::mutex> lock(mutex);
        *running = nullptr;
    }
    return result.Succeeded() ? 0 : RAS_ERROR_FROM_DEVICE;
}

} // namespace

TCommandDialup::~TCommandDialup() {
    CloseLines();
}

std::string TCommandDialup::BookPath(const std::string& phoneBook) {
    if (phoneBook.empty())
        return TPhoneBook::DefaultPath();
    std::lock_guard<std::mutex> lock(m_booksMutex);
    if (std::find(m_books.begin(), m_books.end(), phoneBook) == m_books.end())
        m_books.push_back(phoneBook);
    return phoneBook;
}

int TCommandDialup::PrepareDial(const std::string& phoneBook, const TRasDialParams& params,
                                TLine& line) {
    TPhoneBook book;
    if (const int code = book.Load(BookPath(phoneBook)); code != 0)
        return code;
    if (!book.Find(params.entryName, line.properties))
        return RAS_ERROR_CANNOT_FIND_PHONEBOOK_ENTRY;
    if (SplitCommandLine(line.properties.connect).empty())
        return RAS_ERROR_DEVICE_DOES_NOT_EXIST;
    line.deviceType = "modem";
    line.deviceName =
        line.properties.interfaceName.empty() ? line.entry : line.properties.interfaceName;
    return 0;
}

int TCommandDialup::Dial(const std::shared_ptr<TLine>& line, TRasDialParams& params,
                         const TProgress& /*progress*/) {
    TRunOptions options;
    options.environment = CommandEnvironment(line->entry, line->properties);
    options.environment.push_back(std::string(kDialupUserVariable) + "=" + params.userName);
    options.environment.push_back(
        std::string(kDialupPhoneVariable) + "=" +
        (params.phoneNumber.empty() ? line->properties.phoneNumber : params.phoneNumber));
    options.input = params.password + "\n";
    const int code =
        RunCommand(line->properties.connect, options, m_mutex, &line->child, &line->cancelled);
    std::fill(options.input->begin(), options.input->end(), '\0');
    if (code != 0)
        return code;
    if (!line->properties.interfaceName.empty() && !IsInterfaceUp(line->properties.interfaceName))
        return RAS_ERROR_NO_CONNECTION;
    return 0;
}

int TCommandDialup::HangUpLine(const TLine& line) {
    // A dial that failed has nothing left to hang up.
    if (line.phase == TPhase::Failed || line.properties.hangUp.empty())
        return 0;
    TRunOptions options;
    options.environment = CommandEnvironment(line.entry, line.properties);
    options.input = std::string();
    return RunCommand(line.properties.hangUp, options, m_mutex, nullptr, nullptr);
}

bool TCommandDialup::IsLineUp(const TLine& line) {
    if (line.properties.interfaceName.empty())
        return !line.dropped;
    return IsInterfaceUp(line.properties.interfaceName);
}

std::vector<TDialupLines::TUpEntry> TCommandDialup::UpEntries() {
    std::vector<std::string> books{TPhoneBook::DefaultPath()};
    {
        std::lock_guard<std::mutex> lock(m_booksMutex);
        books.insert(books.end(), m_books.begin(), m_books.end());
    }
    std::vector<TUpEntry> up;
    for (const std::string& path : books) {
        TPhoneBook book;
        if (book.Load(path) != 0)
            continue;
        for (const std::string& name : book.EntryNames()) {
            TRasEntryProperties properties;
            if (!book.Find(name, properties) || properties.interfaceName.empty() ||
                !IsInterfaceUp(properties.interfaceName))
                continue;
            const bool known = std::any_of(up.begin(), up.end(), [&](const TUpEntry& entry) {
                return SameText(entry.entry, name);
            });
            if (!known)
                up.push_back({name, path, properties, "modem", properties.interfaceName});
        }
    }
    return up;
}

int TCommandDialup::RasEnumEntries(const std::string& phoneBook,
                                   std::vector<std::string>& entries) {
    entries.clear();
    TPhoneBook book;
    if (const int code = book.Load(BookPath(phoneBook)); code != 0)
        return code;
    entries = book.EntryNames();
    return 0;
}

int TCommandDialup::WriteEntry(const std::string& phoneBook, const std::string& entry,
                               const TRasEntryProperties& properties, bool create) {
    if (!TPhoneBook::IsValidEntryName(entry))
        return kRasInvalidName;
    for (const std::string* value : {&properties.phoneNumber, &properties.connect,
                                     &properties.hangUp, &properties.interfaceName}) {
        if (!TPhoneBook::IsValidValue(*value))
            return kRasInvalidParameter;
    }
    const std::string path = BookPath(phoneBook);
    std::lock_guard<std::mutex> lock(m_booksMutex);
    TPhoneBook book;
    if (const int code = book.Load(path); code != 0)
        return code;
    TRasEntryProperties existing;
    const bool exists = book.Find(entry, existing);
    if (create && exists)
        return kRasAlreadyExists;
    if (!create && !exists)
        return RAS_ERROR_CANNOT_FIND_PHONEBOOK_ENTRY;
    book.SetEntry(entry, properties);
    return book.Save();
}

int TCommandDialup::RasCreatePhonebookEntry(const std::string& phoneBook, const std::string& entry,
                                            const TRasEntryProperties& properties) {
    return WriteEntry(phoneBook, entry, properties, true);
}

int TCommandDialup::RasEditPhonebookEntry(const std::string& phoneBook, const std::string& entry,
                                          const TRasEntryProperties& properties) {
    return WriteEntry(phoneBook, entry, properties, false);
}

int TCommandDialup::RasGetEntryProperties(const std::string& phoneBook, const std::string& entry,
                                          TRasEntryProperties& properties) {
    TPhoneBook book;
    if (const int code = book.Load(BookPath(phoneBook)); code != 0)
        return code;
    return book.Find(entry, properties) ? 0 : RAS_ERROR_CANNOT_FIND_PHONEBOOK_ENTRY;
}

} // namespace vorlix::platform
