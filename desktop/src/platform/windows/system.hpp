// What the program asks of Windows outside any window: handing addresses and files to the
// shell, the clipboard's text, the temporary folder and starting an installer. The Win32 shell
// answers the platform interface with these.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace taluvex::platform::windows {

// Hands an address to the default program of its scheme (ShellExecuteExW, no verb, normal
// show state). The outcome is not examined: nothing is reported.
void open_with_default_program(const std::string& address);

// Opens the folder holding `file` in the file manager with the file selected. Failures are
// ignored.
void show_in_folder(const std::filesystem::path& file);

// The clipboard's Unicode text up to its first NUL, as UTF-8; absent when the clipboard
// cannot be opened (six tries, 5 ms apart, while another program holds it), holds no Unicode
// text, or the text is not valid UTF-16.
std::optional<std::string> clipboard_text();

// The system's temporary folder, absolute; absent when the system gives none.
std::optional<std::filesystem::path> temporary_folder();

// The value of the environment variable SYSTEMROOT, absent when it is not set.
std::optional<std::string> system_root();

// Gives this process the AppUserModelID `identifier`, the one its Start menu entry carries, so
// that the taskbar shows its windows as that entry's. Failures are ignored.
void set_application_user_model_id(const std::string& identifier);

// Starts `program` with `parameters` through ShellExecuteW (verb "open", show normally).
// Absent on success, else the system's error text.
std::optional<std::string> start_installer(const std::string& program, const std::string& parameters);

}  // namespace taluvex::platform::windows
