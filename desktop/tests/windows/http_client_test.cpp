// The WinHTTP client against the local HTTPS test server (../mise_a_jour/serveur_https.py), started
// on the build machine's side of Wine around these tests: the same rules as the Linux (libsoup) client.
#include "http/http_client.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "processes.hpp"

namespace taluvex::http {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

// The server's folder, as Wine shows it and as the server itself names it.
const std::filesystem::path folder = TALUVEX_HTTPS_FOLDER;
// Goes into a route's `body_file`, which the server opens from its own side; the tests write the
// same file through `folder`.
const std::string folder_on_server = TALUVEX_HTTPS_FOLDER_ON_SERVER;

// The tests talk to the server through files in `folder`: they read its port, write the routes it
// answers with, and read back the journal of requests it received.
class WinHttp : public ::testing::Test {
 protected:
  void SetUp() override {
    port = std::stoi(essais::read_file(folder / "port"));
    // Opening with `trunc` empties the journal, so `journal()` counts only the current test's
    // requests. The routes are not reset here: each test writes its own before its first request.
    std::ofstream(folder / "journal", std::ios::trunc).flush();
  }

  // Replaces the whole table. The temporary stream closes at the end of the statement, so the file
  // is complete before the next request goes out.
  static void routes(const json& value) {
    std::ofstream(folder / "routes.json", std::ios::trunc) << value.dump();
  }

  std::string address(const std::string& path, const std::string& host = "localhost") const {
    return "https://" + host + ":" + std::to_string(port) + path;
  }

  // Returns a new value each time, so a test can alter one limit without touching the others. The
  // server's certificate has to be added explicitly for a connection to succeed.
  Options options() const {
    Options o;
    o.extra_trusted_certificate = (folder / "certificate.pem").string();
    o.connect_timeout = 5s;
    o.low_speed_time = 2s;
    return o;
  }

  // "status body" or "error".
  std::string outcome(const std::string& url, const Options& o) const {
    const Result<Response> result = get(Request{url, {{"Accept", "application/json"}}}, o);
    if (!result) return "error";
    return std::to_string(result->status) + " " + result->body;
  }

  // One JSON object per line, in file order; a malformed line makes `json::parse` throw, which
  // fails the test.
  static std::vector<json> journal() {
    std::vector<json> requests;
    std::istringstream lines(essais::read_file(folder / "journal"));
    for (std::string line; std::getline(lines, line);) requests.push_back(json::parse(line));
    return requests;
  }

  int port = 0;
};

TEST_F(WinHttp, AnswersRedirectsAndSchemes) {
  // In these braces a list of pairs that each begin with a string becomes a JSON object, so
  // `{{"body", "corps"}}` is `{"body": "corps"}`.
  routes(
      {{"/bon", {{"body", "corps"}}},
       {"/absent", {{"status", 404}, {"body", "absent"}}},
       {"/vide", {{"status", 204}}},
       {"/vers-https", {{"status", 302}, {"location", address("/bon")}}},
       {"/relatif", {{"status", 301}, {"location", "/bon"}}},
       {"/vers-http", {{"status", 302}, {"location", "http://localhost:" + std::to_string(port) + "/bon"}}},
       {"/vers-ftp", {{"status", 302}, {"location", "ftp://localhost/bon"}}},
       {"/boucle", {{"status", 302}, {"location", address("/boucle")}}},
       {"/un", {{"status", 302}, {"location", address("/deux")}}},
       {"/deux", {{"status", 302}, {"location", address("/bon")}}}});
  // `/absent` does send a body, yet "404 " is expected: the status comes through and the text does
  // not. Redirects may be absolute or relative but must stay on https.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {address("/bon"), "200 corps"},
      {address("/absent"), "404 "},
      {address("/vide"), "204 "},
      {address("/vers-https"), "200 corps"},
      {address("/relatif"), "200 corps"},
      {address("/vers-http"), "error"},
      {address("/vers-ftp"), "error"},
      {address("/boucle"), "error"},
      {"http://localhost:" + std::to_string(port) + "/bon", "error"},
      {"ftp://localhost/bon", "error"},
      {"https://[mauvaise/", "error"},
      {"https://127.0.0.1:1/ferme", "error"},
  };
  for (const auto& [url, expected] : cases) EXPECT_EQ(outcome(url, options()), expected) << url;

