// KeyInput - raw terminal reads, restored after every key.
#include "service/KeyInput.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace qelta {

// Takes one byte from standard input, switching a terminal to unbuffered, silent input just for
// that read; the two question loops call it until a key decides.
int ReadKey() {
    termios saved{};
    const bool tty = ::isatty(0) == 1 && ::tcgetattr(0, &saved) == 0;
    if (tty) {
        termios raw = saved;
        raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        ::tcsetattr(0, TCSANOW, &raw);
    }
    // Unsigned, so byte 0xFF comes back as 255 and not as kKeyEnd (-1).
    unsigned char c = 0;
    ssize_t n;
    // Without the retry, a signal during the read would count as end of input and answer no.
    do {
        n = ::read(0, &c, 1);
    } while (n < 0 && errno == EINTR);
    if (tty) ::tcsetattr(0, TCSANOW, &saved);
    return n == 1 ? c : kKeyEnd;
}

bool WaitYesOrEscape() {
    for (;;) {
        const int k = ReadKey();
        if (k == 'Y' || k == 'y') return true;
        if (k == kKeyEscape || k == kKeyEnd) return false;
    }
}

bool WaitYesOrNo() {
    for (;;) {
        const int k = ReadKey();
        if (k == 'Y' || k == 'y') return true;
        if (k == 'N' || k == 'n' || k == kKeyEnd) return false;
    }
}

}  // namespace qelta
