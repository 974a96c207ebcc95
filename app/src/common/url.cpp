/*
 * Turns text into a Url record and back, and compares origins. parse_url checks and strips the
 * input, then gives it to a Parser, which feeds it byte by byte, followed by an end marker, to the
 * handler of its current state. Handlers collect bytes in a shared buffer, write finished parts
 * into the record and pick the next state; a handler that returns false ends the parse without a
 * result. Host text goes through its own helpers once it is complete. Parts are stored already
 * encoded, so href only has to join them.
 */
#include "common/url.h"

#include <algorithm>
#include <array>
#include <utility>

#include "common/utf8.h"
#include "shell/api/ascii.h"

namespace vesperia::links {

// ---- URL parsing -------------------------------------------------------------------------------
//
// The URL Standard's basic parser, as the browser engine runs it, for what the link rules need.
// Left out, because no URL the application meets reaches them: internationalised domain names
// (a host with non-ASCII characters fails to parse; the engine hands over hosts already in ASCII),
// compression of IPv6 addresses (they are only checked and lower-cased), the Windows drive-letter
// quirks of file URLs, and encodings other than UTF-8. Input that is not valid UTF-8 fails.

namespace {

// Lies outside 0 … 255, so no input byte, not even NUL, can be mistaken for the end.
constexpr int kEof = -1;

struct SpecialScheme {
  std::string_view name;
  std::optional<std::uint16_t> default_port;
};
constexpr std::array<SpecialScheme, 6> kSpecialSchemes{
    {{"ftp", 21}, {"file", std::nullopt}, {"http", 80}, {"https", 443}, {"ws", 80}, {"wss", 443}}};

// The lookup is case-sensitive and relies on the parser having lower-cased the scheme. The result
// points into the static table, so it stays valid.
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
using shell::ascii_lower;
// The end marker is ruled out first, because the cast would turn it into the ordinary byte 0xFF.
bool contains(std::string_view set, int c) {
  return c != kEof && set.find(static_cast<char>(c)) != std::string_view::npos;
}

// ---- percent-encoding

enum class EncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo };

// No set holds "%", so text that is already percent-encoded passes unchanged and is not encoded
// twice.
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
      // The apostrophe is the one addition to Query: "?q='a'" becomes "?q=%27a%27" under https but
      // stays as written under a non-special scheme.
      return contains(" \"#<>'", c);
    case EncodeSet::Path:
      return contains(" \"#<>?^`{}", c);
    case EncodeSet::Userinfo:
      return contains(" \"#<>?^`{}/:;=@[\\]|", c);
  }
  return true;
}

// Works on single bytes, so a longer character becomes one escape per byte: "é" (C3 A9) gives
// "%C3%A9".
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

// Expects a hexadecimal digit, which callers check first. "B" folds to "b", and 1 + 10 gives 11.
int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  return ascii_lower(c) - 'a' + 10;
}

// A "%" without two hexadecimal digits after it stays as written. The result can hold any byte,
// NUL and invalid UTF-8 included, so parse_host checks it afterwards.
std::string percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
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

// Yields at least one part even for empty text, so callers may use back() unchecked. The parts are
// views into `text`, which must outlive them. "a.b." gives "a", "b" and "".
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
  if (text.size() >= 2 && text[0] == '0' && ascii_lower(text[1]) == 'x') {
    radix = 16, text.remove_prefix(2);
  } else if (text.size() >= 2 && text[0] == '0') {
    radix = 8, text.remove_prefix(1);
  }
  // A bare "0x" has no digits left at this point and counts as 0.
  std::uint64_t value = 0;
  for (char c : text) {
    const bool valid =
        radix == 16 ? is_hex_digit(c) : (is_digit(c) && c - '0' < static_cast<int>(radix));
    if (!valid) return std::nullopt;
    // The cap keeps the product far inside 64 bits however many digits follow, and 2^33 still
    // exceeds the largest limit in parse_ipv4, 2^32.
    value = std::min<std::uint64_t>(value * radix + static_cast<unsigned>(hex_value(c)),
                                    std::uint64_t{1} << 33);
  }
  return value;
}

// Decides whether parse_host must read a domain as an IPv4 address. One trailing dot is ignored,
// and only the last label counts, so "a.b.0x1" is taken for an address and then fails in
// parse_ipv4.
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

