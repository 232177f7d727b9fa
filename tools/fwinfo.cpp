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
#include <unistd.h>
#include <vector>

#include "os/unique_fd.h"

#include "tools/command_line.h"
#include "tools/fwinfo_report.h"
#include "tools/json.h"
#include "tools/signal_cleanup.h"

namespace {

const char kUsage[] =
    "usage: fwinfo [--project P] [--crc] [--no-progress] [--progress] [--device DIR] [--json]\n"
    "              [--key KEY]... PACKAGE...\n"
    "Prints each package's header and image directory (sizes, offsets, markers and\n"
    "CRCs with ok/wrong), runs the module's verification and says what the recovery\n"
    "would do with the package: flash image 0 (the kernel), or refuse it (result -3)\n"
    "when entry 0 is empty, not right behind the directory or not inside the file.\n"
    "A PACKAGE of \"-\" is read from standard input.\n"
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

// Standard input copied to a temporary file.
struct StdinSpool {
    std::string path;
    int slot = -1;
    bool fill(std::string &error) {
        const char *tmp = std::getenv("TMPDIR");
        std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/fwinfo-XXXXXX";
        fwtool::install_signal_cleanup();
        fw::UniqueFd fd(::mkostemp(&tmpl[0], O_CLOEXEC));
        if (!fd) return error = tmpl + ": " + std::strerror(errno), false;
        path = tmpl;
        slot = fwtool::remove_on_signal(path);
        char buf[1 << 16];
        for (;;) {
            const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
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
    ~StdinSpool() {
        if (path.empty()) return;
        ::unlink(path.c_str());
        fwtool::forget_on_signal(slot);
    }
};

}  // namespace

int main(int argc, char **argv) {
    fw::tools::FwinfoOptions options;
    options.show_progress = ::isatty(STDERR_FILENO) == 1;
    bool json = false;
    std::vector<std::string> packages;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "-h" || a == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (fwtool::is_version_option(argv[i])) {
            fwtool::print_version("fwinfo");
            return 0;
        } else if (a == "--project") {
            if (i + 1 >= argc) return fwtool::usage_error("fwinfo", "--project needs a value");
            options.project = argv[++i];
            options.have_project = true;
        } else if (a == "--key") {
            if (i + 1 >= argc) return fwtool::usage_error("fwinfo", "--key needs a public key file");
            options.keys.push_back(argv[++i]);
        } else if (a == "--crc") {
            options.check_crc = true;
        } else if (a == "--no-progress") {
            options.progress_mode = false;
        } else if (a == "--progress") {
            options.show_progress = true;
        } else if (a == "--json") {
            json = true;
        } else if (a == "--device") {
            if (i + 1 >= argc) return fwtool::usage_error("fwinfo", "--device needs a directory");
            options.device = argv[++i];
        } else if (a == "--") {
            for (++i; i < argc; ++i) packages.push_back(argv[i]);
        } else if (a.size() > 1 && a[0] == '-') {
            return fwtool::usage_error("fwinfo", "unknown option " + a);
        } else {
            packages.push_back(a);
        }
    }
    if (packages.empty()) return fwtool::usage_error("fwinfo", "no package given");
    if (std::count(packages.begin(), packages.end(), "-") > 1)
        return fwtool::usage_error("fwinfo", "standard input (-) can be given once");
    // "-": the package from standard input, spooled to a file since the
    // module reads by path; removed afterwards, also on SIGINT or SIGTERM.
    StdinSpool spool;
    if (std::count(packages.begin(), packages.end(), "-") == 1) {
        std::string error;
        if (!spool.fill(error)) {
            std::fprintf(stderr, "fwinfo: standard input: %s\n", error.c_str());
            return 1;
        }
    }

    int status = 0;
    fwtool::JsonWriter j;
    if (json) j.begin_array();
    for (const std::string &p : packages) {
        options.package = p == "-" ? spool.path : p;
        // JSON keeps standard output for the document alone.
        if (json) options.show_progress = false;
        fw::tools::PackageReport r = fw::tools::inspect_package(options);
        if (p == "-") r.path = "standard input";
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
