/*
 * Answers the permission requests of web pages: a fixed set of kinds is allowed at once while the
 * view shows a site URL, and everything else is left at Default. on_permission makes and logs that
 * decision; permission_prompt separately builds the Spanish question from a request's origin and
 * kind. No state is kept, so each request is judged afresh.
 */
#include "pages/page_permissions.h"

#include <string>

#include "common/logging.h"
#include "pages/links.h"

namespace vesperia::permissions {
namespace {

using links::is_site_url;
using links::parse_url;
using links::SITE;

// A kind left out here, such as Geolocation, gets Default even on the site.
bool is_granted_on_site(shell::PermissionKind kind) {
  using Kind = shell::PermissionKind;
  return kind == Kind::Microphone || kind == Kind::Camera || kind == Kind::Notifications ||
         kind == Kind::ClipboardRead;
}

std::string_view decision_name(shell::PermissionDecision decision) {
  switch (decision) {
    case shell::PermissionDecision::Allow:
      return "Allow";
    case shell::PermissionDecision::Deny:
      return "Deny";
    case shell::PermissionDecision::Default:
      return "Default";
  }
  // Reached only by a value outside the enumerators; with no default label in the switch,
  // compilers can warn when a new enumerator is missing.
  return "Default";
}

// What the page would do, completing "¿Permitir que <host> …?".
std::string_view permission_purpose(shell::PermissionKind kind) {
  using Kind = shell::PermissionKind;
  // The verbs are subjunctive because the sentence opens with "Permitir que"; a new phrase needs
  // the same form and no question mark, which permission_prompt adds.
  switch (kind) {
    case Kind::Microphone:
      return "use tu micrófono";
    case Kind::Camera:
      return "use tu cámara";
    case Kind::Geolocation:
      return "conozca tu ubicación";
    case Kind::Notifications:
      return "te envíe notificaciones";
    case Kind::ClipboardRead:
      return "lea tu portapapeles";
    case Kind::DisplayCapture:
      return "vea tu pantalla";
    case Kind::Midi:
      return "use tus dispositivos MIDI";
    case Kind::Sensors:
      return "use los sensores del equipo";
    case Kind::MediaKeySystemAccess:
      return "reproduzca contenido protegido";
    case Kind::LocalFonts:
      return "use las fuentes instaladas";
    case Kind::WindowManagement:
      return "gestione tus ventanas";
    case Kind::PointerLock:
      return "bloquee el puntero";
    case Kind::AutomaticDownloads:
      return "descargue varios archivos";
    case Kind::FileSystemAccess:
      return "acceda a tus archivos";
    case Kind::Autoplay:
      return "reproduzca audio y vídeo";
    case Kind::Other:
      break;
  }
  return "use una función del equipo";
}

}  // namespace

shell::PermissionDecision on_permission(shell::WebView& webview,
                                        const shell::PermissionRequest& request) {
  const auto url = webview.url();
  // The view's own URL counts here, not request.origin; a URL that can't be read makes this false,
  // so the request gets Default.
  const bool site = url.ok() && is_site_url(*url);
  const auto decision = site && is_granted_on_site(request.kind)
                            ? shell::PermissionDecision::Allow
                            : shell::PermissionDecision::Default;
  // The host logged is the configured site's, not the requester's; the true or false after it says
  // whether the view was on the site.
  log_info(target::kLib, "permission " + std::string(permission_name(request.kind)) + " (" +
                             *SITE().host + ": " + (site ? "true" : "false") +
                             "): " + std::string(decision_name(decision)));
  return decision;
}

std::optional<shell::PermissionPrompt> permission_prompt(const shell::PermissionRequest& request) {
  const auto url = parse_url(request.origin);
  // Without a host the question would have a gap, so there is no prompt. Host example.org with
  // Camera gives "¿Permitir que example.org use tu cámara?".
  if (!url || !url->host || url->host->empty()) return std::nullopt;
  return shell::PermissionPrompt{
      "VESPERIA",
      "¿Permitir que " + *url->host + " " + std::string(permission_purpose(request.kind)) + "?",
      "Permitir", "Bloquear"};
}

std::string_view permission_name(shell::PermissionKind kind) {
  using Kind = shell::PermissionKind;
  switch (kind) {
    case Kind::Microphone:
      return "Microphone";
    case Kind::Camera:
      return "Camera";
    case Kind::Geolocation:
      return "Geolocation";
    case Kind::Notifications:
      return "Notifications";
    case Kind::ClipboardRead:
      return "ClipboardRead";
    case Kind::DisplayCapture:
      return "DisplayCapture";
    case Kind::Midi:
      return "Midi";
    case Kind::Sensors:
      return "Sensors";
    case Kind::MediaKeySystemAccess:
      return "MediaKeySystemAccess";
    case Kind::LocalFonts:
      return "LocalFonts";
    case Kind::WindowManagement:
      return "WindowManagement";
    case Kind::PointerLock:
      return "PointerLock";
    case Kind::AutomaticDownloads:
      return "AutomaticDownloads";
    case Kind::FileSystemAccess:
      return "FileSystemAccess";
    case Kind::Autoplay:
      return "Autoplay";
    case Kind::Other:
      return "Other";
  }
  return "Other";
}

}  // namespace vesperia::permissions
