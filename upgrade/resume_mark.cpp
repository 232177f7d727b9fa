// SPDX-License-Identifier: MIT
#include "upgrade/resume_mark.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "os/root.h"
#include "os/unique_fd.h"
#include "package/crc32.h"

namespace fw::resume {
namespace {

constexpr const char *kMarkName = "fw_upgrade.mark";
constexpr const char *kHandoverName = "fw_upgrade.handover";
constexpr const char *kFirstLine = "fwupgrade upgrade in progress 1";
// A mark is a few short lines; anything longer is not one.
constexpr size_t kMarkLimit = 2048;

std::string directory_of(const std::string &package) {
    const size_t slash = package.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : package.substr(0, slash);
}

std::string name_of(const std::string &package) { return package.substr(package.rfind('/') + 1); }

std::string errno_text() { return std::strerror(errno); }

// A directory's entries reach the medium only once the directory itself
// is synced.
bool sync_dir(const std::string &dir) {
    UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return fd && ::fsync(fd.get()) == 0;
}

bool write_all(int fd, const char *bytes, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, bytes, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// The file's whole content into to, synced, through a file of its own that
// is renamed into place: a cut leaves either no file or the whole one.
bool write_synced(const std::string &to, const std::string &content, std::string &why) {
    const std::string part = to + ".part";
    UniqueFd fd(::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd) return why = part + ": " + errno_text(), false;
    if (!write_all(fd.get(), content.data(), content.size()) || ::fsync(fd.get()) != 0)
        return why = part + ": " + errno_text(), false;
    fd.reset();
    if (::rename(part.c_str(), to.c_str()) != 0) return why = to + ": " + errno_text(), false;
    if (!sync_dir(directory_of(to))) return why = directory_of(to) + ": " + errno_text(), false;
    return true;
}

bool read_small(const std::string &path, std::string &out) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return false;
    out.assign(kMarkLimit + 1, '\0');
    size_t got = 0;
    while (got < out.size()) {
        const ssize_t n = ::read(fd.get(), &out[got], out.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    out.resize(got);
    return got <= kMarkLimit;
}

uint32_t crc_of(const std::string &text) {
    return fw::crc::active()(0xFFFFFFFFu, reinterpret_cast<const uint8_t *>(text.data()), text.size());
}

std::string mark_body(const PackageId &id) {
    char numbers[96];
    std::snprintf(numbers, sizeof numbers, "size %" PRIu64 "\ncrc32 %08" PRIx32 "\n", id.size, id.crc);
    return std::string(kFirstLine) + "\npackage " + id.name + "\n" + numbers;
}

// The mark's own check line, over everything before it: a mark cut short
// or half old, half new has none that fits.
std::string with_check(const std::string &body) {
    char check[32];
    std::snprintf(check, sizeof check, "check %08" PRIx32 "\n", crc_of(body));
    return body + check;
}

// The body of a whole mark, or "" for a torn or foreign one.
std::string whole_body(const std::string &text) {
    const size_t at = text.rfind("check ");
    if (at == std::string::npos || (at > 0 && text[at - 1] != '\n')) return "";
    const std::string body = text.substr(0, at);
    if (body.compare(0, std::strlen(kFirstLine), kFirstLine) != 0) return "";
    return with_check(body) == text ? body : "";
}

std::string field(const std::string &body, const std::string &key) {
    const std::string head = "\n" + key + " ";
    const size_t at = body.find(head);
    if (at == std::string::npos) return "";
    const size_t from = at + head.size();
    return body.substr(from, body.find('\n', from) - from);
}

// A device path as one file name in the hand-over directory.
std::string card_name(const char *file) {
    std::string name = file[0] == '/' ? file + 1 : file;
    for (char &c : name)
        if (c == '/') c = '+';
    return name;
}

bool exists(const std::string &path) { return ::access(path.c_str(), F_OK) == 0; }

bool copy_synced(const std::string &from, const std::string &to, std::string &why) {
    UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in) return why = from + ": " + errno_text(), false;
    std::string content;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(in.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return why = from + ": " + errno_text(), false;
        if (n == 0) break;
        content.append(buf, static_cast<size_t>(n));
    }
    return write_synced(to, content, why);
}

void make_parents(const std::string &path) {
    for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1))
        ::mkdir(path.substr(0, at).c_str(), 0755);
}

}  // namespace

