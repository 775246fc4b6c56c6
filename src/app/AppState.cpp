/*
 * Builds the application's parts, wires them to one another and routes each public call to the
 * part that does the work. A document enters by ingest() or from the scan-folder watch, becomes a
 * card in the inbox through takeIn(), goes through the intake and is filed by file(). Slow steps
 * run on the workers of background_, and their results are posted back here. The parts reach each
 * other through callbacks that capture this, so the order of construction and of shutdown matters.
 * An item that needs an API key still being read waits in waitingForKey_ until keyKnown() starts
 * it.
 */
#include "app/AppState.h"


#include <QCoreApplication>
#include <QEvent>
#include <QPointer>

#include "app/Background.h"
#include "app/DocumentIndexer.h"
#include "app/Filing.h"
#include "app/Inbox.h"
#include "app/Intake.h"
#include "app/Recipients.h"
#include "app/ReadAgainNote.h"
#include "app/RecentFilings.h"
#include "app/ScanWatch.h"
#include "app/SearchSession.h"
#include "app/StoreWrites.h"
#include "core/FolderRanker.h"
#include "core/SystemReason.h"
#include "core/TextExtractor.h"
#include "core/UnicodeText.h"

namespace fildor {
namespace {

// Upper limits for the folders and documents that the default finder returns for one search.
constexpr std::size_t kFolderHits = 8;
constexpr std::size_t kDocHits = 8;
// Length a card's folder list is cut to when a folder chosen by hand was put in front of it.
constexpr std::size_t kHandChosenCandidates = 5;

// "Scan.PDF" yields ".PDF"; the dot is cut off and the rest lowered, so that "pdf" is looked up in
// the extractor's set. A name without an extension is looked up as the empty string.
bool acceptedExtension(const std::filesystem::path& file) {
    std::string extension = file.extension().string();
    if (!extension.empty()) extension.erase(0, 1);
    return TextExtractor::exts().count(text::lowerUtf8(extension)) > 0;
}

// Keeps the end of a path, for showing it on a card. With count 3, the components a, b, c, d lose
// the first 4 - 3 = 1 and leave b, c, d; a path with no more than count components stays whole.
std::vector<std::string> lastComponents(const std::filesystem::path& folder, std::size_t count) {
    std::vector<std::string> parts = FolderRanker::pathComponents(folder.string());
    if (parts.size() > count) parts.erase(parts.begin(), parts.end() - static_cast<std::ptrdiff_t>(count));
    return parts;
}

}  // namespace

// A part handed over by reference, such as *background_ or *inbox_, must exist before the part
// that takes it. The callbacks are different: several name parts that are built further down
// (indexer_, scanWatch_, filing_), which works only as long as none of them is called before the
// constructor is through.
AppState::AppState(AppStateServices services, AppStateOptions options, QObject* parent)
    : QObject(parent), services_(std::move(services)), options_(std::move(options)) {
    // Filled in before the parts are built, because the intake is given this function below. The
    // size is copied into the lambda, so a worker that runs it does not reach back into the state.
    if (!options_.thumbnail)
        options_.thumbnail = [size = options_.thumbnailSize](const std::filesystem::path& file) {
            return TextExtractor::thumbnail(file, size);
        };
    if (!options_.fullText)
        options_.fullText = [](const std::filesystem::path& file) {
            return TextExtractor::extract(file, std::nullopt).text;
        };

    // Built first, since nearly every other part is given a reference to it, yet declared last in
    // the class so that it would also be the first to be destroyed.
    background_ = std::make_unique<Background>(*this, options_.intakeThreads, options_.workerThreads);
    inbox_ = std::make_unique<Inbox>(*this);
    recent_ = std::make_unique<RecentFilings>(*this, services_.timers, options_.timings.undoWindow);
    // The three callbacks report, in this order, a refused write, the end of a refusal, and the
    // number of writes lost. Each updates its own part of the state's text and lets
    // showStoreMessage() put the parts together.
    writes_ = std::make_unique<StoreWrites>(
        services_.store, *background_, services_.timers, options_.timings,
        StoreWrites::Tells{[this](StoreWrites::Refusal refusal) {
                               storeRefusal_ = storeWriteMessage(refusal.readOnly, refusal.diskFull);
                               showStoreMessage();
                           },
                           [this](bool notesToIndex) {
                               // Only the refusal ends here. Writes already lost stay counted in
                               // storeLost_, so their sentence remains on the message line.
                               storeRefusal_.clear();
                               showStoreMessage();
                               // Documents whose index entries were left to their notes.
                               if (notesToIndex) indexer_->resume();
                           },
                           [this](std::size_t lost) {
                               storeLost_ = lost;
                               showStoreMessage();
                           }});
    indexer_ = std::make_unique<DocumentIndexer>(services_.store, *background_, *writes_, options_.fullText,
                                                 options_.embedding, options_.fileIdentity);
    intake_ = std::make_unique<Intake>(
        *this, *inbox_, services_.pipeline, services_.notifier, *background_, options_.thumbnail,
        [this](const std::filesystem::path& file, const FileIdentity& identity, const ContentDigest& digest) {
            // The digest comes from the intake and is passed on with the identity it belongs to,
            // so the watch need not read the file for it again.
            scanWatch_->digested(file.string(), identity, digest);
        });
    // Files added by hand come back here with the identity a worker read. They are never marked as
    // replacing another one by this path; takeIn() can still find that out from the inbox.
    chosen_ = std::make_unique<ChosenFiles>(
        *background_, [this](const std::filesystem::path& file, std::optional<FileIdentity> identity) {
            takeIn(file, false, std::move(identity));
        });
    // The watch decides about files and the inbox about cards: the watch asks through waitsAt()
    // whether a card holds a path, hands files over through takeIn(), and tells the filing when a
    // file is not ready to be moved.
    scanWatch_ = std::make_unique<ScanWatch>(services_.settings, services_.watcherFactory, services_.timers,
                                             *background_, options_.timings,
                                             [this](const std::filesystem::path& file, const ScanWatch::Taken& taken) {
                                                 takeIn(file, taken.replacedOne, taken.identity,
                                                        taken.maybeIncomplete);
                                             },
                                             [this](const std::filesystem::path& file) { return inbox_->waitsAt(file); },
                                             [this](const std::filesystem::path& file, ScanWatch::NotYet why) {
                                                 filing_->notYet(file, why);
                                             },
                                             options_.scanFolderProbes, ScanFolderMemory(options_.scanFolderMemory));
    scanWatch_->onProblemChanged([this] { emit scanFolderProblemChanged(); });
    scanWatch_->onNotice([this](const std::string& text) { filing_->setMessage(text); });
    // Filing takes references to eight of the other parts, so it can be built only after all of
    // them.
    filing_ = std::make_unique<Filing>(Filing::Parts{*this, *inbox_, *intake_, *recent_, *scanWatch_, *background_,
                                                     *indexer_, *writes_, services_.mover,
                                                     services_.notifier, services_.timers, services_.clock,
                                                     options_.timings});
    recipients_ =
        std::make_unique<Recipients>(services_.mail, services_.contacts, *writes_, *background_, services_.clock);

    SearchSession::Finder finder = options_.finder;
    if (!finder) {
        FolderIndex& index = services_.index;
        Store& store = services_.store;
        const SentenceEmbedding* embedding = options_.embedding;
        // Runs on a worker, so it captures the index, the store and the embedding themselves and
        // not the state. The candidates are kept in the result beside the hits ranked from them.
        finder = [&index, &store, embedding](const std::string& text, std::stop_token) {
            SearchResults results;
            std::vector<std::filesystem::path> urls;
            for (const FolderProfile& profile : index.profiles()) urls.push_back(profile.url);
            results.folders = FolderRanker::fuzzy(text, urls, kFolderHits);
            results.candidates = store.searchCandidates(text, Store::kDefaultCandidateLimit);
            results.hits = DocSearch::rank(text, results.candidates, kDocHits, embedding);
            return results;
        };
    }
    search_ = std::make_unique<SearchSession>(SearchSession::Parts{*this, services_.settings, services_.answers,
                                                                   services_.timers, *background_, services_.clock,
                                                                   options_.timings, std::move(finder)});
    // The key counts as settled by its value, by the end of its reading or by a change of mode, so
    // all three lead to keyKnown(). The returned number is kept because the destructor needs it to
    // end the observation.
    keyObservation_ = services_.settings.observe([this](Setting setting) {
        if (setting == Setting::apiKey || setting == Setting::apiKeyLoaded || setting == Setting::mode) keyKnown();
    });
}

AppState::~AppState() {
    // The settings outlive the state. Without this, a later change would call keyKnown() on a
    // destroyed object.
    services_.settings.unobserve(keyObservation_);
    stop();
    // The workers end first: nothing they run may outlive the parts it reports to.
    background_.reset();
}

void AppState::stop() {
    // The program calls stop() after its event loop and the destructor calls it again; the second
    // call must do nothing.
    if (stopped_) return;
    // Set before anything is waited for: results applied further down can still lead to takeIn(),
    // which then refuses new documents.
    stopped_ = true;
    // A key that arrives during the shutdown must find no item left to start.
    waitingForKey_.clear();
    // Both handlers capture this and the workers, while the index lives on, so they are taken away
    // before either can go.
    services_.index.setWatchLimitHandler({});
    services_.index.setUnreadableRootsHandler({});
    // One point in time for both waits below, not a duration for each. Were endWait 5 seconds and
    // the moves took 3, the threads would have 2 left.
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(options_.timings.endWait);
    // Cancelled before the moves are waited for, so that the intake jobs can wind down during that
    // same time.
    intake_->cancelAll();
    filing_->finishMoves(deadline);
    threadsLeftBehind_ = background_->end(deadline);
    // The event loop has ended: the moves' results (and whatever else was queued) are applied now.
    if (QCoreApplication::instance()) QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    // What the scan-folder watch leaves alone is written now: a write queued on a worker may never run.
    scanWatch_->finish();
    // Comes after the posted results were applied, because a move that has just finished may have
    // added records of its own to write.
    writes_->finish();
}

void AppState::start() {
    services_.notifier.setup();
    // The notifier outlives the state and may report a click late. The guarded pointer turns null
    // when the state is destroyed, and the click is then dropped.
    QPointer<AppState> self(this);
    services_.notifier.setResponseHandler([self](const Notifier::Response& response) {
        if (self) self->handleNotification(response);
    });
    FolderIndex& index = services_.index;
    // Told on the index's thread; said on the main thread. stop() ends it before the state goes.
    Background& background = *background_;
    // The reference to the workers is taken here, on the main thread, so the handler needs no
    // access to the state's members on the index's thread.
    index.setWatchLimitHandler([this, &background](WatchShortage shortage) {
        background.post([this, shortage] {
            filing_->setMessage(shortage == WatchShortage::OwnShare ? kFolderWatchesLeftToOthers : kFolderWatchLimit);
        });
    });
    index.setUnreadableRootsHandler([this, &background](const std::vector<UnreadableRoot>& roots) {
        // The text is built while the lambda is created, still on the index's thread, because the
        // list of roots is only borrowed for the call. No roots means an empty text, which
        // withdraws the message.
        background.post([this, text = roots.empty() ? std::string() : unreadableRootsMessage(roots)] {
            // The old text must be withdrawn before the new one takes its place in
            // unreadableRootsText_, since it is by that text that the message is named.
            if (!unreadableRootsText_.empty()) filing_->clearMessage(unreadableRootsText_);
            unreadableRootsText_ = text;
            if (!text.empty()) filing_->setMessage(text);
        });
    });
    // The roots are read from the settings here and copied into the job; only handing them to the
    // index happens on a worker. Both handlers are already set, so what this first pass reports is
    // heard.
    background_->detach([&index, roots = services_.settings.roots()](std::stop_token) { index.setRoots(roots); });
    restartWatcher();
    // What an earlier run could not write comes first; then the documents filed by an earlier run
    // that ended before they were indexed (among them those whose notes were only just written).
    writes_->start([this] { indexer_->resume(); });
    // A database of an earlier version that cannot be written is read as it stands. Bringing it up
    // to date is its first write: refused, it is told and tried again as any refused write is.
    if (services_.store.behindSchema()) writes_->write([](Store& store) { return store.bringUpToDate(); });
    // A damaged database is set aside by the check that runs beside the start: say so once, when
    // that check has ended.
    Store& store = services_.store;
    background_->run<std::optional<std::string>>([&store](std::stop_token stop) { return store.takeNotice(stop); },
                                                 [this](std::optional<std::string> notice) {
                                                     if (notice) filing_->setMessage(*notice);
                                                 });
}

// Each read-only file adds a sentence that opens a quotation mark before the path. The mark is
// closed by the first character of kReadOnlyBesideDatabase, so the two texts must be changed
// together.
std::string AppState::storeWriteMessage(const std::vector<std::filesystem::path>& readOnly, bool diskFull) {
    std::string text = diskFull ? kStoreDiskFull : kStoreWriteFailed;
    for (const auto& file : readOnly)
        text += " Die Datei „" + file.string() + kReadOnlyBesideDatabase;
    return text;
}

// Expects at least one root, as the sentence makes no sense without a name; start() uses an empty
// text in that case. One root and several have separate wording because the German verb and noun
// change with the number.
std::string AppState::unreadableRootsMessage(const std::vector<UnreadableRoot>& roots) {
    if (roots.size() == 1) {
        return "Der Wurzelordner „" + roots.front().path.string() + "“ lässt sich nicht lesen (" +
               systemReason(roots.front().error) + ")." + kUnreadableRootWaits;
    }
    std::string text = "Die Wurzelordner ";
    for (std::size_t i = 0; i < roots.size(); ++i) {
        // Places the separator before each root but the first. With three roots, i = 1 gives a
        // comma (2 is not 3) and i = 2 gives the "und" (3 is 3): A, B und C.
        if (i > 0) text += i + 1 == roots.size() ? " und " : ", ";
        text += "„" + roots[i].path.string() + "“ (" + systemReason(roots[i].error) + ")";
    }
    return text + " lassen sich nicht lesen." + kUnreadableRootsWait;
}

// For 1 the sentence speaks of one entry and "ihn"; for 3 it begins with the figure and uses
// "sie". The caller leaves out a count of 0.
std::string AppState::storeWritesLostMessage(std::size_t lost) {
    const std::string what =
        lost == 1 ? "Ein gelernter Eintrag ging" : std::to_string(lost) + " gelernte Einträge gingen";
    return what + " verloren: Fildor konnte " + (lost == 1 ? "ihn" : "sie") +
           " weder in seine Datenbank schreiben noch für später aufbewahren.";
}

// Joins the refusal under way and the losses of this run into one text, either of which may be
// missing, with a space only when both are there.
void AppState::showStoreMessage() {
    std::string text = storeRefusal_;
    if (storeLost_ > 0) text += (text.empty() ? "" : " ") + storeWritesLostMessage(storeLost_);
    if (text.empty()) {
        filing_->clearMessage(storeMessage_);
    } else if (text != storeMessage_ || message() != storeMessage_) {
        // Set when the text is new, or when another message has since taken the line. A repeated
        // refusal whose text is still on show is not announced again.
        filing_->setMessage(text);
    }
    // Stored last, because the comparison and the clearing above need the text that was shown
    // before.
    storeMessage_ = std::move(text);
}

void AppState::restartWatcher() { scanWatch_->restart(); }

const std::optional<std::string>& AppState::scanFolderProblem() const { return scanWatch_->problem(); }
bool AppState::scanFolderLooking() const { return scanWatch_->looking(); }
bool AppState::readingChosenFiles() const { return chosen_->reading(); }

void AppState::setApplicationActive(bool active) { applicationActive_ = active; }

const std::vector<InboxItem>& AppState::items() const { return inbox_->items(); }
const InboxItem* AppState::item(const QUuid& id) const { return inbox_->find(id); }
std::optional<double> AppState::progress() const { return inbox_->progress(); }
std::size_t AppState::openCount() const { return inbox_->openCount(); }
std::size_t AppState::busyCount() const { return inbox_->busyCount(); }

void AppState::ingest(const std::filesystem::path& file) {
    // Checked before a worker is given the file. takeIn() checks again because the scan-folder
    // watch and the other overload reach it without passing here.
    if (stopped_ || !acceptedExtension(file)) return;
    chosen_->add(file);
}
void AppState::ingest(const std::filesystem::path& file, const std::optional<FileIdentity>& seen) {
    if (!seen) {
        ingest(file);
        return;
    }
    // A worker has already read this identity, so the file goes straight to takeIn() and does not
    // queue behind the chosen files.
    takeIn(file, false, *seen);
}

void AppState::sayMaybeIncomplete(const std::filesystem::path& file, const std::optional<FileIdentity>& identity) {
    // The ids are collected first and the cards changed afterwards, so that the list is not
    // altered while it is being walked.
    std::vector<QUuid> cards;
    for (const InboxItem& item : inbox_->items())
        if (item.url == file && item.identity && identity && item.identity->sameContent(*identity) && !item.maybeIncomplete)
            cards.push_back(item.id);
    for (const QUuid& id : cards)
        inbox_->mutate(id, [](InboxItem& item) {
            item.maybeIncomplete = true;
            item.note = kMaybeIncomplete;
            // Its move found it cut short; it may be filed as it is now.
            if (item.status == ItemStatus::failed(Filing::kIncomplete)) item.status = ItemStatus::ready();
        });
}

// Finds the cards this file replaces, returns early if the file is already held, and otherwise
// builds a card, adds it and starts its analysis or lets it wait for the key. Runs on the main
// thread and changes the inbox directly.
void AppState::takeIn(const std::filesystem::path& file, bool replacedOne, std::optional<FileIdentity> identity,
                      bool maybeIncomplete) {
    if (stopped_) return;
    if (!acceptedExtension(file)) return;
    // One path, one card: a card whose file was replaced by this one gives way to it.
    const std::vector<QUuid> stale = inbox_->replacedAt(file, identity);
    // Kept as a step to call later: the replaced cards are still needed for the note and for the
    // place of the new card.
    auto dropStale = [&] {
        for (const QUuid& id : stale) {
            // The analysis is cancelled before its card goes, as in discard().
            intake_->cancel(id);
            inbox_->remove(id);
        }
    };
    if (inbox_->holds(file, identity)) {
        // The file has a current card, so only outdated ones go and no second card appears.
        dropStale();
        if (maybeIncomplete) sayMaybeIncomplete(file, identity);
        return;
    }

    InboxItem item = InboxItem::forFile(file);
    item.identity = identity;
    item.takenInAt = services_.clock.now();
    // The watch may know of a replacement whose card is already gone. Then stale is empty, and the
    // note is made from an empty list of cards and the new identity.
    if (replacedOne || !stale.empty()) {
        std::vector<const InboxItem*> cards;
        for (const QUuid& id : stale) cards.push_back(inbox_->find(id));
        item.note = readAgainNote(cards, identity);
    }
    if (maybeIncomplete) {
        // Takes the place of a note about reading again, since the card has a single note and this
        // one tells the person to check the file.
        item.note = kMaybeIncomplete;
        item.maybeIncomplete = true;
    }
    // Copied out because the item is moved into the inbox on the next step.
    const QUuid id = item.id;
    // In the place of the card it replaces, where the person was looking.
    inbox_->add(std::move(item), stale.empty() ? std::nullopt : std::optional<QUuid>(stale.front()));
    // Only now, after the new card was placed by the position of stale.front(); removed earlier,
    // that id would no longer mark a place.
    dropStale();
    const AppSettings& settings = services_.settings;
    // A snapshot of the settings at this moment. A later change of mode, model or scheme does not
    // reach an item already started.
    PipelineConfig config{.mode = settings.mode(),
                          .apiKey = settings.apiKey(),
                          .apiModel = settings.apiModel(),
                          .engine = settings.localEngine(),
                          .scheme = settings.scheme()};
    // Local analysis needs no key and starts at once, even while the key is being read. Otherwise
    // the card stays queued, and its configuration is kept for keyKnown().
    if (config.mode == AIMode::api && settings.apiKeyBeingRead()) {
        waitingForKey_.push_back({id, file, std::move(config)});
        return;
    }
    intake_->start(id, file, std::move(config));
}

void AppState::keyKnown() {
    const AppSettings& settings = services_.settings;
    // Switched to local analysis while the key is unknown (a keyring that does not answer): the
    // items need the key no longer and are analysed locally.
    const bool local = settings.mode() == AIMode::local;
    // Three cases: key still being read in a mode that needs it, so keep waiting; reading ended,
    // so everything goes on; still being read but switched to local, so the items start without a
    // key.
    if (settings.apiKeyBeingRead() && !local) return;
    if (!settings.apiKeyBeingRead()) {
        search_->keyKnown();
    } else {
        search_->keyNoLongerNeeded();
    }
    // The list is emptied before the loop, so each item is handled once and an item that starts to
    // wait meanwhile goes into a fresh list.
    for (WaitingForKey& waiting : std::exchange(waitingForKey_, {})) {
        // Discarded or filed meanwhile: nothing left to analyse.
        const InboxItem* item = inbox_->find(waiting.id);
        if (stopped_ || !item || item->status.kind() != ItemStatus::Kind::queued) continue;
        // With local mode both mode and engine are replaced by the present choice. Otherwise just
        // the key is filled in, and the model and scheme stay as they were when the document was
        // taken in.
        if (local) {
            waiting.config.mode = AIMode::local;
            waiting.config.engine = settings.localEngine();
        } else {
            waiting.config.apiKey = settings.apiKey();
        }
        intake_->start(waiting.id, waiting.file, std::move(waiting.config));
    }
}

void AppState::setName(const QUuid& id, const std::string& name) {
    inbox_->mutate(id, [&](InboxItem& item) { item.name = name; });
}

void AppState::setFolder(const QUuid& id, const std::filesystem::path& folder) {
    inbox_->mutate(id, [&](InboxItem& item) {
        // Compared by the exact path, so the same folder written differently counts as a new
        // candidate.
        const bool known = std::any_of(item.folders.begin(), item.folders.end(),
                                       [&](const FolderCandidate& candidate) { return candidate.url == folder; });
        if (!known) {
            // Put in front so that it survives the cut: five candidates become six, and the resize
            // drops the last of them.
            item.folders.insert(item.folders.begin(), FolderCandidate{folder, 1.0, lastComponents(folder, 3)});
            if (item.folders.size() > kHandChosenCandidates) item.folders.resize(kHandChosenCandidates);
        }
        item.chosenFolder = folder;
    });
}

void AppState::discard(const QUuid& id) {
    const InboxItem* item = inbox_->find(id);
    // The path is copied because removing the card makes the pointer invalid. For an unknown id it
    // stays absent, and the watch is not told anything.
    const std::optional<std::filesystem::path> file = item ? std::optional(item->url) : std::nullopt;
    intake_->cancel(id);
    inbox_->remove(id);
    // Both calls to the watch follow the removal: it asks the inbox whether a card waits at a
    // path, and the discarded card must no longer count.
    if (file) scanWatch_->discarded(file->string());
    // A second scan saved under its name meanwhile is taken in now.
    if (file) scanWatch_->released(file->string());
}

void AppState::file(const QUuid& id, const std::string& name, const std::filesystem::path& folder) {
    filing_->file(id, name, folder);
}

const std::vector<Filed>& AppState::recent() const { return recent_->recent(); }
const std::optional<Filed>& AppState::undoable() const { return recent_->undoable(); }
void AppState::undo() { filing_->undo(); }
const std::optional<std::string>& AppState::message() const { return filing_->message(); }

void AppState::search(const std::string& text) { search_->search(text); }
void AppState::ask() { search_->ask(); }
const std::string& AppState::query() const { return search_->query(); }
const std::vector<std::filesystem::path>& AppState::fuzzyHits() const { return search_->fuzzyHits(); }
const std::vector<DocHit>& AppState::docHits() const { return search_->docHits(); }
const std::optional<std::string>& AppState::answer() const { return search_->answer(); }
bool AppState::answering() const { return search_->answering(); }

void AppState::sendMail(const std::optional<std::string>& to, const std::string& subject, const InboxItem& item) {
    recipients_->sendMail(to, subject, item);
}

void AppState::recipient(const std::string& matching, const InboxItem& item,
                         std::function<void(std::optional<std::string>)> done) {
    recipients_->resolve(matching, item, std::move(done));
}

void AppState::bestFolder(const std::string& name, std::function<void(std::optional<std::filesystem::path>)> done) {
    FolderIndex& index = services_.index;
    // The name is copied into the job because the caller's string may be gone when a worker gets
    // to it. Listing the profiles happens there too, as the index can be large.
    background_->run<std::optional<std::filesystem::path>>(
        [&index, name](std::stop_token) -> std::optional<std::filesystem::path> {
            std::vector<std::filesystem::path> urls;
            for (const FolderProfile& profile : index.profiles()) urls.push_back(profile.url);
            auto found = FolderRanker::fuzzy(name, urls, 1);
            // No match is a normal result: done then receives an absent folder.
            if (found.empty()) return std::nullopt;
            return found.front();
        },
        std::move(done));
}

std::shared_ptr<RunPool::Run> AppState::previousNames(const std::string& prefix, std::size_t limit,
                                                     std::function<void(std::vector<std::string>)> done) {
    Store& store = services_.store;
    // Uses read() and not run(), because the caller gets a handle by which a read that has not
    // begun can be cancelled. The prefix is copied, as it must outlast this call.
    return background_->read<std::vector<std::string>>(
        [&store, prefix, limit](std::stop_token) { return store.previousNames(prefix, limit); }, std::move(done));
}

void AppState::handleNotification(const Notifier::Response& response) {
    // A request for the panel comes first, and any path or action in the same response is then
    // ignored.
    if (response.panel) {
        emit panelRequested();
        return;
    }
    if (!response.path) return;
    const std::filesystem::path& file = *response.path;
    // No recipient is filled in, and the file name without its extension becomes the subject:
    // "Rechnung.pdf" gives "Rechnung". Any action other than "mail" and "finder" opens the
    // document.
    if (response.action == "mail")
        services_.mail.compose(std::nullopt, file.stem().string(), {file});
    else if (response.action == "finder")
        services_.desktop.reveal(file);
    else
        services_.desktop.open(file);
}

}  // namespace fildor
