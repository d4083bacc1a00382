/*
 * Builds the rows of the summary model settings from a snapshot of the model store.
 * summaryModelListing copies the store's folder files, its running download, failures, chosen
 * setting and machine memory into a plain listing, so summaryModelRows works from plain data
 * alone. summaryModelRows gives each catalogue model a row in catalogue order, then one row for
 * each folder file the catalogue does not know. A last pass sets the button flags once every row's
 * state and size verdict are settled. summaryModelRemovalQuestion words the confirmation that
 * Remove shows for one of those rows.
 */
#include "presenters/SummaryModelRows.h"

#include "app/SummaryModelStore.h"
#include "summarizer/ModelCheck.h"
#include "summary/SummaryModels.h"

#include <algorithm>
#include <cmath>

namespace quillmere {
namespace {

// Shared by the details line and the too-large note, so both give the memory figure in the same
// words.
std::string memoryText(std::uint64_t needed) { return "needs about " + formattedBytes(needed) + " of memory"; }

}  // namespace

SummaryModelListing summaryModelListing(const SummaryModelStore& store) {
    SummaryModelListing listing;
    // Only the name and size of each file are kept; the rows need nothing else from the store's
    // files.
    for (const auto& file : store.files()) listing.files.push_back({file.fileName, file.bytes});
    // With no download running, downloading stays empty and progress stays 0.
    if (const auto& download = store.download()) {
        listing.downloading = download->model;
        listing.progress = download->progress;
    }
    listing.failures = store.failures();
    listing.chosen = store.chosen();
    listing.memory = store.memory();
    return listing;
}

std::vector<SummaryModelRow> summaryModelRows(const SummaryModelListing& listing) {
    std::vector<std::string> names;
    for (const auto& file : listing.files) names.push_back(file.fileName);
    // The file that writes the summaries, chosen from the folder's file names and the setting; a
    // row counts as chosen only when its file name equals this value, so no row is chosen when it
    // is empty.
    const std::optional<std::string> writing = pickSummaryModel(names, listing.chosen);
    const auto isPresent = [&names](const std::string& fileName) {
        return std::find(names.begin(), names.end(), fileName) != names.end();
    };

    // Whether `row` fits this computer; sets what the row says when it does not.
    const auto weigh = [&listing](SummaryModelRow& row, std::uint64_t needed) {
        // Unknown memory never marks a row too large, and a model that needs exactly the memory
        // there is still fits.
        if (!listing.memory || needed <= *listing.memory) return;
        row.tooLarge = true;
        row.note = "Too large for this computer: it " + memoryText(needed) + " and this computer has " +
                   formattedBytes(*listing.memory) + ".";
    };

    std::vector<SummaryModelRow> rows;
    for (const auto& model : summaryModelCatalogue()) {
        SummaryModelRow row;
        row.key = model.name;
        row.fileName = model.fileName;
        row.title = model.title;
        row.purpose = model.purpose;
        const std::uint64_t needed = summaryModelMemory(model);
        row.details = formattedBytes(model.size) + " download \u00B7 " + memoryText(needed);
        const bool present = isPresent(model.fileName);
        const bool downloading = listing.downloading == model.name;
        const auto failure = listing.failures.find(model.name);
        // A file in the folder outranks a running download, which outranks an old failure; a model
        // with none of these stays absent.
        if (present) {
            row.state = SummaryModelRow::State::present;
        } else if (downloading) {
            row.state = SummaryModelRow::State::downloading;
            // Progress is clamped first, so a reported 1.2 shows as 100 %; the percent is rounded
            // down, so 0.456 gives 45 and 99.9 % never reads 100.
            row.progress = std::clamp(listing.progress, 0.0, 1.0);
            row.percent = static_cast<int>(std::floor(row.progress * 100));
        } else if (failure != listing.failures.end()) {
            row.state = SummaryModelRow::State::failed;
        }
        weigh(row, needed);
        if (row.state == SummaryModelRow::State::failed) {
            // failure is valid here because the failed state is set only when the name was found
            // in failures. The failure text comes first and any too-large note follows it after a
            // space.
            row.note = failure->second + (row.note.empty() ? "" : " " + row.note);
        }
        rows.push_back(std::move(row));
    }
    for (const auto& file : listing.files) {
        // A file whose name belongs to a catalogue model already has that model's row above.
        if (findCatalogueSummaryModel(file.fileName) != nullptr) continue;
        SummaryModelRow row;
        row.key = file.fileName;
        row.fileName = file.fileName;
        // Drops the last five characters, the length of ".gguf", so "notes.gguf" gets the title
        // "notes".
        row.title = file.fileName.substr(0, file.fileName.size() - std::string_view(".gguf").size());
        row.purpose = "Imported";
        const std::uint64_t needed = summaryModelMemory(file.bytes);
        row.details = formattedBytes(file.bytes) + " file \u00B7 " + memoryText(needed);
        row.state = SummaryModelRow::State::present;
        weigh(row, needed);
        rows.push_back(std::move(row));
    }

    for (auto& row : rows) {
        const bool present = row.state == SummaryModelRow::State::present;
        row.chosen = present && writing == row.fileName;
        row.choosable = present && !row.tooLarge;
        row.canRemove = present;
        row.canCancel = row.state == SummaryModelRow::State::downloading;
        // Only one download at a time: while any model downloads, no other row offers Download. A
        // failed row may be downloaded again unless it is too large.
        row.canDownload = !present && !row.canCancel && !listing.downloading && !row.tooLarge;
    }
    return rows;
}

std::string summaryModelRemovalQuestion(const SummaryModelRow& row) {
    std::string question = "Remove \u201C" + row.title + "\u201D from this computer?";
    if (row.chosen) question += " It writes the summaries now; another model that is here takes over, if there is one.";
    // Imported rows use the file name as their key, which the catalogue lookup does not find, so
    // they get the import wording.
    if (findCatalogueSummaryModel(row.key) != nullptr) {
        question += " You can download it again later.";
    } else {
        question += " To use it again, import its file again.";
    }
    return question;
}

}  // namespace quillmere
