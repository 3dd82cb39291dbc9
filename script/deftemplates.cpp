// deftemplates.cpp - the default scripts and templates, and their writer.
//
// Reading the texts: a template copies its text and replaces each "{...}" block by the value of
// the expression inside; lines beginning "//" are comments. Inside a block "++" joins texts, ";"
// separates expressions, and the escapes "\n" (a line break) and "\q" (a double quote) inside a
// literal take effect when the block's value is written. "++" and the comparisons bind equally
// and group to the left, and "&" and "|" bind more tightly than comparisons, so comparisons that
// are joined or combined stand in parentheses.
#include "script/deftemplates.h"

#include <array>
#include <memory>
#include <stdexcept>

#include "platform/files.h"
#include "script/templateprops.h"
#include "storage/afs.h"

namespace vorlix::script {
namespace {

// ---- Scripts ------------------------------------------------------------------------------------

constexpr std::string_view kDialogues = R"VLX(// Miscellaneous Dialogues (scripts\dialogues.VLX)
//
// MessageDialogue(caption, text): shows the text, centred, in a window with the caption and
// an OK button, and returns when the window is closed.
DEFINE("MessageDialogue",
  DO(SHOWFORM(320, 150, $1,
     DO(INSERTCAPTION(0, 0, $2, 319, 100, "C"),
        INSERTBUTTON(130, 100, "&OK", 60, 25)))));
//
// InputDialogue(caption, prompt, variable): asks for a value with the prompt; the edit box
// starts with the variable's value and fills it when the window closes. TRUE when OK was
// pressed, FALSE otherwise.
DEFINE("InputDialogue",
  DO(result := "FALSE",
     SHOWFORM(320, 150, $1,
       DO(INSERTCAPTION(20, 20, $2, 310, 40),
          INSERTEDIT(20, 50, $3, 300, 25),
          INSERTBUTTON(200, 100, "&OK", 50, 25, result := "TRUE"),
          INSERTBUTTON(260, 100, "&Cancel", 50, 25))),
     result));
)VLX";

// The boundary is made once and kept in a variable, because the Content-Type header, each part
// heading and the end line must carry the same text. With boundary X a part opens with "--X" and
// the message ends with "--X--". The part functions write headings only, so the text after the
// HTML heading must already be quoted-printable. In this raw literal "\n" stays a backslash and an
// n, which the script engine turns into a line break.
constexpr std::string_view kMime = R"VLX(// Miscellaneous MIME functions (scripts\mime.VLX)
//
// The boundary between the parts of the message being generated.
separator := UNIQUESTRING();
//
// MIME_Message_Multipart_Alternative(): makes the generated message a multipart/alternative
// message (call it in a template's first block).
DEFINE("MIME_Message_Multipart_Alternative",
  DO(SELECTOUTMESSAGE(),
     SETHEADER("MIME-Version", "1.0"),
     SETHEADER("Content-Type", "multipart/alternative; boundary=" ++ separator),
     SETHEADER("Content-Transfer-Encoding", "7bit")));
//
// MIME_Part_Plain(): the heading of a plain-text part.
DEFINE("MIME_Part_Plain",
  "--" ++ separator ++ "\nContent-Type: text/plain; charset=ISO-8859-1\nContent-Transfer-Encoding: 7bit\n\n");
//
// MIME_Part_HTML(): the heading of an HTML part.
DEFINE("MIME_Part_HTML",
  "--" ++ separator ++ "\nContent-Type: text/html; charset=ISO-8859-1\nContent-Transfer-Encoding: quoted-printable\n\n");
//
// MIME_Message_End(): the line that ends the last part.
DEFINE("MIME_Message_End", "--" ++ separator ++ "--\n");
)VLX";

// ---- Delivery reports ---------------------------------------------------------------------------

constexpr std::string_view kDeliveryTicket =
    R"VLX(// delivery_ticket.tpl - Delivery Confirmation Ticket
// ---------------------------------------------------------------------------
// RCPT        the mailbox the message was delivered to
{
SELECTINMESSAGE();
subject := HEADER("Subject");
SELECTOUTMESSAGE();
SETHEADER("Subject", "Delivery Confirmation")
}
Your message

    {subject}

was delivered to {RCPT} at {FORMATDATETIME()}.
)VLX";

// The order in the first block matters: SETHEADER needs the generated message selected, while the
// HEADER calls further down must read the message that failed, so the block ends by selecting the
// incoming one. Without that last step the report would not show the sender's own Subject and
// Date. RCPTLIST is written one recipient to a line, each indented by four blanks.
constexpr std::string_view kDeliveryFailure =
    R"VLX(// delivery_failure.tpl - Delivery Report (Failure)
// ---------------------------------------------------------------------------
// RCPTLIST    the recipients that failed, each with its error
// ERROR       a single error response ("Mailbox is Full" for a full mailbox)
{
SELECTOUTMESSAGE();
SETHEADER("Subject", "Delivery Report (Failure)");
SELECTINMESSAGE()
}
Your message

    Subject: {HEADER("Subject")}
    Date:    {HEADER("Date")}

could not be successfully delivered to the following recipients :-

{FOR(RCPTLIST, "rcpt", "    " ++ rcpt ++ "\n")}
{ERROR}

If you need help, please write to the postmaster at postmaster@{LOCALHOST}.

Your message is quoted below :-

{ORIGINALMESSAGE(25)}
)VLX";

// Follows the selection order of delivery_failure.tpl: set the report's subject first, then go
// back to the incoming article for its headers. A single SERVER and its answer in ERROR take the
// place of a recipient list, so a report covers one refusing host at a time.
constexpr std::string_view kNewsFailure = R"VLX(// news_failure.tpl - News Delivery Report (Failure)
// ---------------------------------------------------------------------------
// ERROR       the news server's answer
// SERVER      the news host that refused the article
{
SELECTOUTMESSAGE();
SETHEADER("Subject", "News Delivery Report (Failure)");
SELECTINMESSAGE()
}
Your article

    Subject:    {HEADER("Subject")}
    Date:       {HEADER("Date")}
    Newsgroups: {HEADER("Newsgroups")}

