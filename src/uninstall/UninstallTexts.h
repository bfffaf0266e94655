// UninstallTexts - every text qeltaremove prints, in one table.
//
// The captions, labels, status lines and final messages are the
// uninstaller's own and kept byte for byte; the rest says what the terminal
// form and Linux add (switches, refusals, the confirmation).
#pragma once

namespace qelta::uninstall_texts {

// Supplies the uninstaller's wording as compile-time character arrays, some plain and some printf
// formats. A format's conversions fix the number, order and type of the arguments its caller
// passes, so changing one means changing the call as well. Captions, labels and status lines carry
// no line end, while most of the complete messages bring their own.
inline constexpr char kCaption[] = "QELTA Uninstaller";
inline constexpr char kOptionsTitle[] = "Uninstall Options";
inline constexpr char kProgressTitle[] = "QELTA Uninstall Progress";

// The six check boxes, in bit order.
inline constexpr char kRemoveSoftware[] = "Remove Software";
inline constexpr char kRemoveRegistry[] = "Remove Registry Settings";
// Covers more than its label says: by the usage text, archived message files go with the logs.
inline constexpr char kRemoveLogs[] = "Remove Logs";
// Includes users, mappings, the schedule, UIDL and list configuration, so clearing this option
// keeps the accounts for a later install.
inline constexpr char kRemoveConfig[] = "Remove Configuration Files";
// Digest material counts as pending too, beside queued and waiting messages.
inline constexpr char kRemovePending[] = "Remove Pending Messages";
inline constexpr char kRemoveCustom[] = "Remove Customized Files";

// Status lines of the progress window.
inline constexpr char kStatusService[] = "Removing Service";
inline constexpr char kStatusClosing[] = "Closing QELTA";
inline constexpr char kStatusWaiting[] = "Waiting for QELTA to Close";
inline constexpr char kStatusRegistry[] = "Cleaning Registry";
inline constexpr char kStatusFiles[] = "Deleting Files";
// "Deleting Shortcuts" in the original: here the installed programs go.
inline constexpr char kStatusPrograms[] = "Deleting Programs";

inline constexpr char kSucceeded[] = "QELTA has been successfully uninstalled\n";
// Two lines, and unlike kSucceeded no line end after the last one.
inline constexpr char kNotSucceeded[] =
    "QELTA has not been successfully uninstalled\nSome files could not be deleted.";

// The terminal form.
inline constexpr char kUsage[] =
    "Usage: qeltaremove [/REG:profile] [--yes] [--keep-software] [--keep-registry]\n"
    "                   [--keep-logs] [--keep-config] [--keep-pending] [--keep-custom]\n"
    "\n"
    "Removes QELTA: stops and removes the service, shuts the running server down and\n"
    "deletes the chosen kinds of files from the base directory, the mailboxes and the\n"
    "lists. Each option is asked (Enter keeps the value shown); --yes asks nothing and\n"
    "uses the options as the switches leave them (all six unless kept).\n"
    "\n"
    "  --keep-software  keep the programs (qelta, qeltasvc, qeltawiz, qeltaremove)\n"
    "  --keep-registry  keep the profile's settings in the registry file\n"
    "  --keep-logs      keep log files and archived message files\n"
    "  --keep-config    keep users, mappings, schedule, UIDL and list configuration\n"
    "  --keep-pending   keep queued and waiting messages and digest material\n"
    "  --keep-custom    keep download rules, autoresponder, user information and list texts\n"
    "  --yes            no questions and no confirmation (for scripts)\n"
    "  /REG:name        remove the profile \"name\" instead of \"QELTA\"\n";
inline constexpr char kBadWord[] = "qeltaremove: unknown switch \"%s\" (--help shows them)\n";
// The precision bounds what is echoed: a name of 200 characters prints its first 60, still enough
// to show that it exceeds the limit of 50.
inline constexpr char kBadProfile[] =
    "qeltaremove: \"/REG:%.60s\" - a profile name is 1 to 50 printable characters without / or \\ "
    "and does not begin with \".\"\n";
inline constexpr char kCannotRead[] = "qeltaremove: cannot read the registry file %s - %u\n";
// The second %s completes the phrase "is ...", so it takes a reason worded to fit there, not a
// full sentence.
inline constexpr char kRefused[] =
    "qeltaremove: the base directory %s is %s: nothing was removed.\n"
    "Set BasePath of the profile to QELTA's own directory, then try again.\n";

// The fourth %s directly follows the directory without a space. It is the place for kBaseMissing,
// which brings its own leading space, or for an empty string.
inline constexpr char kProfileLine[] = "Profile %s, registry file %s\nBase directory %s%s\n";
inline constexpr char kBaseMissing[] = " (does not exist)";
// Label first, then the value that Enter keeps.
inline constexpr char kQuestion[] = "%s [%s]: ";
inline constexpr char kYesNo[] = "Please answer y or n.\n";
// The capital N marks "no" as the default, unlike the option questions, where Enter keeps the
// value shown.
inline constexpr char kConfirm[] = "Uninstall QELTA now with these options? [y/N]: ";
inline constexpr char kCancelled[] = "Uninstall cancelled: nothing was removed.\n";

inline constexpr char kServiceSlow[] = "qeltasvc did not end within %u seconds\n";
// Says "nothing more" because the service is removed before the server is asked to close; the
// registry, files and programs come after the wait.
inline constexpr char kNotClosed[] =
    "QELTA did not close within %u seconds: nothing more was removed.\n"
    "Stop it (qelta /SHUTDOWN) and run qeltaremove again.\n";
// The number is printed with %u, so the argument must be an unsigned int.
inline constexpr char kCannotDelete[] = "Cannot delete %s - %u\n";
inline constexpr char kRegistryError[] = "Cannot clean the registry file %s - %u\n";
inline constexpr char kRegistryFileRemoved[] = "The registry file %s held nothing else: removed\n";
inline constexpr char kPackagedPrograms[] =
    "The programs in %s belong to the Debian package qelta: remove them with "
    "\"apt purge qelta\"\n";
inline constexpr char kBuildDirectory[] =
    "The programs in %s are a build directory's: they are not removed\n";

}  // namespace qelta::uninstall_texts
