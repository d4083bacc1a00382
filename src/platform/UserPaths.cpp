#include "platform/UserPaths.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace quillmere {

namespace {
constexpr const char* kAppFolder = "quillmere";

std::filesystem::path homeFolder(const UserPaths::Environment& environment) {
    if (auto home = environment("HOME"); home && !home->empty()) return *home;
    if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr) {
        return entry->pw_dir;
    }
    return std::filesystem::temp_directory_path();
}

// XDG says relative values are invalid and must be ignored.
std::optional<std::filesystem::path> absoluteVariable(const UserPaths::Environment& environment, const char* name) {
    auto value = environment(name);
    if (!value || value->empty()) return std::nullopt;
    std::filesystem::path path(*value);
    if (!path.is_absolute()) return std::nullopt;
    return path;
}
}  // namespace

std::optional<std::string> UserPaths::processEnvironment(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

std::filesystem::path UserPaths::userHome(const Environment& environment) { return homeFolder(environment); }

UserPaths UserPaths::underHome(const std::filesystem::path& home) {
    return UserPaths{home, home, home, home, home / "Trash"};
}

UserPaths UserPaths::fromEnvironment(const Environment& environment) {
    const auto userHome = homeFolder(environment);
    if (auto home = environment("QUILLMERE_HOME"); home && !home->empty()) {
        UserPaths paths = underHome(std::filesystem::absolute(*home));
        paths.homeDir = userHome;  // "~" still means the user's home
        return paths;
    }
    UserPaths paths;
    paths.homeDir = userHome;
    paths.configDir = absoluteVariable(environment, "XDG_CONFIG_HOME").value_or(userHome / ".config") / kAppFolder;
    const auto dataHome = absoluteVariable(environment, "XDG_DATA_HOME").value_or(userHome / ".local" / "share");
    paths.dataDir = dataHome / kAppFolder;
    paths.trashDir = dataHome / "Trash";
    if (auto runtime = absoluteVariable(environment, "XDG_RUNTIME_DIR")) {
        paths.runtimeDir = *runtime / kAppFolder;
    } else {
        paths.runtimeDir = paths.configDir;
    }
    return paths;
}

}  // namespace quillmere
