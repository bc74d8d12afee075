/*
 * This file contains the tools' reading of a tags file.
 */
#include "tools/kit/tag_list.h"

namespace vesk {
namespace cli {

namespace {

std::string Trim(const std::string& text) {
    size_t begin = text.find_first_not_of(" \t\r");
    if (begin == std::string::npos) return "";
    size_t end = text.find_last_not_of(" \t\r");
    return text.substr(begin, end - begin + 1);
}

bool IsNameHeader(const std::string& cell) {
    if (cell.size() != 4) return false;
    for (size_t i = 0; i < 4; ++i) {
        char c = cell[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != "name"[i]) return false;
    }
    return true;
}

}  // namespace

std::vector<std::string> ParseTagList(const std::string& text) {
    std::vector<std::string> names;
    bool first = true;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        std::string line =
            Trim(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        start = end == std::string::npos ? text.size() : end + 1;
        if (line.empty() || line[0] == '#') continue;
        std::string cell;
        if (line[0] == '"') {
            for (size_t i = 1; i < line.size(); ++i) {
                if (line[i] != '"') {
                    cell += line[i];
                } else if (i + 1 < line.size() && line[i + 1] == '"') {
                    cell += '"';
                    ++i;
                } else {
                    break;
                }
            }
        } else {
            cell = line.substr(0, line.find(','));
        }
        cell = Trim(cell);
        bool header = first && IsNameHeader(cell);
        first = false;
        if (!header && !cell.empty()) names.push_back(cell);
    }
    return names;
}

}  // namespace cli
}  // namespace vesk
