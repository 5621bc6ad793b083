/*
 * Checks that wrapping twice joins texts with ": " from outer to inner. It also checks that each
 * cause stays reachable, that the innermost system number is found through the chain, and that
 * systemError keeps its number and always yields some text.
 */
#include "base/error.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(Error, WrapPrefixesTextAndKeepsCauseAndCode) {
  Error cause("нет такого файла", kErrFileNotFound);
  Error outer = wrap("конфигурация", wrap("сетевой адаптер", cause));
  EXPECT_EQ(outer.text(), "конфигурация: сетевой адаптер: нет такого файла");
  ASSERT_NE(outer.cause(), nullptr);
  EXPECT_EQ(outer.cause()->text(), "сетевой адаптер: нет такого файла");
  ASSERT_NE(outer.cause()->cause(), nullptr);
  EXPECT_EQ(outer.cause()->cause()->text(), "нет такого файла");
  EXPECT_EQ(outer.code(), kErrFileNotFound);
  EXPECT_EQ(Error("без кода").code(), 0);
}

TEST(Error, SystemErrorKeepsTheNumberAndHasAText) {
  Error e = systemError(kErrFileNotFound);
  EXPECT_EQ(e.code(), kErrFileNotFound);
  EXPECT_FALSE(e.text().empty());
}

}  // namespace
}  // namespace base
