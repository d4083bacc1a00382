#include "model/DateFormatters.h"

#include "model/DateTimeText.h"

#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <mutex>

namespace quillmere {

namespace {

// "de_DE.UTF-8@euro" -> "de_DE"; "C" and "POSIX" -> the POSIX variant of English.
std::string icuLocaleName(std::string_view posixName) {
    std::string name(posixName.substr(0, posixName.find_first_of(".@")));
    if (name.empty() || name == "C" || name == "POSIX") return "en_US_POSIX";
    return name;
}

std::unique_ptr<icu::TimeZone> makeTimeZone(std::string_view name) {
    if (!name.empty() && name.front() == ':') name.remove_prefix(1);
    if (!name.empty()) {
        std::unique_ptr<icu::TimeZone> zone(
            icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), name.size()))));
        if (zone && *zone != icu::TimeZone::getUnknown()) return zone;
    }
    return std::unique_ptr<icu::TimeZone>(icu::TimeZone::detectHostTimeZone());
}

icu::UnicodeString bestPattern(icu::DateTimePatternGenerator& generator, const char* skeleton) {
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString pattern = generator.getBestPattern(icu::UnicodeString(skeleton), status);
    if (U_FAILURE(status)) return icu::UnicodeString(skeleton);
    // Recent CLDR puts a narrow no-break space before the day period; keep the
    // plain space people type and other programs expect ("2:30 PM").
    pattern.findAndReplace(icu::UnicodeString(static_cast<UChar>(0x202F)), icu::UnicodeString(" "));
    return pattern;
}

std::unique_ptr<icu::SimpleDateFormat> makeFormat(const icu::UnicodeString& pattern, const icu::Locale& locale,
                                                  const icu::TimeZone& zone) {
    UErrorCode status = U_ZERO_ERROR;
    auto format = std::make_unique<icu::SimpleDateFormat>(pattern, locale, status);
    if (U_FAILURE(status)) {
        status = U_ZERO_ERROR;
        format = std::make_unique<icu::SimpleDateFormat>(pattern, icu::Locale("en_US_POSIX"), status);
    }
    format->setTimeZone(zone);
    return format;
}

}  // namespace

struct DateFormatters::Impl {
    icu::Locale locale;
    std::unique_ptr<icu::TimeZone> zone;
    std::unique_ptr<icu::SimpleDateFormat> shortDate;
    std::unique_ptr<icu::SimpleDateFormat> shortDateTime;
    std::unique_ptr<icu::SimpleDateFormat> timeOnly;
    std::unique_ptr<icu::SimpleDateFormat> fileTimestamp;
    // ICU formatters keep a working calendar inside, so one format at a time.
    mutable std::mutex mutex;

    std::string format(const icu::SimpleDateFormat& formatter, DateTime time) const {
        const auto millis = std::chrono::floor<std::chrono::milliseconds>(time.time_since_epoch()).count();
        icu::UnicodeString text;
        {
            std::lock_guard lock(mutex);
            formatter.format(static_cast<UDate>(millis), text);
        }
        std::string out;
        text.toUTF8String(out);
        return out;
    }
};

DateFormatters::DateFormatters(std::string_view localeName, std::string_view timeZoneName)
    : impl_(std::make_unique<Impl>()) {
    impl_->locale = icu::Locale(icuLocaleName(localeName).c_str());
    if (impl_->locale.isBogus()) impl_->locale = icu::Locale("en_US_POSIX");
    impl_->zone = makeTimeZone(timeZoneName);

    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::DateTimePatternGenerator> generator(
        icu::DateTimePatternGenerator::createInstance(impl_->locale, status));
    if (U_FAILURE(status)) {
        impl_->locale = icu::Locale("en_US_POSIX");
        status = U_ZERO_ERROR;
        generator.reset(icu::DateTimePatternGenerator::createInstance(impl_->locale, status));
    }
    // Skeletons name the fields; the generator orders and punctuates them the
    // locale's way ("j" is the locale's preferred 12- or 24-hour clock).
    const icu::UnicodeString dayPattern = generator ? bestPattern(*generator, "MMMd") : "MMM d";
    const icu::UnicodeString dayTimePattern = generator ? bestPattern(*generator, "MMMdjmm") : "MMM d, h:mm a";
    const icu::UnicodeString timePattern = generator ? bestPattern(*generator, "jmm") : "h:mm a";
    impl_->shortDate = makeFormat(dayPattern, impl_->locale, *impl_->zone);
    impl_->shortDateTime = makeFormat(dayTimePattern, impl_->locale, *impl_->zone);
    impl_->timeOnly = makeFormat(timePattern, impl_->locale, *impl_->zone);

    // File names: fixed digits and the Gregorian calendar in every locale.
    impl_->fileTimestamp = makeFormat("yyyy-MM-dd HHmm", icu::Locale("en_US_POSIX"), *impl_->zone);
}

DateFormatters::~DateFormatters() = default;
DateFormatters::DateFormatters(DateFormatters&&) noexcept = default;
DateFormatters& DateFormatters::operator=(DateFormatters&&) noexcept = default;

DateFormatters DateFormatters::fromEnvironment(const UserPaths::Environment& environment) {
    std::string locale;
    for (const char* variable : {"LC_ALL", "LC_TIME", "LANG"}) {
        if (auto value = environment(variable); value && !value->empty()) {
            locale = *value;
            break;
        }
    }
    return DateFormatters(locale, environment("TZ").value_or(""));
}

std::string DateFormatters::shortDate(DateTime time) const { return impl_->format(*impl_->shortDate, time); }
std::string DateFormatters::shortDateTime(DateTime time) const { return impl_->format(*impl_->shortDateTime, time); }
std::string DateFormatters::timeOnly(DateTime time) const { return impl_->format(*impl_->timeOnly, time); }
std::string DateFormatters::fileTimestamp(DateTime time) const { return impl_->format(*impl_->fileTimestamp, time); }
std::string DateFormatters::iso8601(DateTime time) const { return formatISO8601(time); }
std::string DateFormatters::iso8601WithFractional(DateTime time) const { return formatISO8601WithFractional(time); }

std::string DateFormatters::localeName() const { return impl_->locale.getName(); }

std::string DateFormatters::timeZoneName() const {
    icu::UnicodeString id;
    impl_->zone->getID(id);
    std::string out;
    id.toUTF8String(out);
    return out;
}

}  // namespace quillmere
