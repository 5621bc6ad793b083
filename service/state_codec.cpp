#include <cstdint>

#include "base/json.h"
#include "service/state.h"

namespace service {
namespace {

// A member of the wrong type is skipped and the others are still read; null leaves the field.
template <class T, class Check>
void readMember(const base::Json& obj, const char* key, T& field, Check fits) {
  auto it = obj.find(key);
  if (it != obj.end() && fits(*it)) field = it->template get<T>();
}

bool isBool(const base::Json& j) {
  return j.is_boolean();
}
bool isText(const base::Json& j) {
  return j.is_string();
}
bool isInt64(const base::Json& j) {
  if (j.is_number_unsigned()) return j.get<uint64_t>() <= uint64_t(INT64_MAX);
  return j.is_number_integer();
}

// Texts may hold any bytes; invalid UTF-8 is written as U+FFFD rather than failing the save.
std::string textJson(const std::string& text) {
  return base::Json(text).dump(-1, ' ', false, base::Json::error_handler_t::replace);
}

}  // namespace

std::string encodeState(const State& s) {
  // Written by hand to keep the member order of the record.
  std::string out = std::string("{\"want\":") + (s.want ? "true" : "false");
  out += ",\"conf\":" + textJson(s.conf);
  out += ",\"ports\":" + textJson(s.ports);
  if (!s.fallback.empty()) out += ",\"fb\":" + textJson(s.fallback);
  if (s.fallbackUntil != 0) out += ",\"fb_until\":" + std::to_string(s.fallbackUntil);
  if (s.fallbackAlt) out += ",\"fb_alt\":true";
  return out + "}";
}

State decodeState(std::string_view text) {
  State out;
  base::Json obj = base::Json::parse(text, nullptr, false);
  if (!obj.is_object()) return out;
  readMember(obj, "want", out.want, isBool);
  readMember(obj, "conf", out.conf, isText);
  readMember(obj, "ports", out.ports, isText);
  readMember(obj, "fb", out.fallback, isText);
  readMember(obj, "fb_until", out.fallbackUntil, isInt64);
  readMember(obj, "fb_alt", out.fallbackAlt, isBool);
  return out;
}

}  // namespace service
