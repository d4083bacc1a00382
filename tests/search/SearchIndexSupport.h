/*
 * Base fixture for the search tests. It makes a transcripts folder inside the temporary directory
 * and sets an index path under a separate "data" directory. It writes meetings as markdown files
 * with fixed times and renders search results as one short line per hit. SetUp must run before
 * writeMeeting, since writeMeeting builds its path from folder.
 */
#pragma once

#include "model/DateFormatters.h"
#include "platform/FileSystem.h"
#include "search/SearchReader.h"
#include "transcripts/TranscriptMarkdown.h"
#include "transcripts/TranscriptTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillmere::testing {

// A transcript folder and an index file beside it (never inside it).
class SearchFolderTest : public TempFolderTest {
protected:
    // Only the transcripts folder is created; the data directory of the index file is left for
    // whatever opens the index.
    void SetUp() override {
        TempFolderTest::SetUp();
        folder = dir_ / "transcripts";
        indexFile = dir_ / "data" / "search.sqlite";
        std::filesystem::create_directories(folder);
    }

    // Every meeting gets the same start and end time, so files differ only by name, title,
    // segments and notes. EXPECT_TRUE lets the test go on if the write fails.
    std::filesystem::path writeMeeting(const std::string& name, const std::string& title,
                                       std::vector<TranscriptSegment> segments, std::string notes = {}) {
        Meeting meeting;
        meeting.title = title;
        meeting.startTime = utc(2025, 3, 4, 10, 0);
        meeting.endTime = utc(2025, 3, 4, 11, 0);
        meeting.segments = std::move(segments);
        meeting.notes = std::move(notes);
        const auto path = folder / name;
        EXPECT_TRUE(writeFileAtomically(path, buildMarkdown(meeting)).ok());
        return path;
    }

    // "file-stem field snippet-with-[marks]" per hit, best first.
    static std::vector<std::string> described(const Result<std::vector<SearchHit>, SearchError>& hits) {
        std::vector<std::string> lines;
        // An error becomes a single "error: message" line, so a failed search shows up in the
        // comparison instead of stopping the test.
        if (!hits) {
            lines.push_back("error: " + hits.error().message);
            return lines;
        }
        for (const auto& hit : *hits) {
            // Example line: "Budget transcript The quarterly [forecast] looks fine.", with the
            // matched span in brackets.
            lines.push_back(hit.file.stem().string() + " " + std::string(toString(hit.field)) + " " +
                            markedSnippet(hit.snippet, "[", "]"));
        }
        return lines;
    }

    std::filesystem::path folder;
    std::filesystem::path indexFile;
};

}  // namespace quillmere::testing
