// Whole archives: the fuzzed bytes are written to a file and extracted by
// extract_zip twice, with one worker and whole-entry inflating, and with two
// workers streaming every entry. Each target folder starts with symbolic links
// that lead out of it (to a folder and a file beside the scratch folder, and up
// two levels). Whatever the bytes:
//  - nothing outside the scratch folder changes: its parent is listed, with
//    file contents, before and after;
//  - a failure is an ExtractError, and both extractions fail or neither does
//    (but for one case that libzip lets through, see takes_unended_deflate);
//  - when both succeed, the two trees are the same.

#include "fuzz_support.h"

#include "archive/zip_extract.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <system_error>

namespace fs = std::filesystem;

namespace varnow {
namespace {

using fuzz::literal;

// Relative path -> what lies there: a folder, a link and its text, or a file
// with its execute bit and contents.
using Tree = std::map<std::string, std::string>;

std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& path, std::string_view bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    FUZZ_CHECK(out.good(), path.string());
}

// Everything below `root` except the folder `skip`, without following links.
Tree list_tree(const fs::path& root, const fs::path& skip = {})
{
    Tree tree;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const fs::path& path = it->path();
        if (path == skip) {
            it.disable_recursion_pending();
            continue;
        }
        const fs::file_status status = it->symlink_status();
        std::string what;
        if (fs::is_symlink(status)) {
            what = "link to " + fs::read_symlink(path).string();
        } else if (fs::is_directory(status)) {
            what = "folder";
        } else {
            const bool executable = (status.permissions() & fs::perms::owner_exec) != fs::perms::none;
            what = std::string(executable ? "executable " : "file ") + read_file(path);
        }
        tree.emplace(path.lexically_relative(root).generic_string(), std::move(what));
    }
    return tree;
}

std::string differences(const Tree& before, const Tree& after)
{
    std::string text;
    for (const auto& [path, what] : after) {
        const auto it = before.find(path);
        if (it == before.end())
            text += "added " + literal(path) + "\n";
        else if (it->second != what)
            text += "changed " + literal(path) + "\n";
    }
    for (const auto& [path, what] : before) {
        if (!after.contains(path))
            text += "removed " + literal(path) + "\n";
    }
    return text;
}

struct Layout {
    fs::path parent;  // listed before and after
    fs::path scratch;  // the archive and the extractions
    fs::path archive;  // the fuzzed bytes
    fs::path outside;  // beside the scratch folder, where the links lead
    Tree parent_before;
};

const Layout& layout()
{
    static const Layout made = [] {
        Layout l;
        l.parent = fuzz::ScratchFolder::path();
        l.scratch = l.parent / "scratch";
        l.archive = l.scratch / "archive.zip";
        l.outside = l.parent / "outside";
        fs::create_directories(l.outside / "sub");
        write_file(l.outside / "kept.txt", "kept");
        fs::create_directories(l.scratch);
        l.parent_before = list_tree(l.parent, l.scratch);
        return l;
    }();
    return made;
}

// A fresh target inside the scratch folder, holding links that lead out of it.
fs::path fresh_target(const Layout& l, const char* name)
{
    const fs::path target = l.scratch / name;
    fs::create_directories(target);
    fs::create_directory_symlink(l.outside, target / "link");
    fs::create_symlink(l.outside / "kept.txt", target / "file_link");
    fs::create_directory_symlink("../..", target / "up");
    return target;
}

bool extracts(
    const Layout& l, const fs::path& target, unsigned threads, std::uint64_t whole_entry_limit, std::string& failure)
{
    try {
        extract_zip(l.archive, target, threads, whole_entry_limit);
        return true;
    } catch (const ExtractError& e) {
        failure = e.what();
        return false;
    }
}

// The one known difference between the two ways an entry is inflated: a
// deflate stream whose last block is not marked as the last, though its bytes
// have the listed size and CRC, is damaged to libdeflate (whole entries: it
// fails, or reads on past the end and overruns the size), while libzip
// (streamed entries) ends it quietly where the compressed data ends and gives
// no way to tell. corpus/zip_extract/unended_deflate*.zip are such cases.
bool takes_unended_deflate(bool whole_done, const std::string& whole_failure, bool streamed_done)
{
    return !whole_done && streamed_done && whole_failure.find(": its compressed data is damaged") != std::string::npos;
}

}  // namespace
}  // namespace varnow

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace varnow;
    const Layout& l = layout();
    std::error_code ec;
    fs::remove_all(l.scratch, ec);
    FUZZ_CHECK(!ec, ec.message());
    fs::create_directories(l.scratch);
    write_file(l.archive, std::string_view(reinterpret_cast<const char*>(data), size));

    const fs::path one = fresh_target(l, "one");
    const fs::path two = fresh_target(l, "two");
    std::string one_failure;
    std::string two_failure;
    const bool one_done = extracts(l, one, 1, WHOLE_ENTRY_LIMIT, one_failure);
    const bool two_done = extracts(l, two, 2, 0, two_failure);

    const Tree parent_after = list_tree(l.parent, l.scratch);
    FUZZ_CHECK(parent_after == l.parent_before, differences(l.parent_before, parent_after));
    FUZZ_CHECK(one_done == two_done || takes_unended_deflate(one_done, one_failure, two_done),
        "one worker: " + (one_done ? "done" : one_failure) + "\ntwo workers: " + (two_done ? "done" : two_failure));
    if (one_done && two_done) {
        const Tree one_tree = list_tree(one);
        const Tree two_tree = list_tree(two);
        FUZZ_CHECK(one_tree == two_tree, differences(one_tree, two_tree));
    }
    return 0;
}
