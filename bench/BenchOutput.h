#pragma once
// What every subcommand shares: JSON lines that survive any file name, strict numbers from the
// command line, and the fields in the one printed form.

#include <filesystem>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "core/DocFields.h"

namespace fildor::bench {

// A command line that cannot be used; main prints its message as an error line and exits with 2.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One JSON object per line, flushed. Texts that are not UTF-8 (a file or folder name may be any
// bytes) are printed with replacement characters instead of ending the program.
void printLine(const nlohmann::json& line);
void printOrderedLine(const nlohmann::ordered_json& line);

// The whole of `text` as a whole number from `minimum` on; anything else is a UsageError that
// names the option.
int wholeNumber(const std::string& text, const std::string& option, int minimum = 0);
// The whole of `text` as a number; anything else is a UsageError.
double decimalNumber(const std::string& text, const std::string& option);

// The fields' keyed form, with the date as the day it names ("yyyy-MM-dd", null without one).
nlohmann::json fieldsJson(const DocFields& fields);

}  // namespace fildor::bench
