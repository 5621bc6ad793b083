/*
 * Tests the JSON line codec: exact encoded text and key order, omission of empty fields, round
 * trips of control and multibyte characters, replacement of invalid UTF-8, and rejection of
 * anything that is not one object whose known keys hold text.
 */
#include <gtest/gtest.h>

#include "ipc/ipc.h"

namespace ipc {
namespace {

TEST(Codec, EncodesFieldsInOrderAndOmitsEmptyTexts) {
  // Fields appear in the order cmd, conf, ports, fb; an empty command is still written, while an
  // empty conf, ports or fallback is dropped, so the last case encodes only cmd and fb.
  struct Case {
    Request req;
    std::string want;
  } cases[] = {
      {{"status"}, R"({"cmd":"status"})"},
      {{""}, R"({"cmd":""})"},
      {{"up", "[interface]\nkey=1", "51820,443", R"({"hint":"fb"})"},
       R"({"cmd":"up","conf":"[interface]\nkey=1","ports":"51820,443","fb":"{\"hint\":\"fb\"}"})"},
      {{"up", "", "", "x"}, R"({"cmd":"up","fb":"x"})"},
  };
  for (const auto& c : cases) {
    std::string line = encodeRequest(c.req);
    EXPECT_EQ(line, c.want);
    EXPECT_EQ(line.find('\n'), std::string::npos);  // a raw line feed would end the message
  }
  Request withPid{"status"};
  withPid.pid = 77;
  // pid never goes on the wire, so setting it leaves the output unchanged.
  EXPECT_EQ(encodeRequest(withPid), R"({"cmd":"status"})");
}

TEST(Codec, EncodesResponses) {
  EXPECT_EQ(encodeResponse({}), "{}");
  EXPECT_EQ(encodeResponse({"ошибка", "rx=1\ntx=2", "последняя", "get 0.5"}),
            R"({"error":"ошибка","stats":"rx=1\ntx=2","last":"последняя","upd":"get 0.5"})");
  EXPECT_EQ(encodeResponse({.updateState = "run"}), R"({"upd":"run"})");
}

TEST(Codec, RoundTripsEveryCharacter) {
  std::string all;
  // Bytes 1 to 127 include the line feed, the quote and the backslash, which the encoder must
  // escape to keep the message on one line.
  for (int c = 1; c < 128; ++c) all += static_cast<char>(c);
  all += "Привет \xF0\x9F\x98\x80";
  Request req{"up", all, all, all};
  // A trailing line feed after the object is accepted, since the server passes the line to the
  // decoder with its line feed.
  auto back = decodeRequest(encodeRequest(req) + "\n");
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(back->command, "up");
  EXPECT_EQ(back->conf, all);
  EXPECT_EQ(back->ports, all);
  EXPECT_EQ(back->fallback, all);

  Response resp{all, all, all, all};
  auto r = decodeResponse(encodeResponse(resp));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->error, all);
  EXPECT_EQ(r->updateState, all);
}

TEST(Codec, InvalidUtf8IsReplacedNotFatal) {
  Request req{"up",
              "a\xFF"
              "b"};
  auto back = decodeRequest(encodeRequest(req));
  ASSERT_TRUE(back);
  // 0xFF is not valid UTF-8, so the encoder writes U+FFFD, whose UTF-8 bytes are EF BF BD, and
  // decoding keeps those bytes.
  EXPECT_EQ(back->conf,
            "a\xEF\xBF\xBD"
            "b");
}

TEST(Codec, DecodingIgnoresPidAndUnknownKeys) {
  // pid, unknown keys with nested values and a key that differs only in case are all skipped, and
  // a null conf leaves the field empty.
  auto req = decodeRequest(
      R"({"pid":4242,"cmd":"status","extra":{"deep":[1,2,{"x":null}]},"PID":1,"conf":null})"
      "\n");
  ASSERT_TRUE(req) << req.error().text();
  EXPECT_EQ(req->command, "status");
  EXPECT_EQ(req->pid, 0u);
  EXPECT_EQ(req->conf, "");

  auto resp = decodeResponse(R"({"stats":"a=1","future":true})");
  ASSERT_TRUE(resp);
  EXPECT_EQ(resp->stats, "a=1");
}

TEST(Codec, RejectsWhatIsNotOneObjectOfTexts) {
  // Rejected inputs: empty input, non-objects, an unclosed object, trailing text, values that are
  // not text, an unterminated string and raw invalid UTF-8.
  for (std::string_view line :
       {"", "\n", "[]", "\"status\"", "null", "{", R"({"cmd":"status"} x)", R"({"cmd":5})",
        R"({"conf":["a"]})", R"({"cmd":"a\u0000)", "{\"cmd\":\"\xFF\"}"}) {
    EXPECT_FALSE(decodeRequest(line)) << line;
  }
  EXPECT_FALSE(decodeResponse(R"({"error":1})"));
  // Two objects on one line count as trailing data and are rejected.
  EXPECT_FALSE(decodeResponse("{}{}"));
}

}  // namespace
}  // namespace ipc
