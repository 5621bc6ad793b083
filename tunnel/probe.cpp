/*
 * Probes the fallback channel in a loop. Each round sends a GET to the check URL, dialled through
 * the proxy instance and bounded by kProbeTimeout. An answer stamps okAt under t.mu, then the loop
 * waits kProbeEvery. Any exception is logged and ends the probing.
 */
#include "base/log.h"
#include "tunnel/check_http.h"
#include "tunnel/tunnel.h"

namespace tunnel {

void probe(Tunnel& t, std::stop_token stop) {
  try {
    CheckClient client(t.deps.checkUrl,
                       [&t](std::string_view destination) { return t.inst->dial(destination); });
    do {
      bool answered = false;
      {
        Deadline deadline(t.deps.sleep, kProbeTimeout, stop);
        answered = client.get(deadline).has_value();
      }
      if (answered) {
        std::lock_guard lock(t.mu);
        t.okAt = t.deps.clock->now();
      }
    } while (t.deps.sleep(stop, kProbeEvery));
  } catch (...) {
    base::logException("проверка связи запасного канала");
  }
}

}  // namespace tunnel
