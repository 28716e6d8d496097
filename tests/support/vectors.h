// Known-answer files: cases of `Name = value` lines, separated by blank lines, # for comments.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "support/files.h"

namespace zav::test {

struct VectorCase {
  std::string comment;  // the last comment line before the case
  std::map<std::string, std::string> fields;

  const std::string& at(const std::string& name) const { return fields.at(name); }
  Bytes Hex(const std::string& name) const;
};

// Reads ZAV_TEST_DATA/<name>; throws when the file is missing or has no cases.
std::vector<VectorCase> LoadVectors(const std::string& name);

Bytes FromHex(const std::string& hex);
std::string ToHex(const Bytes& bytes);

}  // namespace zav::test
