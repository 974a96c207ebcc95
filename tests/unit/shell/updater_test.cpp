// The updater service's parts: version precedence, the manifest, HTTP transfers against small
// servers on loopback, minisign verification against the real minisign tool, and unpacking
// archives.
#include <archive.h>
#include <archive_entry.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "shell/updater.h"
#include "shell/updater/archive.h"
#include "shell/updater/http.h"
#include "shell/updater/manifest.h"
#include "shell/updater/minisign.h"
#include "shell/updater/privileged_install.h"
#include "shell/updater/version.h"

namespace {

namespace fs = std::filesystem;
using namespace shell::updater;
using shell::Result;
using shell::Status;

std::strong_ordering order(const char* a, const char* b) {
  const auto left = parse_version(a), right = parse_version(b);
  EXPECT_TRUE(left && right) << a << " / " << b;
  return compare(*left, *right);
}

// The table covers the finer rules: a number ranks below a word (alpha.1 before alpha.beta),
// numbers compare by value (beta.2 before beta.11, 0.2.0 before 0.10.0), a pre-release comes
// before its release, and 18446744073709551615, the largest unsigned 64-bit value, still fits.
TEST(Version, PrecedenceFollowsSemanticVersioning) {
  // Each is lower than the next.
  const char* ascending[] = {"0.1.0",
                             "0.1.1-alpha",
                             "0.1.1-alpha.1",
                             "0.1.1-alpha.beta",
                             "0.1.1-beta",
                             "0.1.1-beta.2",
                             "0.1.1-beta.11",
                             "0.1.1-rc.1",
                             "0.1.1",
                             "0.1.2",
                             "0.2.0",
                             "0.10.0",
                             "1.0.0-0.3.7",
                             "1.0.0-x.7.z.92",
                             "1.0.0",
                             "2.0.0",
                             "18446744073709551615.0.0"};
  // Both directions are checked, so an ordering that merely answers less for unequal versions
  // fails.
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    EXPECT_EQ(order(ascending[i], ascending[i + 1]), std::strong_ordering::less)
        << ascending[i] << " < " << ascending[i + 1];
    EXPECT_EQ(order(ascending[i + 1], ascending[i]), std::strong_ordering::greater);
  }
  // Text after the plus sign takes no part in the order.
  EXPECT_EQ(order("0.2.0+build.5", "0.2.0"), std::strong_ordering::equal);
  EXPECT_EQ(order("0.2.0-rc.1+a", "0.2.0-rc.1+b"), std::strong_ordering::equal);
}

// Three plain numbers are required, without leading zeros, signs or surrounding spaces.
// 18446744073709551616 is one more than an unsigned 64-bit number holds, so it is refused rather
// than wrapped to 0.
TEST(Version, MalformedVersionsAreRefused) {
  for (const char* text : {"",
                           "1",
                           "1.2",
                           "1.2.3.4",
                           "v1.2.3",
                           "01.2.3",
                           "1.02.3",
                           "1.2.03",
                           "1.2.3-",
                           "1.2.3-01",
                           "1.2.3-a..b",
                           "1.2.3+",
                           "1.2.3+a..b",
                           "1.2.3-a_b",
                           " 1.2.3",
                           "1.2.3 ",
                           "-1.2.3",
                           "1.2.x",
                           "18446744073709551616.0.0",
                           "1.2.3-beta+exp+sha"}) {
    EXPECT_FALSE(parse_version(text)) << '"' << text << '"';
  }
  // The near misses that do pass: a lone 0 is no leading zero, 0a is a word and not a number, and
  // build parts such as 001 may start with zeros.
  for (const char* text :
       {"0.0.0", "1.2.3-0", "1.2.3-0a", "1.2.3-a-b.c", "1.2.3+001", "1.2.3-rc.1+exp.sha.5114f85"}) {
    EXPECT_TRUE(parse_version(text)) << text;
  }
}

// In order of preference, the most specific first.
const std::vector<std::string> kTargets = {"linux-x86_64-tar", "linux-x86_64"};

// The running version is 0.1.1 in these tests. The answer has two layers: a failed Result means an
// unusable manifest, a Result holding an empty optional means there is nothing newer.
Result<std::optional<Offer>> read(const std::string& body) {
  return read_manifest(body, *parse_version("0.1.1"), kTargets);
}

TEST(Manifest, PicksTheMostSpecificTargetThenTheGeneralOne) {
  const auto both = read(R"({"version":"0.2.0","notes":"n","pub_date":"2026-12-01T10:00:00Z",
    "platforms":{"windows-x86_64":{"url":"https://h/w","signature":"sw"},
                 "linux-x86_64":{"url":"https://h/l","signature":"sl"},
                 "linux-x86_64-tar":{"url":"https://h/t","signature":"st"}}})");
  ASSERT_TRUE(both && *both);
  EXPECT_EQ((*both)->url, "https://h/t");
  EXPECT_EQ((*both)->signature, "st");
  EXPECT_EQ((*both)->target, "linux-x86_64-tar");
  EXPECT_EQ((*both)->notes, "n");

  const auto general = read(R"({"version":"0.2.0","platforms":{
    "linux-x86_64":{"url":"https://h/l","signature":"sl"}}})");
  ASSERT_TRUE(general && *general);
  EXPECT_EQ((*general)->url, "https://h/l");

  // A manifest without platforms carries one download at its top level, and the empty target tells
  // that no platform entry was chosen.
  const auto plain = read(R"({"version":"0.2.0","url":"https://h/p","signature":"sp"})");
  ASSERT_TRUE(plain && *plain);
  EXPECT_EQ((*plain)->url, "https://h/p");
  EXPECT_EQ((*plain)->target, "");
}

