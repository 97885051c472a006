// Reading a zip archive while it downloads: finding its directory from its
// last bytes, and extracting through sources that wait for the bytes to
// arrive in the partial file.
#include "support/eventually.h"
#include "support/temp_dir.h"
#include "support/zip_builder.h"

#include "archive/arriving_archive.h"
#include "archive/zip_directory_start.h"
#include "archive/zip_extract.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <mutex>
#include <string_view>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::string little_endian(std::uint64_t value, int width)
{
    std::string bytes;
    for (int i = 0; i < width; ++i)
        bytes += static_cast<char>((value >> (8 * i)) & 0xff);
    return bytes;
}

std::string end_record(std::uint64_t directory_size, std::uint64_t directory, const std::string& comment = "")
{
    return "PK\x05\x06" + little_endian(0, 4) + little_endian(1, 2) + little_endian(1, 2)
        + little_endian(directory_size, 4) + little_endian(directory, 4) + little_endian(comment.size(), 2) + comment;
}

std::string zip64_end(std::uint64_t directory_size, std::uint64_t directory)
{
    return "PK\x06\x06" + little_endian(44, 8) + little_endian(45, 2) + little_endian(45, 2) + little_endian(0, 4)
        + little_endian(0, 4) + little_endian(1, 8) + little_endian(1, 8) + little_endian(directory_size, 8)
        + little_endian(directory, 8);
}

std::string zip64_locator(std::uint64_t zip64_end_offset)
{
    return "PK\x06\x07" + little_endian(0, 4) + little_endian(zip64_end_offset, 8) + little_endian(1, 4);
}

struct DirectoryCase {
    const char* name;
    std::string archive;
    std::uint64_t tail_bytes;  // how many of the last bytes the search is given
    std::optional<std::uint64_t> start;
};

void PrintTo(const DirectoryCase& c, std::ostream* out)
{
    *out << c.name;
}

class DirectoryStartCases : public ::testing::TestWithParam<DirectoryCase> { };

TEST_P(DirectoryStartCases, FoundFromTheLastBytes)
{
    const DirectoryCase& c = GetParam();
    const std::uint64_t size = c.archive.size();
    const std::uint64_t offset = size - std::min(size, c.tail_bytes);
    EXPECT_EQ(varnow::zip_directory_start(std::string_view(c.archive).substr(offset), offset, size), c.start);
}

const std::string BODY(300, 'b');
const std::string DIRECTORY(46, 'd');

INSTANTIATE_TEST_SUITE_P(Archives, DirectoryStartCases,
    ::testing::Values(DirectoryCase {"plain", BODY + DIRECTORY + end_record(46, 300), 1000, 300},
        DirectoryCase {"commented", BODY + DIRECTORY + end_record(46, 300, "PK\x05\x06 not a record"), 1000, 300},
        DirectoryCase {"zip64",
            BODY + DIRECTORY + zip64_end(46, 300) + zip64_locator(346) + end_record(0xffffffff, 0xffffffff), 1000, 300},
        // The search is given enough to hold the end records, not the directory.
        DirectoryCase {"directory before the tail", BODY + DIRECTORY + end_record(46, 300), 30, 300},
        DirectoryCase {"zip64 record before the tail",
            BODY + DIRECTORY + zip64_end(46, 300) + zip64_locator(346) + end_record(0xffffffff, 0xffffffff), 50,
            std::nullopt},
        DirectoryCase {"no end record", BODY + DIRECTORY, 1000, std::nullopt},
        DirectoryCase {"directory past its end record", BODY + DIRECTORY + end_record(46, 320), 1000, std::nullopt},
        DirectoryCase {"comment longer than the archive",
            (BODY + DIRECTORY + end_record(46, 300, "abc")).substr(0, BODY.size() + DIRECTORY.size() + 23), 1000,
            std::nullopt}),
    [](const ::testing::TestParamInfo<DirectoryCase>& info) {
        std::string name = info.param.name;
        std::replace(name.begin(), name.end(), ' ', '_');
        return name;
    });

TEST(DirectoryStart, OfARealArchiveIsItsFirstDirectoryEntry)
{
    varnow::test::TempDir dir;
    varnow::test::write_zip(dir / "a.zip",
        {{"one.bin", varnow::test::incompressible_bytes(200000)}, {"two/", ""}, {"two/three.txt", "three\n"}});
    const std::string archive = varnow::test::read_file(dir / "a.zip");
    const std::uint64_t offset = archive.size() - std::min<std::uint64_t>(archive.size(), 4096);
    const auto start = varnow::zip_directory_start(std::string_view(archive).substr(offset), offset, archive.size());
    EXPECT_EQ(start, archive.find("PK\x01\x02"));
}

