#pragma once
// A spoken German sentence from dictation, read as one command for the review card: a new name,
// a target folder, a recipient, open, or file now. A fixed set of phrases; anything else is a name.

#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace fildor {

class VoiceCommand {
public:
    enum class Kind { rename, move, mail, open, file };

    // The new file name, in the case in which it was spoken.
    static VoiceCommand rename(std::string name) { return VoiceCommand(Kind::rename, std::move(name)); }
    // Words that name the target folder.
    static VoiceCommand move(std::string folderQuery) { return VoiceCommand(Kind::move, std::move(folderQuery)); }
    // A recipient query; absent when the user only asked to send the document.
    static VoiceCommand mail(std::optional<std::string> recipient = std::nullopt) {
        return VoiceCommand(Kind::mail, std::move(recipient));
    }
    static VoiceCommand open() { return VoiceCommand(Kind::open, std::nullopt); }
    static VoiceCommand file() { return VoiceCommand(Kind::file, std::nullopt); }

    // Reads any text (UTF-8, possibly empty); never fails. Letter case, canonically equivalent
    // spellings (precomposed or decomposed umlauts) and punctuation at the ends do not matter;
    // payloads keep their spoken case and come back in NFC.
    static VoiceCommand parse(std::string_view spoken);

    Kind kind() const { return kind_; }
    // Present for rename and move, optional for mail, absent for open and file.
    const std::optional<std::string>& payload() const { return payload_; }

    // Same case and equal payloads; a mail without payload differs from a mail with "".
    bool operator==(const VoiceCommand&) const = default;

private:
    VoiceCommand(Kind kind, std::optional<std::string> payload) : kind_(kind), payload_(std::move(payload)) {}

    Kind kind_;
    std::optional<std::string> payload_;
};

std::ostream& operator<<(std::ostream& out, const VoiceCommand& command);

}  // namespace fildor
