// The browser remote's page, built into the binary: one HTML file, its script and its style sheet.
#pragma once

#include <optional>
#include <string_view>

namespace krv {

struct PageAsset {
    std::string_view path;
    std::string_view contentType;
    std::string_view body;
};

// The asset served at `path` ("/" is the page itself); none for anything else.
std::optional<PageAsset> pageAsset(std::string_view path);

}  // namespace krv
