// The program as Windows sees it: its resources (icon, manifest, version), and its start where
// no WebView2 runtime is installed, as under Wine: it reports the start-up failure on its
// standard error stream and ends abnormally, and no window of its own appears on the way.
// Judged by what the program did: its own exit code, its own output and the windows it owned
// while it ran, watched from outside.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/windows/shell.hpp"

namespace {

// Runs the built program as a child process and compares what it did with the start-up failure
// each scenario expects. run_program fills one Outcome from two threads: a reader appends the
// piped output while the calling thread polls for windows, and the reader is joined before the
// result is returned. The StartFailure cases differ in whether the loader library lies beside the
// program. The ProgramResources tests start nothing: they open the same executable as data and
// read its icon, manifest and version.
struct Outcome {
  DWORD exit_code = 0;
  std::string error_output;
  std::vector<std::wstring> window_classes;  // of the top-level windows it owned, seen at least once
  std::vector<std::wstring> visible_classes;
  bool ended = false;
};

// Gives an empty string when GetClassNameW fails, which can happen if the window is destroyed
// between its enumeration and this call.
std::wstring class_of(HWND window) {
  wchar_t name[256];
  const int length = GetClassNameW(window, name, 256);
  return length > 0 ? std::wstring(name, static_cast<std::size_t>(length)) : std::wstring();
}

// The polling loop meets the same window on many passes; the search keeps each name once, in the
// order first seen.
void remember(std::vector<std::wstring>& list, const std::wstring& name) {
  for (const auto& known : list) {
    if (known == name) return;
  }
  list.push_back(name);
}

// When the pipe or the process cannot be created, the default Outcome comes back with ended false,
// so the caller's assertion on it stops the test.
Outcome run_program(const std::filesystem::path& program) {
  Outcome result;
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  if (CreatePipe(&read_end, &write_end, &inheritable, 0) == FALSE) return result;
  // The child is started with handle inheritance on, so without this it would also receive the
  // read end.
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);

  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nullptr;
  // Both streams share the pipe, so a stray line on standard output also breaks the exact
  // comparison of error_output.
  startup.hStdOutput = write_end;
  startup.hStdError = write_end;
  // The quotes keep a path with spaces as one argument. CreateProcessW may write into the command
  // line, hence a modifiable string.
  std::wstring command_line = L"\"" + program.wstring() + L"\"";
  PROCESS_INFORMATION process{};
  const BOOL started = CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE, 0,
                                      nullptr, program.parent_path().c_str(), &startup, &process);
  // ReadFile reports the end of the pipe only once every write handle is closed; if this copy
  // stayed open, the reader would never finish and the join would hang.
  CloseHandle(write_end);
  if (started == FALSE) {
    CloseHandle(read_end);
    return result;
  }
  // Reading happens while the program runs because a pipe holds a limited amount: a program that
  // filled it would block in its write and never end.
  std::thread reader([&] {
    char buffer[512];
    DWORD count = 0;
    while (ReadFile(read_end, buffer, sizeof buffer, &count, nullptr) != FALSE && count > 0) {
      result.error_output.append(buffer, count);
    }
  });

  // EnumWindows takes a plain function pointer, so its lambda can capture nothing; the process id
  // and the result travel through the LPARAM instead.
  struct Watch {
    DWORD process_id;
    Outcome* result;
  } watch{process.dwProcessId, &result};
  const ULONGLONG deadline = GetTickCount64() + 60000;
  // The 1 ms wait is also the pause between two looks at the windows, kept short so that a brief
  // window is likely to be caught.
  while (WaitForSingleObject(process.hProcess, 1) == WAIT_TIMEOUT && GetTickCount64() < deadline) {
    EnumWindows(
        [](HWND window, LPARAM data) -> BOOL {
          auto* seen = reinterpret_cast<Watch*>(data);
          DWORD owner = 0;
          GetWindowThreadProcessId(window, &owner);
          // TRUE continues the enumeration; FALSE here would stop it at the first window of
          // another process.
          if (owner != seen->process_id) return TRUE;
          const std::wstring name = class_of(window);
          remember(seen->result->window_classes, name);
          if (IsWindowVisible(window) != FALSE) remember(seen->result->visible_classes, name);
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&watch));
  }
  // Asked again because the loop also stops at the deadline. A program still running is killed
  // before the join, since its end is what closes the pipe's last write handle.
  result.ended = WaitForSingleObject(process.hProcess, 0) == WAIT_OBJECT_0;
  if (!result.ended) TerminateProcess(process.hProcess, 99);
  GetExitCodeProcess(process.hProcess, &result.exit_code);
  reader.join();
  CloseHandle(read_end);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return result;
}

// name becomes part of the test's name, with_loader chooses the folder the program runs from, and
// error is the text expected after the fixed French prefix.
struct Case {
  const char* name;
  bool with_loader;
  const char* error;
};

void PrintTo(const Case& scenario, std::ostream* out) {
  *out << scenario.name;
}

class StartFailure : public testing::TestWithParam<Case> {};

