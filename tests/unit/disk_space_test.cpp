#include "archive/extract_room.h"
#include "transfer/disk_space.h"
#include "zip_archives.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

using namespace varnow::test::zip;
using varnow::DiskSpaceError;
using varnow::format_byte_size;

TEST(DiskSpace, SizesReadAsPeopleReadThem)
{
    const std::pair<std::uint64_t, std::string> cases[] = {
        {0, "0 bytes"},
        {1, "1 byte"},
        {1023, "1023 bytes"},
        {1024, "1.0 KiB"},
        {1536, "1.5 KiB"},
        // Just under a unit would print as "1024.0" of the one below.
        {1024 * 1024 - 1, "1.0 MiB"},
        {312ULL * 1024 * 1024, "312.0 MiB"},
        {843ULL * 1024 * 1024 + 512 * 1024, "843.5 MiB"},
        {4ULL << 30, "4.0 GiB"},
        {1ULL << 62, "4.0 EiB"},
        {UINT64_MAX, "16.0 EiB"},
    };
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(format_byte_size(bytes), text) << bytes;
}

TEST(DiskSpace, MoreThanTheVolumeHoldsIsRefusedNamingBothSizes)
{
    varnow::test::TempDir tmp;
    // Any test machine has 1 MiB free, and the margin too.
    EXPECT_NO_THROW(varnow::require_free_space(tmp.path(), 1024 * 1024, varnow::DISK_SPACE_MARGIN));
    for (const fs::path& folder : {tmp.path(), tmp / "not" / "made" / "yet"}) {
        try {
            varnow::require_free_space(folder, UINT64_MAX - 2, 1);
            ADD_FAILURE() << "no volume holds 16 EiB: " << folder;
        } catch (const DiskSpaceError& e) {
            const std::string text = e.what();
            EXPECT_TRUE(text.starts_with("Not enough disk space: needs 16.0 EiB, ")) << text;
            EXPECT_TRUE(text.ends_with(" free")) << text;
        }
    }
}

TEST_F(ZipExtract, UnpackedSizeIsWhatTheDirectoryLists)
{
    write_zip(archive, {{"a.bin", std::string(1000, 'a')}, {"dir/", ""}, {"dir/b.txt", "bbbbb"}, {"../", ""}});
    const varnow::UnpackedSize size = varnow::listed_unpacked_size(archive);
    EXPECT_EQ(size.bytes, 1005U);
    EXPECT_EQ(size.files, 2U);

    // A size that lies counts as listed: the check before extracting goes by
    // the directory, and the extraction fails the lie later.
    std::string bytes = read_file(archive);
    const auto [local, central] = header_offsets(bytes, "a.bin");
    ASSERT_NE(central, std::string::npos);
    add_to_field(bytes, central + 24, 4'000'000'000 - 1000);
    write_file(archive, bytes);
    EXPECT_EQ(varnow::listed_unpacked_size(archive).bytes, 4'000'000'005U);
    try {
        varnow::require_room_to_extract(archive, tmp.path());
        // Only a volume with 4 GB free gets here; the sizes above still hold.
    } catch (const DiskSpaceError& e) {
        EXPECT_TRUE(std::string(e.what()).starts_with("Not enough disk space: needs 3.8 GiB, ")) << e.what();
    }
}

TEST_F(ZipExtract, UnpackedSizeOfAnUnreadableArchiveFailsAsExtractionDoes)
{
    write_file(archive, "not an archive");
    EXPECT_THROW(varnow::listed_unpacked_size(archive), ExtractError);
    write_zip(archive, {{"nul.txt", "x"}});
    EXPECT_THROW(varnow::listed_unpacked_size(archive), ExtractError);
}

}  // namespace
