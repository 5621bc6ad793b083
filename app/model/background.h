// Work on a worker thread, its result delivered back to the UI thread.
#pragma once

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QThreadPool>
#include <utility>

#include "app/model/unhandled.h"

namespace app {

// Runs `work` on `pool` and then `done(result)` on the thread of `receiver`, only while
// `context` still exists. `receiver` must outlive every task of the pool (the pool's owner waits
// for its tasks before it goes). A throwing `work` is logged and delivers nothing.
template <class Work, class Done>
void runInBackground(QThreadPool& pool, QObject* receiver, QObject* context, Work work, Done done) {
  QPointer<QObject> guard(context);
  pool.start([receiver, guard, work = std::move(work), done = std::move(done)]() mutable {
    runGuarded([&] {
      auto result = work();
      QMetaObject::invokeMethod(
          receiver,
          [guard, done, result = std::move(result)]() mutable {
            if (guard) runGuarded([&] { done(std::move(result)); });
          },
          Qt::QueuedConnection);
    });
  });
}

}  // namespace app
