/*
 * Parses URLs and decides what happens to the links, pop-ups and permission requests of a web
 * view. Parser turns text into a Url, and classify sorts it: stay in the view, go to the browser,
 * open in the site view, or be blocked. attach_handlers connects the engine's callbacks to
 * navigation_allowed and on_new_window, which act on that verdict, and to on_permission, which
 * asks whether the view shows the site. Pop-ups get the same handlers. Calls share the pop-up
 * counter, the scripts registered by set_popup_scripts and the flag that limits refusal log lines.
 */
#include "links.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "build_config.h"
#include "frame.h"
#include "lib.h"
#include "logging.h"
#include "ptt.h"
#include "titlebar.h"
#include "shell/asset_origin.h"
#include "utf8.h"

namespace vesperia::links {

// Gives each pop-up attempt a fresh label, popup-1, popup-2 and so on; atomic, so two threads
// cannot draw the same number.
std::atomic<std::uint32_t> POPUP_COUNTER = 1;

// ---- URL parsing -------------------------------------------------------------------------------
//
// The URL Standard's basic parser, as the browser engine runs it, for what the link rules need.
// Left out, because no URL the application meets reaches them: internationalised domain names
// (a host with non-ASCII characters fails to parse; the engine hands over hosts already in ASCII),
// compression of IPv6 addresses (they are only checked and lower-cased), the Windows drive-letter
// quirks of file URLs, and encodings other than UTF-8. Input that is not valid UTF-8 fails.

namespace {

constexpr int kEof = -1;

struct SpecialScheme {
  std::string_view name;
  std::optional<std::uint16_t> default_port;
};
constexpr std::array<SpecialScheme, 6> kSpecialSchemes{
    {{"ftp", 21}, {"file", std::nullopt}, {"http", 80}, {"https", 443}, {"ws", 80}, {"wss", 443}}};

const SpecialScheme* special_scheme(std::string_view scheme) {
  for (const auto& special : kSpecialSchemes) {
    if (special.name == scheme) return &special;
  }
  return nullptr;
}

bool is_alpha(int c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(int c) {
  return c >= '0' && c <= '9';
}
bool is_hex_digit(int c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lower(c);
  return out;
}
bool contains(std::string_view set, int c) {
  return c != kEof && set.find(static_cast<char>(c)) != std::string_view::npos;
}

// ---- percent-encoding

enum class EncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo };

// Tells whether a byte must be written as %XX in the given part of a URL. "%" is in none of the
// sets, so escapes already in the input are kept and not encoded twice.
bool in_encode_set(unsigned char c, EncodeSet set) {
  if (c < 0x20 || c > 0x7E) return true;  // controls, DEL and every byte of a non-ASCII character
  switch (set) {
    case EncodeSet::C0Control:
      return false;
    case EncodeSet::Fragment:
      return contains(" \"<>`", c);
    case EncodeSet::Query:
      return contains(" \"#<>", c);
    case EncodeSet::SpecialQuery:
      return contains(" \"#<>'", c);
    case EncodeSet::Path:
      return contains(" \"#<>?^`{}", c);
    case EncodeSet::Userinfo:
      return contains(" \"#<>?^`{}/:;=@[\\]|", c);
  }
  return true;
}

// Works byte by byte, so "é" (bytes C3 A9) becomes "%C3%A9", and a space in a path becomes "%20".
void append_encoded(std::string& out, char c, EncodeSet set) {
  const auto byte = static_cast<unsigned char>(c);
  if (!in_encode_set(byte, set)) {
    out += c;
    return;
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '%';
  out += kHex[byte >> 4];
  out += kHex[byte & 0x0F];
}

int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  return lower(c) - 'a' + 10;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must exist, so a "%" near the end or before other characters is copied as it
    // stands: "%41%4" gives "A%4".
    if (text[i] == '%' && i + 2 < text.size() && is_hex_digit(text[i + 1]) &&
        is_hex_digit(text[i + 2])) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Leading and trailing controls and spaces go, and tabs and newlines anywhere.
std::string preprocess(std::string_view input) {
  const auto is_c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!input.empty() && is_c0_or_space(input.front())) input.remove_prefix(1);
  while (!input.empty() && is_c0_or_space(input.back())) input.remove_suffix(1);
  std::string out;
  for (char c : input) {
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  }
  return out;
}

// ---- hosts

constexpr std::string_view kForbiddenHost{" #/:<>?@[\\]^|\0\t\n\r", 18};

bool is_forbidden_domain_char(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7F || c == '%' || contains(kForbiddenHost, c);
}

// The result holds at least one part, so back() is valid even for empty text; a trailing dot gives
// an empty last part. The parts point into the given text, which must outlive them.
std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t dot; (dot = text.find('.', start)) != std::string_view::npos; start = dot + 1) {
    parts.push_back(text.substr(start, dot - start));
  }
  parts.push_back(text.substr(start));
  return parts;
}

// A part of an IPv4 address in decimal, octal ("0" prefix) or hexadecimal ("0x"); values past
// 2^32 are capped, which every caller treats as too large.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  unsigned radix = 10;
  // "0x10" gives 16 and "010" gives 8; a lone "0" stays decimal, and "0x" with nothing after it
  // gives 0.
  if (text.size() >= 2 && text[0] == '0' && lower(text[1]) == 'x') {
    radix = 16, text.remove_prefix(2);
  } else if (text.size() >= 2 && text[0] == '0') {
    radix = 8, text.remove_prefix(1);
  }
  std::uint64_t value = 0;
  for (char c : text) {
    const bool valid =
        radix == 16 ? is_hex_digit(c) : (is_digit(c) && c - '0' < static_cast<int>(radix));
    if (!valid) return std::nullopt;
    // Capping at 2^33 keeps the product far below 64 bits however many digits follow, and is still
    // above the largest limit parse_ipv4 allows, 2^32.
    value = std::min<std::uint64_t>(value * radix + static_cast<unsigned>(hex_value(c)),
                                    std::uint64_t{1} << 33);
  }
  return value;
}

