/*
 * Checks adapterGuid against a known MD5 digest and checks the text form that guidText makes of
 * it.
 */
#include "platform/tun/adapter_guid.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(AdapterGuid, IsTheMd5OfTheNameInTheGuidsMemoryLayout) {
  // md5("veltrano-tcp") = 046d8c74ab9cdead840d4c5b49325413
  const Guid want = {0x04, 0x6d, 0x8c, 0x74, 0xab, 0x9c, 0xde, 0xad,
                     0x84, 0x0d, 0x4c, 0x5b, 0x49, 0x32, 0x54, 0x13};
  EXPECT_EQ(adapterGuid("veltrano-tcp"), want);
  // Bytes 04 6D 8C 74 print as 748C6D04, while the last eight bytes keep their memory order.
  EXPECT_EQ(guidText(want), "{748C6D04-9CAB-ADDE-840D-4C5B49325413}");
}

}  // namespace
}  // namespace platform
