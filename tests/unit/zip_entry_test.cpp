// Entries inflated whole or streamed: the same bytes and the same failures either way.
#include "zip_archives.h"

using namespace varnow::test::zip;

TEST_F(ZipExtract, DamagedEntryInflatedWholeFailsBeforeItsFileIsWritten)
{
    const std::string name = "bad/data.bin";
    const std::string payload = varied_text(7, 5000);
    const std::string size_reason = "its compressed data is damaged: it does not inflate to the size the archive lists";
    struct Case {
        const char* label;
        std::function<void(std::string&)> damage;
        std::string reason;
    };
    const auto listed_size = [&](std::int64_t delta) {
        return [&name, delta](std::string& bytes) {
            const auto [local, central] = header_offsets(bytes, name);
            ASSERT_NE(local, std::string::npos);
            ASSERT_NE(central, std::string::npos);
            add_to_field(bytes, local + 22, delta);
            add_to_field(bytes, central + 24, delta);
        };
    };
    const Case cases[] = {
        {"reserved block type", [&](std::string& bytes) { break_first_block(bytes, name); },
            "its compressed data is damaged"},
        {"listed size one byte too large", listed_size(1), size_reason},
        {"listed size one byte too small", listed_size(-1), size_reason},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        write_zip(archive, {{"first.txt", "fine"}, {name, payload}});
        std::string bytes = read_file(archive);
        c.damage(bytes);
        write_file(archive, bytes);

        EXPECT_EQ(extract_failure(archive, target, 1, varnow::WHOLE_ENTRY_LIMIT),
            "Could not extract \"" + name + "\": " + c.reason);
        EXPECT_EQ(read_file(target / "first.txt"), "fine");
        EXPECT_FALSE(fs::exists(target / name));
        fs::remove_all(target);
    }
}