// Decides whether a host has to be an IPv4 address. One trailing dot is ignored. "a.0x1" counts as
// a number too, so parse_host fails it instead of keeping it as a name.
bool ends_in_number(std::string_view domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const auto last = parts.back();
  if (!last.empty() && std::ranges::all_of(last, is_digit)) return true;  // then "09" fails
  return parse_ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::uint64_t address = 0;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const auto number = parse_ipv4_number(parts[i]);
    if (!number) return std::nullopt;
    const bool last = i + 1 == parts.size();
    const std::uint64_t limit = last ? std::uint64_t{1} << (8 * (5 - parts.size())) : 256;
    if (*number >= limit) return std::nullopt;
    address = last ? address + *number : address + (*number << (8 * (3 - i)));
  }
  return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xFF) + "." +
         std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

std::optional<std::string> parse_ipv6(std::string_view inside) {
  if (inside.empty()) return std::nullopt;
  for (char c : inside) {
    if (!is_hex_digit(c) && c != ':' && c != '.') return std::nullopt;
  }
  return "[" + lower(inside) + "]";
}

// The host of a scheme that is not special: kept as written, controls and non-ASCII encoded.
std::optional<std::string> parse_opaque_host(std::string_view input) {
  std::string out;
  for (char c : input) {
    if (contains(kForbiddenHost, c)) return std::nullopt;
    append_encoded(out, c, EncodeSet::C0Control);
  }
  return out;
}

