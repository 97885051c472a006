#include "platform/path_component.h"

#include <gtest/gtest.h>

#include <string>

namespace varnow {
namespace {

struct Case {
    std::string name;
    bool safe;
};

TEST(PathComponent, RefusesWhatWindowsCannotHoldOrWouldAlias)
{
    const Case cases[] = {
        {"1.2", true},
        {"1.0 beta", true},
        {".x", true},
        {"a..b", true},
        {" leading space", true},
        {"~tilde", true},
        {"\x7F", true},  // DEL is no control character to Windows' file names
        {"\u00FCber", true},
        {"", false},
        {".", false},
        {"..", false},
        // Trailing dots and spaces, which Windows drops: "..." would name the
        // parent, "1.0." the folder "1.0".
        {"...", false},
        {"1.0.", false},
        {"1.0 ", false},
        {"a. ", false},
        {"a/b", false},
        {"a\\b", false},
        {"a<b", false},
        {"a>b", false},
        {"C:1", false},
        {"a\"b", false},
        {"a|b", false},
        {"a?b", false},
        {"a*b", false},
        {std::string("a\0b", 3), false},
        {"a\tb", false},
        {"a\nb", false},
        {"\x1F", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.name));
        EXPECT_EQ(is_safe_path_component(c.name), c.safe);
    }
}

TEST(PathComponent, DeviceNamesAreRefusedInAnyCaseAndWithAnyExtension)
{
    const Case cases[] = {
        {"CON", false},
        {"con", false},
        {"Prn", false},
        {"aux", false},
        {"NUL", false},
        {"nul.txt", false},
        {"COM1.zip", false},
        {"NUL.tar.gz", false},
        {"nul .txt", false},
        {"com1", false},
        {"COM9", false},
        {"LPT1", false},
        {"lpt9.log", false},
        {"COM\xC2\xB9", false},
        {"lpt\xC2\xB3.txt", false},
        // Only the name before the first dot counts, and only exactly.
        {"CONSOLE", true},
        {"NULL", true},
        {"xcon", true},
        {"con_1", true},
        {"a.nul", true},
        {"COM", true},
        {"COM0", true},
        {"COM10", true},
        {"LPT1a", true},
        {"COM\xC2\xB4", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.name));
        EXPECT_EQ(is_safe_path_component(c.name), c.safe);
    }
}

}  // namespace
}  // namespace varnow
