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
#include "platform/windows/webview_rules.hpp"

namespace {

using namespace taluvex::platform;
using windows::chosen_by;
using windows::KeyChord;

// Feeds fixed inputs to the shell's free functions and small classes and checks what they return,
// without creating a window or starting the engine. The menu tests share program_bar, assembled
// with control and item; build_menu_bar turns it into a Win32 menu, a table of shortcuts and a
// list of commands, and each test that builds a menu destroys it at its end. The local origin,
// certificate, environment and webview tests make their inputs in place, and no state passes from
// one test to another.
Accelerator control(Key key, bool shift = false) {
  Accelerator accelerator;
  accelerator.control = true;
  accelerator.shift = shift;
  accelerator.key = key;
  return accelerator;
}

// The id doubles as the label, so the menu texts expected further down begin with ids, as in
// "coller-lien" followed by its shortcut.
MenuItem item(const char* id, Accelerator accelerator) {
  MenuItem entry;
  entry.id = id;
  entry.label = id;
  entry.accelerator = accelerator;
  return entry;
}

// The program's bar, as the core describes it (labels aside), with the editing items between.
MenuBar program_bar() {
  // The order of entries is part of the tests: positions in the menus and indexes in the command
  // list are both counted from it.
  MenuBar bar;
  bar.submenus.push_back({"File", true, {item("quitter", control(U'q'))}});
  bar.submenus.push_back({"Account", true, {item("coller-lien", control(U'v', true))}});
  // These entries carry a command and a label but no accelerator. The menu still shows Ctrl+V
  // beside Paste, while the shortcut table must leave that key alone.
  bar.submenus.push_back(
      {"Edit",
       true,
       {PredefinedMenuItem{EditingCommand::cut, "Cut"}, PredefinedMenuItem{EditingCommand::copy, "Copy"},
        PredefinedMenuItem{EditingCommand::paste, "Paste"},
        PredefinedMenuItem{EditingCommand::select_all, "Select All"}}});
  // The two separators take up positions 2 and 5 of this submenu but receive no command number.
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

  // A chord is written as virtual key, Control, Shift, Alt.
  struct Case {
    KeyChord chord;
    const char* chosen;  // nullptr: no program item
  };
  // One accelerator can answer to several chords: "=" is reached by the plus key with or without
  // Shift and by the numeric keypad's plus, and "0" by both zero keys. Otherwise the modifiers
  // must match exactly: Control+H chooses nothing because its item asks for Shift as well.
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
    // Names the chord in a failure's message, since all the cases run through the same two
    // expectations.
    SCOPED_TRACE("key " + std::to_string(c.chord.virtual_key) + (c.chord.control ? " ctrl" : "") +
                 (c.chord.shift ? " shift" : "") + (c.chord.alt ? " alt" : ""));
    if (c.chosen == nullptr) {
      // GoogleTest evaluates the streamed part only when the expectation fails, which is when
      // chosen holds a value, so the dereference never meets an empty optional.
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
  // A menu attached to no window is not freed by the system while the process lives; DestroyMenu
  // also frees its submenus.
  DestroyMenu(built.bar);
}

// A held key repeats its shortcut's key-down: the key stays the program's, nothing is chosen
// again (a dialog would open once per repeat).
TEST(WindowsMenuBar, ARepeatedKeyChoosesNothingButStaysTheProgramsKey) {
  const windows::BuiltMenu built = windows::build_menu_bar(program_bar());
  const KeyChord paste_link{'V', true, true, false};
  const KeyChord page_paste{'V', true, false, false};
  // The last argument says whether the key-down is a repeat. A first press reports the key as
  // handled and gives the item's id.
  const auto first = windows::shortcut_press(built.shortcuts, paste_link, false);
  EXPECT_TRUE(first.handled);
  EXPECT_EQ(first.id.value_or(""), "coller-lien");
  // handled without an id is its own outcome: the key must be kept from the page although no item
  // is to run.
  const auto repeat = windows::shortcut_press(built.shortcuts, paste_link, true);
  EXPECT_TRUE(repeat.handled);
  EXPECT_FALSE(repeat.id.has_value());
  // A key outside the table is unhandled on the first press and on repeats alike, so holding the
  // page's paste key goes on working in the page.
  for (const bool repeated : {false, true}) {
    const auto page = windows::shortcut_press(built.shortcuts, page_paste, repeated);
    EXPECT_FALSE(page.handled);
    EXPECT_FALSE(page.id.has_value());
  }
  DestroyMenu(built.bar);
}

TEST(WindowsMenuBar, ShowsTheShortcutAfterTheLabel) {
  const windows::BuiltMenu built = windows::build_menu_bar(program_bar());
  // Positions count from zero and include separators: in View, "precedent" is at 3, after two
  // items and a separator. The tab in the text is what makes Windows set the shortcut in a column
  // of its own.
  const auto text_of = [&](int submenu, int position) {
    wchar_t text[128] = {};
    GetMenuStringW(GetSubMenu(built.bar, submenu), static_cast<UINT>(position), text, 128, MF_BYPOSITION);
    return std::wstring(text);
  };
  EXPECT_EQ(text_of(1, 0), L"coller-lien\tCtrl+Shift+V");
  EXPECT_EQ(text_of(2, 2), L"Paste\tCtrl+V");
  EXPECT_EQ(text_of(3, 3), L"precedent\tCtrl+[");
  EXPECT_EQ(text_of(3, 6), L"plus-grand\tCtrl+=");
  // GetMenuState returns several flags together, so the separator flag is masked out before
  // comparing.
  EXPECT_EQ(GetMenuState(GetSubMenu(built.bar, 3), 2, MF_BYPOSITION) & MF_SEPARATOR, UINT{MF_SEPARATOR});
  DestroyMenu(built.bar);
}

TEST(WindowsMenuBar, AShortcutWindowsHasNoKeyForIsLeftWithoutOne) {
  Accelerator with_logo = control(U'q');
  with_logo.super = true;
  // The logo key is not simply dropped: that would leave plain Control+Q and give this shortcut
  // the key of another one.
  EXPECT_TRUE(windows::key_chords(with_logo).empty());
  EXPECT_EQ(windows::key_chords(control(FunctionKey{5})),
            (std::vector<KeyChord>{{VK_F5, true, false, false}}));
  // Windows has virtual keys for F1 to F24 only, so 25 gives an empty list rather than whatever
  // code follows F24.
  EXPECT_TRUE(windows::key_chords(control(FunctionKey{25})).empty());
}

TEST(WindowsLocalOrigin, AnswerHeadersAndFilter) {
  LocalResponse response;
  response.headers = {{"Access-Control-Allow-Origin", "http://taluvex.localhost"},
                      {"Content-Type", "text/html"},
                      {"Content-Security-Policy", "default-src 'self'; script-src 'self' 'sha256-x'"}};
  // Headers keep their order and are separated by CR LF, with none after the last one. A response
  // without headers therefore gives an empty string, not a lone line break.
  EXPECT_EQ(windows::header_block(response),
            L"Access-Control-Allow-Origin: http://taluvex.localhost\r\nContent-Type: text/html\r\n"
            L"Content-Security-Policy: default-src 'self'; script-src 'self' 'sha256-x'");
  EXPECT_EQ(windows::header_block(LocalResponse{}), L"");
  // The stars on both sides make the filter much wider than the origin: it also matches the name
  // inside a query or a longer host. That is why each caught address is sorted again by
  // local_request_kind.
  EXPECT_EQ(windows::local_origin_filter("taluvex.localhost"), L"*taluvex.localhost*");
}

// The filter catches every address naming the local host; only the local origin's own are
// answered, any other scheme, port or name under it is refused, never sent to this machine.
TEST(WindowsLocalOrigin, WhatBecomesOfACaughtRequest) {
  using windows::LocalRequest;
  const std::pair<const char*, LocalRequest> cases[] = {
      {"http://taluvex.localhost/", LocalRequest::answer},
      {"http://taluvex.localhost/accueil/accueil.css?v=1", LocalRequest::answer},
      {"http://TALUVEX.localhost/", LocalRequest::answer},
      {"http://taluvex.localhost:8080/", LocalRequest::refuse},
      {"http://taluvex.localhost:80/", LocalRequest::refuse},
      {"https://taluvex.localhost/", LocalRequest::refuse},
      {"ws://taluvex.localhost/socket", LocalRequest::refuse},
      {"http://autre.taluvex.localhost/", LocalRequest::refuse},
      {"http://taluvex.localhost./", LocalRequest::refuse},
      {"http://user@taluvex.localhost:9/", LocalRequest::refuse},
      {"http://taluvex.localhost@site.example/", LocalRequest::pass},
      {"https://site.example/?vers=http://taluvex.localhost/", LocalRequest::pass},
      {"http://taluvex.localhost.evil.example/", LocalRequest::pass},
      {"http://xtaluvex.localhost/", LocalRequest::pass},
      {"about:blank", LocalRequest::pass},
  };
  for (const auto& [address, kind] : cases) {
    EXPECT_EQ(windows::local_request_kind(address, "http", "taluvex.localhost"), kind) << address;
  }
  // The refusal is a complete response with a status and no body.
  const LocalResponse refused = windows::refused_local_request();
  EXPECT_EQ(refused.status, 403);
  EXPECT_TRUE(refused.body.empty());
}

TEST(WindowsLocalOrigin, HostOfAnEngineAddress) {
  // The port, path and query are cut off, and a missing final slash makes no difference.
  EXPECT_EQ(windows::host_of("http://taluvex.localhost/index.html?vers=x"), "taluvex.localhost");
  EXPECT_EQ(windows::host_of("http://taluvex.localhost:8080/"), "taluvex.localhost");
  EXPECT_EQ(windows::host_of("http://taluvex.localhost"), "taluvex.localhost");
  // The whole host comes back, so a name that merely begins with the local one stays
  // distinguishable from it.
  EXPECT_EQ(windows::host_of("http://taluvex.localhost.evil.example/"), "taluvex.localhost.evil.example");
  // This address has no "//" part and so no host; the result is empty, which equals no real host
  // name.
  EXPECT_EQ(windows::host_of("about:blank"), "");
}

TEST(WindowsTestCertificate, TheSameCertificateWhateverItsLineBreaks) {
  // The same base64 text, split over two lines with LF here and on one line with CR LF below; only
  // the line breaks differ.
  const std::string pem =
      "-----BEGIN CERTIFICATE-----\nMIIBszCCAVmgAwIBAgIU\nAbCd==\n-----END CERTIFICATE-----\n";
  const std::string crlf =
      "-----BEGIN CERTIFICATE-----\r\nMIIBszCCAVmgAwIBAgIUAbCd==\r\n-----END CERTIFICATE-----\r\n";
  EXPECT_TRUE(windows::same_certificate(pem, crlf));
  // A single changed letter, "AbCe" for "AbCd", is enough to tell the two apart.
  EXPECT_FALSE(windows::same_certificate(
      pem, "-----BEGIN CERTIFICATE-----\nMIIBszCCAVmgAwIBAgIUAbCe==\n-----END CERTIFICATE-----\n"));
  // Equal texts are not sufficient: two empty strings hold no certificate, and the pair below
  // lacks its END line, so neither counts as a match.
  EXPECT_FALSE(windows::same_certificate("", ""));
  EXPECT_FALSE(
      windows::same_certificate("-----BEGIN CERTIFICATE-----\nAbCd", "-----BEGIN CERTIFICATE-----\nAbCd"));
}

TEST(WindowsEnvironment, LanguagesOfThePages) {
  // The order of the list is kept, since it expresses preference. An empty list gives no switch at
  // all, rather than a switch without a value.
  EXPECT_EQ(windows::accept_languages_argument({"fr-CA", "fr", "en"}), L"--accept-lang=fr-CA,fr,en");
  EXPECT_EQ(windows::accept_languages_argument({}), L"");
  // ERROR_FILE_NOT_FOUND is 2, and HRESULT_FROM_WIN32 puts 0x8007 in the upper half, hence
  // 0x80070002. The program's start-up failure message carries the same form.
  EXPECT_EQ(windows::hresult_text(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)), "0x80070002");
}

}  // namespace

