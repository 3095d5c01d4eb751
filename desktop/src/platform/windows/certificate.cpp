/*
 * Lets a webview accept one certificate, read from a PEM file, for one host when the engine
 * reports a certificate error. The file is read and checked once, at set-up; its text then lives
 * in the event handler, which compares it with the certificate presented. A mismatch or a failed
 * query leaves the action unset, so the engine's own handling stands.
 */
#include "platform/windows/certificate.hpp"

#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>

#include "base/ascii.hpp"
#include "platform/windows/com.hpp"
#include "platform/windows/local_origin.hpp"

namespace taluvex::platform::windows {
namespace {

// The Base64 of the first certificate, without its line breaks; empty when there is none.
std::string certificate_body(std::string_view pem) {
  constexpr std::string_view begin = "-----BEGIN CERTIFICATE-----";
  constexpr std::string_view end = "-----END CERTIFICATE-----";
  const std::size_t start = pem.find(begin);
  if (start == std::string_view::npos) return {};
  // Searched from behind the opening marker, so an end marker earlier in the text is not taken for
  // this one.
  const std::size_t stop = pem.find(end, start + begin.size());
  if (stop == std::string_view::npos) return {};
  std::string body;
  for (const char c : pem.substr(start + begin.size(), stop - start - begin.size())) {
    // Line endings and wrapping may differ between the file and the engine's PEM text; only the
    // Base64 has to agree.
    if (c != '\r' && c != '\n' && c != ' ' && c != '\t') body.push_back(c);
  }
  return body;
}

}  // namespace

bool same_certificate(std::string_view first, std::string_view second) {
  const std::string body = certificate_body(first);
  // Without the check for empty, two texts that hold no certificate would count as the same.
  return !body.empty() && body == certificate_body(second);
}

void trust_certificate(ICoreWebView2* view, const std::filesystem::path& pem_file, const std::string& host) {
  std::ifstream file(pem_file, std::ios::binary);
  std::string pem((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (!file && !file.eof())
    throw std::runtime_error("the test certificate " + pem_file.string() + " cannot be read");
  // Thrown at set-up, because an empty body could never match later and each connection would just
  // be refused.
  if (certificate_body(pem).empty()) {
    throw std::runtime_error("the test certificate " + pem_file.string() + " holds no certificate");
  }
  const Com<ICoreWebView2_14> view14 =
      Com<ICoreWebView2>::share(view).as<ICoreWebView2_14>(IID_ICoreWebView2_14);
  if (!view14) throw std::runtime_error("the engine cannot be told to trust the test certificate");
  // The token is not kept: the handler stays registered as long as the view.
  EventRegistrationToken token{};
  view14->add_ServerCertificateErrorDetected(
      callback<ICoreWebView2ServerCertificateErrorDetectedEventHandler,
               IID_ICoreWebView2ServerCertificateErrorDetectedEventHandler>(
          [pem = std::move(pem), host](ICoreWebView2*,
                                       ICoreWebView2ServerCertificateErrorDetectedEventArgs* arguments) {
            LPWSTR uri = nullptr;
            Com<ICoreWebView2Certificate> certificate;
            if (FAILED(arguments->get_RequestUri(&uri))) return;
            const std::string address = take_co_string(uri);
            // The host is compared first, so the same certificate presented by another host is not
            // accepted here.
            if (!ascii::equal_ignoring_case(host_of(address), host)) return;
            LPWSTR presented = nullptr;
            if (FAILED(arguments->get_ServerCertificate(certificate.out())) || !certificate ||
                FAILED(certificate->ToPemEncoding(&presented))) {
              return;
            }
            if (same_certificate(take_co_string(presented), pem)) {
              arguments->put_Action(COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION_ALWAYS_ALLOW);
            }
          })
          .get(),
      &token);
}

}  // namespace taluvex::platform::windows
