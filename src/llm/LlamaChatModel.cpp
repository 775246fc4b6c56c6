/*
 * Runs a local GGUF chat model through llama.cpp and turns a request into a reply, if wanted one
 * held to a JSON schema. Loading yields an object that owns the model and its chat template. A
 * generation renders the template around the request, turns the parts into tokens, feeds them to a
 * fresh context in steps and then samples one token after the other. The model stays loaded
 * between requests, while context, samplers and grammar live for one request; a mutex lets one
 * generation run at a time. A stop token is honoured throughout and surfaces as the cancelled
 * error, other failures as errors of the "llm" domain.
 */
#include "llm/LlamaChatModel.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <exception>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include <llama.h>

#include "chat.h"

#include "ai/MachineProfile.h"
#include "core/AppError.h"
#include "llm/JsonGrammar.h"

namespace fildor {
namespace {

constexpr const char* kDomain = "llm";

AppError llmError(int code, std::string description) { return {kDomain, code, std::move(description)}; }

void silentLog(ggml_log_level, const char*, void*) {}

// llama.cpp starts its backends once per process; the program keeps no log, so its messages go nowhere.
void initBackend() {
    static std::once_flag once;
    std::call_once(once, [] {
        // The log callbacks go in before the backend starts, so that its start-up messages are
        // swallowed too.
        llama_log_set(silentLog, nullptr);
        ggml_log_set(silentLog, nullptr);
        llama_backend_init();
    });
}

// llama.cpp calls this during a decode; `data` must point to a stop token that outlives the
// context.
bool abortRequested(void* data) { return static_cast<std::stop_token*>(data)->stop_requested(); }

struct ContextDeleter {
    void operator()(llama_context* context) const { llama_free(context); }
};
struct SamplerDeleter {
    void operator()(llama_sampler* sampler) const { llama_sampler_free(sampler); }
};
using Context = std::unique_ptr<llama_context, ContextDeleter>;
using Sampler = std::unique_ptr<llama_sampler, SamplerDeleter>;

// `text` as tokens. Only with `special` are marker texts such as "<|im_end|>" read as the model's
// control tokens; otherwise they stay plain letters.
std::vector<llama_token> tokenize(const llama_vocab* vocab, const std::string& text, bool addStart, bool special) {
    // Empty text still goes to the tokenizer when a start token is wanted, since that token may be
    // the whole result.
    if (text.empty() && !addStart) return {};
    std::vector<llama_token> tokens(text.size() + 8);
    int count = llama_tokenize(vocab, text.data(), static_cast<int32_t>(text.size()), tokens.data(),
                               static_cast<int32_t>(tokens.size()), addStart, special);
    // A negative count is the needed size: -40 means that 40 tokens did not fit, so the buffer
    // grows to 40 and the call is repeated.
    if (count < 0) {
        tokens.resize(static_cast<std::size_t>(-count));
        count = llama_tokenize(vocab, text.data(), static_cast<int32_t>(text.size()), tokens.data(),
                               static_cast<int32_t>(tokens.size()), addStart, special);
    }
    if (count < 0) throw llmError(3, "Der Text konnte nicht für das lokale Modell aufbereitet werden.");
    tokens.resize(static_cast<std::size_t>(count));
    return tokens;
}

// Stand-ins for the request's two texts while the chat template is rendered. The template's
// output around them is its own text (with its markers); the texts themselves go in as plain text.
constexpr std::string_view kInstructionsMark = "\x1e" "fildor-instructions" "\x1e";
// The literal is split after \x1e because the "f" that follows is a hex digit and would otherwise
// be read as part of the escape.
constexpr std::string_view kMessageMark = "\x1e" "fildor-message" "\x1e";

std::string piece(const llama_vocab* vocab, llama_token token) {
    char buffer[256];
    // The last argument keeps control tokens from being written out as text. A negative length is
    // the size needed when the 256 bytes are too few, and the second call then uses exactly that
    // size.
    int length = llama_token_to_piece(vocab, token, buffer, sizeof buffer, 0, false);
    if (length >= 0) return std::string(buffer, static_cast<std::size_t>(length));
    std::string text(static_cast<std::size_t>(-length), '\0');
    length = llama_token_to_piece(vocab, token, text.data(), static_cast<int32_t>(text.size()), 0, false);
    text.resize(static_cast<std::size_t>(std::max(length, 0)));
    return text;
}

// A reply cut by the token limit may end inside a multi-byte character: drop that tail.
void dropIncompleteUtf8Tail(std::string& text) {
    // Steps back over the continuation bytes (10xxxxxx) to the lead byte and compares how many
    // follow with how many it announces. A reply ending in E2 82, the first two bytes of "€", has
    // one continuation byte where two are needed, so both bytes go. A complete character or plain
    // ASCII at the end stays.
    std::size_t start = text.size();
    int continuation = 0;
    while (start > 0 && continuation < 4 && (static_cast<unsigned char>(text[start - 1]) & 0xC0) == 0x80) {
        --start;
        ++continuation;
    }
    if (start == 0) return;
    const auto lead = static_cast<unsigned char>(text[start - 1]);
    int needed = 0;
    if ((lead & 0xE0) == 0xC0) needed = 1;
    else if ((lead & 0xF0) == 0xE0) needed = 2;
    else if ((lead & 0xF8) == 0xF0) needed = 3;
    else return;
    if (continuation < needed) text.resize(start - 1);
}

// The order is the order of application: the filters narrow the candidates first, then temperature
// reshapes what is left and one is drawn. Filters whose value would let everything through are
// left out. The chain owns the samplers added to it, so freeing the chain frees them.
Sampler makeChain(const GenerationParameters& parameters) {
    Sampler chain(llama_sampler_chain_init(llama_sampler_chain_default_params()));
    if (parameters.topK > 0) llama_sampler_chain_add(chain.get(), llama_sampler_init_top_k(parameters.topK));
    if (parameters.topP < 1) {
        llama_sampler_chain_add(chain.get(), llama_sampler_init_top_p(static_cast<float>(parameters.topP), 1));
    }
    if (parameters.minP > 0) {
        llama_sampler_chain_add(chain.get(), llama_sampler_init_min_p(static_cast<float>(parameters.minP), 1));
    }
    if (parameters.temperature > 0) {
        llama_sampler_chain_add(chain.get(), llama_sampler_init_temp(static_cast<float>(parameters.temperature)));
        // llama.cpp takes this seed as a request for a random one, so the same request may give
        // different replies at a temperature above 0.
        llama_sampler_chain_add(chain.get(), llama_sampler_init_dist(LLAMA_DEFAULT_SEED));
    } else {
        // At temperature 0 or below the most likely token is taken, without chance.
        llama_sampler_chain_add(chain.get(), llama_sampler_init_greedy());
    }
    return chain;
}

// Samples from the chain and checks only the chosen token against the grammar; only when the
// grammar rejects it is the grammar applied to the whole vocabulary and the token drawn again.
llama_token sampleToken(llama_context* context, int vocabSize, llama_sampler* chain, llama_sampler* grammar,
                        std::vector<llama_token_data>& candidates) {
    // Index -1 is the last output of the latest decode, so a decode must have succeeded before
    // this is called.
    const float* logits = llama_get_logits_ith(context, -1);
    const auto fill = [&] {
        // Samplers reorder and cut the array and change its values, so each pass starts from a
        // list built anew from the logits. `candidates` must already hold `vocabSize` entries.
        for (int id = 0; id < vocabSize; ++id) candidates[static_cast<std::size_t>(id)] = {id, logits[id], 0.0f};
        return llama_token_data_array{candidates.data(), candidates.size(), -1, false};
    };
    llama_token_data_array all = fill();
    llama_sampler_apply(chain, &all);
    llama_token token = all.data[all.selected].id;
    if (grammar) {
        // The logit of 1 is just a finite value: the grammar sets it to minus infinity when it
        // rejects the token, and that is what the test below looks for.
        llama_token_data single{token, 1.0f, 0.0f};
        llama_token_data_array one{&single, 1, -1, false};
        llama_sampler_apply(grammar, &one);
        if (std::isinf(single.logit) && single.logit < 0) {
            all = fill();
            // The grammar comes before the chain here. The other way round, top-k could keep
            // nothing but tokens the grammar rejects, leaving no valid one to draw.
            llama_sampler_apply(grammar, &all);
            llama_sampler_apply(chain, &all);
            token = all.data[all.selected].id;
        }
        // Applying a sampler does not advance it. The grammar moves on only here, with the final
        // token, so a rejected first draw leaves no trace in its state.
        llama_sampler_accept(grammar, token);
    }
    llama_sampler_accept(chain, token);
    return token;
}

void decodeOrThrow(llama_context* context, llama_batch batch, const std::stop_token& stop) {
    const int32_t result = llama_decode(context, batch);
    if (result == 0) return;
    // 2 is llama.cpp's result for a decode ended by the abort callback. A stop requested meanwhile
    // turns other failures into a cancellation too, so the person sees no error for work they
    // ended.
    if (result == 2 || stop.stop_requested()) throw AppError::cancelled();
    throw llmError(4, "Das lokale Modell konnte den Text nicht verarbeiten.");
}

int defaultThreads() { return MachineProfile::current().modelThreads(); }

}  // namespace

LlamaChatModel::LlamaChatModel(llama_model* model, common_chat_templates* templates, int threads)
    : model_(model), templates_(templates, common_chat_templates_free), threads_(threads) {}

LlamaChatModel::~LlamaChatModel() {
    // The templates go before the model they were built from; left to the member's own
    // destruction, they would go after it.
    templates_.reset();
    llama_model_free(model_);
}

std::shared_ptr<LlamaChatModel> LlamaChatModel::load(const std::filesystem::path& file, Options options,
                                                     const std::function<void(double)>& progress,
                                                     std::stop_token stop) {
    initBackend();
    if (stop.stop_requested()) throw AppError::cancelled();

    // Lives on this stack frame, which suffices because the callback runs only within the load
    // call below.
    struct LoadState {
        const std::function<void(double)>* progress;
        std::stop_token* stop;
    } state{&progress, &stop};
    llama_model_params parameters = llama_model_default_params();
    // Keeps all layers on the CPU.
    parameters.n_gpu_layers = 0;
    parameters.progress_callback = [](float fraction, void* data) {
        auto* load = static_cast<LoadState*>(data);
        if (*load->progress) (*load->progress)(std::clamp(static_cast<double>(fraction), 0.0, 1.0));
        // Returning false makes llama.cpp give up the load, which then returns null; the stop
        // token tells that case from an unreadable file.
        return !load->stop->stop_requested();
    };
    parameters.progress_callback_user_data = &state;

    llama_model* model = llama_model_load_from_file(file.c_str(), parameters);
    if (!model) {
        if (stop.stop_requested()) throw AppError::cancelled();
        throw llmError(5, "Das lokale Modell konnte nicht geladen werden: Die Datei ist kein lesbares GGUF-Modell.");
    }
    common_chat_templates* templates = nullptr;
    try {
        templates = common_chat_templates_init(model, "").release();
    } catch (const std::exception&) {
        // No object owns the model yet, so it has to be freed by hand on this path.
        llama_model_free(model);
        throw llmError(6, "Die Chat-Vorlage des lokalen Modells ist unbrauchbar.");
    }
    const int threads = options.threads > 0 ? options.threads : defaultThreads();
    // From here on the object owns both raw pointers and frees them in its destructor.
    return std::shared_ptr<LlamaChatModel>(new LlamaChatModel(model, templates, threads));
}

// Renders the template once with the two marks in place of the texts and cuts the result at them.
// A ChatML template gives "<|im_start|>system\n", then "<|im_end|>\n<|im_start|>user\n", then
// "<|im_end|>\n<|im_start|>assistant\n".
std::array<std::string, 3> LlamaChatModel::templateText() const {
    common_chat_templates_inputs inputs;
    common_chat_msg system;
    system.role = "system";
    system.content = std::string(kInstructionsMark);
    common_chat_msg user;
    user.role = "user";
    user.content = std::string(kMessageMark);
    inputs.messages = {system, user};
    // Ends the prompt with the opening of the assistant's turn, so the model answers instead of
    // continuing the user's message.
    inputs.add_generation_prompt = true;
    inputs.use_jinja = true;
    inputs.enable_thinking = false;
    std::string rendered;
    try {
        rendered = common_chat_templates_apply(templates_.get(), inputs).prompt;
    } catch (const std::exception&) {
        throw llmError(6, "Die Chat-Vorlage des lokalen Modells ist unbrauchbar.");
    }
    // Each text must appear exactly once, instructions first, or the template changed them.
    const auto instructions = rendered.find(kInstructionsMark);
    const auto message = rendered.find(kMessageMark);
    if (instructions == std::string::npos || message == std::string::npos || message < instructions ||
        rendered.find(kInstructionsMark, instructions + 1) != std::string::npos ||
        rendered.find(kMessageMark, message + 1) != std::string::npos) {
        throw llmError(6, "Die Chat-Vorlage des lokalen Modells ist unbrauchbar.");
    }
    const auto between = instructions + kInstructionsMark.size();
    return {rendered.substr(0, instructions), rendered.substr(between, message - between),
            rendered.substr(message + kMessageMark.size())};
}

// The prompt as one text. It no longer shows which parts were template and which were request, a
// difference promptTokens() keeps by turning each part into tokens separately.
std::string LlamaChatModel::renderPrompt(const ChatRequest& request) const {
    const auto parts = templateText();
    return parts[0] + request.instructions + parts[1] + request.message + parts[2];
}

std::vector<int32_t> LlamaChatModel::promptTokens(const ChatRequest& request) const {
    const llama_vocab* vocab = llama_model_get_vocab(model_);
    const auto parts = templateText();
    // Only the first part may receive the start token, and only the three template parts have
    // their markers read as control tokens. A message that contains "<|im_end|>" therefore cannot
    // close its own turn.
    std::vector<llama_token> tokens = tokenize(vocab, parts[0], true, true);
    const auto append = [&tokens](std::vector<llama_token> more) { tokens.insert(tokens.end(), more.begin(), more.end()); };
    append(tokenize(vocab, request.instructions, false, false));
    append(tokenize(vocab, parts[1], false, true));
    append(tokenize(vocab, request.message, false, false));
    append(tokenize(vocab, parts[2], false, true));
    // A template that writes the start token itself must not get a second one.
    const llama_token bos = llama_vocab_bos(vocab);
    if (tokens.size() >= 2 && bos != LLAMA_TOKEN_NULL && tokens[0] == bos && tokens[1] == bos) {
        tokens.erase(tokens.begin());
    }
    return tokens;
}

std::string LlamaChatModel::respond(const ChatRequest& request, std::stop_token stop) {
    return generate(request, stop).text;
}

LlamaChatModel::Generation LlamaChatModel::generate(const ChatRequest& request, std::stop_token stop) {
    std::lock_guard lock(mutex_);
    // Checked after the lock, since the wait for an earlier generation may have been long enough
    // for this one to be cancelled.
    if (stop.stop_requested()) throw AppError::cancelled();
    const llama_vocab* vocab = llama_model_get_vocab(model_);
    const GenerationParameters& parameters = request.parameters;
    // Both values are raised to at least 1: a step of 0 would keep the prefill loop below from
    // advancing.
    const int maxTokens = std::max(parameters.maxTokens, 1);
    const int step = std::max(parameters.prefillStep, 1);

    Sampler grammar;
    // Without a schema `grammar` stays null and sampleToken() skips its checks.
    if (request.responseSchema) {
        const std::string rules = jsonGrammar(*request.responseSchema);
        grammar.reset(llama_sampler_init_grammar(vocab, rules.c_str(), "root"));
        if (!grammar) throw llmError(2, "Das Antwortschema konnte nicht in eine Grammatik übersetzt werden.");
    }
    Sampler chain = makeChain(parameters);

    const std::vector<llama_token> prompt = promptTokens(request);
    // Room for the prompt, the longest reply and one spare token: 1200 prompt tokens and a limit
    // of 300 give 1501. The size is compared with the model's trained length before memory for the
    // context is taken; a text that is too long is refused, not shortened.
    const auto contextSize = static_cast<uint32_t>(prompt.size() + static_cast<std::size_t>(maxTokens) + 1);
    const auto trainedSize = llama_model_n_ctx_train(model_);
    if (trainedSize > 0 && contextSize > static_cast<uint32_t>(trainedSize)) {
        throw llmError(7, "Der Text ist zu lang für das lokale Modell.");
    }

    llama_context_params contextParameters = llama_context_default_params();
    contextParameters.n_ctx = contextSize;
    // Matches the prefill loop, which hands over at most `step` tokens per decode.
    contextParameters.n_batch = static_cast<uint32_t>(step);
    contextParameters.n_ubatch = static_cast<uint32_t>(step);
    contextParameters.n_seq_max = 1;
    contextParameters.n_threads = threads_;
    contextParameters.n_threads_batch = threads_;
    contextParameters.abort_callback = abortRequested;
    // Points to this call's own copy of the stop token. The context is declared later and so is
    // freed before it.
    contextParameters.abort_callback_data = &stop;
    contextParameters.no_perf = true;
    Context context(llama_init_from_model(model_, contextParameters));
    if (!context) throw llmError(8, "Für das lokale Modell reicht der Arbeitsspeicher nicht.");

    Generation generation;
    generation.promptTokens = static_cast<int>(prompt.size());
    using Clock = std::chrono::steady_clock;
    const auto prefillStart = Clock::now();
    // With 1200 tokens and a step of 512 the pieces are 512, 512 and 176. They must go in order,
    // as each continues at the position where the one before ended. The last piece leaves the
    // logits from which the first reply token is sampled.
    for (std::size_t offset = 0; offset < prompt.size(); offset += static_cast<std::size_t>(step)) {
        const auto count = std::min(prompt.size() - offset, static_cast<std::size_t>(step));
        decodeOrThrow(context.get(), llama_batch_get_one(const_cast<llama_token*>(prompt.data() + offset),
                                                         static_cast<int32_t>(count)),
                      stop);
    }
    const auto generationStart = Clock::now();
    generation.promptSeconds = std::chrono::duration<double>(generationStart - prefillStart).count();

    const int vocabSize = llama_vocab_n_tokens(vocab);
    // Allocated once and refilled for each token, as it has an entry for the whole vocabulary.
    std::vector<llama_token_data> candidates(static_cast<std::size_t>(vocabSize));
    for (int i = 0; i < maxTokens; ++i) {
        if (stop.stop_requested()) throw AppError::cancelled();
        llama_token token = sampleToken(context.get(), vocabSize, chain.get(), grammar.get(), candidates);
        // An end token is neither added to the text nor counted.
        if (llama_vocab_is_eog(vocab, token)) break;
        generation.text += piece(vocab, token);
        ++generation.generatedTokens;
        // Decoding a token provides the logits for the next one, so the last permitted token is
        // not decoded: with a limit of 1, one token is sampled and nothing is decoded after the
        // prompt.
        if (i + 1 < maxTokens) decodeOrThrow(context.get(), llama_batch_get_one(&token, 1), stop);
    }
    generation.generationSeconds = std::chrono::duration<double>(Clock::now() - generationStart).count();
    // Done once at the end, not per piece, because a character may be spread over several tokens
    // and is complete only after the last of them.
    dropIncompleteUtf8Tail(generation.text);
    noteSpeed(generation);
    return generation;
}

}  // namespace fildor