// For special schemes, decoding and lower-casing come before the checks, so "%2F" is refused as a
// slash and "EX%41MPLE.com" becomes "example.com". An empty host is accepted only on the opaque
// branch, for schemes that are not special.
std::optional<std::string> parse_host(std::string_view input, bool special) {
  if (input.starts_with('[')) {
    if (!input.ends_with(']')) return std::nullopt;
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  if (!special) return parse_opaque_host(input);
  const std::string domain = lower(percent_decode(input));
  if (domain.empty()) return std::nullopt;
  for (char c : domain) {
    if (static_cast<unsigned char>(c) >= 0x80 || is_forbidden_domain_char(c)) return std::nullopt;
  }
  if (ends_in_number(domain)) return parse_ipv4(domain);
  return domain;
}

// ---- paths

bool is_single_dot(std::string_view segment) {
  return segment == "." || lower(segment) == "%2e";
}

// The escaped forms have to count as dots, or "%2e%2e" would stay in the path as an ordinary
// segment and not climb.
bool is_double_dot(std::string_view segment) {
  const std::string folded = lower(segment);
  return folded == ".." || folded == ".%2e" || folded == "%2e." || folded == "%2e%2e";
}

// ---- the state machine

enum class State {
  SchemeStart,
  Scheme,
  NoScheme,
  SpecialRelativeOrAuthority,
  PathOrAuthority,
  Relative,
  RelativeSlash,
  SpecialAuthoritySlashes,
  SpecialAuthorityIgnoreSlashes,
  Authority,
  Host,
  Port,
  File,
  FileSlash,
  FileHost,
  PathStart,
  Path,
  OpaquePath,
  Query,
  Fragment,
};

// Runs the input through the states one byte at a time, filling url_ on the way. step() acts on
// one byte and may change state_; a state that leaves its byte for the next one calls again(). The
// states share buffer_, and a collected part is taken out of it before the next part starts. base_
// is only borrowed and may be null. An object is good for one run, since run() moves the result
// out.
class Parser {
 public:
  Parser(std::string input, const Url* base) : input_(std::move(input)), base_(base) {}

  std::optional<Url> run() {
    // The loop includes size(), so the state reached at the end also sees kEof and can finish its
    // part. Calling again() there repeats kEof for the new state.
    for (pointer_ = 0; pointer_ <= size(); ++pointer_) {
      if (!step(current())) return std::nullopt;
    }
    return std::move(url_);
  }

 private:
  std::ptrdiff_t size() const { return static_cast<std::ptrdiff_t>(input_.size()); }
  // The byte at the pointer (0 … 255), or kEof past the end.
  int current() const {
    if (pointer_ >= size()) return kEof;
    return static_cast<unsigned char>(input_[static_cast<std::size_t>(pointer_)]);
  }
  bool remaining_starts_with(char c) const {
    const auto next = static_cast<std::size_t>(pointer_ + 1);
    return next < input_.size() && input_[next] == c;
  }
  bool special() const { return special_scheme(url_.scheme) != nullptr; }
  // "/", and "\" in special URLs, end a path segment.
  bool is_slash(int c) const { return c == '/' || (special() && c == '\\'); }
  bool ends_authority(int c) const { return c == kEof || is_slash(c) || c == '?' || c == '#'; }
  void again() { --pointer_; }  // the next step sees the same character

  // At the root there is nothing to remove, so extra ".." segments are dropped: "/../../a" becomes
  // "/a".
  void shorten_path() {
    if (!url_.segments.empty()) url_.segments.pop_back();
  }
  // Needs a base: the states that call it are entered only when base_ is set.
  void copy_authority_from_base() {
    url_.username = base_->username;
    url_.password = base_->password;
    url_.host = base_->host;
    url_.port = base_->port;
  }
  // An empty query differs from none: "/a?" keeps its "?" in href(). The assignment also replaces
  // a query copied from the base.
  void start_query() {
    url_.query = "";
    state_ = State::Query;
  }
  void start_fragment() {
    url_.fragment = "";
    state_ = State::Fragment;
  }

  bool step(int c) {
    switch (state_) {
      case State::SchemeStart:
        return scheme_start(c);
      case State::Scheme:
        return scheme(c);
      case State::NoScheme:
        return no_scheme(c);
      case State::SpecialRelativeOrAuthority:
        return special_relative_or_authority(c);
      case State::PathOrAuthority:
        state_ = c == '/' ? State::Authority : State::Path;
        if (c != '/') again();
        return true;
      case State::Relative:
        return relative(c);
      case State::RelativeSlash:
        return relative_slash(c);
      case State::SpecialAuthoritySlashes:
        // Missing slashes are tolerated: "https:a.b" still reads a.b as the host when no base
        // shares the scheme.
        if (c == '/' && remaining_starts_with('/')) {
          ++pointer_;
        } else {
          again();
        }
        state_ = State::SpecialAuthorityIgnoreSlashes;
        return true;
      case State::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state_ = State::Authority;
          again();
        }
        return true;
      case State::Authority:
        return authority(c);
      case State::Host:
        return host(c);
      case State::Port:
        return port(c);
      case State::File:
        return file(c);
      case State::FileSlash:
        return file_slash(c);
      case State::FileHost:
        return file_host(c);
      case State::PathStart:
        return path_start(c);
      case State::Path:
        return path(c);
      case State::OpaquePath:
        return opaque_path(c);
      case State::Query:
        if (c == '#') {
          start_fragment();
        } else if (c != kEof) {
          append_encoded(*url_.query, static_cast<char>(c),
                         special() ? EncodeSet::SpecialQuery : EncodeSet::Query);
        }
        return true;
      case State::Fragment:
        if (c != kEof) append_encoded(*url_.fragment, static_cast<char>(c), EncodeSet::Fragment);
        return true;
    }
    return false;
  }

  bool scheme_start(int c) {
    if (is_alpha(c)) {
      buffer_ += lower(static_cast<char>(c));
      state_ = State::Scheme;
    } else {
      state_ = State::NoScheme;
      again();
    }
    return true;
  }

  bool scheme(int c) {
    if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
      buffer_ += lower(static_cast<char>(c));
      return true;
    }
    if (c != ':') {  // not a scheme after all: start over as a relative reference
      buffer_.clear();
      state_ = State::NoScheme;
      // The loop's increment turns -1 into 0, the first byte. "a.b/c" gets here at its slash.
      pointer_ = -1;
      return true;
    }
    url_.scheme = std::exchange(buffer_, {});
    if (url_.scheme == "file") {
      state_ = State::File;
    } else if (special() && base_ && base_->scheme == url_.scheme) {
      state_ = State::SpecialRelativeOrAuthority;
    } else if (special()) {
      state_ = State::SpecialAuthoritySlashes;
    } else if (remaining_starts_with('/')) {
      state_ = State::PathOrAuthority;
      ++pointer_;
    } else {
      url_.opaque_path = "";
      state_ = State::OpaquePath;
    }
    return true;
  }

  // A reference without a scheme needs a base. An opaque base has no segments to resolve against,
  // so only a fragment can be added to it.
  bool no_scheme(int c) {
    if (!base_ || (base_->opaque_path && c != '#')) return false;
    if (base_->opaque_path) {
      url_.scheme = base_->scheme;
      url_.opaque_path = base_->opaque_path;
      url_.query = base_->query;
      start_fragment();
      return true;
    }
    state_ = base_->scheme == "file" ? State::File : State::Relative;
    again();
    return true;
  }

  bool special_relative_or_authority(int c) {
    if (c == '/' && remaining_starts_with('/')) {
      state_ = State::SpecialAuthorityIgnoreSlashes;
      ++pointer_;
    } else {
      state_ = State::Relative;
      again();
    }
    return true;
  }

  // Starts from the base and drops only what the reference replaces. Against "/a/b?q", empty text
  // keeps path and query, "?x" replaces the query, "#y" keeps both, and "c" loses the query and
  // the last segment to give "/a/c".
  bool relative(int c) {
    url_.scheme = base_->scheme;
    if (is_slash(c)) {
      state_ = State::RelativeSlash;
      return true;
    }
    copy_authority_from_base();
    url_.segments = base_->segments;
    url_.query = base_->query;
    if (c == '?') {
      start_query();
    } else if (c == '#') {
      start_fragment();
    } else if (c != kEof) {
      url_.query.reset();
      shorten_path();
      state_ = State::Path;
      again();
    }
    return true;
  }

  bool relative_slash(int c) {
    // Two slashes in a row name a new host, and in special URLs a backslash counts as one. That is
    // why same_path refuses input that begins so.
    if (special() && is_slash(c)) {
      state_ = State::SpecialAuthorityIgnoreSlashes;
    } else if (c == '/') {
      state_ = State::Authority;
    } else {
      copy_authority_from_base();
      state_ = State::Path;
      again();
    }
    return true;
  }

  // Collects up to the end of the authority; the last "@" ends the user information.
  bool authority(int c) {
    if (c == '@') {
      // The earlier "@" was part of the user information after all, so it goes back in encoded:
      // "a@b@h" gives the user name "a%40b" and the host h.
      if (at_sign_seen_) buffer_ = "%40" + buffer_;
      at_sign_seen_ = true;
      for (char b : std::exchange(buffer_, {})) {
        // Only the first colon separates name from password; later ones are encoded into the
        // password.
        if (b == ':' && !password_token_seen_) {
          password_token_seen_ = true;
          continue;
        }
        append_encoded(password_token_seen_ ? url_.password : url_.username, b,
                       EncodeSet::Userinfo);
      }
      return true;
    }
    if (ends_authority(c)) {
      if (at_sign_seen_ && buffer_.empty()) return false;
      // Goes back to the first byte after the last "@", or after the slashes, so that the Host
      // state reads the same text again. With "h.x" collected, the pointer moves back 4 and the
      // loop adds 1.
      pointer_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
      buffer_.clear();
      state_ = State::Host;
      return true;
    }
    buffer_ += static_cast<char>(c);
    return true;
  }

  bool host(int c) {
    // A colon starts the port only outside brackets, since an IPv6 address contains colons itself.
    if (c == ':' && !inside_brackets_) {
      if (buffer_.empty()) return false;
      url_.host = parse_host(std::exchange(buffer_, {}), special());
      state_ = State::Port;
      return url_.host.has_value();
    }
    if (ends_authority(c)) {
      again();
      if (special() && buffer_.empty()) return false;
      url_.host = parse_host(std::exchange(buffer_, {}), special());
      state_ = State::PathStart;
      return url_.host.has_value();
    }
    if (c == '[') inside_brackets_ = true;
    if (c == ']') inside_brackets_ = false;
    buffer_ += static_cast<char>(c);
    return true;
  }

  bool port(int c) {
    if (is_digit(c)) {
      buffer_ += static_cast<char>(c);
      return true;
    }
    if (!ends_authority(c)) return false;
    if (!buffer_.empty()) {
      unsigned value = 0;
      for (char digit : std::exchange(buffer_, {})) {
        value = value * 10 + static_cast<unsigned>(digit - '0');
        // Tested after each digit, so value cannot grow past 655359 before the failure, however
        // long the port is.
        if (value > 65535) return false;
      }
      url_.port = static_cast<std::uint16_t>(value);
      // A default port is stored as none, so two https URLs that differ only in a written ":443"
      // compare equal in same_origin and is_site_url.
      if (url_.port == special_scheme_default_port()) url_.port.reset();
    }
    state_ = State::PathStart;
    again();
    return true;
  }

  std::optional<std::uint16_t> special_scheme_default_port() const {
    const auto* scheme = special_scheme(url_.scheme);
    return scheme ? scheme->default_port : std::nullopt;
  }

  bool file(int c) {
    url_.scheme = "file";
    url_.host = "";
    if (c == '/' || c == '\\') {
      state_ = State::FileSlash;
      return true;
    }
    if (base_ && base_->scheme == "file") {
      url_.host = base_->host;
      url_.segments = base_->segments;
      url_.query = base_->query;
      if (c == '?') {
        start_query();
        return true;
      }
      if (c == '#') {
        start_fragment();
        return true;
      }
      if (c == kEof) return true;
      url_.query.reset();
      shorten_path();
    }
    state_ = State::Path;
    again();
    return true;
  }

  bool file_slash(int c) {
    if (c == '/' || c == '\\') {
      state_ = State::FileHost;
      return true;
    }
    // With a single slash the path is absolute but stays on the base's host.
    if (base_ && base_->scheme == "file") url_.host = base_->host;
    state_ = State::Path;
    again();
    return true;
  }

  bool file_host(int c) {
    if (!ends_authority(c)) {
      buffer_ += static_cast<char>(c);
      return true;
    }
    again();
    if (!buffer_.empty()) {
      url_.host = parse_host(std::exchange(buffer_, {}), true);
      if (!url_.host) return false;
      if (url_.host == "localhost") url_.host = "";
    }
    state_ = State::PathStart;
    return true;
  }

  bool path_start(int c) {
    // Special URLs go through Path even with nothing left, which adds one empty segment: an https
    // URL that is only a host gets the path "/". Other schemes may end without any path.
    if (special()) {
      state_ = State::Path;
      if (c != '/' && c != '\\') again();
    } else if (c == '?') {
      start_query();
    } else if (c == '#') {
      start_fragment();
    } else if (c != kEof) {
      state_ = State::Path;
      if (c != '/') again();
    }
    return true;
  }

  // Collects one segment; "." and ".." (also percent-encoded) resolve against what came before.
  bool path(int c) {
    if (c != kEof && !is_slash(c) && c != '?' && c != '#') {
      append_encoded(buffer_, static_cast<char>(c), EncodeSet::Path);
      return true;
    }
    const bool ends_with_slash = is_slash(c);
    // With "/a/b/.." the ".." removes b, and since no slash follows, an empty segment is added,
    // giving "/a/". A "." in that place leaves "/a/b/". When a slash follows the dots nothing is
    // added, because the next segment provides it.
    if (is_double_dot(buffer_)) {
      shorten_path();
      if (!ends_with_slash) url_.segments.emplace_back();
    } else if (is_single_dot(buffer_)) {
      if (!ends_with_slash) url_.segments.emplace_back();
    } else {
      // An empty buffer is pushed too, which keeps double slashes and the trailing slash of "/a/".
      url_.segments.push_back(buffer_);
    }
    buffer_.clear();
    if (c == '?') start_query();
    if (c == '#') start_fragment();
    return true;
  }

  bool opaque_path(int c) {
    if (c == '?') {
      start_query();
    } else if (c == '#') {
      start_fragment();
    } else if (c == ' ' && (remaining_starts_with('?') || remaining_starts_with('#'))) {
      *url_.opaque_path += "%20";  // a space would be lost as trailing once the rest is cut off
    } else if (c != kEof) {
      append_encoded(*url_.opaque_path, static_cast<char>(c), EncodeSet::C0Control);
    }
    return true;
  }

  std::string input_;
  const Url* base_;
  // Signed, because scheme() and again() can move it to -1 before the loop's increment.
  std::ptrdiff_t pointer_ = 0;
  State state_ = State::SchemeStart;
  Url url_;
  std::string buffer_;
  bool at_sign_seen_ = false;
  bool inside_brackets_ = false;
  bool password_token_seen_ = false;
};

}  // namespace

