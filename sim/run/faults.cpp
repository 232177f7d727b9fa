// SPDX-License-Identifier: MIT
#include "sim/run/faults.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include "sim/devices/layout.h"

namespace fwsim {
namespace {

// Turns the fault options of a run into a Faults record, answers queries on it and writes the help
// text. add_fault parses and checks one option at a time, and adds its text to the given list once
// it is accepted; inapplicable_fault later goes through that list against the command and the
// layout. Faults that belong to one device are not named here but looked up in the layout rows,
// which also supply their help.
bool parse_count(const std::string &text, long long min, long long max, long long &out) {
    if (text.empty()) return false;
    // strtoll sets errno on overflow but does not clear it on success, so an older error would
    // otherwise reject a good number.
    errno = 0;
    char *end = nullptr;
    long long v = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < min || v > max) return false;
    out = v;
    return true;
}

}  // namespace

// Matches plain substrings, so a pattern also hits in the middle of a longer command line. An
// empty pattern would match every command, which is why add_fault refuses "fail=".
bool Faults::fails(const std::string &command) const {
    for (const std::string &p : fail)
        if (command.find(p) != std::string::npos) return true;
    return false;
}

// Compares the whole text before the first "=", so an entry counts with or without a value, but a
// key that is only a prefix of another does not match.
bool Faults::has_device_fault(const char *key) const {
    for (const std::string &d : device)
        if (d.substr(0, d.find('=')) == key) return true;
    return false;
}

// Gives the values in the order the faults were added, repeats included. Entries without "=" are
// left out, and a value keeps any further "=" of its own.
std::vector<std::string> Faults::device_fault_values(const char *key) const {
    std::vector<std::string> out;
    for (const std::string &d : device)
        if (d.find('=') != std::string::npos && d.substr(0, d.find('=')) == key)
            out.push_back(d.substr(d.find('=') + 1));
    return out;
}

namespace {

// The device that shows the fault key as its own, or nullptr.
const DeviceFault *device_fault(const std::string &key, const LayoutRow **owner = nullptr) {
    size_t count = 0;
    const LayoutRow *const *rows = layouts(count);
    // The first row that lists the key wins, so where rows share a key, this row's entry decides
    // whether add_fault expects a value.
    for (size_t i = 0; i < count; ++i)
        if (const DeviceFault *d = rows[i]->own_fault(key)) {
            if (owner) *owner = rows[i];
            return d;
        }
    return nullptr;
}

}  // namespace

