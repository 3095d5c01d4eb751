// The pure parts of the Win32 shell: which keys choose which menu item (the same table serves
// keys pressed in the window and in the web content), the local origin's answer headers and
// filter, and the engine's language switch.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/windows/certificate.hpp"
#include "platform/windows/environment.hpp"
#include "platform/windows/local_origin.hpp"
#include "platform/windows/menu_bar.hpp"

namespace {

using namespace taluvex::platform;
using windows::chosen_by;
using windows::KeyChord;

Accelerator control(Key key, bool shift = false) {
  Accelerator accelerator;
  accelerator.control = true;
  accelerator.shift = shift;
  accelerator.key = key;
  return accelerator;
}

MenuItem item(const char* id, Accelerator accelerator) {
  MenuItem entry;
  entry.id = id;
  entry.label = id;
  entry.accelerator = accelerator;
  return entry;
}

// The program's bar, as the core describes it (labels aside), with the editing items between.
MenuBar program_bar() {
  MenuBar bar;
  bar.submenus.push_back({"File", true, {item("quitter", control(U'q'))}});
  bar.submenus.push_back({"Account", true, {item("coller-lien", control(U'v', true))}});
  bar.submenus.push_back(
      {"Edit",
       true,
       {PredefinedMenuItem{EditingCommand::cut, "Cut"}, PredefinedMenuItem{EditingCommand::copy, "Copy"},
        PredefinedMenuItem{EditingCommand::paste, "Paste"},
        PredefinedMenuItem{EditingCommand::select_all, "Select All"}}});
  bar.submenus.push_back({"View",
                          true,
                          {item("accueil", control(U'h', true)), item("recharger", control(U'r')),
                           MenuSeparator{}, item("precedent", control(U'[')), item("suivant", control(U']')),
                           MenuSeparator{}, item("plus-grand", control(U'=')),
                           item("plus-petit", control(U'-')), item("taille-normale", control(U'0'))}});
  return bar;
}

TEST(WindowsMenuBar, KeysChooseTheProgramItemsAndLeaveTheEditingKeysToThePage) {
  const windows::BuiltMenu built = windows::build_menu_bar(program_bar());
  ASSERT_NE(built.bar, nullptr);
  EXPECT_EQ(GetMenuItemCount(built.bar), 4);

  struct Case {
    KeyChord chord;
    const char* chosen;  // nullptr: no program item
  };
  const Case cases[] = {
      {{'Q', true, false, false}, "quitter"},
      {{'V', true, true, false}, "coller-lien"},
      {{'V', true, false, false}, nullptr},  // the page's own paste
      {{'C', true, false, false}, nullptr},
      {{'A', true, false, false}, nullptr},
      {{'H', true, true, false}, "accueil"},
      {{'H', true, false, false}, nullptr},
      {{'R', true, false, false}, "recharger"},
      {{'R', false, false, false}, nullptr},
      {{VK_OEM_4, true, false, false}, "precedent"},
      {{VK_OEM_6, true, false, false}, "suivant"},
      {{VK_OEM_PLUS, true, false, false}, "plus-grand"},
      {{VK_OEM_PLUS, true, true, false}, "plus-grand"},  // Control and "+"
      {{VK_ADD, true, false, false}, "plus-grand"},
      {{VK_OEM_MINUS, true, false, false}, "plus-petit"},
      {{VK_SUBTRACT, true, false, false}, "plus-petit"},
      {{'0', true, false, false}, "taille-normale"},
      {{VK_NUMPAD0, true, false, false}, "taille-normale"},
      {{'0', true, false, true}, nullptr},  // AltGr is Control and Alt
      {{'Q', false, false, true}, nullptr},
  };
  for (const Case& c : cases) {
    const auto chosen = chosen_by(built.shortcuts, c.chord);
    SCOPED_TRACE("key " + std::to_string(c.chord.virtual_key) + (c.chord.control ? " ctrl" : "") +
                 (c.chord.shift ? " shift" : "") + (c.chord.alt ? " alt" : ""));
    if (c.chosen == nullptr) {
      EXPECT_FALSE(chosen.has_value()) << *chosen;
    } else {
      EXPECT_EQ(chosen.value_or("(none)"), c.chosen);
    }
  }

  // Every command number leads back to its entry, editing items included.
  ASSERT_EQ(built.commands.size(), 13U);
  EXPECT_EQ(std::get<std::string>(built.commands.front()), "quitter");
  EXPECT_EQ(std::get<EditingCommand>(built.commands[2]), EditingCommand::cut);
  EXPECT_EQ(std::get<EditingCommand>(built.commands[5]), EditingCommand::select_all);
  EXPECT_EQ(std::get<std::string>(built.commands.back()), "taille-normale");
  DestroyMenu(built.bar);
}

TEST(WindowsMenuBar, ShowsTheShortcutAfterTheLabel) {
  const windows::BuiltMenu built = windows::build_menu_bar(program_bar());
  const auto text_of = [&](int submenu, int position) {
    wchar_t text[128] = {};
    GetMenuStringW(GetSubMenu(built.bar, submenu), static_cast<UINT>(position), text, 128, MF_BYPOSITION);
    return std::wstring(text);
  };
  EXPECT_EQ(text_of(1, 0), L"coller-lien\tCtrl+Shift+V");
  EXPECT_EQ(text_of(2, 2), L"Paste\tCtrl+V");
  EXPECT_EQ(text_of(3, 3), L"precedent\tCtrl+[");
  EXPECT_EQ(text_of(3, 6), L"plus-grand\tCtrl+=");
  EXPECT_EQ(GetMenuState(GetSubMenu(built.bar, 3), 2, MF_BYPOSITION) & MF_SEPARATOR, UINT{MF_SEPARATOR});
  DestroyMenu(built.bar);
}

TEST(WindowsMenuBar, AShortcutWindowsHasNoKeyForIsLeftWithoutOne) {
  Accelerator with_logo = control(U'q');
  with_logo.super = true;
  EXPECT_TRUE(windows::key_chords(with_logo).empty());
  EXPECT_EQ(windows::key_chords(control(FunctionKey{5})),
            (std::vector<KeyChord>{{VK_F5, true, false, false}}));
  EXPECT_TRUE(windows::key_chords(control(FunctionKey{25})).empty());
}

TEST(WindowsLocalOrigin, AnswerHeadersAndFilter) {
  LocalResponse response;
  response.headers = {{"Access-Control-Allow-Origin", "http://taluvex.localhost"},
                      {"Content-Type", "text/html"},
                      {"Content-Security-Policy", "default-src 'self'; script-src 'self' 'sha256-x'"}};
  EXPECT_EQ(windows::header_block(response),
            L"Access-Control-Allow-Origin: http://taluvex.localhost\r\nContent-Type: text/html\r\n"
            L"Content-Security-Policy: default-src 'self'; script-src 'self' 'sha256-x'");
  EXPECT_EQ(windows::header_block(LocalResponse{}), L"");
  EXPECT_EQ(windows::local_origin_filter("http", "taluvex.localhost"), L"http://taluvex.localhost/*");
}

TEST(WindowsLocalOrigin, HostOfAnEngineAddress) {
  EXPECT_EQ(windows::host_of("http://taluvex.localhost/index.html?vers=x"), "taluvex.localhost");
  EXPECT_EQ(windows::host_of("http://taluvex.localhost:8080/"), "taluvex.localhost");
  EXPECT_EQ(windows::host_of("http://taluvex.localhost"), "taluvex.localhost");
  EXPECT_EQ(windows::host_of("http://taluvex.localhost.evil.example/"), "taluvex.localhost.evil.example");
  EXPECT_EQ(windows::host_of("about:blank"), "");
}

TEST(WindowsTestCertificate, TheSameCertificateWhateverItsLineBreaks) {
  const std::string pem =
      "-----BEGIN CERTIFICATE-----\nMIIBszCCAVmgAwIBAgIU\nAbCd==\n-----END CERTIFICATE-----\n";
  const std::string crlf =
      "-----BEGIN CERTIFICATE-----\r\nMIIBszCCAVmgAwIBAgIUAbCd==\r\n-----END CERTIFICATE-----\r\n";
  EXPECT_TRUE(windows::same_certificate(pem, crlf));
  EXPECT_FALSE(windows::same_certificate(
      pem, "-----BEGIN CERTIFICATE-----\nMIIBszCCAVmgAwIBAgIUAbCe==\n-----END CERTIFICATE-----\n"));
  EXPECT_FALSE(windows::same_certificate("", ""));
  EXPECT_FALSE(
      windows::same_certificate("-----BEGIN CERTIFICATE-----\nAbCd", "-----BEGIN CERTIFICATE-----\nAbCd"));
}

TEST(WindowsEnvironment, LanguagesOfThePages) {
  EXPECT_EQ(windows::accept_languages_argument({"fr-CA", "fr", "en"}), L"--accept-lang=fr-CA,fr,en");
  EXPECT_EQ(windows::accept_languages_argument({}), L"");
  EXPECT_EQ(windows::hresult_text(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)), "0x80070002");
}

}  // namespace
