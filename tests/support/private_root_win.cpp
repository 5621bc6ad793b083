#include "tests/support/private_root.h"

namespace tests {

// Under Wine every test prefix is private already; nothing needs root there.
bool privateRoot() {
  return false;
}
void enterPrivateRoot() {}

}  // namespace tests