// Takes the text between the brackets and puts them back around it, so that in href the colons of
// the address stay apart from the one before a port.
std::optional<std::string> parse_ipv6(std::string_view inside) {
  if (inside.empty()) return std::nullopt;
  for (char c : inside) {
    if (!is_hex_digit(c) && c != ':' && c != '.') return std::nullopt;
  }
  return "[" + ascii_lower(inside) + "]";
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

std::optional<std::string> parse_host(std::string_view input, bool special) {
  if (input.starts_with('[')) {
    if (!input.ends_with(']')) return std::nullopt;
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  if (!special) return parse_opaque_host(input);
  const std::string domain = ascii_lower(percent_decode(input));
  if (domain.empty()) return std::nullopt;
  for (char c : domain) {
    if (static_cast<unsigned char>(c) >= 0x80 || is_forbidden_domain_char(c)) return std::nullopt;
  }
  if (ends_in_number(domain)) return parse_ipv4(domain);
  return domain;
}

// ---- paths

bool is_single_dot(std::string_view segment) {
  return segment == "." || ascii_lower(segment) == "%2e";
}

// Segments are compared without being decoded, so each encoded spelling of the dots has to be
// listed; folding the case covers "%2E" as well.
bool is_double_dot(std::string_view segment) {
  const std::string folded = ascii_lower(segment);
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

// Good for one run, which moves the record out. The loop advances pointer_ after each step, so a
// handler that sets it must aim one place before the byte wanted next. A handler that finishes
// with buffer_ must empty it, since the next state collects into the same one.
class Parser {
 public:
  Parser(std::string input, const Url* base) : input_(std::move(input)), base_(base) {}

  std::optional<Url> run() {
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
  // Depends on url_.scheme, so it is false until a handler has stored the scheme; is_slash and
  // ends_authority inherit this.
  bool special() const { return special_scheme(url_.scheme) != nullptr; }
  // "/", and "\" in special URLs, end a path segment.
  bool is_slash(int c) const { return c == '/' || (special() && c == '\\'); }
  bool ends_authority(int c) const { return c == kEof || is_slash(c) || c == '?' || c == '#'; }
  void again() { --pointer_; }  // the next step sees the same character

  // Does nothing on an empty list, so a ".." above the root is dropped: "/../a" gives "/a".
  void shorten_path() {
    if (!url_.segments.empty()) url_.segments.pop_back();
  }
  void copy_authority_from_base() {
    url_.username = base_->username;
    url_.password = base_->password;
    url_.host = base_->host;
    url_.port = base_->port;
  }
  // Stores an empty query rather than none: the Query state dereferences it, and href can write a
  // lone "?" back.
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
      buffer_ += ascii_lower(static_cast<char>(c));
      state_ = State::Scheme;
    } else {
      state_ = State::NoScheme;
      again();
    }
    return true;
  }

  bool scheme(int c) {
    if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
      buffer_ += ascii_lower(static_cast<char>(c));
      return true;
    }
    if (c != ':') {  // not a scheme after all: start over as a relative reference
      buffer_.clear();
      state_ = State::NoScheme;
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
      // A set opaque_path marks the whole URL as one without segments; path(), href() and
      // no_scheme() all test for it.
      url_.opaque_path = "";
      state_ = State::OpaquePath;
    }
    return true;
  }

  bool no_scheme(int c) {
    // An opaque base has no segments to resolve against, so it accepts only a fragment: "#f" on
    // "mailto:a" gives "mailto:a#f".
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

  // Copies the base and then drops what the reference replaces. An empty reference keeps the
  // base's path and query but not its fragment. The scheme has to be set first, because is_slash
  // depends on it.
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
      // Removes the last segment of the base. For "../d" on "/a/b/c" this leaves a and b; the Path
      // state then pops b for ".." and adds d, which gives "/a/d".
      shorten_path();
      state_ = State::Path;
      again();
    }
    return true;
  }

  // A second slash means the reference brings its own authority. After a single one the base's
  // authority stays, but its segments are not copied, so the path starts again at the root.
  bool relative_slash(int c) {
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
      // An earlier "@" turns out to be part of the user information and is put back encoded:
      // "a@b@h" adds "a" and then "%40b" to the user name.
      if (at_sign_seen_) buffer_ = "%40" + buffer_;
      at_sign_seen_ = true;
      for (char b : std::exchange(buffer_, {})) {
        // Only the first ":" separates name and password; later ones are encoded, so "u:p:q@h" has
        // the password "p%3Aq".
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
      // Returns to the first byte after the last "@", so that the Host state can read it again and
      // split off the port. For "h:8/" the buffer holds 3 bytes; going back 4 from the slash and
      // letting the loop add 1 lands on "h". This works because the buffer holds raw bytes here.
      pointer_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
      buffer_.clear();
      state_ = State::Host;
      return true;
    }
    buffer_ += static_cast<char>(c);
    return true;
  }

  bool host(int c) {
    // Colons inside brackets belong to an IPv6 address; in "[::1]:80" only the last one starts the
    // port.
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
        // Testing after each digit keeps the value at 655359 or less, so a long run of digits
        // cannot overflow it.
        if (value > 65535) return false;
      }
      url_.port = static_cast<std::uint16_t>(value);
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
    // After a single slash the path is replaced but the host of a file base is kept.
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
    if (is_double_dot(buffer_)) {
      shorten_path();
      // A final dot segment leaves an empty segment behind to keep the trailing slash: "/a/b/.."
      // becomes a and "", which reads "/a/".
      if (!ends_with_slash) url_.segments.emplace_back();
    } else if (is_single_dot(buffer_)) {
      if (!ends_with_slash) url_.segments.emplace_back();
    } else {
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
  // Borrowed and possibly null. The relative handlers use it unchecked, because no_scheme and
  // scheme lead to them only when there is a base.
  const Url* base_;
  // Signed, because scheme() sets it to -1 so that the loop's increment restarts at 0.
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

// No segments give an empty string, while a single empty segment gives "/".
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

// Validation must come before the parser, which encodes byte by byte and would not notice a broken
// character. `base` is used only during the call.
std::optional<Url> parse_url(std::string_view input, const Url* base) {
  if (!valid_utf8(input)) return std::nullopt;
  return Parser(preprocess(input), base).run();
}

// File and non-special URLs never match, not even themselves. Ports can be compared directly
// because the parser has removed default ones.
bool same_origin(const Url& a, const Url& b) {
  const auto tuple_origin = [](const Url& url) { return url.special() && url.scheme != "file"; };
  return tuple_origin(a) && tuple_origin(b) && a.scheme == b.scheme && a.host == b.host &&
         a.port == b.port;
}

}  // namespace vesperia::links
