// The application's shared state: one per process, each field behind its own lock.
#pragma once

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <utility>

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

struct Etat {
  Guarded<std::optional<url::Url>> derniere_page_du_site;
  Guarded<std::optional<url::Url>> dernier_lien_externe;
  Guarded<double> zoom{1.0};
  Guarded<std::optional<std::filesystem::path>> telechargement_en_cours;
  Guarded<std::optional<std::chrono::steady_clock::time_point>> derniere_perte_de_focus;
};

}  // namespace taluvex
