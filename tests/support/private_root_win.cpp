#include "tests/support/private_root.h"

namespace tests {

// The Windows tests run under Wine, in a prefix each run makes and removes: the product's names
// (the service's pipe, its data folder) are private to the run already.
bool privateRoot() {
  return true;
}
void enterPrivateRoot() {}

}  // namespace tests
