#include "settings/UserDefaults.h"

#include "platform/FileSystem.h"
#include "platform/Log.h"

namespace quillmere {

namespace {
const Logger& configLog() {
    static const Logger log("Config");
    return log;
}
}  // namespace

UserDefaults::UserDefaults(std::filesystem::path file) : file_(std::move(file)) {
    std::error_code error;
    if (!std::filesystem::exists(file_, error)) return;
    auto text = readFile(file_);
    if (text) {
        auto parsed = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
        if (!parsed.is_discarded() && parsed.is_object()) {
            values_ = std::move(parsed);
            return;
        }
    }
    configLog().error("Could not read user defaults at {}; starting empty", file_.string());
    if (auto moved = moveAside(file_, "corrupt")) {
        configLog().error("Moved unreadable user defaults aside to {}", moved->string());
    }
}

bool UserDefaults::contains(const std::string& key) const {
    auto found = values_.find(key);
    return found != values_.end() && !found->is_null();
}

std::optional<std::string> UserDefaults::string(const std::string& key) const {
    auto found = values_.find(key);
    if (found == values_.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

std::optional<bool> UserDefaults::boolean(const std::string& key) const {
    auto found = values_.find(key);
    if (found == values_.end() || !found->is_boolean()) return std::nullopt;
    return found->get<bool>();
}

std::optional<std::int64_t> UserDefaults::integer(const std::string& key) const {
    auto found = values_.find(key);
    if (found == values_.end() || !found->is_number_integer()) return std::nullopt;
    return found->get<std::int64_t>();
}

std::optional<nlohmann::json> UserDefaults::object(const std::string& key) const {
    const auto found = values_.find(key);
    if (found == values_.end() || !found->is_object()) return std::nullopt;
    return *found;
}

bool UserDefaults::set(const std::string& key, nlohmann::json value) {
    values_[key] = std::move(value);
    return write();
}

bool UserDefaults::remove(std::initializer_list<std::string_view> keys) {
    for (auto key : keys) values_.erase(std::string(key));
    return write();
}

bool UserDefaults::write() {
    ensureDirectoryExists(file_.parent_path());
    auto written =
        writeFileAtomically(file_, values_.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n",
                            AtomicWriteOptions::privateFile());
    if (!written) {
        configLog().error("Could not write user defaults: {}", written.error());
        return false;
    }
    return true;
}

}  // namespace quillmere