could not be posted to the news server :-

  News Server: {SERVER}
  Response: {ERROR}

If you need help, please write to the postmaster at postmaster@{LOCALHOST}.

Your article is quoted below :-

{ORIGINALMESSAGE(25)}
)VLX";

// COMMAND is written back inside a block of its own, so the sender sees exactly which line was
// rejected. The incoming message is selected last because both the Subject and Date lines and the
// quoted text below refer to it.
constexpr std::string_view kMailServerError =
    R"VLX(// mailserver_error.tpl - Mail Server (Invalid Command)
// ---------------------------------------------------------------------------
// COMMAND     the command that could not be carried out
{
SELECTOUTMESSAGE();
SETHEADER("Subject", "Mail Server Error (Invalid Command)");
SELECTINMESSAGE()
}
Your message

    Subject: {HEADER("Subject")}
    Date:    {HEADER("Date")}

could not be processed by the mail server: the command

    {COMMAND}

is not a command it knows for that address.

If you need help, please write to the postmaster at postmaster@{LOCALHOST}.

Your message is quoted below :-

{ORIGINALMESSAGE(25)}
)VLX";

// Each section is written only when its list has entries, so an empty server yields little more
// than the greeting and the closing line. The command help appears when LISTS, MEMBERS or ARCHIVES
// has entries; RCPTS alone does not bring it up. The parentheses around each comparison are
// needed: as "|" binds more tightly than ">", the text 0 | LISTCOUNT(MEMBERS) would otherwise be
// grouped first. Within the help, each command line again depends on the list that it works on.
constexpr std::string_view kMailServerInfo =
    R"VLX(// mailserver_info.tpl - Mail Server (Information)
// ---------------------------------------------------------------------------
// RCPTS       the mailboxes and mailing lists that can be written to
// LISTS       the mailing lists that can be joined by mail
// ARCHIVES    the public archives
// MEMBERS     the mailing lists of which the sender is a member
// RCPTMEMBERS the mailing lists of which the recipients are members
{
SELECTOUTMESSAGE();
SETHEADER("Subject", "Mail Server Information");
SELECTINMESSAGE()
}
Welcome to the mail server at {LOCALHOST}.

{
IF(LISTCOUNT(RCPTS) > 0,
   DO("Addresses\n", LJ("", 72, "-"), "\n",
      FOR(RCPTS, "item", item ++ "  --  " ++ GETSYSTEMVAR("/sys/mailslots/" ++ item ++ "/description") ++ "\n"),
      "\n"));
IF(LISTCOUNT(LISTS) > 0,
   DO("Public Mailing Lists\n", LJ("", 72, "-"), "\n",
      FOR(LISTS, "item", item ++ "  --  " ++ GETSYSTEMVAR("/sys/mailslots/" ++ item ++ "/description") ++ "\n"),
      "\n"));
IF(LISTCOUNT(ARCHIVES) > 0,
   DO("Public Archives\n", LJ("", 72, "-"), "\n",
      FOR(ARCHIVES, "item", item ++ "  --  " ++ GETSYSTEMVAR("/sys/mailslots/" ++ item ++ "/description") ++ "\n"),
      "\n"));
IF(LISTCOUNT(MEMBERS) > 0,
   DO("You are a member of the following Mailing Lists\n", LJ("", 72, "-"), "\n",
      FOR(MEMBERS, "item", item ++ "  --  " ++ GETSYSTEMVAR("/sys/mailslots/" ++ item ++ "/description") ++ "\n"),
      "\n"))
}
{
IF((LISTCOUNT(LISTS) > 0) | (LISTCOUNT(MEMBERS) > 0) | (LISTCOUNT(ARCHIVES) > 0),
   DO("Commands go in the body of a message to " ++ ADDRESSOF("mailserver") ++ ",\none command on each line:\n\n",
      IF(LISTCOUNT(LISTS) > 0,
         "    SUBSCRIBE list          join a mailing list\n    INFO list               information about a mailing list\n"),
      IF(LISTCOUNT(MEMBERS) > 0,
         "    UNSUBSCRIBE list        leave a mailing list\n"),
      IF(LISTCOUNT(ARCHIVES) > 0,
         "    INDEX archive           the index of an archive\n"),
      "\n"))
}
If you have any questions, please write to {ADDRESSOF("postmaster")}.
)VLX";

// The wording covers both a loop that has happened and one that was foreseen, so the same text
// serves either case. It shows the From line besides Subject and Date, and passes 100 to
// ORIGINALMESSAGE where the other reports that quote the message pass 25.
constexpr std::string_view kDeliveryLoop =
    R"VLX(// delivery_loop.tpl - Delivery Report (Message Loop)
// ---------------------------------------------------------------------------
// RCPT        the recipient that caused the loop
{
SELECTOUTMESSAGE();
SETHEADER("Subject", "Delivery Report (Message Loop)");
SELECTINMESSAGE()
}
Your message

    Subject: {HEADER("Subject")}
    Date:    {HEADER("Date")}
    From:    {HEADER("From")}

was not delivered to {RCPT}: delivering it caused (or would cause) a
message loop.

If you need help, please write to the postmaster at postmaster@{LOCALHOST}.

Your message is quoted below :-

{ORIGINALMESSAGE(100)}
)VLX";

