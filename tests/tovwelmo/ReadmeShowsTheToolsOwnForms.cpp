// README's table of the companion tool's commands shows each command in a form the tool takes: every
// command it names is the tool's, and every option, argument and choice it shows is in the tool's own
// usage line for that command (the table may leave options out, never make them up).

#include "BuiltTool.hpp"
#include "platform/fake/TempDir.hpp"

#include <algorithm>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <sstream>

using namespace welmo;
using testing_tovwelmo::toolPath;

namespace {

// "[--top N] PID a|b" as its parts: a bracketed group whole, any other word alone.
std::vector<std::string> parts(const std::string& form) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < form.size()) {
        if (form[i] == ' ') {
            ++i;
            continue;
        }
        size_t end = i;
        if (form[i] == '[') {
            int depth = 0;
            for (; end < form.size(); ++end) {
                depth += form[end] == '[' ? 1 : form[end] == ']' ? -1 : 0;
                if (depth == 0) {
                    ++end;
                    break;
                }
            }
        } else {
            end = std::min(form.find(' ', i), form.size());
        }
        out.push_back(form.substr(i, end - i));
        i = end;
    }
    return out;
}

// The choices of "a|b|c" in any order.
std::set<std::string> choices(const std::string& part) {
    std::set<std::string> out;
    std::istringstream in(part);
    for (std::string choice; std::getline(in, choice, '|');) {
        out.insert(choice);
    }
    return out;
}

struct Row {
    std::string command;
    std::string form; // what follows the command's name
};

// The commands README's table names, each with the form it shows.
std::vector<Row> readmeRows() {
    std::ifstream in(std::string(WELMO_FIXTURES) + "/../../README.md");
    std::vector<Row> rows;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("| `tovwelmo ", 0) != 0) {
            continue;
        }
        const std::string cell = line.substr(2, line.find(" | ") - 2);
        // `tovwelmo NAME FORM`, then maybe more names alone: `b`, `c`.
        for (size_t open = cell.find('`'); open != std::string::npos; open = cell.find('`', open)) {
            size_t close = cell.find('`', open + 1);
            std::string code = cell.substr(open + 1, close - open - 1);
            open = close + 1;
            if (code.rfind("tovwelmo ", 0) == 0) {
                code = code.substr(9);
            }
            std::string unescaped;
            for (size_t i = 0; i < code.size(); ++i) {
                if (!(code[i] == '\\' && i + 1 < code.size() && code[i + 1] == '|')) {
                    unescaped += code[i];
                }
            }
            const size_t space = unescaped.find(' ');
            rows.push_back(
                {unescaped.substr(0, space), space == std::string::npos ? "" : unescaped.substr(space + 1)});
        }
    }
    return rows;
}

TEST(Readme, ShowsEachCommandOfTheToolInAFormTheToolTakes) {
    if (!platform::pathExists(toolPath())) {
        GTEST_SKIP() << "no tool at " << toolPath();
    }
    platform::fake::TempDir tmp;
    const auto rows = readmeRows();
    ASSERT_GE(rows.size(), 10u) << "README's table of commands was not found";
    for (const auto& row : rows) {
        SCOPED_TRACE(row.command + " " + row.form);
        auto help = testing_tovwelmo::runTool(tmp.path(), {"help", row.command});
        ASSERT_TRUE(help.succeeded()) << help.error;
        const std::string prefix = "usage: tovwelmo " + row.command;
        ASSERT_EQ(help.output.rfind(prefix, 0), 0u) << help.output;
        const std::string usage = help.output.substr(prefix.size(), help.output.find('\n') - prefix.size());
        const auto own = parts(usage);
        for (const auto& part : parts(row.form)) {
            const bool taken = std::any_of(own.begin(), own.end(), [&](const std::string& p) {
                return p == part || (part.find('|') != std::string::npos && choices(p) == choices(part));
            });
            EXPECT_TRUE(taken) << "\"" << part << "\" is not in the tool's usage: " << usage;
        }
    }
}

} // namespace
