// The wire form of requests and responses: one compact JSON object per line.
#include <nlohmann/json.hpp>

#include "ipc/ipc.h"

namespace ipc {
namespace {

// Keys in the order of the record's fields.
using OrderedJson = nlohmann::ordered_json;

void putText(OrderedJson& obj, const char* key, const std::string& value) {
  if (!value.empty()) obj[key] = value;
}

std::string dump(const OrderedJson& obj) {
  // Invalid UTF-8 in a text becomes U+FFFD rather than failing the whole message.
  return obj.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

base::Error malformed() {
  return base::Error("канал службы: неверное сообщение");
}

// Reads `key` into `out` when present; a value that is not text (null aside) is malformed.
bool getText(const OrderedJson& obj, const char* key, std::string& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

base::Result<OrderedJson> parseObject(std::string_view line) {
  OrderedJson obj = OrderedJson::parse(line, nullptr, false);
  if (obj.is_discarded() || !obj.is_object()) return base::fail(malformed());
  return obj;
}

}  // namespace

std::string encodeRequest(const Request& req) {
  OrderedJson obj = OrderedJson::object();
  obj["cmd"] = req.command;
  putText(obj, "conf", req.conf);
  putText(obj, "ports", req.ports);
  putText(obj, "fb", req.fallback);
  return dump(obj);
}

std::string encodeResponse(const Response& resp) {
  OrderedJson obj = OrderedJson::object();
  putText(obj, "error", resp.error);
  putText(obj, "stats", resp.stats);
  putText(obj, "last", resp.lastError);
  putText(obj, "upd", resp.updateState);
  return dump(obj);
}

base::Result<Request> decodeRequest(std::string_view line) {
  auto obj = parseObject(line);
  if (!obj) return base::fail(obj.error());
  Request req;  // pid stays 0: only the server sets it, from the pipe
  if (!getText(*obj, "cmd", req.command) || !getText(*obj, "conf", req.conf) ||
      !getText(*obj, "ports", req.ports) || !getText(*obj, "fb", req.fallback)) {
    return base::fail(malformed());
  }
  return req;
}

base::Result<Response> decodeResponse(std::string_view line) {
  auto obj = parseObject(line);
  if (!obj) return base::fail(obj.error());
  Response resp;
  if (!getText(*obj, "error", resp.error) || !getText(*obj, "stats", resp.stats) ||
      !getText(*obj, "last", resp.lastError) || !getText(*obj, "upd", resp.updateState)) {
    return base::fail(malformed());
  }
  return resp;
}

}  // namespace ipc
