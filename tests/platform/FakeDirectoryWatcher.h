#pragma once

// A directory watcher that tests drive by hand: it remembers which folders are
// watched and delivers changes on the caller's thread.

#include "platform/DirectoryWatcher.h"

#include <map>
#include <memory>
#include <optional>

namespace quillmere {

class FakeDirectoryWatcher final : public DirectoryWatcher {
public:
    Result<std::unique_ptr<DirectoryWatch>, SystemError> watch(const std::filesystem::path& folder,
                                                               Handler changed) override {
        if (refuseWith) return fail(SystemError{*refuseWith});
        const int id = nextId_++;
        (*watches_)[id] = Entry{folder, std::move(changed)};
        return std::unique_ptr<DirectoryWatch>(std::make_unique<Watch>(watches_, id));
    }

    // The folders watched now, oldest watch first.
    std::vector<std::filesystem::path> watchedFolders() const {
        std::vector<std::filesystem::path> folders;
        for (const auto& [id, entry] : *watches_) folders.push_back(entry.folder);
        return folders;
    }

    // Tells every watch of `folder` about `changes`.
    void deliver(const std::filesystem::path& folder, const DirectoryChanges& changes) {
        const auto snapshot = *watches_;
        for (const auto& [id, entry] : snapshot) {
            if (entry.folder == folder && watches_->count(id) != 0) entry.changed(changes);
        }
    }
    void deliverNames(const std::filesystem::path& folder, std::vector<std::string> names) {
        DirectoryChanges changes;
        changes.names = std::move(names);
        deliver(folder, changes);
    }

    // errno for the next watches: they fail.
    std::optional<int> refuseWith;

private:
    struct Entry {
        std::filesystem::path folder;
        Handler changed;
    };
    using Watches = std::map<int, Entry>;

    class Watch final : public DirectoryWatch {
    public:
        Watch(std::shared_ptr<Watches> watches, int id) : watches_(std::move(watches)), id_(id) {}
        ~Watch() override { watches_->erase(id_); }
        Watch(const Watch&) = delete;
        Watch& operator=(const Watch&) = delete;

    private:
        std::shared_ptr<Watches> watches_;
        int id_;
    };

    std::shared_ptr<Watches> watches_ = std::make_shared<Watches>();
    int nextId_ = 1;
};

}  // namespace quillmere
