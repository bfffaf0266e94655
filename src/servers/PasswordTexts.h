// PasswordTexts - every reply and log text of the password server.
#pragma once

namespace qelta::password_texts {

inline constexpr char kServerName[] = "PASS";

inline constexpr char kGreeting[] = "200 QELTA - Hello who are you (type USER <userid>)\r\n";
inline constexpr char kUnknownUser[] = "500 Unknown user\r\n";
inline constexpr char kEnterPassword[] = "200 Now enter your password (type PASS <password>)\r\n";
inline constexpr char kBye[] = "200 Bye\r\n";
inline constexpr char kUnrecognisedAuth[] = "500 Unrecognised command. Type USER <username>\r\n";
inline constexpr char kUnrecognised[] = "500 Unrecognised command\r\n";
inline constexpr char kTypeNewPass[] = "200 Now type NEWPASS <new password>\r\n";
inline constexpr char kIncorrect[] = "500 Incorrect Password - Connection Terminated\r\n";
inline constexpr char kMatchesOld[] = "500 New password matches old password - please retry\r\n";
inline constexpr char kTooShort[] = "500 New password is too short - please retry\r\n";
inline constexpr char kAccepted[] = "200 New password accepted - Thanks\r\n";
// Not among the given replies: a password with a blank or a control
// character would be cut or unusable, so it is refused whole.
inline constexpr char kBadCharacters[] =
    "500 New password may not contain spaces or control characters - please retry\r\n";
// Not among the given replies: the user list keeps 16 characters, so a
// longer password is refused rather than cut.
inline constexpr char kTooLong[] =
    "500 New password is too long (at most 16 characters) - please retry\r\n";
// Not among the given replies: ConfigLock stayed busy (an administrator
// is logged on) for a second, or the server is shutting down.
inline constexpr char kBusy[] = "500 Properties currently busy - please retry\r\n";
// Not among the given replies: the list could not be written, the old
// password stays.
inline constexpr char kNotSaved[] = "500 New password could not be saved - please retry\r\n";

inline constexpr char kLogUnknownUser[] = "Unknown User\n";
inline constexpr char kLogUserEntered[] = "User %.100s Entered\n";
inline constexpr char kLogQuitAuthUser[] = "QUIT entered in AUTH_USER state\n";
inline constexpr char kLogQuitAuthPass[] = "QUIT entered in AUTH_PASS state\n";
inline constexpr char kLogQuitTransaction[] = "QUIT entered in TRANSACTION state\n";
inline constexpr char kLogPasswordRight[] = "Password entered correctly\n";
inline constexpr char kLogIncorrect[] = "Incorrect Password\n";
inline constexpr char kLogMatchesOld[] = "NEWPASS Entered - matches old password\n";
inline constexpr char kLogTooShort[] = "NEWPASS Entered - new password too short\n";
inline constexpr char kLogNewPassOk[] = "NEWPASS Entered successfully\n";
inline constexpr char kLogCommitted[] = "New Password committed\n";
inline constexpr char kLogUnrecognised[] = "Unrecognised command %.500s\n";
inline constexpr char kLogAbort[] = "Abort\n";
inline constexpr char kLogTooLong[] = "NEWPASS Entered - new password too long\n";
inline constexpr char kLogBusy[] = "NEWPASS Entered - properties busy\n";
inline constexpr char kLogDelayed[] = "Incorrect Password - failed logons delayed\n";

}  // namespace qelta::password_texts