// A download played by the test: the archive's bytes go to the partial file
// in pieces, each reported as the download reports them.
class ArrivingArchiveTest : public ::testing::Test {
protected:
    varnow::test::TempDir dir;
    fs::path complete = dir / "complete.zip";
    fs::path partial = dir / "archive.zip.part";
    fs::path target = dir / "out";
    std::string bytes;
    std::atomic<bool> stop {false};
    std::unique_ptr<varnow::ArrivingArchive> arriving;
    std::ofstream file;
    std::uint64_t written = 0;

    void SetUp() override
    {
        std::vector<std::pair<std::string, std::string>> entries;
        for (int i = 0; i < 8; ++i)
            entries.emplace_back("f" + std::to_string(i) + ".bin", varnow::test::incompressible_bytes(300000 + i));
        entries.emplace_back("docs/readme.txt", "read me\n");
        varnow::test::write_zip(complete, entries);
        bytes = varnow::test::read_file(complete);
        // libzip's search for the end record reads this much of the archive's end.
        const std::uint64_t end_offset = bytes.size() - varnow::ZIP_END_SEARCH_BYTES;
        arriving = std::make_unique<varnow::ArrivingArchive>(
            partial, dir / "archive.zip", bytes.size(), end_offset, bytes.substr(end_offset), stop);
        file.open(partial, std::ios::binary);
    }

    // Writes the archive's bytes up to `end` and tells the readers.
    void arrive_until(std::uint64_t end)
    {
        file.write(bytes.data() + written, static_cast<std::streamsize>(end - written));
        file.flush();
        written = end;
        arriving->arrived(written);
    }

    varnow::ArchiveSource source()
    {
        return {complete, [this](zip_error* error) { return arriving->open_source(error); },
            [this] { arriving->stop_reading(); }};
    }

    // Extracts on a thread of its own, as the install does, setting the
    // failure's text; when it goes out of scope, a download not ended yet ends,
    // so that a failed expectation cannot leave the readers waiting.
    class Extraction {
    public:
        Extraction(ArrivingArchiveTest& test, std::string& failure)
            : test_(test)
            , thread_([&test, &failure] {
                try {
                    varnow::extract_zip(test.source(), test.target, test.stop, "cancelled");
                } catch (const std::exception& e) {
                    failure = e.what();
                }
            })
        {
        }
        ~Extraction()
        {
            test_.arriving->download_ended();
            thread_.join();
        }

    private:
        ArrivingArchiveTest& test_;
        std::thread thread_;
    };

    bool first_entry_extracted() const
    {
        std::error_code ec;
        return fs::file_size(target / "f0.bin", ec) == 300000 && !ec;
    }
};

TEST_F(ArrivingArchiveTest, EntriesAreExtractedAsTheirBytesArrive)
{
    std::string failure;
    {
        Extraction extraction(*this, failure);
        arrive_until(bytes.size() / 2);
        // Half the archive holds the first entry: it is written before the rest comes.
        ASSERT_TRUE(varnow::test::eventually([this] { return first_entry_extracted(); }, 20s));
        arrive_until(bytes.size());
        arriving->download_ended();
    }
    file.close();
    EXPECT_EQ(failure, "");
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(varnow::test::read_file(target / ("f" + std::to_string(i) + ".bin")),
            varnow::test::incompressible_bytes(300000 + i));
    EXPECT_EQ(varnow::test::read_file(target / "docs" / "readme.txt"), "read me\n");
    EXPECT_TRUE(arriving->read_as_arrived(partial));
}

TEST_F(ArrivingArchiveTest, ADownloadThatStartsOverVoidsWhatWasRead)
{
    std::string failure;
    {
        Extraction extraction(*this, failure);
        arrive_until(bytes.size() / 2);
        ASSERT_TRUE(varnow::test::eventually([this] { return first_entry_extracted(); }, 20s));
        // Returns only once no reader holds the file, so that it can be made anew.
        arriving->body_starts(0);
        EXPECT_TRUE(arriving->reading_stopped());
    }
    EXPECT_NE(failure, "");
    file.close();
    fs::copy_file(complete, partial, fs::copy_options::overwrite_existing);
    EXPECT_FALSE(arriving->read_as_arrived(partial));
}

TEST_F(ArrivingArchiveTest, ReadersWaitingForBytesThatNeverComeFail)
{
    std::string failure;
    {
        Extraction extraction(*this, failure);
        arrive_until(bytes.size() / 3);
        ASSERT_TRUE(varnow::test::eventually([this] { return first_entry_extracted(); }, 20s));
        arriving->download_ended();
    }
    EXPECT_NE(failure, "");
    EXPECT_TRUE(arriving->reading_stopped());
}

TEST_F(ArrivingArchiveTest, ACancelEndsReadersWaitingForBytes)
{
    std::string failure;
    {
        Extraction extraction(*this, failure);
        arrive_until(bytes.size() / 3);
        ASSERT_TRUE(varnow::test::eventually([this] { return first_entry_extracted(); }, 20s));
        stop = true;
    }
    EXPECT_EQ(failure, "cancelled");
}

