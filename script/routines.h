// routines.h - the routines of the built-in functions, one per function code, defined by their
// families' units and bound to their codes in functable.cpp. Each reads its call's arguments
// through TLibraryFunction (functable.h) and returns a fresh value; the dispatcher has already
// checked the run's trust and the number of arguments.
#pragma once

#include "script/functable.h"

namespace vorlix::script {

// textfuncs.cpp: values, texts, comma lists and loops.
TEvaluationPtr FnNot(TLibraryFunction& call);                  // "NOT"(value)
TEvaluationPtr FnLength(TLibraryFunction& call);               // "LENGTH"(text)
TEvaluationPtr FnRepeat(TLibraryFunction& call);               // "REPEAT"(body, condition)
TEvaluationPtr FnWhile(TLibraryFunction& call);                // "WHILE"(condition, body)
TEvaluationPtr FnUniqueString(TLibraryFunction& call);         // "UNIQUESTRING"([length])
TEvaluationPtr FnLJ(TLibraryFunction& call);                   // "LJ"(text [, width [, fill]])
TEvaluationPtr FnRJ(TLibraryFunction& call);                   // "RJ"(text [, width [, fill]])
TEvaluationPtr FnCJ(TLibraryFunction& call);                   // "CJ"(text [, width [, fill]])
TEvaluationPtr FnSubStr(TLibraryFunction& call);               // "SUBSTR"(text, start, count)
TEvaluationPtr FnParams(TLibraryFunction& call);               // "PARAMS"(text, separators, n)
TEvaluationPtr FnStrCmp(TLibraryFunction& call);               // "STRCMP"(a, b)
TEvaluationPtr FnWildcardMatch(TLibraryFunction& call);        // "WILDCARDMATCH"(text, pattern)
TEvaluationPtr FnWildcardMatchReplace(TLibraryFunction& call); // (text, pattern, template)
TEvaluationPtr FnListCount(TLibraryFunction& call);            // "LISTCOUNT"(list)
TEvaluationPtr FnListItem(TLibraryFunction& call);             // "LISTITEM"(list, n)

// addrfuncs.cpp: mail addresses.
TEvaluationPtr FnSameAddress(TLibraryFunction& call); // "SAMEADDRESS"(a, b)
TEvaluationPtr FnNameOf(TLibraryFunction& call);      // "NAMEOF"(address)
TEvaluationPtr FnAddressOf(TLibraryFunction& call);   // "ADDRESSOF"(address)
TEvaluationPtr FnHostOf(TLibraryFunction& call);      // "HOSTOF"(address)
TEvaluationPtr FnUserOf(TLibraryFunction& call);      // "USEROF"(address)
TEvaluationPtr FnIsUserLocal(TLibraryFunction& call); // "ISUSERLOCAL"(address)

// datefuncs.cpp: dates and times.
TEvaluationPtr FnNow(TLibraryFunction& call);            // "NOW"()
TEvaluationPtr FnFormatDate(TLibraryFunction& call);     // "FORMATDATE"([format [, date-time]])
TEvaluationPtr FnDateTimeToReal(TLibraryFunction& call); // "DATETIMETOREAL"(text)
TEvaluationPtr FnDateToReal(TLibraryFunction& call);     // "DATETOREAL"(text)
TEvaluationPtr FnTimeToReal(TLibraryFunction& call);     // "TIMETOREAL"(text)
TEvaluationPtr FnRealToDateTime(TLibraryFunction& call); // "REALTODATETIME"(value)
TEvaluationPtr FnRealToDate(TLibraryFunction& call);     // "REALTODATE"(value)
TEvaluationPtr FnRealToTime(TLibraryFunction& call);     // "REALTOTIME"(value)

// storefuncs.cpp: stores of the archive file store.
TEvaluationPtr FnGetDirectory(TLibraryFunction& call); // "GETDIRECTORY"(path)
TEvaluationPtr FnGetDirField(TLibraryFunction& call);  // "GETDIRFIELD"(path, entry, field)
TEvaluationPtr FnRenameFile(TLibraryFunction& call);   // "RENAMEFILE"(path, new name)

// filefuncs.cpp: plain text files through handles.
TEvaluationPtr FnOpenFile(TLibraryFunction& call);   // "OPENFILE"(path)
TEvaluationPtr FnCreateFile(TLibraryFunction& call); // "CREATEFILE"(path)
TEvaluationPtr FnAppendFile(TLibraryFunction& call); // "APPENDFILE"(path)
TEvaluationPtr FnDeleteFile(TLibraryFunction& call); // "DELETEFILE"(path)
TEvaluationPtr FnRead(TLibraryFunction& call);       // "READ"(handle)
TEvaluationPtr FnWrite(TLibraryFunction& call);      // "WRITE"(handle, text)
TEvaluationPtr FnEof(TLibraryFunction& call);        // "EOF"([handle])
TEvaluationPtr FnCloseFile(TLibraryFunction& call);  // "CLOSEFILE"(handle)

// dbfuncs.cpp: script databases.
TEvaluationPtr FnDbRead(TLibraryFunction& call);         // "DBREAD"(database, record, field)
TEvaluationPtr FnDbWrite(TLibraryFunction& call);        // (database, record, field, value)
TEvaluationPtr FnDbListRecords(TLibraryFunction& call);  // "DBLISTRECORDS"(database)
TEvaluationPtr FnDbDeleteRecord(TLibraryFunction& call); // "DBDELETERECORD"(database, record)
TEvaluationPtr FnDbRecordExists(TLibraryFunction& call); // "DBRECORDEXISTS"(database, record)

// msgfuncs.cpp: the messages of a run.
TEvaluationPtr FnSelectInMessage(TLibraryFunction& call);  // "SELECTINMESSAGE"()
TEvaluationPtr FnSelectOutMessage(TLibraryFunction& call); // "SELECTOUTMESSAGE"()
TEvaluationPtr FnHeader(TLibraryFunction& call);           // "HEADER"(name)
TEvaluationPtr FnSetHeader(TLibraryFunction& call);        // "SETHEADER"(name, value)
TEvaluationPtr FnDeleteHeader(TLibraryFunction& call);     // "DELETEHEADER"(name)
TEvaluationPtr FnMsgGetLine(TLibraryFunction& call);       // "MSGGETLINE"(n)
TEvaluationPtr FnMsgInsertLine(TLibraryFunction& call);    // "MSGINSERTLINE"(n, text)
TEvaluationPtr FnMsgAddLine(TLibraryFunction& call);       // "MSGADDLINE"(text)
TEvaluationPtr FnMsgDeleteLine(TLibraryFunction& call);    // "MSGDELETELINE"(n)
TEvaluationPtr FnMsgGetLineCount(TLibraryFunction& call);  // "MSGGETLINECOUNT"()
TEvaluationPtr FnMsgGetSender(TLibraryFunction& call);     // "MSGGETSENDER"()
TEvaluationPtr FnMsgSetSender(TLibraryFunction& call);     // "MSGSETSENDER"(address)
TEvaluationPtr FnMsgGetRcpts(TLibraryFunction& call);      // "MSGGETRCPTS"()
TEvaluationPtr FnMsgSetRcpts(TLibraryFunction& call);      // "MSGSETRCPTS"(list)
TEvaluationPtr FnMimeGetBoundary(TLibraryFunction& call);  // "MIMEGETBOUNDARY"()
TEvaluationPtr FnMimeDeleteParts(TLibraryFunction& call);  // "MIMEDELETEPARTS"(type)
TEvaluationPtr FnOriginalMessage(TLibraryFunction& call);  // "ORIGINALMESSAGE"([last])
TEvaluationPtr FnMessageBody(TLibraryFunction& call);      // "MESSAGEBODY"([first [, last]])
TEvaluationPtr FnLoadMessage(TLibraryFunction& call);      // "LOADMESSAGE"(path, body)
TEvaluationPtr FnLoadHeader(TLibraryFunction& call);       // "LOADHEADER"(path, body)
TEvaluationPtr FnPostMessage(TLibraryFunction& call); // "POSTMESSAGE"(sender, recipients, body)

// configfuncs.cpp: the configuration and the console's menu.
TEvaluationPtr FnGetMailboxProp(TLibraryFunction& call);     // "GETMAILBOXPROP"(mailbox, property)
TEvaluationPtr FnSetMailboxProp(TLibraryFunction& call);     // (mailbox, property, value)
TEvaluationPtr FnGetGroupProp(TLibraryFunction& call);       // "GETGROUPPROP"(group, property)
TEvaluationPtr FnSetGroupProp(TLibraryFunction& call);       // (group, property, value)
TEvaluationPtr FnGetSubProp(TLibraryFunction& call);         // (list, address, property)
TEvaluationPtr FnGetPOP3Prop(TLibraryFunction& call);        // "GETPOP3PROP"(account, property)
TEvaluationPtr FnGetSubscribers(TLibraryFunction& call);     // "GETSUBSCRIBERS"(list)
TEvaluationPtr FnGetMailboxes(TLibraryFunction& call);       // "GETMAILBOXES"(), "GETMAILSLOTS"()
TEvaluationPtr FnGetMailGroups(TLibraryFunction& call);      // "GETMAILGROUPS"()
TEvaluationPtr FnGetSystemVar(TLibraryFunction& call);       // "GETSYSTEMVAR"(path)
TEvaluationPtr FnSetSystemVar(TLibraryFunction& call);       // "SETSYSTEMVAR"(path, value)
TEvaluationPtr FnConsoleMenuCommand(TLibraryFunction& call); // "CONSOLEMENUCOMMAND"(caption)

// progfuncs.cpp: programs, libraries and the desktop's open command.
TEvaluationPtr FnExecute(TLibraryFunction& call);         // "EXECUTE"(program [, parameters])
TEvaluationPtr FnExecuteAsync(TLibraryFunction& call);    // (program [, command line])
TEvaluationPtr FnCallDllFunction(TLibraryFunction& call); // (library, function [, size, input])
TEvaluationPtr FnShellExecute(TLibraryFunction& call);    // "SHELLEXECUTE"(file [, parameters])

// dialogfuncs.cpp: script-made forms and the standard boxes.
TEvaluationPtr FnShowForm(TLibraryFunction& call);      // "SHOWFORM"(width, height, caption, body)
TEvaluationPtr FnInsertButton(TLibraryFunction& call);  // ([left, top, caption, w, h, action])
TEvaluationPtr FnInsertCaption(TLibraryFunction& call); // ([left, top, text, w, h, style])
TEvaluationPtr FnInsertEdit(TLibraryFunction& call);    // ([left, top, variable, w, h])
TEvaluationPtr FnMessageDlg(TLibraryFunction& call);    // "MESSAGEDLG"(text [, type [, buttons]])
TEvaluationPtr FnInputDlg(TLibraryFunction& call);      // "INPUTDLG"(caption, prompt, variable)

} // namespace vorlix::script
