#include <gtest/gtest.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>

// Standard output in binary mode: in text mode the C runtime ends every line
// in CR LF, and CTest's reading of the test list would take the CR into the
// test suites' names.
int main(int argc, char** argv)
{
    _setmode(_fileno(stdout), _O_BINARY);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
