// AdminTexts - every reply and log text of the administration server, in
// one table so they can be read and checked together.
#pragma once

namespace qelta::admin_texts {

inline constexpr char kServerName[] = "ADMIN";

inline constexpr char kGreeting[] = "200 QELTA Admin Server - Hello who are you (type LOGIN <userid>)\r\n";
inline constexpr char kTypePassword[] = "200 Now type your password\r\n";
inline constexpr char kBusy[] = "400 Properties currently busy. Please retry\r\n";
inline constexpr char kBye[] = "200 Bye\r\n";
inline constexpr char kUnrecognisedAuth[] = "500 Unrecognised command. Type LOGIN <username>\r\n";
inline constexpr char kUnrecognised[] = "500 Unrecognised command\r\n";
inline constexpr char kLoggedIn[] = "200 Successful login. Go ahead. Type HELP for help\r\n";
inline constexpr char kInvalidLogon[] = "500 Invalid Logon - Connection Terminated\r\n";
inline constexpr char kOk[] = "200 OK\r\n";
// Not among the given replies: a change that could not be written to disk
// is not reported as done.
inline constexpr char kNotSaved[] = "500 Changes could not be saved\r\n";
// Not among the given replies: users and lists share one set of names.
inline constexpr char kUserIsList[] = "502 A list of that name already exists\r\n";
// Not among the given replies: a name that may not become a mailbox path.
inline constexpr char kInvalidUserName[] = "500 Invalid user name\r\n";

// The subjects of HELP; an extension's line goes between the two parts.
inline constexpr char kHelp[] =
    " USER          Modify/View User Mailboxes\r\n"
    " MAPPING       Modify/View Mappings/Aliases\r\n"
    " CONN          Modify/View/Control connections\r\n";
inline constexpr char kHelpEnd[] =
    "\r\n"
    "200 Type HELP <subject> for more help\r\n";
inline constexpr char kHelpDone[] = "\r\n200 Help completed\r\n";
inline constexpr char kNoHelp[] = "500 No help available on that subject\r\n";
inline constexpr char kHelpUser[] =
    " USER ADD <name> <password>              - Add a new user/mailbox\r\n"
    " USER REMOVE <name>                      - Remove a user/mailbox\r\n"
    " USER PASSWORD <name> <newpassword>      - Change a user's password\r\n"
    " USER ADMIN <name> ON|OFF                - Set a user's 'admin' status\r\n"
    " USER LIST                               - Display a summary of all users\r\n"
    " USER DISPLAY                            - Display all users' details\r\n"
    " USER DISPLAY <name>                     - Display one user's details\r\n"
    " USER ASSISTANT <name> [<assistant>] [ONLY]- Set a User's assistant. Specify\r\n"
    "    'ONLY' if mail is only to be sent to the assistant\r\n";
inline constexpr char kHelpMapping[] =
    " MAPPING ADD <address> <mailbox>         - Add an address->mailbox mapping\r\n"
    " MAPPING REMOVE <address> <mailbox>      - Remove an address->mailbox mapping\r\n"
    " MAPPING DISPLAY                         - List all mappings\r\n"
    " MAPPING DISPLAY ADDRESS <address>       - List all mappings from the\r\n"
    "     specified address\r\n"
    " MAPPING DISPLAY MAILBOX <mailbox>       - List all mappings to the specified\r\n"
    "     mailbox\r\n";
inline constexpr char kHelpConn[] =
    " CONN START <number>                     - Start a connection\r\n"
    " CONN STOP\t\t\t                      - Stop/Reset all connections\r\n"
    " CONN STATUS                             - Display all connections' statuses\r\n"
    " CONN DISPLAY <number>                   - Display connection details\r\n"
    " CONN RENAME <number> <name>             - Rename a connection\r\n"
    " CONN LAN <number>                       - Set a connection to LAN access\r\n"
    " CONN SOCKS <number> YES|NO              - Set use of SOCKS gateway\r\n"
    " CONN PRIMARY <number> YES|NO            - Set as a 'primary' connection\r\n"
    " NOTE: Connection numbering is 0-9, (NOT 1-10).\r\n";

// USER
inline constexpr char kUserListLine[] = " %-20.20s %-5.5s %d\r\n";
inline constexpr char kOutQueueName[] = "*OutQueue";
inline constexpr char kUserMissing[] = "501 User doesn't exist\r\n";
inline constexpr char kUserDisplay[] =
    " UserId: %.100s\r\n Admin: %.100s\r\n PasswordLength: %d\r\n Assistant: %.100s\r\n"
    " SendOnlyToAsst: %.100s\r\n Pending: %d\r\n";
inline constexpr char kUserAddSyntax[] = "500 Invalid Syntax - USER ADD <user> <password>\r\n";
inline constexpr char kUserExists[] = "502 User Already Exists\r\n";
inline constexpr char kUserAdded[] = "200 User Added OK\r\n";
inline constexpr char kUserRemoveSyntax[] = "500 Invalid Syntax - USER REMOVE <user>\r\n";
inline constexpr char kRemoveSelf[] = "503 Can't Remove Currently logged on adminstrator\r\n";
inline constexpr char kRemoveDefault[] = "504 Can't Remove Default User\r\n";
inline constexpr char kRemoveUnknownRecipient[] = "505 Can't Remove Recipient of Unknown User Messages\r\n";
inline constexpr char kUserDeletedMappings[] = "201 User Deleted OK - Some Mappings changed\r\n";
inline constexpr char kUserDeleted[] = "200 User Deleted OK\r\n";
inline constexpr char kPasswordSyntax[] = "500 Invalid Syntax - USER PASSWORD <user> <newpassword>\r\n";
inline constexpr char kPasswordChanged[] = "200 Password changed OK\r\n";
inline constexpr char kAdminSyntax[] = "500 Invalid Syntax - USER ADMIN <user> ON|OFF\r\n";
inline constexpr char kAdminSelf[] = "503 Can't Modify status of currently logged on adminstrator\r\n";
inline constexpr char kAdminSet[] = "200 Admin Status Set\r\n";
inline constexpr char kAdminCleared[] = "200 Admin Status Cleared\r\n";
inline constexpr char kAssistantSyntax[] = "500 Invalid Syntax - USER ASSISTANT <user> [<assistant>] [ONLY]\r\n";
inline constexpr char kAssistantChanged[] = "200 Assistant changed OK\r\n";

// MAPPING
inline constexpr char kMappingLine[] = " %-20.20s %.255s\r\n";
inline constexpr char kMappingMailboxLine[] = " %.20s\r\n";
inline constexpr char kMappingAddressLine[] = " %.255s\r\n";
inline constexpr char kDisplayAddressSyntax[] = "500 Invalid Syntax - MAPPING DISPLAY ADDRESS <address>\r\n";
inline constexpr char kDisplayMailboxSyntax[] = "500 Invalid Syntax - MAPPING DISPLAY MAILBOX <mailbox>\r\n";
inline constexpr char kMappingAddSyntax[] = "500 Invalid Syntax - MAPPING ADD <address> <mailbox>\r\n";
inline constexpr char kMailboxMissing[] = "501 Mailbox Doesn't Exist\r\n";
inline constexpr char kMappingExists[] = "502 Mapping already exists\r\n";
inline constexpr char kMappingAdded[] = "200 Mapping Added OK\r\n";
inline constexpr char kMappingRemoveSyntax[] = "500 Invalid Syntax - MAPPING REMOVE <address> <mailbox>\r\n";
inline constexpr char kMappingRemoved[] = "200 Mapping Removed OK\r\n";
inline constexpr char kMappingMissing[] = "501 Mapping doesn't exist\r\n";

// CONN
inline constexpr char kInvalidConnection[] = "501 Invalid Connection ID\r\n";
inline constexpr char kConnListLine[] = " %d %.100s\r\n";
inline constexpr char kConnStatus[] = " Connection: %d\r\n Name: %.100s\r\n State: %.100s\r\n Redial: %d of %d\r\n\r\n";
inline constexpr char kStateOnline[] = "Online";
inline constexpr char kStateIdle[] = "Idle";
inline constexpr char kStatePendingNormal[] = "Pending Normal";
inline constexpr char kStatePendingAuto[] = "Pending AutoConnect";
inline constexpr char kDisplaySyntax[] = "500 Invalid Syntax - CONN DISPLAY <number>\r\n";
inline constexpr char kConnDisplay[] =
    " Connection: %d\r\n Name: %.100s\r\n Lan/Ras: %.10s\r\n UseSocks: %.10s\r\n Primary: %.10s\r\n";
inline constexpr char kConnDisplayRas[] =
    "RASConnection: %.100s\r\nRASUsername: %.100s\r\nRASPasswordLength: %d\r\nRetries: %d\r\n"
    "RetryInterval: %d\r\nTimeout: %d\r\nAutoConnect: %.10s\r\n";
inline constexpr char kConnDisplayPeriod[] = "AutoConnectPeriod: %d\r\n";
inline constexpr char kConnDisplayAutoConns[] = "AutoConnectConnections: %.900s\r\n";
inline constexpr char kRenameSyntax[] = "500 Invalid Syntax - CONN RENAME <number> <name>\r\n";
inline constexpr char kRenamed[] = "200 OK Connection renamed\r\n";
inline constexpr char kLanSyntax[] = "500 Invalid Syntax - CONN LAN <number>\r\n";
inline constexpr char kLanSet[] = "200 OK Connection set to LAN access\r\n";
inline constexpr char kSocksSyntax[] = "500 Invalid Syntax - CONN SOCKS <number> YES|NO\r\n";
inline constexpr char kSocksSet[] = "200 OK Connection SOCKS status modified\r\n";
inline constexpr char kPrimarySyntax[] = "500 Invalid Syntax - CONN PRIMARY <number> YES|NO\r\n";
inline constexpr char kPrimaryNeeded[] = "506 There must be at least one PRIMARY connection\r\n";
inline constexpr char kPrimarySet[] = "200 OK Connection PRIMARY status modified\r\n";
inline constexpr char kStartSyntax[] = "500 Invalid Syntax - CONN START <number>\r\n";
inline constexpr char kUnused[] = "507 This connection is unused!\r\n";
inline constexpr char kStarted[] = "200 OK Connection Started\r\n";
inline constexpr char kStopped[] = "200 OK Connections stopped\r\n";

// Log lines.
inline constexpr char kLogQuitAuth[] = "QUIT entered in AUTH_USER state\n";
inline constexpr char kLogQuitAdmin[] = "QUIT entered in ADMIN state\n";
inline constexpr char kLogLoggedOn[] = "User %.100s Logged On\n";
inline constexpr char kLogNonAdmin[] = "Non-Administrator %.100s attempted to log in to admin server\n";
inline constexpr char kLogInvalidLogon[] = "Invalid Logon\n";
inline constexpr char kLogAbort[] = "Abort\n";

}  // namespace qelta::admin_texts
