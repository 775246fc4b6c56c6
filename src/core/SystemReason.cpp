/*
 * Maps an errno value to a short German phrase in a single switch, without keeping state or
 * reading errno itself.
 */
#include "core/SystemReason.h"

#include <cerrno>
#include <cstring>

namespace fildor {

std::string systemReason(int code) {
    switch (code) {
    case ENOENT: return "nicht vorhanden";
    case ENOTDIR: return "ein Teil des Pfads ist kein Ordner";
    case EISDIR: return "ist ein Ordner";
    case EEXIST: return "existiert bereits";
    case EACCES:
    case EPERM: return "keine Berechtigung";
    case EROFS: return "Datenträger schreibgeschützt";
    case ENOSPC: return "kein Platz mehr frei";
    case EDQUOT: return "Speicherkontingent erschöpft";
    case EIO: return "Ein-/Ausgabefehler";
    case ENAMETOOLONG: return "Name zu lang";
    case ELOOP: return "zu viele symbolische Verknüpfungen";
    // The text is copied into the returned string here, so the caller does not hold the C
    // library's own buffer.
    default: return std::strerror(code);
    }
}

}  // namespace fildor
