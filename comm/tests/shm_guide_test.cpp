// The guide at the top of comm/share_comm_object.h is how a newcomer learns the transport's
// waits: every time value of comm/shm_timing.h must be named there, and every value the
// guide states beside a name must be that constant's value, so that a bound changed in code
// cannot leave the guide telling the old one.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <string>

#include "testing/file_text.h"

namespace {

const std::filesystem::path kComm = std::filesystem::path(ZOV_SOURCE_DIR) / "comm";

// The constants defined with a number in comm/shm_timing.h, by name.
std::map<std::string, double> timing_constants() {
    std::map<std::string, double> out;
    const std::string text = read_file(kComm / "shm_timing.h");
    static const std::regex def(R"(constexpr\s+\w+\s+([A-Z][A-Z0-9_]*)\s*=\s*([0-9]+)\s*;)");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), def);
         it != std::sregex_iterator(); ++it)
        out[(*it)[1]] = std::stod((*it)[2]);
    return out;
}

// The unit a constant counts in, by its name: microseconds, milliseconds, seconds, or none
// (a count).
double unit_us(const std::string& name) {
    auto ends = [&name](const char* s) {
        const std::string e = s;
        return name.size() >= e.size() && name.compare(name.size() - e.size(), e.size(), e) == 0;
    };
    if (ends("_US")) return 1;
    if (ends("_MS")) return 1e3;
    if (ends("_S") || name == "CHECK_TIME" || name == "REQ_LIFE_DEFAULT") return 1e6;
    return 0;
}

// The guide: the header's comment before its code.
std::string guide() {
    const std::string text = read_file(kComm / "share_comm_object.h");
    return text.substr(0, text.find("#pragma once"));
}

TEST(ShmGuide, EveryTimeValueIsNamedInTheGuide) {
    const auto constants = timing_constants();
    ASSERT_GT(constants.size(), 20u) << "the constants were not read";
    const std::string text = guide();
    ASSERT_FALSE(text.empty());
    for (const auto& [name, value] : constants) {
        EXPECT_TRUE(std::regex_search(text, std::regex("\\b" + name + "\\b")))
            << name << " (" << value << ") is in no table or line of the guide";
    }
}

TEST(ShmGuide, EveryValueStatedBesideANameIsThatConstantsValue) {
    const auto constants = timing_constants();
    const std::string text = guide();
    // "NAME, 50 us", "NAME (1.5 s)", "NAME (5)": the value written right after the name.
    static const std::regex stated(
        R"(\b([A-Z][A-Z0-9_]*),? \(?([0-9]+(?:\.[0-9]+)?)(?: (us|ms|s)\b)?)");
    int checked = 0;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), stated);
         it != std::sregex_iterator(); ++it) {
        const std::string name = (*it)[1];
        const auto c = constants.find(name);
        if (c == constants.end()) continue;
        const double value = std::stod((*it)[2]);
        const std::string unit = (*it)[3];
        const double per = unit_us(name);
        if (unit.empty() || per == 0) {
            EXPECT_EQ(value, c->second) << (*it)[0] << ": " << name << " is " << c->second;
        } else {
            const double us = value * (unit == "us" ? 1 : unit == "ms" ? 1e3 : 1e6);
            EXPECT_EQ(us, c->second * per) << (*it)[0] << ": " << name << " is " << c->second;
        }
        ++checked;
    }
    EXPECT_GT(checked, 10) << "the guide states few values beside their names";
}

}  // namespace
