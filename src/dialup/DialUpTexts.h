// DialUpTexts - the fixed texts of the connection manager, the scheduler and
// the mail cycle: log formats, status lines, box texts and file names.
//
// Kept together so the wording can be read and checked in one place; every
// format is used with LogPrintf/StatusPrintf exactly as written here.
#pragma once

namespace qelta::dialup_text {

// Connection manager.
inline constexpr char kInvalidConnection[] = "Invalid Connection Number - %d\n";
inline constexpr char kOtherActive[] = "Other RAS connection already active!\n";
inline constexpr char kAlreadyConnected[] = "Ras Already connected\n";
inline constexpr char kNotDisconnected[] = "Ras - Not Disconnected at connect time\n";
inline constexpr char kExternalConnection[] =
    "RAS connection made by external program - using that connection\n";
inline constexpr char kAutoNotAvailable[] = "Auto Connect not available any more\n";
inline constexpr char kHandleNotNull[] = "RasConnection Handle Not NULL!\n";
inline constexpr char kDialFailed[] = "Ras dial failed - %.100s\n";
inline constexpr char kStatusDialFailed[] = "Dial failed - %.100s";
inline constexpr char kHangingUpHandle[] = "Hanging up RAS Connection (%ld)\n";
inline constexpr char kHangupResult[] = "Ras Hangup result = %ld\n";
inline constexpr char kHangupFailed[] = "Ras Hangup failed - %ld\n";
inline constexpr char kStatusFailed[] = "RAS GetConnectStatus Failed - %ld\n";
inline constexpr char kHangupTimedOut[] =
    "RAS connection still up %u seconds after hang-up - treated as disconnected\n";
inline constexpr char kEnumError[] = "RAS Error Enumerating Connections %.100s\n";
inline constexpr char kProjection[] = "RasGetProjectionInfo - Returned %ld %.100s - %.100s\n";
inline constexpr char kProjectionError[] = "RasGetProjectionInfo Error - %.100s\n";
inline constexpr char kStaleNotification[] =
    "RAS notification for an earlier dial ignored (%ld, state %ld)\n";
inline constexpr char kConnectWhileConnected[] =
    "WM_RASCONNECT Received whilst already connected (CurrentConnection == %d)!\n";
inline constexpr char kConnectWhileRas[] =
    "WM_RASCONNECT Received whilst already connected (Ras not Disconnected)!\n";
inline constexpr char kInvalidOnRetry[] = "Invalid Connection Number on retry - %d\n";
inline constexpr char kUnusedOnRetry[] = "Unused Connection Number on retry - %d\n";
inline constexpr char kStartingConnect[] = "Starting RAS Connect to %d - Attempt %d\n";
inline constexpr char kStatusDialing[] = "Dialing \"%.50s\"";
inline constexpr char kStatusLan[] = "LAN Connection \"%.50s\"";
inline constexpr char kStatusConnected[] = "Connected to \"%.50s\" connection";
inline constexpr char kEstablished[] = "Connection %d (%.100s) established\n";
inline constexpr char kConnectedWithoutConnection[] =
    "Connection up without a current connection - ignored\n";
inline constexpr char kStatusRasDisconnected[] = "RAS Disconnected \"%.50s\"";
inline constexpr char kStatusError[] = "  Error - %.50s";
inline constexpr char kRedialTerminated[] = "Redial on %d terminated\n";
inline constexpr char kSetupRedial[] = "Setup redial %d on %d\n";
inline constexpr char kPeriodicAutoconnect[] = "Periodic Autoconnect for %d\n";
inline constexpr char kSingleAutoconnect[] = "Single Autoconnect for %d\n";
inline constexpr char kConnectingAutomatically[] = "Connecting automatically to %d\n";
inline constexpr char kResetAutoconnect[] = "Resetting Autoconnect timer for %d\n";
inline constexpr char kRasTimeout[] = "RAS - Timeout\n";
inline constexpr char kStatusHangingUp[] = "Hanging up \"%.50s\"";
inline constexpr char kRasDisconnected[] = "RAS - Disconnected\n";
inline constexpr char kRasConnected[] = "RAS - Connected (%ld)\n";

// Scheduler.
inline constexpr char kNoScheduledDays[] = "No scheduled Days - Reverting to manual\n";
inline constexpr char kScheduleLineError[] = "Error Reading Schedule.Dat - Line %d";
inline constexpr char kCantOpenSchedule[] = "Cant Open Schedule.Dat file";
inline constexpr char kCantCreateSchedule[] = "Unable to Create Schedule Output File";
inline constexpr char kScheduleFileName[] = "SCHEDULE.DAT";
inline constexpr char kNextTimeFormat[] = "%d, %b %Y - %H:%M";
inline constexpr char kDisplayManual[] = "Manual";
inline constexpr char kDisplayNever[] = "Never";
inline constexpr unsigned kNextScheduleTimeString = 140;

// Mail cycle.
inline constexpr char kFailedExternal[] = "Failed to run external Command - %.100s (%.100s)\n";
inline constexpr char kWaitSucceeded[] = "Wait For ExternalCommand Thread succeeded\n";
inline constexpr char kWaitFailed[] = "Wait For ExternalCommand Thread failed - %ld\n";
inline constexpr char kRunningCommand[] = "Running Command - %.100s\n";
inline constexpr char kFailedExtension[] = "Failed to run extension process - %.100s\n";
inline constexpr char kTerminatingExtension[] =
    "Terminating Extension Process that's taking too long\n";
inline constexpr char kSelectPrimary[] = "Select Primary Connections\n";
inline constexpr char kSelectConnection[] = "Select Connection %d\n";
inline constexpr char kSkippingConnection[] = "Skipping Connection %d - Not in use\n";
inline constexpr char kExplicitSelect[] = "Explicit select Connection %d\n";
inline constexpr char kSendUrgent[] = "Send Urgent Outgoing Mail\n";
inline constexpr char kCheckingIncoming[] = "Checking Incoming mail - type %d\n";
inline constexpr char kQueueEmpty[] = "Checked Output Mail - Queue Empty\n";
inline constexpr char kCheckOutgoing[] = "Check Outgoing Mail - type %d\n";
inline constexpr char kMailServerConnected[] = "Mail Server %d connected\n";
inline constexpr char kPop3FailedToStart[] = "POP3 Client Failed to start!\n";
inline constexpr char kNotStartingSmtp[] = "Not Starting SMTP Client (Sequential Connection)\n";
inline constexpr char kCheckingMore[] = "Checking for any more suitable POP3 clients\n";
inline constexpr char kPop3Busy[] = "A POP3 Client is busy\n";
inline constexpr char kRunningClientCount[] = "Running ClientCount = %d\n";
inline constexpr char kStillRunning[] =
    "Check Mail Clients Finished Failed - At least one still running\n";
inline constexpr char kSequentialSmtp[] = "Sequentially Starting SMTP Client\n";
inline constexpr char kClientsFinished[] = "Mail Clients Finished\n";
// One line per cycle at the default level: what it did.
inline constexpr char kCycleSummary[] =
    "Mail cycle done - %u messages collected, %u sent, %d still queued\n";
inline constexpr char kClientCountBelowZero[] = "Mail client finished with ClientCount 0 - kept at 0\n";
inline constexpr char kClientsIdle[] = "Clients Idle - Checking Remote Connection Count (%ld)\n";
inline constexpr char kAttemptRestart[] = "Attempt to restart SMTP Client for outgoing mail\n";
inline constexpr char kImmediateLan[] = "Immediate start SMTP Server to LAN\n";
inline constexpr char kResetAutoconnectImmediate[] = "Reset autoconnect timer to send immediate\n";
inline constexpr char kDontKnowImmediate[] = "Don't know how to send immediate!\n";
inline constexpr char kSmtpAlreadyBusy[] = "SMTP Client already busy\n";
inline constexpr char kRestartSmtp[] = "Restarting SMTP Client using current RAS connection\n";
inline constexpr char kPollTimeName[] = "POLLTIME.DAT";

// Sound events.
inline constexpr char kSoundConnect[] = "QELTAConnect";
inline constexpr char kSoundDisconnect[] = "QELTADisconnect";

}  // namespace qelta::dialup_text
