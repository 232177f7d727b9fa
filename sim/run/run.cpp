// SPDX-License-Identifier: MIT
#include "sim/run/run.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <ftw.h>
#include <functional>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "fwupgrade.h"
#include "os/os.h"
#include "os/unique_fd.h"
#include "package/signed_release.h"
#include "picture/picture.h"
#include "recovery/recovery.h"
#include "sim/devices/device_files.h"
#include "sim/report/inspect.h"
#include "sim/report/power_cut_report.h"
#include "sim/report/recovery_analysis.h"
#include "sim/report/report.h"
#include "sim/run/boot_model.h"
#include "sim/run/events.h"
#include "sim/run/judge.h"
#include "sim/run/progress_filter.h"
#include "sim/run/resume.h"
#include "sim/run/sim_os.h"
#include "sim/run/upgrade.h"

namespace fwsim {
namespace {

// Real seconds after which a run that hangs in a real command is ended.
constexpr int kWallLimitSeconds = 600;

// Returns kUsage for callers that pass on a status. Callers returning bool write "return
// setup_error(...), false", which prints the message and drops the status.
int setup_error(const std::string &what) {
    std::fprintf(stderr, "fwsim: %s\n", what.c_str());
    return kUsage;
}

// FTW_DEPTH visits a directory after its contents, so it is empty when remove() reaches it.
// FTW_PHYS does not follow symbolic links: a link in the device tree is removed itself, and what
// it points to outside the tree stays.
void remove_tree(const std::string &path) {
    ::nftw(
        path.c_str(), [](const char *p, const struct stat *, int, struct FTW *) { return ::remove(p); }, 16,
        FTW_DEPTH | FTW_PHYS);
}

// A negative limit copies the whole file; otherwise at most limit bytes are copied, which is how
// the short_package fault puts a truncated package on the card. A limit of 0 leaves an empty file.
// On failure error is set and a partly written target may remain.
bool copy_file(const std::string &from, const std::string &to, long long limit, std::string &error) {
    fw::UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in) return error = "cannot open " + from + ": " + std::strerror(errno), false;
    fw::UniqueFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!out) return error = "cannot create " + to + ": " + std::strerror(errno), false;
    std::string buf(1 << 20, '\0');
    long long left = limit < 0 ? -1 : limit;
    for (;;) {
        size_t want = buf.size();
        if (left >= 0 && static_cast<long long>(want) > left) want = static_cast<size_t>(left);
        if (want == 0) break;
        ssize_t n = ::read(in.get(), &buf[0], want);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return error = "cannot read " + from + ": " + std::strerror(errno), false;
        if (n == 0) break;
        // write() may take fewer bytes than asked, so the rest of the block is offered again until
        // all n bytes are out.
        for (ssize_t done = 0; done < n;) {
            ssize_t w = ::write(out.get(), buf.data() + done, static_cast<size_t>(n - done));
            if (w <= 0) return error = "cannot write " + to + ": " + std::strerror(errno), false;
            done += w;
        }
        if (left >= 0) left -= n;
    }
    return true;
}

// The child's side of a run: the simulated device installed under the
// program, then body, which never returns.
[[noreturn]] void run_child(const Device &dev, const Faults &faults, int out_fd, int err_fd,
                            const std::function<void()> &body) {
    ::setpgid(0, 0);
    // Standard input is at its end from the start, so a command that reads it cannot wait for the
    // caller's terminal.
    int null_fd = ::open("/dev/null", O_RDONLY);
    if (null_fd >= 0) ::dup2(null_fd, STDIN_FILENO);
    ::dup2(out_fd, STDOUT_FILENO);
    ::dup2(err_fd, STDERR_FILENO);
    // The device's working directory is its root.
    if (::chdir(dev.root.c_str()) != 0) ::_exit(126);
    const char *path = std::getenv("PATH");
    // The tool directory comes first so that the simulator's tools are found before the
    // workstation's tools of the same name. The sbin directories come last, for tools that a
    // user's PATH often lacks.
    std::string new_path = dev.tool_dir + ":" + (path && *path ? path : "/usr/bin:/bin") + ":/usr/sbin:/sbin";
    ::setenv("PATH", new_path.c_str(), 1);
    ::setenv(kEventsVariable, dev.events.c_str(), 1);
    if (fw_set_root(dev.root.c_str()) != 0) ::_exit(126);
    // Allocated and never destroyed, so the pointer given to fw::set_os stays valid until the
    // process ends.
    static SimOs *sim_os = new SimOs(dev, faults);
    fw::set_os(sim_os);
    // Lines in the order the program writes them, also through a pipe.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    body();
    // _exit() does not flush stdio buffers, so output still pending when body returns would be
    // lost without this.
    std::fflush(nullptr);
    ::_exit(kExitStopped);
}