TEST_F(ArrivingArchiveTest, AReaderThatComesAfterTheDownloadEndedReadsTheFileUnderItsFinalName)
{
    arrive_until(bytes.size());
    file.close();
    fs::rename(partial, dir / "archive.zip");
    arriving->download_ended();
    std::string failure;
    {
        Extraction extraction(*this, failure);
    }
    EXPECT_EQ(failure, "");
    EXPECT_EQ(varnow::test::read_file(target / "f7.bin"), varnow::test::incompressible_bytes(300007));
}

TEST_F(ArrivingArchiveTest, AnEndThatIsNotTheFileSaysTheReadsWereOfAnotherArchive)
{
    arrive_until(bytes.size());
    file.close();
    EXPECT_TRUE(arriving->read_as_arrived(partial));
    std::string changed = bytes;
    changed[changed.size() - 10] ^= 0x20;
    varnow::test::write_file(partial, changed);
    EXPECT_FALSE(arriving->read_as_arrived(partial));
    varnow::test::write_file(partial, bytes + "x");
    EXPECT_FALSE(arriving->read_as_arrived(partial));
}

// A reader of the whole archive in order, on a thread of its own, as the
// install hashes it; it ends as Extraction does.
class InOrderReader {
public:
    explicit InOrderReader(varnow::ArrivingArchive& arriving)
        : arriving_(arriving)
        , thread_([this] {
            read_all = arriving_.read_in_order([this](std::string_view piece) {
                const std::lock_guard lock(mutex_);
                read_.append(piece);
            });
        })
    {
    }
    ~InOrderReader() { end(); }

    std::string read() const
    {
        const std::lock_guard lock(mutex_);
        return read_;
    }
    // Ends the download, if the test has not, and waits for the reader.
    void end()
    {
        if (!thread_.joinable())
            return;
        arriving_.download_ended();
        thread_.join();
    }

    std::atomic<bool> read_all {false};

private:
    varnow::ArrivingArchive& arriving_;
    mutable std::mutex mutex_;
    std::string read_;
    std::thread thread_;
};

TEST_F(ArrivingArchiveTest, ReadingInOrderHandsOverEveryByteOnceAsItArrives)
{
    InOrderReader reader(*arriving);
    arrive_until(bytes.size() / 2);
    // Some bytes are handed over before the rest has come, and none beyond
    // what has.
    ASSERT_TRUE(varnow::test::eventually([&] { return !reader.read().empty(); }, 20s));
    EXPECT_LE(reader.read().size(), bytes.size() / 2);
    EXPECT_EQ(reader.read(), bytes.substr(0, reader.read().size()));
    arrive_until(bytes.size());
    reader.end();
    EXPECT_TRUE(reader.read_all);
    EXPECT_EQ(reader.read(), bytes);
    EXPECT_TRUE(arriving->read_as_arrived(partial));
}

// How the bytes stop coming while the reader waits for them.
struct InOrderEnd {
    const char* name;
    void (*happens)(varnow::ArrivingArchive& arriving, std::atomic<bool>& stop);
};

void PrintTo(const InOrderEnd& end, std::ostream* out)
{
    *out << end.name;
}

class ReadingInOrderEnds : public ArrivingArchiveTest, public ::testing::WithParamInterface<InOrderEnd> { };

TEST_P(ReadingInOrderEnds, FalseWhenTheBytesWillNotAllCome)
{
    InOrderReader reader(*arriving);
    arrive_until(bytes.size() / 2);
    ASSERT_TRUE(varnow::test::eventually([&] { return !reader.read().empty(); }, 20s));
    GetParam().happens(*arriving, stop);
    reader.end();
    EXPECT_FALSE(reader.read_all);
    EXPECT_LT(reader.read().size(), bytes.size());
}

INSTANTIATE_TEST_SUITE_P(Ends, ReadingInOrderEnds,
    ::testing::Values(
        // Returns only once the reader has let the file go.
        InOrderEnd {"download_starts_over", [](varnow::ArrivingArchive& a, std::atomic<bool>&) { a.body_starts(0); }},
        InOrderEnd {"download_ends_short", [](varnow::ArrivingArchive& a, std::atomic<bool>&) { a.download_ended(); }},
        InOrderEnd {"cancel", [](varnow::ArrivingArchive&, std::atomic<bool>& stop) { stop = true; }},
        InOrderEnd {"extraction_gives_up", [](varnow::ArrivingArchive& a, std::atomic<bool>&) { a.stop_reading(); }}),
    [](const ::testing::TestParamInfo<InOrderEnd>& info) { return std::string(info.param.name); });

}  // namespace
