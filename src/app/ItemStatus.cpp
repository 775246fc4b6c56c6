/*
 * Gives each stage its fixed progress share and German label; the stream operator reuses that
 * label and appends the new path for a filed item.
 */
#include "app/ItemStatus.h"

namespace fildor {

double ItemStatus::progress() const {
    switch (kind_) {
        case Kind::queued: return 0.05;
        case Kind::reading: return 0.3;
        case Kind::analyzing: return 0.65;
        case Kind::ready: return 0.9;
        case Kind::filing: return 0.95;
        case Kind::done: return 1.0;
        case Kind::failed: return 1.0;
    }
    // Reached only if kind_ holds a value outside the enumeration.
    return 0.0;
}

std::string ItemStatus::label() const {
    switch (kind_) {
        case Kind::queued: return "Wartet";
        case Kind::reading: return "Liest Text\u2026";
        case Kind::analyzing: return "Analysiert\u2026";
        case Kind::ready: return "Bereit zur Pr\u00fcfung";
        case Kind::filing: return "Legt ab\u2026";
        case Kind::done: return "Abgelegt";
        case Kind::failed: return "Fehler: " + payload_;
    }
    return {};
}

std::ostream& operator<<(std::ostream& out, const ItemStatus& status) {
    out << status.label();
    // Only done needs its payload added here: the label of failed already contains the message,
    // and the label of done leaves out the path.
    if (status.kind() == ItemStatus::Kind::done) out << " (" << status.payload() << ")";
    return out;
}

}  // namespace fildor