bool Url::special() const {
  return special_scheme(scheme) != nullptr;
}

// Each segment gets a slash in front: "a" and an empty one give "/a/", and no segments give empty
// text.
std::string Url::path() const {
  if (opaque_path) return *opaque_path;
  std::string out;
  for (const auto& segment : segments) out += "/" + segment;
  return out;
}

std::string Url::href() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += "@";
    }
    out += *host;
    if (port) out += ":" + std::to_string(*port);
  } else if (!opaque_path && segments.size() > 1 && segments.front().empty()) {
    out += "/.";  // keeps a path that begins with "//" from reading as an authority
  }
  out += path();
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

std::optional<Url> parse_url(std::string_view input, const Url* base) {
  if (!valid_utf8(input)) return std::nullopt;
  return Parser(preprocess(input), base).run();
}

// Only special schemes other than file have an origin to compare. URLs of the rest are not
// same-origin here, not even with themselves.
bool same_origin(const Url& a, const Url& b) {
  const auto tuple_origin = [](const Url& url) { return url.special() && url.scheme != "file"; };
  return tuple_origin(a) && tuple_origin(b) && a.scheme == b.scheme && a.host == b.host &&
         a.port == b.port;
}

// ---- the site ----------------------------------------------------------------------------------

namespace {

// The host tests below compare text against these values, so a malformed build value stops
// compilation. The leading dot keeps the suffix from matching a longer name that merely ends in
// the same letters.
static_assert(build::kSignInHostedSuffix.size() == 12 && build::kSignInHostedSuffix.front() == '.',
              "the hosted sign-in suffix is a 12-character domain suffix beginning with '.'");
static_assert(build::kSignInGooglePrefix.size() == 16 && build::kSignInGooglePrefix.back() == '.',
              "the Google sign-in prefix is 16 characters ending in '.'");
static_assert(build::kSignInYoutubeHost.size() == 20, "the YouTube sign-in host is 20 characters");

std::string strip_leading_slashes(std::string_view path) {
  // For empty text or slashes only, the search gives npos and min() turns it into the size, so
  // substr returns an empty string and does not throw.
  return std::string(path.substr(std::min(path.find_first_not_of('/'), path.size())));
}

// Google signs in on accounts.google.com and sets its cookies through the country domains
// (accounts.google.de, accounts.google.co.uk, accounts.google.com.br). Only those shapes pass: a
// host such as accounts.google.example.net belongs to whoever owns example.net, and inside the
// window, which shows no address, it could pass for Google's sign-in.
bool is_google_sign_in_host(std::string_view host) {
  if (host.size() < build::kSignInGooglePrefix.size() ||
      !host.starts_with(build::kSignInGooglePrefix)) {
    return false;
  }
  const auto letters = [](std::string_view label, std::size_t min, std::size_t max) {
    return label.size() >= min && label.size() <= max && std::ranges::all_of(label, is_alpha);
  };
  // For "accounts.google.co.uk" rest is "co.uk": second_level is "co" and "uk" has two letters, so
  // it passes. In the example.net case second_level is "example", and it fails.
  const std::string_view rest = host.substr(build::kSignInGooglePrefix.size());
  const auto dot = rest.find('.');
  if (dot == std::string_view::npos) return letters(rest, 2, 63);  // google.com, google.de
  const auto second_level = rest.substr(0, dot);
  return (second_level == "co" || second_level == "com") && letters(rest.substr(dot + 1), 2, 2);
}

bool is_sign_in_url(const Url& url) {
  if (url.scheme != "https" || !url.host) return false;
  const std::string& host = *url.host;
  // Hosts with the hosted suffix count only under this path; their other pages are ordinary links
  // and go to the browser.
  if (host.ends_with(build::kSignInHostedSuffix) && url.path().starts_with("/auth/v1/")) {
    return true;
  }
  return is_google_sign_in_host(host) || host == build::kSignInYoutubeHost;
}

// The first match wins, so the Stay tests have to come before the Browser test: sign-in pages are
// https and would otherwise leave the view. Schemes that match nothing, and deep links whose path
// same_path refuses, end in Block.
LinkAction classify(const Url& url, const Url& site) {
  if (is_site_url(url, site)) return Stay{};
  if (is_sign_in_url(url)) return Stay{};
  if (url.scheme == shell::kAssetScheme || url.host == shell::kAssetHost) return Stay{};
  if (url.scheme == "about") return Stay{};
  if (url.scheme == "tel" || url.scheme == "http" || url.scheme == "https" ||
      url.scheme == "mailto") {
    return Browser{};
  }
  if (url.scheme == build::kDeepLinkScheme) {
    if (const auto path = deep_link_path(url, site)) return OpenInSite{site_url(*path, site)};
  }
  return Block{};
}

}  // namespace

