// The lab's own paths: what a test or the person at the lab does in place of the Telegram bot,
// the mailbox and the operator's back office. Nothing here is a path the product uses, except
// the pages a browser opens from the product's links (/lk, /app).
#include <httplib.h>

#include "lab/account_server/server.h"

namespace lab {
namespace {

// Replaces the four characters <, >, & and " with HTML entities and copies every other byte as it
// is. For example, a<b&"c" becomes a&lt;b&amp;&quot;c&quot;.
std::string escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Writes an HTML page that uses the title as both the title and the heading, escaped in both
// places. The body goes in unchanged, so a caller must escape any text in it that came from a
// request or from the model.
void page(httplib::Response& res, const std::string& title, const std::string& body) {
  res.set_content("<!doctype html><meta charset=utf-8><title>" + escape(title) +
                      "</title><body style='font-family:sans-serif;max-width:40em;margin:2em "
                      "auto'><h1>" +
                      escape(title) + "</h1>" + body,
                  "text/html; charset=utf-8");
}

// Sets the status and sends the JSON serialized as the response body.
void json(httplib::Response& res, int status, const Json& body) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

// Turns a Status into the JSON the tests expect: 200 with an empty object on success, or 400 with
// {"error": text} on failure.
void answer(httplib::Response& res, const base::Status& done) {
  if (done)
    json(res, 200, Json::object());
  else
    json(res, 400, {{"error", done.error().text()}});
}

// A control request's arguments: a JSON body, or the fields of a form posted from a lab page.
Json arguments(const httplib::Request& req) {
  // Parsing without exceptions gives a discarded value on bad input, and that value is not an
  // object. An empty body parses as {} and is returned as it is, so query parameters are ignored
  // when the body is empty. A form body such as nonce=ab fails to parse, so its fields come from
  // req.params instead.
  Json args = Json::parse(req.body.empty() ? "{}" : req.body, nullptr, false);
  if (args.is_object()) return args;
  args = Json::object();
  for (const auto& [key, value] : req.params) args[key] = value;
  return args;
}

// Builds two forms that carry the same nonce: one posts to the confirm path and the other to the
// refuse path. The nonce is escaped once and used in both.
std::string confirmForm(const std::string& nonce) {
  std::string n = escape(nonce);
  return "<form method=post action='/lab/tg/confirm'><input type=hidden name=nonce value='" + n +
         "'><button>Да, войти</button></form><form method=post action='/lab/tg/refuse'>"
         "<input type=hidden name=nonce value='" +
         n + "'><button>Нет</button></form>";
}

}  // namespace

// Each handler reaches the model only through Model's public methods, and each of those takes the
// model's own lock.
void AccountServer::routeControl(httplib::Server& http) {
  http.Get("/lab/state", [this](const httplib::Request&, httplib::Response& res) {
    json(res, 200, model_.dump());
  });
  http.Post("/lab/tg/confirm", [this](const httplib::Request& req, httplib::Response& res) {
    Json args = arguments(req);
    // A missing nonce is looked up as an empty string. The account defaults to "owner", the
    // account that Model's constructor creates.
    auto done = model_.confirmTelegram(args.value("nonce", ""), args.value("account", "owner"));
    // A body that starts with '{' is a JSON call from a test and gets a JSON answer. Any other
    // body, whether empty or a posted form, came from a lab page and gets an HTML page back.
    if (req.body.empty() || req.body[0] != '{')
      page(res, done ? "Вход подтверждён" : "Не получилось",
           done ? "<p>Вернитесь в приложение.</p>" : "<p>" + escape(done.error().text()) + "</p>");
    else
      answer(res, done);
  });
  http.Post("/lab/tg/refuse", [this](const httplib::Request& req, httplib::Response& res) {
    auto done = model_.refuseTelegram(arguments(req).value("nonce", ""));
    if (req.body.empty() || req.body[0] != '{')
      page(res, "Вход отклонён", "");
    else
      answer(res, done);
  });
  // Stands in for the bot's start link. loginStart builds /lab/tg?start=<nonce>, and this page
  // shows the confirm and refuse forms for that nonce. Nothing is checked here; confirmTelegram
  // and refuseTelegram reject an unknown nonce.
  http.Get("/lab/tg", [](const httplib::Request& req, httplib::Response& res) {
    page(res, "Бот veltrano (лаборатория)",
         "<p>Войти в приложение?</p>" + confirmForm(req.get_param_value("start")));
  });
  // Shows the code last mailed to that address without using it up, so loginCode can still accept
  // it. The answer is 404 when no code for that address is stored.
  http.Get("/lab/mail", [this](const httplib::Request& req, httplib::Response& res) {
    auto code = model_.mailCode(req.get_param_value("email"));
    if (code)
      json(res, 200, {{"code", *code}});
    else
      json(res, 404, {{"error", "писем на этот адрес нет"}});
  });
  http.Post("/lab/invite", [this](const httplib::Request& req, httplib::Response& res) {
    auto code = model_.newInvite(arguments(req).value("account", "owner"));
    if (code)
      json(res, 200, {{"code", *code}});
    else
      json(res, 400, {{"error", code.error().text()}});
  });
  http.Post("/lab/account", [this](const httplib::Request& req, httplib::Response& res) {
    answer(res, model_.configure(arguments(req)));
  });
  // A scenario that fails to parse is not added, and its error comes back as a 400.
  http.Post("/lab/scenario", [this](const httplib::Request& req, httplib::Response& res) {
    auto s = parseScenario(arguments(req));
    if (s) addScenario(*s);
    answer(res, s ? base::Status() : base::Status(base::fail(s.error())));
  });
  http.Delete("/lab/scenario", [this](const httplib::Request&, httplib::Response& res) {
    clearScenarios();
    json(res, 200, Json::object());
  });
  // Builds the lab's home page from one dump. Each pending login gets its own confirm and refuse
  // forms, then come the mailed codes, the unused invite codes and the whole state printed with
  // indentation.
  http.Get("/lab/", [this](const httplib::Request&, httplib::Response& res) {
    Json state = model_.dump();
    std::string body = "<h2>Вход через Telegram</h2>";
    for (const Json& nonce : state["logins"]) body += confirmForm(nonce.get<std::string>());
    body += "<h2>Письма</h2><ul>";
    for (const auto& [email, code] : state["mail"].items())
      body += "<li>" + escape(email) + ": " + escape(code.get<std::string>()) + "</li>";
    body += "</ul><h2>Коды приглашения</h2><ul>";
    for (const Json& code : state["invites"]) body += "<li>" + escape(code.get<std::string>());
    body += "</ul><h2>Состояние</h2><pre>" + escape(state.dump(2)) + "</pre>";
    page(res, "Лаборатория veltrano", body);
  });
  // With a tv parameter the page asks to confirm a sign-in on another device. Otherwise s is a
  // ticket from weblink, and cabinet uses it up, so reloading the page shows the sign-in prompt
  // instead.
  http.Get("/lk", [this](const httplib::Request& req, httplib::Response& res) {
    if (req.has_param("tv")) {
      page(res, "Вход на другом устройстве", confirmForm(req.get_param_value("tv")));
      return;
    }
    auto view = model_.cabinet(req.get_param_value("s"));
    if (!view) {
      page(res, "Личный кабинет", "<p>Войдите через приложение.</p>");
      return;
    }
    // The id=plans element is the anchor that the #plans fragment in weblink's URL jumps to.
    page(res, "Личный кабинет", "<pre>" + escape(view->dump(2)) + "</pre><p id=plans>Тарифы</p>");
  });
  // The page that the invite link from Model::invite points to.
  http.Get("/app", [](const httplib::Request&, httplib::Response& res) {
    page(res, "Установите приложение",
         "<p>Установите приложение и на экране входа введите код из приглашения.</p>");
  });
}

}  // namespace lab