// Besides the two variables named in its heading, the text reads RCPTLIST and ERROR, so whoever
// runs this template has to supply all four. The hours are written as given and no arithmetic is
// done here: AFTER_H 4 and FURTHER_H 68 read as "After 4 hour(s)" and "a further 68 hour(s)".
constexpr std::string_view kDeliveryDelay = R"VLX(// delivery_delay.tpl - Delivery Report (Delay)
// ---------------------------------------------------------------------------
// AFTER_H     the whole hours since the message was queued
// FURTHER_H   the whole hours left before delivery is given up
{
SELECTOUTMESSAGE();
SETHEADER("Subject", "Delivery Report (Delay)");
SELECTINMESSAGE()
}
After {AFTER_H} hour(s), your message

    Subject: {HEADER("Subject")}
    Date:    {HEADER("Date")}

has not yet been delivered.  Delivery will go on being attempted for a
further {FURTHER_H} hour(s); you do not need to send it again.

{FOR(RCPTLIST, "rcpt", "    " ++ rcpt ++ "\n")}
{ERROR}

If you need help, please write to the postmaster at postmaster@{LOCALHOST}.

Your message is quoted below :-

{ORIGINALMESSAGE(25)}
)VLX";

// ---- Mailing lists ------------------------------------------------------------------------------

constexpr std::string_view kListWelcome =
    R"VLX(// list_welcome.tpl - Welcome message for new subscribers
// ---------------------------------------------------------------------------
// LIST        the mailing list
// RCPT        the new member's address
// PROXY       the address that applied for the membership
{
v_list := "/mailslots/" ++ list;
v_sub := v_list ++ "/subscribers/" ++ rcpt;
description := GETSYSTEMVAR(v_list ++ "/description");
details := GETSYSTEMVAR(v_sub ++ "/details");
SELECTOUTMESSAGE();
SETHEADER("Subject", "Welcome to the list: " ++ description)
}
Welcome!  You have joined the mailing list "{description}".

To leave the list, send a message to the mail server at
mailserver@{LOCALHOST} holding the line

    unsubscribe {LIST}

and for help with the list's commands, the line

    help {LIST}

{
IF((proxy <> "") & NOT(SAMEADDRESS(proxy, rcpt)), "You were subscribed by " ++ proxy ++ ".\n\n");
"Your entry in the list:\n\n";
"    Name:    " ++ GETSYSTEMVAR(v_sub ++ "/name") ++ "\n";
"    Details: " ++ details ++ "\n\n";
IF(GETSYSTEMVAR(v_sub ++ "/sfPublic"),
   "Your entry is public: other members see it in the membership list\n(the option NOPUBLIC hides it).\n\n",
   "Your entry is not public: other members do not see it in the\nmembership list (the option PUBLIC shows it).\n\n");
IF(GETSYSTEMVAR(v_sub ++ "/sfConceal"),
   "Your address is concealed in the messages you send to the list\n(the option NOCONCEAL shows it).\n\n",
   "Your address is shown in the messages you send to the list\n(the option CONCEAL hides it).\n\n");
IF(GETSYSTEMVAR(v_list ++ "/mlSecure"),
   "This list is secure: every command needs your password, which is\n\n    " ++ GETSYSTEMVAR(v_sub ++ "/password") ++ "\n\n");
IF(GETSYSTEMVAR(v_sub ++ "/sfSender"),
   "You may send messages to the list from " ++ ADDRESSOF(rcpt) ++ ".\n\n");
IF(GETSYSTEMVAR(v_sub ++ "/sfRecipient"),
   "Messages from the list are sent to " ++ GETSYSTEMVAR(v_sub ++ "/replyto") ++ ".\n\n");
IF(GETSYSTEMVAR(v_sub ++ "/sfDigest") | GETSYSTEMVAR(v_sub ++ "/sfDigestMD") | GETSYSTEMVAR(v_sub ++ "/sfDigestText"),
   "You receive the list's messages gathered into digests (the option\nNODIGEST sends each message as it comes).\n\n");
"The list administrator is " ++ ADDRESSOF(GETSYSTEMVAR(v_list ++ "/maintainer")) ++ "."
}
)VLX";

// Only the list's own description is looked up, and nothing below its subscribers path. The text
// therefore does not depend on the member's entry still being there when it is written. The
// description has to be fetched before SETHEADER, which builds the subject from it.
constexpr std::string_view kListGoodbye = R"VLX(// list_goodbye.tpl - Unsubscription message
// ---------------------------------------------------------------------------
// LIST        the mailing list
// RCPT        the member's address
// PROXY       the address that asked for the unsubscription
{
description := GETSYSTEMVAR("/mailslots/" ++ list ++ "/description");
SELECTOUTMESSAGE();
SETHEADER("Subject", "Unsubscription received for " ++ description)
}
You have un-subscribed from the mailing list.  Thank you for 
participation.

)VLX";

// Members are filtered here and not in GETSUBSCRIBERS: the loop asks for each one's sfPublic flag
// and writes nothing for an entry that is not public. Anyone changing the loop has to keep that
// test around the whole DO, or hidden addresses would be shown. Details are added in brackets only
// when they are not empty, so a line reads "address - name (Sales)" or just "address - name".
constexpr std::string_view kListMembers = R"VLX(// list_members.tpl - List Membership
// ---------------------------------------------------------------------------
// LIST        the mailing list
// SUBSCRIBER  the member who asked
{
nwidth := 0;
ewidth := 0;
v_list := "/mailslots/" ++ list;
description := GETSYSTEMVAR(v_list ++ "/Description");
SELECTOUTMESSAGE();
SETHEADER("Subject", "Mailing List Membership for " ++ description);
subscriberlist := GETSUBSCRIBERS(list)
}
The public members of the mailing list "{description}":

{
FOR(subscriberlist, "sub",
    IF(GETSYSTEMVAR(v_list ++ "/subscribers/" ++ sub ++ "/sfPublic"),
       DO(sub, " - ", GETSYSTEMVAR(v_list ++ "/subscribers/" ++ sub ++ "/name"),
          IF(GETSYSTEMVAR(v_list ++ "/subscribers/" ++ sub ++ "/details") <> "",
             " (" ++ GETSYSTEMVAR(v_list ++ "/subscribers/" ++ sub ++ "/details") ++ ")"),
          "\n")))
}
)VLX";

