// nntp_fuzz_input.h - the body of the NNTP command reader's fuzz target: the bytes are cut into
// command lines as the session cuts them, and every line goes through the session's own parsers
// (command word and argument, article ranges, dates and times, newsgroup lists, the entry name of
// an identifier). Nothing may crash, hang or read out of bounds, and the results keep their
// promises (a clamped range stays inside its bounds, an entry name is a safe file name).
#pragma once

#include "mail/smtpinput.h"
#include "newsweb/nntpser.h"
#include "platform/files.h"
#include "platform/stringlist.h"
#include "storage/msgs.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace vorlix::newsweb::testing {

inline void Check(bool condition) {
    if (!condition)
        std::abort();
}

inline void RunNNTPFuzzInput(std::string_view bytes) {
    mail::TSMTPLineReader reader;
    reader.Feed(bytes);
    mail::TSMTPPiece piece;
    auto serve = [](const std::string& line) {
        std::string verb;
        std::string argument;
        nntp::SplitCommandLine(line, verb, argument);
        Check(verb.find(' ') == std::string::npos);
        std::int32_t first = 0;
        std::int32_t last = 0;
        nntp::ParseArticleRange(argument, 3, 900, -1, first, last);
        Check(first >= 3 && last <= 900);
        storage::TDateTime moment = 0;
        const std::size_t blank = argument.find(' ');
        const std::string date = argument.substr(0, blank);
        const std::string time =
            blank == std::string::npos ? std::string() : argument.substr(blank + 1);
        nntp::ParseNNTPMoment(date, time, argument, moment);
        platform::TStringList groups;
        nntp::SplitNewsgroups(argument, groups);
        Check(platform::IsSafeNameComponent(storage::MessageIdEntryName(argument)));
    };
    while (reader.Next(mail::TSMTPReadMode::Command, piece))
        serve(piece.text);
    if (reader.TakeRest(mail::TSMTPReadMode::Command, piece))
        serve(piece.text);
}

} // namespace vorlix::newsweb::testing
