// A small scripted HTTP/1.1 server on loopback for the model and screen tests: each request is
// answered by the handler of its method and path (without the query), or hangs, or is dropped.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QTcpServer>
#include <functional>

namespace app::testing {

class TestServer : public QObject {
  Q_OBJECT
 public:
  struct Request {
    QByteArray method;
    QByteArray target;  // path with the query
    QByteArray path;
    QHash<QByteArray, QByteArray> headers;  // names in lower case
    QByteArray body;
    QJsonObject json() const;
  };
  struct Response {
    int status = 200;
    QByteArray body = "{}";
    enum class Kind { answer, hang, drop } kind = Kind::answer;

    static Response json(const QJsonObject& object, int status = 200);
    static Response hang() { return {0, {}, Kind::hang}; }
    static Response drop() { return {0, {}, Kind::drop}; }
  };
  using Handler = std::function<Response(const Request&)>;

  TestServer();
  ~TestServer() override;

  QString base() const;
  // Routes "METHOD /path"; unrouted requests get 404 {"error":"нет такого пути"}.
  void on(const QByteArray& method, const QByteArray& path, Handler handler);
  void answer(const QByteArray& method, const QByteArray& path, const QJsonObject& json,
              int status = 200);

  const QList<Request>& requests() const { return requests_; }
  int count(const QByteArray& path) const;
  QList<Request> requestsTo(const QByteArray& path) const;
  void clearRequests() { requests_.clear(); }

 signals:
  void received(const QByteArray& path);

 private:
  void serve(QTcpSocket* socket);

  QTcpServer server_;
  QHash<QByteArray, Handler> routes_;
  QList<Request> requests_;
};

}  // namespace app::testing
