// SPDX-License-Identifier: MIT
// fwpack: builds a firmware package from image files.
//
//   fwpack -o OUT [--magic ZEF|KLV3] [--user TEXT] [--proj TEXT] [--date TEXT]
//          IMAGE[:VERSION]...
//   fwpack -o OUT [...] --manifest FILE [--imagetab FILE]
//   fwpack -o OUT --sign KEY [--security-version N | --trusted-comment TEXT]
//          [--password-file FILE | --password-env NAME] [...]
//
// Writes the 64-byte header, one 24-byte directory entry per image (size,
// CRC, offset, per-image marker, version text) and the images back to back,
// in the order given. At most 15 images; texts must leave room for a NUL in
// their fields (user 7, proj 15, date 15, image version 7 characters); the
// whole package must stay addressable with 32-bit offsets. An argument that
// names an existing file is taken whole; otherwise the text after its last
// ':' is the image's version. The package is written to OUT.tmp and renamed
// into place, so a refused or failed run leaves no package behind; "-o -"
// builds it in a scratch file and then copies it to standard output. An
// output that is one of the inputs (also through OUT.tmp, a link or another
// spelling) or that exists and is not a regular file is refused. A
// manifest names each image, its file, version and compression (gzip and
// lzop run here, so the package carries the compressed bytes the device's
// partition table expects); with the device's image table the images take
// its order, and an image the manifest leaves out becomes an empty entry
// that keeps the later indices. Without the table they keep the manifest's
// order, and a manifest whose first image is not the kernel (uImage) is
// refused: fwpack cannot know the device's order, only that the recovery
// flashes entry 0 as the kernel. Compressed images are the same bytes on
// every run (tools/reproducible.h), and a run ended by SIGINT, SIGTERM or
// SIGPIPE leaves neither OUT.tmp nor its scratch folder behind. With
// --sign KEY, OUT.minisig (minisign's format, prehashed) is written beside
// OUT the same way, through OUT.minisig.tmp; an encrypted key's password
// comes from the terminal, --password-file or --password-env; without
// --sign an OUT.minisig left from an earlier run is removed. Exit
// status 0 on success, 1 on a refusal or an I/O error, 2 on a usage error
// (also what the command line alone gets wrong: no image, a bad magic,
// a text too long for its field).
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "fwupgrade.h"
#include "os/unique_fd.h"
#include "package/package_format.h"
#include "package/signed_release.h"
#include "tools/manifest.h"
#include "tools/options.h"
#include "tools/package_signer.h"
#include "tools/reproducible.h"
#include "tools/signal_cleanup.h"

