#include "log.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace murra {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> lines_of(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

class LogFileTest : public testing::Test {
  protected:
    void SetUp() override {
        close_log_file();
        folder = fs::temp_directory_path() /
                 ("murra-log-" +
                  std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(folder);
        path = folder / "logs" / "murra-danmaku.log";
    }
    void TearDown() override {
        close_log_file();
        fs::remove_all(folder);
    }

    fs::path folder;
    fs::path path;
};

TEST_F(LogFileTest, LinesAreStampedWithTheLocalTimeAndAppendedAcrossOpens) {
    // What was logged before a file opened (the runtime search) comes first.
    log_line("murra: looking for the runtime");
    ASSERT_TRUE(open_log_file(path));
    EXPECT_EQ(log_file_path(), path);
    log_line("murra: using WebView2 Runtime 120.0.2210.91");
    log_printf("murra: the page of %s ended unexpectedly; reloading in %u s", "danmaku", 4u);
    close_log_file();
    EXPECT_EQ(log_file_path(), std::nullopt);

    // A later start writes on after the earlier one's lines.
    log_line("second start");
    ASSERT_TRUE(open_log_file(path));
    log_line("second start, its runtime found");

    const std::vector<std::string> lines = lines_of(path);
    ASSERT_EQ(lines.size(), 5u);
    const std::regex stamped(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} (.*))");
    const char* const expected[] = {
        "murra: looking for the runtime",
        "murra: using WebView2 Runtime 120.0.2210.91",
        "murra: the page of danmaku ended unexpectedly; reloading in 4 s",
        "second start",
        "second start, its runtime found",
    };
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(lines[i], match, stamped)) << lines[i];
        EXPECT_EQ(match[1], expected[i]);
    }
}

TEST_F(LogFileTest, AFullFileBecomesTheOlderOneAndOnlyOneIsKept) {
    const fs::path older = folder / "logs" / "murra-danmaku.1.log";
    EXPECT_EQ(rotated_log_path(path), older);
    // Each stamped line is 24 + 10 + 2 bytes: three fit under 120, a fourth does not.
    ASSERT_TRUE(open_log_file(path, 120));
    for (int i = 0; i < 3; ++i)
        log_printf("line %05d", i);
    EXPECT_FALSE(fs::exists(older));
    log_printf("line %05d", 3);
    ASSERT_TRUE(fs::exists(older));
    EXPECT_EQ(lines_of(older).size(), 3u);
    EXPECT_EQ(lines_of(path).size(), 1u);
    EXPECT_LE(fs::file_size(path), 120u);

    for (int i = 4; i < 10; ++i)
        log_printf("line %05d", i);
    // Lines 6-8 in the older file, line 9 in the new one: 0-5 are gone.
    const std::vector<std::string> kept = lines_of(older);
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_NE(kept.front().find("line 00006"), std::string::npos);
    EXPECT_NE(lines_of(path).at(0).find("line 00009"), std::string::npos);
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder / "logs"))
        ++files;
    EXPECT_EQ(files, 2u);

    // A file already past the cap at start is moved aside at the first line.
    close_log_file();
    ASSERT_TRUE(open_log_file(path, 20));
    log_line("fresh");
    EXPECT_EQ(lines_of(path).size(), 1u);
}

TEST_F(LogFileTest, AFolderThatCannotBeMadeLeavesStandardErrorOnly) {
    fs::create_directories(folder);
    std::ofstream(folder / "logs") << "a file where the folder would go";
    auto opened = open_log_file(path);
    ASSERT_FALSE(opened);
    EXPECT_NE(opened.error().message.find("cannot make the log folder"), std::string::npos);
    EXPECT_EQ(log_file_path(), std::nullopt);
}

TEST_F(LogFileTest, LongLinesAreWrittenWhole) {
    ASSERT_TRUE(open_log_file(path));
    const std::string long_text(1500, 'x');
    log_printf("refused to open %s", long_text.c_str());
    const auto lines = lines_of(path);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("refused to open " + long_text), std::string::npos);
}

}  // namespace
}  // namespace murra
