// SPDX-License-Identifier: MIT
#include "support/recording_os.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "os/shell.h"

namespace fwtest {

// Stands in for the operating system by turning each call into a line of text in calls and
// answering from scripted results. Mount and unmount answers come from queues through take, while
// command lines pass through note_line first and then get their wait status from the replaceable
// shell function. After run_real_shell, commands really run, and read_command and write_command
// bypass shell and output. note_line must come before either route, because it sets
// last_had_pipefail_ for the command at hand.
RecordingOs::RecordingOs() {
    // 5 March, 14:03:09.
    clock.tm_mon = 2;
    clock.tm_mday = 5;
    clock.tm_hour = 14;
    clock.tm_min = 3;
    clock.tm_sec = 9;
    clock.tm_year = 126;
    shell = [](const std::string &) { return 0; };
}

// Wraps the current shell function, so calls stack: the pattern added last is tested first, and a
// line without it falls through to the earlier ones. A later run_real_shell replaces the whole
// chain.
void RecordingOs::fail_commands(const std::string &pattern, int exit_code) {
    auto previous = shell;
    shell = [previous, pattern, exit_code](const std::string &cmd) {
        // A wait status keeps the exit code in its second byte: exit code 1 becomes 256.
        if (cmd.find(pattern) != std::string::npos) return exit_code << 8;
        return previous(cmd);
    };
}

void RecordingOs::run_real_shell(const char *shell_program) {
    // The real shell gets the line exactly as the module handed it over.
    const std::string program = shell_program ? shell_program : "";
    real_shell_ = true;
    real_program_ = program;
    // The flag is read through this when the command runs, not when the lambda is made, so the
    // object must outlive the lambda.
    shell = [this, program](const std::string &cmd) {
        std::string line = last_had_pipefail_ ? fw::kPipefailPrefix + cmd : cmd;
        // Quoting makes the whole line, prefix included, the single argument of -c; program stays
        // unquoted so that "busybox sh" splits into two words.
        if (!program.empty()) line = program + " -c " + fw::shell_quote(line.c_str());
        return std::system(line.c_str());
    };
}

std::vector<std::string> RecordingOs::commands() const {
    std::vector<std::string> out;
    // Strips the call's name and the closing parenthesis: "system(ls)" has 10 characters, less 7
    // and 1 leaves "ls".
    for (const std::string &c : calls)
        for (const std::string prefix : {"system(", "read_command(", "write_command("})
            if (c.compare(0, prefix.size(), prefix) == 0)
                out.push_back(c.substr(prefix.size(), c.size() - prefix.size() - 1));
    return out;
}

int RecordingOs::take(std::deque<Result> &results) {
    if (results.empty()) return 0;
    Result r = results.front();
    results.pop_front();
    // errno is touched only for a negative result, as with a real system call.
    if (r.value < 0) errno = r.error;
    return r.value;
}

int RecordingOs::mount(const char *source, const char *target, const char *type, unsigned long flags,
                       const void *data) {
    char hex[32];
    std::snprintf(hex, sizeof hex, "0x%lx", flags);
    calls.push_back(std::string("mount(") + (source ? source : "(null)") + ", " + (target ? target : "(null)") + ", " +
                    (type ? type : "(null)") + ", " + hex + ", " + (data ? static_cast<const char *>(data) : "(null)") +
                    ")");
    return take(mount_results);
}

int RecordingOs::umount(const char *target) {
    calls.push_back(std::string("umount(") + target + ")");
    return take(umount_results);
}

int RecordingOs::umount2(const char *target, int flags) {
    calls.push_back(std::string("umount2(") + target + ", " + std::to_string(flags) + ")");
    return take(umount2_results);
}

std::string RecordingOs::note_line(const char *call, const char *command) {
    // The runner's pipefail option is noted apart, so that the calls and the
    // scripted shell see the command lines the device runs; the real shell
    // still gets the whole line.
    std::string line = command;
    const std::string prefix = fw::kPipefailPrefix;
    // Overwritten for each command, so it describes only the latest line.
    last_had_pipefail_ = line.compare(0, prefix.size(), prefix) == 0;
    if (last_had_pipefail_) {
        line.erase(0, prefix.size());
        ++pipefail_lines;
    }
    calls.push_back(std::string(call) + "(" + line + ")");
    // The extra byte written is the string's own terminating NUL, which separates the entries.
    if (const char *log = std::getenv("FWTEST_COMMAND_LOG"))
        std::ofstream(log, std::ios::app | std::ios::binary).write(line.c_str(), std::streamsize(line.size() + 1));
    return line;
}

int RecordingOs::system(const char *command) { return shell(note_line("system", command)); }

int RecordingOs::read_command(const char *command, const std::function<void(const uint8_t *, size_t)> &sink) {
    const std::string line = note_line("read_command", command);
    if (real_shell_) {
        std::string whole = last_had_pipefail_ ? fw::kPipefailPrefix + line : line;
        if (!real_program_.empty()) whole = real_program_ + " -c " + fw::shell_quote(whole.c_str());
        FILE *out = ::popen(whole.c_str(), "r");
        if (out == nullptr) return -1;
        uint8_t piece[64 * 1024];
        size_t n;
        while ((n = std::fread(piece, 1, sizeof piece, out)) > 0) sink(piece, n);
        // pclose gives a wait status, the same form that shell returns.
        return ::pclose(out);
    }
    if (output) {
        // The scripted text reaches sink in one piece, even when empty, before shell decides the
        // status.
        const std::string text = output(line);
        sink(reinterpret_cast<const uint8_t *>(text.data()), text.size());
    }
    return shell(line);
}

int RecordingOs::write_command(const char *command, const std::function<size_t(const uint8_t **)> &source) {
    const std::string line = note_line("write_command", command);
    if (real_shell_) {
        std::string whole = last_had_pipefail_ ? fw::kPipefailPrefix + line : line;
        if (!real_program_.empty()) whole = real_program_ + " -c " + fw::shell_quote(whole.c_str());
        // The qualified name runs the base class's version; an unqualified call would recurse into
        // this override.
        return fw::Os::write_command(whole.c_str(), source);
    }
    std::string input;
    const uint8_t *piece = nullptr;
    for (size_t n; (n = source(&piece)) > 0;) input.append(reinterpret_cast<const char *>(piece), n);
    // Added even when source gave nothing, so scripted write commands and fed entries stay in
    // step.
    fed.push_back(input);
    return shell(line);
}

void RecordingOs::sleep(unsigned seconds) { calls.push_back("sleep(" + std::to_string(seconds) + ")"); }

void RecordingOs::usleep(unsigned long microseconds) {
    calls.push_back("usleep(" + std::to_string(microseconds) + ")");
}

void RecordingOs::sync() { calls.push_back("sync()"); }

bool RecordingOs::local_time(struct tm *out) {
    if (!clock_ok) return false;
    *out = clock;
    return true;
}

int RecordingOs::display_request(int fd, unsigned long request, void *arg) {
    char hex[32];
    std::snprintf(hex, sizeof hex, "0x%lx", request);
    calls.push_back(std::string("display(") + hex + ")");
    return display ? display(fd, request, arg) : 0;
}

}  // namespace fwtest