// A local static is initialised by one thread while others wait. Aborting on a bad build value
// lets later code use the host without a test, as on_permission does.
const Url& SITE() {
  static const Url site = [] {
    auto parsed = parse_url(build::kSiteUrl);
    if (!parsed || !parsed->host) {
      std::fputs("valid site URL\n", stderr);
      std::abort();
    }
    return *std::move(parsed);
  }();
  return site;
}

bool is_site_url(const Url& url, const Url& site) {
  if (url.scheme == site.scheme && url.host == site.host && url.port == site.port) return true;
  // This rule ignores the port and accepts https even for a site served over http. The dot lets
  // "a.example.com" match "example.com" but not "badexample.com".
  return url.scheme == "https" && url.host && site.host &&
         (*url.host == *site.host || url.host->ends_with("." + *site.host));
}

bool is_site_url(std::string_view url, const Url& site) {
  const auto parsed = parse_url(url);
  return parsed && is_site_url(*parsed, site);
}

std::optional<std::string> same_path(std::string_view value, const Url& site) {
  // The limit counts the bytes given; the result can be longer after encoding, since "é" grows
  // from 2 bytes to 6.
  if (value.empty() || value.size() > 500 || value[0] != '/') return std::nullopt;
  // In special URLs the parser reads what follows "//" or "/\" as a host, so neither can begin a
  // path.
  if (value.size() > 1 && (value[1] == '/' || value[1] == '\\')) return std::nullopt;
  // Has to run before parse_url, which removes tabs and newlines: "/", tab, "/h" would get past
  // the test above and then read as "//h".
  for (char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x21 || byte == 0x7F) return std::nullopt;
  }
  const auto resolved = parse_url(value, &site);
  if (!resolved) return std::nullopt;
  std::string candidate = resolved->path();
  if (resolved->query) candidate += "?" + *resolved->query;
  if (resolved->fragment) candidate += "#" + *resolved->fragment;
  // Dot segments can bring the double slash back: "/.//h" resolves to an empty segment and "h",
  // which read "//h".
  if (!same_origin(*resolved, site) || candidate.starts_with("//")) return std::nullopt;
  return candidate;
}

