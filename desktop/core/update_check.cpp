#include "desktop/core/update_check.h"

#include "desktop/build_info.h"
#include "platform/utf8.h"
#include "service/text.h"

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include <cctype>
#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

namespace kb::desktop {
namespace {

using namespace std::string_literals;

// A member that is present must be text; an absent one keeps `value`.
void read_text_member(const boost::json::object& manifest, const char* name, std::string& value) {
  const auto* member = manifest.if_contains(name);
  if (!member) return;
  const auto* text = member->if_string();
  if (!text) throw std::runtime_error("the manifest's \""s + name + "\" is not a text");
  value.assign(text->data(), text->size());
}

std::vector<std::int64_t> version_parts(std::string_view version) {
  std::vector<std::int64_t> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = version.find('.', start);
    const std::string_view part = version.substr(start, dot == std::string_view::npos ? dot : dot - start);
    try {
      parts.push_back(read_whole_number(part));
    } catch (const std::invalid_argument& e) {
      throw std::invalid_argument("version '" + std::string(version) + "': " + e.what());
    }
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

bool starts_with_https(std::string_view url) {
  constexpr std::string_view scheme = "https://";
  if (url.size() < scheme.size()) return false;
  for (std::size_t i = 0; i < scheme.size(); ++i) {
    char c = url[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != scheme[i]) return false;
  }
  return true;
}

bool is_host_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// host[:port], the host a name or an address in brackets.
bool is_host_and_port(std::string_view authority) {
  std::string_view host = authority;
  std::string_view port;
  if (!host.empty() && host.front() == '[') {
    const std::size_t close = host.find(']');
    if (close == std::string_view::npos || close < 3) return false;
    for (const char c : host.substr(1, close - 1)) {
      if (!(c == ':' || c == '.' || std::isxdigit(static_cast<unsigned char>(c)))) return false;
    }
    port = host.substr(close + 1);
    host = host.substr(0, close + 1);
    if (!port.empty() && port.front() != ':') return false;
  } else {
    const std::size_t colon = host.find(':');
    if (colon != std::string_view::npos) {
      port = host.substr(colon);
      host = host.substr(0, colon);
    }
    if (host.empty() || host.front() == '-' || host.front() == '.') return false;
    for (const char c : host) {
      if (!is_host_char(c)) return false;
    }
  }
  if (!port.empty()) {
    port.remove_prefix(1);
    if (port.empty() || port.size() > 5) return false;
    for (const char c : port) {
      if (c < '0' || c > '9') return false;
    }
  }
  return true;
}

}  // namespace

bool is_web_download_url(std::string_view url) {
  if (!starts_with_https(url)) return false;
  for (const char c : url) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7f || c == '\\' || c == '"' || c == '<' || c == '>') return false;
  }
  std::string_view rest = url.substr(std::string_view("https://").size());
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  return is_host_and_port(authority);
}

HttpsRequest manifest_request(const UpdateSite& site) {
  if (!starts_with_https(site.manifest_url)) {
    throw std::runtime_error("the update address must use https: " + site.manifest_url);
  }
  return {site.manifest_url, UPDATE_USER_AGENT, UPDATE_TIMEOUT_MS, site.extra_ca_file};
}

UpdateManifest parse_manifest(std::string_view body, std::string_view home_page) {
  if (!utf8::is_valid(body)) throw std::runtime_error("the manifest is not valid UTF-8");
  boost::system::error_code ec;
  const boost::json::value doc = boost::json::parse(body, ec);
  if (ec) throw std::runtime_error("the manifest is not JSON: " + ec.message());
  const auto* manifest = doc.if_object();
  if (!manifest) throw std::runtime_error("the manifest is not a JSON object");
  UpdateManifest result{CURRENT_VERSION, std::string(home_page), {}};
  read_text_member(*manifest, "version", result.version);
  read_text_member(*manifest, "download_url", result.download_url);
  if (manifest->contains("download_url") && !is_web_download_url(result.download_url)) {
    result.refused_download_url = std::move(result.download_url);
    result.download_url = std::string(home_page);
  }
  return result;
}

bool is_newer_version(std::string_view current, std::string_view latest) {
  const auto ours = version_parts(current);
  const auto theirs = version_parts(latest);
  for (std::size_t i = 0; i < ours.size() && i < theirs.size(); ++i) {
    if (theirs[i] != ours[i]) return theirs[i] > ours[i];
  }
  return false;
}

UpdateDialog newer_version_question(const std::string& latest_version, const std::string& download_url) {
  return {UpdateDialog::question, "Mise à jour disponible",
          "Une nouvelle version (v" + latest_version +
              ") de Kelvoro est disponible !\n\n"
              "Voulez-vous ouvrir le site pour télécharger la dernière version ?",
          download_url, latest_version};
}

UpdateDialog update_outcome(const HttpsReply& reply, std::string_view current, std::string_view home_page,
                            std::string* failure, std::string* refused_url) {
  try {
    if (!reply.ok) throw std::runtime_error(reply.error.empty() ? "the request failed" : reply.error);
    const UpdateManifest manifest = parse_manifest(reply.body, home_page);
    if (refused_url) *refused_url = manifest.refused_download_url;
    if (is_newer_version(current, manifest.version)) {
      return newer_version_question(manifest.version, manifest.download_url);
    }
    return {UpdateDialog::info, "Mise à jour",
            "Vous utilisez déjà la dernière version de KelvoroBridge (v" + std::string(current) + ").",
            {}, {}};
  } catch (const std::exception& e) {
    if (failure) *failure = e.what();
    return {UpdateDialog::error, "Erreur de connexion",
            "Impossible de contacter le serveur de mise à jour.\n\n"
            "Veuillez vérifier votre connexion internet et réessayer.",
            {}, {}};
  }
}

}  // namespace kb::desktop