namespace {

using namespace taluvex::platform;

TEST(WindowsWebview, BackgroundColourForTheEngineBeforeItsFirstPaint) {
  // Alpha moves from last to first and each part takes two hexadecimal digits: 255, 10, 13, 20
  // becomes FF, 0A, 0D, 14. The leading zeros matter, as the transparent white below shows with
  // its 00.
  EXPECT_EQ(windows::background_colour_variable(Colour{10, 13, 20, 255}), L"FF0A0D14");
  EXPECT_EQ(windows::background_colour_variable(Colour{255, 255, 255, 0}), L"00FFFFFF");
}

TEST(WindowsWebview, WhatEachProcessFailureLeaves) {
  using windows::EngineFailure;
  // Losing the browser process takes the whole engine with it, whereas losing the page's renderer
  // leaves an engine that can still be used.
  EXPECT_EQ(windows::engine_failure(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED),
            EngineFailure::engine_gone);
  EXPECT_EQ(windows::engine_failure(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED),
            EngineFailure::page_gone);
  // None of these counts as the loss of the page or the engine: an unresponsive renderer has not
  // exited, and a frame's renderer is not the main page's.
  for (const auto kind : {COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE,
                          COREWEBVIEW2_PROCESS_FAILED_KIND_FRAME_RENDER_PROCESS_EXITED,
                          COREWEBVIEW2_PROCESS_FAILED_KIND_UTILITY_PROCESS_EXITED,
                          COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED}) {
    EXPECT_EQ(windows::engine_failure(kind), EngineFailure::none) << kind;
  }
}

TEST(WindowsWebview, AFailedCreationIsTriedAgainOnceUnlessTheDataFolderIsHeld) {
  // The second argument counts the retries already made: 0 allows one more, 1 ends them.
  // ERROR_INVALID_STATE is refused even at 0, and a success is never retried.
  EXPECT_TRUE(windows::retry_webview_creation(E_FAIL, 0));
  EXPECT_TRUE(windows::retry_webview_creation(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), 0));
  EXPECT_FALSE(windows::retry_webview_creation(E_FAIL, 1));
  EXPECT_FALSE(windows::retry_webview_creation(HRESULT_FROM_WIN32(ERROR_INVALID_STATE), 0));
  EXPECT_FALSE(windows::retry_webview_creation(S_OK, 0));
}

