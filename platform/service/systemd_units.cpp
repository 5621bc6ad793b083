#include "platform/service/systemd_units.h"

#include "platform/firewall/nft_table_linux.h"

namespace platform {
namespace {

// ExecStart= takes one quoted word: backslash and quote are escaped, '%' and '$' doubled so
// systemd expands neither specifiers nor variables in the path.
std::string execWord(const std::string& path) {
  std::string out = "\"";
  for (char c : path) {
    if (c == '\\' || c == '"') out += '\\';
    if (c == '%' || c == '$') out += c;
    out += c;
  }
  return out + "\"";
}

}  // namespace

std::string systemdUnit(const ServiceConfig& config) {
  std::string restartSec =
      config.restartDelays.empty() ? "5" : std::to_string(config.restartDelays.front().count());
  return "[Unit]\n"
         "Description=" +
         config.description +
         "\n"
         "After=network-online.target\n"
         "Wants=network-online.target\n"
         "\n"
         "[Service]\n"
         "Type=simple\n"
         "ExecStart=" +
         execWord(config.binaryPath.string()) +
         "\n"
         // A service that died leaves its kill switch behind: however it stops, the table goes
         // ("-": no table is no failure).
         "ExecStopPost=-/usr/sbin/nft delete table " +
         std::string(kNftTable) +
         "\n"
         "Restart=on-failure\n"
         "RestartSec=" +
         restartSec +
         "\n"
         "\n"
         "[Install]\n"
         "WantedBy=multi-user.target\n";
}

std::string polkitStartRule(std::string_view unitName) {
  std::string unit(unitName);
  return "// Local users may start " + unit +
         " (the app starts it when it is not running).\n"
         "polkit.addRule(function(action, subject) {\n"
         "  if (action.id == \"org.freedesktop.systemd1.manage-units\" &&\n"
         "      action.lookup(\"unit\") == \"" +
         unit +
         "\" &&\n"
         "      action.lookup(\"verb\") == \"start\" && subject.local) {\n"
         "    return polkit.Result.YES;\n"
         "  }\n"
         "});\n";
}

}  // namespace platform
