#include "proxy/tun_inbound_tcp.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <span>
#include <utility>
#include <vector>

#include "base/log.h"
#include "lwip/priv/tcp_priv.h"
#include "lwip/tcp.h"
#include "proxy/tun_inbound.h"
#include "proxy/tun_inbound_addr.h"
#include "proxy/tun_inbound_loop.h"

namespace proxy {
namespace {

// lwIP's poll callback runs every this many half-seconds: it retries a write that found no
// memory, which no acknowledgement would otherwise retry.
constexpr uint8_t kPollInterval = 1;
// Data a flow's writer may queue ahead of lwIP's send buffer before write() blocks, and the level
// it must fall to before a blocked writer goes on: the writer hands over a lot at a time instead
// of waking for each acknowledgement.
constexpr size_t kSendQueueBytes = 256 * 1024;
constexpr size_t kSendQueueResume = kSendQueueBytes / 2;

// One accepted connection. The stream side (a reader and a writer thread of the handler) records
// what it wants under `mu_` and posts service() to the stack thread, which alone touches the pcb.
// Written data waits in a bounded queue that the stack thread moves into lwIP as its send buffer
// frees, so a writer does not wait for the stack thread on every call.
class TcpFlow : public std::enable_shared_from_this<TcpFlow> {
 public:
  TcpFlow(tcp_pcb* pcb, std::shared_ptr<StackLoop> loop) : pcb_(pcb), loop_(std::move(loop)) {}

  // Stack thread: from here lwIP's callbacks reach the flow, and the flow lives while lwIP has
  // its pcb.
  void attach() {
    self_ = shared_from_this();
    tcp_arg(pcb_, this);
    tcp_recv(pcb_, onRecv);
    tcp_sent(pcb_, onSent);
    tcp_err(pcb_, onErr);
    tcp_poll(pcb_, onPoll, kPollInterval);
    // Data relayed from afar goes out as it comes; the far side already coalesced it.
    tcp_nagle_disable(pcb_);
  }

  base::Result<size_t> read(std::span<uint8_t> buf) {
    std::unique_lock lock(mu_);
    readable_.wait(lock, [&] { return closed_ || !received_.empty() || eof_ || failed_; });
    if (closed_) return base::fail("соединение закрыто");
    if (received_.empty()) {
      if (failed_) return base::fail("соединение сброшено");
      return size_t{0};
    }
    size_t n = 0;
    while (n < buf.size() && !received_.empty()) {
      auto& chunk = received_.front();
      size_t take = std::min(chunk.size() - frontOffset_, buf.size() - n);
      std::memcpy(buf.data() + n, chunk.data() + frontOffset_, take);
      n += take;
      frontOffset_ += take;
      if (frontOffset_ == chunk.size()) {
        received_.pop_front();
        frontOffset_ = 0;
      }
    }
    // The window reopens only as the reader takes data: a slow reader slows the sender.
    consumed_ += n;
    schedule(lock);
    return n;
  }

  // Returns once `data` is queued; blocks while the queue is full.
  base::Status write(std::span<const uint8_t> data) {
    std::unique_lock lock(mu_);
    while (!data.empty()) {
      if (queued_ >= kSendQueueBytes)
        writable_.wait(lock, [&] { return queued_ <= kSendQueueResume || ended(); });
      if (closed_) return base::fail("соединение закрыто");
      if (failed_ || !attached_) return base::fail("соединение сброшено");
      if (shutdown_) return base::fail("передача уже завершена");
      size_t n = std::min(data.size(), kSendQueueBytes - queued_);
      sendQueue_.emplace_back(data.begin(), data.begin() + static_cast<ptrdiff_t>(n));
      queued_ += n;
      data = data.subspan(n);
      schedule(lock);
      lock.lock();
    }
    return {};
  }

  void shutdownWrite() {
    std::unique_lock lock(mu_);
    if (shutdown_ || closed_) return;
    shutdown_ = true;
    schedule(lock);
  }

  void close() {
    std::unique_lock lock(mu_);
    if (closed_) return;
    closed_ = true;
    readable_.notify_all();
    writable_.notify_all();
    schedule(lock);
  }

 private:
  bool ended() const { return closed_ || failed_ || !attached_; }

  // Posts service() unless it is already pending; releases the lock.
  void schedule(std::unique_lock<std::mutex>& lock) {
    bool post = attached_ && !posted_;
    posted_ = posted_ || post;
    lock.unlock();
    if (post) loop_->post([self = shared_from_this()] { self->service(); });
  }

