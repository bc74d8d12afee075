/*
 * This file contains the interface of the tools' reading of a tags file:
 * the names a bridge publishes from and a page offers to pick.
 */
#ifndef VESK_TOOLS_KIT_TAG_LIST_H
#define VESK_TOOLS_KIT_TAG_LIST_H

#include <string>
#include <vector>

namespace vesk {
namespace cli {

/* The tag names of a tags file: the first cell of each line, so that a
 * tag file in the simulator's CSV form serves as it is. Blank lines, lines
 * starting with "#" and a first line whose first cell is "name" (a CSV
 * header) are skipped; a cell in double quotes is unquoted. */
std::vector<std::string> ParseTagList(const std::string& text);

}  // namespace cli
}  // namespace vesk

#endif
