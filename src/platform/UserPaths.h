#pragma once

// Where Quillmere keeps its files, following the XDG base directories:
//   config  $XDG_CONFIG_HOME/quillmere   settings.json, corrections.json, user defaults
//   data    $XDG_DATA_HOME/quillmere     models/, transcripts/ (the default transcript folder)
//   runtime $XDG_RUNTIME_DIR/quillmere   .api-port (the config folder when unset)
//   trash   $XDG_DATA_HOME/Trash          the desktop's trash, where deleted meetings go
// QUILLMERE_HOME puts all three into that one folder, for tests and portable use.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace quillmere {

struct UserPaths {
    std::filesystem::path configDir;
    std::filesystem::path dataDir;
    std::filesystem::path runtimeDir;
    // The user's home folder: what "~" and relative folders in the settings mean.
    std::filesystem::path homeDir;
    // The user's trash ($XDG_DATA_HOME/Trash; "Trash" in QUILLMERE_HOME).
    std::filesystem::path trashDir;

    std::filesystem::path settingsFile() const { return configDir / "settings.json"; }
    std::filesystem::path correctionsFile() const { return configDir / "corrections.json"; }
    std::filesystem::path userDefaultsFile() const { return configDir / "user-defaults.json"; }
    std::filesystem::path modelsDir() const { return dataDir / "models"; }
    // The language models that write summaries (GGUF files).
    std::filesystem::path summaryModelsDir() const { return dataDir / "summary-models"; }
    std::filesystem::path defaultTranscriptsDir() const { return dataDir / "transcripts"; }
    std::filesystem::path apiPortFile() const { return runtimeDir / ".api-port"; }

    using Environment = std::function<std::optional<std::string>(const std::string&)>;
    // Resolves the folders from environment variables (the process environment by default).
    static UserPaths fromEnvironment(const Environment& environment = processEnvironment);
    // Everything in one folder.
    static UserPaths underHome(const std::filesystem::path& home);
    static std::optional<std::string> processEnvironment(const std::string& name);
    // $HOME, else the account's home folder.
    static std::filesystem::path userHome(const Environment& environment = processEnvironment);
};

}  // namespace quillmere
