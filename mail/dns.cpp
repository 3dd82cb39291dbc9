// dns.cpp - MX look-ups over TCP: the query, the response decoder, the walk of the server
// queue, and the machine's own name servers.
#include "mail/dns.h"

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "platform/stringlist.h"
#include "runtime/serverobjects.h"
#include "storage/config.h"
#include "storage/misc.h"

#include <algorithm>
#include <atomic>
#include <cstdio>

namespace vorlix::mail {

namespace {

// The process-wide query counter; the first query has ID 1.
std::atomic<std::uint32_t> g_queryCounter{0};

// Compares with ASCII ranges, so the result does not depend on the locale. An underscore is not
// accepted.
bool IsLabelChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

// Reads high byte first: 0x01 0x2C gives 300. There is no bounds check here, so the caller must
// have made sure that at + 1 lies inside the message.
std::uint16_t Read16(std::span<const std::uint8_t> message, std::size_t at) {
    return static_cast<std::uint16_t>((message[at] << 8) | message[at + 1]);
}

// A queued server's name: the part before "=" (the whole entry when it has none or starts
// with it).
std::string_view ServerName(std::string_view entry) {
    const std::size_t equals = entry.find('=');
    return equals == std::string_view::npos || equals == 0 ? entry : entry.substr(0, equals);
}

// The names whose MX records answer the query: the domain and, following the answer's
// CNAME records, the names it is an alias of.
std::vector<std::string> AnswerNames(const TDNSResponse& response, const std::string& domain) {
    // The queried domain stands first, and each round looks for an alias record of the name added
    // last. Records a to b and b to c give a, b, c whatever order they come in.
    std::vector<std::string> names{domain};
    // A chain cannot have more links than there are records, which bounds the rounds.
    for (std::size_t hops = 0; hops < response.m_Records.size(); ++hops) {
        bool added = false;
        for (const TDNSRecord& record : response.m_Records) {
            if (record.m_Section != 1 || record.m_Type != kDNSTypeCNAME ||
                !platform::SameText(record.m_Name, names.back()))
                continue;
            // A target already in the list is not added again, so aliases that point at each other
            // (a to b, b to a) end the walk with both names.
            const bool known = std::any_of(names.begin(), names.end(), [&](const std::string& n) {
                return platform::SameText(n, record.m_Target);
            });
            if (!known) {
                names.push_back(record.m_Target);
                added = true;
            }
            // The first alias record of a name decides; further ones for the same name are
            // ignored.
            break;
        }
        if (!added)
            break;
    }
    return names;
}

bool IsAnswerName(const std::vector<std::string>& names, const std::string& name) {
    return std::any_of(names.begin(), names.end(),
                       [&](const std::string& n) { return platform::SameText(n, name); });
}

// Fills in "name=address" for list entries that are the owner name (whole entry, ignoring
// case).
template <class T, class Get>
void FillAddress(std::vector<T>& list, const TDNSRecord& record, Get name) {
    for (T& entry : list)
        if (platform::SameText(name(entry), record.m_Name))
            name(entry) = record.m_Name + "=" + record.m_Target;
}

// ---- the connection ----

platform::TSocket DNSConnect(const std::string& server, const TDNSLimits& limits) {
    // With "name=address" the part after "=" is used, so a server whose address came with a
    // referral needs no look-up of its name.
    const std::size_t equals = server.find('=');
    const std::string host = equals == std::string::npos ? server : server.substr(equals + 1);
    std::vector<platform::TSocketAddress> addresses;
    if (platform::ResolveHost(host, limits.m_Port, addresses) != 0)
        return {};
    // The addresses are tried in turn with the full wait limit for each, so a host with two silent
    // addresses can take twice that limit.
    for (const platform::TSocketAddress& address : addresses) {
        platform::TSocket socket = platform::TSocket::ConnectTo(address, limits.m_WaitLimit);
        if (socket.IsValid())
            return socket;
    }
    return {};
}

// A send may take just part of the data, so the rest is offered again until nothing is left. The
// wait limit applies to each part, not to the whole query.
bool DNSSend(platform::TSocket& socket, std::string_view data, const TDNSLimits& limits) {
    while (!data.empty()) {
        if (!socket.WaitWritable(limits.m_WaitLimit))
            return false;
        const std::int64_t sent = socket.Send(data.data(), data.size());
        if (sent <= 0)
            return false;
        data.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

// Fills the buffer whole; false when the limit passes, the peer closes or an error comes.
bool DNSReceive(platform::TSocket& socket, std::uint8_t* buffer, std::size_t length,
                const TDNSLimits& limits) {
    // TCP may deliver a response in pieces, so reading goes on until the asked length is there.
    // The limit starts afresh with each piece, and a count of 0 means the peer has closed.
    std::size_t have = 0;
    while (have < length) {
        if (!socket.WaitReadable(limits.m_WaitLimit))
            return false;
        const std::int64_t got = socket.Recv(buffer + have, length - have);
        if (got <= 0)
            return false;
        have += static_cast<std::size_t>(got);
    }
    return true;
}

// Sends the query and reads the whole response; false when either fails.
bool AskServer(platform::TSocket& socket, const std::string& query,
               std::vector<std::uint8_t>& reply, const TDNSLimits& limits) {
    if (!DNSSend(socket, query, limits))
        return false;
    std::uint8_t prefix[2];
    if (!DNSReceive(socket, prefix, 2, limits))
        return false;
    // The prefix is two bytes, high byte first, so a reply is at most 65,535 bytes. A length of 0
    // passes here with an empty reply, which DNSDecodeResponse then refuses as shorter than a
    // header.
    const std::size_t length = static_cast<std::size_t>((prefix[0] << 8) | prefix[1]);
    reply.assign(length, 0);
    return DNSReceive(socket, reply.data(), length, limits);
}

} // namespace

// ---- names ---------------------------------------------------------------------------------

bool IsValidDomainName(std::string_view name) {
    // 253 characters of text take 255 bytes on the wire, with the first label's length byte and
    // the closing zero added.
    if (name.empty() || name.size() > 253)
        return false;
    std::size_t label = 0;
    for (const char c : name) {
        if (c == '.') {
            // No characters since the last dot means a leading dot or two dots in a row. A
            // trailing dot is caught by the final test, where the count is 0 again.
            if (label == 0)
                return false;
            label = 0;
            continue;
        }
        if (!IsLabelChar(c) || ++label > kDNSMaxLabelLength)
            return false;
    }
    return label > 0;
}

bool IsDottedAddress(std::string_view text) {
    int parts = 0;
    std::size_t at = 0;
    while (true) {
        std::size_t end = at;
        int value = 0;
        // At most three digits are taken per number, which keeps the value small. In "1234" the
        // fourth digit then stands where a dot is expected and the text is refused. Leading zeros
        // are accepted.
        while (end < text.size() && text[end] >= '0' && text[end] <= '9' && end - at < 3) {
            value = value * 10 + (text[end] - '0');
            ++end;
        }
        // No digits at this place covers the empty text, a doubled dot and a trailing dot as in
        // "1.2.3.".
        if (end == at || value > 255)
            return false;
        ++parts;
        if (end == text.size())
            return parts == 4;
        if (text[end] != '.' || parts == 4)
            return false;
        at = end + 1;
    }
}

// ---- the wire form ---------------------------------------------------------------------------

std::string DNSBuildQuery(std::uint16_t id, std::string_view name, std::uint16_t type) {
    std::string message;
    message += static_cast<char>(id >> 8);
    message += static_cast<char>(id & 0xFF);
    message += '\x01'; // RD
    message += '\x00';
    // The length is given because the literal holds zero bytes; without it the string would end at
    // the first one and be empty.
    message += std::string("\x00\x01\x00\x00\x00\x00\x00\x00", 8); // QDCOUNT 1
    std::size_t at = 0;
    // Writes each label behind its length byte: "example.com" becomes 7 "example" 3 "com", then
    // the closing zero. An empty label gives an empty query, but one trailing dot is tolerated
    // because the loop ends there.
    while (at < name.size()) {
        std::size_t dot = name.find('.', at);
        if (dot == std::string_view::npos)
            dot = name.size();
        const std::size_t length = dot - at;
        if (length == 0 || length > kDNSMaxLabelLength)
            return {};
        message += static_cast<char>(length);
        message.append(name.substr(at, length));
        at = dot + 1;
    }
    message += '\x00';
    message += static_cast<char>(type >> 8);
    message += static_cast<char>(type & 0xFF);
    message += std::string("\x00\x01", 2); // IN
    // The two extra bytes are the length prefix. This bound also keeps the message size within
    // what two bytes can express.
    if (message.size() + 2 > kDNSQueryBufferSize)
        return {};
    // TCP needs the length in front. For "example.com" the message is 12 header bytes, 13 for the
    // name and 4 for type and class, so the prefix says 29 and excludes itself.
    std::string framed;
    framed += static_cast<char>(message.size() >> 8);
    framed += static_cast<char>(message.size() & 0xFF);
    return framed + message;
}

bool DNSDecodeName(std::span<const std::uint8_t> message, std::size_t& position,
                   std::string& name) {
    name.clear();
    // Reading moves on with its own index, because after a pointer the caller must continue behind
    // the pointer and not where the name's text ended.
    std::size_t at = position;
    bool jumped = false;
    int hops = 0;
    while (true) {
        // Checked on each turn, so a pointer aimed past the end is caught here before its target
        // is read.
        if (at >= message.size())
            return false;
        const std::uint8_t length = message[at];
        if (length == 0) {
            if (!jumped)
                position = at + 1;
            return true;
        }
        // The two top bits mark a pointer; the other six and the next byte form the offset. 0xC0
        // 0x0C leads to offset 12, the first byte after the header. Pointers in a circle end at
        // the hop limit.
        if (length >= 192) {
            if (at + 1 >= message.size() || ++hops > kDNSMaxPointerHops)
                return false;
            const std::size_t target =
                (static_cast<std::size_t>(length & 0x3F) << 8) | message[at + 1];
            // Only the first pointer sets the caller's position: two bytes on, since a pointer
            // ends the name as it stands there.
            if (!jumped) {
                position = at + 2;
                jumped = true;
            }
            at = target;
            continue;
        }
        // Lengths 64 to 191 are neither a label nor a pointer and are refused. The label must also
        // end inside the message.
        if (length > kDNSMaxLabelLength || at + 1 + length > message.size())
            return false;
        if (!name.empty())
            name += '.';
        name.append(reinterpret_cast<const char*>(message.data() + at + 1), length);
        // The limit also ends a circle of labels and pointers that would keep growing the name. On
        // failure the name may hold the part read so far.
        if (name.size() > kDNSMaxNameLength)
            return false;
        at += 1 + length;
    }
}

bool DNSDecodeResponse(std::span<const std::uint8_t> message, TDNSResponse& response) {
    response = {};
    // The fixed header is 12 bytes: ID, flags and four counts. The reads below rely on this test.
    if (message.size() < 12)
        return false;
    response.m_Id = Read16(message, 0);
    response.m_Flags = Read16(message, 2);
    const std::size_t questions = Read16(message, 4);
    const std::size_t answers = Read16(message, 6);
    const std::size_t authority = Read16(message, 8);
    const std::size_t additional = Read16(message, 10);
    std::size_t at = 12;
    for (std::size_t i = 0; i < questions; ++i) {
        TDNSQuestion question;
        // Type and class take four bytes behind the name, and both must be there before they are
        // read.
        if (!DNSDecodeName(message, at, question.m_Name) || at + 4 > message.size())
            return false;
        question.m_Type = Read16(message, at);
        question.m_Class = Read16(message, at + 2);
        at += 4;
        response.m_Questions.push_back(std::move(question));
    }
    const std::size_t records = answers + authority + additional;
    for (std::size_t i = 0; i < records; ++i) {
        TDNSRecord record;
        // The records of the three sections follow one another, so the index tells the section.
        // With 2 answers and 1 authority record, indexes 0 and 1 are section 1, index 2 is section
        // 2 and later ones are section 3.
        record.m_Section = i < answers ? 1 : i < answers + authority ? 2 : 3;
        // Ten fixed bytes follow the owner name: type, class, a four-byte time to live, which is
        // not kept, and the data length.
        if (!DNSDecodeName(message, at, record.m_Name) || at + 10 > message.size())
            return false;
        record.m_Type = Read16(message, at);
        record.m_Class = Read16(message, at + 2);
        const std::size_t dataLength = Read16(message, at + 8);
        const std::size_t data = at + 10;
        const std::size_t end = data + dataLength;
        if (end > message.size())
            return false;
        std::size_t inside = data;
        switch (record.m_Type) {
        case kDNSTypeA:
            // Data of another length leaves the target empty, and DNSTakeResponse passes over such
            // a record.
            if (dataLength == 4) {
                char text[16];
                std::snprintf(text, sizeof text, "%u.%u.%u.%u", message[data], message[data + 1],
                              message[data + 2], message[data + 3]);
                record.m_Target = text;
            }
            break;
        case kDNSTypeMX:
            // Two bytes of preference and at least one byte of name are needed. The name then
            // starts behind the preference and is decoded as for the other name records.
            if (dataLength < 3)
                return false;
            record.m_Preference = Read16(message, data);
            inside = data + 2;
            [[fallthrough]];
        case kDNSTypeNS:
        case kDNSTypeCNAME:
            // The name must stand inside the record's data; its pointers lead back into the
            // message before the data's end, as compression pointers do.
            if (!DNSDecodeName(message.first(end), inside, record.m_Target))
                return false;
            break;
        default:
            break;
        }
        // The next record starts where the data length says, however much of the data was decoded.
        // This is also how records of other types are stepped over.
        at = end;
        response.m_Records.push_back(std::move(record));
    }
    return true;
}

void DNSAddServer(const std::string& name, TDNSLookupState& state) {
    const auto same = [&](const std::string& entry) { return ServerName(entry) == name; };
    if (std::any_of(state.m_Queue.begin(), state.m_Queue.end(), same) ||
        std::any_of(state.m_Tried.begin(), state.m_Tried.end(), same))
        return;
    // Other servers go to the front, so those of a new referral are asked before the ones already
    // waiting. Adding a and then b to a queue holding x gives b, a, x.
    if (storage::UpperCase(name).find("ROOT-SERVERS") != std::string::npos)
        state.m_Queue.push_back(name);
    else
        state.m_Queue.insert(state.m_Queue.begin(), name);
}

TDNSOutcome DNSTakeResponse(const TDNSResponse& response, TDNSLookupState& state) {
    // These checks come before anything is taken from the response, so a failed one leaves the
    // queue and the result as they were.
    if (response.m_Id != state.m_QueryId || !response.IsResponse() || response.IsTruncated())
        return TDNSOutcome::Failed;
    if (response.m_Questions.size() != 1)
        return TDNSOutcome::Failed;
    const TDNSQuestion& question = response.m_Questions.front();
    if (!platform::SameText(question.m_Name, state.m_Domain) || question.m_Type != kDNSTypeMX ||
        question.m_Class != kDNSClassIN)
        return TDNSOutcome::Failed;
    // A domain that does not exist is a full answer with no exchangers, so this code is tested
    // ahead of the other error codes.
    if (response.ResponseCode() == kDNSNameError)
        return TDNSOutcome::Answered;
    if (response.ResponseCode() != kDNSNoError)
        return TDNSOutcome::Failed;

    // Collected before the loop because an alias record may stand behind the MX record that
    // depends on it.
    const std::vector<std::string> names = AnswerNames(response, state.m_Domain);
    bool exchangers = false;
    bool nameServers = false;
    bool authorityStart = false;
    for (const TDNSRecord& record : response.m_Records) {
        switch (record.m_Type) {
        case kDNSTypeA:
            if (record.m_Target.empty())
                break;
            // An address reaches just the names added before it. This works because glue normally
            // stands in the additional section, which is decoded after the NS and MX records.
            if (state.m_Flags & kDNSServerAddresses)
                FillAddress(state.m_Queue, record,
                            [](std::string& e) -> std::string& { return e; });
            if (state.m_Flags & kDNSResultAddresses)
                FillAddress(state.m_Result, record,
                            [](TMailExchanger& e) -> std::string& { return e.m_Name; });
            break;
        case kDNSTypeNS:
            // Noted whether or not referrals are followed, so the outcome is the same without
            // kDNSFollowReferrals; the queue just does not grow.
            if (record.m_Section == 2)
                nameServers = true;
            if ((state.m_Flags & kDNSFollowReferrals) && IsValidDomainName(record.m_Target))
                DNSAddServer(record.m_Target, state);
            break;
        case kDNSTypeSOA:
            if (record.m_Section == 2)
                authorityStart = true;
            break;
        case kDNSTypeMX:
            if (!IsAnswerName(names, record.m_Name))
                break;
            // Set before the name is tested, so an exchanger with an unusable name still makes
            // this an answer. A record naming the root, which says that the domain takes no mail,
            // decodes to an empty name and leaves the result empty.
            exchangers = true;
            if (IsValidDomainName(record.m_Target))
                state.m_Result.push_back({record.m_Target, record.m_Preference});
            break;
        default:
            break;
        }
    }
    // Name servers in the authority section without exchangers and without the zone's start
    // of authority: a referral, not an answer about the domain.
    if (!exchangers && nameServers && !authorityStart)
        return TDNSOutcome::Referral;
    return TDNSOutcome::Answered;
}

// ---- look-ups --------------------------------------------------------------------------------

bool DNSLookupMX(const std::string& domain, platform::TSocket& connection,
                 std::vector<TMailExchanger>& result, int flags,
                 const std::vector<std::string>& nameServers, const TDNSLimits& limits) {
    // Returns before the caller's result and connection are touched.
    if (!IsValidDomainName(domain))
        return false;
    const auto start = platform::NowSteady();
    TDNSLookupState state;
    state.m_Domain = domain;
    state.m_Flags = flags;
    state.m_Queue = nameServers;
    bool answered = false;
    bool openedHere = false;
    std::vector<std::uint8_t> reply;
    while (true) {
        // A connection handed in by the caller is asked first, without taking a server from the
        // queue. If it fails it is closed below, and the next round turns to the queue.
        if (!connection.IsValid() && !state.m_Queue.empty()) {
            const std::string server = state.m_Queue.front();
            state.m_Queue.erase(state.m_Queue.begin());
            // Recorded before connecting, so a referral that names this server again does not put
            // it back in the queue, even when it could not be reached.
            state.m_Tried.push_back(server);
            connection = DNSConnect(server, limits);
            openedHere = connection.IsValid();
        }
        if (connection.IsValid()) {
            // The counter is cut to 16 bits, so IDs start over after 65,535: count 65,537 gives ID
            // 1.
            state.m_QueryId = static_cast<std::uint16_t>(++g_queryCounter);
            const std::string query = DNSBuildQuery(state.m_QueryId, domain, kDNSTypeMX);
            TDNSResponse response;
            TDNSOutcome outcome = TDNSOutcome::Failed;
            if (AskServer(connection, query, reply, limits) && DNSDecodeResponse(reply, response))
                outcome = DNSTakeResponse(response, state);
            if (outcome == TDNSOutcome::Failed)
                connection.Close();
            else if (outcome == TDNSOutcome::Answered)
                answered = true;
        }
        // After a referral or an answer without exchangers, the connection is given up so that the
        // next round opens one to the next server. With an empty queue it stays, since the loop
        // ends here.
        if (connection.IsValid() && state.m_Result.empty() && !state.m_Queue.empty())
            connection.Close();
        // An answer with no exchangers does not stop the search while servers are waiting, but it
        // is remembered in answered and the look-up then counts as successful.
        if (!state.m_Result.empty() || state.m_Queue.empty())
            break;
        // The time is tested between servers, so a server already being asked can run past the
        // budget.
        if (platform::NowSteady() - start > limits.m_Budget)
            break;
    }
    // Closes just what this call opened. A connection from the caller that is still usable stays
    // open whatever the flags say.
    if (openedHere && connection.IsValid() && !(flags & kDNSKeepConnection))
        connection.Close();
    result = std::move(state.m_Result);
    return answered || !result.empty();
}

bool TDNSMXLookup::LookupMX(const std::string& domain, const std::vector<std::string>& nameServers,
                            std::vector<TMailExchanger>& exchangers) {
    // Held for the whole look-up, network waits included, because the one connection must not
    // carry two queries at once. Other callers, HasConnection among them, wait that long.
    std::lock_guard lock(m_lock);
    return DNSLookupMX(domain, m_connection, exchangers, kDNSRoutingFlags, nameServers, m_limits);
}

bool TDNSMXLookup::HasConnection() {
    std::lock_guard lock(m_lock);
    return m_connection.IsValid();
}

// ---- the machine's name servers -------------------------------------------------------------

void GetSystemDNSServers(std::vector<std::string>& servers) {
    std::string entry;
    // Without a configuration the entry name stays empty, and the key looked for is then
    // kDialupProfileKey alone.
    if (storage::TConfig* config = runtime::ServerConfig())
        entry = config->Settings()->m_RASEntry;
    try {
        platform::TRegistry registry(platform::HKEY_CURRENT_USER);
        GetSystemDNSServers(servers, kResolverConfFile, registry, entry);
    } catch (const std::exception&) {
        // A registry that cannot be opened adds nothing.
    }
}

void GetSystemDNSServers(std::vector<std::string>& servers, const std::string& resolverConf,
                         platform::TRegistry& currentUser, const std::string& dialupEntry) {
    // The system resolver's "nameserver" lines.
    try {
        // File and registry have separate try blocks, so a failure in the file does not keep the
        // dial-up servers from being added, and lines already taken stay.
        if (platform::FileExists(resolverConf)) {
            platform::TStringList lines;
            lines.SetText(platform::ReadWholeFile(resolverConf));
            for (int i = 0; i < lines.GetCount(); ++i) {
                const std::string line = lines.Get(i);
                // The first word must match exactly, so a commented-out line such as "#nameserver"
                // is skipped. Servers from the file are added without a test for duplicates.
                if (storage::NthToken(line, " \t", 1) != "nameserver")
                    continue;
                const std::string server = storage::NthToken(line, " \t", 2);
                if (!server.empty())
                    servers.push_back(server);
            }
        }
    } catch (const std::exception&) {
        // An unreadable file adds nothing.
    }
    // The dial-up entry's first and second DNS server.
    try {
        if (!currentUser.OpenKeyReadOnly(kDialupProfileKey + dialupEntry))
            return;
        std::vector<std::uint8_t> ip =
            currentUser.QueryBinary("IP").value_or(std::vector<std::uint8_t>{});
        currentUser.CloseKey();
        if (ip.size() > 1025)
            ip.resize(1025);
        const auto add = [&](std::size_t high) {
            if (ip.size() <= high || ip[high] == 0)
                return;
            char text[16];
            std::snprintf(text, sizeof text, "%u.%u.%u.%u", ip[high], ip[high - 1], ip[high - 2],
                          ip[high - 3]);
            if (std::find(servers.begin(), servers.end(), text) == servers.end())
                servers.emplace_back(text);
        };
        add(15);
        add(19);
    } catch (const std::exception&) {
        // A registry that cannot be read adds nothing.
    }
}

} // namespace vorlix::mail