// path may be any reference, so a full URL resolves to itself and not to a page of the site;
// classify passes only what deep_link_path returned.
std::string site_url(std::string_view path, const Url& site) {
  const auto resolved = parse_url(path, &site);
  return resolved ? resolved->href() : site.href();
}

std::optional<std::string> deep_link_path(const Url& url, const Url& site) {
  if (url.scheme != build::kDeepLinkScheme) return std::nullopt;
  std::string built = "/";
  if (url.opaque_path) {  // "vesperia:noches/12": nothing but a path after the colon
    built += strip_leading_slashes(*url.opaque_path);
  } else {  // "vesperia://host/path" and "vesperia:/path"
    const bool has_host = url.host && !url.host->empty();
    if (has_host) built += *url.host;
    const std::string rest = strip_leading_slashes(url.path());
    if (!rest.empty()) built += (has_host ? "/" : "") + rest;
  }
  if (url.query) built += "?" + *url.query;
  if (url.fragment) built += "#" + *url.fragment;
  return same_path(built, site);
}

std::optional<std::string> deep_link_path(std::string_view url, const Url& site) {
  const auto parsed = parse_url(url);
  return parsed ? deep_link_path(*parsed, site) : std::nullopt;
}

LinkAction classify_link(std::string_view url, const Url& site) {
  const auto parsed = parse_url(url);
  return parsed ? classify(*parsed, site) : LinkAction{Block{}};
}

bool is_asset_url(std::string_view url) {
  const auto parsed = parse_url(url);
  return parsed && (parsed->host == shell::kAssetHost || parsed->scheme == shell::kAssetScheme);
}

// ---- handlers ----------------------------------------------------------------------------------

