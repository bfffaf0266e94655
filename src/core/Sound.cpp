// Sound - the sound events of start, shutdown, connect, disconnect and logon.
//
// The sound file of an event is the default value of its ".current" key in
// the current user's part of the store. It is played by the command in
// $QELTA_SOUND_PLAYER (words separated by blanks, the file name appended),
// started without a shell and not waited for; without that command or a
// file nothing is played and nothing is reported.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/Log.h"
#include "core/Settings.h"
#include "platform/ErrorCode.h"
#include "platform/Registry.h"

extern char** environ;

namespace qelta {

namespace {

constexpr size_t kSoundFileSize = 260;

std::string SoundFileOf(const char* eventName) {
    char key[160];
    std::snprintf(key, sizeof key,
                  "HKEY_CURRENT_USER\\AppEvents\\Schemes\\Apps\\QELTA\\%.50s\\.current", eventName);
    RegistryTree tree;
    if (!ProfileRegistry().Load(tree)) return {};
    std::string file;
    if (!tree.GetString(key, "", file)) return {};
    if (file.size() > kSoundFileSize - 1) file.resize(kSoundFileSize - 1);
    return file;
}

void Play(const std::string& player, const std::string& file) {
    std::vector<std::string> words;
    std::istringstream in(player);
    for (std::string w; in >> w;) words.push_back(w);
    if (words.empty()) return;
    words.push_back(file);
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int fd = 0; fd <= 2; ++fd) {
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    }
    // The server blocks SIGTERM and SIGINT in every thread to read them from
    // a signalfd; the player must not inherit that, or it could not be stopped.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return;
    // Not waited for by the caller; a small thread reaps the player.
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

}  // namespace

void PlaySoundEvent(const char* eventName) {
    if (eventName == nullptr) return;
    LastErrorKeeper keep;
    int savedErrno = errno;
    const char* player = std::getenv("QELTA_SOUND_PLAYER");
    if (player != nullptr && *player != '\0') {
        std::string file = SoundFileOf(eventName);
        if (!file.empty()) Play(player, file);
    }
    errno = savedErrno;
}

}  // namespace qelta
