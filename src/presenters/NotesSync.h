#pragma once

// The notes of one meeting file as the meeting view edits them: what the
// editor shows, when the edits are written back, and what happens when the
// file's notes change under them.
//
// Edits are written one second after the last of them, and only ever over the
// notes last read from (or written to) the file: the save names the notes it
// expects to replace, and the storage refuses when the file holds others.
// When another program changed the notes while edits were unsaved, the edits
// stay and the file's notes wait as a conflict until the user keeps their own
// or takes the file's. One save runs at a time; edits made meanwhile are
// written once it is done. Edits still unsaved when the sync goes are written
// then, unless a conflict waits.

#include "platform/Lifetime.h"
#include "platform/MainLoop.h"
#include "transcripts/TranscriptStorageService.h"

#include <functional>
#include <optional>
#include <string>

namespace quillmere {

class NotesSync {
public:
    static constexpr Duration kSaveDelay = std::chrono::seconds(1);

    using NotesSave = TranscriptStorageService::NotesSave;
    using SaveDone = std::function<void(const NotesSave&)>;
    // Writes `notes` over the file's notes while the file still holds
    // `expected` (as TranscriptStorageService::updateNotesIfUnchanged does),
    // away from the loop; `done` runs on the loop with the outcome.
    using Save = std::function<void(std::string expected, std::string notes, SaveDone done)>;

    struct Listener {
        // The file's notes replace the ones shown; never for the user's own edits.
        std::function<void(const std::string& notes)> notesReplaced;
        // After each edit, read, save and choice: the accessors may say something new.
        std::function<void()> changed;
    };

    // Without `save` (a meeting without a file) the notes are only kept here.
    NotesSync(MainLoop& loop, Save save, Listener listener);
    ~NotesSync();
    NotesSync(const NotesSync&) = delete;
    NotesSync& operator=(const NotesSync&) = delete;

    // The notes as the editor holds them.
    const std::string& notes() const { return notes_; }
    // Waiting for the second without edits before saving.
    bool isSavePending() const { return saveTimer_.active(); }
    // The file's notes when they changed while edits were unsaved; nothing is
    // saved while it is set.
    const std::optional<std::string>& conflict() const { return conflict_; }
    // The last save could neither read nor write the file; cleared by the
    // next edit or a save that succeeds.
    bool saveFailed() const { return saveFailed_; }

    // The user changed the notes to `notes`.
    void edited(std::string notes);
    // The file was read: its notes (as sectionText() reads them), or nullopt
    // when it could not be read. The first read shows the file's notes; later
    // ones show them only when nothing here is unsaved.
    void fileRead(const std::optional<std::string>& fileNotes);
    // The conflict ends with the notes here written over the file's.
    void keepMine();
    // The conflict ends with the file's notes shown, the edits here dropped.
    void useFile();

private:
    void save();
    void saved(const NotesSave& save);
    // Edits the file does not hold yet, as far as is known here.
    bool hasUnsavedEdits() const;
    // What the file's notes are once the save on its way (if any) landed.
    const std::string& expectedFileNotes() const;
    void replaceNotes(const std::string& notes);
    void changed();

    MainLoop& loop_;
    Save save_;
    Listener listener_;
    std::string notes_;
    // The notes as the file held them when last read or written here.
    std::string fileNotes_;
    std::optional<std::string> conflict_;
    bool read_ = false;
    bool saveFailed_ = false;
    bool saveInFlight_ = false;
    std::string inFlightNotes_;  // trimmed, as the file holds them once written
    bool saveAgain_ = false;
    ScopedTimer saveTimer_;
    Lifetime lifetime_;
};

}  // namespace quillmere
