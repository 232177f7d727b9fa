// SPDX-License-Identifier: MIT
#include "sim/run/events.h"

#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace fwsim {

// Escapes exactly the characters that structure the record: tab separates fields, newline ends a
// line, and the backslash itself must be doubled or a field holding a literal backslash and t
// would read back as a tab.
std::string escape_field(const std::string &text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default: out += c;
        }
    }
    return out;
}

std::string unescape_field(const std::string &text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // A lone backslash at the very end has nothing to pair with, so it stays as it is.
        if (c != '\\' || i + 1 == text.size()) {
            out += c;
            continue;
        }
        // Taking both characters of a pair at once keeps a doubled backslash followed by t from
        // being read as a tab. An unknown pair loses its backslash.
        char n = text[++i];
        out += n == 't' ? '\t' : n == 'n' ? '\n' : n == 'r' ? '\r' : n;
    }
    return out;
}

// Append mode lets several processes add to one record without overwriting each other's lines. If
// the open fails, fd_ stays negative and add() does nothing.
EventWriter::EventWriter(const std::string &path)
    : fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644)) {}

EventWriter::~EventWriter() {
    if (fd_ >= 0) ::close(fd_);
}

void EventWriter::add(const std::string &kind, uint64_t time_us, const std::vector<std::string> &fields) {
    if (fd_ < 0) return;
    std::string line = kind + "\t" + std::to_string(time_us);
    for (const std::string &f : fields) line += "\t" + escape_field(f);
    line += "\n";
    // One write per line: the line is whole even if the process ends next.
    size_t done = 0;
    while (done < line.size()) {
        ssize_t n = ::write(fd_, line.data() + done, line.size() - done);
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

std::vector<Event> read_events(const std::string &path) {
    std::vector<Event> out;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> parts;
        std::string part;
        std::istringstream ls(line);
        while (std::getline(ls, part, '\t')) parts.push_back(part);
        // getline reports no empty part after a final tab, so an empty last field is restored
        // here; otherwise the event would come back one field short.
        if (!line.empty() && line.back() == '\t') parts.emplace_back();
        if (parts.size() < 2) continue;
        Event e;
        e.kind = parts[0];
        e.time_us = std::strtoull(parts[1].c_str(), nullptr, 10);
        // Unescaping comes after the split, so a tab inside a field can't be mistaken for a
        // separator.
        for (size_t i = 2; i < parts.size(); ++i) e.fields.push_back(unescape_field(parts[i]));
        out.push_back(std::move(e));
    }
    return out;
}

// The pointer refers into events, so it holds only as long as that vector lives unchanged.
const Event *find_event(const std::vector<Event> &events, const char *kind) {
    for (const Event &e : events)
        if (e.kind == kind) return &e;
    return nullptr;
}

}  // namespace fwsim