// Each command line in the table holds {LIST} exactly once, so a list name of another length moves
// all the descriptions by the same amount and the column stays straight. A new line without it, or
// with it twice, would fall out of step. The sentence on passwords carries its own line breaks
// inside the block, so a list that is not secure leaves no stray text there.
constexpr std::string_view kListHelp = R"VLX(// list_help.tpl - Information on using mailing lists
// ---------------------------------------------------------------------------
// LIST        the mailing list
// RCPT        the member's address
{
description := GETSYSTEMVAR("/mailslots/" ++ list ++ "/description");
SELECTOUTMESSAGE();
SETHEADER("Subject", "Help using mailing list " ++ description)
}
Commands for the mailing list "{description}" go in the body of a
message to the mail server at mailserver@{LOCALHOST}, one command on
each line.
{IF(GETSYSTEMVAR("/mailslots/" ++ list ++ "/mlSecure"), "\nThis list is secure: add PASSWORD=yourpassword to every command.\n")}
    STATUS {LIST}                    your membership and its options
    MEMBERS {LIST}                   the list's public members
    SUSPEND {LIST}                   stop the list's mail for a while
    RESUME {LIST}                    start it again
    SET {LIST} MAIL or NOMAIL        receive the list's mail, or not
    SET {LIST} DIGEST or NODIGEST    receive it in digests, or not
    SET {LIST} RECBIN or NORECBIN    receive binary attachments, or not
    SET {LIST} PASSWORD=newpassword  change your password
    SET {LIST} DETAILS=text          change the details others see
    SET {LIST} REC=address           receive the list's mail elsewhere

For example, the line

    SET {LIST} REC={ADDRESSOF(rcpt)}

sends the list's mail to {ADDRESSOF(rcpt)}.
)VLX";

// This is the answer that tells an outsider how to join, while list_refused.tpl turns the sender
// away without offering it. The maintainer is looked up where it is printed because it is used
// once; the description is kept in a variable because both the subject and the text need it.
constexpr std::string_view kListInfo =
    R"VLX(// list_info.tpl - Information on joining a mailing list
// ---------------------------------------------------------------------------
// LIST        the mailing list
// SENDER      the address that wrote to the list
{
description := GETSYSTEMVAR("/mailslots/" ++ list ++ "/description");
SELECTOUTMESSAGE();
SETHEADER("Subject", "Information about mailing list " ++ description)
}
Only members may write to the mailing list "{description}".

To join the list, send a message to the mail server at
mailserver@{LOCALHOST} holding the line

    subscribe {LIST}

The list is maintained by {GETSYSTEMVAR("/mailslots/" ++ list ++ "/maintainer")}.
)VLX";

// The subject is the list's description alone, so the text has to carry the refusal. It names the
// sender and points to the maintainer, and gives no subscribe command, which makes it fit for
// lists that cannot simply be joined.
constexpr std::string_view kListRefused =
    R"VLX(// list_refused.tpl - Message sent to non-subscribers
// ---------------------------------------------------------------------------
// LIST        the mailing list
// SENDER      the address that wrote to the list
{
description := GETSYSTEMVAR("/mailslots/" ++ list ++ "/description");
SELECTOUTMESSAGE();
SETHEADER("Subject", description)
}
{SENDER} may not send messages to the mailing list "{description}".

If you have any questions about the list, please write to its
maintainer, {GETSYSTEMVAR("/mailslots/" ++ list ++ "/maintainer")}.
)VLX";

// The description is fetched first, since the subject is built from it. The switch back to the
// incoming message then makes Subject and Date those of the member's posting and not those of the
// acknowledgment itself.
constexpr std::string_view kListAcknowledgment =
    R"VLX(// list_acknowledgment.tpl - Acknowledge a successful posting
// ---------------------------------------------------------------------------
// LIST        the mailing list
// SENDER      the member who posted (after a posting)
// RCPT        the address the acknowledgment goes to
// PROXY       the address that applied (after a subscription command)
{
description := GETSYSTEMVAR("/mailslots/" ++ list ++ "/description");
SELECTOUTMESSAGE();
SETHEADER("Subject", "Message received for " ++ description);
SELECTINMESSAGE()
}
Your message

    Subject: {HEADER("Subject")}
    Date:    {HEADER("Date")}

has been received and distributed to the mailing list "{description}".
)VLX";

// No header is set here, so the subject that the reply must keep unchanged has to come from the
// code that sends the message. SAMEADDRESS picks the wording: one text for someone who applied in
// person, another naming the proxy for an application made on someone's behalf. The rule under the
// title is four characters longer than the description: 10 characters get 14 dashes, and as both
// are centred in 72 the rule stands out by two at each end.
constexpr std::string_view kListConfirmation =
    R"VLX(// list_confirmation.tpl - Confirm subscriber wishes to join a list
// ---------------------------------------------------------------------------
// List        the mailing list
// Proxy       the address that applied for the membership
// Subscriber  the address that would join
{description := GETSYSTEMVAR("/mailslots/" ++ list ++ "/Description")}
{CJ(description, 72)}
{CJ(LJ("", LENGTH(description) + 4, "-"), 72)}

{
IF(SAMEADDRESS(Proxy, Subscriber),
   "We have received your application to join this mailing list.  To\nconfirm it, reply to this message, leaving the subject unchanged.\n",
   "An application to join this mailing list was made on your behalf by\n" ++ Proxy ++ ".  To confirm it, reply to this message, leaving the\nsubject unchanged.\n")
}
For information about the list instead, reply with an empty subject.

