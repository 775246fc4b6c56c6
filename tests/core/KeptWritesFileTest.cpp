// The file beside the database that keeps refused writes: every kind of write comes back as it was
// kept, in order, across appends; a replay stops at the first refused write and the rest stays for
// the next one; a damaged line is skipped and counted.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/KeptWritesFile.h"
#include "support/TemporaryFolder.h"

namespace fildor {
namespace {

using testing::TemporaryFolder;

const Date kFiled = Date(std::chrono::milliseconds(1'741'943'107'250));

std::vector<StoreWrite> everyKind() {
    PendingIndex full{"64769:1234", "/Ablage/Strom/Abschlag März.pdf", "Abschlag\nStrom „März“ – 42,00 €",
                      "Stadtwerke Beispiel GmbH", "Rechnung", "Abschlag", kFiled};
    full.size = 81'234;
    full.modifiedNs = 1'741'943'107'123'456'789;
    const PendingIndex bare{"64769:99", "/Ablage/leer.pdf", "", "", "", "", std::nullopt};
    return {
        StoreWrite{StoreWrite::Filing{"Stadtwerke Beispiel GmbH", "Rechnung", "/Ablage/Strom", "Strom März",
                                      "Abschlag März", kFiled}},
        StoreWrite{StoreWrite::Note{full}},
        StoreWrite{StoreWrite::Note{bare}},
        StoreWrite{StoreWrite::Recipient{"Telekom", "rechnung@telekom.example", kFiled + std::chrono::hours(1)}},
        StoreWrite{StoreWrite::PathUpdate{"64769:1234", "/Scans/scan1.pdf"}},
        StoreWrite{StoreWrite::NoteDropped{"64769:99"}},
    };
}

// Replays the whole file as a store would whose writes all go through, then removes it.
std::vector<StoreWrite> replayAll(KeptWritesFile& file, KeptWritesFile::Replayed* replayed = nullptr) {
    std::vector<StoreWrite> writes;
    const std::string text = file.text();
    const auto result = KeptWritesFile::replay(text, 0, [&](const StoreWrite& write) {
        writes.push_back(write);
        return true;
    });
    EXPECT_TRUE(file.keepOnlyAfter(text, result.end));
    if (replayed) *replayed = result;
    return writes;
}

TEST(KeptWritesFile, EveryKindOfWriteComesBackAsKeptInOrderAcrossAppends) {
    TemporaryFolder temp;
    KeptWritesFile file(KeptWritesFile::beside(temp / "fildor.sqlite"));
    EXPECT_EQ(file.path(), temp / "fildor-kept-writes.jsonl");
    const std::vector<StoreWrite> writes = everyKind();
    file.append({writes.begin(), writes.begin() + 2});
    file.append({writes.begin() + 2, writes.end()});
    KeptWritesFile::Replayed replayed;
    EXPECT_EQ(replayAll(file, &replayed), writes);
    EXPECT_EQ(replayed.written, writes.size());
    EXPECT_EQ(replayed.unreadable, 0u);
    EXPECT_FALSE(file.exists()) << "left behind once all was written";
}

TEST(KeptWritesFile, AReplayStopsAtTheFirstRefusalAndTheRestWaitsForTheNext) {
    TemporaryFolder temp;
    KeptWritesFile file(temp / "fildor-kept-writes.jsonl");
    const std::vector<StoreWrite> writes = everyKind();
    file.append(writes);
    std::size_t offered = 0;
    const std::string text = file.text();
    const auto replayed = KeptWritesFile::replay(text, 0, [&](const StoreWrite&) { return ++offered <= 2; });
    EXPECT_EQ(replayed.written, 2u);
    EXPECT_TRUE(replayed.refused);
    EXPECT_EQ(offered, 3u) << "went on past a refused write";
    EXPECT_FALSE(file.keepOnlyAfter(text, replayed.end));
    EXPECT_EQ(replayAll(file), std::vector<StoreWrite>(writes.begin() + 2, writes.end()));
}

TEST(KeptWritesFile, ADamagedLineIsSkippedAndCountedTextCutInsideACharacterStillKept) {
    TemporaryFolder temp;
    KeptWritesFile file(temp / "fildor-kept-writes.jsonl");
    // A text layer cut inside a character: the write is kept with a replacement character.
    StoreWrite cut{StoreWrite::Filing{"M\xC3", "Rechnung", "/Ablage", "", "Brief", kFiled}};
    const StoreWrite whole{StoreWrite::Recipient{"Telekom", "rechnung@telekom.example", kFiled}};
    file.append({cut, whole});
    {
        // A line cut short (a disk that failed while another program copied the file, say).
        std::ifstream in(file.path());
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::size_t second = text.find('\n', text.find('\n') + 1);
        text.insert(second + 1, "{\"write\":\"filing\",\"firma\":\"Stadt\n");
        std::ofstream(file.path(), std::ios::trunc) << text;
    }
    KeptWritesFile::Replayed replayed;
    const std::vector<StoreWrite> back = replayAll(file, &replayed);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(std::get<StoreWrite::Filing>(back[0].what).firma, "M\xEF\xBF\xBD");
    EXPECT_EQ(back[1], whole);
    EXPECT_EQ(replayed.unreadable, 1u);
    EXPECT_FALSE(file.exists());
}

}  // namespace
}  // namespace fildor
