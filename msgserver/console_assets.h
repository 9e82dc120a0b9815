// The operator's console, a page with its style and script, built into the
// binary from msgserver/console/ (console_assets_data.cpp is generated from
// those files at build time).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace korvel::msgserver {

struct ConsoleAsset {
  const char* name;          // the file's name, e.g. "console.js"
  const char* content_type;  // with its charset
  std::string_view bytes;
};

// Every file of the console (generated).
const std::vector<ConsoleAsset>& ConsoleAssets();

// The file served at `path`: "/" is index.html, "/console/NAME" the file
// NAME. nullptr for any other path.
const ConsoleAsset* FindConsoleAsset(const std::string& path);

}  // namespace korvel::msgserver