If you do not answer, you will not be subscribed.  If you did not want
to join, complain to postmaster@{HOSTOF(Proxy)}.

{MAILSERVERACCOUNT}
)VLX";

// The check works through silence: an address that still delivers needs no reply, while
// list_exverify.tpl covers the case where this message comes back. The text therefore must not ask
// for an answer, or members who ignore it would think that they lose their place. The title is
// underlined as in list_confirmation.tpl.
constexpr std::string_view kListVerify = R"VLX(// list_verify.tpl - Verify subscription addresses
// ---------------------------------------------------------------------------
// LIST        the mailing list
// RCPT        the member's address
{
description := GETSYSTEMVAR("/mailslots/" ++ list ++ "/description");
SELECTOUTMESSAGE();
SETHEADER("Subject", "Address Check")
}
{CJ(description, 72)}
{CJ(LJ("", LENGTH(description) + 4, "-"), 72)}

This message checks that your address, {RCPT}, still reaches you as a
member of the mailing list.  It needs no answer, unless you want to
leave the list.
)VLX";

// Names the address in the text, since the reader may receive mail under several and only this one
// was removed. It looks up the list's description but nothing of the member, whose entry is gone
// by the time this is sent.
constexpr std::string_view kListExVerify =
    R"VLX(// list_exverify.tpl - Subscriber Removed due to address verification
// ---------------------------------------------------------------------------
// LIST        the mailing list
// RCPT        the address that was removed
{
description := GETSYSTEMVAR("/mailslots/" ++ list ++ "/description");
SELECTOUTMESSAGE();
SETHEADER("Subject", "Subscription Removed")
}
{CJ(description, 72)}
{CJ(LJ("", LENGTH(description) + 4, "-"), 72)}

A message that checked your address, {RCPT}, came back undelivered,
so your membership of the mailing list has been removed.  You may
subscribe again at any time.
)VLX";

// Two helpers keep the table short. Prop joins the fixed path with its argument: for list news and
// member m1, Prop("name") reads "/mailslots/news/subscribers/m1/name". Query turns such a flag
// into Yes or No. They are defined in the first block because every later block uses them, and
// both depend on the variables list and subscriber keeping their names. A PostDate of 0 is written
// as "never" instead of being formatted as a date.
constexpr std::string_view kListStatus = R"VLX(// list_status.tpl - Current Subscriber Status
// ---------------------------------------------------------------------------
// LIST        the mailing list
// SUBSCRIBER  the member's address
{
DEFINE("Prop", GETSYSTEMVAR("/mailslots/" ++ list ++ "/subscribers/" ++ subscriber ++ "/" ++ $1));
DEFINE("Query", IF(Prop($1), "Yes", "No"));
description := GETSYSTEMVAR("/mailslots/" ++ list ++ "/description")
}
{CJ(description, 70)}
{CJ(ADDRESSOF(list), 70)}

{CJ("Subscriber Status Report", 70)}
----------------------------------------------------------------------
Name:                      {Prop("name")}
Details:                   {Prop("details")}
Posting address:           {Prop("email")}
Receive address:           {Prop("ReplyTo")}
Subscribed on:             {FORMATDATE("dd/mm/yy hh:nn:ss", Prop("JoinDate"))}
Last posting:              {IF(Prop("PostDate") > 0, FORMATDATE("dd/mm/yy hh:nn:ss", Prop("PostDate")), "never")}
Messages posted:           {Prop("Volume")}
{IF(Prop("sfAdmin"), "List Administrator")}
----------------------------------------------------------------------
May post (SEND):                             {Query("sfSender")}
May post binaries (SNDBIN/NOSNDBIN):         {Query("sfSndBin")}
Suspended (SUSPEND/RESUME):                  {Query("sfSuspended")}
Receives the list (MAIL/NOMAIL):             {Query("sfRecipient")}
Digests (DIGEST/NODIGEST):                   {Query("sfDigest")}
MIME digests (DIGESTMD):                     {Query("sfDigestMD")}
Text digests (DIGESTTEXT):                   {Query("sfDigestText")}
Receives binaries (RECBIN/NORECBIN):         {Query("sfRecBin")}
Address concealed (CONCEAL/NOCONCEAL):       {Query("sfConceal")}
Public entry (PUBLIC/NOPUBLIC):              {Query("sfPublic")}
----------------------------------------------------------------------

Options are changed with the SET command, sent to the mail server at
mailserver@{LOCALHOST}; for example

    SET {LIST} NODIGEST REC=yourname@example.com

The list is maintained by {GETSYSTEMVAR("/mailslots/" ++ list ++ "/maintainer")}.
)VLX";

// ---- Mailboxes, POP3 accounts and bounces ---------------------------------------------------

constexpr std::string_view kAutoresponder = R"VLX(// autoresponder.tpl - Mailbox Autoresponder
// ---------------------------------------------------------------------------
// MAILBOX     the mailbox that received the message
{
description := GETSYSTEMVAR("/mailslots/" ++ mailbox ++ "/description");
IF(description = "", description := mailbox);
SELECTOUTMESSAGE();
SETHEADER("Subject", "Automatic Reply from " ++ description);
SELECTINMESSAGE()
}
Your message

    Subject: {HEADER("Subject")}
    Date:    {HEADER("Date")}

has been received by {description}.  This reply was sent automatically.
)VLX";

// An entry is listed when its date is later than the last collection and it is not marked as
// fetched. Each comparison stands in parentheses because "&" binds more tightly. LOADMESSAGE makes
// the entry the current message while its second argument runs, which is why HEADER and
// MESSAGEBODY there describe the entry. An erased message is headed DELETED, as there is nothing
// left to fetch; the others get a line such as "FETCH account 12" that the reader can send back as
// it stands.
constexpr std::string_view kPOP3Summary =
    R"VLX(// pop3_summary.tpl - Notify user of new filtered messages