  // Stack thread: carries out what the stream side asked for.
  void service() {
    if (!pcb_) return;
    size_t consumed;
    bool close, shutdown;
    {
      std::lock_guard lock(mu_);
      posted_ = false;
      consumed = std::exchange(consumed_, 0);
      close = closed_;
      shutdown = shutdown_;
    }
    for (size_t n; consumed > 0; consumed -= n) {
      n = std::min<size_t>(consumed, 0xFFFF);
      tcp_recved(pcb_, static_cast<u16_t>(n));
    }
    if (close && !shutdown) {
      finish(false);
      return;
    }
    closing_ = close;
    if (sendQueued() == ERR_OK) tcp_output(pcb_);
  }

  // Stack thread: moves as much of the queue into lwIP as its send buffer takes. Once the queue
  // is empty after shutdownWrite the FIN follows the data, and after close the pcb is let go.
  // ERR_OK while the flow keeps the pcb; ERR_CLSD once it let it go, ERR_ABRT once it aborted it.
  err_t sendQueued() {
    err_t err = ERR_OK;
    bool empty = false, shutdown = false;
    for (;;) {
      std::span<const uint8_t> piece;
      {
        std::lock_guard lock(mu_);
        empty = sendQueue_.empty();
        shutdown = shutdown_;
        if (empty) break;
        // Only this thread takes from the queue, and appending keeps its chunks in place.
        piece = std::span(sendQueue_.front()).subspan(sentOffset_);
      }
      size_t n = std::min<size_t>({piece.size(), tcp_sndbuf(pcb_), 0xFFFF});
      if (n == 0) break;
      u8_t flags = TCP_WRITE_FLAG_COPY;
      if (n < piece.size()) flags |= TCP_WRITE_FLAG_MORE;
      err = tcp_write(pcb_, piece.data(), static_cast<u16_t>(n), flags);
      if (err != ERR_OK) break;
      std::lock_guard lock(mu_);
      sentOffset_ += n;
      queued_ -= n;
      if (sentOffset_ == sendQueue_.front().size()) {
        sendQueue_.pop_front();
        sentOffset_ = 0;
      }
      if (queued_ <= kSendQueueResume) writable_.notify_all();
    }
    // Out of memory waits for the next acknowledgement or poll; any other refusal ends the flow.
    if (err != ERR_OK && err != ERR_MEM) return finish(false);
    if (!empty || !shutdown) return ERR_OK;
    if (!finQueued_) {
      finQueued_ = true;
      tcp_shutdown(pcb_, 0, 1);
    }
    return closing_ ? finish(true) : err_t{ERR_OK};
  }

  // Stack thread: a graceful end lets lwIP deliver what it holds, then its FIN; otherwise the
  // system's side is reset. ERR_CLSD when lwIP keeps the pcb to end it, ERR_ABRT when it is freed.
  err_t finish(bool graceful) {
    tcp_pcb* pcb = pcb_;
    unhook(pcb);
    bool closed = graceful && tcp_close(pcb) == ERR_OK;
    if (!closed) tcp_abort(pcb);
    detach(!graceful);
    return closed ? ERR_CLSD : ERR_ABRT;
  }

  static void unhook(tcp_pcb* pcb) {
    tcp_arg(pcb, nullptr);
    tcp_recv(pcb, nullptr);
    tcp_sent(pcb, nullptr);
    tcp_err(pcb, nullptr);
    tcp_poll(pcb, nullptr, 0);
  }

  // Stack thread: lwIP no longer has the pcb for this flow. May release the last reference.
  void detach(bool reset) {
    pcb_ = nullptr;
    {
      std::lock_guard lock(mu_);
      attached_ = false;
      failed_ = failed_ || reset;
      sendQueue_.clear();
      queued_ = sentOffset_ = 0;
      readable_.notify_all();
      writable_.notify_all();
    }
    auto last = std::move(self_);
  }

  static err_t onRecv(void* arg, tcp_pcb*, pbuf* p, err_t) {
    auto* flow = static_cast<TcpFlow*>(arg);
    if (!p) {
      std::lock_guard lock(flow->mu_);
      flow->eof_ = true;
      flow->readable_.notify_all();
      return ERR_OK;
    }
    try {
      std::vector<uint8_t> chunk(p->tot_len);
      pbuf_copy_partial(p, chunk.data(), p->tot_len, 0);
      std::lock_guard lock(flow->mu_);
      flow->received_.push_back(std::move(chunk));
      flow->readable_.notify_all();
    } catch (...) {
      // lwIP keeps refused data and offers it again.
      return ERR_MEM;
    }
    pbuf_free(p);
    return ERR_OK;
  }

