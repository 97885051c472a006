// A stand-in for findstr.exe, which Wine ships as a stub: prints the lines of
// the files named, or of standard input, that hold the search text, and ends
// with 0 when one did, else 1. /I ignores letter case; /X matches whole lines
// only; /L and /C:TEXT take the text literally. Only what the batch updater
// asks of the real tool.
#include "oem_text.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cwctype>
#include <string>
#include <vector>

namespace {

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
        [](unsigned char c) { return static_cast<char>(c < 0x80 ? std::tolower(c) : c); });
    return text;
}

bool search(std::FILE* in, const std::string& needle, bool ignore_case, bool whole_line)
{
    bool found = false;
    std::string line;
    for (int c = std::fgetc(in);; c = std::fgetc(in)) {
        if (c != EOF && c != '\n') {
            line += static_cast<char>(c);
            continue;
        }
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const std::string haystack = ignore_case ? lower(line) : line;
        if (whole_line ? haystack == needle : haystack.find(needle) != std::string::npos) {
            std::printf("%s\n", line.c_str());
            found = true;
        }
        line.clear();
        if (c == EOF)
            break;
    }
    return found;
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    bool ignore_case = false;
    bool whole_line = false;
    bool have_text = false;
    std::wstring text;
    std::vector<std::wstring> files;
    for (int i = 1; i < argc; ++i) {
        const std::wstring argument = argv[i];
        if (_wcsicmp(argument.c_str(), L"/I") == 0) {
            ignore_case = true;
        } else if (_wcsicmp(argument.c_str(), L"/X") == 0) {
            whole_line = true;
        } else if (_wcsicmp(argument.c_str(), L"/L") == 0) {
        } else if (argument.size() > 3 && _wcsnicmp(argument.c_str(), L"/C:", 3) == 0) {
            text = argument.substr(3);
            have_text = true;
        } else if (!have_text) {
            text = argument;
            have_text = true;
        } else {
            files.push_back(argument);
        }
    }
    if (!have_text) {
        std::fprintf(stderr, "FINDSTR: Bad command line\n");
        return 2;
    }
    const std::string needle = ignore_case ? lower(oem_text(text)) : oem_text(text);
    bool found = false;
    if (files.empty())
        found = search(stdin, needle, ignore_case, whole_line);
    for (const std::wstring& file : files) {
        std::FILE* in = _wfopen(file.c_str(), L"rb");
        if (in == nullptr) {
            std::fprintf(stderr, "FINDSTR: Cannot open file\n");
            continue;
        }
        found = search(in, needle, ignore_case, whole_line) || found;
        std::fclose(in);
    }
    return found ? 0 : 1;
}
