// The command line CreateProcess is given.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace platform {

// `program` in quotes, then each of `args`, quoted where needed so that the C runtime's parser
// gives them back unchanged.
std::wstring commandLine(const std::filesystem::path& program,
                         const std::vector<std::string>& args);

}  // namespace platform
