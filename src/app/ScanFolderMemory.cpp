#include "app/ScanFolderMemory.h"

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "core/AtomicFile.h"

namespace fildor {

using nlohmann::json;

std::optional<ScanFolderMemory::LeftAlone> ScanFolderMemory::recall(const std::string& folder) const {
    if (file_.empty()) return std::nullopt;
    std::ifstream in(file_, std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream content;
    content << in.rdbuf();
    try {
        const json record = json::parse(content.str());
        if (record.at("folder").get<std::string>() != folder) return std::nullopt;
        LeftAlone leftAlone;
        for (const json& entry : record.at("leftAlone")) {
            leftAlone[entry.at("name").get<std::string>()] =
                File{entry.at("inode").get<ino_t>(), entry.at("born").get<long long>()};
        }
        return leftAlone;
    } catch (const json::exception&) {
        // A damaged record tells nothing: the folder is taken as found, as at a first start.
        return std::nullopt;
    }
}

bool ScanFolderMemory::keep(const std::string& folder, const LeftAlone& leftAlone) const {
    if (file_.empty()) return true;
    json entries = json::array();
    for (const auto& [name, known] : leftAlone) {
        std::optional<File> file = known;
        if (!file) {
            const std::optional<FileIdentity> now = FileIdentity::of(std::filesystem::path(folder) / name);
            if (!now) continue;
            file = File{now->inode, now->bornNs};
        }
        entries.push_back({{"name", name}, {"inode", file->inode}, {"born", file->bornNs}});
    }
    const json record{{"folder", folder}, {"leftAlone", std::move(entries)}};
    try {
        // Invalid UTF-8 in a name is replaced, not refused: the record must always be written.
        writeFileAtomically(file_, record.dump(-1, ' ', false, json::error_handler_t::replace));
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace fildor
