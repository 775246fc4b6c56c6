/*
 * Turns results into output lines and command-line texts into checked numbers. Both JSON kinds go
 * through one print template, and both number readers through one strict parser that reports
 * failure as a bool, which the public functions turn into a UsageError naming the option.
 */
#include "BenchOutput.h"

#include <charconv>
#include <cmath>
#include <iostream>

#include "core/NamingScheme.h"
#include "core/UnicodeText.h"

namespace fildor::bench {
namespace {

template <class Json>
void print(const Json& line) {
    std::cout << line.dump(-1, ' ', false, Json::error_handler_t::replace) << std::endl;
}

template <class Number>
bool parseWhole(const std::string& text, Number& value) {
    const char* end = text.data() + text.size();
    // from_chars skips no leading blanks and stops at the first character that does not fit, so
    // "12x" leaves `stop` before `end` and is refused.
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    return error == std::errc() && stop == end && !text.empty();
}

}  // namespace

void printLine(const nlohmann::json& line) { print(line); }
void printOrderedLine(const nlohmann::ordered_json& line) { print(line); }

int wholeNumber(const std::string& text, const std::string& option, int minimum) {
    int value = 0;
    if (!parseWhole(text, value) || value < minimum) {
        throw UsageError(option + " needs a whole number from " + std::to_string(minimum) + " on, not \"" + text + "\"");
    }
    return value;
}

double decimalNumber(const std::string& text, const std::string& option) {
    double value = 0;
    // from_chars also reads "inf" and "nan", hence the extra test.
    if (!parseWhole(text, value) || !std::isfinite(value)) {
        throw UsageError(option + " needs a number, not \"" + text + "\"");
    }
    return value;
}

nlohmann::json fieldsJson(const DocFields& fields) {
    nlohmann::json json = toJson(fields);
    if (fields.datum) {
        icu::UnicodeString formatted;
        // The date's tick count is passed as ICU's UDate, which counts milliseconds since 1970.
        NamingScheme::formatter("yyyy-MM-dd")
            ->format(static_cast<UDate>(fields.datum->time_since_epoch().count()), formatted);
        json["datum"] = text::toUtf8(formatted);
    } else {
        json["datum"] = nullptr;
    }
    return json;
}

}  // namespace fildor::bench
