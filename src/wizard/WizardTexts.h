// WizardTexts - every text qeltawiz shows, in one table.
//
// Captions, page titles and the usage texts are the wizard's own and kept
// byte for byte; the prompts are the terminal's stand-ins for the fields.
#pragma once

namespace qelta::wizard_texts {

inline constexpr char kCaption[] = "QELTA Configuration Wizard";

inline constexpr char kPageChooseIsp[] = "Select Your ISP";
inline constexpr char kPageCustom[] = "Define your ISP";
inline constexpr char kPageHosted[] = "Hosted ISP";
inline constexpr char kPageNonHosted[] = "Non-Hosted ISP";
inline constexpr char kPageUsage[] = "Usage Details";
// The precision cuts the inserted name to 50 bytes, which bounds the length of the title.
inline constexpr char kAccountTitle[] = "Enter your %.50s Details";
inline constexpr char kOtherLabel[] = "Other :";

// The four names are also what UsageName returns, so a change here shows up in the summary's
// "Usage" line too.
inline constexpr char kUsageBusinessLow[] = "Business (low security)";
inline constexpr char kUsageBusinessHigh[] = "Business (high security)";
inline constexpr char kUsagePersonal[] = "Personal";
inline constexpr char kUsageDontSet[] = "Don't Set";
// The tabs and line feeds belong to the text and indent the list of settings under its heading.
inline constexpr char kUsageBusinessLowText[] =
    "This is intended for small businesses where security of the mail system is not a real issue, "
    "either because it is in a trusted area or where access is physically limited.\nSettings are:\n"
    "\tScheduled connections during the day\n\tFull menu access to functions";
inline constexpr char kUsageBusinessHighText[] =
    "This is intended for businesses where security of the mail server is important.\nSettings are:\n"
    "\tScheduled connections during the day\n\tNo menu access to server functions";
inline constexpr char kUsagePersonalText[] =
    "Typical settings for home users.\nSettings are:\n\tNo scheduled connections\n"
    "\tFull menu access to server functions";
inline constexpr char kUsageDontSetText[] = "Usage settings are not changed";

// The terminal's own texts.
inline constexpr char kHowToAnswer[] =
    "Press Enter to keep the value in [brackets], type Back for the previous page.\n";
// Takes the profile, then the path, while kWritten takes the path first. Both are %s, so the
// compiler cannot notice swapped arguments.
inline constexpr char kProfileLine[] = "Profile %s, registry file %s\n";
// Takes the profile and then the profile word with its own leading blank, hence no blank before
// the second %s. For the profile "office" the command reads "qelta /REG:office /SHUTDOWN". It is
// shown both before the questions and just before the write, and "nothing is written" has to hold
// at both places.
inline constexpr char kServerRuns[] =
    "The QELTA server of profile %s is running. Much of what the wizard writes (ports, the\n"
    "base directory, the servers to start) is read only at a start, so nothing is written.\n"
    "Stop it first (\"qelta%s /SHUTDOWN\", or \"systemctl stop qelta\" for the service),\n"
    "then run qeltawiz again.\n";
// %u needs an unsigned int, here the code from GetLastError; another type would need a cast at the
// call.
inline constexpr char kCannotRead[] = "qeltawiz: cannot read the registry file %s - %u\n";
inline constexpr char kCannotWriteCertificates[] =
    "qeltawiz: the certificates to trust were not written to %s - %u\n";
inline constexpr char kCannotWrite[] = "qeltawiz: the registry file %s was not written - %u\n";
// The path is either the registry file or a newly made base directory, so the wording has to suit
// both.
inline constexpr char kOwnerLost[] =
    "qeltawiz: %s could not be given back to the service's user - %u\n";
// Used wherever the input ends, from the base directory to the administrator's password, all of it
// before the first write. The leading line feed puts it on a line of its own.
inline constexpr char kCancelled[] = "\nEnd of input - nothing was written.\n";
// The precision of 60 is above the limit of 50, so a name of 55 characters is shown whole while a
// very long one is cut. An empty name prints as "/REG:".
inline constexpr char kBadProfile[] =
    "qeltawiz: \"/REG:%.60s\" - a profile name is 1 to 50 printable characters without / or \\ "
    "and does not begin with \".\"\n";
inline constexpr char kUsageLine[] = "usage: qeltawiz [/REG:profile]  (answers may be piped in)\n";

inline constexpr char kBaseDirPrompt[] = "Base directory for QELTA's data (mailboxes, logs)";
// Also the reply to an empty answer and to a path of 260 bytes or more, not just to a relative
// one.
inline constexpr char kBaseDirRelative[] = "Give a full path (beginning with /).\n";
// ".invalid" is a reserved top-level domain that never resolves, so a placeholder left unchanged
// cannot reach somebody's real server.
inline constexpr char kPresetPlaceholder[] =
    "Note: the server names of %s here are placeholders ending in \".invalid\";\n"
    "change them to your provider's servers, or choose Other to type them.\n";
inline constexpr char kChoosePrompt[] = "ISP (number or name)";
inline constexpr char kOtherNamePrompt[] = "Other : ISP name";
inline constexpr char kNothingChosen[] = "Choose one of the ISPs, or Other with a name.\n";
inline constexpr char kPop3ServerPrompt[] = "POP3 server";
inline constexpr char kSmtpServerPrompt[] = "SMTP server";
// STLS is the POP3 command and STARTTLS the SMTP one. With 1 the connection opens in clear and is
// then upgraded; with 2 the TLS handshake comes before any mail command.
inline constexpr char kPop3SecurityPrompt[] = "POP3 security (0 none, 1 STLS, 2 TLS from the start)";
inline constexpr char kPop3PortPrompt[] = "POP3 port";
inline constexpr char kSmtpSecurityPrompt[] = "SMTP security (0 none, 1 STARTTLS, 2 TLS from the start)";
inline constexpr char kSmtpPortPrompt[] = "SMTP port";
// "-" is needed because Enter keeps the value in brackets, so an empty answer cannot mean "none".
inline constexpr char kSmtpLoginPrompt[] = "SMTP login user name (- for none)";
inline constexpr char kSmtpPasswordPrompt[] = "SMTP login password";
inline constexpr char kSecurityChoice[] = "Answer 0, 1 or 2.\n";
// Ports are 16 bits wide, which gives the upper end; 0 is not a port one can connect to.
inline constexpr char kPortRange[] = "A port from 1 to 65535.\n";
inline constexpr char kCertNotChecked[] =
    "Could not reach %s port %u to check its certificate (%s); the server checks it at every "
    "connection.\n";
inline constexpr char kCertTrusted[] = "The certificate of %s port %u is trusted here.\n";
// Four arguments in this order: server, port as an unsigned int, the reason, the fingerprint.
// Three of them are strings, so a swapped pair would still compile.
inline constexpr char kCertNotTrusted[] =
    "The certificate of %s port %u is not trusted by this machine (%s).\n"
    "Its SHA-256 fingerprint: %s\n"
    "Compare it with the one your provider publishes before you trust it.\n";
inline constexpr char kCertPrompt[] = "Trust it (yes), name a CA file to trust (its path), or no";
inline constexpr char kCertStillNotTrusted[] = "Still not trusted with %s (%s).\n";
inline constexpr char kCertKept[] = "It will be trusted through %s.\n";
// Days first, then KB, both unsigned int and in the same order as the answer. Zero means opposite
// things in the two places: 0 days deletes at once, 0 KB lifts the limit.
inline constexpr char kLeaveOnServerNote[] =
    "Mail stays on the provider %u days after it is downloaded (0: deleted at once), and a "
    "message over %u KB waits there until someone asks for it (0: no limit).\n";
inline constexpr char kLeaveOnServerPrompt[] = "Days on the provider, largest download in KB";
// Traced for "5,1000": mail stays five days after the download, and a message over 1000 KB waits
// on the provider until it is asked for.
inline constexpr char kLeaveOnServerForm[] = "Two numbers: days, then KB (\"5,1000\"; \"0,0\" deletes at once without a limit).\n";
inline constexpr char kLoginInClear[] =
    "Note: the SMTP login is sent over TLS only; with security 0 it is not used unless\n"
    "SmtpAuthWithoutTLS is set to 1 in the registry.\n";
inline constexpr char kMailboxPrompt[] = "Mailbox name";
inline constexpr char kHostNamePrompt[] = "Host name";
inline constexpr char kUserNamePrompt[] = "User name";
inline constexpr char kPop3PasswordPrompt[] = "POP3 password";
inline constexpr char kAddressesPrompt[] = "Addresses you can receive";
inline constexpr char kDomainsPrompt[] = "Registered domains";
// Blanks, commas and semicolons all separate, so "a.example, b.example;c.example" names three. "-"
// empties the list, as Enter keeps it.
inline constexpr char kListHint[] = "  (separated by blanks, \",\" or \";\"; - for none)\n";
inline constexpr char kCurrentEntries[] = "  now:\n";
inline constexpr char kDialPrompt[] = "Dial up to connect (yes/no)";
// Takes the phone book's path. It belongs to an empty DialUpInfo::entries, the sign that dial-up
// is not there.
inline constexpr char kDialNotInstalled[] =
    "Dial-up networking is not installed (no entries in %s): the connection is the LAN.\n";
inline constexpr char kDialEntryPrompt[] = "Dial-up entry (number or name)";
inline constexpr char kDialUserPrompt[] = "Dial-up user name";
inline constexpr char kDialPasswordPrompt[] = "Dial-up password";
inline constexpr char kDialSharedPassword[] = "The dial-up password is the POP3 password.\n";
inline constexpr char kUsagePrompt[] = "Usage (number)";
// %u takes an unsigned int, so a limit held as size_t has to be cast before it is passed.
inline constexpr char kTooLong[] = "At most %u characters.\n";
inline constexpr char kRequired[] = "A value is needed here.\n";
inline constexpr char kYesNo[] = "Answer yes or no.\n";
inline constexpr char kNoBack[] = "This is the first page.\n";
inline constexpr char kSecretKept[] = "(stored)";

inline constexpr char kAdminPrompt[] = "Administrator's password (for Postmaster)";
inline constexpr char kAdminAgain[] = "The same password again";
inline constexpr char kAdminMismatch[] = "The two passwords differ; again.\n";
// The 16 repeats kAdminPasswordMax in WizardRun.cpp, and the two have to change together. One text
// answers an empty, a too long and the built-in password.
inline constexpr char kAdminLength[] = "1 to 16 characters, and not the built-in password.\n";
// Shown in place of the password question, so w.adminPassword is not asked for in such a run.
inline constexpr char kAdminUserListExists[] =
    "The base directory has its users already (USER.LST): the administrator's password is\n"
    "changed there, in the console or with the password server, not here.\n";

inline constexpr char kWritten[] = "\nWritten to %s (profile %s):\n";
// The profile word brings its own blank, so without one the command is exactly "qelta".
inline constexpr char kNextStepForeground[] =
    "\nNext: start the server with \"qelta%s\", or install it as a service with\n"
    "\"qeltasvc QuickConfig\" (as root). A running server reads these settings when it starts.\n";

}  // namespace qelta::wizard_texts
