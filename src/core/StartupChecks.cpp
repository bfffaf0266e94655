// StartupChecks - usage text, default base directory, base directory and
// descriptor limit.
#include "core/StartupChecks.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "core/InstallMarker.h"
#include "platform/FileSystem.h"

namespace qelta {

// Settles what the process needs from its surroundings before servers run: which directory holds
// its data, whether that directory can be used, and how many descriptors it may open.
// DefaultBasePath only computes a path and touches no disk; PrepareBasePath is the step that
// checks or creates a directory. Failures are handed back as a result, with nothing printed and no
// exit taken here, so the caller decides how to report them.
const char kUsageText[] =
    "Usage: qelta [--daemon] [--start] [/REG:profile] [control commands]\n"
    "\n"
    "Runs the QELTA mail server in the foreground; a second start on the same\n"
    "base directory hands its command line to the running server and exits (0\n"
    "when it was taken, non-zero when it was refused). A command for a running\n"
    "server when none runs is not sent and exits 3.\n"
    "\n"
    "  --daemon         run in the background once started (pid in\n"
    "                   <base>/QELTA.PID); start-up messages still show here\n"
    "  --start          start a server even when the line holds commands for a\n"
    "                   running one; it runs them once it has started\n"
    "  /REG:name        use the registry profile \"name\" (its own settings,\n"
    "                   base directory, lock and control socket)\n"
    "Control commands (each one word, any case):\n"
    "  /SHUTDOWN        shut the running server down\n"
    "  /STATUS          print the state, queues, polls and recent history\n"
    "  /RELOAD          read the registry file again (as SIGHUP does)\n"
    "  /ALL, /ALLPRIMARY, /PRIMARY, /CONN1 ... /CONN10\n"
    "                   connect and run a mail cycle on those connections\n"
    "  /OPTIONS, /SHOWICON, /HIDEICON, /QUIET, /TESTIN\n"
    "                   see the README\n"
    "  -h, --help       print this text and exit\n"
    "\n"
    "Environment:\n"
    "  QELTA_REGISTRY     the registry file (default /etc/qelta/qelta.reg for\n"
    "                     root, else ~/.config/qelta/qelta.reg)\n"
    "  QELTA_RUNTIME_DIR  where the lock and control socket live (default\n"
    "                     /run/qelta, $XDG_RUNTIME_DIR/qelta or /tmp/qelta-<uid>)\n"
    "  QELTA_PHONEBOOK    the dial-up phone book (default <base>/PHONEBK.TXT)\n"
    "  QELTA_TIME_OFFSET  seconds added to the clock (for tests)\n"
    "  QELTA_SOUND_PLAYER the program that plays sound events\n"
    "  QELTA_UNIT_DIR, QELTA_SYSTEMCTL  for the service wrapper\n";

// Matches the whole word, and only /HELP ignores case: "/help" counts, but "-H" and "/HELPME" do
// not.
bool IsHelpWord(const std::string& word) {
  return word == "-h" || word == "--help" || word == "/?" || strcasecmp(word.c_str(), "/HELP") == 0;
}

std::string DefaultBasePathFor(const char* xdgDataHome, const char* home, unsigned euid) {
  // Root is decided first, so neither environment variable can move its data directory.
  if (euid == 0) return "/var/lib/qelta";
  // XDG asks for an absolute path; a relative one is ignored.
  if (xdgDataHome != nullptr && *xdgDataHome == '/') return JoinPath(xdgDataHome, "qelta");
  // An empty HOME counts as unset. With no usable variable, user 1000 gets /var/tmp/qelta-1000,
  // and the number keeps users apart.
  if (home != nullptr && *home != '\0') return JoinPath(JoinPath(home, ".local/share"), "qelta");
  return "/var/tmp/qelta-" + std::to_string(euid);
}

std::string DefaultBasePath() {
  return DefaultBasePathFor(std::getenv("XDG_DATA_HOME"), std::getenv("HOME"), ::geteuid());
}

bool PrepareBasePath(const std::string& path, std::string& problem) {
  struct stat st {};
  // stat follows symbolic links, so a link to a directory is accepted as the base directory.
  if (::stat(path.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) {
      problem = "the base directory " + path + " is not a directory";
      return false;
    }
    // An empty directory becomes ours now: the service installer later
    // hands over only a directory that carries the marker.
    if (IsEmptyDirectory(path)) WriteInstallMarker(path);
    return true;
  }
  // errno still belongs to the stat call above; a call placed in between could overwrite it. Only
  // a missing path goes on to creation, while a refused permission, for example, is reported here.
  if (errno != ENOENT) {
    problem = "the base directory " + path + " cannot be used - " + std::strerror(errno);
    return false;
  }
  // Just the last path component is ever created: for /srv/a/b, /srv/a must already be there. A
  // mistyped BasePath therefore gives a message instead of a new directory tree.
  const std::string parent = DirName(path);
  struct stat pst {};
  if (::stat(parent.c_str(), &pst) != 0 || !S_ISDIR(pst.st_mode)) {
    problem = "the base directory " + path + " does not exist, nor does its parent " + parent +
              " - set BasePath in the registry file to a directory that can be made";
    return false;
  }
  // EEXIST is not a failure, because another process may have created the directory since the stat
  // call.
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    problem = "the base directory " + path + " cannot be made - " + std::strerror(errno);
    return false;
  }
  WriteInstallMarker(path);
  return true;
}

unsigned long long RaiseDescriptorLimit() {
  rlimit limit{};
  // Zero means the limit could not be read, not that no descriptors are allowed.
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur < limit.rlim_max) {
    // The change is made on a copy, so a refused setrlimit still returns the true limit. With soft
    // 1024 and hard 4096 the result is 4096, or 1024 when the raise is refused.
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return static_cast<unsigned long long>(limit.rlim_cur);
}

}  // namespace qelta
