// ML-KEM-768 by an implementation independent of ours, for the tests: node's `mlkem` package
// (scripts/setup.sh installs it) run through mlkem_node_check.mjs. A missing node or package is a
// failure that says to run scripts/setup.sh.
#pragma once

#include <span>
#include <vector>

#include "base/error.h"
#include "proxy/mlkem.h"

namespace proxy::mlkem::testing {

base::Result<std::vector<KeyPair>> nodeKeyGen(size_t count);
base::Result<std::vector<Encapsulation>> nodeEncaps(std::span<const EncapsKey> keys);
// The i-th ciphertext under the i-th key.
base::Result<std::vector<SharedKey>> nodeDecaps(std::span<const Ciphertext> ciphertexts,
                                                std::span<const DecapsKey> keys);

}  // namespace proxy::mlkem::testing
