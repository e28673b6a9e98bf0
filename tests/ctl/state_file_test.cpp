// Reading the service's state file: every field of a whole document, and
// documents that are not the service's refused with the reason, never half read.
#include "ctl/state_file.h"

#include <gtest/gtest.h>

#include <string>

#include "model/model_windows.h"
#include "state_json.h"

namespace palvex::ctl {
namespace {

using testing::StateDocument;

// The EXPECT flags a search text that is not in the document, because such a case would otherwise
// test the unchanged document. The text is then returned as it was.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

TEST(StateFile, AWholeDocumentIsReadFieldForField) {
    StateRead read = ParseStateFile(StateDocument(1200));
    ASSERT_EQ(read.outcome, StateRead::kRead) << read.error;
    // The ASSERT before this line makes dereferencing the optional state sound.
    const supervisor::ServiceState& state = *read.state;
    using supervisor::IsoUtcText;
    EXPECT_EQ(state.productVersion, "1.0.0");
    EXPECT_EQ(state.processId, 1200u);
    // IsoUtcText turns the stored times back into text, so they can be compared with the
    // document's strings.
    EXPECT_EQ(IsoUtcText(state.startedAt), "2025-12-31T23:00:00Z");
    EXPECT_EQ(state.sharedFolder, "C:\\users\\Public\\PalvexProManager\\");
    EXPECT_EQ(state.mailEnabled, 0);
    EXPECT_EQ(state.restartEnabled, 1);
    EXPECT_EQ(state.hangSeconds, 60u);
    EXPECT_FALSE(state.running.has_value());
    ASSERT_TRUE(state.lastFinished.has_value());
    EXPECT_EQ(state.lastFinished->code, 2);
    EXPECT_EQ(state.lastFinished->name, "restart-kernels");
    EXPECT_EQ(IsoUtcText(state.lastFinished->takenAt), "2026-01-01T00:00:00Z");
    EXPECT_EQ(IsoUtcText(state.lastFinished->finishedAt), "2026-01-01T00:00:01Z");
    EXPECT_EQ(state.lastFinished->outcome, "done");
    ASSERT_EQ(state.kernels.size(), 2u);
    EXPECT_EQ(state.kernels[0].port, 7001);
    EXPECT_EQ(state.kernels[0].processId, 4321u);
    // A JSON null reads as an empty optional here, while 7002's null processId reads as 0.
    EXPECT_FALSE(state.kernels[0].lastExitCode.has_value());
    EXPECT_EQ(state.kernels[1].state, supervisor::KernelRunState::kRestartPending);
    EXPECT_EQ(state.kernels[1].processId, 0u);
    EXPECT_EQ(state.kernels[1].restarts, 2u);
    EXPECT_EQ(state.kernels[1].lastExitCode, 3u);
    EXPECT_EQ(state.kernels[1].restartDelaySeconds, 20u);
    EXPECT_EQ(IsoUtcText(state.kernels[1].restartDueAt), "2026-01-01T00:00:10Z");
    EXPECT_EQ(state.tickFailures, 1u);
    ASSERT_TRUE(state.lastTickFailure.has_value());
    EXPECT_EQ(state.lastTickFailure->text, "Cannot open file X");
    EXPECT_EQ(IsoUtcText(state.lastTickFailure->at), "2025-12-31T23:30:00Z");
}

TEST(StateFile, ADocumentThatIsNotTheServicesIsMalformedWithItsReason) {
    const std::string whole = StateDocument(1200);
    struct Case {
        std::string bytes;
        const char* reason;
    };
    // Each case breaks one field. The error names the field by its path, with the kernel's index,
    // as kernels[1] for 7002.
    const Case cases[] = {
        {"", "not JSON"},
        {whole.substr(0, whole.size() / 2), "not JSON"},
        {"[1, 2]", "not an object"},
        {Replaced(whole, "\"format\": 1", "\"format\": 2"), "format 2"},
        {Replaced(whole, "\"format\": 1,", ""), "format is missing"},
        {Replaced(whole, "\"processId\": 1200", "\"processId\": \"1200\""),
         "service.processId is not a whole number"},
        {Replaced(whole, "\"processId\": 1200", "\"processId\": -1"),
         "service.processId is out of range"},
        {Replaced(whole, "\"processId\": 1200", "\"processId\": 4294967296"),
         "service.processId is out of range"},
        {Replaced(whole, "\"restarts\": 2", "\"restarts\": 2.5"),
         "kernels[1].restarts is not a whole number"},
        {Replaced(whole, "\"port\": 7001, ", ""), "kernels[0].port is missing"},
        {Replaced(whole, "\"lastExitCode\": 3", "\"lastExitCode\": \"3\""),
         "kernels[1].lastExitCode is not a whole number"},
        {Replaced(whole, "\"version\": \"1.0.0\"", "\"version\": null"), "version is not a text"},
        {Replaced(whole, "\"running\": null", "\"running\": 5"),
         "command.running is neither an object nor null"},
        {Replaced(whole, "\"kernels\": [", "\"kernels\": 5, \"unused\": ["),
         "kernels is not a list"},
        {Replaced(whole, "\"settings\": {\"mail\": 0, \"restart\": 1, \"hangSeconds\": 60}",
                  "\"settings\": 1"),
         "settings is not an object"},
        {Replaced(whole, "\"hangSeconds\": 60", "\"hangSeconds\": -1"), "settings.hangSeconds"},
        {Replaced(whole, "\"text\": \"Cannot open file X\"", "\"text\": 1"),
         "tickFailures.last.text is not a text"},
    };
    for (const Case& c : cases) {
        StateRead read = ParseStateFile(c.bytes);
        EXPECT_EQ(read.outcome, StateRead::kMalformed) << c.bytes;
        // A refused document never carries a partly filled state.
        EXPECT_FALSE(read.state.has_value()) << c.bytes;
        EXPECT_NE(read.error.find(c.reason), std::string::npos) << read.error << " / " << c.reason;
    }
}

// ReadStateFile goes through the modelled file system, unlike ParseStateFile, which gets bytes
// directly.
TEST(StateFile, AMissingFileAndAnOverlongOneAreToldApart) {
    model::ModelWindows model;
    platform::Platform platform = model.platform();
    ASSERT_TRUE(model.files.MakeFolders("C:\\Program Files\\Palvex"));
    const std::string path = "C:\\Program Files\\Palvex\\PalvexProManager.state.json";

    StateRead missing = ReadStateFile(platform, path);
    EXPECT_EQ(missing.outcome, StateRead::kMissing);
    EXPECT_FALSE(missing.state.has_value());

    ASSERT_TRUE(model.files.WriteWholeFile(path, StateDocument(7)));
    StateRead read = ReadStateFile(platform, path);
    ASSERT_EQ(read.outcome, StateRead::kRead) << read.error;
    EXPECT_EQ(read.state->processId, 7u);

    // Padding is valid JSON, so only the length can refuse it.
    ASSERT_TRUE(
        model.files.WriteWholeFile(path, StateDocument(7) + std::string(kLongestStateFile, ' ')));
    StateRead overlong = ReadStateFile(platform, path);
    EXPECT_EQ(overlong.outcome, StateRead::kMalformed);
    EXPECT_NE(overlong.error.find("longer than"), std::string::npos) << overlong.error;
}

} // namespace
} // namespace palvex::ctl
