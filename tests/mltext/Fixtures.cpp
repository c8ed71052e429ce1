#include "Fixtures.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace quelton::test {

const std::filesystem::path &textFixtures()
{
    static const std::filesystem::path dir = [] {
        const std::filesystem::path out = std::filesystem::path(scratchDir().toStdString()) / "text-fixtures";
        const std::filesystem::path script =
            std::filesystem::path(sourceDir().toStdString()) / "tests" / "mltext" / "make_fixtures.py";
        const std::string command = "python3 '" + script.string() + "' '" + out.string() + "'";
        if (std::system(command.c_str()) != 0) {
            throw std::runtime_error("fixture script failed: " + command);
        }
        return out;
    }();
    return dir;
}

nlohmann::ordered_json readJsonFile(const std::filesystem::path &path)
{
    std::ifstream in(path);
    if (!in)
        throw std::runtime_error("cannot open " + path.string());
    return nlohmann::ordered_json::parse(in);
}

} // namespace quelton::test
