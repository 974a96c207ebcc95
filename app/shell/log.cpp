#include "log.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <system_error>

#include "log_file.h"

namespace shell {
namespace {

// The one destination of records, behind one lock so lines never interleave.
struct LogDestination {
  std::mutex mutex;
  LogSink sink;
  FileLogConfig config;
  std::filesystem::path path;
  LogFilePtr file;
  std::uint64_t size = 0;
};

LogDestination& destination() {
  static LogDestination instance;
  return instance;
}

Status open_log_file(LogDestination& dest) {
  LogFilePtr file = open_log_for_append(dest.path);
  if (!file) return make_error(dest.path.string() + ": " + std::strerror(errno));
  std::error_code ec;
  const auto size = std::filesystem::file_size(dest.path, ec);
  dest.size = ec ? 0 : size;
  dest.file = std::move(file);
  return {};
}

// Deletes a full file and begins a new one, so no older file remains.
void start_anew_when_full(LogDestination& dest) {
  if (dest.config.max_bytes == 0 || dest.size < dest.config.max_bytes) return;
  dest.file.reset();
  std::error_code ec;
  std::filesystem::remove(dest.path, ec);
  (void)open_log_file(dest);
}

void write_to_file(LogDestination& dest, const std::string& line) {
  start_anew_when_full(dest);
  if (!dest.file) return;
  std::fwrite(line.data(), 1, line.size(), dest.file.get());
  std::fflush(dest.file.get());
  dest.size += line.size();
}

// Appends `text` so that it cannot begin a line of its own or hide what follows it: C0 and C1
// control characters and the Unicode line and paragraph separators are written as escapes
// ("\n", "\u0001", "\u2028"). Values that reach a log line often come from pages, the network or
// files, and a line break in one would forge a record.
void append_escaped(std::string& line, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  const auto escape = [&line](unsigned code) {
    line.append("\\u");
    for (int shift = 12; shift >= 0; shift -= 4) line.push_back(kHex[(code >> shift) & 0xF]);
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const auto next = [&](std::size_t n) {
      return i + n < text.size() ? static_cast<unsigned char>(text[i + n]) : 0u;
    };
    if (byte == '\n') {
      line.append("\\n");
    } else if (byte == '\r') {
      line.append("\\r");
    } else if (byte == '\t') {
      line.append("\\t");
    } else if (byte < 0x20 || byte == 0x7F) {
      escape(byte);
    } else if (byte == 0xC2 && next(1) >= 0x80 && next(1) <= 0x9F) {  // U+0080..U+009F
      escape(next(1));
      ++i;
    } else if (byte == 0xE2 && next(1) == 0x80 && (next(2) == 0xA8 || next(2) == 0xA9)) {
      escape(0x2000u | (next(2) - 0x80));  // U+2028, U+2029
      i += 2;
    } else {
      line.push_back(static_cast<char>(byte));
    }
  }
}

}  // namespace

std::string_view level_name(LogLevel level) {
  switch (level) {
    case LogLevel::Error:
      return "ERROR";
    case LogLevel::Warn:
      return "WARN";
    case LogLevel::Info:
      return "INFO";
    case LogLevel::Debug:
      return "DEBUG";
    case LogLevel::Trace:
      return "TRACE";
  }
  return "INFO";
}

std::string format_log_line(std::time_t when, LogLevel level, std::string_view target,
                            std::string_view message) {
  const std::tm local = local_time(when);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "[%Y-%m-%d][%H:%M:%S]", &local);
  std::string line(stamp);
  line.append("[").append(level_name(level)).append("][");
  append_escaped(line, target);
  line.append("] ");
  append_escaped(line, message);
  return line;
}

Status install_file_log(const FileLogConfig& config) {
  std::error_code ec;
  std::filesystem::create_directories(config.folder, ec);
  if (ec) return make_error(config.folder.string() + ": " + ec.message());
  auto& dest = destination();
  std::lock_guard lock(dest.mutex);
  dest.config = config;
  dest.path = config.folder / config.file_name;
  return open_log_file(dest);
}

void install_log_sink(LogSink sink) {
  auto& dest = destination();
  std::lock_guard lock(dest.mutex);
  dest.sink = std::move(sink);
}

void log(LogLevel level, std::string_view target, std::string_view message) {
  auto& dest = destination();
  std::lock_guard lock(dest.mutex);
  if (dest.sink) {
    dest.sink(level, target, message);
    return;
  }
  const auto line = format_log_line(std::time(nullptr), level, target, message) + "\n";
  if (dest.file || !dest.path.empty()) {
    if (level > dest.config.min_level) return;
    write_to_file(dest, line);
    return;
  }
  std::fputs(line.c_str(), stderr);
}

}  // namespace shell
