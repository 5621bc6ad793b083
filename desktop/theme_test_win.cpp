/*
 * Tests the theme helpers against the current user's real registry value and against a
 * message-only window. The fixture saves the value before each test and restores it, or deletes
 * it, afterwards, so each test can overwrite it freely through setDword.
 */
#include "desktop/theme.h"

#include <gtest/gtest.h>
#include <windows.h>

namespace desktop::win {
namespace {

constexpr wchar_t kKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
constexpr wchar_t kValue[] = L"AppsUseLightTheme";

// Puts the user's theme value back as it was.
class Theme : public ::testing::Test {
 protected:
  void SetUp() override {
    // Creates the key when it is absent, so that the writes and the restore in TearDown always
    // have a handle; KEY_ALL_ACCESS covers querying, setting and deleting.
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &key_, nullptr),
              ERROR_SUCCESS);
    saved_.resize(64);
    DWORD size = static_cast<DWORD>(saved_.size());
    // had_ records whether the value existed; when it did not, TearDown deletes the value the test
    // created instead of restoring one.
    had_ =
        RegQueryValueExW(key_, kValue, nullptr, &savedType_, saved_.data(), &size) == ERROR_SUCCESS;
    // After a successful query, size holds the number of bytes read, so saved_ keeps exactly the
    // stored bytes for the restore.
    saved_.resize(size);
  }
  void TearDown() override {
    if (had_) {
      RegSetValueExW(key_, kValue, 0, savedType_, saved_.data(), static_cast<DWORD>(saved_.size()));
    } else {
      RegDeleteValueW(key_, kValue);
    }
    RegCloseKey(key_);
  }
  void setDword(DWORD v) {
    ASSERT_EQ(RegSetValueExW(key_, kValue, 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), sizeof(v)),
              ERROR_SUCCESS);
  }
  HKEY key_ = nullptr;
  bool had_ = false;
  DWORD savedType_ = 0;
  std::vector<BYTE> saved_;
};

TEST_F(Theme, ReadsTheUsersValueAndIgnoresWhatIsNotANumber) {
  setDword(0);
  EXPECT_EQ(appsUseLightTheme(), 0u);
  setDword(1);
  EXPECT_EQ(appsUseLightTheme(), 1u);
  setDword(7);
  EXPECT_EQ(appsUseLightTheme(), 7u);

  const wchar_t text[] = L"0";
  ASSERT_EQ(
      RegSetValueExW(key_, kValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof(text)),
      ERROR_SUCCESS);
  // A text value gives nullopt even when it reads as "0", because the reader accepts only a 32-bit
  // number.
  EXPECT_EQ(appsUseLightTheme(), std::nullopt);
  RegDeleteValueW(key_, kValue);
  EXPECT_EQ(appsUseLightTheme(), std::nullopt);
}

TEST_F(Theme, CaptionIsDarkOnlyForZeroAndUntouchedWhenUnreadable) {
  // message-only: the tests run without a display
  HWND window = CreateWindowExW(0, L"STATIC", L"veltrano", 0, 0, 0, 100, 100, HWND_MESSAGE, nullptr,
                                nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  setDword(0);
  EXPECT_EQ(applyTitleBarTheme(window), true);
  setDword(1);
  EXPECT_EQ(applyTitleBarTheme(window), false);
  setDword(2);
  EXPECT_EQ(applyTitleBarTheme(window), false);
  RegDeleteValueW(key_, kValue);
  // With the value deleted, the helper leaves the caption alone and reports nullopt.
  EXPECT_EQ(applyTitleBarTheme(window), std::nullopt);
  DestroyWindow(window);
}

TEST(ThemeMessages, OnlyTheColorizationChangeReappliesTheTheme) {
  // Only the colourisation message counts; a setting change, a theme change and a paint message
  // all give false.
  for (auto [message, change] : {std::pair{0x0320u, true},
                                 {WM_SETTINGCHANGE, false},
                                 {WM_THEMECHANGED, false},
                                 {WM_PAINT, false}}) {
    MSG msg{};
    msg.message = message;
    EXPECT_EQ(isColorizationChange(&msg), change) << message;
  }
}

}  // namespace
}  // namespace desktop::win