// Passes the child's output on as it comes and keeps both streams as the
// child wrote them. The module's progress display reaches only a terminal
// (sim/run/progress_filter.h). False when the wall-clock limit ended the
// wait.
bool relay(int out_fd, int err_fd, std::string &stdout_text, std::string &stderr_text) {
    // The limit uses the monotonic clock, so setting the system time during a run neither shortens
    // nor extends it.
    struct timespec start;
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    struct pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    FILE *const to[2] = {stdout, stderr};
    ProgressFilter shown[2] = {ProgressFilter(::isatty(STDOUT_FILENO) == 1),
                               ProgressFilter(::isatty(STDERR_FILENO) == 1)};
    auto pass_on = [&](int i, const std::string &text) {
        // Text that the filter held back entirely must not close the other stream's display, as
        // nothing is about to be printed.
        if (text.empty()) return;
        // A display open on the other stream is closed before this text
        // reaches the same terminal.
        if (shown[i].terminal()) {
            const std::string close = shown[1 - i].close_display();
            if (!close.empty()) {
                std::fwrite(close.data(), 1, close.size(), to[1 - i]);
                std::fflush(to[1 - i]);
            }
        }
        std::fwrite(text.data(), 1, text.size(), to[i]);
        std::fflush(to[i]);
    };
    int open_fds = 2;
    bool in_time = true;
    char buf[65536];
    // The loop ends once both pipes report their end, which needs every process holding a write
    // end to be gone. A background command that inherited the program's output therefore keeps it
    // waiting, up to the wall-clock limit.
    while (open_fds > 0) {
        struct timespec now;
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        // Only whole seconds are compared, so the limit can strike up to a second early: started
        // at 100.9 s, at 700.0 s the sum is (600 - 600) * 1000 = 0 after 599.1 s.
        long left_ms = (kWallLimitSeconds - (now.tv_sec - start.tv_sec)) * 1000L;
        if (left_ms <= 0) {
            in_time = false;
            break;
        }
        // Waits a second at most before the clock is looked at again. A timeout returns 0 with no
        // revents set, so the loop below then does nothing.
        int r = ::poll(fds, 2, static_cast<int>(left_ms < 1000 ? left_ms : 1000));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) break;
        for (int i = 0; i < 2; ++i) {
            // A pipe whose writers are gone can report POLLHUP without POLLIN. It has to be read
            // all the same, because the read returning 0 is what retires the stream.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n <= 0) {
                // poll() ignores entries with a negative descriptor, so the array keeps its two
                // places and index i still names the same stream.
                fds[i].fd = -1;
                --open_fds;
                continue;
            }
            // Only the copy shown here goes through the filter. The bytes are appended unfiltered
            // to the kept text, which is what the caller judges and reports.
            pass_on(i, shown[i].take(buf, static_cast<size_t>(n)));
            (i == 0 ? stdout_text : stderr_text).append(buf, static_cast<size_t>(n));
        }
    }
    // Runs after a timeout or a poll error too, so a step cut off in the middle is still printed
    // and an open display gets its line break.
    for (int i = 0; i < 2; ++i) {
        const std::string rest = shown[i].finish();
        std::fwrite(rest.data(), 1, rest.size(), to[i]);
        std::fflush(to[i]);
    }
    return in_time;
}

