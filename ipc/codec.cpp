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

std::string encodeReq(const Req& req) {
  OrderedJson obj = OrderedJson::object();
  obj["cmd"] = req.Cmd;
  putText(obj, "conf", req.Conf);
  putText(obj, "ports", req.Ports);
  putText(obj, "fb", req.FB);
  return dump(obj);
}

std::string encodeResp(const Resp& resp) {
  OrderedJson obj = OrderedJson::object();
  putText(obj, "error", resp.Error);
  putText(obj, "stats", resp.Stats);
  putText(obj, "last", resp.Last);
  putText(obj, "upd", resp.Upd);
  return dump(obj);
}

base::Result<Req> decodeReq(std::string_view line) {
  auto obj = parseObject(line);
  if (!obj) return base::fail(obj.error());
  Req req;  // pid stays 0: only the server sets it, from the pipe
  if (!getText(*obj, "cmd", req.Cmd) || !getText(*obj, "conf", req.Conf) ||
      !getText(*obj, "ports", req.Ports) || !getText(*obj, "fb", req.FB)) {
    return base::fail(malformed());
  }
  return req;
}

base::Result<Resp> decodeResp(std::string_view line) {
  auto obj = parseObject(line);
  if (!obj) return base::fail(obj.error());
  Resp resp;
  if (!getText(*obj, "error", resp.Error) || !getText(*obj, "stats", resp.Stats) ||
      !getText(*obj, "last", resp.Last) || !getText(*obj, "upd", resp.Upd)) {
    return base::fail(malformed());
  }
  return resp;
}

}  // namespace ipc
