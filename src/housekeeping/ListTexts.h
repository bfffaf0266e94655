// ListTexts - the fixed file names, log lines and message texts of the
// mailing and distribution lists, in one place so they can be read and
// checked together.
#pragma once

#include <cstddef>

namespace qelta::list_text {

// Files and directories.
inline constexpr char kUserListFile[] = "USERLIST.LST";
inline constexpr char kUserListBad[] = "USERLIST.BAD";
inline constexpr char kMailListDir[] = "MailList";
inline constexpr char kListConfig[] = "LIST.CFG";
inline constexpr char kListConfigTemp[] = "LIST.TMP";
inline constexpr char kHeaderConfig[] = "HEADER.CFG";
inline constexpr char kHeaderConfigTemp[] = "HEADER.TMP";
inline constexpr char kWelcomeFile[] = "WELCOME.MSG";
inline constexpr char kWelcomeAside[] = "WELCOME.TMP";
inline constexpr char kSignatureFile[] = "SIGNATURE.MSG";
inline constexpr char kDigestCopy[] = "Dig%02d%d.MSG";

// Names.
inline constexpr char kEveryone[] = "Everyone";
inline constexpr char kNoOne[] = "No-one";
inline constexpr char kAdmins[] = "Admins";
inline constexpr char kDigestSuffix[] = "_Digest";
inline constexpr char kOwnerFormat[] = "%.100s_owner";
inline constexpr char kListAddress[] = "%.100s@%.100s";
inline constexpr char kPasswordMarker[] = "<%.100s>";
inline constexpr char kModeratedTag[] = "Mod:";

// USERLIST.LST.
inline constexpr size_t kNameMax = 256;
inline constexpr size_t kCommentMax = 500;
inline constexpr size_t kFieldMax = 100;
inline constexpr size_t kHeaderNameMax = 100;
inline constexpr size_t kHeaderValueMax = 500;
inline constexpr size_t kHeaderLineMax = 996;

// LIST.CFG.
inline constexpr char kRemote[] = "Remote";
inline constexpr char kNameKey[] = "Name=";
inline constexpr char kModeratorKey[] = "Moderator=";
inline constexpr char kPasswordKey[] = "Password=";
inline constexpr char kFlagsKey[] = "Flags=";
inline constexpr char kCommentKey[] = "Comment=";
inline constexpr char kMemberKey[] = "Member=";
inline constexpr char kSuspendedKey[] = "SMember=";
inline constexpr char kFrequencyKey[] = "DigestFrequency=";
inline constexpr char kKeepKey[] = "DigestKeepLength=";

// Welcome message written when the custom welcome is switched on.
inline constexpr char kWelcome1[] = "To remove yourself from this list, send a message to";
inline constexpr char kWelcome2[] = "%.100s@%.100s containing the single line";
inline constexpr char kWelcome3[] = "unsubscribe %.100s";

// Log lines.
inline constexpr char kAddLockFailed[] = "UserList LOCK failed in CUserListList::AddList\n";
inline constexpr char kRemoveMissing[] = "Attempt to remove non existant list\n";
inline constexpr char kRemoveLockFailed[] = "UserList LOCK failed in RemoveList\n";
inline constexpr char kRenameLockFailed[] = "UserList LOCK failed in RenameList\n";
inline constexpr char kRemovingInfo[] = "Removing Mailing List Info for %.100s\n";
inline constexpr char kReading[] = "Reading Mailing List: %.200s\n";
inline constexpr char kReadingHeaders[] = "Reading Mailing List Headers: %.200s\n";
inline constexpr char kWriting[] = "Writing Mailing List: %.200s\n";
inline constexpr char kWritingHeaders[] = "Writing Mailing List Headers: %.200s\n";
inline constexpr char kRestoringConfig[] = "Restoring Temporary mailing list config (%.100s)\n";
inline constexpr char kRestoringHeaders[] = "Restoring Temporary mailing list headers (%.100s)\n";
// Not among the given texts: what is refused or cannot be written.
inline constexpr char kRefusedName[] = "Mailing list \"%.100s\" not loaded - its name cannot be a directory name\n";
inline constexpr char kDuplicateName[] = "Mailing list \"%.100s\" not loaded - a list of that name exists\n";
inline constexpr char kIncompleteTemp[] = "Incomplete temporary mailing list file %.200s left unused\n";
inline constexpr char kKeptBad[] = "USERLIST.LST held lists that could not be loaded - kept as USERLIST.BAD\n";
inline constexpr char kWriteFailed[] = "Unable to write mailing list file %.200s - %.100s\n";

// Distribution.
inline constexpr char kCheckingList[] = "Checking list: %.100s for originator: %.100s\n";
inline constexpr char kOriginatorFound[] = "Originator Found\n";
inline constexpr char kOriginatorNotFound[] = "Originator not Found\n";
inline constexpr char kBadPostIgnored[] = "Bad Mailing List Post to %.100s from %.100s ignored\n";
inline constexpr char kTempDeleteFailed[] = "Unable to delete temporary mail-list file \"%.256s\" - %.100s\n";
inline constexpr char kListTempFailed[] = "Error creating temporary file in ProcessListMessage - %s\n";
inline constexpr char kModeratedTempFailed[] = "Error creating temporary file in ProcessModeratedMessage - %s\n";
inline constexpr char kNullList[] = "NULL m_pUserList in CHeaderMods::ProcessLine\n";
inline constexpr char kKeptDigest[] = "Kept digest message %.100s - %d\n";
inline constexpr char kModerationBody[] =
    "Mailing List: %.100s\nMessage Originator: %.100s\nOriginal Subject: %.100s";
// Not among the given texts: a distribution that did not reach every member.
inline constexpr char kIncomplete[] =
    "Distribution to mailing list \"%.100s\" incomplete - the post is kept for a retry\n";

// Not among the given texts: an approval whose quoted post is incomplete.
inline constexpr char kCutOffSubject[] = "Mailing list approval not used";
inline constexpr char kCutOffText[] =
    "Your approval of a post to mailing list \"%.100s\" was not used: the post\n"
    "quoted in it ends before its header does, so it cannot be sent on.\n"
    "Please reply to the moderation request again, quoting all of it.";

// String-table entries.
inline constexpr unsigned kStrDigestErrorSubject = 97;
inline constexpr unsigned kStrDigestErrorText = 98;
inline constexpr unsigned kStrStatusForwarded = 210;
inline constexpr unsigned kStrBadPostText = 211;
inline constexpr unsigned kStrBadPostSubject = 212;
inline constexpr unsigned kStrModeratedSubject = 213;

// Moderated-post reply, read back from the moderator's mail program.
inline constexpr char kMarkList[] = "Mailing List: ";
inline constexpr char kMarkOriginator[] = "Message Originator: ";
inline constexpr char kMarkSubject[] = "Original Subject: ";
inline constexpr char kMarkPost[] = "--------";

// Headers that tell mail programs what list a message comes from.
inline constexpr char kListIdHeader[] = "List-Id: <%s.%s>\r\n";
inline constexpr char kListPostHeader[] = "List-Post: <mailto:%s@%s>\r\n";
inline constexpr char kListUnsubscribeHeader[] =
    "List-Unsubscribe: <mailto:%s@%s?subject=unsubscribe&body=UNSubscribe%%20%s>\r\n";

}  // namespace qelta::list_text
