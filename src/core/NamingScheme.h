#pragma once
// The user's rule for turning a document's fields into a file name.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <unicode/smpdtfmt.h>

#include "core/Casing.h"
#include "core/DocFields.h"
#include "core/NamePart.h"

namespace fildor {

struct NamingScheme {
    std::vector<NamePart> parts{NamePart::datum, NamePart::firma, NamePart::typ, NamePart::betreff};
    std::string separator = " ";
    std::string dateFormat = "yyyy-MM-dd";
    std::string prefix;
    std::string suffix;
    Casing casing = Casing::asIs;

    bool operator==(const NamingScheme&) const = default;

    static const NamingScheme& standard();

    // The file name for `fields`, without extension, sanitised and never empty.
    std::string render(const DocFields& fields) const;

    // A new date formatter for "de_DE", the given pattern, the current time zone and the
    // Gregorian calendar; never null (an unusable pattern formats as the empty text).
    static std::unique_ptr<icu::SimpleDateFormat> formatter(const std::string& pattern);

    // The stored form: an object with exactly the six keys.
    std::string toJson() const;
    // Strict reading: every key present with the right type and exact raw values, else nothing.
    static std::optional<NamingScheme> fromJson(std::string_view json);
};

}  // namespace fildor