TEST(Manifest, OffersOnlyGreaterVersions) {
  // 0.1.1+later differs from the running version in its build text alone, so it counts as equal
  // and not as newer.
  for (const char* version : {"0.1.1", "0.1.0", "0.1.1-rc.1", "0.1.1+later"}) {
    // Not newer: nothing offered, even with no usable download.
    const auto result = read(std::string(R"({"version":")") + version + R"("})");
    ASSERT_TRUE(result) << version << ": " << result.error().message;
    EXPECT_FALSE(*result) << version;
  }
  // A pre-release is offered when its numbers are greater: 0.1.2-beta comes after 0.1.1.
  const auto newer = read(R"({"version":"0.1.2-beta","url":"https://h/p","signature":"s"})");
  ASSERT_TRUE(newer && *newer);
}

TEST(Manifest, MalformedManifestsFail) {
  // Where the version is 0.2.0 it is newer than 0.1.1, so a complete download has to follow: a
  // string url and a string signature, at the top level or under one of kTargets. An entry for
  // windows-x86_64 alone is an error here, not an empty offer. An optional field of the wrong
  // type, such as notes as a number, also fails the whole manifest.
  const char* broken[] = {
      "",
      "[]",
      "not json",
      R"({"notes":"no version"})",
      R"({"version":2})",
      R"({"version":"two"})",
      R"({"version":"0.2.0","notes":5,"url":"https://h/p","signature":"s"})",
      R"({"version":"0.2.0","pub_date":[],"url":"https://h/p","signature":"s"})",
      R"({"version":"0.2.0"})",
      R"({"version":"0.2.0","url":"https://h/p"})",
      R"({"version":"0.2.0","url":7,"signature":"s"})",
      R"({"version":"0.2.0","platforms":[]})",
      R"({"version":"0.2.0","platforms":{}})",
      R"({"version":"0.2.0","platforms":{"windows-x86_64":{"url":"u","signature":"s"}}})",
      R"({"version":"0.2.0","platforms":{"linux-x86_64":"https://h/l"}})",
      R"({"version":"0.2.0","platforms":{"linux-x86_64":{"url":"https://h/l","signature":null}}})",
  };
  for (const char* body : broken) EXPECT_FALSE(read(body)) << body;
}

// The second argument allows plain http, and then for loopback hosts alone: vesperia.app over http
// is refused either way. Other schemes and a path without a host fail even with it set.
TEST(UrlPolicy, HttpsEverywhereHttpOnlyOnLoopbackWhenAllowed) {
  EXPECT_TRUE(check_url("https://vesperia.app/descargas/latest.json", false));
  EXPECT_FALSE(check_url("http://vesperia.app/descargas/latest.json", false));
  EXPECT_FALSE(check_url("http://127.0.0.1:8710/descargas/latest.json", false));
  EXPECT_TRUE(check_url("http://127.0.0.1:8710/descargas/latest.json", true));
  EXPECT_TRUE(check_url("http://localhost:8710/x", true));
  EXPECT_FALSE(check_url("http://vesperia.app/x", true));
  EXPECT_FALSE(check_url("file:///etc/passwd", true));
  EXPECT_FALSE(check_url("ftp://127.0.0.1/x", true));
  EXPECT_FALSE(check_url("/descargas/latest.json", true));
  // Installers may come from a download host or a CDN: https to any host passes.
  EXPECT_TRUE(check_url("https://cdn.example.net/vesperia/0.2.0.tar.gz", false));
  EXPECT_TRUE(check_url("https://127.0.0.2:8443/x", true));
}

// ---- HTTP transfers ----------------------------------------------------------------------------

using namespace std::chrono_literals;

// A server on a loopback address that answers each connection, one at a time, with `respond`
// (given the socket once the request's headers are read).
class LoopbackServer {
 public:
  using Respond = std::function<void(int socket)>;

  // The address is bound with port 0, so the system picks a free port and getsockname reads back
  // which one. A failure is recorded with ADD_FAILURE, as the ASSERT macros cannot be used in a
  // constructor, and leaves no thread running.
  LoopbackServer(const char* address, Respond respond) : respond_(std::move(respond)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    ::inet_pton(AF_INET, address, &where.sin_addr);
    socklen_t size = sizeof where;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&where), size) != 0 ||
        ::listen(listener_, 4) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&where), &size) != 0) {
      ADD_FAILURE() << "cannot listen on " << address;
      return;
    }
    url_ = "http://" + std::string(address) + ":" + std::to_string(ntohs(where.sin_port));
    thread_ = std::thread([this] { serve(); });
  }
  ~LoopbackServer() {
    // The order matters: the flag stops the loop after a client being served, the shutdown ends a
    // waiting accept, and the socket is closed after the join, so that serve cannot call accept on
    // a descriptor number already given to something else.
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);  // wakes accept()
    if (thread_.joinable()) thread_.join();
    ::close(listener_);
  }

  const std::string& url() const { return url_; }

  // Sends all of `bytes`; false once the client went away.
  static bool send_all(int socket, std::string_view bytes) {
    // send may take just a part, so the loop goes on with the rest. MSG_NOSIGNAL turns a closed
    // connection into a return value; without it SIGPIPE would end the test program.
    while (!bytes.empty()) {
      const auto sent = ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
  }

 private:
  void serve() {
    while (!stopping_) {
      const int client = ::accept(listener_, nullptr, nullptr);
      // This is how the thread leaves once the destructor has shut the socket down.
      if (client < 0) return;
      std::string request;
      char buffer[1024];
      // A blank line ends the request's headers. It may arrive split over several reads, so the
      // search runs over the whole text so far. Closing the client after the answer marks the end
      // of a body that announces no length.
      while (request.find("\r\n\r\n") == std::string::npos) {
        const auto got = ::recv(client, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        request.append(buffer, static_cast<std::size_t>(got));
      }
      respond_(client);
      ::close(client);
    }
  }

  Respond respond_;
  int listener_ = -1;
  std::string url_;
  std::thread thread_;
  // Set by the thread that destroys the server and read by the serving one, hence atomic.
  std::atomic<bool> stopping_ = false;
};

// The size limit defaults to 1 MiB (1 << 20). Plain http to loopback is allowed because
// LoopbackServer speaks nothing else, and the total of 20 seconds is there to bound a transfer
// that hangs.
GetOptions test_options(std::size_t max_bytes = 1 << 20) {
  GetOptions options;
  options.accept = "application/octet-stream";
  options.user_agent = "updater-test";
  options.max_bytes = max_bytes;
  options.total_timeout = 20s;
  options.allow_loopback_http = true;
  options.redirects = Redirects::Anywhere;
  return options;
}

struct Fetched {
  Result<GetResult> result;
  std::string body;
};

// The body also gathers what was handed over before a failure, so a test can check how much of a
// refused answer got through.
Fetched fetch(const std::string& url, const GetOptions& options) {
  std::string body;
  auto result = http_get(url, options, [&](const char* data, std::size_t size) {
    body.append(data, size);
    return true;
  });
  return {std::move(result), std::move(body)};
}

TEST(HttpGet, ADripBelowTheMinimumRateFailsWhileASteadyPacePasses) {
  auto options = test_options();
  // The drip below brings about 20 bytes in this window against the 1024 required, so it has to
  // fail for its rate although data keeps arriving.
  options.stall_window = 1s;
  options.min_rate = 1024;

  // A byte every 50 ms keeps the connection busy at 20 bytes a second.
  LoopbackServer drip("127.0.0.1", [](int socket) {
    if (!LoopbackServer::send_all(socket, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n")) return;
    // Up to 400 × 50 ms = 20 s of drip; the loop ends early when the client hangs up and send_all
    // returns false.
    for (int i = 0; i < 400 && LoopbackServer::send_all(socket, "x"); ++i) {
      std::this_thread::sleep_for(50ms);
    }
  });
  const auto dripped = fetch(drip.url() + "/f", options);
  ASSERT_FALSE(dripped.result);
  EXPECT_NE(dripped.result.error().message.find("stalled"), std::string::npos)
      << dripped.result.error().message;

  // 1 KiB every 100 ms over two seconds: ten times the minimum, across several windows.
  const std::string chunk(1024, 'y');
  LoopbackServer steady("127.0.0.1", [&](int socket) {
    if (!LoopbackServer::send_all(socket, "HTTP/1.1 200 OK\r\nContent-Length: 20480\r\n\r\n")) {
      return;
    }
    for (int i = 0; i < 20 && LoopbackServer::send_all(socket, chunk); ++i) {
      std::this_thread::sleep_for(100ms);
    }
  });
  // 20 chunks of 1024 bytes make the announced 20480, and two seconds of them span about four
  // windows of 500 ms, with some five chunks in each.
  options.stall_window = 500ms;
  const auto paced = fetch(steady.url() + "/f", options);
  ASSERT_TRUE(paced.result) << paced.result.error().message;
  EXPECT_EQ(paced.body.size(), 20480u);
}

TEST(HttpGet, RefusesAnAnswerPastTheCeilingAndKeepsToItsOwnLength) {
  const std::string big(64 * 1024, 'z');
  struct Case {
    const char* what;
    std::string answer;
    const char* error;  // nullptr: accepted
    // An upper limit on the bytes passed on when the answer is refused, the exact count when it is
    // accepted.
    std::size_t most_stored;
  };
  // The ceiling is 16384 and big has 65536 bytes. Without a length the excess shows while
  // receiving, so up to 16384 bytes may have been passed on by then; an announced 65536 is refused
  // before the first byte.
  const Case cases[] = {
      {"no length, past the ceiling", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + big,
       "larger than 16384 bytes", 16384},
      {"a length past the ceiling", "HTTP/1.1 200 OK\r\nContent-Length: 65536\r\n\r\n" + big,
       "larger than 16384 bytes", 0},
      // Whatever follows the announced length is never taken for the file.
      {"more than announced", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n" + big, nullptr, 10},
      {"within both", "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + big.substr(0, 1000),
       nullptr, 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LoopbackServer server("127.0.0.1",
                          [&](int socket) { LoopbackServer::send_all(socket, c.answer); });
    const auto got = fetch(server.url() + "/f", test_options(16384));
    if (c.error) {
      ASSERT_FALSE(got.result);
      EXPECT_NE(got.result.error().message.find(c.error), std::string::npos)
          << got.result.error().message;
      EXPECT_LE(got.body.size(), c.most_stored);
    } else {
      ASSERT_TRUE(got.result) << got.result.error().message;
      EXPECT_EQ(got.body.size(), c.most_stored);
    }
  }
}

TEST(HttpGet, RedirectsLeaveTheOriginOnlyWhenAllowedAndOnlyToAllowedUrls) {
  LoopbackServer other("127.0.0.2", [](int socket) {
    LoopbackServer::send_all(socket, "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nfile");
  });
  struct Case {
    std::string to;
    Redirects redirects;
    bool followed;
  };
  const Case cases[] = {
      {other.url() + "/file", Redirects::Anywhere, true},
      {other.url() + "/file", Redirects::SameOrigin, false},
      {"http://example.com/file", Redirects::Anywhere, false},  // plain http off loopback
      {"file:///etc/passwd", Redirects::Anywhere, false},
      {"ftp://127.0.0.2/file", Redirects::Anywhere, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.to);
    LoopbackServer first("127.0.0.1", [&](int socket) {
      LoopbackServer::send_all(
          socket, "HTTP/1.1 302 Found\r\nLocation: " + c.to + "\r\nContent-Length: 0\r\n\r\n");
    });
    auto options = test_options();
    options.redirects = c.redirects;
    const auto got = fetch(first.url() + "/latest", options);
    if (c.followed) {
      ASSERT_TRUE(got.result) << got.result.error().message;
      // The status is that of the final answer, not the 302 before it.
      EXPECT_EQ(got.result->status, 200);
      EXPECT_EQ(got.body, "file");
    } else {
      ASSERT_FALSE(got.result);
      EXPECT_NE(got.result.error().message.find("refused a redirect to"), std::string::npos)
          << got.result.error().message;
      EXPECT_TRUE(got.body.empty());
    }
  }
}

// ---- minisign ----------------------------------------------------------------------------------

std::string slurp(const fs::path& path) {
  // Binary mode keeps the bytes as they are. A file that cannot be opened reads as an empty
  // string, with no error.
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

void spit(const fs::path& path, const std::string& bytes) {
  // Replaces what was there. The temporary stream is closed at the end of the statement, so a tool
  // started next sees the bytes written.
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string base64(const std::string& bytes) {
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // Written as i + 2 < size() because size() - 2 would wrap around for input shorter than two
  // bytes.
  for (; i + 2 < bytes.size(); i += 3) {
    // The casts matter where char is signed: a byte of 0x80 or more would spread its sign over the
    // upper bits.
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                       (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    for (int shift : {18, 12, 6, 0}) out += alphabet[(v >> shift) & 63];
  }
  // One or two bytes are left. A single M (0x4D) gives v = 0x4D0000, whose first groups are 19 and
  // 16, T and Q, so the result is TQ==. With two bytes the third character is a real one and a
  // single = remains.
  if (i < bytes.size()) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? alphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

Digest digest_of(const std::string& bytes) {
  Hasher hasher;
  hasher.update(bytes.data(), bytes.size());
  return hasher.finish();
}

// Two key pairs made by the minisign tool, and a file signed with the first.
class Minisign : public testing::Test {
 protected:
  // Runs once for the whole suite, as the tests just read these files. -W makes keys without a
  // password, since a prompt would wait for input.
  static void SetUpTestSuite() {
    char pattern[] = "/tmp/minisign-test-XXXXXX";
    ASSERT_TRUE(mkdtemp(pattern));
    dir_ = pattern;
    for (const char* name : {"a", "b"}) {
      const auto command = "minisign -G -W -f -p " + (dir_ / name).string() + ".pub -s " +
                           (dir_ / name).string() + ".key >/dev/null 2>&1";
      ASSERT_EQ(std::system(command.c_str()), 0) << "minisign is needed: " << command;
    }
    spit(dir_ / "file", "the update's bytes\n");
    // The signature lands in file.minisig, the tool's default name, which sig() reads.
    const auto sign = "minisign -S -s " + (dir_ / "a.key").string() + " -m " +
                      (dir_ / "file").string() + " -t 'VESPERIA 0.2.0' >/dev/null 2>&1";
    ASSERT_EQ(std::system(sign.c_str()), 0);
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }

  static std::string pub(const char* name) { return slurp(dir_ / (std::string(name) + ".pub")); }
  static std::string sig() { return slurp(dir_ / "file.minisig"); }
  static std::string file() { return slurp(dir_ / "file"); }

  // Key and signature go in as Base64 of the tool's whole text. The first step that fails gives
  // the error: the key, then the signature, then verify, which is given a digest and not the
  // bytes.
  static Status check(const std::string& key_text, const std::string& sig_text,
                      const std::string& bytes) {
    auto key = parse_public_key(base64(key_text));
    if (!key) return key.error();
    auto signature = parse_signature(base64(sig_text));
    if (!signature) return signature.error();
    return verify(*key, *signature, digest_of(bytes));
  }

  static inline fs::path dir_;
};

TEST_F(Minisign, AcceptsTheToolsSignatureWithTheRightKey) {
  const auto checked = check(pub("a"), sig(), file());
  EXPECT_TRUE(checked) << checked.error().message;
  // The configured form is 152 characters of Base64.
  EXPECT_EQ(base64(pub("a")).size(), 152u);
  auto signature = parse_signature(base64(sig()));
  ASSERT_TRUE(signature);
  EXPECT_EQ(signature->trusted_comment, "VESPERIA 0.2.0");
}

TEST_F(Minisign, RefusesEveryTamperedPart) {
  const auto with_wrong_key = check(pub("b"), sig(), file());
  ASSERT_FALSE(with_wrong_key);
  // A signature names its key by an id, so a wrong key can be reported as such and not just as a
  // failed verification.
  EXPECT_NE(with_wrong_key.error().message.find("different key"), std::string::npos);

  auto flipped_file = file();
  flipped_file[3] ^= 1;
  EXPECT_FALSE(check(pub("a"), sig(), flipped_file));
  EXPECT_FALSE(check(pub("a"), sig(), file() + "x"));

  // A signature file has four lines: an untrusted comment, the signature, the trusted comment, and
  // a second signature covering the first one and the trusted comment. join puts back the newlines
  // getline removed, so the changed line is the sole difference.
  const auto lines = [](const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  };
  const auto join = [](const std::vector<std::string>& parts) {
    std::string text;
    for (const auto& part : parts) text += part + "\n";
    return text;
  };
  // A flipped bit in the signature bytes (inside the Base64 line, past the key id).
  auto in_signature = lines(sig());
  // Decoded, the line holds 2 bytes of algorithm, 8 of key id and 64 of signature. Byte 20
  // therefore lies in the signature, and byte 5, flipped further down, in the key id.
  auto bytes = *decode_base64(in_signature[1]);
  bytes[20] ^= 1;
  in_signature[1] = base64(bytes);
  EXPECT_FALSE(check(pub("a"), join(in_signature), file()));
  // Another key id in the signature.
  bytes = *decode_base64(lines(sig())[1]);
  bytes[5] ^= 1;
  auto other_id = lines(sig());
  other_id[1] = base64(bytes);
  EXPECT_FALSE(check(pub("a"), join(other_id), file()));
  // A changed trusted comment.
  auto comment = lines(sig());
  // File and first signature still match here; it is the second signature that no longer fits the
  // text.
  comment[2] = "trusted comment: VESPERIA 9.9.9";
  EXPECT_FALSE(check(pub("a"), join(comment), file()));
  // A flipped bit in the comment's signature.
  auto global = lines(sig());
  bytes = *decode_base64(global[3]);
  // This line holds nothing but a signature, so byte 0 is already part of it.
  bytes[0] ^= 1;
  global[3] = base64(bytes);
  EXPECT_FALSE(check(pub("a"), join(global), file()));
}

TEST_F(Minisign, ReadsTheKeyInEachFormAndRefusesMalformedOnes) {
  const auto text = pub("a");
  // The second line of the key file: 56 Base64 characters are 42 bytes, 2 of algorithm, 8 of key
  // id and 32 of key.
  const auto line = text.substr(text.find('\n') + 1, 56);
  for (const auto& form : {base64(text), text, line, "  " + base64(text) + "\n"}) {
    EXPECT_TRUE(parse_public_key(form)) << form;
  }
  // Cut by one character, the key line is no longer made of whole groups of four. Cut by four, the
  // encoded text still decodes but has lost the first three bytes of its comment line.
  for (const auto& form :
       std::vector<std::string>{"", "   ", "not base64!", base64("one line only"),
                                line.substr(0, 55), base64(text).substr(4)}) {
    EXPECT_FALSE(parse_public_key(form)) << form;
  }
  // A legacy (not pre-hashed) signature, and broken signature texts.
  auto legacy = sig();
  // Base64 turns the leading bytes ED, the pre-hashed form, into RU, and Ed, the legacy one, into
  // RW. The + 1 steps over the newline that ties the search to the start of a line.
  legacy.replace(legacy.find("\nRU") + 1, 2, "RW");
  EXPECT_FALSE(parse_signature(base64(legacy)));
  EXPECT_FALSE(parse_signature(""));
  EXPECT_FALSE(parse_signature(base64("untrusted comment: x\n")));
  EXPECT_FALSE(parse_signature("%%%"));
}

// ---- archives ----------------------------------------------------------------------------------

struct Entry {
  std::string path;
  std::string content;  // a file's bytes, or a link's target
  unsigned type = AE_IFREG;
};

void write_archive(const fs::path& path, const std::vector<Entry>& entries) {
  archive* writer = archive_write_new();
  archive_write_add_filter_gzip(writer);
  archive_write_set_format_pax_restricted(writer);
  ASSERT_EQ(archive_write_open_filename(writer, path.c_str()), ARCHIVE_OK);
  for (const auto& item : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, item.path.c_str());
    archive_entry_set_filetype(entry, item.type);
    // Everything is marked executable, so the unpacking test can see that the owner's execute bit
    // survives.
    archive_entry_set_perm(entry, 0755);
    if (item.type == AE_IFLNK) archive_entry_set_symlink(entry, item.content.c_str());
    // The size has to be in the header before any data is written: libarchive stores no more of a
    // file than the size announced there.
    if (item.type == AE_IFREG)
      archive_entry_set_size(entry, static_cast<la_int64_t>(item.content.size()));
    archive_write_header(writer, entry);
    if (item.type == AE_IFREG) archive_write_data(writer, item.content.data(), item.content.size());
    archive_entry_free(entry);
  }
  archive_write_close(writer);
  archive_write_free(writer);
}

class Archive : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/archive-test-XXXXXX";
    ASSERT_TRUE(mkdtemp(pattern));
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(Archive, UnpacksBelowTheTopFolder) {
  // The top folder is dropped on the way out: top/bin/app becomes out/bin/app. top/bin and
  // top/share have no entry of their own, so unpacking has to create them.
  write_archive(dir_ / "a.tar.gz", {{"top/", "", AE_IFDIR},
                                    {"top/bin/app", "#!/bin/sh\n"},
                                    {"top/share/doc", "text"},
                                    {"top/bin/alias", "app", AE_IFLNK}});
  ASSERT_TRUE(unpack_archive(dir_ / "a.tar.gz", dir_ / "out"));
  EXPECT_EQ(slurp(dir_ / "out/bin/app"), "#!/bin/sh\n");
  EXPECT_EQ(slurp(dir_ / "out/share/doc"), "text");
  EXPECT_EQ(fs::read_symlink(dir_ / "out/bin/alias"), "app");
  EXPECT_NE(fs::status(dir_ / "out/bin/app").permissions() & fs::perms::owner_exec,
            fs::perms::none);
}

TEST_F(Archive, RefusesEntriesThatReachOutside) {
  // In turn: a path that climbs, an absolute path, a link to an absolute target and a link that
  // climbs. The fifo stays inside but is neither a file, a folder nor a link.
  const std::vector<std::vector<Entry>> hostile = {
      {{"top/../../escaped", "x"}},     {{"/tmp/absolute-entry", "x"}},
      {{"top/link", "/etc", AE_IFLNK}}, {{"top/link", "../../etc", AE_IFLNK}},
      {{"top/fifo", "", AE_IFIFO}},
  };
  for (std::size_t i = 0; i < hostile.size(); ++i) {
    const auto file = dir_ / ("h" + std::to_string(i) + ".tar.gz");
    write_archive(file, hostile[i]);
    EXPECT_FALSE(unpack_archive(file, dir_ / "out" / std::to_string(i))) << hostile[i][0].path;
  }
  EXPECT_FALSE(fs::exists(dir_.parent_path() / "escaped"));
  spit(dir_ / "junk.tar.gz", "not an archive at all");
  EXPECT_FALSE(unpack_archive(dir_ / "junk.tar.gz", dir_ / "junk"));
}

// ---- the privileged helper's copy --------------------------------------------------------------

// Packages signed as the release script signs them (trusted comment "<file> <version>"), and a
// private folder for the helper's copy.
class PrivilegedCopy : public testing::Test {
 protected:
  // Keys and folders are made anew for each test, as the tests overwrite p.deb and fill the
  // private folder.
  void SetUp() override {
    char pattern[] = "/tmp/privileged-copy-XXXXXX";
    ASSERT_TRUE(mkdtemp(pattern));
    dir_ = pattern;
    for (const char* name : {"a", "b"}) {
      const auto command = "minisign -G -W -f -p " + (dir_ / name).string() + ".pub -s " +
                           (dir_ / name).string() + ".key >/dev/null 2>&1";
      ASSERT_EQ(std::system(command.c_str()), 0) << "minisign is needed";
    }
    fs::create_directory(dir_ / "private", ec_);
    // make_private_dir refuses a parent that others can write to, so the mode is set outright and
    // does not depend on the umask.
    fs::permissions(dir_ / "private", fs::perms::owner_all, ec_);
    auto key = parse_public_key(slurp(dir_ / "a.pub"));
    ASSERT_TRUE(key);
    key_ = *key;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Writes `bytes` as `file` and signs it with `key` for `comment`; the signature in Base64.
  std::string signed_file(const std::string& file, const std::string& bytes,
                          const std::string& comment, const char* key = "a") {
    // A second call for the same name replaces both the file and its .minisig, so a caller that
    // wants the earlier signature has to keep the returned text.
    spit(dir_ / file, bytes);
    const auto sign = "minisign -S -s " + (dir_ / key).string() + ".key -m " +
                      (dir_ / file).string() + " -t '" + comment + "' >/dev/null 2>&1";
    EXPECT_EQ(std::system(sign.c_str()), 0);
    return base64(slurp(dir_ / (file + ".minisig")));
  }

  // The package is handed over as an open descriptor and copied into a fresh folder for each call.
  // Whatever the reason for a refusal, that folder has to be empty afterwards.
  Result<VerifiedPackage> take(const std::string& file, const std::string& signature) {
    const int fd = open((dir_ / file).c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    auto dir = make_private_dir(dir_ / "private");
    EXPECT_TRUE(dir) << dir.error().message;
    auto taken = take_verified_copy(fd, signature, key_, rules_, *dir);
    close(fd);
    if (!taken) {
      EXPECT_TRUE(fs::is_empty(*dir)) << "a refused copy is removed";
    }
    return taken;
  }

  // The beginning of a Debian package: an ar archive whose first member, debian-binary, holds the
  // format version 2.0.
  static inline const std::string kDeb =
      "!<arch>\ndebian-binary   0     0     0     100644  4\n2.0\n";
  fs::path dir_;
  std::error_code ec_;
  PublicKey key_;
  // 0.1.1 plays the installed version; a package has to be strictly newer than it.
  PackageRules rules_{"vesperia-desktop", *parse_version("0.1.1")};
};

TEST_F(PrivilegedCopy, VerifiesAndKeepsItsOwnCopyOfANewerSignedPackage) {
  const auto signature =
      signed_file("p.deb", kDeb + "payload", "vesperia-desktop_0.2.0_amd64.deb 0.2.0");
  auto taken = take("p.deb", signature);
  ASSERT_TRUE(taken) << taken.error().message;
  // The version comes from the signed comment, as the package's own bytes hold no 0.2.0.
  EXPECT_EQ(taken->version, "0.2.0");
  EXPECT_EQ(slurp(taken->path), kDeb + "payload");
  EXPECT_EQ(fs::status(taken->path).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(taken->path.parent_path()).permissions(), fs::perms::owner_all);
  // Changing the caller's file afterwards does not reach the copy.
  spit(dir_ / "p.deb", kDeb + "something else");
  EXPECT_EQ(slurp(taken->path), kDeb + "payload");
}

// What another program of the same user can do while the password dialog is up: swap the
// verified package for another, or offer a genuinely signed but older or foreign one.
TEST_F(PrivilegedCopy, RefusesASwappedForeignOrOlderPackage) {
  const std::string comment = "vesperia-desktop_0.2.0_amd64.deb 0.2.0";
  struct Case {
    const char* what;
    // Run just before its case and not while the table is built, since the cases all write the
    // same p.deb.
    std::function<std::string()> prepare;  // writes p.deb, gives the signature handed over
    const char* reason;
  };
  const Case cases[] = {
      {"swapped after it was verified",
       [&] {
         auto signature = signed_file("p.deb", kDeb + "payload", comment);
         // The bytes change after signing, so the digest no longer matches, although key and
         // comment are in order.
         spit(dir_ / "p.deb", kDeb + "evil payload");
         return signature;
       },
       "signature verification failed"},
      {"swapped for another signed package",
       [&] {
         auto signature = signed_file("p.deb", kDeb + "payload", comment);
         // File and .minisig now form a valid pair for 0.3.0, but the signature handed over is the
         // earlier one, made for other bytes.
         signed_file("p.deb", kDeb + "other", "vesperia-desktop_0.3.0_amd64.deb 0.3.0");
         return signature;
       },
       "signature verification failed"},
      {"signed with another key", [&] { return signed_file("p.deb", kDeb, comment, "b"); },
       "different key"},
      {"an older version",
       [&] { return signed_file("p.deb", kDeb, "vesperia-desktop_0.1.0_amd64.deb 0.1.0"); },
       "not newer"},
      {"the installed version",
       [&] { return signed_file("p.deb", kDeb, "vesperia-desktop_0.1.1_amd64.deb 0.1.1"); },
       "not newer"},
      {"another package",
       [&] { return signed_file("p.deb", kDeb, "other-package_0.2.0_amd64.deb 0.2.0"); },
       "not a package of vesperia-desktop"},
      {"the per-user archive",
       [&] {
         // Right key and newer version, yet the file name in the signed comment is not that of a
         // Debian package.
         return signed_file("p.deb", "\x1f\x8b archive",
                            "vesperia-desktop-0.2.0-linux-x86_64.tar.gz 0.2.0");
       },
       "not a package of vesperia-desktop"},
      {"not a Debian package", [&] { return signed_file("p.deb", "MZ nonsense", comment); },
       "not a Debian package"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto signature = c.prepare();
    auto taken = take("p.deb", signature);
    ASSERT_FALSE(taken);
    EXPECT_NE(taken.error().message.find(c.reason), std::string::npos) << taken.error().message;
  }
  // Larger than allowed.
  rules_.max_bytes = 8;
  // kDeb is longer than 8 bytes and its signature is valid, so the size is the one thing wrong.
  auto too_big = take("p.deb", signed_file("p.deb", kDeb, comment));
  ASSERT_FALSE(too_big);
  EXPECT_NE(too_big.error().message.find("larger than allowed"), std::string::npos);
}

TEST_F(PrivilegedCopy, TheCopyGoesOnlyIntoAFolderNobodyElseCanWrite) {
  fs::create_directory(dir_ / "shared");
  fs::permissions(dir_ / "shared", fs::perms::all);
  fs::create_directory_symlink(dir_ / "private", dir_ / "link");
  // The link leads to a folder that passes by itself, as shown below, so it is refused for being a
  // link.
  for (const char* parent : {"shared", "link", "missing"}) {
    EXPECT_FALSE(make_private_dir(dir_ / parent)) << parent;
  }
  auto made = make_private_dir(dir_ / "private");
  ASSERT_TRUE(made);
  EXPECT_EQ(made->parent_path(), dir_ / "private");
  EXPECT_EQ(fs::status(*made).permissions(), fs::perms::owner_all);
  EXPECT_NE(*make_private_dir(dir_ / "private"), *made);  // fresh each time
}

// Downloads and the helper's copy stop at the same size.
TEST_F(PrivilegedCopy, APackageLargerThanADownloadMayBeIsRefused) {
  // If the download limit were the larger one, a package could be fetched in full and then be
  // refused by the helper.
  EXPECT_EQ(rules_.max_bytes, shell::UpdaterConfig{}.max_download_bytes);
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  // A pipe holds far less than a package, so the feeder needs a thread of its own: writing it all
  // first would block with nobody reading. The limit plus one byte is the smallest input that has
  // to be refused, and a pipe announces no size, so the excess shows only during the copy.
  std::thread feed([&] {
    const std::string chunk(1 << 20, '\0');
    std::size_t left = kMaxPackageBytes + 1;
    while (left > 0) {
      const auto wrote = write(fds[1], chunk.data(), std::min(left, chunk.size()));
      if (wrote <= 0) break;
      left -= static_cast<std::size_t>(wrote);
    }
    close(fds[1]);
  });
  auto dir = make_private_dir(dir_ / "private");
  ASSERT_TRUE(dir);
  const auto signature = signed_file("p.deb", kDeb, "vesperia-desktop_0.2.0_amd64.deb 0.2.0");
  auto taken = take_verified_copy(fds[0], signature, key_, rules_, *dir);
  // The feeder is joined before the read end is closed, since a write to a pipe without a reader
  // raises SIGPIPE.
  feed.join();
  close(fds[0]);
  ASSERT_FALSE(taken);
  // The signature belongs to other bytes, yet the size is what gets reported: the limit applies
  // before the signature is verified.
  EXPECT_NE(taken.error().message.find("larger than allowed"), std::string::npos)
      << taken.error().message;
  EXPECT_TRUE(fs::is_empty(*dir));
}

// The helper in a child process, copying what the test feeds it into its work folder.
class HelperRun {
 public:
  HelperRun(const fs::path& parent, const PublicKey& key, const PackageRules& rules) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      // With a write end of its own still open, the child would not see the end of its input when
      // the test closes the other one.
      close(fds[1]);
      // The lambda returns before _exit is called, so work is destroyed on the way; _exit itself
      // runs no destructors. 3 means that no work folder could be made, 4 that the package was
      // refused.
      const int code = [&] {
        auto work = WorkFolder::create(parent);
        if (!work) return 3;
        return take_verified_copy(fds[0], "", key, rules, (*work)->path()) ? 0 : 4;
      }();
      _exit(code);
    }
    close(fds[0]);
    feed_ = fds[1];
  }
  ~HelperRun() {
    if (feed_ >= 0) close(feed_);
    // A helper is still running here when an assertion left the test early. ended_ keeps the
    // destructor from signalling an id that was already collected and may belong to another
    // process by now.
    if (pid_ > 0 && !ended_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  HelperRun(const HelperRun&) = delete;
  HelperRun& operator=(const HelperRun&) = delete;

  // Feeds it part of a package and returns once the copy in its folder has begun.
  bool copying(const fs::path& parent) {
    // 256 KiB is more than the 64 KiB a Linux pipe usually buffers, so the write returns after the
    // helper has begun to read, by which time its work folder exists.
    const std::string chunk(256 * 1024, 'x');
    if (write(feed_, chunk.data(), chunk.size()) != static_cast<ssize_t>(chunk.size())) {
      return false;
    }
    // Looks for up to 1000 × 10 ms = 10 s. The first folder with a non-empty package.deb is taken
    // as this run's, so no other copy may be in parent at that time.
    for (int i = 0; i < 1000; ++i) {
      for (const auto& folder : fs::directory_iterator(parent)) {
        std::error_code ec;
        // For a missing file file_size returns the largest uintmax_t, which is greater than 0, so
        // the error code has to be checked as well.
        if (fs::file_size(folder.path() / "package.deb", ec) > 0 && !ec) {
          folder_ = folder.path();
          return true;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  void end_input() {
    if (feed_ >= 0) close(feed_);
    // Keeps the destructor or a second call from closing a descriptor number that may be in use
    // again.
    feed_ = -1;
  }
  // Sends it `signal`, then ends its input (ThreadSanitizer's runtime holds a signal back until
  // a blocked read returns); the signal that ended it.
  int stop(int signal) {
    // The signal goes first: if the input ended before it, the helper could finish with an exit
    // code of its own.
    kill(pid_, signal);
    end_input();
    return wait();
  }
  // The signal that ended it, or its exit code as a negative number.
  int wait() {
    int status = 0;
    waitpid(pid_, &status, 0);
    ended_ = true;
    // SIGTERM gives 15 and exit code 4 gives -4, so the sign tells the two apart; 0 is a normal
    // end with an accepted package.
    return WIFSIGNALED(status) ? WTERMSIG(status) : -WEXITSTATUS(status);
  }
  const fs::path& folder() const { return folder_; }

 private:
  pid_t pid_ = -1;
  int feed_ = -1;
  bool ended_ = false;
  fs::path folder_;
};

std::vector<fs::path> folders_in(const fs::path& parent) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(parent)) found.push_back(entry.path());
  // A directory is listed in no particular order, so sorting makes the results comparable.
  std::ranges::sort(found);
  return found;
}

// A helper stopped mid-copy (the password dialog's process killed, the session ending) removes
// its work folder and ends of the signal; one refused removes it too. A run killed outright
// leaves its folder, which the next run removes, while a folder still in use stays.
TEST_F(PrivilegedCopy, AHelperStoppedMidCopyLeavesNoWorkFolderAndTheNextRunSweepsAKilledOnes) {
  const auto parent = dir_ / "private";
  for (const int signal : {SIGTERM, SIGINT, SIGHUP, SIGPIPE, SIGQUIT}) {
    SCOPED_TRACE(strsignal(signal));
    HelperRun run(parent, key_, rules_);
    ASSERT_TRUE(run.copying(parent));
    EXPECT_EQ(run.stop(signal), signal);
    EXPECT_EQ(folders_in(parent), std::vector<fs::path>{});
  }
  {
    HelperRun refused(parent, key_, rules_);
    ASSERT_TRUE(refused.copying(parent));
    refused.end_input();
    // Input that ends early is no signal: the helper refuses the partial package and leaves with
    // its code 4.
    EXPECT_EQ(refused.wait(), -4);
    EXPECT_EQ(folders_in(parent), std::vector<fs::path>{});
  }

  HelperRun killed(parent, key_, rules_);
  ASSERT_TRUE(killed.copying(parent));
  EXPECT_EQ(killed.stop(SIGKILL), SIGKILL);
  ASSERT_EQ(folders_in(parent), std::vector<fs::path>{killed.folder()});
  HelperRun running(parent, key_, rules_);
  ASSERT_TRUE(running.copying(parent));
  ASSERT_EQ(folders_in(parent), std::vector<fs::path>{running.folder()}) << "swept";
  HelperRun next(parent, key_, rules_);
  // copying() could settle on the package.deb of running, so next is left without input and its
  // folder is awaited by count, for up to 10 s.
  for (int i = 0; i < 1000 && folders_in(parent).size() < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Two folders mean that next has made its own and left the one of running in place.
  EXPECT_EQ(folders_in(parent).size(), 2u);
  EXPECT_TRUE(fs::exists(running.folder() / "package.deb")) << "a run in progress keeps its own";
  EXPECT_EQ(running.stop(SIGTERM), SIGTERM);
  EXPECT_EQ(next.stop(SIGTERM), SIGTERM);
  EXPECT_EQ(folders_in(parent), std::vector<fs::path>{});
}

}  // namespace