// --min-version: the device's stored minimum. --trust: each key into the
// device's trusted-key directory under its own file name, the device's
// project (its row's) into its project file, and the package's signature
// (PACKAGE.minisig beside the given package, when there is one) onto the
// card beside the package.
bool install_trust(const RunOptions &o, const Prepared &p, std::string &error) {
    if (o.min_version_given &&
        !write_text(p.dev.file(fw::kMinSecurityVersionFile), std::to_string(o.min_version) + "\n", error))
        return false;
    if (o.trusted_keys.empty()) return true;
    if (!write_text(p.dev.file(fw::kProjectFile), std::string(p.dev.row().project) + "\n", error)) return false;
    const std::string dir = p.dev.path(FW_TRUSTED_KEY_DIR);
    if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST)
        return error = "cannot create " + dir + ": " + std::strerror(errno), false;
    for (const std::string &key : o.trusted_keys) {
        const std::string name = key.substr(key.rfind('/') + 1);
        struct stat st;
        if (::stat((dir + name).c_str(), &st) == 0) return error = "--trust: two keys named " + name, false;
        if (!copy_file(key, dir + name, -1, error)) return false;
    }
    const std::string signature = o.package + ".minisig";
    struct stat st;
    if (::stat(signature.c_str(), &st) != 0) return true;
    return copy_file(signature, p.card_copy + ".minisig", -1, error);
}

}  // namespace

bool prepare_run(const RunOptions &o, Prepared &p) {
    struct stat st;
    if (::stat(o.package.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return setup_error("package " + o.package + " is not a readable file"), false;

    // The device root.
    std::string root = o.root;
    p.temporary = root.empty();
    if (p.temporary) {
        const char *tmp = std::getenv("TMPDIR");
        std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/fwsim-XXXXXX";
        if (::mkdtemp(&tmpl[0]) == nullptr)
            return setup_error("cannot create " + tmpl + ": " + std::strerror(errno)), false;
        root = tmpl;
    } else {
        if (root[0] != '/') {
            char cwd[PATH_MAX];
            if (::getcwd(cwd, sizeof cwd) == nullptr) return setup_error("cannot tell the working directory"), false;
            root = std::string(cwd) + "/" + root;
        }
        if (!plain_root_path(root))
            return setup_error("--root " + root +
                               ": the device root must be a path of letters, digits and "
                               "/._-+,@= only (the program places its fixed paths unquoted into command lines)"),
                   false;
        if (::stat(root.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode) || ::rmdir(root.c_str()) != 0)
                return setup_error("--root " + root + " must be a new or empty directory"), false;
        }
        if (::mkdir(root.c_str(), 0755) != 0)
            return setup_error("cannot create " + root + ": " + std::strerror(errno)), false;
    }
    char resolved[PATH_MAX];
    if (::realpath(root.c_str(), resolved) == nullptr) return setup_error("cannot resolve " + root), false;
    p.root = resolved;

    std::string error;
    if (!build_device(p.root, *o.layout, o.faults, o.tool, p.dev, error, o.compress)) {
        p.cleanup();
        return setup_error(error), false;
    }
    for (const UserPicture &u : o.pictures)
        if (!fwpicture::write_file_replacing(p.dev.path(u.file->path), u.bytes, error)) {
            p.cleanup();
            return setup_error(error), false;
        }
    // The package goes onto the card under its own file name.
    p.name = o.package.substr(o.package.rfind('/') + 1);
    p.card_copy = p.dev.card_dir + "/" + p.name;
    // A sweep's device may take the package as a hard link (its runs only
    // read it, and the sweep checks that it stays so); else, or where the
    // link cannot be made, a copy.
    const bool linked =
        o.link_package && o.faults.short_package < 0 && ::link(o.package.c_str(), p.card_copy.c_str()) == 0;
    if ((!linked && !copy_file(o.package, p.card_copy, o.faults.short_package, error)) || !install_trust(o, p, error)) {
        p.cleanup();
        return setup_error(error), false;
    }
    return true;
}

void Prepared::cleanup() const {
    // root is still empty when prepare_run() failed before resolving it, so cleanup() may also be
    // called on such a Prepared.
    if (temporary && !root.empty()) remove_tree(root);
}

bool run_on_device(const Device &dev, const Faults &faults, const std::function<void()> &body, ChildRun &run) {
    int out_pipe[2], err_pipe[2];
    // O_CLOEXEC keeps these descriptors out of the commands the child starts. The copies that
    // run_child() makes with dup2() on standard output and error do not carry the flag, so those
    // commands still write into the pipes.
    if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0)
        return setup_error(std::string("pipe: ") + std::strerror(errno)), false;
    // Text still buffered at the fork would exist in both processes and be printed twice, the
    // second time into the run's captured output.
    std::fflush(nullptr);
    pid_t child = ::fork();
    if (child < 0) return setup_error(std::string("fork: ") + std::strerror(errno)), false;
    if (child == 0) run_child(dev, faults, out_pipe[1], err_pipe[1], body);
    ::setpgid(child, child);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    // The parent's copies of the write ends must be closed before this call. While one is open the
    // pipes never report their end, and the relay would last until the time limit.
    bool in_time = relay(out_pipe[0], err_pipe[0], run.out, run.err);
    // The negative number addresses the child's whole process group, so a hanging command started
    // by the shell ends too. Parent and child both call setpgid(), so the group exists whichever
    // of them runs first.
    if (!in_time) ::kill(-child, SIGKILL);
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // Whatever the shell started and left behind ends with the device.
    ::kill(-child, SIGKILL);

    // After a timeout the run does not count as exited even if the program itself ended normally
    // and only a leftover command held the pipes open. Its status is then -1.
    run.exited = in_time && WIFEXITED(status);
    run.status = run.exited ? WEXITSTATUS(status) : -1;
    if (!in_time)
        run.exit_note = "ended after " + std::to_string(kWallLimitSeconds) + " real seconds";
    else if (WIFSIGNALED(status))
        run.exit_note = "killed by signal " + std::to_string(WTERMSIG(status));
    else
        run.exit_note = "exit status " + std::to_string(WEXITSTATUS(status));
    return true;
}