// ---------------------------------------------------------------------------
// ACCOUNT     the POP3 account that was collected
Summary of the messages kept on the server for the POP3 account
{ACCOUNT} by its filter.

{
path := "mail\pop3\" ++ account ++ "\";
last := GETPOP3PROP(account, "LastCollection");
FOR(GETDIRECTORY(path), "entry",
    IF((GETDIRFIELD(path, entry, "Date") > last) & NOT(GETDIRFIELD(path, entry, "pop3_fetched")),
       LOADMESSAGE(path ++ entry,
          DO(LJ("", 72, "-"), "\n",
             IF(GETDIRFIELD(path, entry, "pop3_erased"), "DELETED",
                "FETCH " ++ account ++ " " ++ GETDIRFIELD(path, entry, "Serial")), "\n",
             "From:    ", HEADER("From"), "\n",
             "Date:    ", HEADER("Date"), "\n",
             "Size:    ", GETDIRFIELD(path, entry, "Size"), "\n",
             "Subject: ", HEADER("Subject"), "\n\n",
             MESSAGEBODY(0, 9)))));
LJ("", 72, "-")
}

To collect any of these messages at the next collection, reply to this
message with its FETCH line, one line for each message, or with one
FETCH line holding a range of serial numbers, such as

    FETCH {ACCOUNT} 10-15
)VLX";

// Selects only the incoming message and sets no header, so the subject of the notice is left to
// the code that sends it. The recipient is taken from the message's own To header, so the text
// shows what the sender wrote there.
constexpr std::string_view kPOP3Deleted =
    R"VLX(// pop3_deleted.tpl - Notify sender of refused message
// ---------------------------------------------------------------------------
// ACCOUNT     the POP3 account whose filter refused the message
{SELECTINMESSAGE()}
Your message

    Subject: {HEADER("Subject")}
    Date:    {HEADER("Date")}

was not accepted by its recipient, {HEADER("To")}, and has been
deleted.
)VLX";

// Has no opening block and selects no message, so HEADER reads whichever message is current when
// the template starts; the caller must have selected the returned one. The To line is filled from
// RECIPIENT and not from the header, so that it names only the addresses that failed.
constexpr std::string_view kBounce = R"VLX(// bounce.tpl - Message recipient could not be found
// ---------------------------------------------------------------------------
// RECIPIENT   the recipients that do not exist here
Your message

    Subject: {HEADER("Subject")}
    Date:    {HEADER("Date")}
    To:      {RECIPIENT}

could not be delivered: there is no such mailbox at this site.

If you need help, please write to the postmaster at postmaster@{LOCALHOST}.

--
{ORIGINALMESSAGE(25)}
)VLX";

// ---- Mail groups --------------------------------------------------------------------------------

constexpr std::string_view kAccountWarning =
    R"VLX(// account_warning.tpl - User is approaching their Mail Group Quota
// ---------------------------------------------------------------------------
// (no variables)
Warning:  You are approaching the limits set on your account
usage.  If you exceed these limits you will not be able to
send or receive new mail.

If you have any queries, please contact your postmaster.
)VLX";

// Contains no "{...}" block, so the text comes out as it stands and needs nothing from the caller.
// An opening brace added as plain text would be taken for the start of a block.
constexpr std::string_view kAccountExceeded =
    R"VLX(// account_exceeded.tpl - User has exceeded their Mail Group Quota
// ---------------------------------------------------------------------------
// (no variables)
Warning:  You have exceeded the limits set on your account,
which has been temporarily suspended.  Until your account
is re-instated, you will not be permitted to send or receive
new mail.  Messages sent to you will be returned to the sender

If you have any queries, please contact your postmaster.
)VLX";

// The columns take 40, 14 and 14 characters, 68 in all, under a rule of 72. The unit is joined to
// the volume before the text is justified, so "1200 b" counts as 6 characters and gets 8 blanks in
// front. Mailboxes of other groups are skipped inside the loop, so a group without mailboxes
// yields the headings alone. The quotes around DESC are written as "\q" because a double quote
// would end the literal.
constexpr std::string_view kAccounting = R"VLX(// accounting.tpl - Accounting sheet for Mail Group
// ---------------------------------------------------------------------------
// MAILGROUP   the mail group's identifier
// DESC        the mail group's description
{
mailboxlist := GETMAILSLOTS();
CJ("Accounting Report for Mail Group \q" ++ DESC ++ "\q", 72) ++ "\n\n";
LJ("Mailbox", 40) ++ RJ("Msgs Posted", 14) ++ RJ("Vol. Posted", 14) ++ "\n";
LJ("", 72, "-") ++ "\n";
FOR(mailboxlist, "mb",
    IF(GETSYSTEMVAR("/mailslots/" ++ mb ++ "/MailGroup") = mailgroup,
       LJ(GETSYSTEMVAR("/mailslots/" ++ mb ++ "/description") ++ " (" ++ USEROF(mb) ++ ")", 40) ++
       RJ(GETSYSTEMVAR("/mailslots/" ++ mb ++ "/AccMessages"), 14) ++
       RJ(GETSYSTEMVAR("/mailslots/" ++ mb ++ "/AccVolume") ++ " b", 14) ++ "\n"))
}
)VLX";

// ---- Archives -----------------------------------------------------------------------------------

constexpr std::string_view kArchiveHelp = R"VLX(// archive_help.tpl - Help with archive
// ---------------------------------------------------------------------------
// ARCHIVE     the archive
{
SELECTOUTMESSAGE();
description := GETSYSTEMVAR("/mailslots/" ++ archive ++ "/description");
SETHEADER("Subject", "Help with archive " ++ description)
}
Commands for the archive "{description}" go in the body of a message
to the mail server at mailserver@{LOCALHOST}, one command on each line:

    {LJ("index " ++ ARCHIVE, 40)}the index of the archive's messages
    {LJ("send " ++ ARCHIVE ++ " name", 40)}one message, by its name in the index
    {LJ("send " ++ ARCHIVE ++ " 1-3,8", 40)}messages by their numbers
    {LJ("digest " ++ ARCHIVE ++ " 1-", 40)}messages gathered into one digest
)VLX";

