/*
 * Reads whole files and polls one until a finished line matches a pattern. wait_for_file_line
 * reads the file again from its start on each poll, and a file that cannot be opened yet reads as
 * empty text, so it counts as having no match.
 */
#include "files.h"

#include <fstream>
#include <sstream>

#include "wait.h"

namespace e2e {

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

namespace {

std::optional<std::string> first_matching_line(const std::string& text, const std::regex& pattern) {
  std::size_t start = 0;
  // A line becomes a candidate once its newline is found: in "ab\ncd" the loop tests "ab" and
  // leaves "cd" for a later poll.
  for (std::size_t end = text.find('\n'); end != std::string::npos;
       start = end + 1, end = text.find('\n', start)) {
    std::string line = text.substr(start, end - start);
    if (std::regex_search(line, pattern)) return line;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> wait_for_file_line(const std::filesystem::path& path,
                                              const std::regex& pattern,
                                              std::chrono::milliseconds timeout) {
  std::optional<std::string> found;
  wait_until([&] { return (found = first_matching_line(read_file(path), pattern)).has_value(); },
             timeout);
  return found;
}

}  // namespace e2e
