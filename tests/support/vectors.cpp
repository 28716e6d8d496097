/*
 * Turns a text file of known answers into a list of cases, and converts between hex text and
 * bytes. LoadVectors gathers fields into one current case and stores it at a blank line or at the
 * end of the file; values stay text until VectorCase::Hex passes one to FromHex.
 */
#include "support/vectors.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace zav::test {

Bytes FromHex(const std::string& hex) {
  std::string digits;
  for (char c : hex) {
    if (c != ' ') digits.push_back(c);
  }
  if (digits.size() % 2 != 0) throw std::runtime_error("odd hex length: " + hex);
  Bytes bytes;
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    // Two digits make one byte: "0A ff" is joined to 0Aff and gives 10 and 255.
    bytes.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

std::string ToHex(const Bytes& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  for (uint8_t b : bytes) {
    hex.push_back(kDigits[b >> 4]);
    hex.push_back(kDigits[b & 0xF]);
  }
  return hex;
}

Bytes VectorCase::Hex(const std::string& name) const { return FromHex(at(name)); }

std::vector<VectorCase> LoadVectors(const std::string& name) {
  std::ifstream in(std::string(ZAV_TEST_DATA) + "/" + name);
  if (!in) throw std::runtime_error("missing vector file " + name);
  std::vector<VectorCase> cases;
  VectorCase current;
  std::string comment;
  std::string line;
  // Cases without fields are dropped, so repeated blank lines add nothing. The comment variable is
  // not reset, so a comment carries over to later cases until another replaces it.
  auto flush = [&] {
    if (!current.fields.empty()) cases.push_back(current);
    current = VectorCase{};
  };
  while (std::getline(in, line)) {
    if (line.empty()) {
      flush();
      continue;
    }
    if (line[0] == '#') {
      comment = line.substr(line.find_first_not_of("# "));
      continue;
    }
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    // For "Key = 00 11" the equals sign is at 4 and the last non-blank before it at 2, which gives
    // "Key".
    std::string key = line.substr(0, line.find_last_not_of(' ', eq - 1) + 1);
    std::string value = line.substr(eq + 1);
    // An all-blank value finds npos; min turns that into its size, so it becomes empty.
    value.erase(0, std::min(value.find_first_not_of(' '), value.size()));
    if (current.fields.empty()) current.comment = comment;
    current.fields[key] = value;
  }
  // Stores the last case when no blank line follows it.
  flush();
  if (cases.empty()) throw std::runtime_error("no cases in " + name);
  return cases;
}

}  // namespace zav::test
