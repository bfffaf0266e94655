// ServiceTexts - every text qeltasvc prints or logs, in one table.
//
// The console texts are the wrapper's own and kept byte for byte; the lines
// that begin "qeltasvc:" are the Linux service side's diagnostics, which go
// to the journal through standard error.
#pragma once

namespace qelta::service_texts {

inline constexpr char kUsage1[] = "To Configure QELTASVC type 'QELTASVC QuickConfig'\n";
inline constexpr char kUsage2[] = "To Remove QELTASVC type 'QELTASVC QuickRemove'\n";
inline constexpr char kUsage3[] = "Press CTRL-C to return to a prompt\n";

inline constexpr char kConfigIntro[] =
    "You are about to configure a QELTA NT Service with the following parameters\n";
inline constexpr char kConfigDisplayName[] = "Service Display Name - %s\n";
inline constexpr char kConfigServiceProgram[] = "Service Program      - %s\n";
inline constexpr char kConfigProgram[] = "QELTA Program        - %s\n";
inline constexpr char kConfigDirectory[] = "QELTA Directory      - %s\n";
inline constexpr char kConfigParameters[] = "QELTA Parameters\t - %s\n";
inline constexpr char kConfigNoServer[] =
    "\nOops. QELTA does not exist in the above directory\n"
    "Please copy QELTASVC into the same directory as QELTA and try again\n";
inline constexpr char kConfigConfirm[] = "\nIf this is OK press 'Y', otherwise press 'ESC'\n";
inline constexpr char kOpenManagerError[] = "Error Opening Service Control Manager - %u\n";
inline constexpr char kNoSystemd[] =
    "systemd is not running on this machine, so QELTA cannot be installed as a service; run "
    "it in the background with \"qelta --daemon\" instead (see the README).\n";
inline constexpr char kCreateError[] = "Error creating Service Entry (%s) - %u\n";
inline constexpr char kStartedOk[] = "Service Started OK\n";
inline constexpr char kStartFailed[] = "Service failed to start\n";
inline constexpr char kCreatedOk[] = "Service Created OK\n";
inline constexpr char kStartNowQuestion[] =
    "Do you want to try and start the QELTA Service now? (Y/N)\n";
// "restart Windows" in the original; here the unit is enabled for the next boot.
inline constexpr char kRestartHint[] =
    "You may need to restart the computer before the changes take effect!\n";

inline constexpr char kRemoveConfirm[] =
    "\nIf this really want to remove the QELTA Service press 'Y',\n otherwise press 'ESC'\n";
inline constexpr char kFindError[] = "Error finding Service Entry (%s) - %u\n";
inline constexpr char kInterrogateError[] = "Service Cannot be Interrogated - %u\n";
inline constexpr char kStopping[] = "Stopping Service\n";
inline constexpr char kStopped[] = "Service Stopped\n";
inline constexpr char kStopPending[] = "Service is Stopping\n";
inline constexpr char kRunning[] = "Service is Running\n";
inline constexpr char kRemoving[] = "Removing Service\n";

// The stop control's one diagnostic, appended to kServiceLogName.
inline constexpr char kServiceLogName[] = "qeltsvc.log";
inline constexpr char kCannotFindServer[] = "Can't find QELTA to close it!";
inline constexpr char kServiceLogLine[] = "%s - %u\n";

// Beyond the original console texts: what Linux adds.
inline constexpr char kStopTimedOut[] =
    "Service did not stop within %u seconds - removing it anyway\n";
inline constexpr char kRemoveError[] = "Error removing Service Entry (%s) - %u\n";
inline constexpr char kUserError[] = "Error creating the service user (%s) - %u\n";
inline constexpr char kBaseIsProgramDir[] =
    "The base directory %s is the program directory.\n"
    "Run qeltawiz to choose a directory for QELTA's data, then try again\n";
// Not among the given texts: the base directory is handed to the service
// user whole, so only QELTA's own directory is taken.
inline constexpr char kBaseIsSystemDir[] =
    "The base directory %s is a system directory and cannot be given to the service.\n"
    "Run qeltawiz to choose a directory of QELTA's own (such as /var/lib/qelta), then try again\n";
inline constexpr char kBaseNotOurs[] =
    "The base directory %s already holds files that are not QELTA's.\n"
    "Choose a new or empty directory with qeltawiz, or, if it is QELTA's own,\n"
    "create an empty file %s in it, then try again\n";
inline constexpr char kOwnershipError[] = "Error giving %s to the service user (%s) - %u\n";
inline constexpr char kBadPath[] = "The path %s cannot be written into a unit file\n";

inline constexpr char kNotUnderManager[] =
    "qeltasvc: not started by the service manager ($NOTIFY_SOCKET is not set)\n";
inline constexpr char kParametersError[] =
    "qeltasvc: cannot read the service parameter %s from %s - %u\n";
inline constexpr char kNoServerProgram[] = "qeltasvc: the server program %s does not exist - %u\n";
inline constexpr char kSpawnError[] = "qeltasvc: cannot start %s - %u\n";
inline constexpr char kServerEnded[] = "qeltasvc: %s ended with exit code %d\n";
inline constexpr char kServerKilled[] = "qeltasvc: %s was ended by a signal\n";
inline constexpr char kServerGone[] = "qeltasvc: %s ended before it was ready\n";
inline constexpr char kShutdownSent[] = "qeltasvc: shutdown command sent to %s\n";

// Texts of the notify protocol's STATUS field.
inline constexpr char kStatusStarting[] = "STATUS=Starting the QELTA server";
inline constexpr char kStatusRunning[] = "STATUS=QELTA Email Server running";
inline constexpr char kStatusStopping[] = "STATUS=Shutting the QELTA server down";

}  // namespace qelta::service_texts