// Goes through the files twice. The first pass finds the width of the name column: it starts at 4,
// the length of "Name", grows to the longest file name, and gets one more for the gap, so a
// longest name of 12 gives 13 and an empty archive gives 5. The second pass writes the rows at
// that width. Sender, date and size come from the directory fields, so no message has to be loaded
// for the index.
constexpr std::string_view kArchiveIndex = R"VLX(// archive_index.tpl - Index of messages in archive
// ---------------------------------------------------------------------------
// ARCHIVE     the archive
// SHOW_FROM   TRUE when the index shows each message's sender
// SHOW_DATE   TRUE when the index shows each message's date
// SHOW_SIZE   TRUE when the index shows each message's size
{
SELECTOUTMESSAGE();
description := GETSYSTEMVAR("/mailslots/" ++ archive ++ "/description");
path := "mail\inbox\" ++ archive ++ "\";
file_list := GETDIRECTORY(path);
SETHEADER("Subject", "Index of messages in " ++ description);
fwidth := 4;
FOR(file_list, "file", IF(LENGTH(file) > fwidth, fwidth := LENGTH(file)));
fwidth := fwidth + 1;
LJ("Name", fwidth) ++ "Description\n";
LJ("", 76, "-") ++ "\n";
FOR(file_list, "file",
    LJ(file, fwidth) ++ GETDIRFIELD(path, file, "Subject") ++
    IF(show_from, " (" ++ GETDIRFIELD(path, file, "From") ++ ")") ++
    IF(show_date, " - " ++ FORMATDATE("dd/mm/yy", GETDIRFIELD(path, file, "Date"))) ++
    IF(show_size, " - " ++ GETDIRFIELD(path, file, "Size")) ++ "\n")
}
To have a message sent to you, send the mail server at
mailserver@{LOCALHOST} the line "send {ARCHIVE} name", with the name
of the message from the index.
)VLX";

// ---- Finger -------------------------------------------------------------------------------------

constexpr std::string_view kFinger =
    R"VLX(// finger.tpl - Response to Finger Request (User Information)
