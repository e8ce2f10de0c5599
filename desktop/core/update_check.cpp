#include "desktop/core/update_check.h"

#include "desktop/build_info.h"
#include "platform/utf8.h"
#include "service/text.h"

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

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

}  // namespace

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
  UpdateManifest result{CURRENT_VERSION, std::string(home_page)};
  read_text_member(*manifest, "version", result.version);
  read_text_member(*manifest, "download_url", result.download_url);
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
                            std::string* failure) {
  try {
    if (!reply.ok) throw std::runtime_error(reply.error.empty() ? "the request failed" : reply.error);
    const UpdateManifest manifest = parse_manifest(reply.body, home_page);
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
