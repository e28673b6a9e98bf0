/*
 * Builds a command line from the quoted program path and one blank before the argument. The folder
 * is joined straight to the image name, so it must already end with its separator.
 */
#include "supervisor/command_lines.h"

#include "files/numbers.h"
#include "supervisor/process_control.h"

namespace palvex::supervisor {
namespace {

std::string QuotedProgram(const std::string& programFolder, const char* imageName) {
    return "\"" + programFolder + imageName + "\"";
}

} // namespace

std::string KernelCommandLine(const std::string& programFolder, std::int32_t port) {
    // The port is written as decimal text.
    return QuotedProgram(programFolder, kKernelImageName) + " " + files::IntegerToText(port);
}

std::string NotifierCommandLine(const std::string& programFolder, const std::string& argument) {
    return QuotedProgram(programFolder, kNotifierImageName) + " " + argument;
}

} // namespace palvex::supervisor
