// The Windows system services under Wine: clipboard, default programs, a file shown in its
// folder, installer start, temporary folder.
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h.
#include <commctrl.h>
#include <shobjidl.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <sstream>
#include <thread>

#include "platform/windows/system.hpp"
#include "processes.hpp"

namespace taluvex::platform::windows {
namespace {

using namespace std::chrono_literals;

// Puts `data` (UTF-16 units, NULs included) on the clipboard as Unicode text; nothing when absent.
void set_clipboard(const std::optional<std::wstring>& data) {
  ASSERT_NE(OpenClipboard(nullptr), FALSE);
  EmptyClipboard();
  if (data) {
    const std::size_t bytes = (data->size() + 1) * sizeof(wchar_t);
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes);
    ASSERT_NE(memory, nullptr);
    void* target = GlobalLock(memory);
    std::memset(target, 0, bytes);
    std::memcpy(target, data->data(), data->size() * sizeof(wchar_t));
    GlobalUnlock(memory);
    ASSERT_NE(SetClipboardData(CF_UNICODETEXT, memory), nullptr);
  }
  CloseClipboard();
}

TEST(Clipboard, UnicodeTextUpToItsFirstNul) {
  const std::vector<std::pair<std::optional<std::wstring>, std::optional<std::string>>> cases = {
      {L"https://taluvex.com/connexion?jeton=1", "https://taluvex.com/connexion?jeton=1"},
      {L"caf\u00E9 \u00AB lien \u00BB \U0001F600", "caf\xC3\xA9 \xC2\xAB lien \xC2\xBB \xF0\x9F\x98\x80"},
      {std::wstring(L"avant\0apr\u00E8s", 11), "avant"},
      {L"", ""},
      {std::wstring(L"a") + wchar_t(0xD800) + L"b", std::nullopt},  // not valid UTF-16
      {std::nullopt, std::nullopt},                                 // no text at all
  };
  for (const auto& [data, expected] : cases) {
    set_clipboard(data);
    EXPECT_EQ(clipboard_text(), expected) << (expected ? *expected : "(none)");
  }
}

TEST(Clipboard, HeldOpenByAnotherProgramTheReadFailsAfterItsTries) {
  set_clipboard(L"texte");
  const essais::TemporaryFolder folder("clipboard");
  const std::filesystem::path ready = folder.path() / "ready", stop = folder.path() / "stop";
  essais::Process holder(L"\"" + std::wstring(TALUVEX_CLIPBOARD_HOLDER) + L"\" \"" + ready.wstring() +
                         L"\" \"" + stop.wstring() + L"\"");
  ASSERT_TRUE(essais::wait_for_file(ready, 20s));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(clipboard_text(), std::nullopt);
  // Six tries, 5 ms apart.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 24ms);
  std::ofstream(stop) << "stop";
  const auto ended = holder.wait(20s);
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->code, 0u);
  EXPECT_EQ(clipboard_text(), "texte");
}

// The test prefix's browser and mail program are a recorder (HKCU\Software\Wine\WineBrowser).
TEST(DefaultProgram, WebAndMailAddressesReachTheirPrograms) {
  const std::filesystem::path record = TALUVEX_URL_RECORD_FILE;
  std::filesystem::remove(record);
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Wine\\WineBrowser", 0, nullptr, 0, KEY_SET_VALUE,
                            nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const std::wstring recorder = TALUVEX_URL_RECORDER;
  const auto size = static_cast<DWORD>((recorder.size() + 1) * sizeof(wchar_t));
  for (const wchar_t* name : {L"Browsers", L"Mailers"}) {
    RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(recorder.c_str()), size);
  }
  RegCloseKey(key);

  const std::vector<std::string> addresses = {"https://taluvex.com/aide?x=1&y=%C3%A9#partie",
                                              "http://exemple.org/",
                                              "mailto:aide@taluvex.com?subject=Bonjour"};
  for (const std::string& address : addresses) open_with_default_program(address);
  // The programs are started side by side: the order they record in is theirs.
  std::vector<std::string> recorded;
  const auto end = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < end) {
    recorded.clear();
    std::istringstream lines(essais::read_file(record));
    for (std::string line; std::getline(lines, line);) recorded.push_back(line);
    if (recorded.size() >= addresses.size()) break;
    std::this_thread::sleep_for(50ms);
  }
  std::sort(recorded.begin(), recorded.end());
  std::vector<std::string> expected = addresses;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(recorded, expected);
}

