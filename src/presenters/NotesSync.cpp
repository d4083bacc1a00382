/*
 * Keeps the editor's text, the file's last known notes and any conflicting file version in step.
 * An edit restarts a one-shot timer whose firing calls save(), which sends at most one guarded
 * request; saved() records its outcome and saves once more if edits came meanwhile. fileRead()
 * compares against the in-flight text to tell its own write from another program's change, and
 * every public path ends in changed().
 */
#include "presenters/NotesSync.h"

#include "platform/Utf8Text.h"

namespace quillmere {
namespace {

std::string trimmed(std::string_view text) { return std::string(trimWhitespaceAndNewlines(text)); }

}  // namespace

NotesSync::NotesSync(MainLoop& loop, Save save, Listener listener)
    : loop_(loop), save_(std::move(save)), listener_(std::move(listener)) {}

NotesSync::~NotesSync() {
    lifetime_.end();
    // Edits still waiting for their second without typing are written now.
    const bool edited = saveTimer_.active() || trimmed(notes_) != expectedFileNotes();
    // Nothing is written without storage, while a conflict waits, or when the editor already
    // matches what the file will hold.
    if (!save_ || conflict_ || !edited) return;
    // The completion is a no-op, as nothing here outlives the destructor; passing the in-flight
    // text as the expected notes lets this write follow a save still on its way.
    save_(expectedFileNotes(), notes_, [](const NotesSave&) {});
}

void NotesSync::edited(std::string notes) {
    notes_ = std::move(notes);
    saveFailed_ = false;
    // Each change restarts the wait: a burst of typing is written once.
    saveTimer_ = ScopedTimer(loop_, loop_.postDelayed(kSaveDelay, lifetime_.guard([this] {
        // Cleared before save() so that hasUnsavedEdits() no longer counts the timer that just
        // fired.
        saveTimer_.reset();
        save();
        changed();
    })));
    changed();
}

void NotesSync::fileRead(const std::optional<std::string>& fileNotes) {
    const bool first = !read_;
    read_ = true;
    if (!fileNotes) {
        changed();
        return;
    }
    if (first) {
        fileNotes_ = *fileNotes;
        replaceNotes(*fileNotes);
    } else if (*fileNotes != fileNotes_ && !(saveInFlight_ && *fileNotes == inFlightNotes_)) {
        // Another program changed the notes.
        if (!hasUnsavedEdits()) {
            fileNotes_ = *fileNotes;
            replaceNotes(*fileNotes);
            conflict_.reset();
        } else if (trimmed(notes_) == *fileNotes) {
            fileNotes_ = *fileNotes;  // the same text on both sides
            conflict_.reset();
        } else {
            // fileNotes_ stays as it was, so keepMine() has to adopt the conflict text as the
            // expected notes before saving.
            conflict_ = *fileNotes;
        }
    }
    changed();
}

void NotesSync::keepMine() {
    if (!conflict_) return;
    fileNotes_ = *conflict_;
    conflict_.reset();
    saveTimer_.reset();
    save();
    changed();
}

void NotesSync::useFile() {
    if (!conflict_) return;
    fileNotes_ = *conflict_;
    conflict_.reset();
    saveTimer_.reset();
    replaceNotes(fileNotes_);
    changed();
}

void NotesSync::save() {
    if (!save_ || conflict_) return;
    // A save requested mid-flight is deferred; saved() runs it with the notes as they are by then.
    if (saveInFlight_) {
        saveAgain_ = true;
        return;
    }
    if (trimmed(notes_) == fileNotes_) return;
    saveInFlight_ = true;
    inFlightNotes_ = trimmed(notes_);
    // The outcome may come back before save_ returns.
    save_(fileNotes_, notes_, lifetime_.guard([this](const NotesSave& outcome) {
        saved(outcome);
        changed();
    }));
}

void NotesSync::saved(const NotesSave& save) {
    saveInFlight_ = false;
    using Outcome = NotesSave::Outcome;
    switch (save.outcome) {
    case Outcome::written:
        fileNotes_ = save.fileNotes;
        saveFailed_ = false;
        break;
    case Outcome::conflict: conflict_ = save.fileNotes; break;
    case Outcome::failed: saveFailed_ = true; break;
    }
    if (saveAgain_) {
        saveAgain_ = false;
        this->save();
    }
}

// A save on its way is not in the file until it is confirmed.
bool NotesSync::hasUnsavedEdits() const {
    return saveInFlight_ || saveTimer_.active() || trimmed(notes_) != fileNotes_;
}

const std::string& NotesSync::expectedFileNotes() const { return saveInFlight_ ? inFlightNotes_ : fileNotes_; }

void NotesSync::replaceNotes(const std::string& notes) {
    notes_ = notes;
    if (listener_.notesReplaced) listener_.notesReplaced(notes_);
}

void NotesSync::changed() {
    if (listener_.changed) listener_.changed();
}

}  // namespace quillmere
