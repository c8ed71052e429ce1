#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>

namespace quelton::test {

// The folder with the generated tokenizer and template fixtures (made once per process by
// tests/mltext/make_fixtures.py, whose goldens come from pure-Python references and jinja2).
const std::filesystem::path &textFixtures();

nlohmann::ordered_json readJsonFile(const std::filesystem::path &path);

} // namespace quelton::test