// The engine calls the shell's own Navigate user-initiated; a redirect keeps its navigation's
// id and mark.
TEST(WindowsWebview, UserMarksFollowTheUsersNavigationsOnly) {
  windows::UserMarks marks;
  // The shell announces its address before the engine reports the navigation; starting then
  // recognises it and returns false although the engine's user flag is true. Its arguments are the
  // navigation's id, the address, the engine's user flag and whether this is a redirect.
  marks.shell_navigates("http://taluvex.localhost/index.html");
  EXPECT_FALSE(marks.starting(1, "http://taluvex.localhost/index.html", true, false));
  // A click: marked, and its redirects with it.
  EXPECT_TRUE(marks.starting(2, "https://site.example/lien", true, false));
  // The redirect goes to a different address, so the mark is found by the id 2 and not by
  // comparing addresses.
  EXPECT_TRUE(marks.starting(2, "https://ailleurs.example/", true, true));
  marks.ended(2);
  // A page's own navigation and its redirect: never.
  EXPECT_FALSE(marks.starting(3, "https://site.example/auto", false, false));
  // The engine's user flag is true here, yet the answer is false: for a redirect the mark kept
  // from the start of navigation 3 decides, not the flag.
  EXPECT_FALSE(marks.starting(3, "https://ailleurs.example/", true, true));
  // The same link clicked again is the user's again.
  EXPECT_TRUE(marks.starting(4, "https://site.example/lien", true, false));
  // The shell's address is its own once: the user asking for it later is the user's.
  marks.shell_navigates("https://site.example/compte");
  // Navigation 5 uses up the shell's announcement, which is why the identical call with id 6 is
  // taken as the user's.
  EXPECT_FALSE(marks.starting(5, "https://site.example/compte", true, false));
  EXPECT_TRUE(marks.starting(6, "https://site.example/compte", true, false));
  // A redirect of a navigation never seen starting carries nothing.
  EXPECT_FALSE(marks.starting(7, "https://site.example/x", true, true));
}

TEST(WindowsWebview, EditingKeysOnlyWhileTheWindowIsInFrontWithTheWebviewFocused) {
  // These handles are invented numbers and only serve to be compared; they must not reach a
  // Windows call that expects a real window.
  const auto window = reinterpret_cast<HWND>(0x1234);
  const auto other = reinterpret_cast<HWND>(0x5678);
  EXPECT_TRUE(windows::editing_keys_reach_the_page(window, window, true));
  EXPECT_FALSE(windows::editing_keys_reach_the_page(window, window, false));
  EXPECT_FALSE(windows::editing_keys_reach_the_page(other, window, true));
  EXPECT_FALSE(windows::editing_keys_reach_the_page(nullptr, window, true));
  // Two null handles are equal, but no window is in front then, so equality alone must not be
  // enough.
  EXPECT_FALSE(windows::editing_keys_reach_the_page(nullptr, nullptr, true));
}

}  // namespace
