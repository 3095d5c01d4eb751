// A stand-in for the shell in tests of commands and handlers: it records every request, runs
// tasks and main-thread work at once, in the caller, and answers questions as told.
#pragma once

#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "configuration.hpp"
#include "etat.hpp"
#include "platform/platform.hpp"

namespace taluvex::factice {

class Fenetre : public platform::WebviewWindow {
 public:
  explicit Fenetre(std::vector<std::string>& journal) : journal_(journal) {}

  void navigate(const std::string& address) override { journal_.push_back("navigate " + address); }
  void evaluate_script(const std::string& script) override {
    journal_.push_back("evaluate " + script);
    if (pendant_l_evaluation) pendant_l_evaluation();
  }
  void reload() override { journal_.push_back("reload"); }
  void set_zoom(double factor) override {
    journal_.push_back("zoom");
    zooms.push_back(factor);
  }
  void restore() override { journal_.push_back("restore"); }
  void show() override { journal_.push_back("show"); }
  void focus() override { journal_.push_back("focus"); }

  std::vector<double> zooms;
  std::function<void()> pendant_l_evaluation;

 private:
  std::vector<std::string>& journal_;
};

class Application : public platform::Application {
 public:
  Application() { manage(std::make_shared<Etat>()); }

  platform::WebviewWindow* find_window(std::string_view label) override {
    return label == etiquette_principale ? principale.get() : nullptr;
  }
  void open_with_default_program(const std::string& address) override {
    journal.push_back("open " + address);
  }
  void show_in_folder(const std::filesystem::path& file) override {
    journal.push_back("folder " + file.string());
  }
  std::optional<std::string> clipboard_text() override { return presse_papiers; }
  void show_message(const std::string& title, const std::string& message) override {
    journal.push_back("message");
    messages.emplace_back(title, message);
  }
  void exit(int code) override { journal.push_back("exit " + std::to_string(code)); }
  platform::WebviewWindow& create_window(const platform::WindowSettings& settings) override {
    journal.push_back("create " + settings.label);
    fenetres_creees.push_back(settings);
    return *principale;
  }
  bool ask_labelled_question(const std::string& title, const std::string& message,
                             const std::string& accept_label, const std::string& decline_label) override {
    questions.push_back({title, message, accept_label, decline_label});
    return reponse_aux_questions;
  }
  void run_on_main_thread(std::function<void()> work) override { work(); }
  bool exit_clean_up() override {
    journal.push_back("exit clean-up");
    return true;
  }
  void spawn(std::function<void()> task, std::function<void()> /*stop*/) override { task(); }
  void set_menu(const platform::MenuBar& menu) override { barre_de_menu = menu; }
  void on_menu_event(MenuEventHandler handler) override { menu_handler = std::move(handler); }
  void on_window_event(WindowEventHandler handler) override { window_handler = std::move(handler); }

  Etat& etat() { return state<Etat>(); }

  std::vector<std::string> journal;
  std::unique_ptr<Fenetre> principale = std::make_unique<Fenetre>(journal);
  std::optional<std::string> presse_papiers;
  std::vector<std::pair<std::string, std::string>> messages;
  std::vector<platform::WindowSettings> fenetres_creees;
  std::vector<std::vector<std::string>> questions;
  bool reponse_aux_questions = false;
  std::optional<platform::MenuBar> barre_de_menu;
  MenuEventHandler menu_handler;
  WindowEventHandler window_handler;
};

#ifdef _WIN32
// Windows gives a process the user's languages once, at its start: the Windows build of these
// tests reads this list instead (desktop/tests/windows/fake_preferred_languages.cpp); the real call is tested
// per locale under Wine (PreferredUiLanguages). Absent: no language, as with an unset locale.
std::optional<std::vector<std::string>>& langues_de_test();

// Sets the preferred languages ("de_DE:fr_FR" lists two) for the life of the object.
class LangueImposee {
 public:
  explicit LangueImposee(const char* langue) : avant_(langues_de_test()) {
    std::vector<std::string> langues;
    std::string_view reste = langue;
    while (true) {
      const std::size_t deux_points = reste.find(':');
      langues.emplace_back(reste.substr(0, deux_points));
      if (deux_points == std::string_view::npos) break;
      reste.remove_prefix(deux_points + 1);
    }
    langues_de_test() = std::move(langues);
  }
  LangueImposee(const LangueImposee&) = delete;
  LangueImposee& operator=(const LangueImposee&) = delete;
  ~LangueImposee() { langues_de_test() = avant_; }

 private:
  std::optional<std::vector<std::string>> avant_;
};
#else
// Sets an environment variable, or removes it (nullopt), for the life of the object.
// NOLINTBEGIN(concurrency-mt-unsafe): a test changes its environment while no thread of its own runs.
class VariableImposee {
 public:
  VariableImposee(std::string nom, const std::optional<std::string>& valeur) : nom_(std::move(nom)) {
    if (const char* avant = std::getenv(nom_.c_str())) avant_ = avant;
    if (valeur) {
      ::setenv(nom_.c_str(), valeur->c_str(), 1);
    } else {
      ::unsetenv(nom_.c_str());
    }
  }
  VariableImposee(const VariableImposee&) = delete;
  VariableImposee& operator=(const VariableImposee&) = delete;
  ~VariableImposee() {
    if (avant_) {
      ::setenv(nom_.c_str(), avant_->c_str(), 1);
    } else {
      ::unsetenv(nom_.c_str());
    }
  }

 private:
  std::string nom_;
  std::optional<std::string> avant_;
};
// NOLINTEND(concurrency-mt-unsafe)

// Sets the desktop's preferred language for the life of the object.
class LangueImposee : public VariableImposee {
 public:
  explicit LangueImposee(const char* langue) : VariableImposee("LANGUAGE", langue) {}
};
#endif

}  // namespace taluvex::factice