// Nothing in this code sets it back to false, so one failed write counts for the rest of the
// process, whatever is written successfully later.
bool output_failed = false;

Silenced::Silenced() {
    // Text printed earlier still belongs to the caller's output and has to leave the buffers
    // before the descriptors change.
    std::fflush(nullptr);
    // The copies are numbered from 3 up, so they cannot land on a standard descriptor, and they
    // are closed in any program that is started.
    out_.reset(::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3));
    err_.reset(::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3));
    fw::UniqueFd null(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    // Both streams are redirected only when /dev/null opened and both copies were made; otherwise
    // the output stays visible, as it could not be restored.
    if (null && out_ && err_) ::dup2(null.get(), STDOUT_FILENO), ::dup2(null.get(), STDERR_FILENO);
}

Silenced::~Silenced() {
    // What was printed while silenced may still sit in the buffers. It has to go to /dev/null now,
    // or it would appear on the restored output.
    std::fflush(nullptr);
    if (out_) ::dup2(out_.get(), STDOUT_FILENO);
    if (err_) ::dup2(err_.get(), STDERR_FILENO);
}

namespace {

// The project the device's upgrader compares: --project, else the row's;
// nullptr when none is compared.
std::string upgrade_project(const RunOptions &o, const Device &dev) {
    // An empty --project counts as given, so it suppresses the row's project. The empty string
    // returned here becomes nullptr in run_body().
    return o.project_given ? o.project : dev.row().project;
}

// The child's body: the recovery program's entry with its argument, or
// the whole upgrade.
void run_body(const RunOptions &o, const Prepared &prep, bool upgrade) {
    if (upgrade) {
        const std::string project = upgrade_project(o, prep.dev);
        upgrade_child(prep.dev, prep.name, o.misorder, project.empty() ? nullptr : project.c_str());
    }
    std::string arg0 = "fw_recovery";
    // The bare package name is the default argument, the same choice that run_recovery() makes, so
    // the counting run follows the path of the real one.
    std::string arg1 = o.has_argument ? o.argument : prep.name;
    char *argv[] = {&arg0[0], &arg1[0], nullptr};
    fw::recovery_main(2, argv);
}

// A --cut past the run's last storage-changing step is a usage error that
// says how many there are: the run is made once uncut and silent, on a
// device of its own, to count them. 0 when the cut names a step (or the
// count could not be made: the run itself then says why).
int cut_past_the_run(const RunOptions &o, bool upgrade) {
    if (!o.cut.active) return 0;
    RunOptions plain = o;
    // With an empty root the counting run gets a temporary device even when --root is given, and
    // the user's directory stays untouched for the real run.
    plain.root.clear();
    plain.json.clear();
    plain.picture_png.clear();
    plain.cut = PowerCut{};
    Prepared prep;
    ChildRun run;
    bool ran = false;
    {
        Silenced quiet;
        // The cut is process-wide state that the forked child inherits, so it is set before
        // run_on_device(). The callers set the real cut only after this function has returned.
        set_power_cut(plain.cut);
        ran = prepare_run(plain, prep) && run_on_device(
                                              prep.dev, plain.faults, [&] { run_body(plain, prep, upgrade); }, run);
    }
    // The events are read before cleanup() removes the temporary device.
    const size_t steps = ran ? storage_steps(prep.dev, read_events(prep.dev.events)).size() : 0;
    prep.cleanup();
    // With 7 steps, --cut 7:100 goes on to the real run and --cut 8 is refused.
    if (!ran || size_t(o.cut.step) <= steps) return 0;
    // The text built for the range is a temporary that lives until the end of this full
    // expression, so its c_str() is valid during the call. With no steps the range is left out.
    std::fprintf(stderr, "fwsim: --cut %s: the %s has %zu storage-changing step%s%s\n", o.cut.text().c_str(),
                 upgrade ? "upgrade" : "recovery", steps, steps == 1 ? "" : "s",
                 steps ? (" (1 to " + std::to_string(steps) + ")").c_str() : "");
    std::fprintf(stderr, "Try 'fwsim --help'.\n");
    return kUsage;
}

}  // namespace