  // `/un` leads to `/deux`, then to `/bon`: two redirects, one more than this limit allows, while
  // the default limit lets them through.
  Options one_redirect = options();
  one_redirect.max_redirects = 1;
  EXPECT_EQ(outcome(address("/un"), one_redirect), "error");
  EXPECT_EQ(outcome(address("/un"), options()), "200 corps");
}

TEST_F(WinHttp, SendsTheGivenHeaders) {
  routes({{"/bon", {{"body", "corps"}}}});
  const Result<Response> result =
      get(Request{address("/bon"),
                  {{"Accept", "application/octet-stream"}, {"User-Agent", "taluvex-mise-a-jour/0.3.3"}}},
          options());
  ASSERT_TRUE(result) << result.error().reason;
  const auto requests = journal();
  // Stops the test here if the count differs, since `requests[0]` below needs an entry.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].at("path"), "/bon");
  EXPECT_EQ(requests[0].at("headers").at("Accept"), "application/octet-stream");
  EXPECT_EQ(requests[0].at("headers").at("User-Agent"), "taluvex-mise-a-jour/0.3.3");
}

TEST_F(WinHttp, CertificatesAndNamesAreVerified) {
  routes({{"/bon", {{"body", "corps"}}}});
  Options untrusted = options();
  untrusted.extra_trusted_certificate.clear();
  EXPECT_EQ(outcome(address("/bon"), untrusted), "error");
  // Trusted certificate, but a name it was not issued for (it names localhost only).
  EXPECT_EQ(outcome(address("/bon", "127.0.0.1"), options()), "error");
  EXPECT_EQ(outcome(address("/bon"), options()), "200 corps");
  // Three requests were attempted and only the last may reach the server, so more than one entry
  // means a refused connection still carried a request.
  EXPECT_TRUE(journal().size() <= 1u) << "a request went through an unverified connection";
}

TEST_F(WinHttp, LargeEndlessSlowAndCancelledTransfersEnd) {
  { std::ofstream(folder / "large.bin", std::ios::binary) << std::string(300000, 'x'); }
  routes({{"/gros", {{"body_file", folder_on_server + "/large.bin"}}},
          {"/sans-fin", {{"endless", true}}},
          {"/lent", {{"body", std::string(200, 'l')}, {"trickle", 0.5}}},
          {"/goutte", {{"body", std::string(2000, 'g')}, {"trickle", 0.05}}}});
  Options small = options();
  small.max_body_bytes = 100000;
  Options exact = options();
  exact.max_body_bytes = 300000;
  // "200 " is 4 characters, followed by the 300000 of the body: a body exactly as long as the
  // limit is accepted.
  EXPECT_EQ(outcome(address("/gros"), exact).size(), 4u + 300000u);

  // `/gros` and `/sans-fin` exceed the 100000-byte limit. `/lent` has only 200 bytes, so its size
  // cannot end it; that case relies on `low_speed_time`.
  for (const auto& [path, o] : std::vector<std::pair<std::string, Options>>{
           {"/gros", small}, {"/sans-fin", small}, {"/lent", options()}}) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(outcome(address(path), o), "error") << path;
    // Bounded by the limits rather than by the server (which gives up after 30 s).
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s) << path;
  }

  // Atomic because another thread sets it while the transfer reads it through the pointer in the
  // options.
  std::atomic<bool> cancel{false};
  Options cancellable = options();
  cancellable.cancel = &cancel;
  std::thread canceller([&] {
    std::this_thread::sleep_for(300ms);
    cancel = true;
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(outcome(address("/goutte"), cancellable), "error");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  // The checks above are EXPECT, not ASSERT, so this line is reached even when they fail:
  // destroying a thread that was not joined would terminate the program.
  canceller.join();
}

}  // namespace
}  // namespace taluvex::http