// On failure f is unchanged and error says why. Repeating a fault with a single setting replaces
// the earlier one, while fail, unmountable and the device faults accumulate.
bool add_fault(Faults &f, const std::string &text, std::string &error) {
    // Only the first "=" splits: "fail=a=b" has the key "fail" and the value "a=b".
    auto eq = text.find('=');
    std::string key = text.substr(0, eq);
    std::string value = eq == std::string::npos ? "" : text.substr(eq + 1);
    // Kept apart from value because "no-card" and "no-card=" both leave it empty, and only the
    // first is accepted.
    bool has_value = eq != std::string::npos;
    long long n = 0;
    if (key == "no-card" && !has_value) {
        f.no_card = true;
    } else if (key == "card-late" && has_value && parse_count(value, 1, 1000, n)) {
        // The upper bound given to parse_count keeps the value within an int.
        f.card_late = static_cast<int>(n);
    } else if (key == "card-unmountable" && !has_value) {
        f.card_unmountable = true;
    } else if (key == "pin-stuck" && !has_value) {
        f.pin_stuck = true;
    } else if (const DeviceFault *d = device_fault(key);
               d != nullptr && has_value == (d->value != nullptr) && !(has_value && value.empty())) {
        // Stored as given, key and value together, since has_device_fault and device_fault_values
        // split it again. It gets here only when a value is present exactly where the row's entry
        // asks for one, and is not empty.
        f.device.push_back(text);
    } else if (key == "short-package" && !has_value) {
        // The bare form's length; the help text repeats this number as the default, so the two
        // must change together.
        f.short_package = 32;
    } else if (key == "short-package" && has_value && parse_count(value, 0, 1LL << 40, n)) {
        f.short_package = n;
    } else if (key == "no-imagetab" && !has_value) {
        f.no_imagetab = true;
    } else if (key == "unmountable" && has_value && !value.empty()) {
        f.unmountable.push_back(value);
    } else if (key == "fail" && has_value && !value.empty()) {
        f.fail.push_back(value);
    } else if (key == "swap-package" && has_value && !value.empty()) {
        // Read when the swap comes: the file must be there by then.
        struct stat st;
        // stat follows links, so a link to a regular file passes and a directory is refused.
        if (::stat(value.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            error = "fault '" + text + "': " + value + " is not a readable file";
            return false;
        }
        f.swap_package = value;
    } else if (key == "time-limit" && has_value && parse_count(value, 1, 1000000, n)) {
        f.time_limit = static_cast<unsigned>(n);
    } else {
        error = "unknown or malformed fault '" + text + "'";
        return false;
    }
    // Reached by accepted faults only, so inapplicable_fault can rely on each text being well
    // formed.
    f.given.push_back(text);
    return true;
}

// Returns the message for the first given fault that does not fit, or "" when all apply. A key
// that is neither in the table below nor a device's own fits every command and layout.
std::string inapplicable_fault(const Faults &f, const std::string &command, const LayoutRow &layout) {
    // What each fault acts on, where not on every run.
    static const struct {
        const char *key;
        const char *only_command;  // or nullptr
        const char *why;
    } kScope[] = {
        {"no-card", "recovery", "the card is in place before the upgrader starts"},
        {"card-late", "recovery", "the card is in place before the upgrader starts"},
        {"pin-stuck", "recovery", "only the recovery waits for the pin"},
        {"unmountable", "upgrade", "the recovery mounts no partition"},
    };
    for (const std::string &text : f.given) {
        const std::string key = text.substr(0, text.find('='));
        for (const auto &s : kScope)
            if (key == s.key && s.only_command && command != s.only_command)
                return "fault '" + text + "' does not apply to fwsim " + command + ": " + s.why;
        // A device's own fault applies where its row lists it.
        const DeviceFault *d = device_fault(key);
        // The explanation comes from the row that does list the fault, as the chosen layout has no
        // entry for it.
        if (d != nullptr && layout.own_fault(key) == nullptr)
            return "fault '" + text + "' does not apply to the " + layout.name + " layout: " + d->why_not_elsewhere;
    }
    return "";
}

std::string fault_help() {
    std::string devices;
    size_t count = 0;
    const LayoutRow *const *rows = layouts(count);
    for (size_t i = 0; i < count; ++i)
        for (size_t k = 0; k < rows[i]->own_fault_count; ++k) {
            const DeviceFault &d = rows[i]->own_faults[k];
            std::string head = std::string("  ") + d.key + (d.value ? std::string("=") + d.value : "");
            // Descriptions start at column 21, in line with the fixed text below. A head of 10
            // characters gets 11 spaces; one of 21 or more stands on its own line, with the
            // description indented beneath it.
            head = head.size() < 21 ? head + std::string(21 - head.size(), ' ') : head + "\n" + std::string(21, ' ');
            devices += head + rows[i]->name + ": " + d.help;
        }
    return "  no-card            recovery: the card's device node never appears\n"
           "  card-late=N        recovery: the node appears at the Nth \"mdev -s\" (default 1;\n"
           "                     the program tests 11 times, so 11 is the latest that works)\n"
           "  card-unmountable   the exFAT mount of the card fails (EINVAL)\n"
           "  pin-stuck          recovery: the wait pin stays set; the run is stopped at the\n"
           "                     time limit\n" +
           devices +
           "  short-package[=N]  only the first N bytes (default 32) of the package reach the card\n"
           "  no-imagetab        the device has no /etc/imagetab\n"
           "  unmountable=NAME   upgrade: the filesystem of partition NAME (ext4 or ubifs, e.g.\n"
           "                     rw) refuses to mount (EINVAL), from the program and the shell\n"
           "  fail=PATTERN       every shell command line containing PATTERN exits 1\n"
           "                     (also \"mdev -s\" and \"reboot -f\"); may be repeated\n"
           "  swap-package=FILE  the card answers with FILE's bytes in place of the package's\n"
           "                     from just before the first storage change (after the checks)\n"
           "  time-limit=S       virtual seconds before a run that never reboots is stopped\n"
           "                     (default 120)\n";
}

}  // namespace fwsim
