/*
 * This file contains the checks that what the SDK ships to read keeps up
 * with the code: every export of vesk.def is declared in include/vesk.h with
 * a reference comment right above it, every function the header declares is
 * exported, every command of `vesk help` is in the command-line section
 * of docs/guide.md, and so is every request and error code of `vesk
 * serve`. The files are read from the source tree.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tools/vesk/options.h"
#include "tools/vesk/serve.h"

#ifndef VESK_SOURCE_DIR
#error "VESK_SOURCE_DIR names the source tree whose files these tests read"
#endif

namespace vesk {
namespace {

std::string ReadSource(const std::string& relative) {
    const std::string path = std::string(VESK_SOURCE_DIR) + "/" + relative;
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << "cannot read " << path;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

std::string Trim(const std::string& s) {
    const size_t first = s.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

/* The names that vesk.def exports: every entry after EXPORTS reads
 * "Name@bytes @ordinal"; comments start with ";". */
std::vector<std::string> ExportedNames(const std::string& def) {
    std::vector<std::string> names;
    bool inExports = false;
    const std::regex entry(R"(^([A-Za-z_][A-Za-z0-9_]*)@[0-9]+\s+@[0-9]+)");
    for (const std::string& raw : Lines(def)) {
        const std::string line = Trim(raw.substr(0, raw.find(';')));
        if (line.empty()) continue;
        if (line == "EXPORTS") {
            inExports = true;
            continue;
        }
        if (!inExports) continue;
        std::smatch m;
        EXPECT_TRUE(std::regex_search(line, m, entry)) << "unreadable export entry: " << line;
        if (!m.empty()) names.push_back(m[1]);
    }
    return names;
}

struct Declaration {
    size_t line;         /* 0-based line of the declaration */
    std::string comment; /* the comment block that ends on the line above, or "" */
};

/* The comment block that closes on line `above`, its markers included; ""
 * when no comment closes there. */
std::string CommentEndingAt(const std::vector<std::string>& lines, long above) {
    if (above < 0) return "";
    const std::string last = Trim(lines[above]);
    if (last.size() < 2 || last.compare(last.size() - 2, 2, "*/") != 0) return "";
    long first = above;
    while (first >= 0 && lines[first].find("/*") == std::string::npos) --first;
    if (first < 0) return "";
    std::string block;
    for (long i = first; i <= above; ++i) block += lines[i] + "\n";
    return block;
}

/* Every function the header declares, by name. The exports are all
 * __stdcall, so each declaration names WINAPI or CALLBACK before the name. */
std::map<std::string, Declaration> Declarations(const std::string& header) {
    const std::vector<std::string> lines = Lines(header);
    const std::regex declaration(R"(\b(?:WINAPI|CALLBACK)\s+([A-Za-z_][A-Za-z0-9_]*)\s*\()");
    std::map<std::string, Declaration> found;
    for (size_t i = 0; i < lines.size(); ++i) {
        std::smatch m;
        if (std::regex_search(lines[i], m, declaration)) {
            found[m[1]] = Declaration{i, CommentEndingAt(lines, static_cast<long>(i) - 1)};
        }
    }
    return found;
}

/* The words of a comment; a reference says something in a sentence or more,
 * where a section rule ("---- reads ----") or a bare name does not. */
size_t WordCount(const std::string& comment) {
    const std::regex word("[A-Za-z0-9]+");
    return static_cast<size_t>(std::distance(
        std::sregex_iterator(comment.begin(), comment.end(), word), std::sregex_iterator()));
}

constexpr size_t kReferenceWords = 8;

/* Exported for the loader, not for clients: a client that declared it
 * would clash with its own entry point. The header mentions it instead. */
const std::set<std::string> kUndeclaredExports = {"DllMain"};

TEST(HeaderReference, EveryExportHasItsReferenceAboveItsDeclaration) {
    const std::vector<std::string> exports = ExportedNames(ReadSource("database/vesk/vesk.def"));
    const std::string header = ReadSource("include/vesk.h");
    const std::map<std::string, Declaration> declared = Declarations(header);
    ASSERT_FALSE(exports.empty()) << "vesk.def lists no export";

    for (const std::string& name : exports) {
        if (kUndeclaredExports.count(name) != 0) {
            EXPECT_EQ(declared.count(name), 0u) << name << " is not for clients to declare";
            EXPECT_NE(header.find(name), std::string::npos)
                << "include/vesk.h does not say what becomes of " << name;
            continue;
        }
        auto it = declared.find(name);
        if (it == declared.end()) {
            ADD_FAILURE() << name << " is exported but not declared in include/vesk.h";
            continue;
        }
        const Declaration& d = it->second;
        if (d.comment.empty()) {
            ADD_FAILURE() << name << " (include/vesk.h:" << d.line + 1
                          << ") has no reference comment closing on the line right above it";
            continue;
        }
        EXPECT_GE(WordCount(d.comment), kReferenceWords)
            << name << " (include/vesk.h:" << d.line + 1 << ") has only this above it:\n"
            << d.comment;
    }
}