// ---------------------------------------------------------------------------
// SLOT        the name asked for (empty for the directory)
// LONG        TRUE when the long form was asked for
//
// Only public mail slots are listed or described: any other name is "not found".
{
IF(slot = "",
   DO("Mail Slot Directory\n\n",
      FOR(GETMAILSLOTS(), "mb",
          IF(GETSYSTEMVAR("/mailslots/" ++ mb ++ "/visibility") = "public",
             mb ++ " - " ++ GETSYSTEMVAR("/mailslots/" ++ mb ++ "/description") ++ "\n"))),
   IF(ISUSERLOCAL(slot) & (GETSYSTEMVAR("/mailslots/" ++ slot ++ "/visibility") = "public"),
      DO("Mail Slot: ", ADDRESSOF(slot), "\n",
         "Name: ", GETSYSTEMVAR("/mailslots/" ++ slot ++ "/description"), "\n",
         "Last Collected Mail: ",
         FORMATDATETIME("dddd mmmm d yyyy, hh:nn:ss", GETSYSTEMVAR("/mailslots/" ++ slot ++ "/LastCollection")), "\n",
         "\n",
         "There are ", LISTCOUNT(GETDIRECTORY("mail\inbox\" ++ slot ++ "\")), " message(s) waiting"),
      "Mail Slot " ++ slot ++ " not found."))
}
)VLX";

// Each row holds the path, the description, the class type and the text. Scripts leave the two
// middle columns empty, since only templates are entered in the properties file. The size 30 has
// to change with the rows: one row too many does not compile, but one too few leaves an empty
// entry that CreateDefaultTemplates would still try to write. Files are written in this order.
constexpr std::array<TDefaultFile, 30> kDefaultFiles = {{
    {"scripts\\dialogues.VLX", "", "", kDialogues},
    {"scripts\\mime.VLX", "", "", kMime},
    {"templates\\delivery_ticket.tpl", "Delivery Confirmation Ticket", "MAILSLOT", kDeliveryTicket},
    {"templates\\delivery_failure.tpl", "Delivery Report (Failure)", "", kDeliveryFailure},
    {"templates\\news_failure.tpl", "News Delivery Report (Failure)", "", kNewsFailure},
    {"templates\\mailserver_error.tpl", "Mail Server (Invalid Command)", "", kMailServerError},
    {"templates\\mailserver_info.tpl", "Mail Server (Information)", "", kMailServerInfo},
    {"templates\\delivery_loop.tpl", "Delivery Report (Message Loop)", "", kDeliveryLoop},
    {"templates\\delivery_delay.tpl", "Delivery Report (Delay)", "", kDeliveryDelay},
    {"templates\\list_welcome.tpl", "Welcome message for new subscribers", "LIST", kListWelcome},
    {"templates\\list_goodbye.tpl", "Unsubscription message", "LIST", kListGoodbye},
    {"templates\\list_members.tpl", "List Membership", "LIST", kListMembers},
    {"templates\\list_help.tpl", "Information on using mailing lists", "LIST", kListHelp},
    {"templates\\list_info.tpl", "Information on joining a mailing list", "LIST", kListInfo},
    {"templates\\list_refused.tpl", "Message sent to non-subscribers", "LIST", kListRefused},
    {"templates\\list_acknowledgment.tpl", "Acknowledge a successful posting", "LIST",
     kListAcknowledgment},
    {"templates\\autoresponder.tpl", "Mailbox Autoresponder", "MAILBOX", kAutoresponder},
    {"templates\\pop3_summary.tpl", "Notify user of new filtered messages", "POP3", kPOP3Summary},
    {"templates\\pop3_deleted.tpl", "Notify sender of refused message", "POP3", kPOP3Deleted},
    {"templates\\bounce.tpl", "Message recipient could not be found", "", kBounce},
    {"templates\\list_confirmation.tpl", "Confirm subscriber wishes to join a list", "LIST",
     kListConfirmation},
    {"templates\\list_verify.tpl", "Verify subscription addresses", "LIST", kListVerify},
    {"templates\\list_exverify.tpl", "Subscriber Removed due to address verification", "LIST",
     kListExVerify},
    {"templates\\account_warning.tpl", "User is approaching their Mail Group Quota", "MAILGROUP",
     kAccountWarning},
    {"templates\\account_exceeded.tpl", "User has exceeded their Mail Group Quota", "MAILGROUP",
     kAccountExceeded},
    {"templates\\accounting.tpl", "Accounting sheet for Mail Group", "MAILGROUP", kAccounting},
    {"templates\\list_status.tpl", "Current Subscriber Status", "LIST", kListStatus},
    {"templates\\archive_help.tpl", "Help with archive", "ARCHIVE", kArchiveHelp},
    {"templates\\archive_index.tpl", "Index of messages in archive", "ARCHIVE", kArchiveIndex},
    {"templates\\finger.tpl", "Response to Finger Request (User Information)", "MAILSLOT", kFinger},
}};

// Serves both as the test for a template's path and as the folder of the properties file, so the
// two cannot drift apart.
constexpr std::string_view kTemplatesFolder = "templates\\";

// The section of a template in "templates\props.ini": its file name without the extension.
std::string SectionName(std::string_view path) {
    // For "templates\list_info.tpl" the backslash is at index 9, so the name starts at 10 and is
    // "list_info.tpl"; its last dot is at 9, which leaves "list_info". Without a backslash, rfind
    // returns npos and adding 1 wraps to 0, so the whole path is kept; without a dot nothing is
    // cut off.
    std::string_view name = path.substr(path.rfind('\\') + 1);
    return std::string(name.substr(0, name.rfind('.')));
}

} // namespace

// The span views the constant table itself, so it stays valid for the life of the program and the
// caller owns nothing.
std::span<const TDefaultFile> DefaultFiles() {
    return kDefaultFiles;
}

// Turns each line feed of the stored text into a carriage return and line feed. The "\n" escapes
// inside script literals are a backslash and a letter here, so they pass through unchanged.
std::string DefaultFileContent(const TDefaultFile& file) {
    std::string content;
    // Room for one extra character in sixteen: 1600 characters reserve 1700. That is enough while
    // lines average 16 characters or more; with shorter lines the string just grows.
    content.reserve(file.Text.size() + file.Text.size() / 16);
    for (const char c : file.Text) {
        // A stored text must hold no carriage returns of its own, as this test would put a second
        // one in front of the line feed.
        if (c == '\n')
            content += '\r';
        content += c;
    }
    return content;
}

// CreateDefaultTemplates checks for the file and writes it in two separate steps, so another
// writer could create it in between; committing without replacement covers that gap. The file gets
// the private mode from the start, not by a later change.
void WriteNewFile(const std::string& hostPath, std::string_view content) {
    platform::TAtomicFile file(hostPath, platform::kPrivateFileMode);
    file.Write(content);
    file.CommitNoReplace();
}

// Writes the defaults that are not there yet and returns how many it wrote. Each file is handled
// on its own: a failure is logged and the loop goes on with the next one. Running it again is
// harmless to edited files, because a file that exists is passed over.
int CreateDefaultTemplates(storage::TAFSDatabase& database, const TDefaultsLog& log,
                           const TNewFileWriter& writer) {
    // These two calls stand outside the try blocks, so a failure to create the folders ends the
    // whole call instead of being logged.
    database.CreateFoldersOfPath("templates\\");
    database.CreateFoldersOfPath("scripts\\");
    // Opened only when the first template has been written, so a run that finds everything in
    // place does not touch the properties file.
    std::unique_ptr<TTemplateProperties> properties;
    int written = 0;
    for (const TDefaultFile& file : kDefaultFiles) {
        const std::string path(file.Path);
        try {
            // Skipping here also passes over the property calls below, so a description changed by
            // the administrator is kept along with the file.
            if (database.FileExists(path))
                continue;
            // The writer reports failure by throwing. The exception must derive from
            // std::exception, since the handler below catches nothing else.
            writer(database.HostPath(path), DefaultFileContent(file));
            // Counted before the properties are dealt with, so a template whose description could
            // not be recorded still counts as written.
            ++written;
            // Scripts stop here: they have no section in the properties file.
            if (!path.starts_with(kTemplatesFolder))
                continue;
            // If opening the file throws, the pointer stays null and the next template written
            // tries again; the error is logged under the path of the template at hand.
            if (!properties)
                properties = std::make_unique<TTemplateProperties>(
                    database.HostPath(std::string(kTemplatesFolder) + "props.ini"));
            const std::string section = SectionName(path);
            properties->SetDescription(section, file.Description);
            properties->SetClassType(section, file.ClassType);
        } catch (const std::exception& e) {
            // The log is optional. Without one the error is dropped, and only the returned count
            // shows that a file is absent from the total.
            if (log)
                log(e, "Writing default template " + path);
        }
    }
    // Saved once after the loop, so many new templates cost a single write. A failure is logged
    // with the name of the properties file and does not lower the count, because the templates
    // themselves are already in place.
    if (properties && properties->Modified()) {
        try {
            properties->Save();
        } catch (const std::exception& e) {
            if (log)
                log(e, "Writing default template " + std::string(kTemplatesFolder) + "props.ini");
        }
    }
    return written;
}

} // namespace vorlix::script