namespace {

// What start-up registers for the pop-ups.
struct PopupSetup {
  PopupScripts scripts;
};

// Log lines about links name the host, or the scheme of a URL without one, never the whole URL.
std::string host_or_scheme(const Url& url) {
  return url.host && !url.host->empty() ? *url.host : url.scheme;
}

// Requests a page makes without the user's gesture are refused; a burst of them (a script in a
// loop) gets one log line, until a request with a gesture goes through again.
struct GestureRefusals {
  std::atomic<bool> logged = false;
};

void refuse_without_gesture(shell::App& app, const std::string& line) {
  app.states().manage(std::make_shared<GestureRefusals>());  // the first refusal registers it
  const auto refusals = app.states().state<GestureRefusals>();
  // exchange() sets the flag and returns the old value in one step, so of several refusals at the
  // same moment just one is logged.
  if (refusals && !refusals->logged.exchange(true)) log_info(target::kLib, line);
}

void gesture_used(shell::App& app) {
  if (auto refusals = app.states().state<GestureRefusals>()) refusals->logged = false;
}

void hand_to_browser(shell::App& app, const Url& url, std::string_view log_prefix) {
  log_info(target::kLib, std::string(log_prefix) + host_or_scheme(url));
  open_in_browser(app, url.href());
}

void open_deep_link(shell::App& app, const std::string& site_url) {
  const auto parsed = parse_url(site_url);
  log_info(target::kLib, "vesperia:// link inside a page: " + (parsed ? parsed->path() : ""));
  open_in_site(app, site_url);
}

// The callback has only a reference to the view, while related_to takes a shared_ptr, so the view
// is looked up again by its labels; null when its window is gone.
std::shared_ptr<shell::WebView> find_webview(shell::App& app, const shell::WebView& view) {
  const auto window = app.window(view.window_label());
  return window ? window->webview(view.label()) : nullptr;
}

shell::WindowConfig popup_window_config(const std::string& label,
                                        const std::optional<shell::LogicalRect>& requested) {
  shell::WindowConfig config;
  config.label = label;
  config.title = "VESPERIA";
  config.background = frame::kBackground;
  // A page that asks for a zero width or height gets the default size rather than no window.
  if (requested && requested->width > 0 && requested->height > 0) {
    config.position_and_size = requested;
  }
  return config;
}

shell::WebViewConfig popup_webview_config(shell::App& app, const std::string& label,
                                          std::shared_ptr<shell::WebView> opener) {
  shell::WebViewConfig config;
  config.label = label;
  // No URL of its own: the engine loads the requested page into the new view, which it relates
  // to the opener so that window.opener works.
  config.background = frame::kBackground;
  config.browser_args = std::string(BROWSER_ARGS);
  if (const auto setup = app.states().state<PopupSetup>(); setup && setup->scripts) {
    config.main_frame_scripts = setup->scripts(label);
  }
  // The pop-up goes through the same link and permission rules and can open further pop-ups under
  // them.
  attach_handlers(app, config);
  config.related_to = std::move(opener);
  return config;
}

// The pop-up's web view fills its window whatever size the window takes.
void keep_filling(shell::Window& window, const std::shared_ptr<shell::WebView>& view) {
  (void)window.on_event(
      [weak = std::weak_ptr(view)](const shell::WindowEvent& event, shell::WindowEventContext&) {
        const auto* resized = std::get_if<shell::WindowEvent::Resized>(&event.kind);
        if (!resized) return;
        // The handler holds only a weak_ptr, so it does not keep the view alive; once the view is
        // gone, a resize does nothing.
        if (auto alive = weak.lock()) {
          (void)alive->set_bounds({0, 0, resized->size.width, resized->size.height});
        }
      });
}

std::shared_ptr<shell::WebView> popup_failed(const std::string& error) {
  log_warn(target::kLib, "pop-up window not created: " + error);
  return nullptr;
}

// Builds the pop-up step by step and gives null at the first failure. show() comes last, after the
// view exists and has its user agent. The returned view is the one the engine loads the requested
// page into.
std::shared_ptr<shell::WebView> create_popup(shell::App& app, shell::WebView& opener,
                                             const shell::NewWindowRequest& request) {
  const std::string label = "popup-" + std::to_string(POPUP_COUNTER.fetch_add(1));
  auto related = find_webview(app, opener);
  if (!related) return popup_failed("the opening web view is gone");

  const auto window_config = popup_window_config(label, request.requested);
  auto window = app.create_window(window_config);
  if (!window) return popup_failed(window.error().message);
  titlebar::apply_chrome(app, **window);

  const auto size = window_config.position_and_size
                        ? shell::LogicalSize{window_config.position_and_size->width,
                                             window_config.position_and_size->height}
                        : window_config.inner_size;
  auto view = (*window)->add_webview(popup_webview_config(app, label, std::move(related)),
                                     {0, 0, size.width, size.height});
  if (!view) {
    (void)(*window)->hide();
    return popup_failed(view.error().message);
  }
  keep_filling(**window, *view);
  frame::apply_user_agent(**view);
  (void)(*window)->show();
  return *view;
}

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
  return "Default";
}

}  // namespace

// Has to run before the first pop-up is made: popup_webview_config looks the function up for each
// new view, and earlier pop-ups get no scripts.
void set_popup_scripts(shell::App& app, PopupScripts scripts) {
  app.states().manage(std::make_shared<PopupSetup>(PopupSetup{std::move(scripts)}));
}

// True lets the view load the URL. Otherwise it returns false after doing what the verdict asks,
// so one call both decides and acts, and a second call for the same link would open it again.
bool on_navigation(shell::App& app, std::string_view url) {
  const auto parsed = parse_url(url);
  if (!parsed) {
    log_info(target::kLib, "navigation blocked: not a valid URL");
    return false;
  }
  const auto action = classify(*parsed, SITE());
  if (std::holds_alternative<Stay>(action)) return true;
  if (std::holds_alternative<Browser>(action)) {
    hand_to_browser(app, *parsed, "opening in the browser: ");
  } else if (const auto* open = std::get_if<OpenInSite>(&action)) {
    open_deep_link(app, open->url);
  } else {
    log_info(target::kLib, "navigation blocked: " + parsed->scheme);
  }
  return false;
}

