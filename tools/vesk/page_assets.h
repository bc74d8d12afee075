/*
 * This file contains the interface of the page of `vesk serve --http`: its
 * HTML, styles and scripts, with the chart library, compiled into the
 * program (page_assets.cpp is generated from tools/vesk/page/ and uPlot's
 * files at build time), so that nothing is fetched when it runs.
 */
#ifndef VESK_TOOLS_VESK_PAGE_ASSETS_H
#define VESK_TOOLS_VESK_PAGE_ASSETS_H

#include <stddef.h>

#include <string>

namespace vesk {
namespace cli {

struct PageAsset {
    const char* path; /* as requested: "/", "/app.js", ... */
    const char* type; /* its Content-Type */
    const char* data;
    size_t size;
};

/* The file served at `path`, or null. */
const PageAsset* FindPageAsset(const std::string& path);

}  // namespace cli
}  // namespace vesk

#endif
