/*
 * Converts between dates and text through ICU. A formatter stores its settings and builds the ICU
 * object from them at the first conversion; each setter discards that object, and one mutex covers
 * both setters and conversions. Time zones are held as names and become ICU zones when the format
 * is built. Dates are in seconds here and in milliseconds in ICU, so each direction scales by
 * 1000.
 */
#include "platform/services/date_format.h"

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include "platform/runtime/binding.h"

namespace platform::services {

using runtime::ClassBuilder;

namespace {

icu::UnicodeString unicode(const std::string& text) { return icu::UnicodeString::fromUTF8(text); }

std::string utf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

// ICU's unknown zone is "Etc/Unknown"; a name it does not know comes back as that.
bool known_zone(const icu::TimeZone& zone) {
    icu::UnicodeString id;
    zone.getID(id);
    return id != icu::UnicodeString(u"Etc/Unknown");
}

icu::DateFormat::EStyle icu_style(NSDateFormatterStyle style) {
    switch (style) {
        case NSDateFormatterShortStyle: return icu::DateFormat::kShort;
        case NSDateFormatterMediumStyle: return icu::DateFormat::kMedium;
        case NSDateFormatterLongStyle: return icu::DateFormat::kLong;
        case NSDateFormatterFullStyle: return icu::DateFormat::kFull;
        // No style leaves that half out, so a short date style without a time style gives the date
        // alone. Numbers outside the enumeration land here as well.
        default: return icu::DateFormat::kNone;
    }
}

std::optional<platform::Date> strict_parse(icu::DateFormat& format, const std::string& text) {
    icu::UnicodeString input = unicode(text);
    icu::ParsePosition position(0);
    UDate when = format.parse(input, position);
    // ICU accepts a matching prefix and reports where it stopped, so the end must be checked too.
    // "2015-06-01 14:05:09 -0500x" stops at 25 of 26 units and is refused. An error index of -1
    // means no error.
    if (position.getErrorIndex() >= 0 || position.getIndex() != input.length()) return std::nullopt;
    // The stamp 2015-06-01 14:05:09 -0500 arrives as 1433185509000 and leaves as 1433185509.0.
    // Dividing by a floating-point number keeps fractions of a second.
    return platform::Date{when / 1000.0};
}

}  // namespace

// ---------------------------------------------------------------- NSTimeZone

const runtime::Class& NSTimeZone::runtime_class() {
    static const runtime::Class& cls =
        ClassBuilder<NSTimeZone>("NSTimeZone", runtime::Object::runtime_class())
            .class_method("timeZoneWithName:", [](const runtime::Class&, std::string name) { return timeZoneWithName(name); })
            .class_method("timeZoneWithAbbreviation:",
                          [](const runtime::Class&, std::string abbreviation) { return timeZoneWithAbbreviation(abbreviation); })
            .class_method("localTimeZone", [](const runtime::Class&) { return localTimeZone(); })
            .method("name", &NSTimeZone::name)
            .build();
    return cls;
}

std::shared_ptr<NSTimeZone> NSTimeZone::timeZoneWithName(const std::string& name) {
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(unicode(name)));
    if (!zone || !known_zone(*zone)) return nullptr;
    // Keeps the name as it was asked for, not an ID from ICU; format() later creates the same zone
    // from it again.
    return std::make_shared<NSTimeZone>(name);
}

std::shared_ptr<NSTimeZone> NSTimeZone::timeZoneWithAbbreviation(const std::string& abbreviation) {
    if (abbreviation == "UTC" || abbreviation == "GMT") return std::make_shared<NSTimeZone>(abbreviation);
    // Other abbreviations are found only when they are themselves zone IDs, as "CET" is.
    return timeZoneWithName(abbreviation);
}

std::shared_ptr<NSTimeZone> NSTimeZone::localTimeZone() {
    // Detects the zone afresh, where ICU's default zone would be a cached one.
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::detectHostTimeZone());
    icu::UnicodeString id;
    if (zone) zone->getID(id);
    return std::make_shared<NSTimeZone>(id.isEmpty() ? std::string("UTC") : utf8(id));
}

// ---------------------------------------------------------------- NSDateFormatter

const runtime::Class& NSDateFormatter::runtime_class() {
    static const runtime::Class& cls =
        ClassBuilder<NSDateFormatter>("NSDateFormatter", runtime::Object::runtime_class())
            .property("dateStyle", &NSDateFormatter::dateStyle, &NSDateFormatter::setDateStyle)
            .property("timeStyle", &NSDateFormatter::timeStyle, &NSDateFormatter::setTimeStyle)
            .property("dateFormat", &NSDateFormatter::dateFormat, &NSDateFormatter::setDateFormat)
            .property("locale", &NSDateFormatter::locale, &NSDateFormatter::setLocale)
            .property("timeZone", &NSDateFormatter::timeZone, &NSDateFormatter::setTimeZone)
            .method("stringFromDate:", [](NSDateFormatter& f, const Value& date) { return f.stringFromDate(date.as_date()); })
            .method("dateFromString:",
                    [](NSDateFormatter& f, std::string text) -> Value {
                        auto date = f.dateFromString(text);
                        return date ? Value(*date) : Value();
                    })
            .build();
    return cls;
}

