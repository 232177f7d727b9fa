#include "sim/run/faults.h"

#include <cerrno>
#include <cstdlib>

#include "sim/devices/layout.h"

namespace fwsim {
namespace {

bool parse_count(const std::string &text, long long min, long long max, long long &out) {
    if (text.empty()) return false;
    errno = 0;
    char *end = nullptr;
    long long v = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < min || v > max) return false;
    out = v;
    return true;
}

}  // namespace

bool Faults::fails(const std::string &command) const {
    for (const std::string &p : fail)
        if (command.find(p) != std::string::npos) return true;
    return false;
}

bool add_fault(Faults &f, const std::string &text, std::string &error) {
    auto eq = text.find('=');
    std::string key = text.substr(0, eq);
    std::string value = eq == std::string::npos ? "" : text.substr(eq + 1);
    bool has_value = eq != std::string::npos;
    long long n = 0;
    if (key == "no-card" && !has_value) {
        f.no_card = true;
    } else if (key == "card-late" && has_value && parse_count(value, 1, 1000, n)) {
        f.card_late = static_cast<int>(n);
    } else if (key == "card-unmountable" && !has_value) {
        f.card_unmountable = true;
    } else if (key == "pin-stuck" && !has_value) {
        f.pin_stuck = true;
    } else if (key == "boot0-missing" && !has_value) {
        f.boot0_missing = true;
    } else if (key == "boot0-unreadable" && !has_value) {
        f.boot0_unreadable = true;
    } else if (key == "short-package" && !has_value) {
        f.short_package = 32;
    } else if (key == "short-package" && has_value && parse_count(value, 0, 1LL << 40, n)) {
        f.short_package = n;
    } else if (key == "no-imagetab" && !has_value) {
        f.no_imagetab = true;
    } else if (key == "unmountable" && has_value && !value.empty()) {
        f.unmountable.push_back(value);
    } else if (key == "fail" && has_value && !value.empty()) {
        f.fail.push_back(value);
    } else if (key == "time-limit" && has_value && parse_count(value, 1, 1000000, n)) {
        f.time_limit = static_cast<unsigned>(n);
    } else {
        error = "unknown or malformed fault '" + text + "'";
        return false;
    }
    f.given.push_back(text);
    return true;
}

std::string inapplicable_fault(const Faults &f, const std::string &command, const LayoutRow &layout) {
    // What each fault acts on, where not on every run.
    static const struct {
        const char *key;
        const char *only_command;  // or nullptr
        bool device_bound;  // applies only where the layout's row lists it
        const char *why;
    } kScope[] = {
        {"no-card", "recovery", false, "the card is in place before the upgrader starts"},
        {"card-late", "recovery", false, "the card is in place before the upgrader starts"},
        {"pin-stuck", "recovery", false, "only the recovery waits for the pin"},
        {"unmountable", "upgrade", false, "the recovery mounts no partition"},
        {"boot0-missing", nullptr, true, "it has no eMMC boot partitions"},
        {"boot0-unreadable", nullptr, true, "it has no eMMC boot partitions"},
    };
    for (const std::string &text : f.given) {
        const std::string key = text.substr(0, text.find('='));
        for (const auto &s : kScope) {
            if (key != s.key) continue;
            if (s.only_command && command != s.only_command)
                return "fault '" + text + "' does not apply to fwsim " + command + ": " + s.why;
            if (s.device_bound && !layout.has_own_fault(key))
                return "fault '" + text + "' does not apply to the " + layout.name + " layout: " + s.why;
        }
    }
    return "";
}

const char *fault_help() {
    return "  no-card            recovery: the card's device node never appears\n"
           "  card-late=N        recovery: the node appears at the Nth \"mdev -s\" (default 1;\n"
           "                     the program tests 11 times, so 11 is the latest that works)\n"
           "  card-unmountable   the exFAT mount of the card fails (EINVAL)\n"
           "  pin-stuck          recovery: the wait pin stays set; the run is stopped at the\n"
           "                     time limit\n"
           "  boot0-missing      emmc: no eMMC boot partition /dev/mmcblk0boot0 (as on a NAND\n"
           "                     device): the boot block update is skipped\n"
           "  boot0-unreadable   emmc: /dev/mmcblk0boot0 is there but its sector 0 cannot be\n"
           "                     read whole\n"
           "  short-package[=N]  only the first N bytes (default 32) of the package reach the card\n"
           "  no-imagetab        the device has no /etc/imagetab\n"
           "  unmountable=NAME   upgrade: the filesystem of partition NAME (ext4 or ubifs, e.g.\n"
           "                     rw) refuses to mount (EINVAL), from the program and the shell\n"
           "  fail=PATTERN       every shell command line containing PATTERN exits 1\n"
           "                     (also \"mdev -s\" and \"reboot -f\"); may be repeated\n"
           "  time-limit=S       virtual seconds before a run that never reboots is stopped\n"
           "                     (default 120)\n";
}

}  // namespace fwsim
