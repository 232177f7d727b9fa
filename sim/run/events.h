// SPDX-License-Identifier: MIT
// The simulated device's record of what the program asked of it.
//
// The program runs in a child process; its Os appends one line per call
// to a file in the device root, so the record survives the child's end
// (the reboot ends it with _exit) and the parent reads it back for the
// report. Fields are tab-separated; tabs, newlines and backslashes inside
// a field are escaped, so a hostile package name cannot forge a line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fwsim {

// The device's tools run as programs of their own; in a run they find the
// record file through this environment variable and add what the Os
// cannot see (a NAND page refused because it was programmed already).
inline constexpr const char *kEventsVariable = "FWSIM_EVENTS";

struct Event {
    std::string kind;      // mount, umount, system, mdev, sleep, usleep, sync, display, reboot, stopped,
                           // nand_refused, upgrade_... (sim/run/upgrade_recorder.h)
    uint64_t time_us = 0;  // virtual time when it happened
    std::vector<std::string> fields;
};

class EventWriter {
public:
    explicit EventWriter(const std::string &path);
    ~EventWriter();
    EventWriter(const EventWriter &) = delete;
    EventWriter &operator=(const EventWriter &) = delete;

    void add(const std::string &kind, uint64_t time_us, const std::vector<std::string> &fields);

private:
    int fd_ = -1;
};

// The events of a record file in order; empty when it is missing.
std::vector<Event> read_events(const std::string &path);

// The first event of kind, or nullptr.
const Event *find_event(const std::vector<Event> &events, const char *kind);

std::string escape_field(const std::string &text);
std::string unescape_field(const std::string &text);

}  // namespace fwsim
