#include <gtest/gtest.h>

#include "ipc/ipc.h"

namespace ipc {
namespace {

TEST(Codec, EncodesFieldsInOrderAndOmitsEmptyTexts) {
  struct Case {
    Req req;
    std::string want;
  } cases[] = {
      {{"status"}, R"({"cmd":"status"})"},
      {{""}, R"({"cmd":""})"},
      {{"up", "[interface]\nkey=1", "51820,443", R"({"hint":"fb"})"},
       R"({"cmd":"up","conf":"[interface]\nkey=1","ports":"51820,443","fb":"{\"hint\":\"fb\"}"})"},
      {{"up", "", "", "x"}, R"({"cmd":"up","fb":"x"})"},
  };
  for (const auto& c : cases) {
    std::string line = encodeReq(c.req);
    EXPECT_EQ(line, c.want);
    EXPECT_EQ(line.find('\n'), std::string::npos);  // a raw line feed would end the message
  }
  Req withPid{"status"};
  withPid.pid = 77;
  EXPECT_EQ(encodeReq(withPid), R"({"cmd":"status"})");
}

TEST(Codec, EncodesResponses) {
  EXPECT_EQ(encodeResp({}), "{}");
  EXPECT_EQ(encodeResp({"ошибка", "rx=1\ntx=2", "последняя", "get 0.5"}),
            R"({"error":"ошибка","stats":"rx=1\ntx=2","last":"последняя","upd":"get 0.5"})");
  EXPECT_EQ(encodeResp({.Upd = "run"}), R"({"upd":"run"})");
}

TEST(Codec, RoundTripsEveryCharacter) {
  std::string all;
  for (int c = 1; c < 128; ++c) all += static_cast<char>(c);
  all += "Привет \xF0\x9F\x98\x80";
  Req req{"up", all, all, all};
  auto back = decodeReq(encodeReq(req) + "\n");
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(back->Cmd, "up");
  EXPECT_EQ(back->Conf, all);
  EXPECT_EQ(back->Ports, all);
  EXPECT_EQ(back->FB, all);

  Resp resp{all, all, all, all};
  auto r = decodeResp(encodeResp(resp));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Error, all);
  EXPECT_EQ(r->Upd, all);
}

TEST(Codec, InvalidUtf8IsReplacedNotFatal) {
  Req req{"up",
          "a\xFF"
          "b"};
  auto back = decodeReq(encodeReq(req));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Conf,
            "a\xEF\xBF\xBD"
            "b");
}

TEST(Codec, DecodingIgnoresPidAndUnknownKeys) {
  auto req = decodeReq(
      R"({"pid":4242,"cmd":"status","extra":{"deep":[1,2,{"x":null}]},"PID":1,"conf":null})"
      "\n");
  ASSERT_TRUE(req) << req.error().text();
  EXPECT_EQ(req->Cmd, "status");
  EXPECT_EQ(req->PID(), 0u);
  EXPECT_EQ(req->Conf, "");

  auto resp = decodeResp(R"({"stats":"a=1","future":true})");
  ASSERT_TRUE(resp);
  EXPECT_EQ(resp->Stats, "a=1");
}

TEST(Codec, RejectsWhatIsNotOneObjectOfTexts) {
  for (std::string_view line :
       {"", "\n", "[]", "\"status\"", "null", "{", R"({"cmd":"status"} x)", R"({"cmd":5})",
        R"({"conf":["a"]})", R"({"cmd":"a\u0000)", "{\"cmd\":\"\xFF\"}"}) {
    EXPECT_FALSE(decodeReq(line)) << line;
  }
  EXPECT_FALSE(decodeResp(R"({"error":1})"));
  EXPECT_FALSE(decodeResp("{}{}"));
}

}  // namespace
}  // namespace ipc
