// StringTable - the numbered texts, kept in one sorted table.
//
// Box texts, alert subjects and bodies, status words and a few log formats are
// looked up by number; the wording of each entry is fixed. Ids without an entry
// give nullptr, and callers report that.
#include "core/StringTable.h"

#include <algorithm>
#include <iterator>

namespace qelta {

namespace {
struct Entry {
  uint32_t id;
  const char* text;
};

// Sorted by id.
constexpr Entry kEntries[] = {
    {12, "Pop3 Server not started - Couldn't create socket - %.100s\n"},
    {13, "Pop3 Server not started - Couldn't Bind Socket (%d) %.100s. Please ensure no other software is providing a service on this port\n"},
    {14, "Pop3 Server not started - Couldn't set up listen %.100s\n"},
    {15, "SMTP Server not started - Couldn't create socket - %.100s\n"},
    {16, "SMTP Server not started - Couldn't Bind Socket (%d) %.100s. Please ensure no other software is providing a service on this port\n"},
    {17, "SMTP Server not started - Couldn't set up listen - %.100s\n"},
    {21, "Password Server not started - Couldn't create socket - %.100s\n"},
    {22, "Smtp Forward not started\nCouldn't connect to server \"%.100s\"- %.100s\nFailed after 3 days of retrying\nFile \"%.100s\" archived to AQxxxx.TMP\n\nMessage Text is copied below:\n"},
    {23, "QELTA SMTP Forwarding Error"},
    {24, "Smtp Forwarding not started\nCouldn't connect to server \"%.100s\"- %.100s\n\nMessage will be retried for up to 3 days\n"},
    {33, "The message below (Size: %1!.20s!) has not been downloaded \nfrom the \"%2!.100s!\" server due to\nthe \"%3!.100s!\" rule.\nIt will remain available for %4!d! days until automatically deleted.\nSimply respond to this message if you want to download the mail\nChange the first line of the reply to \"DELETE\" if you want QELTA to\nimmediately delete this message from your ISP mailbox"},
    {43, "QELTA Error"},
    {91, "LDAP Server not started - Couldn't create socket - %.100s\n"},
    {92, "LDAP Server not started - Couldn't Bind Socket (%d) %.100s. Please ensure no other software is providing a service on this port\n"},
    {93, "LDAP Server not started - Couldn't set up listen %.100s\n"},
    {94, "All"},
    {95, "Selected"},
    {96, "None"},
    {97, "QELTA Error handling Mailing List Digest"},
    {98, "QELTA had a problem storing a message for later inclusion in the digest\nof mailing list \"%.100s\".\nThe file being created was \"%.256s\""},
    {99, "QELTA - Error creating Digest"},
    {100, "QELTA failed to create the digest for mailing list \"%.100s\"\nThe error was %.100s"},
    {101, "<Unknown Subject>"},
    {102, "QELTA couldn't write the modified LDAP data - make sure QELTA has write access to the user mailbox directories!"},
    {126, "QELTA encountered an error opening or creating\none of the autoresponder control files for %.100s\nThe master control file has been renamed to\nXRxxxx.TMP in the 'HOUSEKEEPER' directory"},
    {127, "Offline"},
    {132, "Online"},
    {133, "Dialling"},
    {134, "Connecting Modem"},
    {135, "Authentication"},
    {136, "Prepare for Callback"},
    {137, "Wait for Callback"},
    {138, "Logging onto Network"},
    {140, "Next Schedule Time - %.500s (Type %d)\n"},
    {142, "QELTA encountered a timeout error running the autoresponder for %.100s,\nand the autoresponder was terminated\nThe master control file has been renamed to\nXRxxxx.TMP in the 'HOUSEKEEPER' directory"},
    {143, "QELTA - Problem running an autoresponder"},
    {144, "QELTA encountered an error running the autoresponder for\n%.100s.\nThe error code returned was %ld\n. The master control file for this response has\nbeen renamed to XRxxxx.TMP in the HOUSEKEEPER directory."},
    {152, "QELTA encountered an unspecified problem running the autoresponder for %.100s,\nand the autoresponder was terminated\nThe master control file has been renamed to\nXRxxxx.TMP in the 'HOUSEKEEPER' directory"},
    {164, "Help Failure - ID %ld\n"},
    {171, "Manual"},
    {191, "Admin Server not started - Couldn't create socket - %.100s\n"},
    {192, "Admin Server not started - Couldn't Bind Socket (Port %d) %.100s. Please ensure no other software is providing a service on this port\n"},
    {193, "Admin Server not started - Couldn't set up listen %.100s\n"},
    {210, "A status message has been sent to mailing list \"%.100s\".\nIt has been forwarded to you instead.\n-------------------\n"},
    {211, "The following message was posted to mailing list \"%.100s\" by someone not authorised to do so."},
    {212, "Bad Mailing List Message Post"},
    {213, "Message post to moderated list {Mod:%.100s}"},
    {219, "The QELTA SMTP Client has encountered an error whilst sending a message to your ISP SMTP server\nThe received error was: \"%.100s\"\nThe file being processed was: \"%.255s\"\nThe last command sent by QELTA was: \"%.100s\"\n\nThe outgoing mail queue may now be stalled, please check and remove the offending message if necessary."},
    {222, "Password Server not started - Couldn't Bind Socket (Port %d) %.100s. Please ensure no other software is providing a service on this port\n"},
    {236, "Password Server not started - Couldn't set up listen %.100s\n"},
    {237, "Finger Server not started - Couldn't Bind Socket (Port %d) %.100s. Please ensure no other software is providing a service on this port\n"},
    {238, "Finger Server not started - Couldn't set up listen %.100s\n"},
    {239, "Finger Server not started - Couldn't create socket - %.100s\n"},
    {241, "Never"},
    {244, "Error with Pop3 Client (%.100s (%d))\n \nThe server connection was closed unexpectedly\nError: %.200s\n"},
    {245, "The QELTA POP3 Client (%.100s (%d)) has encountered an error whilst retrieving messages from your ISP POP3 server\nThe received error was: \"%.100s\"\nThe last command sent by QELTA was: \"%.100s\"\n\n"},
    {246, "QELTA - POP3 Client connection problem"},
    {247, "Pop3 Client (%.100s (%d)) not started - Couldn't create socket.\nError: %.100s\nPlease contact your distributor for help"},
    {248, "Pop3 Client (%.100s (%d)) not started - Couldn't Bind Socket.\nError: %.100s\nPlease contact your distributor for help"},
    {249, "Pop3 Client not started - Couldn't connect to server %.100s (%d).\nError:%.100s\nPlease check the connection and Mail Server configurations."},
    {250, "QELTA - POP3 Client problem"},
    {251, "QELTA - SMTP Forwarding Queue Problem"},
    {253, "QELTA Encountered a bad SMTP forwarding data file:\n%.200s [Code:%d]\nPlease contact your distributor for help"},
    {254, "SMTP Forwarding not started - Couldn't create socket.\nError: %.100s\nPlease contact your distributor for help"},
    {255, "SMTP Forwarding not started - Couldn't Bind Socket.\nError: %.100s\nPlease contact your distributor for help"},
    {257, "QELTA - SMTP Client connection problem"},
    {258, "QELTA - SMTP Client problem"},
    {259, "SMTP Client not started - Couldn't create socket.\nError: %.100s\nPlease contact your distributor for help"},
    {260, "SMTP Client not started - Couldn't Bind Socket.\nError: %.100s\nPlease contact your distributor for help"},
    {261, "SMTP Client not started - Couldn't connect to any designated servers.\nError:%.100s\nPlease check the connection and Out Mail Server configurations."},
    {262, "QELTA - Router problem"},
    {263, "The mailbox (%.100s) which should receive notifications about \nunknown mail receipients is undefined!\nError messages have been temporarily re-routed to the default user."},
    {264, "Local Distribute to %.100s Failed\nError: %.100s\n"},
    {268, "In:%d-Out:%d"},
    {270, "1.2.5"},
    {271, "The QELTA POP3 Client \"%.100s\"(%d) Encountered a file error reading the UIDL storage file.\n \nEntry number %d\nThe file has not been read, and has been backed up to:\n%.200s\nYou may receive duplicated messages as a result of this.\nPlease contact your dealer and inform them of this message.\n"},
    {272, "The QELTA POP3 Client \"%.100s\"(%d) Encountered a memory error reading the UIDL storage file.\n \nEntry number %d\nThe file has not been read, and has been backed up to:\n%.200s\nYou may receive duplicated messages as a result of this.\nPlease contact your dealer and inform them of this message.\n"},
    {273, "The QELTA POP3 Client \"%.100s\"(%d) Encountered a file error opening the UIDL storage file.\nError Code - %.100s\nThe file has not been read, and you may receive duplicated messages as a result of this.\nPlease contact your dealer and inform them of this message.\n"},
    {275, "An External Autoresponder had an unrecognised UserID - \"%.100s\"\nFilename - %.100s"},
    {277, "Failed to create SMTP Forwarding Queue File\nFile:\"%.255s\"\nError: \"%.100s\"\n\n"},
    {278, "The QELTA POP3 Client \"%.100s\" (%d) encountered a problem initialising the RPA authentication protocol.\nPlease check you have all the necessary RPA software installed.\nContact your Internet provider for assistance."},
    {279, "QELTA - FILE TRANSFER Client problem"},
    {280, "The QELTA File Transfer client \"%.100s\" (%d) can't find\nuser \"%.100s\" in the current user list.\nPlease refresh the user list for this transfer client by viewing it in\nthe QELTA properties."},
    {287, "The QELTA File Transfer client \"%.100s\" (%d) encountered a problem creating the remote\nfile \"%.300s\" or copying the local data to it.\nThe error was %.100s\n"},
    {990, "A failure report (%.100s) could not be delivered: no mailbox can take it.\nPlease check the DefaultUser and UnknownErrorsTo settings."},
    {991, "QELTA - Mailbox store problem"},
    {992, "The message number file %.300s was damaged (%llu bytes).\nIt has been rebuilt: numbering continues at %u, above every message in the mailboxes."},
    {1800, "QELTA - Housekeeper problem"},
    {1801, "The housekeeper could not process the queue file\n%.300s\nafter %d attempts. It has been put aside as\n%.300s\nso that the rest of its queue is not held up."},
    {1802, "The summary log %.300s could not be rotated:\n%.100s\nToday's usage summary may be missing or incomplete."},
};

constexpr bool SortedById() {
  for (size_t i = 1; i < std::size(kEntries); ++i)
    if (kEntries[i - 1].id >= kEntries[i].id) return false;
  return true;
}
static_assert(SortedById(), "string table must be sorted by id");
}  // namespace

const char* StringTableText(uint32_t id) {
  auto it = std::lower_bound(std::begin(kEntries), std::end(kEntries), id,
                             [](const Entry& e, uint32_t wanted) { return e.id < wanted; });
  return (it != std::end(kEntries) && it->id == id) ? it->text : nullptr;
}

}  // namespace qelta