// Constructor and destructor are defined here because the header only forward-declares
// icu::DateFormat, and destroying the unique_ptr needs the complete type.
NSDateFormatter::NSDateFormatter() = default;
NSDateFormatter::~NSDateFormatter() = default;

// The caller must hold mutex_. Locking it here again would deadlock, since std::mutex is not
// recursive.
void NSDateFormatter::reset() { format_.reset(); }

void NSDateFormatter::setDateStyle(NSDateFormatterStyle style) {
    std::lock_guard lock(mutex_);
    date_style_ = style;
    // A pattern wins over styles in format(), so it has to go for the new style to take effect:
    // the last of the two to be set counts.
    pattern_.clear();
    reset();
}

void NSDateFormatter::setTimeStyle(NSDateFormatterStyle style) {
    std::lock_guard lock(mutex_);
    time_style_ = style;
    pattern_.clear();
    reset();
}

void NSDateFormatter::setDateFormat(std::string pattern) {
    std::lock_guard lock(mutex_);
    // The styles are kept, so setting an empty pattern brings them back into use.
    pattern_ = std::move(pattern);
    reset();
}

void NSDateFormatter::setLocale(std::shared_ptr<NSLocale> locale) {
    std::lock_guard lock(mutex_);
    locale_ = std::move(locale);
    reset();
}

void NSDateFormatter::setTimeZone(std::shared_ptr<NSTimeZone> zone) {
    std::lock_guard lock(mutex_);
    time_zone_ = std::move(zone);
    reset();
}

// The caller must hold mutex_ for as long as it uses the result, since a setter on another thread
// would destroy the object.
icu::DateFormat* NSDateFormatter::format() const {
    if (format_) return format_.get();
    if (pattern_.empty() && date_style_ == NSDateFormatterNoStyle && time_style_ == NSDateFormatterNoStyle) return nullptr;
    // The current locale is read when the format is built; a later change of the environment shows
    // only after a setter has reset it.
    std::string identifier = (locale_ ? locale_ : NSLocale::currentLocale())->localeIdentifier();
    icu::Locale locale = icu::Locale::createCanonical(identifier.c_str());
    UErrorCode status = U_ZERO_ERROR;
    if (!pattern_.empty()) format_ = std::make_unique<icu::SimpleDateFormat>(unicode(pattern_), locale, status);
    else format_.reset(icu::DateFormat::createDateTimeInstance(icu_style(date_style_), icu_style(time_style_), locale));
    // Both tests are needed: the pattern constructor reports failure through status, the style
    // factory by returning null.
    if (U_FAILURE(status) || !format_) {
        // A failed pattern still leaves an object behind. If it stayed, the next call would take
        // it for a finished format and return it.
        format_.reset();
        return nullptr;
    }
    // Lenient parsing would roll 2015-02-30 over to 2 March; strict parsing refuses it.
    format_->setLenient(false);
    std::unique_ptr<icu::TimeZone> zone;
    if (time_zone_) zone.reset(icu::TimeZone::createTimeZone(unicode(time_zone_->name())));
    else zone.reset(icu::TimeZone::detectHostTimeZone());
    // adoptTimeZone takes ownership, hence the release.
    if (zone) format_->adoptTimeZone(zone.release());
    return format_.get();
}

std::string NSDateFormatter::stringFromDate(platform::Date date) const {
    std::lock_guard lock(mutex_);
    icu::DateFormat* f = format();
    if (!f) return {};
    icu::UnicodeString out;
    f->format(date.seconds * 1000.0, out);
    return utf8(out);
}

std::optional<platform::Date> NSDateFormatter::dateFromString(const std::string& text) const {
    std::lock_guard lock(mutex_);
    icu::DateFormat* f = format();
    if (!f) return std::nullopt;
    return strict_parse(*f, text);
}

std::optional<platform::Date> parse_agent_timestamp(const std::string& text) {
    // One formatter per thread, built on that thread's first call, so the pattern is not set up
    // for each stamp and threads do not wait on one mutex.
    thread_local std::shared_ptr<NSDateFormatter> formatter = [] {
        auto f = std::make_shared<NSDateFormatter>();
        // A fixed locale keeps the user's own settings from affecting how data is read.
        f->setLocale(NSLocale::localeWithLocaleIdentifier("en_US_POSIX"));
        // Z takes the offset from the text, so 14:05:09 -0500 reads as 19:05:09 UTC whatever the
        // host's zone.
        f->setDateFormat("yyyy-MM-dd HH:mm:ss Z");
        return f;
    }();
    return formatter->dateFromString(text);
}

}  // namespace platform::services
