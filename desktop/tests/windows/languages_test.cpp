// The user's preferred UI languages as Wine derives them from the locale (LANG), run once per
// locale with the expected first language in TALUVEX_EXPECTED_LANGUAGE.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/platform.hpp"

namespace taluvex::platform {
namespace {

TEST(PreferredUiLanguages, FirstIsTheLocalesLanguage) {
  const char* expected = std::getenv("TALUVEX_EXPECTED_LANGUAGE");
  ASSERT_NE(expected, nullptr);
  const auto languages = preferred_ui_languages();
  ASSERT_TRUE(languages);
  ASSERT_FALSE(languages->empty());
  EXPECT_EQ(languages->front(), expected);
  for (const std::string& language : *languages) EXPECT_FALSE(language.empty());
}

}  // namespace
}  // namespace taluvex::platform
