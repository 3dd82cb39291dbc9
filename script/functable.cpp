// functable.cpp - the names and codes of the built-in functions and the dispatch of a call.
#include "script/functable.h"

#include <algorithm>
#include <array>

#include "script/routines.h"
#include "storage/misc.h"

namespace vorlix::script {
namespace {

// Turns a script function's name into a number and that number into the rule and routine for
// running it. FindScriptFunction searches this table for the code, ScriptFunctionCode searches
// kCodes for the code's row, and EvaluateCall uses the row to refuse the call, give no value or
// run the routine. Names and codes are kept apart because several names may share a code, as the
// three FORMAT names share 61. Both searches are binary and rely on sorted tables, which is
// checked at compile time. The tables are constant, so lookups from several threads need no lock.
constexpr TScriptFunctionName kNames[] = {
    {"$ITERATOR$", 31},
    {"ADDRESSOF", 9},
    {"APPENDFILE", 65},
    {"CALLDLLFUNCTION", 70},
    {"CALLSCRIPT", 2},
    {"CJ", 18},
    {"CLOSEFILE", 79},
    {"CONSOLEMENUCOMMAND", 30},
    {"CREATEFILE", 64},
    {"DATETIMETOREAL", 101},
    {"DATETOREAL", 102},
    {"DBDELETERECORD", 84},
    {"DBLISTRECORDS", 83},
    {"DBREAD", 81},
    {"DBRECORDEXISTS", 85},
    {"DBWRITE", 82},
    {"DEFINE", 1},
    {"DELETEFILE", 66},
    {"DELETEHEADER", 5},
    {"DO", 31},
    {"EOF", 80},
    {"EXECUTE", 62},
    {"EXECUTEASYNC", 63},
    {"FOR", 40},
    {"FORMATDATE", 61},
    {"FORMATDATETIME", 61},
    {"FORMATTIME", 61},
    {"GETDIRECTORY", 44},
    {"GETDIRFIELD", 45},
    {"GETFIELDOFDIRECTORY", 45},
    {"GETGROUPPROP", 24},
    {"GETMAILBOXES", 37},
    {"GETMAILBOXPROP", 23},
    {"GETMAILGROUPS", 38},
    {"GETMAILSLOTS", 37},
    {"GETPOP3PROP", 60},
    {"GETSUBPROP", 41},
    {"GETSUBSCRIBERS", 43},
    {"GETSYSTEMVAR", 94},
    {"HEADER", 3},
    {"HOSTOF", 10},
    {"IF", 15},
    {"INPUTDLG", 55},
    {"INSERTBUTTON", 48},
    {"INSERTCAPTION", 52},
    {"INSERTCHECK", 51},
    {"INSERTEDIT", 49},
    {"INSERTMEMO", 53},
    {"INSERTRADIO", 50},
    {"ISUSERLOCAL", 21},
    {"LENGTH", 22},
    {"LISTCOUNT", 92},
    {"LISTITEM", 93},
    {"LJ", 16},
    {"LOADHEADER", 58},
    {"LOADMESSAGE", 57},
    {"MESSAGEBODY", 59},
    {"MESSAGEDLG", 54},
    {"MIMEDELETEPARTS", 33},
    {"MIMEGETBOUNDARY", 32},
    {"MSGADDLINE", 97},
    {"MSGDELETELINE", 88},
    {"MSGGETLINE", 86},
    {"MSGGETLINECOUNT", 89},
    {"MSGGETRCPTS", 91},
    {"MSGGETSENDER", 90},
    {"MSGINSERTLINE", 87},
    {"MSGSETRCPTS", 96},
    {"MSGSETSENDER", 99},
    {"NAMEOF", 8},
    {"NOT", 19},
    {"NOW", 12},
    {"OPENFILE", 74},
    {"ORIGINALMESSAGE", 20},
    {"PARAMS", 72},
    {"POSTMESSAGE", 67},
    {"READ", 75},
    {"REALTODATE", 105},
    {"REALTODATETIME", 104},
    {"REALTOTIME", 106},
    {"RENAMEFILE", 46},
    {"REPEAT", 77},
    {"RJ", 17},
    {"SAMEADDRESS", 7},
    {"SELECTINMESSAGE", 34},
    {"SELECTOUTMESSAGE", 35},
    {"SETGROUPPROP", 28},
    {"SETHEADER", 4},
    {"SETMAILBOXPROP", 25},
    {"SETSUBPROP", 42},
    {"SETSYSTEMVAR", 95},
    {"SHELLEXECUTE", 98},
    {"SHOWFORM", 47},
    {"STRCMP", 100},
    {"SUBSTR", 71},
    {"TIMETOREAL", 103},
    {"UNIQUESTRING", 6},
    {"USEROF", 11},
    {"WHILE", 78},
    {"WILDCARDMATCH", 56},
    {"WILDCARDMATCHREPLACE", 73},
    {"WRITE", 76},
};

// Rows of this kind are the ones EvaluateCall runs through their routine, once trust and the
// number of arguments have been checked.
constexpr TFunctionKind L = TFunctionKind::Library;
// Rows of this kind, such as IF and FOR, have no routine here, and EvaluateCall throws when one of
// them reaches it.
constexpr TFunctionKind C = TFunctionKind::Control;
// Rows of this kind, such as SETSUBPROP and INSERTMEMO, are known names without an effect: a call
// that passes the trust check gives no value and no error.
constexpr TFunctionKind N = TFunctionKind::NoRoutine;

// Needs are bit flags joined with "|", so a row can state several; LOADMESSAGE needs a message,
// the stores and files. EvaluateCall hands the whole set to AllowedForTrust together with the
// run's trust.
constexpr std::uint32_t kMsg = kNeedsMessage;
constexpr std::uint32_t kCfg = kNeedsConfiguration;
// For the functions that set properties or system variables. A new function that changes the
// configuration belongs here and not under kCfg, so that the trust check sees the change.
constexpr std::uint32_t kSetCfg = kNeedsConfiguration | kChangesConfiguration;

// Code, kind, fewest arguments, needs, routine (nullptr until its family is built).
constexpr TScriptFunctionCode kCodes[] = {
    {1, C, 2, kNeedsNothing, nullptr},                    // DEFINE
    {2, C, 1, kNeedsFiles, nullptr},                      // CALLSCRIPT
    {3, L, 1, kMsg, FnHeader},                            // HEADER
    {4, L, 2, kMsg, FnSetHeader},                         // SETHEADER
    {5, L, 1, kMsg, FnDeleteHeader},                      // DELETEHEADER
    {6, L, 0, kNeedsNothing, FnUniqueString},             // UNIQUESTRING
    {7, L, 2, kCfg, FnSameAddress},                       // SAMEADDRESS
    {8, L, 1, kNeedsNothing, FnNameOf},                   // NAMEOF
    {9, L, 1, kCfg, FnAddressOf},                         // ADDRESSOF
    {10, L, 1, kCfg, FnHostOf},                           // HOSTOF
    {11, L, 1, kNeedsNothing, FnUserOf},                  // USEROF
    {12, L, 0, kNeedsNothing, FnNow},                     // NOW
    {15, C, 2, kNeedsNothing, nullptr},                   // IF
    {16, L, 1, kNeedsNothing, FnLJ},                      // LJ
    {17, L, 1, kNeedsNothing, FnRJ},                      // RJ
    {18, L, 1, kNeedsNothing, FnCJ},                      // CJ
    {19, L, 1, kNeedsNothing, FnNot},                     // NOT
    {20, L, 0, kMsg, FnOriginalMessage},                  // ORIGINALMESSAGE
    {21, L, 1, kCfg, FnIsUserLocal},                      // ISUSERLOCAL
    {22, L, 1, kNeedsNothing, FnLength},                  // LENGTH
    {23, L, 2, kCfg, FnGetMailboxProp},                   // GETMAILBOXPROP
    {24, L, 2, kCfg, FnGetGroupProp},                     // GETGROUPPROP
    {25, L, 3, kSetCfg, FnSetMailboxProp},                // SETMAILBOXPROP
    {28, L, 3, kSetCfg, FnSetGroupProp},                  // SETGROUPPROP
    {30, L, 1, kDrivesConsole, FnConsoleMenuCommand},     // CONSOLEMENUCOMMAND
    {31, C, 0, kNeedsNothing, nullptr},                   // $ITERATOR$, DO
    {32, L, 0, kMsg, FnMimeGetBoundary},                  // MIMEGETBOUNDARY
    {33, L, 1, kMsg, FnMimeDeleteParts},                  // MIMEDELETEPARTS
    {34, L, 0, kMsg, FnSelectInMessage},                  // SELECTINMESSAGE
    {35, L, 0, kMsg, FnSelectOutMessage},                 // SELECTOUTMESSAGE
    {37, L, 0, kCfg, FnGetMailboxes},                     // GETMAILBOXES, GETMAILSLOTS
    {38, L, 0, kCfg, FnGetMailGroups},                    // GETMAILGROUPS
    {40, C, 3, kNeedsNothing, nullptr},                   // FOR
    {41, L, 3, kCfg | kNeedsPasswords, FnGetSubProp},     // GETSUBPROP
    {42, N, 0, kSetCfg, nullptr},                         // SETSUBPROP
    {43, L, 1, kCfg, FnGetSubscribers},                   // GETSUBSCRIBERS
    {44, L, 1, kNeedsStores, FnGetDirectory},             // GETDIRECTORY
    {45, L, 3, kNeedsStores, FnGetDirField},              // GETDIRFIELD, GETFIELDOFDIRECTORY
    {46, L, 2, kNeedsStores | kNeedsFiles, FnRenameFile}, // RENAMEFILE
    {47, L, 4, kNeedsDialogs, FnShowForm},                // SHOWFORM
    {48, L, 0, kNeedsDialogs, FnInsertButton},            // INSERTBUTTON
    {49, L, 0, kNeedsDialogs, FnInsertEdit},              // INSERTEDIT
    {50, N, 0, kNeedsDialogs, nullptr},                   // INSERTRADIO
    {51, N, 0, kNeedsDialogs, nullptr},                   // INSERTCHECK
    {52, L, 0, kNeedsDialogs, FnInsertCaption},           // INSERTCAPTION
    {53, N, 0, kNeedsDialogs, nullptr},                   // INSERTMEMO
    {54, L, 1, kNeedsDialogs, FnMessageDlg},              // MESSAGEDLG
    {55, L, 3, kNeedsDialogs, FnInputDlg},                // INPUTDLG
    {56, L, 2, kNeedsNothing, FnWildcardMatch},           // WILDCARDMATCH
    {57, L, 2, kMsg | kNeedsStores | kNeedsFiles, FnLoadMessage}, // LOADMESSAGE
    {58, L, 2, kMsg | kNeedsStores | kNeedsFiles, FnLoadHeader},  // LOADHEADER
    {59, L, 0, kMsg, FnMessageBody},                              // MESSAGEBODY
    {60, L, 2, kCfg, FnGetPOP3Prop},                              // GETPOP3PROP
    {61, L, 0, kNeedsNothing, FnFormatDate},            // FORMATDATE, FORMATDATETIME, FORMATTIME
    {62, L, 1, kRunsPrograms, FnExecute},               // EXECUTE
    {63, L, 1, kRunsPrograms, FnExecuteAsync},          // EXECUTEASYNC
    {64, L, 1, kNeedsFiles, FnCreateFile},              // CREATEFILE
    {65, L, 1, kNeedsFiles, FnAppendFile},              // APPENDFILE
    {66, L, 1, kNeedsFiles, FnDeleteFile},              // DELETEFILE
    {67, L, 3, kMsg | kPostsMail, FnPostMessage},       // POSTMESSAGE
    {70, L, 2, kRunsPrograms, FnCallDllFunction},       // CALLDLLFUNCTION
    {71, L, 3, kNeedsNothing, FnSubStr},                // SUBSTR
    {72, L, 3, kNeedsNothing, FnParams},                // PARAMS
    {73, L, 3, kNeedsNothing, FnWildcardMatchReplace},  // WILDCARDMATCHREPLACE
    {74, L, 1, kNeedsFiles, FnOpenFile},                // OPENFILE
    {75, L, 1, kNeedsFiles, FnRead},                    // READ
    {76, L, 2, kNeedsFiles, FnWrite},                   // WRITE
    {77, L, 2, kNeedsNothing, FnRepeat},                // REPEAT
    {78, L, 2, kNeedsNothing, FnWhile},                 // WHILE
    {79, L, 1, kNeedsFiles, FnCloseFile},               // CLOSEFILE
    {80, L, 0, kNeedsFiles, FnEof},                     // EOF
    {81, L, 3, kNeedsDatabases, FnDbRead},              // DBREAD
    {82, L, 4, kNeedsDatabases, FnDbWrite},             // DBWRITE
    {83, L, 1, kNeedsDatabases, FnDbListRecords},       // DBLISTRECORDS
    {84, L, 2, kNeedsDatabases, FnDbDeleteRecord},      // DBDELETERECORD
    {85, L, 2, kNeedsDatabases, FnDbRecordExists},      // DBRECORDEXISTS
    {86, L, 1, kMsg, FnMsgGetLine},                     // MSGGETLINE
    {87, L, 2, kMsg, FnMsgInsertLine},                  // MSGINSERTLINE
    {88, L, 1, kMsg, FnMsgDeleteLine},                  // MSGDELETELINE
    {89, L, 0, kMsg, FnMsgGetLineCount},                // MSGGETLINECOUNT
    {90, L, 0, kMsg, FnMsgGetSender},                   // MSGGETSENDER
    {91, L, 0, kMsg, FnMsgGetRcpts},                    // MSGGETRCPTS
    {92, L, 1, kNeedsNothing, FnListCount},             // LISTCOUNT
    {93, L, 2, kNeedsNothing, FnListItem},              // LISTITEM
    {94, L, 1, kCfg | kNeedsPasswords, FnGetSystemVar}, // GETSYSTEMVAR
    {95, L, 2, kSetCfg, FnSetSystemVar},                // SETSYSTEMVAR
    {96, L, 1, kMsg, FnMsgSetRcpts},                    // MSGSETRCPTS
    {97, L, 1, kMsg, FnMsgAddLine},                     // MSGADDLINE
    {98, L, 1, kRunsPrograms, FnShellExecute},          // SHELLEXECUTE
    {99, L, 1, kMsg, FnMsgSetSender},                   // MSGSETSENDER
    {100, L, 2, kNeedsNothing, FnStrCmp},               // STRCMP
    {101, L, 1, kNeedsNothing, FnDateTimeToReal},       // DATETIMETOREAL
    {102, L, 1, kNeedsNothing, FnDateToReal},           // DATETOREAL
    {103, L, 1, kNeedsNothing, FnTimeToReal},           // TIMETOREAL
    {104, L, 1, kNeedsNothing, FnRealToDateTime},       // REALTODATETIME
    {105, L, 1, kNeedsNothing, FnRealToDate},           // REALTODATE
    {106, L, 1, kNeedsNothing, FnRealToTime},           // REALTOTIME
};

// Checks at compile time what the two binary searches take for granted, so a misplaced row stops
// the build instead of making a function impossible to find.
constexpr bool TablesAreWellFormed() {
    // The strict comparison rejects duplicates as well as wrong order. Names compare by character
    // code, which puts "$ITERATOR$" before the letters and "FOR" before "FORMATDATE".
    for (std::size_t i = 1; i < std::size(kNames); ++i)
        if (!(kNames[i - 1].Name < kNames[i].Name))
            return false;
    // Codes must rise strictly but may leave gaps, as from 12 to 15.
    for (std::size_t i = 1; i < std::size(kCodes); ++i)
        if (!(kCodes[i - 1].Code < kCodes[i].Code))
            return false;
    // Each name must lead to a row; "DO" and "$ITERATOR$" both find 31. The reverse is not checked
    // here: a row whose code has no name would pass. The nested scan runs only in the compiler and
    // costs nothing at run time.
    for (const auto& name : kNames) {
        bool found = false;
        for (const auto& code : kCodes)
            found = found || code.Code == name.Code;
        if (!found)
            return false;
    }
    return true;
}

// The two counts agree: 97 codes, plus one extra name each for 31, 37 and 45 and two for 61, make
// 102. Adding an alias changes this count only; adding a function changes both.
static_assert(std::size(kNames) == 102, "the vocabulary has 102 names");
// 106 possible codes less the nine left out give 97. A row that takes one of the free codes must
// also change this text.
static_assert(std::size(kCodes) == 97, "codes 1 to 106 without 13, 14, 26, 27, 29, 36, 39, 68, 69");
static_assert(TablesAreWellFormed(), "names and codes sorted, every name's code listed");

} // namespace

// The span views static storage, so a caller may keep it as long as the program runs.
std::span<const TScriptFunctionName> ScriptFunctionTable() {
    return kNames;
}

// The caller must upper-case the name first: "if" sorts after every entry, as lower-case letters
// follow the upper-case ones, and gives 0. Zero can mean "unknown" because the codes start at 1.
int FindScriptFunction(std::string_view upperName) {
    const auto it = std::lower_bound(
        std::begin(kNames), std::end(kNames), upperName,
        [](const TScriptFunctionName& entry, std::string_view name) { return entry.Name < name; });
    // The search stops at the first entry not below the name, which need not be equal: "FORMAT"
    // stops at "FORMATDATE" and gives 0. The end test comes first because the end must not be
    // dereferenced.
    return it != std::end(kNames) && it->Name == upperName ? it->Code : 0;
}

// Returns a pointer into the static table, which the caller must not free, or null for a code
// without a row.
const TScriptFunctionCode* ScriptFunctionCode(int code) {
    const auto it =
        std::lower_bound(std::begin(kCodes), std::end(kCodes), code,
                         [](const TScriptFunctionCode& entry, int c) { return entry.Code < c; });
    // An unused code lands on the next higher row: 13 stops at 15, and the comparison turns that
    // into null.
    return it != std::end(kCodes) && it->Code == code ? &*it : nullptr;
}

// Passes the call through a series of checks whose order decides the outcome. An unknown or
// control code, a lack of trust and a missing routine end in EScriptError, while a function
// without effect and a call with too few arguments quietly give no value.
TEvaluationPtr TLibraryFunction::EvaluateCall() {
    const TScriptFunctionCode* entry = ScriptFunctionCode(m_code);
    // The name serves the error messages only; the lookup goes by the code.
    const std::string name = storage::UpperCase(Name());
    // The null test must stay first, as the later checks all read the row.
    if (entry == nullptr || entry->Kind == TFunctionKind::Control)
        throw EScriptError("The script function " + name + " cannot be called this way");
    // Comes before the checks that give no value, so a forbidden function is reported even when it
    // has no effect or too few arguments.
    if (!AllowedForTrust(entry->Needs, Context().Trust()))
        throw EScriptError("The script function " + name +
                           " is not allowed in an untrusted script");
    // Must precede the test for a null routine: these rows hold nullptr too and would otherwise
    // throw instead of giving no value.
    if (entry->Kind == TFunctionKind::NoRoutine)
        return MakeNoValue();
    // Each Library row now has a routine, so this only catches a row added with nullptr before its
    // routine exists, which would otherwise be a call through a null pointer.
    if (entry->Routine == nullptr)
        throw EScriptError("The script function " + name + " is not available yet");
    // Routines rely on this minimum: FnInputDlg reads arguments 0 to 2 without counting them
    // because its row says 3. Arguments beyond the minimum are for the routine to check, as
    // FnMessageDlg does, and there is no upper limit here.
    if (ArgCount() < entry->MinArgs)
        return MakeNoValue();
    // The routine receives the call itself and not ready values, so it decides when an argument is
    // evaluated. FnShowForm needs this: its form must be in place before the body runs.
    return entry->Routine(*this);
}

} // namespace vorlix::script
