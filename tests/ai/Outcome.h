#pragma once
// Names how a call ended, so that tables of cases can compare one short text per row:
// "ok", "decode" (AnalysisDecodeError), or "domain:code" of an AppError.

#include <string>

#include "ai/AnalysisJSON.h"
#include "core/AppError.h"

namespace fildor::testing {

template <class Call>
std::string outcomeOf(Call&& call) {
    try {
        call();
        return "ok";
    } catch (const AppError& error) {
        return error.domain() + ":" + std::to_string(error.code());
    } catch (const AnalysisDecodeError&) {
        return "decode";
    }
}

template <class Call>
AppError appErrorOf(Call&& call) {
    try {
        call();
    } catch (const AppError& error) {
        return error;
    }
    return AppError("none", 0, "no error");
}

}  // namespace fildor::testing
