// UTF-8/UTF-16 conversions and the hand-over payload of later launches.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/windows/single_instance.hpp"
#include "platform/windows/text.hpp"

namespace taluvex::platform::windows {
namespace {

// A literal with its NULs, without the terminating one.
template <std::size_t N>
std::string bytes(const char (&literal)[N]) {
  // `N` counts the terminating NUL: `bytes("a\0b")` has N = 4 and gives 3 bytes. Built from the
  // pointer alone, the string would stop at the first NUL.
  return std::string(literal, N - 1);
}

TEST(Utf8ToWide, IllFormedSequencesBecomeOneReplacementPerMaximalSubpart) {
  // The number of replacements depends on how far the bytes could still begin a character. E2 80
  // could, so the pair gives one. A0 cannot follow ED, nor 90 follow F4, so there each byte gives
  // its own.
  const std::vector<std::pair<std::string, std::wstring>> cases = {
      {"abc", L"abc"},
      {"caf\xC3\xA9", L"caf\u00E9"},
      {"\xE2\x80\x99", L"\u2019"},
      {"\xF0\x9F\x98\x80", L"\U0001F600"},
      {"\xFF", L"\uFFFD"},
      {"\xC3", L"\uFFFD"},  // truncated at the end
      {"\xC3"
       "a",
       L"\uFFFDa"},  // a byte that cannot continue starts afresh
      {"\xE2\x80"
       "a",
       L"\uFFFDa"},                                       // one replacement for the whole subpart
      {"\xC0\xAF", L"\uFFFD\uFFFD"},                      // overlong: each byte on its own
      {"\xED\xA0\x80", L"\uFFFD\uFFFD\uFFFD"},            // an encoded surrogate
      {"\xF4\x90\x80\x80", L"\uFFFD\uFFFD\uFFFD\uFFFD"},  // past U+10FFFF
      {"\x80\x80", L"\uFFFD\uFFFD"},
      {bytes("a\0b"), std::wstring(L"a\0b", 3)},
  };
  for (const auto& [utf8, wide] : cases) EXPECT_EQ(utf8_to_wide(utf8), wide) << utf8;
}

TEST(WideToUtf8, UnpairedSurrogatesFailOrAreReplaced) {
  EXPECT_EQ(wide_to_utf8(L"caf\u00E9 \U0001F600"), "caf\xC3\xA9 \xF0\x9F\x98\x80");
  // A high surrogate at the end, a low one with no high before it, a high one followed by a
  // letter: a single bad unit makes the whole strict conversion fail, while the replacing one
  // below keeps the text around it.
  for (const std::wstring& unpaired : {std::wstring(1, wchar_t(0xD800)), std::wstring(L"a") + wchar_t(0xDC00),
                                       std::wstring(1, wchar_t(0xD83D)) + L"x"}) {
    EXPECT_EQ(wide_to_utf8(unpaired), std::nullopt);
  }
  EXPECT_EQ(wide_to_utf8_replacing(std::wstring(L"a") + wchar_t(0xDC00) + L"b"),
            "a\xEF\xBF\xBD"
            "b");
}

TEST(HandOverPayload, EncodedAndDecodedByTag) {
  const HandOver launch{"C:\\Users\\\xC3\xA9lodie",
                        {"C:\\taluvex.exe", "taluvex://auth/callback?code=abc", ""}};
  const std::string payload = encode_hand_over(launch);
  // NULs separate the parts and none is added at the end: the last one here stands before the
  // empty third argument, which decoding must give back.
  EXPECT_EQ(payload, bytes("C:\\Users\\\xC3\xA9lodie\0C:\\taluvex.exe\0taluvex://auth/callback?code=abc\0"));
  const auto back = decode_hand_over(hand_over_tag, payload);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->working_directory, launch.working_directory);
  EXPECT_EQ(back->arguments, launch.arguments);

  // With this tag the text is cut at its first NUL, then split at the bars, so `ignored` does not
  // become an argument.
  const auto piped = decode_hand_over(piped_hand_over_tag, bytes("C:\\d|a.exe|taluvex://x\0|ignored"));
  ASSERT_TRUE(piped);
  EXPECT_EQ(piped->working_directory, "C:\\d");
  EXPECT_EQ(piped->arguments, (std::vector<std::string>{"a.exe", "taluvex://x"}));

  // Without a separator there are no arguments, rather than a single empty one.
  const auto only_folder = decode_hand_over(hand_over_tag, "C:\\d");
  ASSERT_TRUE(only_folder);
  EXPECT_TRUE(only_folder->arguments.empty());

  const auto repaired = decode_hand_over(hand_over_tag, bytes("C:\\d\0a\xFF"));
  ASSERT_TRUE(repaired);
  EXPECT_EQ(repaired->arguments, std::vector<std::string>{"a\xEF\xBF\xBD"});

  // The tag selects the format, and a payload that decodes under its own tag is refused under
  // these.
  for (const ULONG_PTR other : {0ULL, 1541ULL, 1544ULL})
    EXPECT_FALSE(decode_hand_over(other, payload)) << other;

  // Up to 64 KiB, whatever the tag; no more.
  const std::string largest = "C:\\d" + std::string(1, '\0') + std::string(largest_hand_over - 5, 'a');
  // 4 bytes of folder, 1 NUL and 65531 letters.
  ASSERT_EQ(largest.size(), 65536U);
  EXPECT_TRUE(decode_hand_over(hand_over_tag, largest));
  EXPECT_FALSE(decode_hand_over(hand_over_tag, largest + "a"));
  EXPECT_FALSE(decode_hand_over(piped_hand_over_tag, largest + "a"));
}

// The first argument tells whether CreateMutexW gave a handle. It gives one even when the mutex
// existed, so success alone does not rule out another instance; the error code has to be looked at
// as well.
TEST(AnotherInstanceRuns, WhenTheMutexExistedOrCannotBeOpened) {
  EXPECT_FALSE(another_instance_runs(true, ERROR_SUCCESS));
  EXPECT_TRUE(another_instance_runs(true, ERROR_ALREADY_EXISTS));
  EXPECT_TRUE(another_instance_runs(false, ERROR_ACCESS_DENIED));
  // Made, with a stale error of an earlier call: only CreateMutexW's own outcome counts.
  EXPECT_FALSE(another_instance_runs(true, ERROR_ACCESS_DENIED));
  EXPECT_FALSE(another_instance_runs(false, ERROR_INVALID_HANDLE));
}

}  // namespace
}  // namespace taluvex::platform::windows