bool identify(const std::string &package, PackageId &id, std::string &why) {
    UniqueFd fd(::open(package.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return why = package + ": " + errno_text(), false;
    id.name = name_of(package);
    id.size = 0;
    uint32_t reg = 0xFFFFFFFFu;
    const crc::UpdateFn update = crc::active();
    std::vector<uint8_t> buf(1 << 20);
    for (;;) {
        const ssize_t n = ::read(fd.get(), buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return why = package + ": " + errno_text(), false;
        if (n == 0) break;
        reg = update(reg, buf.data(), static_cast<size_t>(n));
        id.size += static_cast<uint64_t>(n);
    }
    id.crc = reg;
    return true;
}

std::string mark_path(const std::string &package) { return directory_of(package) + "/" + kMarkName; }
std::string handover_dir(const std::string &package) { return directory_of(package) + "/" + kHandoverName; }

MarkState read_mark(const std::string &package, const PackageId &id) {
    std::string text;
    const std::string path = mark_path(package);
    if (!exists(path)) return MarkState::none;
    if (!read_small(path, text)) return MarkState::other;
    const std::string body = whole_body(text);
    return !body.empty() && body == mark_body(id) ? MarkState::matches : MarkState::other;
}

std::string marked_name(const std::string &dir) {
    std::string text;
    if (!read_small(dir + "/" + kMarkName, text)) return "";
    const std::string body = whole_body(text);
    return body.empty() ? "" : field(body, "package");
}

bool write_mark(const std::string &package, const PackageId &id, std::string &why) {
    return write_synced(mark_path(package), with_check(mark_body(id)), why);
}

void clear_handover(const std::string &package) {
    const std::string dir = handover_dir(package);
    if (DIR *d = ::opendir(dir.c_str())) {
        while (const dirent *e = ::readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                ::unlink((dir + "/" + e->d_name).c_str());
        ::closedir(d);
        ::rmdir(dir.c_str());
        sync_dir(directory_of(package));
    }
}

bool clear_mark(const std::string &package, std::string &why) {
    const std::string mark = mark_path(package);
    // The mark goes first: without it the hand-over is never taken.
    if (::unlink(mark.c_str()) != 0 && errno != ENOENT) return why = mark + ": " + errno_text(), false;
    if (!sync_dir(directory_of(package))) return why = directory_of(package) + ": " + errno_text(), false;
    clear_handover(package);
    if (exists(handover_dir(package))) return why = handover_dir(package) + ": not removed", false;
    return true;
}

bool save_handover(const std::string &package, const char *const *files, size_t count, std::string &why) {
    const std::string dir = handover_dir(package);
    for (size_t i = 0; i < count; ++i) {
        const std::string ram = rooted(files[i]);
        const std::string card = dir + "/" + card_name(files[i]);
        if (!exists(ram) || exists(card)) continue;
        if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return why = dir + ": " + errno_text(), false;
        if (!copy_synced(ram, card, why)) return false;
    }
    return true;
}

std::string handover_copy(const std::string &package, const char *device_path) {
    return handover_dir(package) + "/" + card_name(device_path);
}

void restore_handover(const std::string &package, const char *const *files, size_t count) {
    const std::string dir = handover_dir(package);
    for (size_t i = 0; i < count; ++i) {
        const std::string ram = rooted(files[i]);
        const std::string card = dir + "/" + card_name(files[i]);
        if (exists(ram) || !exists(card)) continue;
        make_parents(ram);
        std::string why;
        copy_synced(card, ram, why);
    }
}

}  // namespace fw::resume
