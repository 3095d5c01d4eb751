// The application's shared state: one per process, each field behind its own lock.
#pragma once

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "url/url.hpp"

namespace taluvex {

// A value reachable only while its lock is held.
template <typename T>
class Guarded {
 public:
  class Access {
   public:
    explicit Access(Guarded& owner) : lock_(owner.mutex_), value_(owner.value_) {}
    T& operator*() { return value_; }
    T* operator->() { return &value_; }

   private:
    std::unique_lock<std::mutex> lock_;
    T& value_;
  };

  Guarded() = default;
  explicit Guarded(T initial) : value_(std::move(initial)) {}

  Access lock() { return Access(*this); }

 private:
  std::mutex mutex_;
  T value_{};
};

// The ends of the engine's page process within the last minute. From the third on, the window
// stays on the start page: a page that kills its process again and again would otherwise
// reload for ever; the start page's retry button still works.
class ArretsDuMoteur {
 public:
  static constexpr std::size_t limite = 3;
  static constexpr std::chrono::minutes fenetre{1};

  // Records an end at `instant`: true while the window may go back to the last site page.
  bool noter(std::chrono::steady_clock::time_point instant) {
    std::erase_if(recents_, [instant](auto arret) { return instant - arret >= fenetre; });
    recents_.push_back(instant);
    return recents_.size() < limite;
  }

 private:
  std::vector<std::chrono::steady_clock::time_point> recents_;
};

struct Etat {
  Guarded<std::optional<url::Url>> derniere_page_du_site;
  Guarded<std::optional<url::Url>> dernier_lien_externe;
  Guarded<double> zoom{1.0};
  Guarded<std::optional<std::filesystem::path>> telechargement_en_cours;
  Guarded<std::optional<std::chrono::steady_clock::time_point>> derniere_perte_de_focus;
  Guarded<ArretsDuMoteur> arrets_du_moteur;
};

}  // namespace taluvex
