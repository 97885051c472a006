// The extended-length form of Windows paths, as text on every system, and the
// form that long_path hands to the file functions on Windows.
#include "platform/long_path.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <filesystem>
#include <string>

namespace {

using varnow::platform::extended_length_path;
using varnow::platform::long_path;
using varnow::platform::ordinary_path;

struct Case {
    std::wstring path;
    std::wstring expected;
};

TEST(LongPath, FullyQualifiedPathsTakeTheExtendedFormAsWindowsWouldHaveReadThem)
{
    const Case cases[] = {
        {L"C:\\Users\\me\\AppData", L"\\\\?\\C:\\Users\\me\\AppData"},
        {L"c:/Users/me", L"\\\\?\\C:\\Users\\me"},
        {L"C:\\a\\\\b//c", L"\\\\?\\C:\\a\\b\\c"},
        {L"C:\\a\\b\\", L"\\\\?\\C:\\a\\b\\"},
        {L"C:\\a\\.\\b\\..\\c\\.", L"\\\\?\\C:\\a\\c"},
        {L"C:\\a\\b\\..\\..", L"\\\\?\\C:\\"},
        {L"C:\\..\\..\\a", L"\\\\?\\C:\\a"},
        {L"C:\\", L"\\\\?\\C:\\"},
        {L"C:/", L"\\\\?\\C:\\"},
        {L"\\\\server\\share\\a\\b", L"\\\\?\\UNC\\server\\share\\a\\b"},
        {L"//server/share/a", L"\\\\?\\UNC\\server\\share\\a"},
        {L"\\\\server\\share\\a\\..\\..\\b", L"\\\\?\\UNC\\server\\share\\b"},
        {L"\\\\server\\share", L"\\\\?\\UNC\\server\\share"},
        {L"\\\\server\\share\\", L"\\\\?\\UNC\\server\\share\\"},
        // Names that only look like the ones Windows alters.
        {L"C:\\a\\.hidden\\a..b\\NULL\\COM0\\LPT10\\CONSOLE.txt",
            L"\\\\?\\C:\\a\\.hidden\\a..b\\NULL\\COM0\\LPT10\\CONSOLE.txt"},
        {L"C:\\100% & (x86)\\\u00DCn\u00EFc\u00F8d\u00E9 \u30D5\u30A1\u30A4\u30EB",
            L"\\\\?\\C:\\100% & (x86)\\\u00DCn\u00EFc\u00F8d\u00E9 \u30D5\u30A1\u30A4\u30EB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.path));
        EXPECT_EQ(extended_length_path(c.path), c.expected);
        EXPECT_EQ(extended_length_path(c.expected), c.expected) << "a second conversion changes nothing";
    }
}

TEST(LongPath, NoLengthIsTooLong)
{
    std::wstring path = L"C:\\data";
    std::wstring expected = L"\\\\?\\C:\\data";
    while (path.size() < 1000) {
        path += L"/" + std::wstring(99, L'x') + L"/.";
        expected += L"\\" + std::wstring(99, L'x');
    }
    EXPECT_EQ(extended_length_path(path), expected);
}

TEST(LongPath, PathsThatNeedACurrentFolderOrAreExtendedAlreadyStayAsWritten)
{
    const std::wstring unchanged[] = {
        L"",
        L"a\\b",
        L"..\\a",
        L".",
        L"C:",
        L"C:a\\b",
        L"\\a\\b",
        L"/a/b",
        L"\\\\?\\C:\\a/b\\..",
        L"\\\\?\\UNC\\server\\share\\a",
        L"\\\\?\\Volume{0b1d2c3e-0000-0000-0000-100000000000}\\a",
        L"\\\\.\\C:\\a",
        L"\\\\.\\pipe\\name",
        L"//?/C:/a",
        L"\\??\\C:\\a",
        L"\\\\server",
        L"\\\\server\\",
        L"\\\\\\share\\a",
        L"\\\\server\\\\share",
        L"1:\\a",
    };
    for (const std::wstring& path : unchanged) {
        SCOPED_TRACE(::testing::PrintToString(path));
        EXPECT_EQ(extended_length_path(path), path);
    }
}

// Windows trims trailing dots and spaces and opens devices in the ordinary
// form, not in the extended one: such a path would change its meaning.
TEST(LongPath, PathsWithNamesThatTheTwoFormsReadDifferentlyStayAsWritten)
{
    const std::wstring unchanged[] = {
        L"C:\\a.\\b",
        L"C:\\a\\b ",
        L"C:\\a\\...\\b",
        L"C:\\a\\NUL",
        L"C:\\a\\con.txt\\b",
        L"C:\\a\\Nul .tar.gz",
        L"C:\\a\\lpt9",
        L"C:\\a\\COM\u00B9",
        L"\\\\server\\share\\aux",
    };
    for (const std::wstring& path : unchanged) {
        SCOPED_TRACE(::testing::PrintToString(path));
        EXPECT_EQ(extended_length_path(path), path);
    }
}

TEST(LongPath, TheOrdinaryFormDropsThePrefixOfDriveAndSharePathsOnly)
{
    const Case cases[] = {
        {L"\\\\?\\C:\\a\\b", L"C:\\a\\b"},
        {L"\\\\?\\C:\\", L"C:\\"},
        {L"\\\\?\\UNC\\server\\share\\a", L"\\\\server\\share\\a"},
        {L"\\\\?\\unc\\server\\share", L"\\\\server\\share"},
        {L"C:\\a", L"C:\\a"},
        {L"\\\\server\\share\\a", L"\\\\server\\share\\a"},
        {L"\\\\?\\C:", L"\\\\?\\C:"},
        {L"\\\\?\\Volume{0b1d2c3e-0000-0000-0000-100000000000}\\a",
            L"\\\\?\\Volume{0b1d2c3e-0000-0000-0000-100000000000}\\a"},
        {L"\\\\.\\C:\\a", L"\\\\.\\C:\\a"},
        {L"//?/C:/a", L"//?/C:/a"},
        {L"", L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.path));
        EXPECT_EQ(ordinary_path(c.path), c.expected);
    }
}

#ifdef _WIN32

bool exists(const std::wstring& path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The extended form is read as it stands, so only a correct conversion finds
// what the ordinary form names.
TEST(LongPathWin32, TheFormHandedToTheSystemNamesWhatTheOrdinaryFormNames)
{
    wchar_t temp[MAX_PATH + 1];
    ASSERT_GT(GetTempPathW(MAX_PATH + 1, temp), 0u);
    const std::wstring folder = std::wstring(temp) + L"varnow-long-path-" + std::to_wstring(GetCurrentProcessId());
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW((folder + L"\\inner").c_str(), nullptr));

    const std::wstring written[] = {
        folder + L"/inner",
        folder + L"\\inner\\.\\..\\inner\\",
        folder + L"\\\\inner",
    };
    for (const std::wstring& path : written) {
        SCOPED_TRACE(::testing::PrintToString(path));
        const std::filesystem::path handed = long_path(path);
        EXPECT_TRUE(handed.native().starts_with(L"\\\\?\\")) << ::testing::PrintToString(handed.native());
        EXPECT_TRUE(exists(handed.native()));
    }
    EXPECT_FALSE(exists(L"\\\\?\\" + folder + L"/inner")) << "the system normalises the extended form after all";

    // A relative path is completed with the current folder first.
    wchar_t current[MAX_PATH + 1];
    ASSERT_GT(GetCurrentDirectoryW(MAX_PATH + 1, current), 0u);
    ASSERT_TRUE(SetCurrentDirectoryW(folder.c_str()));
    const std::filesystem::path relative = long_path(L"inner\\..\\inner");
    SetCurrentDirectoryW(current);
    EXPECT_EQ(relative.native(), extended_length_path(folder + L"\\inner"));

    RemoveDirectoryW((folder + L"\\inner").c_str());
    RemoveDirectoryW(folder.c_str());
}

#else

TEST(LongPath, OtherSystemsHandThePathOnAsItIs)
{
    for (const char* path : {"/tmp/a/../b", "relative/./x", "C:\\a"})
        EXPECT_EQ(long_path(path), std::filesystem::path(path));
}

#endif

}  // namespace
