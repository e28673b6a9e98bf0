/*
 * Checks TFileStream as OpenFileStream returns it over the model: seeking, size, exact and counted
 * reads and writes, cutting the file before a rewrite, and open failures. Exact reads and writes
 * raise EReadError or EWriteError when short, while ReadStream and WriteStream return counts. A
 * failed open raises EFOpenError or EFCreateError naming the path, and a moved stream closes its
 * handle once.
 */
#include <gtest/gtest.h>

#include "files/failures.h"
#include "files/file_stream.h"
#include "files/string_list.h"
#include "model/model_windows.h"

namespace palvex::files {
namespace {

class FileStream : public ::testing::Test {
protected:
    // Each test starts with the ten bytes "0123456789".
    FileStream() { windows.files.WriteWholeFile("C:\\f.bin", "0123456789"); }

    model::ModelWindows windows;
    platform::Platform platform = windows.platform();
};

// A short exact read still moves to the end: after "456" three bytes remain, asking for four
// raises, and the following counted read returns 0. An exact read of zero bytes never raises.
TEST_F(FileStream, SizeIsLearntWithoutMovingThePosition) {
    TFileStream stream = OpenFileStream(platform, "C:\\f.bin", kOpenRead | kShareDenyWrite);
    EXPECT_EQ(stream.SeekStream(4, kFromBeginning), 4u);
    EXPECT_EQ(stream.StreamSize(), 10u);
    char buffer[3];
    stream.ReadStreamExact(buffer, 3);
    EXPECT_EQ(std::string(buffer, 3), "456");
    EXPECT_THROW(stream.ReadStreamExact(buffer, 3 + 1), EReadError);
    EXPECT_EQ(stream.ReadStream(buffer, 3), 0);
    stream.ReadStreamExact(buffer, 0);
}

// A zero-length exact write with a null pointer writes nothing; once the model limits writes, the
// three-byte exact write raises and a later counted write returns 0.
TEST_F(FileStream, ExactWritesRaiseWhenShortAndNothingIsWrittenForZero) {
    TFileStream stream = OpenFileStream(platform, "C:\\out.bin", kCreateRequest);
    stream.WriteStreamExact(nullptr, 0);
    stream.WriteStreamExact("abc", 3);
    windows.files.LimitWrites(1);
    try {
        stream.WriteStreamExact("def", 3);
        ADD_FAILURE() << "no failure";
    } catch (const EWriteError& failure) {
        EXPECT_EQ(failure.Message(), "Stream write error");
    }
    EXPECT_EQ(stream.WriteStream("x", 1), 0);
}

// The rewritten file holds exactly the saved list, the loaded line plus "x", each ending in CRLF,
// with none of the old bytes left after them.
TEST_F(FileStream, SetStreamSizeCutsTheFileForARewrite) {
    {
        TFileStream stream =
            OpenFileStream(platform, "C:\\f.bin", kOpenReadWrite | kShareDenyWrite);
        TStringList lines(platform);
        lines.LoadLinesFromStream(stream);
        EXPECT_EQ(lines.LineAt(0), "0123456789");
        stream.SetStreamSize(0);
        lines.AddLine("x");
        lines.SaveLinesToStream(stream);
    }
    EXPECT_EQ(*windows.files.ReadWholeFile("C:\\f.bin"), "0123456789\r\nx\r\n");
    TFileStream reader = OpenFileStream(platform, "C:\\f.bin", kOpenRead | kShareDenyWrite);
    // A stream opened only for reading cannot be cut, and the attempt raises EWriteError.
    EXPECT_THROW(reader.SetStreamSize(0), EWriteError);
}

// From position 7, loading gives the single line "789".
TEST_F(FileStream, LoadingReadsFromThePositionToTheEnd) {
    TFileStream stream = OpenFileStream(platform, "C:\\f.bin", kOpenRead | kShareDenyWrite);
    stream.SeekStream(7, kFromBeginning);
    TStringList lines(platform);
    lines.LoadLinesFromStream(stream);
    EXPECT_EQ(lines.LineAt(0), "789");
    // A position past the end leaves nothing to read.
    stream.SeekStream(20, kFromBeginning);
    lines.LoadLinesFromStream(stream);
    EXPECT_EQ(lines.LineCount(), 0);
}

// The message names the path that failed, and a failed open leaves nothing to close.
TEST_F(FileStream, OpenFailuresNameThePathAndLeaveNothingOpen) {
    try {
        OpenFileStream(platform, "C:\\missing.bin", kOpenRead);
        ADD_FAILURE() << "no failure";
    } catch (const EFOpenError& failure) {
        EXPECT_EQ(failure.Message(), "Cannot open file C:\\missing.bin");
    }
    try {
        OpenFileStream(platform, "C:\\no\\new.bin", kCreateRequest);
        ADD_FAILURE() << "no failure";
    } catch (const EFCreateError& failure) {
        EXPECT_EQ(failure.Message(), "Cannot create file C:\\no\\new.bin");
    }
    {
        TFileStream stream = OpenFileStream(platform, "C:\\f.bin", kOpenRead);
        TFileStream moved = std::move(stream);
        // Only the moved-to stream holds the handle, and it is closed once at the end of the
        // scope.
        EXPECT_EQ(windows.files.OpenHandleCount(), 1u);
    }
    EXPECT_EQ(windows.files.OpenHandleCount(), 0u);
}

} // namespace
} // namespace palvex::files