  // lwIP sends what was written once its input is processed, and after a poll. A pcb aborted in
  // a callback must be reported as such, or lwIP would go on using it.
  static err_t onSent(void* arg, tcp_pcb*, u16_t) { return afterCallback(arg); }
  static err_t onPoll(void* arg, tcp_pcb*) { return afterCallback(arg); }
  static err_t afterCallback(void* arg) {
    return static_cast<TcpFlow*>(arg)->sendQueued() == ERR_ABRT ? ERR_ABRT : ERR_OK;
  }

  // lwIP already freed the pcb: both sides closed, or the peer reset it, it timed out, or the
  // stack stops.
  static void onErr(void* arg, err_t err) { static_cast<TcpFlow*>(arg)->detach(err != ERR_CLSD); }

  // Stack thread only.
  tcp_pcb* pcb_;
  std::shared_ptr<TcpFlow> self_;
  bool finQueued_ = false, closing_ = false;
  const std::shared_ptr<StackLoop> loop_;

  std::mutex mu_;
  std::condition_variable readable_, writable_;
  bool attached_ = true, posted_ = false;
  bool eof_ = false, failed_ = false, closed_ = false, shutdown_ = false;
  std::deque<std::vector<uint8_t>> received_;
  size_t frontOffset_ = 0;
  size_t consumed_ = 0;
  std::deque<std::vector<uint8_t>> sendQueue_;
  size_t sentOffset_ = 0, queued_ = 0;
};

class FlowStream final : public base::Stream {
 public:
  explicit FlowStream(std::shared_ptr<TcpFlow> flow) : flow_(std::move(flow)) {}
  ~FlowStream() override { flow_->close(); }
  base::Result<size_t> read(std::span<uint8_t> buf) override { return flow_->read(buf); }
  base::Status write(std::span<const uint8_t> data) override { return flow_->write(data); }
  void shutdownWrite() override { flow_->shutdownWrite(); }
  void close() override { flow_->close(); }

 private:
  std::shared_ptr<TcpFlow> flow_;
};

}  // namespace

TcpAcceptor::TcpAcceptor(std::shared_ptr<StackLoop> loop, TunHandler& handler)
    : loop_(std::move(loop)), handler_(handler) {}

bool TcpAcceptor::listen() {
  tcp_pcb* pcb = tcp_new_ip_type(IPADDR_TYPE_ANY);
  if (!pcb) return false;
  tcp_pcb* listener = nullptr;
  if (tcp_bind(pcb, IP_ANY_TYPE, 1) == ERR_OK) listener = tcp_listen(pcb);
  if (!listener) {
    tcp_abort(pcb);
    return false;
  }
  listener_ = listener;
  tcp_arg(listener_, this);
  tcp_accept(listener_, onAccept);
  return true;
}

void TcpAcceptor::steer(uint16_t port) {
  if (listener_) listener_->local_port = port;
}

void TcpAcceptor::close() {
  if (listener_) tcp_close(listener_);
  listener_ = nullptr;
  // lwIP's state outlives this inbound: nothing of its connections may remain for the next.
  while (tcp_active_pcbs) tcp_abort(tcp_active_pcbs);
  while (tcp_tw_pcbs) tcp_abort(tcp_tw_pcbs);
}

err_t TcpAcceptor::onAccept(void* arg, tcp_pcb* pcb, err_t err) {
  if (err != ERR_OK || !pcb) return ERR_VAL;
  auto* self = static_cast<TcpAcceptor*>(arg);
  std::shared_ptr<TcpFlow> flow;
  std::unique_ptr<base::Stream> stream;
  try {
    flow = std::make_shared<TcpFlow>(pcb, self->loop_);
    stream = std::make_unique<FlowStream>(flow);
  } catch (...) {
    return ERR_MEM;  // lwIP resets the connection
  }
  flow->attach();
  FlowInfo info{{fromLwip(pcb->remote_ip), pcb->remote_port},
                {fromLwip(pcb->local_ip), pcb->local_port}};
  try {
    self->handler_.onTcp(std::move(stream), info);
  } catch (...) {
    // The stream, dropped on the way out, resets the connection.
    base::logException("входящий TUN: обработчик TCP");
  }
  return ERR_OK;
}

}  // namespace proxy