// The folder window of the file manager (Wine's explorer) titled with the folder's name, and the
// list of its items; null until it is open.
struct FolderWindow {
  HWND window = nullptr;
  HWND list = nullptr;
};
FolderWindow folder_window(const std::wstring& title) {
  const HWND window = FindWindowW(L"ExplorerWClass", title.c_str());
  if (window == nullptr) return {};
  HWND list = nullptr;
  EnumChildWindows(
      window,
      [](HWND child, LPARAM found) -> BOOL {
        wchar_t name[64];
        if (GetClassNameW(child, name, 64) > 0 && std::wstring_view(name) == WC_LISTVIEWW) {
          *reinterpret_cast<HWND*>(found) = child;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&list));
  return {window, list};
}

// The view lists by name: the selected row tells which file was selected.
TEST(ShowInFolder, OpensTheFolderWithTheFileSelected) {
  const essais::TemporaryFolder parent("folder");
  for (const auto& [chosen, row] :
       {std::pair{L"a-rapport.pdf", 0L}, std::pair{L"c-\u00e9t\u00e9 2026.txt", 2L}}) {
    const std::wstring title = std::wstring(L"T\u00e9l\u00e9chargements ") + chosen[0];
    const std::filesystem::path folder = parent.path() / title;
    std::filesystem::create_directory(folder);
    for (const wchar_t* name : {L"a-rapport.pdf", L"b-notes.txt", L"c-\u00e9t\u00e9 2026.txt"})
      std::ofstream(folder / name) << "x";
    SCOPED_TRACE(testing::Message() << "row " << row);
    FolderWindow opened;
    // Wine's explorer on a loaded machine has been seen to show the folder's files with none
    // selected for 20 s: asked once more then, so that only a selection never made fails.
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (opened.window != nullptr) SendMessageW(opened.window, WM_CLOSE, 0, 0);
      show_in_folder(folder / chosen);
      const auto end = std::chrono::steady_clock::now() + 30s;
      bool selected = false;
      while (!selected && std::chrono::steady_clock::now() < end) {
        opened = folder_window(title);
        // The explorer fills the list, then selects.
        selected = opened.list != nullptr && SendMessageW(opened.list, LVM_GETITEMCOUNT, 0, 0) == 3 &&
                   SendMessageW(opened.list, LVM_GETSELECTEDCOUNT, 0, 0) > 0;
        if (!selected) std::this_thread::sleep_for(50ms);
      }
      if (selected) break;
    }
    ASSERT_NE(opened.list, nullptr) << "no folder window";
    const HWND list = opened.list;
    EXPECT_EQ(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0), 3);
    EXPECT_EQ(SendMessageW(list, LVM_GETSELECTEDCOUNT, 0, 0), 1);
    EXPECT_EQ(SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED), row);
    SendMessageW(opened.window, WM_CLOSE, 0, 0);
  }
}

TEST(Installer, StartedWithItsParametersOrFailing) {
  const essais::TemporaryFolder folder("installer");
  const std::filesystem::path record = folder.path() / "command-line";
  SetEnvironmentVariableW(L"TALUVEX_COMMAND_LINE_RECORD", record.c_str());
  const std::string program = TALUVEX_COMMAND_LINE_RECORDER;
  const std::string parameters =
      "/P /UPDATE /R /ARGS \"taluvex://auth/callback?code=abc\" \"\xC3\xA9t\xC3\xA9\"";
  EXPECT_EQ(start_installer(program, parameters), std::nullopt);
  ASSERT_TRUE(essais::wait_for_file(record, 20s));
  std::this_thread::sleep_for(200ms);
  const std::string command_line = essais::read_file(record);
  EXPECT_TRUE(command_line.ends_with(" " + parameters)) << command_line;

  EXPECT_NE(start_installer((folder.path() / "absent.exe").string(), "/P"), std::nullopt);
}

// The identity the Start menu entry carries, so that the taskbar groups the windows under it.
TEST(ApplicationIdentity, TheProcessTakesTheStartMenuEntrysId) {
  set_application_user_model_id("com.taluvex.desktop");
  PWSTR id = nullptr;
  const HRESULT read = GetCurrentProcessExplicitAppUserModelID(&id);
  // Wine 8 keeps nothing to read back.
  if (read == E_NOTIMPL) GTEST_SKIP() << "GetCurrentProcessExplicitAppUserModelID is not implemented here";
  ASSERT_EQ(read, S_OK);
  EXPECT_STREQ(id, L"com.taluvex.desktop");
  CoTaskMemFree(id);
}

TEST(SystemFolders, TemporaryFolderAndSystemRoot) {
  const essais::TemporaryFolder folder("temporary");
  wchar_t before[MAX_PATH];
  const DWORD kept = GetEnvironmentVariableW(L"TMP", before, MAX_PATH);
  SetEnvironmentVariableW(L"TMP", folder.path().c_str());
  const auto temporary = temporary_folder();
  SetEnvironmentVariableW(L"TMP", kept > 0 && kept < MAX_PATH ? before : nullptr);
  ASSERT_TRUE(temporary);
  EXPECT_TRUE(temporary->is_absolute());
  // As the variable gives it, with a final separator.
  EXPECT_EQ(*temporary, folder.path() / "");

  SetEnvironmentVariableW(L"SYSTEMROOT", L"D:\\Syst\u00E8me");
  EXPECT_EQ(system_root(), "D:\\Syst\xC3\xA8me");
  SetEnvironmentVariableW(L"SYSTEMROOT", nullptr);
  EXPECT_EQ(system_root(), std::nullopt);
}

}  // namespace
}  // namespace taluvex::platform::windows
