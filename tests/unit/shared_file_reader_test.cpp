// Reading a file by offset while another handle writes it, renames it and
// removes it, as the install reads an archive still downloading. Also run for
// Windows under Wine.
#include "platform/shared_file_reader.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <system_error>

namespace fs = std::filesystem;
using varnow::platform::SharedFileReader;

namespace {

// Opened as the download opens its partial file.
std::FILE* open_for_writing(const fs::path& path)
{
#ifdef _WIN32
    std::FILE* file = _wfopen(path.c_str(), L"wb");
#else
    std::FILE* file = std::fopen(path.c_str(), "wb");
#endif
    if (file != nullptr)
        std::setvbuf(file, nullptr, _IONBF, 0);
    return file;
}

std::string read_at(SharedFileReader& reader, std::uint64_t offset, std::size_t size)
{
    std::string bytes(size, '\0');
    bytes.resize(reader.read_at(offset, bytes.data(), size));
    return bytes;
}

TEST(SharedFileReader, ReadsWhatTheWriterHasWrittenSoFar)
{
    varnow::test::TempDir dir;
    const fs::path part = dir / "archive.zip.part";
    std::FILE* writer = open_for_writing(part);
    ASSERT_NE(writer, nullptr);
    ASSERT_EQ(std::fwrite("first ", 1, 6, writer), 6u);
    SharedFileReader reader(part);
    EXPECT_EQ(read_at(reader, 0, 100), "first ");  // fewer at the end of the file
    ASSERT_EQ(std::fwrite("second", 1, 6, writer), 6u);
    EXPECT_EQ(read_at(reader, 6, 6), "second");
    EXPECT_EQ(read_at(reader, 12, 10), "");
    ASSERT_EQ(std::fclose(writer), 0);
}

TEST(SharedFileReader, GoesOnReadingTheFileUnderItsNewNameAndAfterItIsRemoved)
{
    varnow::test::TempDir dir;
    const fs::path part = dir / "archive.zip.part";
    const fs::path whole = dir / "archive.zip";
    std::FILE* writer = open_for_writing(part);
    ASSERT_NE(writer, nullptr);
    ASSERT_EQ(std::fwrite("the whole archive", 1, 17, writer), 17u);
    SharedFileReader reader(part);
    ASSERT_EQ(std::fclose(writer), 0);

    // The download puts the finished file in place while it is being read.
    std::error_code ec;
    fs::rename(part, whole, ec);
    ASSERT_FALSE(ec) << ec.message();
    EXPECT_EQ(read_at(reader, 4, 5), "whole");

    fs::remove(whole, ec);
    ASSERT_FALSE(ec) << ec.message();
    EXPECT_EQ(read_at(reader, 10, 7), "archive");
}

TEST(SharedFileReader, AMissingFileIsAnErrorNamingIt)
{
    varnow::test::TempDir dir;
    try {
        SharedFileReader reader(dir / "missing.part");
        FAIL() << "opened a missing file";
    } catch (const std::system_error& e) {
        EXPECT_NE(std::string(e.what()).find("missing.part"), std::string::npos) << e.what();
    }
}

}  // namespace