// An entry whose listed size is not what its data holds fails on every path,
// named, whether it lists a little or far more (a huge listed size sends it
// down the streamed path) or less than it holds. Streamed, libzip itself
// stopped quietly where the data ended and the short file was installed.
TEST_F(ZipExtract, ListedSizeThatLiesFailsOnEveryPath)
{
    const std::string size_reason = "its compressed data is damaged: it does not inflate to the size the archive lists";
    const std::string payload = varied_text(5, 1024);
    struct Path {
        const char* label;
        bool stored;
        std::uint64_t whole_entry_limit;
    };
    const Path paths[] = {
        {"deflated, whole up to the limit", false, varnow::WHOLE_ENTRY_LIMIT},
        {"deflated, streamed", false, 0},
        {"stored", true, varnow::WHOLE_ENTRY_LIMIT},
    };
    const std::int64_t size_lies[] = {1, 2 << 20, 9 << 20, 4'000'000'000 - 1024, -1};
    for (const Path& path : paths) {
        for (const std::int64_t lie : size_lies) {
            SCOPED_TRACE(std::string(path.label) + ", listed size off by " + std::to_string(lie));
            write_zip(archive, {{"first.txt", "fine"}, {"lie.bin", payload, std::nullopt, path.stored}});
            std::string bytes = read_file(archive);
            const auto [local, central] = header_offsets(bytes, "lie.bin");
            ASSERT_NE(local, std::string::npos);
            ASSERT_NE(central, std::string::npos);
            add_to_field(bytes, local + 22, lie);
            add_to_field(bytes, central + 24, lie);
            write_file(archive, bytes);

            const std::string failure = extract_failure(archive, target, 1, path.whole_entry_limit);
            // A stored entry listed larger than its data also lists a size that
            // disagrees with its stored size, which libzip refuses by itself.
            const bool libzip_refuses = path.stored && lie > 0;
            EXPECT_EQ(failure,
                "Could not extract \"lie.bin\": " + (libzip_refuses ? "Zip archive inconsistent" : size_reason));
            fs::remove_all(target);
        }
    }
}

TEST_F(ZipExtract, CrcMismatchFailsAlikeOnEveryPath)
{
    struct Case {
        const char* label;
        bool stored;
        std::uint64_t whole_entry_limit;
        bool inflated_whole;
    };
    const Case cases[] = {
        {"deflated, inflated whole", false, varnow::WHOLE_ENTRY_LIMIT, true},
        {"deflated, streamed", false, 0, false},
        {"stored", true, varnow::WHOLE_ENTRY_LIMIT, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        write_zip(archive, {{"sum.bin", varied_text(3, 20000), std::nullopt, c.stored}});
        std::string bytes = read_file(archive);
        // The data inflates cleanly; only the CRC listed for it is wrong, in both headers.
        const auto [local, central] = header_offsets(bytes, "sum.bin");
        ASSERT_NE(local, std::string::npos);
        ASSERT_NE(central, std::string::npos);
        add_to_field(bytes, local + 14, 1);
        add_to_field(bytes, central + 16, 1);
        write_file(archive, bytes);

        EXPECT_EQ(extract_failure(archive, target, 1, c.whole_entry_limit), "Could not extract \"sum.bin\": CRC error");
        EXPECT_EQ(fs::exists(target / "sum.bin"), !c.inflated_whole);
        fs::remove_all(target);
    }
}

TEST_F(ZipExtract, LimitDecidesWhichEntriesAreInflatedWhole)
{
    constexpr std::uint64_t limit = varnow::WHOLE_ENTRY_LIMIT;
    struct Case {
        const char* label;
        std::string data;
        bool inflated_whole;
    };
    const Case cases[] = {
        {"text of exactly the limit", varied_text(11, limit), true},
        {"text one byte above the limit", varied_text(12, limit + 1), false},
        // Deflate makes it a little larger, so its compressed size is above the limit.
        {"noise of exactly the limit", noise(13, limit), false},
        // Incompressible data past a megabyte streams; smaller pieces need not.
        {"noise of 2 MiB", noise(14, 2 * 1024 * 1024), false},
        {"noise of half a megabyte", noise(15, 512 * 1024), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        write_zip(archive, {{"big.bin", c.data}});
        const zip_stat_t stat = first_entry_stat(archive);
        ASSERT_EQ(stat.comp_method, ZIP_CM_DEFLATE);
        ASSERT_EQ(stat.size, c.data.size());

        extract_zip(archive, target, 1);
        EXPECT_TRUE(read_file(target / "big.bin") == c.data) << "the extracted bytes differ";
        fs::remove_all(target);

        // Which way the entry went shows in how its damage is reported.
        std::string bytes = read_file(archive);
        break_first_block(bytes, "big.bin");
        write_file(archive, bytes);
        const std::string failure = extract_failure(archive, target, 1, limit);
        EXPECT_NE(failure.find("\"big.bin\""), std::string::npos) << failure;
        EXPECT_EQ(failure.find("its compressed data is damaged") != std::string::npos, c.inflated_whole) << failure;
        fs::remove_all(target);
    }
}

TEST_F(ZipExtract, LinkInThePlaceOfADeflatedFileIsReplacedOnEveryPath)
{
    const fs::path outside = tmp / "outside";
    write_file(outside / "victim.txt", "untouched");
    const std::string data = varied_text(31, 5000);
    write_zip(archive, {{"file_link", data}});
    ASSERT_EQ(first_entry_stat(archive).comp_method, ZIP_CM_DEFLATE);

    for (const std::uint64_t limit : {varnow::WHOLE_ENTRY_LIMIT, std::uint64_t {0}}) {
        SCOPED_TRACE(limit);
        fs::create_directories(target);
        fs::create_symlink(outside / "victim.txt", target / "file_link");
        extract_zip(archive, target, 1, limit);
        EXPECT_EQ(fs::symlink_status(target / "file_link").type(), fs::file_type::regular);
        EXPECT_TRUE(read_file(target / "file_link") == data);
        EXPECT_EQ(read_file(outside / "victim.txt"), "untouched");
        fs::remove_all(target);
    }
}

TEST_F(ZipExtract, EmptyAndStoredEntriesComeOutExactly)
{
    const std::vector<Entry> entries = {
        {.name = "empty-deflated", .data = "", .force_deflate = true},
        {.name = "empty-stored", .data = "", .stored = true},
        {.name = "one-byte-deflated", .data = "x", .force_deflate = true},
        {.name = "folder/stored-text", .data = varied_text(21, 70000), .stored = true},
        {.name = "folder/stored-noise", .data = noise(22, 300000), .stored = true},
        {.name = "folder/deflated-text", .data = varied_text(23, 90000)},
    };
    write_zip(archive, entries);
    const zip_stat_t empty = first_entry_stat(archive);
    ASSERT_EQ(empty.comp_method, ZIP_CM_DEFLATE);
    ASSERT_GT(empty.comp_size, 0U);

    for (const std::uint64_t limit : {varnow::WHOLE_ENTRY_LIMIT, std::uint64_t {0}}) {
        SCOPED_TRACE(limit);
        const fs::path into = tmp / ("limit" + std::to_string(limit));
        extract_zip(archive, into, 1, limit);
        for (const Entry& entry : entries) {
            EXPECT_TRUE(read_file(into / entry.name) == entry.data) << entry.name;
        }
        EXPECT_EQ(files_under(into).size(), entries.size());
    }
}

TEST_F(ZipExtract, WholeAndStreamedEntriesGiveTheSameTree)
{
    write_busy_archive(archive);
    const fs::path streamed = tmp / "streamed";
    extract_zip(archive, streamed, 1, 0);
    const std::vector<std::string> expected = describe_tree(streamed);
    ASSERT_GT(expected.size(), 250U);

    // 300000 sends the busy archive's large files one way and the rest the other. The
    // default limit with more threads is held to this tree by SeveralThreadsGiveTheSameTreeAsOne.
    const std::pair<std::uint64_t, unsigned> runs[]
        = {{0, 2}, {300000, 1}, {300000, 2}, {varnow::WHOLE_ENTRY_LIMIT, 1}};
    for (const auto& [limit, threads] : runs) {
        SCOPED_TRACE("limit " + std::to_string(limit) + ", threads " + std::to_string(threads));
        const fs::path into = tmp / ("l" + std::to_string(limit) + "t" + std::to_string(threads));
        extract_zip(archive, into, threads, limit);
        EXPECT_EQ(describe_tree(into), expected);
        fs::remove_all(into);
    }
}

// An archive whose directory lists more compressed bytes for an entry than the
// archive holds after it (here far past its end). libzip inflates a streamed
// entry until its deflate stream ends and takes it when its size and CRC
// match; the whole-entry path failed on the missing bytes instead ("Premature
// end of file"), so the result hung on the entry's size. Data really cut short
// still fails on both paths.
TEST_F(ZipExtract, CompressedSizeListedPastTheArchivesEndGivesTheSameResultOnEveryPath)
{
    const std::string payload = varied_text(41, 3000);
    struct Case {
        const char* label;
        bool broken;
    };
    const Case cases[] = {{"intact data", false}, {"damaged data", true}};
    for (const Case& c : cases) {
        for (const std::uint64_t limit : {varnow::WHOLE_ENTRY_LIMIT, std::uint64_t {0}}) {
            SCOPED_TRACE(std::string(c.label) + (limit == 0 ? ", streamed" : ", inflated whole"));
            write_zip(archive, {{"first.txt", "fine"}, {"long.bin", payload}});
            std::string bytes = read_file(archive);
            const auto central = header_offsets(bytes, "long.bin").second;
            ASSERT_NE(central, std::string::npos);
            add_to_field(bytes, central + 20, 64 * 1024);
            if (c.broken)
                break_first_block(bytes, "long.bin");
            write_file(archive, bytes);

            if (c.broken) {
                const std::string failure = extract_failure(archive, target, 1, limit);
                EXPECT_EQ(failure.find("Could not extract \"long.bin\": "), 0U) << failure;
            } else {
                extract_zip(archive, target, 1, limit);
                EXPECT_TRUE(read_file(target / "long.bin") == payload) << "the extracted bytes differ";
            }
            fs::remove_all(target);
        }
    }
}
