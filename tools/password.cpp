// SPDX-License-Identifier: MIT
#include "tools/password.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <termios.h>
#include <unistd.h>

#include "os/unique_fd.h"

#ifdef FW_HAVE_SIGNATURES
#include <sodium.h>
#endif

namespace fwtool {

// Reads a password from a file, an environment variable or the terminal into one fixed buffer.
// Each source collects raw bytes and hands them to the same line cutter, which applies the length
// limit and replaces any earlier password; the source then overwrites its own copy. For the
// terminal, echo is off for the lifetime of one object, whose settings live in file-level
// variables so that a signal handler can reach them.
void Password::wipe(void *p, size_t n) {
#ifdef FW_HAVE_SIGNATURES
    sodium_memzero(p, n);
#else
    // The compiler may drop ordinary writes to memory that is not read again; writes through a
    // volatile pointer must be carried out.
    volatile char *v = static_cast<volatile char *>(p);
    while (n-- > 0) *v++ = 0;
#endif
}

Password::~Password() { wipe(buf_, sizeof buf_); }

bool Password::take_line(const char *text, size_t n, const std::string &source, std::string &error) {
    // Only the first line counts: "abc\r\ndef" stops at the newline with len 4, and dropping the
    // "\r" leaves "abc". An empty line is accepted as an empty password.
    size_t len = 0;
    while (len < n && text[len] != '\n' && text[len] != '\0') ++len;
    if (len > 0 && text[len - 1] == '\r') --len;
    // The longest password taken is kMax - 1 bytes, and the number in the message must agree with
    // that. A refusal leaves the earlier password in place.
    if (len >= kMax) return error = source + ": the password is longer than 1023 bytes", false;
    wipe(buf_, sizeof buf_);
    std::memcpy(buf_, text, len);
    size_ = len;
    return true;
}

bool Password::from_file(const std::string &path, std::string &error) {
    fw::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return error = path + ": " + std::strerror(errno), false;
    // Two bytes over kMax leave room for "\r\n" after the longest password, and a line that fills
    // the buffer is still long enough to be refused, not cut short.
    char text[kMax + 2];
    size_t got = 0;
    while (got < sizeof text) {
        const ssize_t n = ::read(fd.get(), text + got, sizeof text - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            wipe(text, sizeof text);
            return error = path + ": " + std::strerror(errno), false;
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
        // Stopping at the newline avoids waiting on a pipe that stays open after the line.
        if (std::memchr(text, '\n', got)) break;
    }
    const bool ok = take_line(text, got, path, error);
    wipe(text, sizeof text);
    return ok;
}

bool Password::from_environment(const std::string &name, std::string &error) {
    char *value = std::getenv(name.c_str());
    if (value == nullptr) return error = "the environment variable " + name + " is not set", false;
    const size_t n = std::strlen(value);
    const bool ok = take_line(value, n, "the environment variable " + name, error);
    // getenv points into the process's own environment, so this empties the variable itself: a
    // later call finds it set but empty, and so does a child process that inherits it.
    wipe(value, n);
    return ok;
}

namespace {

// While echo is off, a signal that ends the program turns it back on
// first: an interrupted prompt must not leave the terminal silent.
int quiet_tty = -1;
// A handler receives only the signal number, so these have to be globals, and just one EchoOff may
// exist at a time.
struct termios loud_settings;

void restore_echo_and_die(int sig) {
    // Echo comes back first; then the default action is restored and the signal raised again, so
    // the parent process sees a death by that signal.
    if (quiet_tty >= 0) ::tcsetattr(quiet_tty, TCSAFLUSH, &loud_settings);
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

class EchoOff {
public:
    EchoOff(int fd, const struct termios &saved) {
        // Both globals are filled before the handlers go in, so a signal arriving at once finds
        // valid settings.
        loud_settings = saved;
        quiet_tty = fd;
        struct sigaction sa;
        std::memset(&sa, 0, sizeof sa);
        sa.sa_handler = restore_echo_and_die;
        sigemptyset(&sa.sa_mask);
        for (size_t i = 0; i < kSignals; ++i) ::sigaction(kSignal[i], &sa, &old_[i]);
        struct termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // Shows the newline typed at the end although other echo is off, so later output starts on
        // a fresh line.
        quiet.c_lflag |= ECHONL;
        ::tcsetattr(fd, TCSAFLUSH, &quiet);
    }
    ~EchoOff() {
        ::tcsetattr(quiet_tty, TCSAFLUSH, &loud_settings);
        // Cleared after echo is back but before the old handlers return, so a signal in between
        // leaves the terminal audible.
        quiet_tty = -1;
        for (size_t i = 0; i < kSignals; ++i) ::sigaction(kSignal[i], &old_[i], nullptr);
    }
    EchoOff(const EchoOff &) = delete;
    EchoOff &operator=(const EchoOff &) = delete;

private:
    static constexpr int kSignal[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
    static constexpr size_t kSignals = sizeof kSignal / sizeof kSignal[0];
    struct sigaction old_[kSignals];
};

}  // namespace

bool Password::from_terminal(const std::string &prompt, std::string &error) {
    // The terminal is opened directly, so the prompt works even when standard input is a pipe or a
    // file.
    fw::UniqueFd tty(::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY));
    if (!tty)
        return error = std::string("no terminal to ask for the password on (/dev/tty: ") + std::strerror(errno) +
                       "): give --password-file FILE or --password-env NAME",
               false;
    struct termios saved;
    std::unique_ptr<EchoOff> echo_off;
    if (::tcgetattr(tty.get(), &saved) == 0) echo_off.reset(new EchoOff(tty.get(), saved));
    if (::write(tty.get(), prompt.data(), prompt.size()) < 0) {
        // The prompt is a courtesy; the password is read all the same.
    }
    // One byte over kMax, so an overlong line reaches take_line with at least kMax bytes, even
    // after a "\r" is dropped, and is refused.
    char text[kMax + 1];
    size_t got = 0;
    bool read_failed = false;
    while (got < sizeof text) {
        char c;
        const ssize_t n = ::read(tty.get(), &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) read_failed = true;
        if (n <= 0 || c == '\n') break;
        text[got++] = c;
    }
    // The settings go back through tty's descriptor, so this has to happen while tty is open.
    echo_off.reset();
    const bool ok = !read_failed && take_line(text, got, "the terminal", error);
    if (read_failed) error = "the password could not be read from the terminal";
    wipe(text, sizeof text);
    return ok;
}

}  // namespace fwtool
