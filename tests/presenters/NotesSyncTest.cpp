// The meeting notes kept in step with their file, in virtual time: the save a
// second after the last edit, edits made while a save is on its way, the
// file's notes changing under unsaved edits and the user's choice then, and
// the edits written when the sync goes.

#include "presenters/NotesSync.h"

#include "platform/Utf8Text.h"
#include "platform/VirtualMainLoop.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillmere::testing {
namespace {

using namespace std::chrono_literals;
using Outcome = NotesSync::NotesSave::Outcome;

std::string trimmed(std::string_view text) { return std::string(trimWhitespaceAndNewlines(text)); }

// The notes section of a meeting file as the storage treats it: a save
// replaces the notes only while they are still the ones it expects, compared
// trimmed. Saves wait, as on the file worker, until the test finishes them.
struct NotesFile {
    struct Request {
        std::string expected;
        std::string notes;
        NotesSync::SaveDone done;
    };

    std::string notes;
    bool unwritable = false;
    std::deque<Request> waiting;
    std::vector<Request> requests;  // every save asked for, in order

    NotesSync::Save save() {
        return [this](std::string expected, std::string text, NotesSync::SaveDone done) {
            requests.push_back({expected, text, {}});
            waiting.push_back({std::move(expected), std::move(text), std::move(done)});
        };
    }
    // Runs the oldest waiting save against the file.
    void finishSave() {
        ASSERT_FALSE(waiting.empty());
        Request request = std::move(waiting.front());
        waiting.pop_front();
        NotesSync::NotesSave outcome;
        if (unwritable) {
            outcome = {Outcome::failed, {}};
        } else if (trimmed(request.expected) != notes) {
            outcome = {Outcome::conflict, notes};
        } else {
            notes = trimmed(request.notes);
            outcome = {Outcome::written, notes};
        }
        request.done(outcome);
    }
    void finishSaves() {
        while (!waiting.empty()) finishSave();
    }
    // Another program saves the file.
    void changeElsewhere(std::string text) { notes = std::move(text); }
};

struct NotesSyncTest : ::testing::Test {
    // A sync for a file whose notes are `fileNotes`, read once as the view does on opening.
    std::unique_ptr<NotesSync> open(const std::string& fileNotes) {
        file.notes = fileNotes;
        auto sync = std::make_unique<NotesSync>(loop, file.save(), listener());
        sync->fileRead(file.notes);
        return sync;
    }
    NotesSync::Listener listener() {
        return {[this](const std::string& notes) { shown.push_back(notes); }, [this] { ++changes; }};
    }
    // The second without edits passes and every save it starts lands.
    void settle() {
        loop.advance(NotesSync::kSaveDelay);
        file.finishSaves();
    }

