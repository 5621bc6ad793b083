// Placeholder until the WireGuard engine lands: every bring-up fails with a clear message.
#include "core/windows/tunnel/engine.h"

namespace tunnel {
namespace {
class PendingEngine final : public Api {
 public:
  base::Status Up(std::string_view, const std::vector<std::string>&) override { return unavailable(); }
  base::Status UpFB(std::string_view, std::string_view) override { return unavailable(); }
  void Down() override {}
  ModeInfo Mode() override { return {}; }
  std::string Stats() override { return {}; }
  std::string LastError() override { return last_; }

 private:
  base::Status unavailable() {
    last_ = "туннель недоступен в этой сборке";
    return base::fail(last_);
  }
  std::string last_;
};
}  // namespace

std::unique_ptr<Api> createEngine() { return std::make_unique<PendingEngine>(); }

}  // namespace tunnel