TEST(HeaderReference, EveryDeclaredFunctionIsExported) {
    const std::vector<std::string> exports = ExportedNames(ReadSource("database/vesk/vesk.def"));
    const std::set<std::string> exported(exports.begin(), exports.end());
    const std::map<std::string, Declaration> declared = Declarations(ReadSource("include/vesk.h"));
    ASSERT_FALSE(declared.empty()) << "include/vesk.h declares no function";
    for (const auto& [name, d] : declared) {
        EXPECT_EQ(exported.count(name), 1u)
            << name << " (include/vesk.h:" << d.line + 1 << ") is declared but not in vesk.def";
    }
}

/* The command names of the overview's "commands:" list, one a line, each
 * indented, up to the blank line that ends the list. */
std::vector<std::string> OverviewCommands(const std::string& overview) {
    std::vector<std::string> names;
    bool inList = false;
    for (const std::string& line : Lines(overview)) {
        if (!inList) {
            inList = line == "commands:";
            continue;
        }
        if (Trim(line).empty()) break;
        std::istringstream words(line);
        std::string name;
        words >> name;
        names.push_back(name);
    }
    return names;
}

/* The text of a "## " section of a Markdown file, up to the next one. */
std::string Section(const std::string& markdown, const std::string& heading) {
    const std::string start = "\n## " + heading + "\n";
    const size_t at = markdown.find(start);
    if (at == std::string::npos) return "";
    const size_t end = markdown.find("\n## ", at + start.size());
    return markdown.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

TEST(GuideCli, EveryCommandOfTheHelpOverviewIsInTheGuide) {
    const std::vector<std::string> commands = OverviewCommands(cli::HelpText(cli::Command::kHelp));
    ASSERT_FALSE(commands.empty()) << "no \"commands:\" list in the overview of vesk help";
    const std::string section = Section(ReadSource("docs/guide.md"), "The command-line client");
    ASSERT_FALSE(section.empty()) << "docs/guide.md has no section \"The command-line client\"";

    for (const std::string& name : commands) {
        EXPECT_NE(cli::CommandFromName(name), cli::Command::kNone)
            << "the overview lists '" << name << "', which vesk does not take";
        /* The guide writes each command in code: `vesk NAME ...` or `vesk NAME`. */
        const std::string written = "`vesk " + name;
        bool found = false;
        for (size_t at = section.find(written); at != std::string::npos && !found;
             at = section.find(written, at + 1)) {
            const char next = section[at + written.size()];
            found = next == ' ' || next == '`';
        }
        EXPECT_TRUE(found) << "vesk " << name << " is in the help but not in docs/guide.md's "
                           << "section on the command-line client";
    }
}

/* The rows of the guide's serve protocol tables: the first cell of each,
 * written in code. */
std::set<std::string> ProtocolRows() {
    const std::string section = Section(ReadSource("docs/guide.md"), "The command-line client");
    const size_t at = section.find("### The serve protocol");
    std::set<std::string> rows;
    if (at == std::string::npos) return rows;
    const std::regex row(R"(^\| `([a-z-]+)` \|)");
    std::smatch m;
    for (const std::string& line : Lines(section.substr(at))) {
        if (std::regex_search(line, m, row)) rows.insert(m[1]);
    }
    return rows;
}

TEST(GuideServe, EveryRequestAndErrorCodeOfTheServerIsInTheGuide) {
    const std::set<std::string> rows = ProtocolRows();
    ASSERT_FALSE(rows.empty()) << "docs/guide.md has no serve protocol tables";
    /* The requests, as the help lists them. */
    const std::string help = cli::kServeHelp;
    const size_t from = help.find("Requests: ");
    ASSERT_NE(from, std::string::npos);
    std::string list = help.substr(from + 10, help.find(';', from) - from - 10);
    const std::regex word("[a-z]+");
    size_t requests = 0;
    for (auto it = std::sregex_iterator(list.begin(), list.end(), word);
         it != std::sregex_iterator(); ++it, ++requests) {
        EXPECT_EQ(rows.count(it->str()), 1u) << "request " << it->str() << " is not in the guide";
    }
    EXPECT_GE(requests, 8u) << list;
    /* The error codes, as the server's source gives them. */
    const std::string source = ReadSource("tools/vesk/serve.cpp");
    const std::regex code(R"re((?:Error\([a-z]+,\s*|"code", )"([a-z-]+)")re");
    size_t codes = 0;
    for (auto it = std::sregex_iterator(source.begin(), source.end(), code);
         it != std::sregex_iterator(); ++it, ++codes) {
        EXPECT_EQ(rows.count((*it)[1]), 1u) << "error code " << (*it)[1] << " is not in the guide";
    }
    EXPECT_GE(codes, 15u);
}

}  // namespace
}  // namespace vesk
