/*
 * Serves scripted HTTP replies on a loopback port the system picks. A connection's bytes build up
 * in a socket property until the head and the Content-Length body are there. The request is then
 * recorded and handed to the route for its method and path. received is emitted before the reply
 * is sent, the socket is aborted, or nothing is sent.
 */
#include "app/model/testing/test_server.h"

#include <QJsonDocument>
#include <QTcpSocket>

namespace app::testing {

QJsonObject TestServer::Request::json() const {
  // A body that is not a JSON object gives an empty object.
  return QJsonDocument::fromJson(body).object();
}

TestServer::Response TestServer::Response::json(const QJsonObject& object, int status) {
  return {status, QJsonDocument(object).toJson(QJsonDocument::Compact), Kind::answer};
}

TestServer::TestServer() {
  // Port 0 lets the system pick a free port, which base reads back.
  server_.listen(QHostAddress::LocalHost, 0);
  connect(&server_, &QTcpServer::newConnection, this, [this] {
    while (QTcpSocket* socket = server_.nextPendingConnection()) {
      // Sockets are children of the server object, so they die with it at the latest; deleteLater
      // on disconnect frees them sooner.
      socket->setParent(this);
      connect(socket, &QTcpSocket::readyRead, this, [this, socket] { serve(socket); });
      connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
  });
}

TestServer::~TestServer() = default;

QString TestServer::base() const {
  return QStringLiteral("http://127.0.0.1:%1").arg(server_.serverPort());
}

void TestServer::on(const QByteArray& method, const QByteArray& path, Handler handler) {
  // A second route for the same method and path replaces the first.
  routes_.insert(method + ' ' + path, std::move(handler));
}

void TestServer::answer(const QByteArray& method, const QByteArray& path, const QJsonObject& json,
                        int status) {
  on(method, path, [json, status](const Request&) { return Response::json(json, status); });
}

int TestServer::count(const QByteArray& path) const {
  return int(requestsTo(path).size());
}

QList<TestServer::Request> TestServer::requestsTo(const QByteArray& path) const {
  QList<Request> found;
  for (const Request& r : requests_) {
    if (r.path == path) found.append(r);
  }
  return found;
}

void TestServer::serve(QTcpSocket* socket) {
  // serve runs on every readyRead, so partial data stays on the socket until a whole request has
  // arrived.
  QByteArray buffered = socket->property("buffered").toByteArray() + socket->readAll();
  socket->setProperty("buffered", buffered);
  const qsizetype headEnd = buffered.indexOf("\r\n\r\n");
  if (headEnd < 0) return;
  Request request;
  const QList<QByteArray> lines = buffered.left(headEnd).split('\n');
  const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
  request.method = first.value(0);
  request.target = first.value(1);
  // For a target of /a?b=1 the path is /a; without a question mark the path is the whole target.
  request.path = request.target.left(request.target.indexOf('?') < 0 ? request.target.size()
                                                                     : request.target.indexOf('?'));
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const qsizetype colon = lines[i].indexOf(':');
    if (colon < 0) continue;
    request.headers.insert(lines[i].left(colon).trimmed().toLower(),
                           lines[i].mid(colon + 1).trimmed());
  }
  // Without a Content-Length header the body is empty.
  const qsizetype length = request.headers.value("content-length", "0").toLongLong();
  if (buffered.size() < headEnd + 4 + length) return;
  request.body = buffered.mid(headEnd + 4, length);
  // The buffer is reset here, so any bytes after this body are dropped.
  socket->setProperty("buffered", QByteArray());
  requests_.append(request);

  auto route = routes_.find(request.method + ' ' + request.path);
  const Response response =
      route != routes_.end()
          ? (*route)(request)
          : Response::json({{QStringLiteral("error"), QStringLiteral("нет такого пути")}}, 404);
  emit received(request.path);
  // A hanging reply leaves the socket open with no answer, so the client waits until its own
  // time-out.
  if (response.kind == Response::Kind::hang) return;
  if (response.kind == Response::Kind::drop) {
    socket->abort();
    return;
  }
  // The reason phrase is always X whatever the status, and Connection: close matches the
  // disconnect after the write.
  QByteArray out = "HTTP/1.1 " + QByteArray::number(response.status) +
                   " X\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                   QByteArray::number(response.body.size()) + "\r\n\r\n" + response.body;
  socket->write(out);
  socket->disconnectFromHost();
}

}  // namespace app::testing
