// The update layer's generic libraries as built for Windows (libsodium, libzip cross-built),
// against keys, signatures and archives made by the build machine's own tools.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <io.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "archive/zip_archive.hpp"
#include "files/files.hpp"
#include "minisign/minisign.hpp"

namespace taluvex {
namespace {

namespace fs = std::filesystem;

// Runs the minisign and zip code over fixture files and compares the outcomes. In both halves an
// absent optional string means success and a present one carries the reason for a refusal. The
// signature tests go through check, which parses the key and the signature before verifying. Each
// zip test extracts into an "out" folder inside a temporary folder of its own, so that a file
// written beside the target is noticed as well.
const fs::path fixtures = TALUVEX_WINDOWS_FIXTURES;

// A file that cannot be opened reads as an empty string, so it shows up as a failed comparison and
// not as an error here. Binary mode keeps Windows from translating line ends.
std::string read(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Only a view: the string must outlive the span and stay unchanged meanwhile.
std::span<const std::uint8_t> bytes(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Absent when the signature file verifies `data` with the key file, else the reason.
std::optional<std::string> check(const std::string& key_file, const std::string& signature_file,
                                 const std::string& data) {
  const auto key = minisign::parse_public_key_file(read(fixtures / key_file));
  const auto signature = minisign::parse_signature_file(read(fixtures / signature_file));
  if (!key) return key.error().reason;
  if (!signature) return signature.error().reason;
  const auto verified = minisign::verify(*key, *signature, bytes(data));
  if (!verified) return verified.error().reason;
  return std::nullopt;
}

TEST(MinisignOnWindows, SignaturesOfTheMinisignTool) {
  const std::string package = read(fixtures / "package");
  // Also guards the index below, since a missing package would read as empty.
  ASSERT_EQ(package.size(), 300000u);
  std::string changed = package;
  // Exclusive or with one set bit always alters the byte, and the length stays the same.
  changed[123456] = static_cast<char>(changed[123456] ^ 0x40);

  EXPECT_EQ(check("key.pub", "prehashed.minisig", package), std::nullopt);
  EXPECT_EQ(check("key.pub", "legacy.minisig", package), std::nullopt);
  EXPECT_NE(check("key.pub", "prehashed.minisig", changed), std::nullopt);
  EXPECT_NE(check("key.pub", "legacy.minisig", changed), std::nullopt);
  // The same signature passes with other.pub on the next line, so the refusal here comes from the
  // key and not from a damaged signature file.
  EXPECT_NE(check("key.pub", "other.minisig", package), std::nullopt);
  EXPECT_EQ(check("other.pub", "other.minisig", package), std::nullopt);
}

class ZipOnWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    parent = fs::temp_directory_path() /
             ("taluvex-zip-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    // Clears what an interrupted earlier run of the same test may have left.
    fs::remove_all(parent);
    fs::create_directories(parent / "out");
  }
  void TearDown() override { fs::remove_all(parent); }

  // Absent on success, else the reason.
  std::optional<std::string> extract(const std::string& name) {
    // A path's c_str() is wide on Windows, hence _wopen. Without _O_BINARY the archive's bytes
    // would go through text translation.
    const files::Descriptor archive(::_wopen((fixtures / (name + ".zip")).c_str(), _O_RDONLY | _O_BINARY));
    if (!archive) return "the archive cannot be opened";
    const auto extracted =
        archive::extract_zip(archive.get(), parent / "out", archive::Limits{4096, 4096, 10});
    if (!extracted) return extracted.error().reason;
    return std::nullopt;
  }

  fs::path parent;
};

TEST_F(ZipOnWindows, NestedFoldersExtract) {
  const auto error = extract("nested");
  // The message is evaluated only when the assertion fails, and then the optional holds a reason
  // to dereference.
  ASSERT_EQ(error, std::nullopt) << *error;
  EXPECT_EQ(read(parent / "out" / "a" / "b" / "c.txt"), "c");
  EXPECT_EQ(read(parent / "out" / "d.exe"), "MZ");
}

// Names are UTF-8 in the archive and on the disk, whatever the system's code page.
TEST_F(ZipOnWindows, NonAsciiNamesExtractAsTheyAre) {
  const auto error = extract("unicode");
  ASSERT_EQ(error, std::nullopt) << *error;
  EXPECT_EQ(read(parent / "out" / L"\u00e9t\u00e9" / L"setup \u00e9.exe"), "MZ");
}

TEST_F(ZipOnWindows, HostileArchivesLeaveNothing) {
  for (const char* name : {"escape", "backslash", "stream", "link", "twice", "large", "device", "dot"}) {
    // A refused extraction is expected to remove the target, so each round needs it made again.
    fs::create_directories(parent / "out");
    EXPECT_NE(extract(name), std::nullopt) << name;
    EXPECT_FALSE(fs::exists(parent / "out")) << name;
    EXPECT_FALSE(fs::exists(parent / "escape.exe")) << name;
    // Catches whatever was left beside the target under a name other than escape.exe.
    EXPECT_TRUE(fs::is_empty(parent)) << name;
  }
}

}  // namespace
}  // namespace taluvex
