/*
 * Carries a store write between three forms: a variant in memory, a call on the store, and a line
 * of JSON. Applying, measuring and serialising visit the variant with one lambda per alternative;
 * parsing goes the other way and picks the alternative from the line's "write" tag. That tag and
 * the key names are spelled out separately in toLine and fromLine, so the two have to change
 * together. No state is kept between calls, and a malformed line gives an absent result instead of
 * a JSON exception.
 */
#include "core/StoreWrite.h"

#include <nlohmann/json.hpp>

namespace fildor {
namespace {

using nlohmann::json;

// Merges the lambdas given to std::visit into one callable by inheriting the call operator of
// each. A visit compiles only when every alternative is accepted, so a new kind of write without
// its lambda is a compile error.
template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
// Deduces the lambda types from the braced arguments, since they have no names to write out.
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

// Times as milliseconds since the epoch: exact, unlike the store's text form at its edges.
long long millis(Date date) { return date.time_since_epoch().count(); }
// A string or null here throws json's type error, which fromLine catches.
Date fromMillis(const json& value) { return Date(std::chrono::milliseconds(value.get<long long>())); }

// An absent date is written as null rather than left out, because fromLine looks keys up with at()
// and refuses a line that lacks one.
json optionalDate(const std::optional<Date>& date) { return date ? json(millis(*date)) : json(nullptr); }
std::optional<Date> readOptionalDate(const json& value) {
    if (value.is_null()) return std::nullopt;
    return fromMillis(value);
}

template <class T>
json optionalNumber(const std::optional<T>& number) {
    return number ? json(*number) : json(nullptr);
}

}  // namespace

bool StoreWrite::applyTo(Store& store) const {
    return std::visit(
        Overloaded{
            [&](const Filing& w) {
                // The address stays absent: a filing has no field for one, and recipients travel
                // as writes of their own.
                return store.recordFiling(w.firma, w.typ, w.folder, w.suggested, w.finalName, std::nullopt, w.filedAt);
            },
            [&](const Recipient& w) { return store.recordRecipient(w.firma, w.email, w.at); },
            [&](const Note& w) { return store.noteUnindexed(w.pending); },
            [&](const Entry& w) {
                return store.index(w.fileID, w.path, w.text, w.firma, w.typ, w.datum, w.embedding);
            },
            [&](const PathUpdate& w) { return store.updatePath(w.fileID, w.path); },
            [&](const NoteDropped& w) { return store.forgetUnindexed(w.fileID); },
        },
        what);
}

// Adds up lengths in use, not reserved capacity. Dates and numbers are left out, since they lie
// within the object itself.
std::size_t StoreWrite::bytes() const {
    return std::visit(
        Overloaded{
            [](const Filing& w) {
                return w.firma.size() + w.typ.size() + w.folder.size() + w.suggested.size() + w.finalName.size();
            },
            [](const Recipient& w) { return w.firma.size() + w.email.size(); },
            [](const Note& w) {
                const PendingIndex& p = w.pending;
                return p.fileID.size() + p.path.size() + p.text.size() + p.firma.size() + p.typ.size() +
                       p.betreff.size();
            },
            [](const Entry& w) {
                // A vector of 512 floats adds 2048 bytes, an absent one nothing.
                return w.fileID.size() + w.path.size() + w.text.size() + w.firma.size() + w.typ.size() +
                       (w.embedding ? w.embedding->size() * sizeof(float) : 0);
            },
            [](const PathUpdate& w) { return w.fileID.size() + w.path.size(); },
            [](const NoteDropped& w) { return w.fileID.size(); },
        },
        what);
}

bool StoreWrite::lasting() const { return !std::holds_alternative<Entry>(what); }

// JSON escapes a line break inside a text, and the indent of -1 turns pretty-printing off, so the
// result stays on one line whatever the texts hold.
std::string StoreWrite::toLine() const {
    const json line = std::visit(
        Overloaded{
            [](const Filing& w) {
                return json{{"write", "filing"},     {"firma", w.firma},         {"typ", w.typ},
                            {"folder", w.folder},    {"suggested", w.suggested}, {"final", w.finalName},
                            {"filedAt", millis(w.filedAt)}};
            },
            [](const Recipient& w) {
                return json{{"write", "recipient"}, {"firma", w.firma}, {"email", w.email}, {"at", millis(w.at)}};
            },
            [](const Note& w) {
                const PendingIndex& p = w.pending;
                return json{{"write", "note"},          {"fileID", p.fileID},
                            {"path", p.path},           {"text", p.text},
                            {"firma", p.firma},         {"typ", p.typ},
                            {"betreff", p.betreff},     {"datum", optionalDate(p.datum)},
                            {"size", optionalNumber(p.size)}, {"modifiedNs", optionalNumber(p.modifiedNs)}};
            },
            [](const Entry& w) {
                return json{{"write", "entry"}, {"fileID", w.fileID}, {"path", w.path},  {"text", w.text},
                            {"firma", w.firma}, {"typ", w.typ},       {"datum", optionalDate(w.datum)},
                            {"embedding", w.embedding ? json(*w.embedding) : json(nullptr)}};
            },
            [](const PathUpdate& w) { return json{{"write", "path"}, {"fileID", w.fileID}, {"path", w.path}}; },
            [](const NoteDropped& w) { return json{{"write", "noteDropped"}, {"fileID", w.fileID}}; },
        },
        what);
    // A text cut inside a character (a broken PDF text layer) must not cost the whole write.
    return line.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Broken syntax, a missing key and a value of the wrong type all throw a json::exception and end
// at the last return. Keys that are not asked for are ignored.
std::optional<StoreWrite> StoreWrite::fromLine(std::string_view text) {
    try {
        const json line = json::parse(text);
        const std::string kind = line.at("write").get<std::string>();
        if (kind == "filing") {
            // The values are matched to the members by position, and the first five are all
            // strings: a changed order in the struct would still compile but swap them.
            return StoreWrite{Filing{line.at("firma"), line.at("typ"), line.at("folder"), line.at("suggested"),
                                     line.at("final"), fromMillis(line.at("filedAt"))}};
        }
        if (kind == "recipient")
            return StoreWrite{Recipient{line.at("firma"), line.at("email"), fromMillis(line.at("at"))}};
        if (kind == "note") {
            PendingIndex pending{line.at("fileID"), line.at("path"), line.at("text"), line.at("firma"),
                                 line.at("typ"),    line.at("betreff"), readOptionalDate(line.at("datum"))};
            // Null has to be tested first, since reading it as a number would throw and lose the
            // whole note.
            if (!line.at("size").is_null()) pending.size = line.at("size").get<std::int64_t>();
            if (!line.at("modifiedNs").is_null()) pending.modifiedNs = line.at("modifiedNs").get<std::int64_t>();
            return StoreWrite{Note{std::move(pending)}};
        }
        if (kind == "entry") {
            Entry entry{line.at("fileID"), line.at("path"), line.at("text"), line.at("firma"), line.at("typ"),
                        readOptionalDate(line.at("datum")), std::nullopt};
            // Each finite float widens to JSON's double without loss, so the vector comes back
            // with the values it had.
            if (!line.at("embedding").is_null()) entry.embedding = line.at("embedding").get<std::vector<float>>();
            return StoreWrite{std::move(entry)};
        }
        if (kind == "path") return StoreWrite{PathUpdate{line.at("fileID"), line.at("path")}};
        if (kind == "noteDropped") return StoreWrite{NoteDropped{line.at("fileID")}};
    } catch (const json::exception&) {
    }
    // Also reached by valid JSON whose tag names no known write.
    return std::nullopt;
}

}  // namespace fildor
