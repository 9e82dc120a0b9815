#include "msgserver/console_assets.h"

namespace korvel::msgserver {

const ConsoleAsset* FindConsoleAsset(const std::string& path) {
  constexpr std::string_view kPrefix = "/console/";
  std::string_view name;
  if (path == "/") {
    name = "index.html";
  } else if (path.starts_with(kPrefix)) {
    name = std::string_view(path).substr(kPrefix.size());
  } else {
    return nullptr;
  }
  for (const ConsoleAsset& asset : ConsoleAssets()) {
    if (name == asset.name) return &asset;
  }
  return nullptr;
}

}  // namespace korvel::msgserver
