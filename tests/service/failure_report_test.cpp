/*
 * Tests the text of the default failure report: the class name taken from a caught exception of
 * any type, and the report built from class name, module, address and message. Caught throws its
 * argument and returns the resulting exception_ptr, so FailureClassName works on a live exception
 * rather than on a static type.
 */
#include <gtest/gtest.h>

#include <new>
#include <string>

#include "files/failures.h"
#include "service/default_failure_report.h"
#include "service/host_failures.h"

namespace palvex::service {
namespace {

// The failure is taken by value and that copy is thrown; the returned pointer keeps the exception
// object alive after the catch block ends.
template <class Failure> std::exception_ptr Caught(Failure failure) {
    try {
        throw failure;
    } catch (...) {
        return std::current_exception();
    }
}

TEST(DefaultFailureReport, NamesTheFailureClassWithoutNamespaces) {
    EXPECT_EQ(FailureClassName(Caught(files::EFOpenError("x"))), "EFOpenError");
    EXPECT_EQ(FailureClassName(Caught(EOutOfResources("x"))), "EOutOfResources");
    EXPECT_EQ(FailureClassName(Caught(std::bad_alloc())), "bad_alloc");
    // Even a thrown int has a name, so the report always has a class to show.
    EXPECT_EQ(FailureClassName(Caught(42)), "int");
}

TEST(DefaultFailureReport, TextNamesClassModuleAddressAndMessageWithOneFullStop) {
    // The address is printed as eight upper-case hex digits with leading zeros. A message that
    // lacks a final full stop gets one, a message already ending in "." gets none, and an empty
    // message leaves nothing after the line break.
    EXPECT_EQ(DefaultFailureReportText("EWin32Error", "PalvexProManager.exe", 0x1A2B,
                                       "Win32 Error.  Code: 5.\nAccess denied"),
              "Exception EWin32Error in module PalvexProManager.exe at 00001A2B.\n"
              "Win32 Error.  Code: 5.\nAccess denied.");
    EXPECT_EQ(DefaultFailureReportText("EOutOfResources", "a.exe", 0xFFFFF000u,
                                       "Not enough timers available."),
              "Exception EOutOfResources in module a.exe at FFFFF000.\n"
              "Not enough timers available.");
    EXPECT_EQ(DefaultFailureReportText("bad_alloc", "a.exe", 0, ""),
              "Exception bad_alloc in module a.exe at 00000000.\n");
}

TEST(DefaultFailureReport, TextIsCutTo1023Characters) {
    // A 2000-character message far exceeds the limit; the cut keeps the front, so the last kept
    // character still comes from the message.
    std::string text = DefaultFailureReportText("Exception", "a.exe", 0, std::string(2000, 'm'));
    EXPECT_EQ(text.size(), 1023u);
    EXPECT_EQ(text.back(), 'm');
}

} // namespace
} // namespace palvex::service