TEST_P(StartFailure, ReportsOnStandardErrorAndEndsWithoutAWindow) {
  const Case& scenario = GetParam();
  const std::filesystem::path built(TALUVEX_PROGRAM_UNDER_TEST);
  std::filesystem::path program = built;
  std::filesystem::path folder;
  if (!scenario.with_loader) {
    // The program alone, in a folder of its own.
    folder = std::filesystem::temp_directory_path() / "taluvex-start-without-loader";
    // Clears what an interrupted run may have left: copy_file fails when its target already
    // exists.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    program = folder / built.filename();
    std::filesystem::copy_file(built, program);
  } else {
    // Without the library in the build folder this scenario would turn into the other one, so its
    // presence is a precondition.
    ASSERT_TRUE(std::filesystem::exists(built.parent_path() / "WebView2Loader.dll"));
  }

  const Outcome result = run_program(program);
  ASSERT_TRUE(result.ended) << "the program was still running after 60 s";
  EXPECT_EQ(result.exit_code, 1U);
  // The C runtime writes the line end of Windows text streams.
  EXPECT_EQ(result.error_output,
            std::string("Taluvex n'a pas pu d\xC3\xA9marrer: ") + scenario.error + "\r\n");
  // Hidden windows count here too: the main window must not have been created at all.
  for (const std::wstring& name : result.window_classes) {
    EXPECT_NE(name, taluvex::platform::windows::main_window_class);
  }
  // Only the single-instance guard's window, which is never seen, may be visible.
  for (const std::wstring& name : result.visible_classes) {
    EXPECT_EQ(name, L"com.taluvex.desktop-sic");
  }
  // Searches the top-level windows of every process, so the test also needs that no other instance
  // of the program is open.
  EXPECT_EQ(FindWindowW(taluvex::platform::windows::main_window_class, nullptr), nullptr);
  // folder is empty in the scenario with the loader, which keeps the build folder from being
  // touched.
  if (!folder.empty()) std::filesystem::remove_all(folder);
}

// The executable's own resources, read as Windows reads them.
class ProgramResources : public testing::Test {
 protected:
  // Loading as data maps the file without running any of its code.
  void SetUp() override {
    module_ =
        LoadLibraryExW(program_.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module_, nullptr) << GetLastError();
  }
  void TearDown() override {
    // GoogleTest calls TearDown even after a fatal failure in SetUp, so the module may be null
    // here.
    if (module_ != nullptr) FreeLibrary(module_);
  }

  const std::wstring program_ = TALUVEX_PROGRAM_UNDER_TEST;
  HMODULE module_ = nullptr;
};

TEST_F(ProgramResources, ApplicationIconAtTheSystemSizes) {
  for (const int size : {16, 32, 48, 256}) {
    const auto icon =
        static_cast<HICON>(LoadImageW(module_, MAKEINTRESOURCEW(32512), IMAGE_ICON, size, size, 0));
    EXPECT_NE(icon, nullptr) << size;
    if (icon != nullptr) DestroyIcon(icon);
  }
}

TEST_F(ProgramResources, ManifestAsksForPerMonitorDpiAndCommonControls6) {
  HRSRC found = FindResourceW(module_, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  ASSERT_NE(found, nullptr);
  const auto* data = static_cast<const char*>(LockResource(LoadResource(module_, found)));
  ASSERT_NE(data, nullptr);
  // Resource data has no terminating null; its length comes from SizeofResource.
  const std::string manifest(data, SizeofResource(module_, found));
  EXPECT_NE(
      manifest.find(
          "<dpiAwareness xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">PerMonitorV2<"),
      std::string::npos);
  EXPECT_NE(manifest.find("name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""),
            std::string::npos);
}

TEST_F(ProgramResources, VersionOfTheBuild) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(program_.c_str(), &ignored);
  ASSERT_GT(size, 0U);
  std::vector<char> block(size);
  ASSERT_NE(GetFileVersionInfoW(program_.c_str(), 0, size, block.data()), FALSE);
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  // fixed points into block, which must therefore outlive it.
  ASSERT_NE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length), FALSE);
  // MAKELONG takes the low half first. Version 1.2.3 gives 0x00010002 here and 0x00030000 in the
  // next check.
  EXPECT_EQ(fixed->dwFileVersionMS, MAKELONG(TALUVEX_VERSION_MINOR, TALUVEX_VERSION_MAJOR));
  EXPECT_EQ(fixed->dwFileVersionLS, MAKELONG(0, TALUVEX_VERSION_PATCH));
  // A missing entry gives an empty string, so the comparison fails with a readable message instead
  // of reading through a null pointer.
  const auto text = [&](const wchar_t* name) {
    wchar_t* value = nullptr;
    UINT count = 0;
    const std::wstring path = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
    if (VerQueryValueW(block.data(), path.c_str(), reinterpret_cast<void**>(&value), &count) == FALSE)
      return std::wstring();
    return std::wstring(value);
  };
  EXPECT_EQ(text(L"ProductName"), L"Taluvex");
  EXPECT_EQ(text(L"ProductVersion"), TALUVEX_VERSION_TEXT);
  EXPECT_EQ(text(L"FileDescription"), L"Taluvex pour ordinateur");
}

INSTANTIATE_TEST_SUITE_P(
    WithoutWebView2Runtime, StartFailure,
    testing::Values(Case{"LoaderBesideNoRuntime", true,
                         "the WebView2 runtime cannot be started (0x80070002)"},
                    Case{"NoLoader", false, "WebView2Loader.dll cannot be loaded (error 126)"}),
    [](const testing::TestParamInfo<Case>& tested) { return std::string(tested.param.name); });

}  // namespace
