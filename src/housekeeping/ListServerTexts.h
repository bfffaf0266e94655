// ListServerTexts - the fixed names, log lines and reply texts of the
// ListServer robot and of digests, in one place so they can be read and
// checked together.
#pragma once

#include <cstddef>

namespace qelta::ls_text {

// Optional text files of the base directory.
inline constexpr char kHelpFile[] = "ls_help.txt";
inline constexpr char kListsFile[] = "ls_lists.txt";
inline constexpr char kSubFile[] = "ls_sub.txt";
inline constexpr char kUnsubFile[] = "ls_unsub.txt";

// Queue file.
inline constexpr char kProcessing[] = "Processing LISTSERVER file - %.100s\n";
inline constexpr char kNoTempName[] = "Can't Get Temporary Filename in ListServerMessage! (%.100s)\n";
inline constexpr char kNoOriginator[] = "Skipping ListServer message with no Originator!\n";
// Not among the given texts: the answers the robot does not send.
inline constexpr char kNoAnswerRobot[] =
    "ListServer message from %.100s is automatic mail - commands carried out, no response sent\n";
inline constexpr char kNoAnswerList[] =
    "Skipping ListServer message from %.100s - a list or robot address cannot give commands\n";
inline constexpr char kResponseFailed[] =
    "ListServer response to %.100s could not be sent - the request is kept for a retry\n";

// Echo and framing.
inline constexpr char kDashes[] = "-----------------------";
inline constexpr char kProcessingLine[] = "Processing \"%.100s\"";
inline constexpr char kCompleted[] = "ListServer Commands Completed - %.100s";
inline constexpr char kResponseSubject[] = "ListServer Response";
inline constexpr char kUnrecognisedCommand[] = "Unrecognised command - %.100s";
inline constexpr char kSendHelp[] = "Send HELP on a line of its own in a message for a list of commands";
inline constexpr char kTooManyErrors[] = "Too many errors - aborting processing!";
inline constexpr int kMaxErrors = 9;

inline constexpr const char* kHelp[] = {
    "ListServer Help",
    "----------------",
    "HELP                        Get Help",
    "LISTS                       Report available lists",
    "SUBscribe <listname>        Subscribe to a list",
    "UNSubscribe <listname>      Unsubscribe from a list",
    "UNSubscribe *               Unsubscribe from all lists",
    "",
    "Put the above commands each on a separate line in the body",
    "of your message.",
};

// LISTS.
inline constexpr char kListsHead[] = "List of available mailing lists follows:";
inline constexpr char kListLine[] = "%-20s - %-50s";
inline constexpr char kCodeIndent[] = "               ";
inline constexpr const char* kCodeKey[] = {
    "Code Key - S = Subscriptions are moderated",
    "           P = Member Posts are allowed",
    "           M = Posts are Moderated",
    "           W = Posts must be Password Authenticated",
};

// SUB, UNS, MOD: ConfigLock stayed busy.
inline constexpr char kBusySub[] = "Properties busy during Subscribe - aborting Listserver processing\n";
inline constexpr char kBusyUns[] = "Properties busy during Unsubscribe - aborting Listserver processing\n";
inline constexpr char kBusyMod[] = "Properties busy during List Moderate - aborting Listserver processing\n";
inline constexpr unsigned kConfigWaitMs = 1000;

inline constexpr char kUnrecognisedList[] = "Unrecognised Mailing List \"%.100s\"";
inline constexpr char kAlreadyMember[] = "You are already a member of this Mailing list";
inline constexpr char kSubscribed[] = "Subscription succeeded";
inline constexpr char kWelcome1[] = "To remove yourself from this list, send a message to";
inline constexpr char kWelcome2[] = "%.100s@%.100s containing the single line";
inline constexpr char kWelcome3[] = "unsubscribe %.100s\n";
inline constexpr char kSentToModerator1[] = "A message has been sent to the Moderator(s) about your";
inline constexpr char kSentToModerator2[] = "Subscription request.";
inline constexpr char kSubSubject[] = "Subscription to \"%.100s\"";
inline constexpr char kSubNotice[] =
    "Automated message from ListServer\n\"%.256s\" has subscribed to the Mailing list\n"
    "\"%.100s\". No further action is needed, unless you want\nto welcome them personally.";
inline constexpr char kSubRefusedNotice[] =
    "Automated message from ListServer\n\"%.256s\" has attempted to subscribe to Mailing list\n"
    "\"%.100s\", but member control is not allowed. You must subscribe\nthem manually if you wish "
    "to permit it";
inline constexpr char kUnsubscribed[] = "Unsubscription from \"%.100s\" succeeded";
inline constexpr char kNotMember[] = "You not a member of this Mailing list";
inline constexpr char kUnsSubject[] = "Unsubscription from \"%.100s\"";
inline constexpr char kUnsNotice[] =
    "Automated message from ListServer\n\"%.256s\" has unsubscribed from the Mailing list\n"
    "\"%.100s\". No further action is needed, unless you want\nto send them a personal message.";
// Not among the given texts: a change that could not be saved is not made.
inline constexpr char kNotSaved[] =
    "The change to Mailing list \"%.100s\" could not be saved - please try again later";

// Remote moderation.
inline constexpr char kModerating[] = "Moderating Mailing List %.100s by %.100s\n";
inline constexpr char kNotModeratorLog[] = "User %.100s not a moderator\n";
// Not among the given texts: the password is never written down.
inline constexpr char kWrongPasswordLog[] = "Wrong remote moderation password from %.100s\n";
inline constexpr char kNotAllowed[] = "You are not allowed to moderate the \"%.100s\" mailing list";
inline constexpr char kModStarted[] = "Remote moderation of \"%.100s\" started";
inline constexpr char kModEnded[] = "Remote moderation ended";
inline constexpr char kAddNeedsPassword[] = "Add members ignored - need to specify password";
inline constexpr char kRemoveNeedsPassword[] = "Remove members ignored - need to specify password";
inline constexpr char kExistingMember[] = "Can't add existing member \"%.100s\"";
inline constexpr char kMembersAdded[] = "%d members added";
inline constexpr char kNotAMember[] = "\"%.100s\" isn't a member";
inline constexpr char kMembersRemoved[] = "%d members removed";
inline constexpr char kBadModCommand[] = "Bad remote moderation command \"%.100s\"";

// Confirmation of a subscription asked for from outside the local domains
// (not among the given texts).
inline constexpr char kConfirmWord[] = "CONFIRM";
inline constexpr char kConfirmTag[] = "{Confirm:";
inline constexpr char kConfirmFile[] = "CONFIRM.DAT";
inline constexpr char kConfirmSent[] = "A confirmation request has been sent to %.256s.";
inline constexpr char kConfirmSent2[] = "The subscription starts when it is answered.";
inline constexpr char kConfirmPending[] =
    "A confirmation request was sent to %.256s less than a day ago - please answer that one.";
inline constexpr char kConfirmUnknown[] =
    "No subscription to \"%.100s\" waits for that confirmation - it may have expired";
inline constexpr char kConfirmSubject[] = "Confirm subscription to \"%.100s\" {Confirm:%.100s:%.40s}";
inline constexpr char kConfirmText[] =
    "Somebody, probably you, asked for %.256s to be subscribed to the\n"
    "Mailing list \"%.100s\".\n\n"
    "To confirm, reply to this message, or send a message to\n"
    "%.100s@%.100s containing the single line\n\n"
    "    confirm %.100s %.40s\n\n"
    "If you did not ask for this, ignore this message: nothing else will be sent.";
inline constexpr char kConfirmStoreFailed[] = "Unable to keep the subscription confirmation for %.100s - %.100s\n";
inline constexpr int kConfirmDays = 7;
inline constexpr size_t kConfirmMax = 500;

// Digests.
inline constexpr char kDoing[] = "Doing Digest Processing\n";
inline constexpr char kEnd[] = "End Digest Processing\n";
inline constexpr char kCreating[] = "Creating digest for %.100s\n";
inline constexpr char kEmpty[] = "Digest Empty - skipping\n";
inline constexpr char kEmpty2[] = "Digest Empty (2) - skipping\n";
inline constexpr char kItems[] = "%d Digest Items\n";
inline constexpr char kOpenFailed[] = "Failed to open file for digest - %.100s - %.100s\n";
inline constexpr char kLastDigest[] = "LastDig.Dat";
inline constexpr char kKeptPattern[] = "Dig*.msg";
inline constexpr char kOutputName[] = "Digest%02d%02d.out";
inline constexpr char kOutputPattern[] = "Digest*.out";
inline constexpr char kHeader[] = "From: %.100s\r\nTo: <%.100s>\r\nSubject: %.100s\r\nDate: %.100s\r\n\r\n";
inline constexpr char kFrom[] = "%.100s_owner@%.100s";
inline constexpr char kSubject[] = "%.100s Digest for %.100s";
inline constexpr char kSubjectDate[] = "%a %d %b, %Y";
inline constexpr char kFirstTopic[] = "-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=\r\n";
inline constexpr char kTopic[] = "Topic: %.100s\r\n";
inline constexpr char kItemDate[] = "Date: %.100s\r\n";
inline constexpr char kItemFrom[] = "From: %.100s\r\n";
inline constexpr char kItemRule[] = "----------------------------------------\r\n";
inline constexpr char kItemLine[] = "%.500s\r\n";
inline constexpr char kItemEnd[] = "\r\n-=-=-=-=-=-==-=-=-=-\r\n\r\n";
inline constexpr unsigned kStrDigestFailedSubject = 99;
inline constexpr unsigned kStrDigestFailedText = 100;
inline constexpr int kUnitsPerDay = 201;
// Not among the given texts: what keeps posts for the next digest.
inline constexpr char kKeptUnread[] = "Kept post %.100s of %.100s could not be read - kept for the next digest\n";
inline constexpr char kNotDistributed[] =
    "Digest %.200s of %.100s could not be distributed - its posts are kept for the next digest\n";
inline constexpr char kDeleteFailed[] = "Unable to delete digest file %.200s - %.100s\n";
inline constexpr char kWriteFailed[] = "Unable to write digest %.200s - %.100s\n";

}  // namespace qelta::ls_text
