#include "service/state.h"

#include <exception>
#include <fstream>
#include <iterator>

#include "platform/service/data_dir.h"

namespace service {

std::filesystem::path stateDir() {
  return platform::serviceDataDir();
}
std::filesystem::path statePath() {
  return stateDir() / "state.json";
}

State load(const std::filesystem::path& path) {
  // A folder someone else made (or a link) may hold a state of their choosing. Only checked: the
  // guard reads every few seconds, and saving is what makes and protects the folder.
  if (!platform::checkServiceDataDir(path.parent_path())) return {};
  std::string text;
  try {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) return {};
  } catch (const std::exception&) {
    return {};  // the stream reports some read errors (a folder, say) by throwing
  }
  return decodeState(text);
}

void save(const std::filesystem::path& path, const State& state) {
  if (!platform::createServiceDataDir(path.parent_path())) return;  // never into a foreign folder
  std::filesystem::path tmp = path;
  tmp += ".tmp";
  (void)platform::replaceFile(path, tmp, encodeState(state));
}

}  // namespace service