bool write_text_file(const std::string &path, const std::string &text) {
    FILE *f = std::fopen(path.c_str(), "wb");
    bool ok = f && std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // A full disk (or /dev/full) shows only once the stream is flushed.
    if (f && std::fclose(f) != 0) ok = false;
    if (!ok) std::fprintf(stderr, "fwsim: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
    // Callers in this file ignore the returned value; this flag is how the failure reaches the
    // exit status.
    if (!ok) output_failed = true;
    return ok;
}

namespace {

// --on TREE: the tree an earlier run kept, powered on again, with the
// package on its card (PACKAGE names it, else the card says which).
bool prepare_on_tree(const RunOptions &o, Prepared &p) {
    std::string error;
    p.temporary = false;
    if (!load_device(o.on, p.dev, error)) return setup_error("--on " + o.on + ": " + error), false;
    p.root = p.dev.root;
    p.name = o.package.empty() ? card_package(p.dev) : o.package.substr(o.package.rfind('/') + 1);
    if (p.name.empty())
        return setup_error("--on " + o.on + ": the card holds no upgrade mark and not one package: name it"), false;
    p.card_copy = p.dev.card_dir + "/" + p.name;
    struct stat st;
    if (::stat(p.card_copy.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return setup_error("--on " + o.on + ": no package " + p.name + " on its card"), false;
    power_on_again(p.dev);
    return true;
}

}  // namespace

int run_recovery(const RunOptions &o) {
    if (o.on.empty())
        if (const int status = cut_past_the_run(o, false)) return status;
    Prepared prep;
    if (!(o.on.empty() ? prepare_run(o, prep) : prepare_on_tree(o, prep))) return kUsage;
    const Device &dev = prep.dev;
    auto cleanup = [&]() { prep.cleanup(); };
    std::string argument = o.has_argument ? o.argument : prep.name;

    ReportInput report;
    report.dev = &dev;
    report.package = o.on.empty() ? o.package : prep.card_copy;
    report.card_copy = prep.card_copy;
    report.argument = argument;
    report.root_kept = !prep.temporary;
    report.before = capture(dev);
    // On a kept tree the parts are judged against what they held before
    // the run that left it, as the upgrade's package brings them.
    const BootReference boot_ref =
        o.on.empty() ? boot_reference(dev, prep.card_copy, true) : tree_reference(dev, prep.card_copy);
    // A kept root keeps what fwsim judge and a later recovery --on need; a
    // run on such a tree keeps the record of the run that left it.
    if (report.root_kept && o.on.empty() && !save_reference(dev, boot_ref, prep.card_copy, true)) output_failed = true;
    set_power_cut(o.cut);

    ChildRun run;
    if (!run_on_device(
            dev, o.faults,
            [&] {
                std::string arg0 = "fw_recovery";
                std::string arg1 = argument;
                char *argv[] = {&arg0[0], &arg1[0], nullptr};
                fw::recovery_main(2, argv);
            },
            run)) {
        cleanup();
        return kUsage;
    }
    const std::string &program_stdout = run.out;
    const std::string &exit_note = run.exit_note;
    report.after = capture(dev);
    report.events = read_events(dev.events);
    std::string memory = picture_memory(dev);
    int picture = identify_picture(dev, memory);
    report.verdict = judge(dev, report.events, program_stdout, run.err, picture, exit_note);
    if (!o.picture_png.empty()) {
        // The display takes the simulator's pixel order; alpha is not shown.
        std::string png, error;
        if (fwpicture::png_from_rgba(fwpicture::rgba_from_raw(memory, kPictureOrder), false, png, error) &&
            fwpicture::write_file_replacing(o.picture_png, png, error)) {
            report.picture_png = o.picture_png;
        } else {
            std::fprintf(stderr, "fwsim: cannot save the picture memory as %s: %s\n", o.picture_png.c_str(),
                         error.c_str());
            output_failed = true;
        }
    }
    // The run's report model, rendered once as text and once as JSON.
    const RecoveryAnalysis analysis = analyse_recovery(report);
    const PowerReport power = power_report(dev, report.events, judge_boot(dev, boot_ref, o.recovery_kernel));
    const std::string text = compose_report(report, analysis, power);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
    if (!o.json.empty()) write_text_file(o.json, recovery_report_json(report, analysis, power));
    cleanup();
    return report.verdict.kind == Verdict::success ? kRecovered : kNotRecovered;
}

}  // namespace fwsim

namespace fwsim {

int run_upgrade(const RunOptions &o) {
    if (const int status = cut_past_the_run(o, true)) return status;
    Prepared prep;
    if (!prepare_run(o, prep)) return kUsage;
    const Device &dev = prep.dev;

    UpgradeReportInput report;
    report.dev = &dev;
    report.package = o.package;
    report.argument = prep.name;
    report.misorder = o.misorder;
    report.root_kept = !prep.temporary;
    // The device's upgrader expects its own project unless told otherwise.
    report.project = o.project_given ? o.project : dev.row().project;
    report.project_compared = !report.project.empty();
    report.before = capture(dev);
    const char *project = report.project_compared ? report.project.c_str() : nullptr;
    const BootReference boot_ref = boot_reference(dev, prep.card_copy, false);
    // A kept root keeps what fwsim judge and a recovery run on it later
    // (fwsim recovery --on) need.
    if (report.root_kept && !save_reference(dev, boot_ref, prep.card_copy, false)) output_failed = true;
    set_power_cut(o.cut);

    ChildRun run;
    if (!run_on_device(
            dev, o.faults, [&] { upgrade_child(dev, prep.name, o.misorder, project); }, run)) {
        prep.cleanup();
        return kUsage;
    }
    report.after = capture(dev);
    report.events = read_events(dev.events);
    report.exit_note = run.exit_note;
    report.program_stderr = run.err;
    report.exited = run.exited;
    report.status = run.status;
    // The run's report model, rendered once as text and once as JSON.
    const UpgradeOutcome outcome = judge_upgrade(report);
    const PowerReport power = power_report(dev, report.events, judge_boot(dev, boot_ref, o.recovery_kernel));
    const std::string text = compose_upgrade_report(report, outcome, power);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
    if (!o.json.empty()) write_text_file(o.json, upgrade_report_json(report, outcome, power));
    prep.cleanup();
    return outcome.completed ? kRecovered : kNotRecovered;
}

}  // namespace fwsim