    VirtualMainLoop loop;
    NotesFile file;
    std::vector<std::string> shown;  // each time the file's notes replaced the ones shown
    int changes = 0;
};

TEST_F(NotesSyncTest, OpeningShowsTheFilesNotesAndWritesNothing) {
    auto sync = open("from the file");
    EXPECT_EQ(sync->notes(), "from the file");
    EXPECT_EQ(shown, std::vector<std::string>{"from the file"});
    EXPECT_FALSE(sync->isSavePending());
    loop.advance(10s);
    sync.reset();
    EXPECT_TRUE(file.requests.empty());
}

TEST_F(NotesSyncTest, EditsAreSavedOnceASecondAfterTheLastOne) {
    struct Edit {
        Duration after;  // since the edit before
        std::string notes;
    };
    struct Case {
        const char* name;
        std::vector<Edit> edits;
        std::vector<std::string> written;  // the file's notes after each save
    };
    const Case cases[] = {
        {"one edit", {{0s, "old notes and more"}}, {"old notes and more"}},
        {"a burst of typing is one save",
         {{0s, "old notes a"}, {600ms, "old notes ab"}, {999ms, "old notes abc"}},
         {"old notes abc"}},
        {"a pause of a second saves in between", {{0s, "first"}, {1s, "second"}}, {"first", "second"}},
        {"edits back to the file's notes save nothing", {{0s, "old"}, {500ms, "old notes"}}, {}},
        {"only whitespace added saves nothing", {{0s, "old notes\n\n  "}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        file = {};
        auto sync = open("old notes");
        std::vector<std::string> written;
        for (const Edit& edit : c.edits) {
            loop.advance(edit.after);
            if (!file.waiting.empty()) {
                file.finishSaves();
                written.push_back(file.notes);
            }
            sync->edited(edit.notes);
            EXPECT_TRUE(sync->isSavePending());
        }
        loop.advance(NotesSync::kSaveDelay - 1ns);
        EXPECT_TRUE(file.waiting.empty()) << "still within the second";
        EXPECT_TRUE(sync->isSavePending());
        loop.advance(1ns);
        EXPECT_FALSE(sync->isSavePending());
        if (!file.waiting.empty()) {
            file.finishSaves();
            written.push_back(file.notes);
        }
        EXPECT_EQ(written, c.written);
        EXPECT_EQ(sync->notes(), c.edits.back().notes) << "the editor keeps what was typed";
        EXPECT_EQ(shown.size(), 1u) << "saving never replaces what is shown";
        shown.clear();
    }
}

TEST_F(NotesSyncTest, EditsDuringASaveAreWrittenOverItOnceItLanded) {
    auto sync = open("start");
    sync->edited("first");
    loop.advance(1s);
    ASSERT_EQ(file.waiting.size(), 1u);
    EXPECT_EQ(file.waiting.front().expected, "start");

    sync->edited("first second");
    loop.advance(1s);
    EXPECT_EQ(file.waiting.size(), 1u) << "one save at a time";
    // The file watch reads the file while the save is on its way: before it
    // landed, and once it landed but before its outcome came back.
    sync->fileRead(std::string("start"));
    sync->fileRead(std::string("first"));
    EXPECT_FALSE(sync->conflict()) << "the save's own text is no change by another program";

    file.finishSave();
    ASSERT_EQ(file.waiting.size(), 1u) << "the later edits follow at once";
    EXPECT_EQ(file.waiting.front().expected, "first");
    EXPECT_EQ(file.waiting.front().notes, "first second");
    file.finishSave();
    EXPECT_EQ(file.notes, "first second");
    EXPECT_FALSE(sync->conflict());
    EXPECT_EQ(sync->notes(), "first second");
    EXPECT_EQ(shown.size(), 1u);
}

TEST_F(NotesSyncTest, TheFilesNotesChangingUnderUnsavedEditsAreAConflict) {
    // When the file watch reads the file another program changed.
    enum class Read { whileTyping, whileSaving, never };
    struct Case {
        const char* name;
        std::string mine;  // edited from "shared"
        Read read;
        std::optional<std::string> conflict;
    };
    const Case cases[] = {
        {"read while typing", "shared mine", Read::whileTyping, "theirs"},
        {"read while the save is on its way", "shared mine", Read::whileSaving, "theirs"},
        {"not read: the save is refused", "shared mine", Read::never, "theirs"},
        {"the same text on both sides", "theirs  \n", Read::whileTyping, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        file = {};
        auto sync = open("shared");
        sync->edited(c.mine);
        if (c.read == Read::whileSaving) loop.advance(1s);
        file.changeElsewhere("theirs");
        if (c.read != Read::never) sync->fileRead(file.notes);
        settle();
        EXPECT_EQ(sync->conflict(), c.conflict);
        EXPECT_EQ(sync->notes(), c.mine) << "the user's text stays";
        // More edits are not written while the conflict waits for the user.
        sync->edited(c.mine + "!");
        settle();
        EXPECT_EQ(file.notes, c.conflict ? "theirs" : trimmed(c.mine + "!"));
        // Reading the file again changes nothing.
        sync->fileRead(file.notes);
        EXPECT_EQ(sync->conflict().has_value(), c.conflict.has_value());
        EXPECT_EQ(shown.size(), 1u) << "the file's notes never replace unsaved edits";
        shown.clear();
    }
}

TEST_F(NotesSyncTest, NotesChangedElsewhereWithoutEditsHereAreShown) {
    auto sync = open("first");
    sync->edited("mine");
    settle();
    ASSERT_EQ(file.notes, "mine");
    file.changeElsewhere("theirs");
    sync->fileRead(file.notes);
    EXPECT_FALSE(sync->conflict());
    EXPECT_EQ(sync->notes(), "theirs");
    EXPECT_EQ(shown.back(), "theirs");
    settle();
    EXPECT_EQ(file.requests.size(), 1u) << "showing the file's notes writes nothing";
    // An unreadable file shows nothing new and keeps the notes.
    sync->fileRead(std::nullopt);
    EXPECT_EQ(sync->notes(), "theirs");
}

TEST_F(NotesSyncTest, TheUserEndsAConflictByKeepingTheirNotesOrTakingTheFiles) {
    struct Case {
        const char* name;
        bool keepMine;
        std::string shownAfter;
        std::string fileAfter;
    };
    for (const Case& c :
         {Case{"keep mine", true, "shared mine", "shared mine"}, Case{"use the file's", false, "theirs", "theirs"}}) {
        SCOPED_TRACE(c.name);
        file = {};
        auto sync = open("shared");
        sync->edited("shared mine");
        file.changeElsewhere("theirs");
        sync->fileRead(file.notes);
        ASSERT_EQ(sync->conflict(), "theirs");
        EXPECT_TRUE(sync->isSavePending());

        c.keepMine ? sync->keepMine() : sync->useFile();
        EXPECT_FALSE(sync->conflict());
        EXPECT_FALSE(sync->isSavePending()) << "the choice replaces the waiting save";
        if (c.keepMine) {
            ASSERT_EQ(file.waiting.size(), 1u) << "kept notes are written at once";
            EXPECT_EQ(file.waiting.front().expected, "theirs") << "over the notes the user saw in the conflict";
        }
        settle();
        EXPECT_EQ(sync->notes(), c.shownAfter);
        EXPECT_EQ(file.notes, c.fileAfter);
        // Once chosen, edits are saved again as usual.
        sync->edited(c.shownAfter + " later");
        settle();
        EXPECT_EQ(file.notes, c.shownAfter + " later");
        shown.clear();
    }
    // Without a conflict, neither choice does anything.
    file = {};
    auto sync = open("calm");
    sync->keepMine();
    sync->useFile();
    settle();
    EXPECT_TRUE(file.requests.empty());
    EXPECT_EQ(shown, std::vector<std::string>{"calm"});
}

TEST_F(NotesSyncTest, AFailedSaveIsShownUntilTheNextEditOrASaveThatWorks) {
    auto sync = open("notes");
    file.unwritable = true;
    sync->edited("notes, edited");
    const int before = changes;
    settle();
    EXPECT_TRUE(sync->saveFailed());
    EXPECT_GT(changes, before) << "the view is told";
    EXPECT_EQ(sync->notes(), "notes, edited");
    sync->edited("notes, edited again");
    EXPECT_FALSE(sync->saveFailed());
    settle();
    EXPECT_TRUE(sync->saveFailed());
    file.unwritable = false;
    sync->edited("notes, edited at last");
    settle();
    EXPECT_FALSE(sync->saveFailed());
    EXPECT_EQ(file.notes, "notes, edited at last");
}

TEST_F(NotesSyncTest, EditsStillUnsavedAreWrittenWhenTheSyncGoes) {
    enum class Before { nothing, typing, saving, savingThenTyping, conflict };
    struct Case {
        const char* name;
        Before before;
        std::optional<std::string> expected;  // of the save asked for on the way out, if any
        std::string fileAfter;                // once every save landed
    };
    const Case cases[] = {
        {"no edits", Before::nothing, std::nullopt, "start"},
        {"edits waiting for their second", Before::typing, "start", "start typed"},
        {"a save on its way", Before::saving, std::nullopt, "start typed"},
        {"edits after a save on its way", Before::savingThenTyping, "start typed", "start typed more"},
        {"a conflict waiting for the user", Before::conflict, std::nullopt, "theirs"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        file = {};
        auto sync = open("start");
        if (c.before != Before::nothing) sync->edited("start typed");
        if (c.before == Before::saving || c.before == Before::savingThenTyping) loop.advance(1s);
        if (c.before == Before::savingThenTyping) sync->edited("start typed more");
        if (c.before == Before::conflict) {
            file.changeElsewhere("theirs");
            sync->fileRead(file.notes);
        }
        const size_t asked = file.requests.size();
        sync.reset();
        if (c.expected) {
            ASSERT_EQ(file.requests.size(), asked + 1);
            EXPECT_EQ(file.requests.back().expected, *c.expected);
        } else {
            EXPECT_EQ(file.requests.size(), asked);
        }
        // The outcomes land after the sync is gone and reach nobody.
        const int changesBefore = changes;
        file.finishSaves();
        loop.advance(10s);
        EXPECT_EQ(file.notes, c.fileAfter);
        EXPECT_EQ(changes, changesBefore);
    }
}

TEST_F(NotesSyncTest, WithoutAFileTheNotesAreOnlyKept) {
    auto sync = std::make_unique<NotesSync>(loop, NotesSync::Save(), listener());
    sync->edited("nowhere to go");
    EXPECT_TRUE(sync->isSavePending());
    loop.advance(1s);
    EXPECT_FALSE(sync->isSavePending());
    EXPECT_EQ(sync->notes(), "nowhere to go");
    sync->edited("still nowhere");
    sync.reset();
    EXPECT_TRUE(shown.empty());
}

}  // namespace
}  // namespace quillmere::testing
