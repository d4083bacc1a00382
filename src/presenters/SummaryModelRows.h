#pragma once

// The rows of the "Summary model" group in Settings: one per published model
// and one per other model file in the folder (imported), each with what it is
// for, its download size, the memory it needs, and what can be done with it
// now — download, follow and cancel a download, remove, choose it as the
// model that writes the summaries.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quillmere {

class SummaryModelStore;

// What the rows are made from.
struct SummaryModelListing {
    struct File {
        std::string fileName;
        std::uint64_t bytes = 0;
    };
    std::vector<File> files;                      // the GGUF files of the folder
    std::optional<std::string> downloading;       // the catalogue name
    double progress = 0.0;                        // of that download, 0 to 1
    std::map<std::string, std::string> failures;  // the last failed download, by catalogue name
    std::string chosen;                           // the setting: catalogue name, file name, or empty
    std::optional<std::uint64_t> memory;          // of this computer; none: unknown
};

SummaryModelListing summaryModelListing(const SummaryModelStore& store);

struct SummaryModelRow {
    enum class State {
        absent,       // a published model not downloaded
        downloading,  // its download runs
        failed,       // its last download failed (and it is not here)
        present,      // the file is in the folder
    };

    std::string key;       // what the setting stores: the catalogue name, or the file name
    std::string fileName;  // in the folder
    std::string title;     // "Llama 3.2 1B Instruct", an imported file's name
    std::string purpose;   // "Default", "Better summaries", "Imported"
    std::string details;   // "808 MB download · needs about 1.9 GB of memory"
    State state = State::absent;
    int percent = 0;  // of the download, the fraction dropped
    double progress = 0.0;
    bool chosen = false;     // writes the summaries
    bool choosable = false;  // may be chosen: here, and fits this computer
    bool tooLarge = false;   // needs more memory than this computer has
    // What the user should know about the row: why it cannot be chosen, why
    // the download failed. Empty when nothing.
    std::string note;
    bool canDownload = false;  // the Download button (no other download runs)
    bool canCancel = false;
    bool canRemove = false;

    bool operator==(const SummaryModelRow&) const = default;
};

std::vector<SummaryModelRow> summaryModelRows(const SummaryModelListing& listing);

// The question Remove asks before it deletes `row`'s file.
std::string summaryModelRemovalQuestion(const SummaryModelRow& row);

}  // namespace quillmere
