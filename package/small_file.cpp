// SPDX-License-Identifier: MIT
#include "package/small_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "os/unique_fd.h"

namespace fw {
namespace {

// Called once S_ISREG has failed; the last line takes the types not named above it.
const char *kind_of(mode_t mode) {
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a plain file";
}

}  // namespace

bool read_regular_file(const std::string &path, size_t max, std::string &out, std::string &cause) {
    out.clear();
    // O_NONBLOCK: a FIFO must not hang the open; it is refused below.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat st;
    // The open descriptor is examined, not the path, so the file judged is the very one read
    // below, even if the path is replaced meanwhile.
    if (!fd || ::fstat(fd.get(), &st) != 0) {
        cause = path + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        cause = path + ": not a regular file (" + kind_of(st.st_mode) + ")";
        return false;
    }
    // A file of exactly max bytes is accepted.
    if (static_cast<uint64_t>(st.st_size) > max) {
        cause = path + ": " + std::to_string(st.st_size) + " bytes, longer than such a file can be (at most " +
                std::to_string(max) + ")";
        return false;
    }
    // The size is fixed here: bytes appended later are not read, and a file that shrinks ends in
    // "cut short". An empty file skips the loop and succeeds with an empty out.
    out.assign(static_cast<size_t>(st.st_size), '\0');
    for (size_t got = 0; got < out.size();) {
        const ssize_t n = ::read(fd.get(), &out[got], out.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            cause = path + ": " + (n < 0 ? std::strerror(errno) : "cut short while reading");
            out.clear();
            return false;
        }
        // A read may return fewer bytes than asked for, so the next one goes on from where this
        // one ended.
        got += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace fw