// Returns a view only for a page of the site; null means no window. Block is tested before the
// gesture, so blocked URLs are dropped without a log line and do not touch the refusal flag.
std::shared_ptr<shell::WebView> on_new_window(shell::App& app, shell::WebView& opener,
                                              const shell::NewWindowRequest& request) {
  const auto parsed = parse_url(request.url);
  if (!parsed) return nullptr;
  const auto action = classify(*parsed, SITE());
  if (std::holds_alternative<Block>(action)) return nullptr;
  if (!request.user_gesture) {
    refuse_without_gesture(app, "new window refused without a user gesture: " +
                                    host_or_scheme(*parsed));
    return nullptr;
  }
  gesture_used(app);
  if (const auto* open = std::get_if<OpenInSite>(&action)) {
    open_in_site(app, open->url);
    return nullptr;
  }
  if (std::holds_alternative<Stay>(action) && is_site_url(*parsed)) {
    return create_popup(app, opener, request);
  }
  // Other pages, including sign-in pages and "about:blank", get no window of the application.
  hand_to_browser(app, *parsed, "new window opened in the browser: ");
  return nullptr;
}

// Answers from the view's current address; a failed url() counts as not the site. The kinds in
// is_granted_on_site are allowed on the site, anything else gets Default, and Deny is not used
// here.
shell::PermissionDecision on_permission(shell::WebView& webview,
                                        const shell::PermissionRequest& request) {
  const auto url = webview.url();
  const bool site = url.ok() && is_site_url(*url);
  const auto decision = site && is_granted_on_site(request.kind)
                            ? shell::PermissionDecision::Allow
                            : shell::PermissionDecision::Default;
  log_info(target::kLib, "permission " + std::string(permission_name(request.kind)) + " (" +
                             *SITE().host + ": " + (site ? "true" : "false") +
                             "): " + std::string(decision_name(decision)));
  return decision;
}

namespace {

// What the page would do, completing "¿Permitir que <host> …?".
std::string_view permission_purpose(shell::PermissionKind kind) {
  using Kind = shell::PermissionKind;
  // Each phrase continues the sentence after the host name, so a new one needs its verb in the
  // same form. Kinds without a case get the general phrase.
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

std::optional<shell::PermissionPrompt> permission_prompt(const shell::PermissionRequest& request) {
  const auto url = parse_url(request.origin);
  // A question without a host name would not tell the user who asks, so origins such as "null" or
  // a file URL without a host get no prompt.
  if (!url || !url->host || url->host->empty()) return std::nullopt;
  return shell::PermissionPrompt{
      "VESPERIA",
      "¿Permitir que " + *url->host + " " + std::string(permission_purpose(request.kind)) + "?",
      "Permitir", "Bloquear"};
}

namespace {

// Documents the engine loads and shows itself: judged, in the main frame only, once their
// address is final.
bool loads_a_document(const Url& url) {
  return url.scheme == "http" || url.scheme == "https" || url.scheme == "data" ||
         url.scheme == "blob";
}

}  // namespace

bool navigation_allowed(shell::App& app, const shell::NavigationRequest& request) {
  using Stage = shell::NavigationRequest::Stage;
  if (request.stage == Stage::MainFrameLoad) return on_navigation(app, request.url);
  // Before a navigation the engine does not say which frame it is for, and frames inside a page
  // (players, widgets, data: and blob: frames) are the page's own business. Documents wait for
  // the main frame's verdict; links that leave the page for another program or the site view
  // need the user's gesture, so no frame can fire them at will.
  const auto url = parse_url(request.url);
  if (url && std::holds_alternative<Stay>(classify(*url, SITE()))) return true;
  if (url && loads_a_document(*url)) return true;
  // Documents have returned above, so a verdict other than Block here means tel:, mailto: or a
  // deep link. Blocked and unreadable URLs fall through to on_navigation, which logs and refuses
  // them.
  if (!request.user_gesture && url &&
      !std::holds_alternative<Block>(classify(*url, SITE()))) {
    refuse_without_gesture(app, "navigation blocked without a user gesture: " + url->scheme);
    return false;
  }
  if (request.user_gesture) gesture_used(app);
  return on_navigation(app, request.url);
}

// The handlers keep a reference to app, which must outlive the web views made from this config.
// on_permission needs no app and is stored directly.
void attach_handlers(shell::App& app, shell::WebViewConfig& config) {
  config.on_navigation = [&app](shell::WebView&, const shell::NavigationRequest& request) {
    return navigation_allowed(app, request);
  };
  config.on_new_window = [&app](shell::WebView& opener, const shell::NewWindowRequest& request) {
    return on_new_window(app, opener, request);
  };
  config.on_permission = on_permission;
  config.on_page_load_finished = [&app](shell::WebView& view, const std::string&) {
    ptt::on_page_loaded(app, view);
  };
}

std::string_view permission_name(shell::PermissionKind kind) {
  using Kind = shell::PermissionKind;
  // With no default label the compiler can warn when a new kind has no case; the final return
  // covers values outside the enum.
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

void open_in_browser(shell::App& app, std::string_view url) {
  const auto opened = app.open_external(std::string(url));
  if (opened) return;
  const auto parsed = parse_url(url);
  log_warn(target::kLib, "could not open " + (parsed ? parsed->scheme : std::string("a URL")) +
                             " in the browser: " + opened.error().message);
}

void open_in_site(shell::App& app, const std::string& url) {
  // The window is brought up even when the navigation cannot follow. Without a main window or site
  // view the function then returns without a log line.
  frame::reveal_main(app);
  const auto main = app.window(frame::kMainLabel);
  const auto site = main ? main->webview(frame::kSiteLabel) : nullptr;
  if (!site) return;
  if (const auto navigated = site->navigate(url); !navigated) {
    log_warn(target::kLib, "could not open " + url + ": " + navigated.error().message);
  }
}

}  // namespace vesperia::links
