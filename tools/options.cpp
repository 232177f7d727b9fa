// SPDX-License-Identifier: MIT
#include "tools/options.h"

#include <cstdio>
#include <cstring>

namespace fwtool {

// Builds the rows of an option table and walks a program's arguments through it. Each builder
// wraps the option's effect in one apply function, which returns "" or the text of a usage error.
// Rows that store into a target hold a reference to it, so the target must live as long as the
// table is used. The parser runs apply as soon as it has the value, so settings made before a
// later error stay made. A command parser on top splits off the command word and what follows it.
Option flag(const char *name, bool &target) {
    return action(name, [&target] {
        target = true;
        return std::string();
    });
}

Option action(const char *name, std::function<std::string()> apply) {
    Option o;
    o.name = name;
    // The callback takes no argument, so the wrapper drops the "" that the parser passes for a
    // flag.
    o.apply = [apply](const std::string &) { return apply(); };
    return o;
}

Option answer(const char *name, std::function<void()> print) {
    Option o = action(name, [print] {
        print();
        return std::string();
    });
    // Makes the parser return 0 straight after apply, so a mistake in a later word goes
    // unreported.
    o.ends = true;
    return o;
}

Option text(const char *name, std::string &target) {
    return with_value(name, [&target](const std::string &v) {
        target = v;
        return std::string();
    });
}

Option list(const char *name, std::vector<std::string> &target) {
    return with_value(name, [&target](const std::string &v) {
        target.push_back(v);
        return std::string();
    });
}

Option with_value(const char *name, std::function<std::string(const std::string &)> apply) {
    Option o;
    o.name = name;
    o.takes_value = true;
    o.apply = std::move(apply);
    return o;
}

std::vector<std::string> arguments(int argc, char **argv) {
    // With argc 0 the range from argv + 1 to argv + argc would run backwards, hence the test.
    return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>();
}

std::optional<int> parse_options(const Program &program, const std::vector<Option> &table,
                                 const std::vector<std::string> &args, std::vector<std::string> &operands,
                                 Operands where) {
    // One mark per row, not per spelling: an alias and the full name count as the same option
    // given twice.
    std::vector<bool> seen(table.size(), false);
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &word = args[i];
        // "-" (standard input or output) and "" are operands, as is every
        // word after "--".
        if (word.size() < 2 || word[0] != '-') {
            if (where == Operands::end_options) {
                // The operand itself goes along, so "recovery --x" hands on both words with "--x"
                // unparsed.
                operands.insert(operands.end(), args.begin() + static_cast<long>(i), args.end());
                return std::nullopt;
            }
            operands.push_back(word);
            continue;
        }
        if (word == "--") {
            operands.insert(operands.end(), args.begin() + static_cast<long>(i) + 1, args.end());
            return std::nullopt;
        }
        // "--opt=value": only a long option carries its value so.
        const size_t equals = word.compare(0, 2, "--") == 0 ? word.find('=') : std::string::npos;
        // Without "=" the position is npos and substr takes the whole word. "--out=a=b" splits at
        // the first "=" into "--out" and "a=b", while "-o=x" stays whole and is looked up as such.
        const std::string name = word.substr(0, equals);
        const bool has_inline = equals != std::string::npos;
        if (name == "--help" || name == "-h" || name == "--version") {
            if (has_inline) return usage_error(program.name, name + " takes no value");
            if (name == "--version") {
                print_version(program.name);
            } else {
                program.help();
            }
            return 0;
        }
        size_t row = 0;
        while (row < table.size() && name != table[row].name &&
               (table[row].alias == nullptr || name != table[row].alias))
            ++row;
        if (row == table.size()) return usage_error(program.name, "unknown option " + name);
        const Option &option = table[row];
        if (seen[row] && !option.repeats) return usage_error(program.name, name + " can be given once");
        seen[row] = true;
        std::string value;
        if (option.takes_value) {
            if (has_inline) {
                value = word.substr(equals + 1);
            } else if (i + 1 < args.size()) {
                // The next word is the value whatever it looks like: "--output --help" stores
                // "--help". Advancing i keeps the loop from reading that word again as an option.
                value = args[++i];
            } else {
                return usage_error(program.name, name + " needs a value");
            }
        } else if (has_inline) {
            return usage_error(program.name, name + " takes no value");
        }
        if (const std::string why = option.apply(value); !why.empty()) return usage_error(program.name, why);
        if (option.ends) return 0;
    }
    return std::nullopt;
}

std::optional<int> parse_command(const Program &program, const std::vector<Option> &table,
                                 const std::vector<std::string> &args, std::string &command,
                                 std::vector<std::string> &rest) {
    std::vector<std::string> words;
    // A status ends the program here with command and rest untouched. A "--" before the command is
    // dropped, so "-- run a" still gives "run" and "a".
    if (const auto end = parse_options(program, table, args, words, Operands::end_options)) return end;
    if (words.empty()) return usage_error(program.name, "no command given");
    command = words[0];
    rest.assign(words.begin() + 1, words.end());
    return std::nullopt;
}

}  // namespace fwtool
