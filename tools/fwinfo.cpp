// SPDX-License-Identifier: MIT
// fwinfo: prints firmware packages' headers and image directories and
// checks them with the module's own verification.
//
//   fwinfo [--project P] [--crc] [--no-progress] [--progress] [--device DIR] [--json] [--key KEY]...
//          PACKAGE...
//
// Exit status 0 when no fault was found in any package (magic, image
// count, offsets, markers, the recovery's test of entry 0, the module's
// verification and, unless
// --no-progress is given without --crc, the CRCs; with --key, the
// signature), 1 when a package is not sound or not signed by a given key,
// 2 for a usage error. Only a run that checked the CRCs calls a
// package sound.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "os/unique_fd.h"
#include "package/printable_text.h"

#include "tools/fwinfo_report.h"
#include "tools/json.h"
#include "tools/options.h"
#include "tools/signal_cleanup.h"

namespace {

const char kUsage[] =
    "usage: fwinfo [--project P] [--crc] [--no-progress] [--progress] [--device DIR] [--json]\n"
    "              [--key KEY]... PACKAGE...\n"
    "Prints each package's header and image directory (sizes, offsets, markers and\n"
    "CRCs with ok/wrong), runs the module's verification and says what the recovery\n"
    "would do with the package: flash image 0 (the kernel), or refuse it (result -3)\n"
    "when entry 0 is empty, not right behind the directory or not inside the file.\n"
    "A PACKAGE of \"-\" is read from standard input; a PACKAGE that is a FIFO is read\n"
    "from it. Each package is read once: the verification's read gives the CRCs and,\n"
    "with --key, the signature's hash too.\n"
    "  --project P    also require the package's project to be P\n"
    "  --crc          compute each image's CRC at its offset and show ok/wrong (also the\n"
    "                 default, since progress mode verifies the CRCs)\n"
    "  --no-progress  verify without progress mode: markers only, no display; the CRCs\n"
    "                 are then not checked unless --crc is given\n"
    "  --progress     show the verification's progress display on stderr (by default\n"
    "                 only when stderr is a terminal)\n"
    "  --device DIR   also run the upgrade's preflight against the simulated device\n"
    "                 laid out in DIR (fwsim --root DIR): every image's length and\n"
    "                 kind against its partition there; nothing is written\n"
    "  --json         print one JSON array with an object per package: every header\n"
    "                 field, every entry and every check with its verdict\n"
    "  --key KEY      also check the package's signature (PACKAGE.minisig beside it)\n"
    "                 against the minisign public key KEY; may be repeated (any of\n"
    "                 them will do). Shows the verdict, the signing key's id and the\n"
    "                 trusted comment; a missing or bad signature is a fault\n"
    "  -h, --help     this text\n"
    "  --version      the program's version\n"
    "Texts of the package (header fields, the file name) are printed as they are when\n"
    "they are UTF-8; control bytes and bytes of no UTF-8 character are \\xNN, and in\n"
    "the quoted header fields '\"' is \\x22 and a backslash is doubled. In --json,\n"
    "strings are UTF-8 with U+FFFD for such bytes and \"<name>_hex\" beside them\n"
    "(share/doc/fwupgrade/json.md).\n"
    "Exit status: 0 no fault found (sound packages when the CRCs were checked),\n"
    "1 a package is not sound, cannot be read or (--key) is not signed by a given\n"
    "key, 2 usage error.\n";

// Standard input, or a FIFO, copied to a temporary file: the module reads
// a package by its path and takes its size from the file, and a pipe can
// be read only once.
struct Spool {
    std::string path;
    int slot = -1;
    bool fill(int from, std::string &error) {
        const char *tmp = std::getenv("TMPDIR");
        std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/fwinfo-XXXXXX";
        fwtool::install_signal_cleanup();
        fw::UniqueFd fd(::mkostemp(&tmpl[0], O_CLOEXEC));
        if (!fd) return error = tmpl + ": " + std::strerror(errno), false;
        path = tmpl;
        slot = fwtool::remove_on_signal(path);
        char buf[1 << 16];
        for (;;) {
            const ssize_t n = ::read(from, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return error = std::strerror(errno), false;
            if (n == 0) break;
            for (ssize_t done = 0; done < n;) {
                const ssize_t w = ::write(fd.get(), buf + done, static_cast<size_t>(n - done));
                if (w < 0 && errno == EINTR) continue;
                if (w <= 0) return error = path + ": " + std::strerror(errno), false;
                done += w;
            }
        }
        return fd.reset() == 0 || (error = path + ": " + std::strerror(errno), false);
    }
    // The signature beside the FIFO (PACKAGE.minisig), linked beside the
    // copy, where --key looks for it.
    void link_signature(const std::string &package) {
        char *abs = ::realpath((package + ".minisig").c_str(), nullptr);
        if (abs == nullptr) return;
        const std::string link = path + ".minisig";
        if (::symlink(abs, link.c_str()) == 0) {
            signature = link;
            signature_slot = fwtool::remove_on_signal(signature);
        }
        std::free(abs);
    }
    ~Spool() {
        if (!signature.empty()) {
            ::unlink(signature.c_str());
            fwtool::forget_on_signal(signature_slot);
        }
        if (path.empty()) return;
        ::unlink(path.c_str());
        fwtool::forget_on_signal(slot);
    }
    std::string signature;
    int signature_slot = -1;
};

// Every spelling of from in text as to.
void rename_in(std::string &text, const std::string &from, const std::string &to) {
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
}

}  // namespace

int main(int argc, char **argv) {
    fw::tools::FwinfoOptions options;
    options.show_progress = ::isatty(STDERR_FILENO) == 1;
    bool json = false;
    std::vector<std::string> packages;
    const std::vector<fwtool::Option> table = {
        fwtool::with_value("--project",
                           [&](const std::string &v) {
                               options.project = v;
                               options.have_project = true;
                               return std::string();
                           }),
        fwtool::list("--key", options.keys),
        fwtool::flag("--crc", options.check_crc),
        fwtool::action("--no-progress",
                       [&] {
                           options.progress_mode = false;
                           return std::string();
                       }),
        fwtool::flag("--progress", options.show_progress),
        fwtool::flag("--json", json),
        fwtool::text("--device", options.device),
    };
    const fwtool::Program program{"fwinfo", [] { std::fputs(kUsage, stdout); }};
    if (const auto end = fwtool::parse_options(program, table, fwtool::arguments(argc, argv), packages)) return *end;
    if (packages.empty()) return fwtool::usage_error("fwinfo", "no package given");
    if (std::count(packages.begin(), packages.end(), "-") > 1)
        return fwtool::usage_error("fwinfo", "standard input (-) can be given once");
    int status = 0;
    fwtool::JsonWriter j;
    if (json) j.begin_array();
    for (const std::string &p : packages) {
        // "-" or a FIFO: the package spooled to a file; removed afterwards,
        // also on SIGINT or SIGTERM.
        Spool spool;
        struct stat st;
        const bool from_stdin = p == "-";
        const bool from_fifo = !from_stdin && ::stat(p.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
        if (from_stdin || from_fifo) {
            std::string error;
            fw::UniqueFd fifo(from_fifo ? ::open(p.c_str(), O_RDONLY | O_CLOEXEC) : -1);
            if (from_fifo && !fifo) error = std::strerror(errno);
            if (error.empty()) spool.fill(from_fifo ? fifo.get() : STDIN_FILENO, error);
            if (error.empty() && from_fifo && !options.keys.empty()) spool.link_signature(p);
            if (!error.empty()) {
                std::fprintf(stderr, "fwinfo: %s: %s\n", from_stdin ? "standard input" : fw::printable_text(p).c_str(),
                             error.c_str());
                status = 1;
                continue;
            }
        }
        options.package = spool.path.empty() ? p : spool.path;
        // JSON keeps standard output for the document alone.
        if (json) options.show_progress = false;
        fw::tools::PackageReport r = fw::tools::inspect_package(options);
        if (from_stdin)
            r.path = "standard input";
        else if (from_fifo)
            r.path = p;
        // The verification names the file it read: the spool, which is the
        // package the user named.
        if (!spool.path.empty()) {
            for (std::string &m : r.verify_messages) rename_in(m, spool.path, r.path);
            rename_in(r.signature.signature_path, spool.path, r.path);
            rename_in(r.signature.cause, spool.path, r.path);
        }
        if (json)
            fw::tools::add_json(j, r);
        else
            fw::tools::print_report(r, stdout);
        if (fw::tools::exit_status(r) != 0) status = 1;
    }
    if (json) {
        j.end_array();
        std::fputs(j.text().c_str(), stdout);
    }
    return status;
}