namespace {

const char kUsage[] =
    "usage: fwpack -o OUT [--magic ZEF|KLV3] [--user TEXT] [--proj TEXT] [--date TEXT]\n"
    "              [--sign KEY [--security-version N | --trusted-comment TEXT]\n"
    "               [--password-file FILE | --password-env NAME]] IMAGE[:VERSION]...\n"
    "       fwpack -o OUT [--magic ZEF|KLV3] [--user TEXT] [--proj TEXT] [--date TEXT]\n"
    "              [--sign KEY ...] --manifest FILE [--imagetab FILE]\n"
    "       fwpack --help | --version\n"
    "Builds a firmware package from up to 15 image files: those given, in their\n"
    "order, or those a manifest lists (--manifest).\n"
    "  -o, --output OUT  the package to write (replaced only when all went well);\n"
    "                    \"-\" writes it to standard output. OUT must not be one of the\n"
    "                    inputs and, when it exists, must be a regular file\n"
    "  --magic M         package magic: ZEF (default) or KLV3\n"
    "  --user TEXT       user version, at most 7 characters\n"
    "  --proj TEXT       project, at most 15 characters\n"
    "  --date TEXT       date text, at most 15 characters\n"
    "  IMAGE[:VERSION]   an image file and its version text (at most 7 characters)\n"
    "  --manifest FILE   the images from FILE instead, one a line:\n"
    "                      NAME FILE [VERSION [none|gzip|lzo]]\n"
    "                    NAME is the image's name in the device's /etc/imagetab; FILE is\n"
    "                    relative to the manifest (to the working directory when the\n"
    "                    manifest is \"-\", standard input); gzip and lzo compress it\n"
    "                    here; '#' starts a comment; \"-\" as VERSION means none.\n"
    "                    Without --imagetab the images keep the manifest's order, so\n"
    "                    its first image must be uImage (the recovery flashes entry 0\n"
    "                    as the kernel): uImage on a later line, or not at all, is\n"
    "                    refused with the line that says so\n"
    "  --imagetab FILE   with --manifest: put the images in the order of this image\n"
    "                    table (the device's /etc/imagetab, or \"-\" for standard\n"
    "                    input); a name it lists that the manifest lacks becomes an\n"
    "                    empty entry, so indices stay right\n"
    "  --sign KEY        also sign the package with the minisign secret key KEY:\n"
    "                    OUT.minisig is written beside OUT (not with -o -)\n"
    "  --security-version N  the release's security version (0 to 4294967295,\n"
    "                    default 0), signed in the trusted comment: a device that\n"
    "                    trusts keys refuses a package below its stored minimum\n"
    "  --trusted-comment TEXT  the signature's trusted comment (one line), signed as\n"
    "                    given; by default \"timestamp:T<TAB>file:NAME<TAB>hashed<TAB>\n"
    "                    project:PROJ<TAB>security_version:N\", T from\n"
    "                    SOURCE_DATE_EPOCH when it is set. A device that trusts keys\n"
    "                    refuses a comment without the project field\n"
    "  --password-file FILE  an encrypted KEY's password: the first line of FILE\n"
    "  --password-env NAME   ... or the environment variable NAME (without either,\n"
    "                    it is asked for on the terminal)\n"
    "  -h, --help        this text\n"
    "  --version         the version\n"
    "Exit status: 0 package written, 1 refused or an I/O error (no package written),\n"
    "2 usage error.\n";

int usage_error(const std::string &what) { return fwtool::usage_error("fwpack", what); }

struct Image {
    std::string file;  // what is packed: the user's file, or a scratch file made from it
    std::string version;
    uint32_t size = 0;
    // How messages name the image: its file as given, behind its manifest
    // line ("m:3: a.img") when it comes from a manifest.
    std::string shown;
};

int refuse(const char *fmt, const std::string &a, const std::string &b = "") {
    std::fprintf(stderr, "fwpack: ");
    std::fprintf(stderr, fmt, a.c_str(), b.c_str());
    std::fprintf(stderr, "\n");
    return 1;
}

bool is_regular_file(const std::string &p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

Image parse_image(const std::string &arg) {
    Image img;
    img.file = arg;
    const size_t colon = arg.rfind(':');
    if (!is_regular_file(arg) && colon != std::string::npos) {
        img.file = arg.substr(0, colon);
        img.version = arg.substr(colon + 1);
    }
    img.shown = img.file;
    return img;
}

bool write_all(FILE *f, const void *p, size_t n) { return std::fwrite(p, 1, n, f) == n; }

// Runs "TOOL -c -n" on the file as its standard input, with its output into
// out; no shell is involved. With -n and no file name neither tool stores a
// name, and gzip no time either.
bool compress_into(const char *tool, const std::string &file, const std::string &out, std::string &error) {
    fw::UniqueFd src(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!src) return error = file + ": " + std::strerror(errno), false;
    fw::UniqueFd dst(::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!dst) return error = out + ": " + std::strerror(errno), false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, src.get(), STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, dst.get(), STDOUT_FILENO);
    char *argv[] = {const_cast<char *>(tool), const_cast<char *>("-c"), const_cast<char *>("-n"), nullptr};
    pid_t pid;
    int r = posix_spawnp(&pid, tool, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (r != 0) return error = std::string(tool) + ": " + std::strerror(r), false;
    fwtool::end_on_signal(pid);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    fwtool::end_on_signal(0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return error = std::string(tool) + " failed on " + file, false;
    return true;
}

// How messages name a text file; "-" is standard input.
std::string name_of(const std::string &path) { return path == "-" ? "standard input" : path; }

// A whole text file ("-": standard input); false with "PATH: cause".
bool read_text(const std::string &path, std::string &text, std::string &error) {
    std::ostringstream all;
    if (path == "-") {
        all << std::cin.rdbuf();
        if (std::cin.bad()) return error = "standard input: read error", false;
    } else {
        std::ifstream in(path);
        if (!in) return error = path + ": " + std::strerror(errno), false;
        all << in.rdbuf();
        if (in.bad()) return error = path + ": read error", false;
    }
    text = all.str();
    return true;
}

// A file made in the scratch directory, removed by the signal handler too.
bool make_scratch(const std::string &path) {
    fwtool::remove_on_signal(path);
    return fw::UniqueFd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)).valid();
}

// Reads the manifest; images compressed into work_dir. False with error.
// The files it names are added to sources as they are given; the image list
// is shown on info.
bool read_manifest(const std::string &path, const std::string &imagetab, const std::string &work_dir,
                   std::vector<Image> &images, std::vector<std::string> &sources, FILE *info, std::string &error) {
    std::string text;
    std::vector<fwtool::ManifestEntry> entries;
    // A manifest on standard input names its files from the working
    // directory.
    if (!read_text(path, text, error) || !fwtool::parse_manifest(text, name_of(path), entries, error)) return false;
    for (const fwtool::ManifestEntry &e : entries) sources.push_back(e.file);
    if (!imagetab.empty()) {
        if (!read_text(imagetab, text, error) ||
            !fwtool::order_by_imagetab(entries, fwtool::parse_imagetab(text), name_of(path), name_of(imagetab), error))
            return false;
    } else if (!fwtool::check_manifest_order(entries, name_of(path), error)) {
        return false;
    }
    for (size_t i = 0; i < entries.size(); ++i) {
        const fwtool::ManifestEntry &e = entries[i];
        const std::string where = name_of(path) + ":" + std::to_string(e.line) + ": ";
        Image image;
        image.file = e.file;
        image.version = e.version;
        image.shown = where + e.file;
        if (i >= FW_MAX_IMAGES) {
            // Named at the last image line, which takes the package past
            // the limit (an empty entry has no line of its own).
            const fwtool::ManifestEntry &last = entries.back();
            return error = name_of(path) + ":" + std::to_string(last.line) + ": image " + last.name +
                           " would be entry " + std::to_string(entries.size() - 1) + ", " +
                           std::to_string(entries.size()) + " images; a package holds at most " +
                           std::to_string(FW_MAX_IMAGES),
                   false;
        }
        if (e.file.empty()) {
            image.file = work_dir + "/empty." + std::to_string(i);
            image.shown = name_of(path) + ": image " + e.name;
            if (!make_scratch(image.file)) return error = image.file + ": " + std::strerror(errno), false;
        } else if (!e.compressor.empty()) {
            image.file = work_dir + "/" + std::to_string(i) + "." + e.compressor;
            uint32_t time = 0;
            if (!make_scratch(image.file)) return error = image.file + ": " + std::strerror(errno), false;
            if (!compress_into(e.compressor.c_str(), e.file, image.file, error)) return error = where + error, false;
            if (e.compressor == "lzop" &&
                (!fwtool::stored_time(time, error) || !fwtool::set_lzop_time(image.file, time, error)))
                return false;
        }
        // The listing names the user's files; a compressed image is packed
        // from a scratch copy, an empty entry from an empty scratch file.
        const std::string listed = e.file.empty() ? "(empty: not in the manifest)" : e.file;
        std::fprintf(info, "  %2zu %-16s %s%s\n", i, e.name.c_str(), listed.c_str(),
                     e.compressor.empty() ? "" : (" (" + e.compressor + ")").c_str());
        images.push_back(image);
    }
    if (entries.empty()) {
        const size_t lines = static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
        return error = name_of(path) + ":" + std::to_string(lines ? lines : 1) + ": no image named", false;
    }
    return true;
}

// A scratch directory, removed with what it holds when the run ends.
struct WorkDir {
    std::string path;
    WorkDir() {
        const char *tmp = std::getenv("TMPDIR");
        std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/fwpack-XXXXXX";
        if (::mkdtemp(&tmpl[0]) != nullptr) path = tmpl;
        if (!path.empty()) fwtool::remove_on_signal(path);
    }
    ~WorkDir() {
        if (path.empty()) return;
        if (DIR *d = ::opendir(path.c_str())) {
            while (struct dirent *e = ::readdir(d))
                if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                    ::unlink((path + "/" + e->d_name).c_str());
            ::closedir(d);
        }
        ::rmdir(path.c_str());
    }
};

// What kind of file an existing non-regular output is, for its refusal.
const char *kind_of(mode_t mode) {
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a regular file";
}

// The package would overwrite a file it reads, or a file that is not a
// package's to replace: "" when OUT and OUT.tmp are free to write, else why
// not. Files are told apart by device and inode, so another spelling or a
// link of an input is caught as well.
std::string output_conflict(const std::string &out, const std::string &tmp, const std::vector<std::string> &inputs) {
    struct Target {
        const std::string &path;
        const char *role;
    } targets[] = {{out, "the output"}, {tmp, "the output's temporary file"}};
    for (const Target &t : targets) {
        struct stat st;
        if (::stat(t.path.c_str(), &st) != 0) continue;
        if (!S_ISREG(st.st_mode)) return t.path + ": " + t.role + " exists and is " + kind_of(st.st_mode);
        for (const std::string &in : inputs) {
            struct stat in_st;
            if (::stat(in.c_str(), &in_st) == 0 && in_st.st_dev == st.st_dev && in_st.st_ino == st.st_ino)
                return t.path + ": " + t.role + " would overwrite the input " + in;
        }
    }
    return "";
}

// Copies the finished package to standard output.
bool copy_to_stdout(const std::string &file, std::string &error) {
    fw::UniqueFile in(std::fopen(file.c_str(), "rb"));
    if (!in) return error = file + ": " + std::strerror(errno), false;
    std::vector<char> buf(1 << 20);
    size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), in.get())) > 0)
        if (std::fwrite(buf.data(), 1, n, stdout) != n)
            return error = std::string("standard output: ") + std::strerror(errno), false;
    if (std::ferror(in.get())) return error = file + ": read error: " + std::strerror(errno), false;
    if (std::fflush(stdout) != 0) return error = std::string("standard output: ") + std::strerror(errno), false;
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    std::string out, magic = "ZEF", user, proj, date, manifest, imagetab;
    fwtool::SignOptions signing;
    bool have_security_version = false;
    std::vector<Image> images;
    const std::vector<fwtool::Option> table = {
        fwtool::text("--output", out).also("-o"),
        fwtool::text("--magic", magic),
        fwtool::text("--user", user),
        fwtool::text("--proj", proj),
        fwtool::text("--date", date),
        fwtool::text("--manifest", manifest),
        fwtool::text("--imagetab", imagetab),
        fwtool::text("--sign", signing.secret_key),
        fwtool::with_value("--security-version",
                           [&](const std::string &v) {
                               if (!fw::parse_security_version(v, signing.security_version))
                                   return "--security-version \"" + v + "\" is not a decimal number from 0 to " +
                                          std::to_string(fw::kSecurityVersionMax);
                               have_security_version = true;
                               return std::string();
                           }),
        fwtool::with_value("--trusted-comment",
                           [&](const std::string &v) {
                               signing.trusted_comment = v;
                               signing.have_comment = true;
                               return std::string();
                           }),
        fwtool::text("--password-file", signing.password_file),
        fwtool::text("--password-env", signing.password_env),
    };
    std::vector<std::string> operands;
    const fwtool::Program program{"fwpack", [] { std::fputs(kUsage, stdout); }};
    if (const auto end = fwtool::parse_options(program, table, fwtool::arguments(argc, argv), operands)) return *end;
    for (const std::string &operand : operands) images.push_back(parse_image(operand));
    if (out.empty()) return usage_error("no output file given (-o OUT)");
    if (!imagetab.empty() && manifest.empty()) return usage_error("--imagetab goes with --manifest");
    if (!manifest.empty() && !images.empty())
        return usage_error("images come either from --manifest or from the command line");
    if (manifest.empty() && images.empty()) return usage_error("no image given");
    if (manifest == "-" && imagetab == "-") return usage_error("standard input (-) can be read only once");
    const bool sign = !signing.secret_key.empty();
    if (!sign && (signing.have_comment || !signing.password_file.empty() || !signing.password_env.empty()))
        return usage_error("--trusted-comment, --password-file and --password-env go with --sign");
    if (sign && out == "-") return usage_error("--sign writes OUT.minisig beside OUT: not with -o -");
    if (!signing.password_file.empty() && !signing.password_env.empty())
        return usage_error("the password comes either from --password-file or from --password-env");
    if (const std::string fault = fwtool::trusted_comment_fault(signing.trusted_comment); !fault.empty())
        return usage_error(fault);
    if (have_security_version && !sign) return usage_error("--security-version goes with --sign");
    if (have_security_version && signing.have_comment)
        return usage_error(
            "--security-version is a field of the default trusted comment: with --trusted-comment, "
            "write \"security_version:N\" into the comment");
    signing.project = proj;
    if (sign) {
        // What a device that trusts keys would refuse is said now, not on the device.
        fw::SignedRelease release;
        std::string fault = signing.have_comment ? fw::parse_signed_release(signing.trusted_comment, release)
                            : proj.empty()       ? ""
                                                 : fw::project_field_fault(proj);
        if (!fault.empty()) return usage_error(fault);
        const bool named = signing.have_comment ? release.has_project : !proj.empty();
        if (!named)
            std::fprintf(stderr,
                         "fwpack: note: the signature names no project (%s): a device that trusts keys "
                         "refuses it\n",
                         signing.have_comment ? "no \"project:NAME\" field in --trusted-comment" : "no --proj");
    }
    // What the command line alone gets wrong is a usage error; what the
    // files hold is refused.
    if (magic != "ZEF" && magic != "KLV3") return usage_error("magic \"" + magic + "\" is neither ZEF nor KLV3");
    struct Text {
        const char *what;
        const std::string &text;
        size_t field;
    } texts[] = {{"user version", user, 8}, {"project", proj, 16}, {"date", date, 16}};
    for (const auto &t : texts)
        if (t.text.size() >= t.field)
            return usage_error(std::string(t.what) + " \"" + t.text + "\" is longer than " +
                               std::to_string(t.field - 1) + " characters");
    for (const Image &img : images)
        if (img.version.size() >= sizeof(fw_image_entry::img_version))
            return usage_error(img.file + ": version \"" + img.version + "\" is longer than 7 characters");
    auto too_many = [](size_t n) {
        return std::to_string(n) + " images given, a package holds at most " + std::to_string(FW_MAX_IMAGES);
    };
    if (images.size() > FW_MAX_IMAGES) return usage_error(too_many(images.size()));

    // With the package on standard output, what the tool says goes to
    // standard error.
    const bool to_stdout = out == "-";
    FILE *info = to_stdout ? stderr : stdout;
    std::vector<std::string> inputs;
    for (const Image &img : images) inputs.push_back(img.file);
    // The key (and its password) first: a key that cannot be used leaves
    // nothing behind.
    fwtool::PackageSigner signer;
    if (sign) {
        std::string error;
        inputs.push_back(signing.secret_key);
        if (!signer.load(signing, error)) return refuse("%s", error);
    }
    // An interrupted run leaves no scratch file and no OUT.tmp behind.
    fwtool::install_signal_cleanup();
    WorkDir work;
    if (to_stdout || !manifest.empty()) {
        if (work.path.empty()) return refuse("%s: cannot create a scratch directory: %s", out, std::strerror(errno));
    }
    if (!manifest.empty()) {
        std::string error;
        inputs.push_back(manifest);
        if (!imagetab.empty()) inputs.push_back(imagetab);
        if (!read_manifest(manifest, imagetab, work.path, images, inputs, info, error)) return refuse("%s", error);
    }

    // Sizes and offsets are settled before anything is written.
    uint64_t end = fw::pkg::kHeaderSize + fw::pkg::kEntrySize * images.size();
    std::vector<fw_image_entry> dir(images.size());
    for (size_t k = 0; k < images.size(); ++k) {
        Image &img = images[k];
        if (img.version.size() >= sizeof dir[k].img_version)
            return refuse("%s: version \"%s\" is longer than 7 characters", img.shown, img.version);
        struct stat st;
        if (::stat(img.file.c_str(), &st) != 0) return refuse("%s: %s", img.shown, std::strerror(errno));
        if (!S_ISREG(st.st_mode)) return refuse("%s: %s", img.shown, "not a regular file");
        const uint64_t size = static_cast<uint64_t>(st.st_size);
        if (end > 0xFFFFFFFFull || size > 0xFFFFFFFFull - end)
            return refuse("%s: %s", img.shown,
                          "image of " + std::to_string(size) + " bytes at offset " + std::to_string(end) +
                              " would end past the 32-bit offset range (4294967295)");
        img.size = static_cast<uint32_t>(size);
        fw_image_entry &e = dir[k];
        std::memset(&e, 0, sizeof e);
        e.size = img.size;
        e.offset = static_cast<uint32_t>(end);
        e.magic = fw::pkg::img_magic(static_cast<uint32_t>(k));
        std::memcpy(e.img_version, img.version.data(), img.version.size());
        end += size;
    }

    const std::string tmp = to_stdout ? work.path + "/package" : out + ".tmp";
    const std::string signature = out + ".minisig", signature_tmp = signature + ".tmp";
    if (!to_stdout) {
        std::string conflict = output_conflict(out, tmp, inputs);
        // Unsigned, a stale OUT.minisig is removed below: it must not be an input either.
        if (conflict.empty()) conflict = output_conflict(signature, sign ? signature_tmp : signature, inputs);
        if (!conflict.empty()) return refuse("%s", conflict);
    }
    const int tmp_slot = fwtool::remove_on_signal(tmp);
    fw::UniqueFile f(std::fopen(tmp.c_str(), "wb"));
    if (!f) return refuse("%s: cannot create: %s", tmp, std::strerror(errno));
    auto fail = [&](const std::string &file, const std::string &cause) {
        f.reset();
        ::unlink(tmp.c_str());
        return refuse("%s: %s", file, cause);
    };

    fw_meta_header h;
    std::memset(&h, 0, sizeof h);
    std::memcpy(h.magic, magic.data(), magic.size());
    std::memcpy(h.ver_user, user.data(), user.size());
    std::memcpy(h.ver_proj, proj.data(), proj.size());
    std::memcpy(h.ver_date, date.data(), date.size());
    h.num_image = static_cast<uint32_t>(images.size());
    const fw::pkg::RawHeader raw_h = fw::pkg::encode(h);
    if (!write_all(f.get(), &raw_h, sizeof raw_h)) return fail(tmp, std::strerror(errno));
    // The directory is written once the CRCs are known; room is kept for it.
    std::vector<char> room(fw::pkg::kEntrySize * images.size(), 0);
    if (!write_all(f.get(), room.data(), room.size())) return fail(tmp, std::strerror(errno));

    std::vector<unsigned char> buf(1 << 20);
    for (size_t k = 0; k < images.size(); ++k) {
        fw::UniqueFile in(std::fopen(images[k].file.c_str(), "rb"));
        if (!in) return fail(images[k].shown, std::string("cannot open: ") + std::strerror(errno));
        uint32_t reg = 0xFFFFFFFFu;
        uint64_t copied = 0;
        size_t n;
        while ((n = std::fread(buf.data(), 1, buf.size(), in.get())) > 0) {
            reg = fw_crc32(reg, buf.data(), static_cast<int>(n));
            if (!write_all(f.get(), buf.data(), n)) return fail(tmp, std::strerror(errno));
            copied += n;
        }
        if (std::ferror(in.get())) return fail(images[k].shown, std::string("read error: ") + std::strerror(errno));
        if (copied != images[k].size)
            return fail(images[k].shown, "changed size while being packed (" + std::to_string(images[k].size) +
                                             " bytes, then " + std::to_string(copied) + ")");
        dir[k].crc32 = reg;
    }

    if (std::fseek(f.get(), static_cast<long>(fw::pkg::kHeaderSize), SEEK_SET) != 0)
        return fail(tmp, std::strerror(errno));
    for (const auto &e : dir) {
        const fw::pkg::RawEntry raw = fw::pkg::encode(e);
        if (!write_all(f.get(), &raw, sizeof raw)) return fail(tmp, std::strerror(errno));
    }
    if (std::fflush(f.get()) != 0 || ::fsync(fileno(f.get())) != 0) return fail(tmp, std::strerror(errno));
    if (f.reset() != 0) {
        ::unlink(tmp.c_str());
        return refuse("%s: %s", tmp, std::strerror(errno));
    }
    // The signature is made from the finished package before either is
    // put in place; a failure leaves neither.
    int signature_slot = -1;
    if (sign) {
        std::string error;
        signature_slot = fwtool::remove_on_signal(signature_tmp);
        const std::string name = out.substr(out.rfind('/') + 1);
        if (!signer.sign(tmp, name, signature_tmp, error)) {
            ::unlink(tmp.c_str());
            return refuse("%s", error);
        }
    }
    if (to_stdout) {
        std::string error;
        const bool copied = copy_to_stdout(tmp, error);
        ::unlink(tmp.c_str());
        if (!copied) return refuse("%s", error);
    } else if (std::rename(tmp.c_str(), out.c_str()) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        if (sign) ::unlink(signature_tmp.c_str());
        return refuse("%s: cannot rename into place: %s", out, std::strerror(err));
    }
    fwtool::forget_on_signal(tmp_slot);
    if (sign && std::rename(signature_tmp.c_str(), signature.c_str()) != 0) {
        // The package without its signature would pass for unsigned; an
        // older signature beside it would not match it either.
        int err = errno;
        ::unlink(signature_tmp.c_str());
        ::unlink(out.c_str());
        ::unlink(signature.c_str());
        return refuse("%s: cannot rename into place: %s", signature, std::strerror(err));
    }
    fwtool::forget_on_signal(signature_slot);
    // A signature left from an earlier signed run matches nothing now: a
    // device that trusts keys would refuse the package for it, and a reader
    // would take the package for signed.
    if (!sign && !to_stdout && ::unlink(signature.c_str()) != 0 && errno != ENOENT) {
        int err = errno;
        ::unlink(out.c_str());
        return refuse("%s: an older signature cannot be removed: %s", signature, std::strerror(err));
    }
    std::fprintf(info, "%s: %zu image%s, %llu bytes\n", to_stdout ? "standard output" : out.c_str(), images.size(),
                 images.size() == 1 ? "" : "s", static_cast<unsigned long long>(end));
    if (sign) std::fprintf(info, "%s: signed by key %s\n", signature.c_str(), signer.key_id().c_str());
    return 0;
}
