#include "feeds/changelog_text.h"
#include "net/status_text.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

const std::string EXAMPLE_CHANGELOG = "\n\n  Fixed crash  \n\nAdded maps\nA\nB\nC";

TEST(StatusTextTest, OnlyTheWordOfflineInAnyCaseMeansOffline)
{
    const std::vector<std::pair<std::string, bool>> cases = {
        {"Server OFFLINE for maintenance", true},
        {"We are never offline", true},
        {"Offline", true},
        {"online", false},
        {"maintenance", false},
        {"", false},
        {"off line", false},
    };
    for (const auto& [text, offline] : cases)
        EXPECT_EQ(varnow::_is_offline_status(text), offline) << text;
}

TEST(ChangelogExcerptTest, TrimsLinesSkipsBlankOnesAndKeepsTheFirstFew)
{
    struct Case {
        std::string text;
        std::size_t lines;
        std::string excerpt;
    };
    const std::vector<Case> cases = {
        {EXAMPLE_CHANGELOG, 4, "Fixed crash\nAdded maps\nA\nB"},
        {EXAMPLE_CHANGELOG, 3, "Fixed crash\nAdded maps\nA"},
        {"one\r\ntwo\rthree\u2028four", 4, "one\ntwo\nthree\nfour"},
        {"\t only \t", 3, "only"},
        {"  \n\t\n", 4, std::string(varnow::NO_CHANGELOG_TEXT)},
        {"", 3, std::string(varnow::NO_CHANGELOG_TEXT)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(varnow::changelog_excerpt(c.text, c.lines), c.excerpt) << c.text;
}

}  // namespace
